#pragma once
// The device link's objects for one device: TmcHIDDevice (one opened HID
// interface: the command exchange, paged transfers and input reports) and
// TmcHIDProduct (one physical device: its interfaces, model, cached facts
// and every device operation), with the details-record helpers and the
// base of the model classes.
//
// Threads: a product and its interfaces belong to the thread that runs
// their device manager. Input reports reach them there (the HID layer's
// reading threads only queue them), so nothing here takes a lock.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/umcActionConsts.h"
#include "device/umcConsts.h"
#include "device/umcDeviceError.h"
#include "hid/HidController.h"

class TmcHIDDevice;
class TmcHIDProduct;
class TmcHIDManager;
class TmcDeviceAction;
class TmcDeviceActions;

// --- Device details record helpers ---------------------------------------

// The tag test: true when a record with this tag and bootloader build number
// is plain. Builds 611..999 tag plain records "ORV2", all others "ORV".
bool ValidMigicID(const uint8_t* MagicID, uint16_t BLBuildNo);
// Scrambles (or unscrambles: it is its own inverse) bytes 0..235 with the
// record's key; the checksum and the key stay as they are.
void XorCrypt(TDevDetailRec& rec);
// Unscrambles a record that does not pass the tag test.
void DecodeDevDetailRec(TDevDetailRec& rec);
// Scrambles a record that passes the tag test (a plain one).
void EncodeDevDetailRec(TDevDetailRec& rec);

// --- Texts of versions -----------------------------------------------------

// Firmware version packed as major (bits 0-7), minor (8-15), build (16-31):
// "M.m.b" with a build, "M.m" with a major, else "(not available)".
std::string FirmwareVersionText(uint32_t version);
// "M.m.b" when build is not 0, else "M.m".
std::string VersionText(unsigned major, unsigned minor, unsigned build);
// Decimal text T of the number: T's first character, ".", characters 2 to 5;
// a single digit stays as it is (123 -> "1.23", 7 -> "7").
std::string HardwareVersionText(uint32_t version);

// --- One HID interface -------------------------------------------------------

// Input report handler: the product, the interface it came through, the
// 8-byte command report and its size.
using TmcHIDInputEvent = std::function<void(TmcHIDProduct* AProduct, TmcHIDDevice* ADevice,
                                            const TJoystickReports& InputReport, uint16_t Size)>;

class TmcHIDDevice {
public:
    // No interface yet; the product hands it one when it adopts it.
    explicit TmcHIDDevice(TmcHIDProduct* AProduct);
    // Leaves its product's list, stops the input reading and closes the interface.
    ~TmcHIDDevice();
    TmcHIDDevice(const TmcHIDDevice&) = delete;
    TmcHIDDevice& operator=(const TmcHIDDevice&) = delete;

    // Takes the interface and its report lengths.
    void SetIntf(tvx::hid::THidInterfacePtr intf);
    const tvx::hid::THidInterfacePtr& Intf() const { return FJvDevice; }
    TmcHIDProduct* Product() const { return FProduct; }
    uint16_t InputReportSize() const { return FInputReportSize; }
    uint16_t FeatureReportSize() const { return FFeatureReportSize; }
    // errno of the last feature exchange that failed, 0 when none has.
    int LastError() const { return FLastError; }

    // Starts the delivery of input reports to the product (interfaces with
    // input reports only). Throws tvx::hid::EHidError when the interface
    // cannot be opened for reading.
    void EnableDataEvent();

    // Sends one command record and, with AWaitResponse, polls for the reply,
    // which is left in ParamRec. AErrorMsg leads the message of a failed
    // status ("Error while sending feature report." when empty).
    void DeviceSendFeature(TParamRec& ParamRec, bool AWaitResponse, const std::string& AErrorMsg = "");
    // Paged read of a block into Data (Size bytes); returns the bytes
    // received, never more than Size. 0 without an interface.
    size_t GetParamPage(uint8_t* Data, uint8_t Command, size_t Size);
    // Paged write of Size bytes (one report with nothing when Size is 0).
    void SetParamPage(const uint8_t* Data, uint8_t Command, size_t Size);
    // The details record as the device holds it (plain or scrambled).
    size_t GetDevDetails(TDevDetailRec& buf);
    void SetDevDetails(const TDevDetailRec& buf);

private:
    friend class TmcHIDProduct;
    // Other programs may talk to the same device at the same time. One
    // exchange, or one transfer of several reports, holds an advisory lock
    // named after the device for its whole length, so that no other
    // program's reports fall in between. Nests within this object. Throws
    // EHIDException when the lock cannot be had (umcDeviceLock.h): nothing
    // is sent then.
    class TTransferLock {
    public:
        explicit TTransferLock(TmcHIDDevice& ADevice);
        ~TTransferLock();
        TTransferLock(const TTransferLock&) = delete;
        TTransferLock& operator=(const TTransferLock&) = delete;

    private:
        TmcHIDDevice& FDevice;
        bool FLocked = false;
    };
    void JvDataEvent(uint8_t ReportID, const uint8_t* Data, size_t Size);
    void WriteFeature(const TParamRec& rec);
    void ReadFeature(TParamRec& rec);
    bool UsableReportSize() const;

    TmcHIDProduct* FProduct;
    tvx::hid::THidInterfacePtr FJvDevice;
    uint16_t FInputReportSize = 0;
    uint16_t FFeatureReportSize = 0;
    int FLastError = 0;
    int FLockFd = -1;
    int FLockDepth = 0;
};

// --- Model figures (Specs) and classes ----------------------------------------

struct TmcHIDProductSpecs {
    int ButtonCount = 0;
    int LedCount = 0;
    std::array<std::string, 10> LedDescription;
    bool HasMicrophone = false;
    bool HasSpeaker = false;
    bool IsBootloader = false;
    int MaxActionCount = 0;
    TFirmwareBounds FirmwareBounds;
};

// LedCount 0, no descriptions, the three Booleans false, MaxActionCount 0.
void ClearSpecs(TmcHIDProductSpecs& Specs);

// A model class as a value: its name, its class-level BaseSpecs and a factory.
struct TmcHIDProductClass {
    const char* ClassName;
    void (*BaseSpecs)(TmcHIDProductSpecs& Specs);
    std::unique_ptr<TmcHIDProduct> (*Create)(TmcHIDManager* AManager);
};
using TmcHIDProductClassRef = const TmcHIDProductClass*;

// Holders of a product that do not own it are told when it is destroyed.
class TmcHIDProductNotifier {
public:
    virtual void ProductDestroyed(TmcHIDProduct* AProduct) = 0;

protected:
    ~TmcHIDProductNotifier() = default;
};

// --- One device ---------------------------------------------------------------

class TmcHIDProduct {
public:
    explicit TmcHIDProduct(TmcHIDManager* AManager);
    // Tells the notifiers, frees the interfaces and leaves the manager's list.
    virtual ~TmcHIDProduct();
    TmcHIDProduct(const TmcHIDProduct&) = delete;
    TmcHIDProduct& operator=(const TmcHIDProduct&) = delete;

    // The model class (its BaseSpecs and factory).
    virtual TmcHIDProductClassRef ClassType() const = 0;
    // Every 8-byte input report: OnInput first, then the manager's DoInput.
    virtual void DoInput(TmcHIDDevice* ADevice, const TJoystickReports& InputReport, uint16_t Size);

    // Interfaces.
    // Adopts an interface: reads details and capabilities the first time the
    // product is valid. Throws tvx::hid::EHidError (and adopts nothing) when
    // the interface cannot be opened for reading.
    TmcHIDDevice* AddDevice(const tvx::hid::THidInterfacePtr& JvDevice);
    void RemoveDevice(TmcHIDDevice* ADevice); // takes it out of the list, frees nothing
    TmcHIDDevice* FindDevice(const tvx::hid::THidInterfacePtr& JvDevice) const;
    int DeviceCount() const { return int(FDevices.size()); }
    TmcHIDDevice* GetDevice(int Index) const;
    TmcHIDDevice* FeatureDevice() const;
    TmcHIDDevice* InputDevice() const;
    void AddDestroyNotification(TmcHIDProductNotifier* ANotifier);
    void RemoveDestroyNotification(TmcHIDProductNotifier* ANotifier);
    // Feature and input interface; or a feature interface on a bootloader.
    bool IsValid() const;

    // Specs: the model's, with the device's own capabilities
    // (record version 1) for buttons, LEDs, audio parts and bootloader flag.
    TmcHIDProductSpecs Specs() const;
    int GetButtonCount() const { return Specs().ButtonCount; }
    int GetLedCount() const { return Specs().LedCount; }
    bool GetHasMicrophone() const { return Specs().HasMicrophone; }
    bool GetHasSpeaker() const { return Specs().HasSpeaker; }
    bool GetIsBootloader() const { return Specs().IsBootloader; }
    int GetMaxActionCount() const { return Specs().MaxActionCount; }
    std::string GetLedDescription(int Index) const; // "" outside 0..9
    int MaxActionTableSize() const { return GetMaxActionCount() * int(TmcDeviceActionRec::Size); }

    // Identity.
    // Process-unique, non-zero, never reused while the process lives.
    uint32_t UID() const { return FUID; }
    bool Added() const { return FAdded; }
    TmcHIDManager* Manager() const { return FManager; }
    const std::string& Description() const { return FDescription; }
    const std::string& Manufacturer() const { return FManufacturer; }
    uint16_t VendorID() const { return FVendorID; }
    // The application's product ID for a bootloader that knows it.
    uint16_t GetProductID() const;
    // The IDs of the interface, 4 upper-case hex digits.
    std::string GetProductIDStr() const;
    std::string GetVendorIDStr() const;
    // The HID serial number, or the one in the device details when that is blank.
    std::string GetSerialNumber();
    bool IsSorrel() const;
    TmcHIDProductClassRef ProductClassByPID(uint16_t APID) const;

    // Device details (cached; read once the product is valid).
    void GetDevDetails(TDevDetailRec& buf);
    // Scrambles a copy as the device expects and writes it (command 26).
    void SaveDevDetails(const TDevDetailRec& DevDetailBuf);
    void ForceUpdateDeviceDetails();
    void ForceUpdateCapabilities();
    bool DevDetailsValid() const { return FDDRecValid; }
    bool DevCapsValid() const { return FDevCapsValid; }
    const TDevCapabilityRec& DevCaps() const { return FDevCaps; }
    uint16_t GetHardwareVersion();
    int GetConfigurablePartCount();
    std::string GetHardwareVersionStr();

    // Versions. The Get... readers swallow device failures and fall back (0,
    // "(not available)"), as the windows show them; the Read... ones raise
    // EHIDException instead, for callers that must not show a fallback as if
    // the device had said it.
    uint32_t GetDeviceFirmwareVersion();
    uint32_t ReadDeviceFirmwareVersion();
    uint32_t GetFirmwareVersion();
    std::string GetFirmwareVersionStr();
    std::string ReadFirmwareVersionStr();
    std::string GetBootloaderVersionStr();
    std::string ReadBootloaderVersionStr();
    // Fills Info and returns true when the device answered.
    bool GetMCUInfo(TMCUInfoRec& Info);

    // Firmware update facts.
    void GetFirmwareBounds(TFirmwareBounds& Bounds) const;
    std::string GetFirmwareUpdateFolder() const;

    // Action table (raise EHIDException).
    std::vector<uint8_t> GetActionsDataFromDevice();
    void SetActionsDataToDevice(const std::vector<uint8_t>& AData);

    // Immediate actions: the device performs them at once (command 32, no
    // reply). Failures raise EHIDException.
    void ExecuteAction(const TmcDeviceAction& Action);
    // A one-action list (owned by the caller) holding a volume action that
    // changes nothing: object ot_none, index 0, event 0.
    static std::unique_ptr<TmcDeviceActions> CreateVolAction();
    void SetMicState(uint8_t Action); // TVolumeActionType
    void SetSpeakerState(uint8_t Action);
    void SetMicVolume(int ALevel); // percent
    void SetSpeakerVolume(int ALevel);
    void IncMicVolume(int Increment); // half-dB steps, negative lowers
    void IncSpeakerVolume(int Increment);
    void UpdateLed(int LedIndex, int LedColor, int BlinkRate);

    // Input reports of this product.
    TmcHIDInputEvent OnInput;

protected:
    void UpdateBootloaderSpecs();
    void UpdateDeviceDetails();
    void UpdateCapabilities();
    // The feature interface, or EHIDException naming the product.
    TmcHIDDevice& CommandDevice() const;

private:
    friend class TmcHIDManager;
    void FallbackDeviceDetails();
    std::string BootloaderVersionStr(uint32_t (TmcHIDProduct::*ReadVersion)());
    void FixedSorrelDetails();
    // Forget what the reads of an unfinished adoption left behind.
    void ForgetFacts();

    uint32_t FUID;
    bool FAdded = false;
    TmcHIDManager* FManager;
    std::string FDescription;
    std::vector<TmcHIDDevice*> FDevices; // owned: freed with the product
    std::string FSerialNumber;
    uint16_t FProductID = 0;
    uint16_t FRealProductID = 0;
    std::string FManufacturer;
    uint16_t FVendorID = 0;
    std::vector<TmcHIDProductNotifier*> FNotifiers;
    TDevCapabilityRec FDevCaps;
    bool FDevCapsLoaded = false;
    TDevDetailRec FDDRec;
    bool FDDRecLoaded = false;
    bool FDDRecValid = false;
    bool FDevCapsValid = false;
};

// Base of the model classes: gives each its class value. A model is
//   class TmcX : public TmcHIDModel<TmcX> {
//   public:
//       using TmcHIDModel::TmcHIDModel;
//       static constexpr const char* ClassName = "TmcX";
//       static void BaseSpecs(TmcHIDProductSpecs& Specs);
//   };
template <class Self> class TmcHIDModel : public TmcHIDProduct {
public:
    using TmcHIDProduct::TmcHIDProduct;
    static const TmcHIDProductClass& Class()
    {
        static const TmcHIDProductClass c{
            Self::ClassName, &Self::BaseSpecs,
            [](TmcHIDManager* m) -> std::unique_ptr<TmcHIDProduct> { return std::make_unique<Self>(m); }};
        return c;
    }
    TmcHIDProductClassRef ClassType() const override { return &Class(); }
};

// What every model's BaseSpecs does: ClearSpecs, then the row of the model
// table; all models share the standard firmware bounds.
void FillModelSpecs(TmcHIDProductSpecs& Specs, int Buttons, int Leds, bool Microphone, bool Speaker,
                    bool Bootloader, int MaxActions);
