#pragma once
// Firmware container reader: opens a "<name>.cfw" container, reads its
// version record and release history, hands out its image, and prepares
// that image for programming (fill bytes and check byte).
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

#include "device/umcConsts.h"
#include "fwcontainer/cfwInterface.h"
#include "platform/DateTime.h"

class TmcFirmware;
class TmcFirmwareHost;
class TmcHIDProduct;

// A firmware image that cannot be prepared or read.
class EFirmwareException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Progress 0..100 of a firmware write.
using TWriteFirmwareStatusProc = std::function<void(TmcFirmware* Sender, int Progress)>;

// What one WriteFirmwareToDev did.
struct TFirmwareWriteStats {
    int PagesVisited = 0; // pages the loop went through
    int PagesSent = 0;    // of those, pages sent with command 13
};

// Why the file cannot be loaded as a container: empty when it is a whole
// shared object of this machine's word size (every program header and
// loaded segment inside the file), else what is wrong, e.g. "is not a
// shared library". Reads the file only.
std::string CheckWholeSharedObject(const std::string& path);
// The same for a file open for reading.
std::string CheckWholeSharedObject(int fd);

// Why a container with this owner and mode is not listed: empty when it
// belongs to the user or to root and others may not write it.
std::string CheckTrustedContainer(uid_t owner, mode_t mode);

// What a container says about the release it carries.
class TmcFirmwareInformation {
public:
    std::string FVersion; // "%d.%d.%d" of major, minor, build
    uint16_t FPID = 0;    // application product ID
    TDateTime FReleaseDate = 0;
    uint16_t FVID = 0;

    void Update(const TFWVersionRec& rec);
    void Clear();
};

class TmcFirmwareRevHistoryItem {
public:
    std::string FVersion; // "%d.%d.%d"
    std::string FMsg;
};

// The release history, oldest entry first.
class TmcFirmwareRevHistory {
public:
    size_t Count() const { return FItems.size(); }
    const TmcFirmwareRevHistoryItem& operator[](size_t i) const { return FItems.at(i); }
    auto begin() const { return FItems.begin(); }
    auto end() const { return FItems.end(); }
    void Add(TmcFirmwareRevHistoryItem item) { FItems.push_back(std::move(item)); }
    void Clear() { FItems.clear(); }

private:
    std::vector<TmcFirmwareRevHistoryItem> FItems;
};

class TmcFirmware {
public:
    TmcFirmware();
    ~TmcFirmware();
    TmcFirmware(const TmcFirmware&) = delete;
    TmcFirmware& operator=(const TmcFirmware&) = delete;

    // Loading a container runs its code, so only a regular file named
    // "*.cfw" given by absolute path is loaded, only when it is a whole
    // shared object, and never into this process: a confined process of its
    // own loads it and answers the three calls (umcFirmwareHost). With
    // OnlyTrusted, the file must also pass CheckTrustedContainer. False,
    // with nothing loaded, when the file is not a container, lacks one of
    // the three functions, has no version record or does not load in time.
    bool OpenFirmwareFile(const std::string& FileName, bool OnlyTrusted = false);
    void CloseFirmwareFile();
    bool IsOpen() const { return FFileOpen; }
    const std::string& FileName() const { return FFileName; }
    // Why the last OpenFirmwareFile gave false.
    const std::string& LastError() const { return FLastError; }

    // Fills rec from the container; false when it gives no record.
    bool GetFirmwareInfo(TFWVersionRec& rec);
    const TmcFirmwareInformation& Information() const { return *FInformation; }

    // The process that holds the open container, else 0.
    pid_t HostPid() const;

    // Read and kept on first use; empty with no container open. Throws
    // EFirmwareException when the container's process fails.
    const TmcFirmwareRevHistory& GetRevisionHistory();

    // The container's image; empty with no container open. Throws
    // EFirmwareException when the container hands out more than it was asked
    // for, or more than MaxContainerImageSize bytes in all, or its process fails.
    void GetFirmwareStream(std::vector<uint8_t>& FWStream);

    // True when any byte of the page is not 0xFF.
    static bool IsNotEmpty(std::span<const uint8_t, TParamRec::DataSize> page);

    // The largest image the device can take: its bytes and the check byte
    // after them must lie below the top FWSkipEnd bytes, which are never
    // programmed (FWEnd - FWSkipEnd - FWStart - 1 bytes; 114,174 for the
    // current models).
    static size_t MaxFirmwareSize(const TFirmwareBounds& FWBounds);
    // The most the reader takes from a container: the largest application
    // area of any model (114,688 bytes for the current ones). A longer image
    // fits no device; one that fits the area but not MaxFirmwareSize is read
    // and then refused by CheckFirmwareSize.
    static size_t MaxContainerImageSize();
    // Throws EFirmwareException "Firmware image is too large for this
    // device." for an image larger than MaxFirmwareSize. Called before a
    // device is touched.
    static void CheckFirmwareSize(const TFirmwareBounds& FWBounds, size_t imageSize);

    // Fills the image up to the whole application area with 0xFF and places
    // the check byte in the second fill byte after the image. Throws
    // EFirmwareException "Firmware image is too large for this device." when
    // that byte would lie beyond the area (more than FWEnd - FWStart - 1
    // bytes); images that reach the never-programmed top are CheckFirmwareSize's.
    static void PrepareFirmware(const TFirmwareBounds& FWBounds, std::vector<uint8_t>& FWStream);
    static uint8_t CalculateCheckSum(const TFirmwareBounds& FWBounds, const std::vector<uint8_t>& FWStream);

    // Programs a prepared image into a bootloader product page by page with
    // command 13, from FWStart up to below FWEnd - FWSkipEnd - 1; pages in
    // the upper half of the flash that hold only 0xFF are skipped. Reports
    // progress after every page. StopRequested is asked after every page: when it
    // says yes the write stops there and the result is false (true: every
    // page went). A failed page raises EHIDException naming its address;
    // the device is then left where it stands.
    bool WriteFirmwareToDev(TmcHIDProduct* BLProduct, const TFirmwareBounds& FWBounds,
                            const std::vector<uint8_t>& AStream,
                            const std::function<bool()>& StopRequested = {},
                            TFirmwareWriteStats* Stats = nullptr);
    // The validation step. The device has no command that reads flash back,
    // so there is nothing to compare: always true.
    bool CompareFirmware(TmcHIDProduct* BLProduct, const TFirmwareBounds& FWBounds,
                         const std::vector<uint8_t>& AStream);

    void DoWriteFirmwareStatus(int Progress);
    const TWriteFirmwareStatusProc& OnWriteFirmwareStatus() const { return FOnWriteFirmwareStatus; }
    void SetOnWriteFirmwareStatus(TWriteFirmwareStatusProc proc) { FOnWriteFirmwareStatus = std::move(proc); }

private:
    void LoadRevisionHistory();

    std::string FFileName;
    bool FFileOpen = false;
    // The loaded container, in its host process.
    std::unique_ptr<TmcFirmwareHost> FDLLHandle;
    std::unique_ptr<TmcFirmwareInformation> FInformation;
    std::unique_ptr<TmcFirmwareRevHistory> FRevisionHistory;
    TWriteFirmwareStatusProc FOnWriteFirmwareStatus;
    std::string FLastError;
};
