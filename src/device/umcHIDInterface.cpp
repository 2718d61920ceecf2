/*
 * Carries out feature-report exchanges with a multi-interface HID unit and keeps the facts read
 * from it. TmcHIDDevice wraps one interface: it writes and reads feature reports with retries,
 * polls for the device's answer, and splits long tables into report-sized pages. It holds the
 * cross-program device lock through TTransferLock, whose depth counter makes nested locks just
 * count. TmcHIDProduct owns the devices of one unit and sends commands through the first device
 * with a feature report. It forwards input reports and caches the details and capability records
 * until ForgetFacts or a forced update. Volume and LED changes are built as action records and
 * sent without waiting for an answer.
 */
#include "device/umcHIDInterface.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "actions/umcActions.h"
#include "device/umcDeviceClock.h"
#include "device/umcDeviceLock.h"
#include "device/umcHIDManager.h"
#include "device/umcProductTable.h"
#include "device/umcUtils.h"

namespace {

// With the 500 ms pause between tries, a SET keeps retrying for about 50 s and a GET for about 25
// s, plus the time the calls themselves take.
constexpr int SetFeatureAttempts = 101;
constexpr int GetFeatureAttempts = 51;
constexpr uint32_t RetryPauseMs = 500;
// This is how long DeviceSendFeature keeps polling while the device answers busy; after that, the
// busy status becomes a Timeout error.
constexpr uint32_t BusyTimeoutMs = 5000;

// Retrying cannot help once the HID layer saw the device go, nor while the
// user lacks the right to open it.
bool StopRetrying(const tvx::hid::THidInterface& intf, int code)
{
    return intf.IsGone() || code == EACCES || code == EPERM;
}

// The status code appears in hex: code 31 ends the text with "(1f)".
std::string FeatureError(const char* direction, const tvx::hid::THidStatus& st)
{
    char code[16];
    std::snprintf(code, sizeof code, "%x", unsigned(st.Code));
    return std::string(direction) + " FEATURE ERROR: " + st.Text + " (" + code + ")";
}

EHIDException InvalidReportSize(const char* direction)
{
    return EHIDException(TDeviceErrorKind::Protocol,
                         std::string(direction) + " FEATURE ERROR: Invalid feature report size.");
}

std::string Hex4(uint16_t v)
{
    char b[8];
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

// GUID of the first Sorrel model's fixed details record (its firmware has no
// details command). Any fixed value does; this one is ours.
constexpr uint8_t SorrelProductGUID[16] = {0x3B, 0x6E, 0x2F, 0x91, 0x0C, 0x5D, 0x4A, 0x47,
                                           0x8E, 0x21, 0x57, 0xD0, 0x9A, 0x13, 0x64, 0xC8};

// Process-wide source of product UIDs, shared by every TmcHIDProduct.
std::atomic<uint32_t> gNextProductUID{0};

} // namespace

// ---------------------------------------------------------------------------
// Details record helpers

bool ValidMigicID(const uint8_t* MagicID, uint16_t BLBuildNo)
{
    // Bootloader builds 611 to 999 must carry "ORV2"; every other build is compared with the first
    // three bytes of "ORV1".
    if (BLBuildNo >= 611 && BLBuildNo <= 999) return std::memcmp(MagicID, "ORV2", 4) == 0;
    return std::memcmp(MagicID, "ORV1", 3) == 0;
}

void XorCrypt(TDevDetailRec& rec)
{
    // XORs the data part with the record's 16-byte key, repeating the key: byte 17 is XORed with
    // key byte 1. Applying it twice restores the data, so one routine serves both directions.
    const uint8_t* key = rec.DevEncryptKey();
    for (size_t i = 0; i < TDevDetailRec::DataPartSize; ++i)
        rec.Bytes[i] ^= key[i % 16];
}

void DecodeDevDetailRec(TDevDetailRec& rec)
{
    // A record whose magic already checks out is taken as plain and left alone; EncodeDevDetailRec
    // makes the opposite test, so each one XORs only a record that is in the other form.
    if (!ValidMigicID(rec.MagicID(), rec.BLBuildNo())) XorCrypt(rec);
}

void EncodeDevDetailRec(TDevDetailRec& rec)
{
    if (ValidMigicID(rec.MagicID(), rec.BLBuildNo())) XorCrypt(rec);
}

// ---------------------------------------------------------------------------
// Version texts

std::string VersionText(unsigned major, unsigned minor, unsigned build)
{
    char b[48];
    // A zero build is left out: (1, 2, 0) gives "1.2" and (1, 2, 7) gives "1.2.7".
    if (build != 0)
        std::snprintf(b, sizeof b, "%u.%u.%u", major, minor, build);
    else
        std::snprintf(b, sizeof b, "%u.%u", major, minor);
    return b;
}

std::string FirmwareVersionText(uint32_t version)
{
    // The low byte is the major, the next byte the minor, and the top 16 bits the build:
    // 0x00070302 gives "2.3.7". A zero major with a zero build counts as no version, which is what
    // the 0 of a bootloader or a failed read produces.
    unsigned major = version & 0xFF, minor = (version >> 8) & 0xFF, build = version >> 16;
    if (build != 0 || major != 0) return VersionText(major, minor, build);
    return "(not available)";
}

std::string HardwareVersionText(uint32_t version)
{
    // The first decimal digit goes before the point and up to four further digits after it: 1234
    // gives "1.234", while 7 stays "7".
    std::string t = std::to_string(version);
    if (t.size() < 2) return t;
    return t.substr(0, 1) + "." + t.substr(1, 4);
}

// ---------------------------------------------------------------------------
// TmcHIDDevice

TmcHIDDevice::TmcHIDDevice(TmcHIDProduct* AProduct) : FProduct(AProduct) {}

// The data handler is cleared before Close because it captures this. The lock file is closed last,
// which also releases a flock held through this descriptor.
TmcHIDDevice::~TmcHIDDevice()
{
    if (FProduct) FProduct->RemoveDevice(this);
    if (FJvDevice) {
        FJvDevice->SetDataHandler({});
        FJvDevice->Close();
    }
    if (FLockFd >= 0) close(FLockFd);
}

void TmcHIDDevice::SetIntf(tvx::hid::THidInterfacePtr intf)
{
    // While a TTransferLock is alive (depth above 0), the file stays open so that lock's
    // destructor can still unlock it.
    if (FLockFd >= 0 && FLockDepth == 0) { // the lock's name follows the interface
        close(FLockFd);
        FLockFd = -1;
    }
    FJvDevice = std::move(intf);
    // A null interface leaves both sizes at 0. That makes UsableReportSize false, and
    // FeatureDevice and InputDevice skip this device.
    FInputReportSize = FJvDevice ? FJvDevice->InputReportLength() : 0;
    FFeatureReportSize = FJvDevice ? FJvDevice->FeatureReportLength() : 0;
}

void TmcHIDDevice::EnableDataEvent()
{
    if (!FJvDevice || FInputReportSize == 0) return;
    // The handler captures this, which is why the destructor clears it. An interface without input
    // reports gets no handler.
    FJvDevice->SetDataHandler([this](tvx::hid::THidInterface&, uint8_t id, const uint8_t* data, size_t size) {
        JvDataEvent(id, data, size);
    });
}

void TmcHIDDevice::JvDataEvent(uint8_t ReportID, const uint8_t* Data, size_t Size)
{
    // Reports of any other size are dropped, and the report ID is not used. FProduct is still null
    // while AddDevice sets the device up, so reports arriving then go nowhere.
    if (!FJvDevice || !FProduct || Size != TJoystickReports::Size || !Data) return;
    TJoystickReports report;
    std::memcpy(report.Bytes, Data, TJoystickReports::Size);
    FProduct->DoInput(this, report, TJoystickReports::Size);
}

// A report longer than 265 bytes cannot carry the record; such interfaces
// are never adopted, and a direct user gets the invalid-size error.
bool TmcHIDDevice::UsableReportSize() const
{
    return FJvDevice && FFeatureReportSize != 0 && FFeatureReportSize <= MaxFeatureReportSize;
}

void TmcHIDDevice::WriteFeature(const TParamRec& rec)
{
    if (!UsableReportSize()) throw InvalidReportSize("SET");
    // Byte 0 stays 0 as the report ID, and the record's FeatureData fills the remaining
    // FeatureReportSize - 1 bytes. Retrying stops early when StopRetrying says it cannot help; the
    // last status decides the error kind and text.
    std::vector<uint8_t> buf(FFeatureReportSize, 0);
    std::memcpy(buf.data() + 1, rec.FeatureData, FFeatureReportSize - 1u);
    tvx::hid::THidStatus st;
    for (int attempt = 0; attempt < SetFeatureAttempts; ++attempt) {
        if (attempt > 0) DeviceClock().SleepMs(RetryPauseMs);
        st = FJvDevice->SetFeature(buf.data(), buf.size());
        if (st.Ok()) return;
        FLastError = st.Code;
        if (StopRetrying(*FJvDevice, st.Code)) break;
    }
    throw EHIDException(FeatureErrorKind(st.Code, FJvDevice->IsGone()), FeatureError("SET", st));
}

void TmcHIDDevice::ReadFeature(TParamRec& rec)
{
    if (!UsableReportSize()) throw InvalidReportSize("GET");
    std::vector<uint8_t> buf(FFeatureReportSize);
    tvx::hid::THidStatus st;
    for (int attempt = 0; attempt < GetFeatureAttempts; ++attempt) {
        if (attempt > 0) DeviceClock().SleepMs(RetryPauseMs);
        // The buffer is zeroed before each try so a short or failed read leaves zeros rather than
        // an earlier try's bytes. The record receives the reply even when the status failed.
        std::fill(buf.begin(), buf.end(), 0);
        st = FJvDevice->GetFeature(buf.data(), buf.size());
        std::memcpy(rec.FeatureData, buf.data() + 1, FFeatureReportSize - 1u);
        if (st.Ok()) return;
        FLastError = st.Code;
        if (StopRetrying(*FJvDevice, st.Code)) break;
    }
    throw EHIDException(FeatureErrorKind(st.Code, FJvDevice->IsGone()), FeatureError("GET", st));
}

TmcHIDDevice::TTransferLock::TTransferLock(TmcHIDDevice& ADevice) : FDevice(ADevice)
{
    // A nested lock only counts, because the outer one already holds the flock. Without an
    // interface there is nothing to guard and nothing to unlock, so FLocked stays false.
    if (FDevice.FLockDepth > 0 || !FDevice.FJvDevice) {
        ++FDevice.FLockDepth;
        return;
    }
    // No exchange without the lock: see umcDeviceLock.h.
    const tvx::hid::THidAttributes& a = FDevice.FJvDevice->Attributes();
    // The lock file is opened once and kept across exchanges. If opening or acquiring throws, the
    // depth is not raised, and the destructor does not run because the constructor never finished.
    if (FDevice.FLockFd < 0) FDevice.FLockFd = OpenDeviceLock(DeviceLockName(a));
    AcquireDeviceLock(FDevice.FLockFd, a);
    ++FDevice.FLockDepth;
    FLocked = true;
}

TmcHIDDevice::TTransferLock::~TTransferLock()
{
    --FDevice.FLockDepth;
    // Only the lock that took the flock releases it, so the end of an inner lock leaves the outer
    // exchange guarded.
    if (FLocked) flock(FDevice.FLockFd, LOCK_UN);
}

void TmcHIDDevice::DeviceSendFeature(TParamRec& ParamRec, bool AWaitResponse, const std::string& AErrorMsg)
{
    TTransferLock lock(*this);
    WriteFeature(ParamRec);
    if (!AWaitResponse) return;
    TmcDeviceClock& clock = DeviceClock();
    // ParamRec serves as both request and reply, and each read overwrites it. Polling ends on the
    // first non-busy code or after BusyTimeoutMs; a tick value below the start also counts as run
    // out.
    const uint32_t start = clock.TickMs();
    // No pause between polls: the device answers as soon as it is done.
    for (;;) {
        ReadFeature(ParamRec);
        if (ParamRec.RetCode() != stBusy) break;
        const uint32_t now = clock.TickMs();
        if (now < start || now - start > BusyTimeoutMs) break;
    }
    if (ParamRec.RetCode() == stDone) return;
    const std::string lead = AErrorMsg.empty() ? "Error while sending feature report." : AErrorMsg;
    // Still busy when the wait ran out is the device's time-out.
    const TDeviceErrorKind kind =
        ParamRec.RetCode() == stBusy ? TDeviceErrorKind::Timeout : TDeviceErrorKind::DeviceStatus;
    throw EHIDException(kind, lead + " (" + StatusText(ParamRec.RetCode()) + ")");
}

size_t TmcHIDDevice::GetParamPage(uint8_t* Data, uint8_t Command, size_t Size)
{
    if (!FJvDevice) return 0;
    if (!UsableReportSize()) throw InvalidReportSize("SET");
    TTransferLock lock(*this);
    // Each page carries the report size less 9 bytes: a 65-byte report gives 56-byte pages, and a
    // report of 9 bytes or less gives 0.
    const size_t chunk = FFeatureReportSize > 9 ? FFeatureReportSize - 9u : 0;
    // Pages collect in a scratch buffer and reach Data only at the end, so a page that throws
    // leaves the caller's buffer untouched.
    std::vector<uint8_t> work(Size);
    size_t offset = 0, wanted = chunk;
    TParamRec rec;
    // Each request puts the wanted length in Param1 and the offset in Param2; the reply gives the
    // delivered length in Param1 and the bytes remaining in Param2. With Size 300 and 56-byte
    // pages, five full pages bring the offset to 280. The device then reports 20 remaining, the
    // sixth request asks for 20, and the offset reaches 300, which ends the loop.
    do {
        rec.SetCommand(Command);
        rec.SetRetCode(stDone);
        rec.SetParam1(uint16_t(wanted));
        rec.SetParam2(uint32_t(offset));
        DeviceSendFeature(rec, true);
        const size_t delivered = rec.Param1();
        // A length beyond the report would copy bytes the device never sent.
        if (delivered > chunk)
            throw EHIDException(TDeviceErrorKind::Protocol,
                                "Device fault: the reply to command " + std::to_string(Command) +
                                " at offset " + std::to_string(offset) + " claims " +
                                std::to_string(delivered) + " bytes, more than the " + std::to_string(chunk) +
                                " a feature report carries.");
        // Never more than the caller's buffer: the excess is dropped.
        const size_t taken = std::min(delivered, Size - offset);
        std::memcpy(work.data() + offset, rec.Data(), taken);
        offset += taken;
        // The next request asks for what the device says remains, capped at one page. When the
        // device reports nothing left, the loop stops and fewer than Size bytes are returned.
        wanted = std::min<size_t>(rec.Param2(), chunk);
        if (offset == Size) break;
        if (delivered == 0 && wanted > 0)
            throw EHIDException(TDeviceErrorKind::Protocol,
                                "Device fault: the reply to command " + std::to_string(Command) +
                                " at offset " + std::to_string(offset) + " delivered nothing but reports " +
                                std::to_string(rec.Param2()) + " bytes remaining.");
    } while (rec.RetCode() == stDone && wanted > 0);
    if (offset) std::memcpy(Data, work.data(), offset);
    return offset;
}

void TmcHIDDevice::SetParamPage(const uint8_t* Data, uint8_t Command, size_t Size)
{
    if (!FJvDevice) return;
    // Sizes first: a report longer than the record would copy past its
    // payload, and one without room for payload would never finish the block.
    if (!UsableReportSize() || (FFeatureReportSize <= 9 && Size > 0)) throw InvalidReportSize("SET");
    // One lock around all pages keeps another program from writing between them; each
    // DeviceSendFeature lock just nests inside it.
    TTransferLock lock(*this);
    // Size 120 with 56-byte pages sends 56 bytes at offset 0, 56 at 56 and 8 at 112. Size 0 still
    // sends a single record with length 0.
    const size_t chunk = FFeatureReportSize > 9 ? FFeatureReportSize - 9u : 0;
    size_t offset = 0, left = Size;
    TParamRec rec;
    do {
        const size_t n = std::min(left, chunk);
        rec.SetCommand(Command);
        rec.SetRetCode(stDone);
        rec.SetParam1(uint16_t(n));
        rec.SetParam2(uint32_t(offset));
        if (n) std::memcpy(rec.Data(), Data + offset, n);
        left -= n;
        offset += n;
        DeviceSendFeature(rec, true);
    } while (rec.RetCode() == stDone && left > 0);
}

size_t TmcHIDDevice::GetDevDetails(TDevDetailRec& buf)
{
    return GetParamPage(buf.Bytes, cmdReadDevDetails, TDevDetailRec::Size);
}

void TmcHIDDevice::SetDevDetails(const TDevDetailRec& buf)
{
    TDevDetailRec copy = buf;
    SetParamPage(copy.Bytes, cmdWriteDevDetails, TDevDetailRec::Size);
}

// ---------------------------------------------------------------------------
// Model figures (Specs)

void ClearSpecs(TmcHIDProductSpecs& Specs)
{
    Specs.LedCount = 0;
    for (auto& d : Specs.LedDescription)
        d.clear();
    Specs.HasMicrophone = false;
    Specs.HasSpeaker = false;
    Specs.IsBootloader = false;
    Specs.MaxActionCount = 0;
}

void FillModelSpecs(TmcHIDProductSpecs& Specs, int Buttons, int Leds, bool Microphone, bool Speaker,
                    bool Bootloader, int MaxActions)
{
    // ClearSpecs leaves ButtonCount and FirmwareBounds alone, so both are set here afterwards.
    ClearSpecs(Specs);
    Specs.ButtonCount = Buttons;
    Specs.LedCount = Leds;
    Specs.HasMicrophone = Microphone;
    Specs.HasSpeaker = Speaker;
    Specs.IsBootloader = Bootloader;
    Specs.MaxActionCount = MaxActions;
    Specs.FirmwareBounds = StandardFirmwareBounds;
}

// ---------------------------------------------------------------------------
// TmcHIDProduct: lifetime and interfaces

TmcHIDProduct::TmcHIDProduct(TmcHIDManager* AManager) : FManager(AManager)
{
    // The counter is process-wide; 0 is skipped when it wraps, so a product never gets UID 0.
    uint32_t id;
    do
        id = ++gNextProductUID;
    while (id == 0);
    FUID = id;
}

TmcHIDProduct::~TmcHIDProduct()
{
    // A notifier may unregister itself while it is told.
    std::vector<TmcHIDProductNotifier*> notifiers = FNotifiers;
    for (auto* n : notifiers)
        n->ProductDestroyed(this);
    FNotifiers.clear();
    // Each device's destructor calls RemoveDevice, so deleting the front shrinks the list until
    // the loop ends.
    while (!FDevices.empty())
        delete FDevices.front(); // removes itself from FDevices
    if (FManager) FManager->Unlist(this);
}

TmcHIDDevice* TmcHIDProduct::AddDevice(const tvx::hid::THidInterfacePtr& JvDevice)
{
    // The unique_ptr owns the device, which has no product yet, until EnableDataEvent has run. If
    // that throws, the device is destroyed without touching FDevices.
    auto dev = std::make_unique<TmcHIDDevice>(nullptr);
    dev->SetIntf(JvDevice);
    dev->EnableDataEvent(); // may throw: nothing adopted then
    dev->FProduct = this;
    FDevices.push_back(dev.get());
    TmcHIDDevice* added = dev.release();
    // Bootloader facts come first: UpdateBootloaderSpecs loads the details record and keeps its
    // product ID as the real one. UpdateDeviceDetails then finds the record already loaded, and
    // UpdateCapabilities sees the real product ID.
    UpdateBootloaderSpecs();
    UpdateDeviceDetails();
    UpdateCapabilities();
    return added;
}

void TmcHIDProduct::RemoveDevice(TmcHIDDevice* ADevice)
{
    std::erase(FDevices, ADevice);
}

TmcHIDDevice* TmcHIDProduct::FindDevice(const tvx::hid::THidInterfacePtr& JvDevice) const
{
    if (!JvDevice) return nullptr;
    for (auto* d : FDevices)
        if (d->Intf() && d->Intf()->InstanceId() == JvDevice->InstanceId()) return d;
    return nullptr;
}

TmcHIDDevice* TmcHIDProduct::GetDevice(int Index) const
{
    return Index >= 0 && Index < DeviceCount() ? FDevices[size_t(Index)] : nullptr;
}

TmcHIDDevice* TmcHIDProduct::FeatureDevice() const
{
    // The first device with a feature report takes commands, and the first with an input report
    // delivers input; one device can be both.
    for (auto* d : FDevices)
        if (d->FeatureReportSize() != 0) return d;
    return nullptr;
}

TmcHIDDevice* TmcHIDProduct::InputDevice() const
{
    for (auto* d : FDevices)
        if (d->InputReportSize() != 0) return d;
    return nullptr;
}

void TmcHIDProduct::AddDestroyNotification(TmcHIDProductNotifier* ANotifier)
{
    if (ANotifier && std::find(FNotifiers.begin(), FNotifiers.end(), ANotifier) == FNotifiers.end())
        FNotifiers.push_back(ANotifier);
}

void TmcHIDProduct::RemoveDestroyNotification(TmcHIDProductNotifier* ANotifier)
{
    std::erase(FNotifiers, ANotifier);
}

bool TmcHIDProduct::IsValid() const
{
    // A unit is usable with a feature interface plus either an input interface or, for a
    // bootloader, none.
    if (!FeatureDevice()) return false;
    if (InputDevice()) return true;
    return Specs().IsBootloader;
}

TmcHIDDevice& TmcHIDProduct::CommandDevice() const
{
    TmcHIDDevice* d = FeatureDevice();
    if (!d)
        throw EHIDException(TDeviceErrorKind::InvalidArgument,
                            "Device \"" + FDescription + "\" has no feature interface to take commands.");
    return *d;
}

void TmcHIDProduct::DoInput(TmcHIDDevice* ADevice, const TJoystickReports& InputReport, uint16_t Size)
{
    // The product's own handler is told first, then the manager.
    if (OnInput) OnInput(this, ADevice, InputReport, Size);
    if (FManager) FManager->DoInput(this, ADevice, InputReport, Size);
}

// ---------------------------------------------------------------------------
// Specs and identity

TmcHIDProductSpecs TmcHIDProduct::Specs() const
{
    TmcHIDProductSpecs s;
    // Starts from the class's fixed figures. A loaded capability record of version 1 replaces
    // buttons, LEDs, microphone, speaker and the bootloader flag; a failed capability read sets
    // version 0, so the fixed figures stand.
    ClassType()->BaseSpecs(s);
    if (FDevCapsLoaded && FDevCaps.CapVersion() == 1) {
        s.ButtonCount = FDevCaps.NumButtons();
        s.LedCount = FDevCaps.NumLeds();
        s.HasMicrophone = FDevCaps.HasFeature(cfMicrophone);
        s.HasSpeaker = FDevCaps.HasFeature(cfSpeaker);
        s.IsBootloader = FDevCaps.IsBootloader() == 1;
    }
    return s;
}

std::string TmcHIDProduct::GetLedDescription(int Index) const
{
    // Only indexes 0 to 9 have descriptions; any other index gives an empty text.
    if (Index < 0 || Index > 9) return "";
    return Specs().LedDescription[size_t(Index)];
}

uint16_t TmcHIDProduct::GetProductID() const
{
    // A bootloader whose details record gave the model's product ID reports that ID instead of its
    // own.
    if (FRealProductID != 0 && GetIsBootloader()) return FRealProductID;
    return FProductID;
}

std::string TmcHIDProduct::GetProductIDStr() const
{
    return Hex4(FProductID);
}

std::string TmcHIDProduct::GetVendorIDStr() const
{
    return Hex4(FVendorID);
}

std::string TmcHIDProduct::GetSerialNumber()
{
    // A cached serial counts only if it has a non-space character. Otherwise the serial comes from
    // the details record with every NUL and space dropped: "T1  " followed by NULs gives "T1".
    if (FSerialNumber.find_first_not_of(' ') != std::string::npos) return FSerialNumber;
    TDevDetailRec d;
    GetDevDetails(d);
    std::string s;
    for (size_t i = 0; i < TDevDetailRec::SerialSize; ++i) {
        char c = char(d.DevSerialNumber()[i]);
        if (c != '\0' && c != ' ') s += c;
    }
    return s;
}

bool TmcHIDProduct::IsSorrel() const
{
    uint16_t pid = GetProductID();
    return pid == PID_Sorrel || pid == PID_SorrelBL;
}

TmcHIDProductClassRef TmcHIDProduct::ProductClassByPID(uint16_t APID) const
{
    return TmcHIDManager::ProductClassByPID(APID);
}

// ---------------------------------------------------------------------------
// Device details and capabilities

void TmcHIDProduct::UpdateBootloaderSpecs()
{
    // Only a valid bootloader whose real product ID is still unknown reads the details record
    // here.
    if (!GetIsBootloader() || !IsValid() || FRealProductID != 0) return;
    TDevDetailRec d;
    GetDevDetails(d);
    FRealProductID = d.ProductID();
}

void TmcHIDProduct::FixedSorrelDetails()
{
    // The Sorrel record is built here without asking the device. It holds a fixed GUID, the model
    // and bootloader IDs, five configurable parts and a blank magic.
    FDDRec = TDevDetailRec();
    std::memcpy(FDDRec.ProductGUID(), SorrelProductGUID, 16);
    FDDRec.SetProductID(PID_Sorrel);
    FDDRec.SetBootloaderID(PID_SorrelBL);
    FDDRec.SetNumConfigComp(5);
    std::memcpy(FDDRec.MagicID(), "    ", 4);
}

void TmcHIDProduct::FallbackDeviceDetails()
{
    // Clears the fields a failed read cannot vouch for and marks the record invalid; bytes not
    // listed here keep what FDDRec held before.
    std::memset(FDDRec.DevSerialNumber(), 0, TDevDetailRec::SerialSize);
    FDDRec.SetProductID(GetProductID());
    FDDRec.SetBootloaderID(PID_Corvel7GBL);
    FDDRec.SetHardwareID(0);
    FDDRec.SetHardwareVersion(0);
    FDDRec.SetNumConfigComp(0);
    FDDRec.SetNumUSBEnums(0);
    std::memcpy(FDDRec.MagicID(), "    ", 4);
    // The five dates, then MicGainSetting, BLVersion, BLBuildNo, MCUPartNumber.
    std::memset(FDDRec.Bytes + TDevDetailRec::oDateManufactured, 0,
                TDevDetailRec::oMCUPartUniqueID - TDevDetailRec::oDateManufactured);
    FDDRecValid = false;
}

void TmcHIDProduct::UpdateDeviceDetails()
{
    if (!IsValid() || FDDRecLoaded) return;
    // FDDRecValid is set first, and only the fallback clears it. The read goes into a copy so a
    // failure leaves no half-decoded FDDRec. The record is marked loaded either way, so a failure
    // is not retried until ForceUpdateDeviceDetails or ForgetFacts.
    FDDRecValid = true;
    if (IsSorrel()) {
        FixedSorrelDetails();
    } else {
        try {
            TDevDetailRec d = FDDRec;
            CommandDevice().GetDevDetails(d);
            DecodeDevDetailRec(d);
            FDDRec = d;
        } catch (const std::exception&) {
            FallbackDeviceDetails();
        }
    }
    FDDRecLoaded = true;
}

void TmcHIDProduct::UpdateCapabilities()
{
    // Sorrel firmware is not asked, and its figures come from the class. On any failure the record
    // gets version 0, which Specs ignores, and it is still marked loaded.
    if (IsSorrel() || !IsValid() || FDevCapsLoaded) return;
    FDevCapsValid = true;
    try {
        TParamRec rec;
        rec.SetCommand(cmdGetCapabilities);
        CommandDevice().DeviceSendFeature(rec, true);
        std::memcpy(FDevCaps.Bytes, rec.Data(), TDevCapabilityRec::Size);
    } catch (const std::exception&) {
        FDevCaps.SetCapVersion(0);
        FDevCapsValid = false;
    }
    FDevCapsLoaded = true;
}

void TmcHIDProduct::ForgetFacts()
{
    // Clears the caches so the next query reads the device again, including a bootloader's real
    // product ID.
    FDDRecLoaded = FDDRecValid = false;
    FDevCapsLoaded = FDevCapsValid = false;
    FDevCaps = TDevCapabilityRec();
    FRealProductID = 0;
}

void TmcHIDProduct::GetDevDetails(TDevDetailRec& buf)
{
    UpdateDeviceDetails();
    buf = FDDRec;
}

void TmcHIDProduct::SaveDevDetails(const TDevDetailRec& DevDetailBuf)
{
    TDevDetailRec copy = DevDetailBuf;
    EncodeDevDetailRec(copy);
    CommandDevice().SetDevDetails(copy);
}

void TmcHIDProduct::ForceUpdateDeviceDetails()
{
    FDDRecLoaded = false;
    UpdateDeviceDetails();
}

void TmcHIDProduct::ForceUpdateCapabilities()
{
    FDevCapsLoaded = false;
    UpdateCapabilities();
}

uint16_t TmcHIDProduct::GetHardwareVersion()
{
    UpdateDeviceDetails();
    return FDDRec.HardwareVersion();
}

int TmcHIDProduct::GetConfigurablePartCount()
{
    UpdateDeviceDetails();
    return FDDRec.NumConfigComp();
}

std::string TmcHIDProduct::GetHardwareVersionStr()
{
    return HardwareVersionText(GetHardwareVersion());
}

// ---------------------------------------------------------------------------
// Versions

uint32_t TmcHIDProduct::ReadDeviceFirmwareVersion()
{
    TParamRec rec;
    rec.SetCommand(cmdGetFirmwareVersion);
    CommandDevice().DeviceSendFeature(rec, true);
    const uint8_t* d = rec.Data();
    // Byte 0 is the major, byte 1 the minor, and bytes 2–3 a big-endian build: bytes 02 03 00 07
    // give 0x00070302, shown as "2.3.7".
    return uint32_t(d[0]) | uint32_t(d[1]) << 8 | uint32_t(tvx::GetBE16(d + 2)) << 16;
}

uint32_t TmcHIDProduct::GetDeviceFirmwareVersion()
{
    try {
        // Any failure reads as 0, which FirmwareVersionText shows as "(not available)";
        // ReadFirmwareVersionStr lets the exception through instead.
        return ReadDeviceFirmwareVersion();
    } catch (const std::exception&) {
        return 0;
    }
}

uint32_t TmcHIDProduct::GetFirmwareVersion()
{
    return GetIsBootloader() ? 0 : GetDeviceFirmwareVersion();
}

std::string TmcHIDProduct::GetFirmwareVersionStr()
{
    return FirmwareVersionText(GetFirmwareVersion());
}

std::string TmcHIDProduct::ReadFirmwareVersionStr()
{
    return FirmwareVersionText(GetIsBootloader() ? 0 : ReadDeviceFirmwareVersion());
}

std::string TmcHIDProduct::GetBootloaderVersionStr()
{
    return BootloaderVersionStr(&TmcHIDProduct::GetDeviceFirmwareVersion);
}

std::string TmcHIDProduct::ReadBootloaderVersionStr()
{
    return BootloaderVersionStr(&TmcHIDProduct::ReadDeviceFirmwareVersion);
}

std::string TmcHIDProduct::BootloaderVersionStr(uint32_t (TmcHIDProduct::*ReadVersion)())
{
    // ReadVersion decides whether a failed read gives 0 or an exception. Otherwise the record
    // supplies the version: BLVersion 0x0102 with build 615 gives "1.2.615".
    UpdateDeviceDetails();
    unsigned major, minor, build;
    if (FDDRec.BLVersion() == 0 && GetIsBootloader()) {
        // A bootloader reports its own version to command 3.
        uint32_t v = (this->*ReadVersion)();
        major = v & 0xFF;
        minor = (v >> 8) & 0xFF;
        build = v >> 16;
    } else {
        major = FDDRec.BLVersion() >> 8;
        minor = FDDRec.BLVersion() & 0xFF;
        build = FDDRec.BLBuildNo();
    }
    return VersionText(major, minor, build);
}

bool TmcHIDProduct::GetMCUInfo(TMCUInfoRec& Info)
{
    // Any failure, including a unit without a feature interface, gives false.
    try {
        TParamRec rec;
        rec.SetCommand(cmdGetMCUInfo);
        CommandDevice().DeviceSendFeature(rec, true);
        std::memcpy(Info.Bytes, rec.Data(), TMCUInfoRec::Size);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// ---------------------------------------------------------------------------
// Firmware update facts

void TmcHIDProduct::GetFirmwareBounds(TFirmwareBounds& Bounds) const
{
    Bounds = Specs().FirmwareBounds;
    // A bootloader takes the bounds of the model it belongs to.
    if (TmcHIDProductClassRef c = ProductClassByPID(GetProductID())) {
        // For any product ID the manager has a class for, that class's fixed bounds replace the
        // ones taken from Specs.
        TmcHIDProductSpecs s;
        c->BaseSpecs(s);
        Bounds = s.FirmwareBounds;
    }
}

std::string TmcHIDProduct::GetFirmwareUpdateFolder() const
{
    // Uses the product's own ID in hex, not a bootloader's real one: vendor 0x2958 and product
    // 0x7203 append "29587203" to the firmware folder.
    return GetMCFirmwareFolder(true) + GetVendorIDStr() + GetProductIDStr();
}

// ---------------------------------------------------------------------------
// Action table

std::vector<uint8_t> TmcHIDProduct::GetActionsDataFromDevice()
{
    if (GetIsBootloader()) return {};
    // A negative table size is taken as 0, and the buffer is trimmed to the bytes the device
    // delivered.
    std::vector<uint8_t> data(size_t(std::max(0, MaxActionTableSize())));
    size_t got = CommandDevice().GetParamPage(data.data(), cmdReadActionTable, data.size());
    data.resize(got);
    return data;
}

void TmcHIDProduct::SetActionsDataToDevice(const std::vector<uint8_t>& AData)
{
    TmcHIDDevice& dev = CommandDevice();
    TmcHIDDevice::TTransferLock lock(dev); // the pages and their storing, as one
    dev.SetParamPage(AData.data(), cmdWriteActionTable, AData.size());
    TParamRec rec;
    rec.SetCommand(cmdStoreActionTable);
    dev.DeviceSendFeature(rec, true);
}

// ---------------------------------------------------------------------------
// Immediate actions

void TmcHIDProduct::ExecuteAction(const TmcDeviceAction& Action)
{
    // A long string action would not fit the payload: send what fits.
    std::vector<uint8_t> bytes(size_t(Action.BufferSize()));
    Action.WriteBuffer(bytes.data());
    TParamRec rec;
    rec.SetCommand(cmdExecuteAction);
    // Sent without waiting for the device's answer, so only a failure of the write itself raises
    // an error here.
    std::memcpy(rec.Data(), bytes.data(), std::min(bytes.size(), TParamRec::DataSize));
    CommandDevice().DeviceSendFeature(rec, false);
}

std::unique_ptr<TmcDeviceActions> TmcHIDProduct::CreateVolAction()
{
    // Every volume field starts as none or zero, so each caller changes only the field it means.
    auto list = std::make_unique<TmcDeviceActions>();
    TmcDeviceAction* a = list->Add(ot_none);
    a->SetObjectIndex(0);
    a->SetEventType(0);
    a->SetActionType(at_Volume);
    a->SetVolMicAction(vtNone);
    a->SetVolSpeakerAction(vtNone);
    a->SetVolMicIncrement(0);
    a->SetVolSpeakerIncrement(0);
    a->SetVolMicLevel(0);
    a->SetVolSpeakerLevel(0);
    return list;
}

namespace {

// Builds the volume action, lets set fill it in, and sends it.
template <class F> void SendVolume(TmcHIDProduct& product, F set)
{
    // The action lives inside the list, so the list is kept alive until the action has been sent.
    std::unique_ptr<TmcDeviceActions> list = TmcHIDProduct::CreateVolAction();
    set(*list->Items(0));
    product.ExecuteAction(*list->Items(0));
}

} // namespace

void TmcHIDProduct::SetMicState(uint8_t Action)
{
    SendVolume(*this, [&](TmcDeviceAction& a) { a.SetVolMicAction(Action); });
}

void TmcHIDProduct::SetSpeakerState(uint8_t Action)
{
    SendVolume(*this, [&](TmcDeviceAction& a) { a.SetVolSpeakerAction(Action); });
}

void TmcHIDProduct::SetMicVolume(int ALevel)
{
    SendVolume(*this, [&](TmcDeviceAction& a) {
        a.SetVolMicAction(vtSetLevel);
        a.SetVolMicLevel(ALevel);
    });
}

void TmcHIDProduct::SetSpeakerVolume(int ALevel)
{
    SendVolume(*this, [&](TmcDeviceAction& a) {
        a.SetVolSpeakerAction(vtSetLevel);
        a.SetVolSpeakerLevel(ALevel);
    });
}

void TmcHIDProduct::IncMicVolume(int Increment)
{
    SendVolume(*this, [&](TmcDeviceAction& a) { a.SetVolMicIncrement(Increment); });
}

void TmcHIDProduct::IncSpeakerVolume(int Increment)
{
    SendVolume(*this, [&](TmcDeviceAction& a) { a.SetVolSpeakerIncrement(Increment); });
}

void TmcHIDProduct::UpdateLed(int LedIndex, int LedColor, int BlinkRate)
{
    // Built in a local list and sent like the volume actions, without waiting for an answer.
    TmcDeviceActions list;
    TmcDeviceAction* a = list.Add(ot_none);
    a->SetObjectIndex(0);
    a->SetEventType(0);
    a->SetActionType(at_LED);
    a->SetLedIndex(LedIndex);
    a->SetLedColor(LedColor);
    a->SetLedBlinkRate(BlinkRate);
    ExecuteAction(*a);
}
