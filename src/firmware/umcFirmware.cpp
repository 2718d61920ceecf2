/*
 * Opens a firmware container, checks it, runs it in a host process, reads its records and image,
 * and prepares and writes that image to a device. OpenFirmwareFile checks the path, file type,
 * owner and ELF layout on one descriptor and then hands that descriptor to TmcFirmwareHost. It
 * reads the version record into FInformation, so the open fails when there is no record. The
 * revision history and the image are then read through the same host on demand. PrepareFirmware
 * pads the image and places the check byte, and WriteFirmwareToDev sends it page by page.
 * CloseFirmwareFile resets host, information and history, and every open begins with it.
 */
#include "umcFirmware.h"

#include "device/umcProductTable.h"
#include "firmware/ProductWatch.h"
#include "firmware/umcFirmwareHost.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <filesystem>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string FullVersionText(unsigned major, unsigned minor, unsigned build)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u", major, minor, build);
    return buf;
}

// History descriptions are single-byte text; read them as Latin-1 so that
// every byte gives a valid character.
std::string Latin1ToUtf8(const std::string& s)
{
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // A byte of 0x80 and above becomes two UTF-8 bytes; for example, 0xE9 gives 0xC0|3 =
            // 0xC3 and 0x80|0x29 = 0xA9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Repeats pread until every byte has arrived, so short reads are fine; end of file (n == 0) or an
// error gives false.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t size)
{
    uint8_t* p = static_cast<uint8_t*>(buf);
    while (size > 0) {
        ssize_t n = pread(fd, p, size, off_t(offset));
        if (n <= 0) return false;
        p += n;
        offset += uint64_t(n);
        size -= size_t(n);
    }
    return true;
}

// "<lead>0x1FD00".
std::string AddressText(const char* lead, uint64_t address)
{
    // "0x" plus at most 16 hex digits and the terminator fit in 24 bytes.
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(address));
    return lead + std::string(buf);
}

bool Within(uint64_t offset, uint64_t size, uint64_t fileSize)
{
    // Subtracts instead of adding offset + size, so huge header values cannot wrap around; for
    // example, offset 100, size 50 and file size 120 give 50 > 20, which is false.
    return offset <= fileSize && size <= fileSize - offset;
}

} // namespace

// The loader maps segments without checking that the file holds them, and a
// cut-off container would then fault on first access; so check that the
// file is a whole shared object of this machine's word size before loading.
std::string CheckWholeSharedObject(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "cannot be read";
    // Closes the descriptor on every return, including after the descriptor-based check.
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    return CheckWholeSharedObject(fd);
}

std::string CheckWholeSharedObject(int fd)
{
    // The real file size, which every header range below is measured against.
    struct stat st {};
    if (fstat(fd, &st) != 0) return "cannot be read";
    uint64_t fileSize = uint64_t(st.st_size);

    ElfW(Ehdr) eh{};
    if (!ReadAt(fd, 0, &eh, sizeof eh) || std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0)
        return "is not a shared library";
    const unsigned char nativeClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    if (eh.e_ident[EI_CLASS] != nativeClass || eh.e_type != ET_DYN)
        return "is not a shared library for this system";
    // Each entry must be exactly the native Phdr size, because the loop below reads fixed-size
    // Phdr records at a stride of sizeof ph. The count is widened to 64 bits before the multiply.
    if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 ||
        !Within(eh.e_phoff, uint64_t(eh.e_phnum) * eh.e_phentsize, fileSize))
        return "is truncated or damaged (program headers)";
    // Section headers are optional, so they are checked only when the header lists some.
    if (eh.e_shnum != 0 && !Within(eh.e_shoff, uint64_t(eh.e_shnum) * eh.e_shentsize, fileSize))
        return "is truncated or damaged (section headers)";
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        ElfW(Phdr) ph{};
        if (!ReadAt(fd, eh.e_phoff + uint64_t(i) * sizeof ph, &ph, sizeof ph)) return "cannot be read";
        // Only loaded and dynamic segments must lie wholly in the file; other segment types are
        // not checked.
        if ((ph.p_type == PT_LOAD || ph.p_type == PT_DYNAMIC) && !Within(ph.p_offset, ph.p_filesz, fileSize))
            return "is truncated or damaged (segment " + std::to_string(i) + ")";
    }
    return {};
}

// Whoever may write a container can run code the moment it is listed.
std::string CheckTrustedContainer(uid_t owner, mode_t mode)
{
    // Root is uid 0; a container owned by the effective user or by root passes the owner test.
    if (owner != geteuid() && owner != 0) return "belongs to another user (" + std::to_string(owner) + ")";
    if (mode & S_IWOTH) return "is writable by other users";
    return {};
}

// --- TmcFirmwareInformation ---

void TmcFirmwareInformation::Update(const TFWVersionRec& rec)
{
    FVID = rec.VendorID();
    FPID = rec.ProductID();
    // For example, major 2, minor 1 and build 37 give "2.1.37".
    FVersion = FullVersionText(rec.Major(), rec.Minor(), rec.Build());
    // Throws for a date that does not exist, and the container is refused.
    FReleaseDate = tvx::EncodeDate(rec.Year(), rec.Month(), rec.Day());
}

void TmcFirmwareInformation::Clear()
{
    FVID = 0;
    FPID = 0;
    FVersion.clear();
    FReleaseDate = 0;
}

// --- TmcFirmware ---

TmcFirmware::TmcFirmware() : FInformation(std::make_unique<TmcFirmwareInformation>()) {}

TmcFirmware::~TmcFirmware()
{
    CloseFirmwareFile();
}

bool TmcFirmware::OpenFirmwareFile(const std::string& FileName, bool OnlyTrusted)
{
    // Starts from a closed state, so a failed open leaves nothing from an earlier container.
    CloseFirmwareFile();
    FFileName = FileName;
    FLastError.clear();
    int fd = -1;
    try {
        fs::path path(FileName);
        const EFirmwareException notAContainer(
            "not a firmware container (a \".cfw\" file given by absolute path)");
        // Relative paths and other extensions are refused before the file is even opened.
        if (!path.is_absolute() || path.extension() != ".cfw") throw notAContainer;
        // Checked and loaded through one descriptor, so the file checked is
        // the file loaded. Non-blocking, so that a pipe of that name cannot
        // hold up the open.
        fd = open(FileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        // A failed open, a directory, a pipe or a device all give the same not-a-container error.
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) throw notAContainer;
        if (OnlyTrusted) {
            // Owner and mode come from the same fstat of the descriptor that is later loaded.
            if (std::string why = CheckTrustedContainer(st.st_uid, st.st_mode); !why.empty())
                throw EFirmwareException("the file " + why);
        }
        if (std::string why = CheckWholeSharedObject(fd); !why.empty())
            throw EFirmwareException("the file " + why);

        FDLLHandle = std::make_unique<TmcFirmwareHost>(fd);
        // The host takes its own duplicate of the descriptor, so this copy can be closed once it
        // is running.
        close(fd);
        fd = -1;
        FFileOpen = true;

        TFWVersionRec rec;
        if (!GetFirmwareInfo(rec)) throw EFirmwareException("the container gives no version record");
        FInformation->Update(rec);
        return true;
    } catch (const std::exception& e) {
        if (fd >= 0) close(fd);
        FLastError = FileName + ": " + e.what();
        CloseFirmwareFile();
        return false;
    }
}

void TmcFirmware::CloseFirmwareFile()
{
    FDLLHandle.reset();
    FInformation->Clear();
    FRevisionHistory.reset();
    FFileOpen = false;
}

pid_t TmcFirmware::HostPid() const
{
    return FDLLHandle ? FDLLHandle->Pid() : 0;
}

bool TmcFirmware::GetFirmwareInfo(TFWVersionRec& rec)
{
    if (!FDLLHandle) return false;
    TFWVersionRec buf;
    // A result of zero or less counts as no record; rec is changed only on success.
    if (FDLLHandle->GetVersInfo(cfwCallerCode, buf.Bytes) <= 0) return false;
    rec = buf;
    return true;
}

const TmcFirmwareRevHistory& TmcFirmware::GetRevisionHistory()
{
    // Once built, the history stays cached even when it has no entries, until CloseFirmwareFile
    // resets it.
    if (!FRevisionHistory) {
        FRevisionHistory = std::make_unique<TmcFirmwareRevHistory>();
        try {
            LoadRevisionHistory();
        } catch (...) {
            // Read again next time rather than kept cut short.
            FRevisionHistory.reset();
            throw;
        }
    }
    return *FRevisionHistory;
}

void TmcFirmware::LoadRevisionHistory()
{
    FRevisionHistory->Clear();
    if (!FDLLHandle) return;
    // The counter is 32-bit so the loop can run through index 0xFFFF without wrapping. Reading
    // stops at the first call that does not return 1, so at most 65,536 entries are read.
    for (uint32_t index = 0; index <= 0xFFFF; ++index) {
        TFWHistoryRec rec;
        if (FDLLHandle->GetVersString(cfwCallerCode, uint16_t(index), rec.Bytes) != 1) break;
        FRevisionHistory->Add(
            {FullVersionText(rec.Major(), rec.Minor(), rec.Build()), Latin1ToUtf8(rec.Description())});
    }
}

void TmcFirmware::GetFirmwareStream(std::vector<uint8_t>& FWStream)
{
    FWStream.clear();
    if (!FDLLHandle) return;
    // Each request asks for 256 bytes, which is the figure named in the error message below.
    constexpr int32_t piece = 256;
    // A container that never says "end" is not read past what any device
    // could hold.
    const size_t largest = MaxContainerImageSize();
    int64_t offset = 0;
    for (;;) {
        uint8_t buf[piece] = {};
        int32_t n = FDLLHandle->GetData(cfwCallerCode, int32_t(offset), piece, buf);
        // A result of zero or less ends the image.
        if (n <= 0) break;
        if (n > piece)
            throw EFirmwareException(FFileName + ": GetData at offset " + std::to_string(offset) + " gave " +
                                     std::to_string(n) + " bytes for a request of 256");
        FWStream.insert(FWStream.end(), buf, buf + n);
        offset += n;
        // MaxContainerImageSize returns 0 when no model has usable bounds, and then any nonempty
        // image throws here.
        if (FWStream.size() > largest) {
            FWStream.clear();
            throw EFirmwareException(FFileName + ": the image goes on beyond " + std::to_string(largest) +
                                     " bytes, more than any device's application area");
        }
    }
}

size_t TmcFirmware::MaxContainerImageSize()
{
    size_t largest = 0;
    for (TmcHIDProductClassRef c : ModelClasses()) {
        TmcHIDProductSpecs s;
        c->BaseSpecs(s);
        const TFirmwareBounds& b = s.FirmwareBounds;
        // The area FWStart..FWEnd includes both ends; for example, 0x1000..0x1FFFF gives 0x1F000 =
        // 126,976 bytes. A model whose FWEnd is below FWStart adds nothing.
        if (b.FWEnd >= b.FWStart) largest = std::max<size_t>(largest, size_t(b.FWEnd) - b.FWStart + 1);
    }
    return largest;
}

bool TmcFirmware::IsNotEmpty(std::span<const uint8_t, TParamRec::DataSize> page)
{
    return std::any_of(page.begin(), page.end(), [](uint8_t b) { return b != 0xFF; });
}

size_t TmcFirmware::MaxFirmwareSize(const TFirmwareBounds& FWBounds)
{
    // Pages from FWEnd - FWSkipEnd + 1 up are never programmed, so the image
    // and its check byte (the second byte after it) must end below them.
    int64_t room = int64_t(FWBounds.FWEnd) - int64_t(FWBounds.FWSkipEnd) - int64_t(FWBounds.FWStart) - 1;
    return room > 0 ? size_t(room) : 0;
}

void TmcFirmware::CheckFirmwareSize(const TFirmwareBounds& FWBounds, size_t imageSize)
{
    if (imageSize > MaxFirmwareSize(FWBounds))
        throw EFirmwareException("Firmware image is too large for this device.");
}

void TmcFirmware::PrepareFirmware(const TFirmwareBounds& FWBounds, std::vector<uint8_t>& FWStream)
{
    // The check byte goes into the second fill byte after the image, which
    // must still lie inside the area FWStart..FWEnd.
    int64_t room = int64_t(FWBounds.FWEnd) - int64_t(FWBounds.FWStart) - 1;
    // If FWEnd is not above FWStart, room is negative and even an empty image throws. That also
    // guarantees FWEnd - FWStart >= L + 1 on the next lines.
    if (int64_t(FWStream.size()) > room)
        throw EFirmwareException("Firmware image is too large for this device.");
    size_t L = FWStream.size();
    size_t n = size_t(FWBounds.FWEnd - FWBounds.FWStart) - L;
    // Afterwards the stream is exactly FWEnd - FWStart + 1 bytes; for example, area 0..9 with L =
    // 8 gives n = 1, two fill bytes, and a check byte at index 9.
    FWStream.insert(FWStream.end(), n + 1, 0xFF);
    // The sum is taken while position L + 1 still holds fill 0xFF, and only then is that position
    // replaced by the result.
    uint8_t c = CalculateCheckSum(FWBounds, FWStream);
    FWStream[L + 1] = c;
}

uint8_t TmcFirmware::CalculateCheckSum(const TFirmwareBounds& FWBounds, const std::vector<uint8_t>& FWStream)
{
    // The volatile range, turned into stream indexes, is skipped including both of its ends.
    int64_t volStart = int64_t(FWBounds.FWVolatileStart) - int64_t(FWBounds.FWStart);
    int64_t volEnd = int64_t(FWBounds.FWVolatileEnd) - int64_t(FWBounds.FWStart);
    uint8_t sum = 0;
    // The last byte of the stream is not counted.
    for (size_t i = 0; i + 1 < FWStream.size(); ++i)
        if (int64_t(i) < volStart || int64_t(i) > volEnd) sum = uint8_t(sum + FWStream[i]);
    // The result wraps modulo 256; for example, counted bytes summing to 0x30 give 0x1C - 0x30 =
    // 0xEC.
    return uint8_t(0x1C - sum);
}

bool TmcFirmware::WriteFirmwareToDev(TmcHIDProduct* BLProduct, const TFirmwareBounds& FWBounds,
                                     const std::vector<uint8_t>& AStream,
                                     const std::function<bool()>& StopRequested, TFirmwareWriteStats* Stats)
{
    TFirmwareWriteStats stats;
    // The caller's stats are reset at once and then updated after every page and before a rethrow,
    // so they show how far the write got.
    if (Stats) *Stats = stats;
    if (!BLProduct) throw EHIDException(TDeviceErrorKind::Gone, "Firmware write: there is no device.");
    // This keeps span above zero for the progress division; a zero page size would send nothing.
    if (FWBounds.FWEnd <= FWBounds.FWStart || FWBounds.FWPage == 0)
        throw EFirmwareException("Firmware write: the device's flash bounds are not usable.");
    // A page never exceeds the record's payload.
    const size_t pageSize = std::min<size_t>(FWBounds.FWPage, TParamRec::DataSize);
    const uint64_t span = FWBounds.FWEnd - FWBounds.FWStart;
    const uint64_t limit = uint64_t(FWBounds.FWEnd) - FWBounds.FWSkipEnd - 1;
    // Half of the absolute end address, not of the area; pages starting below it are sent even
    // when they hold only 0xFF.
    const uint64_t half = FWBounds.FWEnd / 2;
    // The progress handler may let the manager free a product that went away.
    TmcProductWatch watch(BLProduct);
    size_t offset = 0;
    uint64_t a = FWBounds.FWStart;
    while (a < limit) {
        TParamRec rec;
        // Bytes left in the stream, capped at a page; this becomes 0 once offset passes the
        // stream's end.
        const size_t n = std::min(pageSize, AStream.size() - std::min(offset, AStream.size()));
        // Bytes past the stream's end read as erased flash.
        std::fill(rec.Data(), rec.Data() + TParamRec::DataSize, uint8_t(0xFF));
        if (n) std::memcpy(rec.Data(), AStream.data() + offset, n);
        ++stats.PagesVisited;
        if (a < half ||
            IsNotEmpty(std::span<const uint8_t, TParamRec::DataSize>(rec.Data(), TParamRec::DataSize))) {
            // Checked before every send, because the product may have been released while progress
            // was being reported.
            if (!watch.Get() || !watch.Get()->FeatureDevice())
                throw EHIDException(TDeviceErrorKind::Gone,
                                    AddressText("Firmware write: the device went away before the page at ", a));
            rec.SetCommand(cmdWriteFirmwarePage);
            rec.SetRetCode(0);
            rec.SetParam1(uint16_t(n));
            rec.SetParam2(uint32_t(a));
            try {
                watch.Get()->FeatureDevice()->DeviceSendFeature(rec, true);
            } catch (const EHIDException& e) {
                if (Stats) *Stats = stats;
                throw EHIDException(e.Kind(),
                                    AddressText("Writing the firmware page at ", a) + " failed: " + e.what());
            }
            ++stats.PagesSent;
        }
        const uint64_t done = a - FWBounds.FWStart;
        // Rounds to the nearest percent of the page's start; for example, span 200 and done 3 give
        // (300 + 100) / 200 = 2.
        DoWriteFirmwareStatus(int((done * 100 + span / 2) / span));
        if (Stats) *Stats = stats;
        // An exhausted stream ends the write and counts as complete.
        if (n == 0) break;
        a += n;
        offset += n;
        // The stop request is honoured only while pages remain, so a stop after the last page
        // still returns true.
        if (StopRequested && StopRequested() && a < limit) return false;
    }
    return true;
}

bool TmcFirmware::CompareFirmware(TmcHIDProduct*, const TFirmwareBounds&, const std::vector<uint8_t>&)
{
    return true;
}

void TmcFirmware::DoWriteFirmwareStatus(int Progress)
{
    // Progress reporting is optional; with no handler set, nothing is reported.
    if (FOnWriteFirmwareStatus) FOnWriteFirmwareStatus(this, Progress);
}
