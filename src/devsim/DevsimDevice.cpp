/*
 * Emulates one USB HID device of the family, or a foreign one that stalls every feature report.
 * The constructor builds the details record, the factory action table and a flash image, and then
 * Arrive resets the per-enumeration state. SetFeature passes each request through Admit, Process
 * and the busy logic, then stores the reply that GetFeature hands back. A restart moves the link
 * from Connected through Leaving and Away and back on Tick, checking the flash to choose
 * bootloader or application. Button, microphone and executed actions walk the stored table and
 * record in FSeen and two outboxes what a host would see.
 */
#include "devsim/DevsimDevice.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "fwcontainer/PlaceholderImage.h"
#include "platform/ByteOrder.h"

namespace tvx::devsim {

namespace {

// Counts both bounds: the area runs from FWStart through FWEnd inclusive.
constexpr size_t AreaSize = StandardFirmwareBounds.FWEnd - StandardFirmwareBounds.FWStart + 1;

uint32_t Fnv(const std::string& s, uint32_t seed)
{
    // FNV-1a over the string's bytes, with the seed XORed into the offset basis so that one string
    // gives a different hash for each seed.
    uint32_t h = 2166136261u ^ seed;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

void FillFromHash(uint8_t* p, size_t n, const std::string& s, uint32_t seed)
{
    uint32_t h = Fnv(s, seed);
    // A xorshift32 stream started from the hash; each output byte is the low byte of the state.
    // The same string and seed always give the same bytes.
    for (size_t i = 0; i < n; ++i) {
        h ^= h << 13;
        h ^= h >> 17;
        h ^= h << 5;
        p[i] = uint8_t(h);
    }
}

std::vector<uint8_t> FactoryTableOf(const TDevsimModel& m)
{
    // Zero-filled to the full table size. The zero record after the last one added marks the end
    // for RunActions and Describe.
    std::vector<uint8_t> t(MaxActionTableSize, 0);
    size_t at = 0;
    auto add = [&](TmcDeviceActionRec r) {
        r.ToBytes(&t[at]);
        at += TmcDeviceActionRec::Size;
    };
    // Two records per button, for press and release. Each sends a joystick-button command carrying
    // the event in word 6 and the button's mask in word 10; button index 0 uses IndexToMask(1).
    for (uint8_t i = 0; i < m.Buttons; ++i) {
        for (uint8_t ev : {uint8_t(et_Press), uint8_t(et_Release)}) {
            TmcDeviceActionRec r;
            r.ObjectID = ot_Button;
            r.ObjectIx = i;
            r.EventID = ev;
            r.ActionType = at_Command;
            r.SetWord(4, ct_JoystickButton);
            r.SetWord(6, ev);
            r.SetWord(10, IndexToMask(i + 1));
            add(r);
        }
    }
    // Only models with a microphone and at least one LED get mute and unmute records, which set
    // LED 0 to red and green.
    if (m.Microphone && m.Leds > 0) {
        for (auto [ev, color] : {std::pair{et_Mute, lcRed}, std::pair{et_UnMute, lcGreen}}) {
            TmcDeviceActionRec r;
            r.ObjectID = ot_Mic;
            r.EventID = ev;
            r.ActionType = at_LED;
            r.Bytes[0] = 0;
            r.Bytes[1] = color;
            add(r);
        }
    }
    return t;
}

TDevDetailRec DetailsOf(const TDevsimModel& m, const TPlugOptions& o)
{
    TDevDetailRec d;
    // Copies at most SerialSize bytes; the rest of the serial field keeps what TDevDetailRec held.
    std::memcpy(d.DevSerialNumber(), o.Serial.data(), std::min(o.Serial.size(), TDevDetailRec::SerialSize));
    // The product GUID depends only on the model, while the unique GUID, the MCU id and the key
    // depend on the serial. Each hash uses its own seed, so these fields differ from one another.
    FillFromHash(d.ProductGUID(), 16, m.Family, m.ProductID);
    FillFromHash(d.UniqueGUID(), 16, o.Serial, 1);
    d.SetProductID(m.ProductID);
    d.SetBootloaderID(m.BootloaderID);
    // 0x0100 combined with the PID's low byte, e.g. PID 0x1234 gives 0x0134.
    d.SetHardwareID(uint16_t(0x0100 | (m.ProductID & 0xFF)));
    d.SetHardwareVersion(123);
    d.SetNumConfigComp(uint16_t(m.Buttons + 2));
    d.SetNumUSBEnums(1);
    // Bootloader builds 611 to 999 get the "ORV2" tag and all others "ORV1"; DetailsTagIsPlain
    // checks against the same range.
    bool v2 = o.BLBuildNo >= 611 && o.BLBuildNo <= 999;
    std::memcpy(d.MagicID(), v2 ? "ORV2" : "ORV1", 4);
    d.SetDate(TDevDetailRec::oDateManufactured, 44927.0);
    d.SetDate(TDevDetailRec::oDateFlashAndTest, 44928.0);
    d.SetDate(TDevDetailRec::oDateAudioTest, 44928.5);
    d.SetDate(TDevDetailRec::oDateShipped, 44935.0);
    d.SetDate(TDevDetailRec::oDateFirstUsed, 0.0);
    d.SetMicGainSetting(12);
    d.SetBLVersion(uint16_t(BootloaderMajor << 8 | BootloaderMinor));
    d.SetBLBuildNo(o.BLBuildNo);
    d.SetMCUPartNumber(0x0F41);
    FillFromHash(d.MCUPartUniqueID(), 16, o.Serial, 2);
    // The checksum sums the data part as written so far. Every field set above is included; a
    // change to the data part after this point would not be reflected in it.
    uint32_t sum = 0;
    for (size_t i = 0; i < TDevDetailRec::DataPartSize; ++i)
        sum += d.Bytes[i];
    d.SetChecksum(sum);
    FillFromHash(d.DevEncryptKey(), 16, o.Serial, 3);
    // No zero key byte, so a scrambled tag never still reads as plain.
    for (size_t i = 0; i < 16; ++i)
        d.DevEncryptKey()[i] |= 0x11;
    return d;
}

std::string Hex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    // Lowercase, two digits per byte: {0x0A, 0xFF} gives "0aff".
    std::string s(n * 2, '0');
    for (size_t i = 0; i < n; ++i) {
        s[2 * i] = digits[p[i] >> 4];
        s[2 * i + 1] = digits[p[i] & 15];
    }
    return s;
}

std::vector<uint8_t> Unhex(const std::string& s, size_t want, const char* what)
{
    // Exactly two digits per expected byte; any other length fails before any parsing.
    if (s.size() != want * 2)
        throw std::runtime_error(std::string("device memory: ") + what + " has the wrong length");
    std::vector<uint8_t> out(want);
    auto nib = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::runtime_error(std::string("device memory: ") + what + " is not hexadecimal");
    };
    for (size_t i = 0; i < want; ++i)
        out[i] = uint8_t(nib(s[2 * i]) << 4 | nib(s[2 * i + 1]));
    return out;
}

const char* ColorName(uint8_t c)
{
    static const char* names[] = {"off", "blue", "green", "cyan", "red", "magenta", "yellow", "white"};
    // Codes 0 to 7 have names; anything else prints "?".
    return c < 8 ? names[c] : "?";
}

} // namespace

void ScrambleDetails(TDevDetailRec& rec)
{
    // XORs the 16-byte key, repeated, over the data part. Applying it twice gives back the
    // original bytes.
    const uint8_t* key = rec.DevEncryptKey();
    for (size_t i = 0; i < TDevDetailRec::DataPartSize; ++i)
        rec.Bytes[i] ^= key[i % 16];
}

bool DetailsTagIsPlain(const TDevDetailRec& rec)
{
    uint16_t build = rec.BLBuildNo();
    const uint8_t* tag = rec.MagicID();
    // Builds 611 to 999 need the full "ORV2" tag; any other build accepts a tag that starts with
    // "ORV".
    if (build >= 611 && build <= 999) return std::memcmp(tag, "ORV2", 4) == 0;
    return std::memcmp(tag, "ORV", 3) == 0;
}

void PlaceImage(std::vector<uint8_t>& flash, const std::vector<uint8_t>& image)
{
    const TFirmwareBounds& b = StandardFirmwareBounds;
    uint8_t* area = flash.data() + b.FWStart;
    // Erases the whole area to 0xFF first, so the bytes after a shorter image stay erased.
    std::fill(area, area + AreaSize, 0xFF);
    // Leaves at least two bytes after the image: one left at 0xFF and one for the check byte.
    size_t len = std::min(image.size(), AreaSize - 2);
    std::copy(image.begin(), image.begin() + len, area);
    uint8_t sum = 0;
    // Sums every byte of the area except the last, skipping the volatile range FWVolatileStart to
    // FWVolatileEnd.
    for (size_t i = 0; i + 1 < AreaSize; ++i)
        if (i < b.FWVolatileStart - b.FWStart || i > b.FWVolatileEnd - b.FWStart)
            sum = uint8_t(sum + area[i]);
    // The check byte goes at len + 1, past the gap byte after the image, and is derived from that
    // sum.
    area[len + 1] = uint8_t(0x1C - sum);
}

TDevsimDevice::TDevsimDevice(const TDevsimModel& model, TPlugOptions options, TTime now)
    : FModel(&model), FOptions(std::move(options))
{
    if (FOptions.Serial.empty()) {
        char b[16];
        // A default serial from the PID, e.g. 0x1234 gives "D123400001".
        std::snprintf(b, sizeof b, "D%04X00001", model.ProductID);
        FOptions.Serial = b;
    }
    if (FOptions.FeatureReportLength != 65 && FOptions.FeatureReportLength != 265)
        throw std::runtime_error("feature report length must be 65 or 265");
    FDetails = DetailsOf(model, FOptions);
    if (FOptions.Scrambled) ScrambleDetails(FDetails);
    FFactory = FactoryTableOf(model);
    // The stored table and the working copy both start as the factory table.
    FTable = FWorking = FFactory;
    FFlash.assign(FlashSize, 0xFF);
    // Everything below the firmware area is filled from the bootloader id, so it is the same for
    // every unit of a model.
    FillFromHash(FFlash.data(), StandardFirmwareBounds.FWStart, "bootloader", model.BootloaderID);
    // With --blank the area stays erased, ApplicationValid fails, and the unit starts in its
    // bootloader.
    if (!FOptions.BlankFlash) {
        PlaceholderHeader h{MC_VENDOR_ID, model.ProductID, FactoryMajor, FactoryMinor, FactoryBuild};
        PlaceImage(FFlash, MakePlaceholderImage(h, FactoryImageSize));
    }
    // Set before Arrive, which reads it to decide whether to load the application version and run
    // the init actions.
    FBootloader = FOptions.Bootloader || !ApplicationValid();
    (void)now;
    Arrive();
}

TDevsimDevice::TDevsimDevice(const TForeignDevice& foreign, std::string serial)
    : FModel(&FForeignModel), FForeign(true), FForeignDesc(foreign)
{
    // FModel points at this object's own FForeignModel, whose ProductID and Family come from the
    // foreign description.
    FForeignModel.ProductID = foreign.ProductID;
    FForeignModel.Family = "";
    FOptions.Serial = std::move(serial);
    FOptions.FeatureReportLength = foreign.FeatureReportLength;
    // Applies the same rule as the command, 0 or 2 to 4096, for direct callers.
    if (foreign.FeatureReportLength == 1 || foreign.FeatureReportLength > 4096)
        throw std::runtime_error("feature report length must be 0 or 2..4096");
    // A foreign unit gets an all-zero table and erased flash, and Arrive is not called for it.
    FFactory.assign(MaxActionTableSize, 0);
    FTable = FWorking = FFactory;
    FFlash.assign(FlashSize, 0xFF);
}

uint16_t TDevsimDevice::VendorID() const
{
    return FForeign ? FForeignDesc.VendorID : MC_VENDOR_ID;
}

uint16_t TDevsimDevice::ProductID() const
{
    // A unit in its bootloader enumerates with the model's bootloader id instead of its product
    // id.
    return FBootloader ? FModel->BootloaderID : FModel->ProductID;
}

std::string TDevsimDevice::ProductName() const
{
    if (FForeign) return FForeignDesc.Name;
    return FBootloader ? FModel->BootloaderName() : FModel->ProductName();
}

uint16_t TDevsimDevice::FeatureReportLength() const
{
    // The bootloader always uses 265-byte feature reports, whatever was chosen at plug.
    return FBootloader ? 265 : FOptions.FeatureReportLength;
}

std::vector<TInterfaceDesc> TDevsimDevice::Interfaces() const
{
    // A foreign device has one interface that is not marked as speech, so SpeechInputInterface
    // finds none for it.
    if (FForeign) return {{9, FForeignDesc.FeatureReportLength, UsagePageVendor, UsageSpeech, false}};
    if (FBootloader) return {{0, 265}};
    std::vector<TInterfaceDesc> all;
    for (TExtraInterface e : FOptions.Extra) {
        if (e == TExtraInterface::Keyboard)
            all.push_back({9, 0, UsagePageDesktop, UsageKeyboard, false});
        else
            all.push_back({5, 0, UsagePageDesktop, UsageMouse, false});
    }
    // in carries only an input report and feat only the feature report.
    TInterfaceDesc in{9, 0}, feat{0, FOptions.FeatureReportLength};
    // Without two interfaces, one interface carries both reports. With two, --input-first puts the
    // input one first. Extra interfaces always come before them.
    if (!FOptions.TwoInterfaces)
        all.push_back({9, FOptions.FeatureReportLength});
    else if (FOptions.InputFirst)
        all.insert(all.end(), {in, feat});
    else
        all.insert(all.end(), {feat, in});
    return all;
}

size_t TDevsimDevice::SpeechInputInterface() const
{
    auto all = Interfaces();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].Speech && all[i].InputLength != 0) return i;
    // all.size() means no speech interface with input reports was found.
    return all.size();
}

int TDevsimDevice::ExtraIndex(TExtraInterface kind) const
{
    if (FBootloader || FForeign) return -1;
    for (size_t i = 0; i < FOptions.Extra.size(); ++i)
        if (FOptions.Extra[i] == kind) return int(i); // extras lead the list
    return -1;
}

bool TDevsimDevice::ApplicationValid() const
{
    return ApplicationAreaChecksumOK(FFlash.data() + StandardFirmwareBounds.FWStart, AreaSize,
                                     StandardFirmwareBounds);
}

std::array<uint8_t, 4> TDevsimDevice::FirmwareVersionBytes() const
{
    if (!FBootloader) return FAppVersion;
    return {BootloaderMajor, BootloaderMinor, uint8_t(FOptions.BLBuildNo >> 8), uint8_t(FOptions.BLBuildNo)};
}

void TDevsimDevice::Arrive()
{
    // Every arrival starts with the flash closed, no busy time and an empty reply, and the working
    // table is reset to the stored one, dropping unsaved writes.
    FFlashOpen = false;
    FBusyUntil = {};
    ClearParamRec(FReply);
    FWorking = FTable;
    if (FBootloader || FForeign) return;
    PlaceholderHeader h;
    // Reads the application version from the placeholder header; a flash without a header reads as
    // 0.0.0.
    if (ReadPlaceholderHeader(FFlash.data() + StandardFirmwareBounds.FWStart, AreaSize, h))
        FAppVersion = {h.major, h.minor, uint8_t(h.build >> 8), uint8_t(h.build)};
    else
        FAppVersion = {0, 0, 0, 0};
    // Runs the stored init actions of the system object, as at power-up.
    RunActions(ot_System, 0, et_Init);
}

// ---------------------------------------------------------------------------
// Feature reports

// What every feature report meets first: the link, its length and the faults.
int TDevsimDevice::Admit(size_t length, int& failures, TTime now)
{
    // Away and Unplugged are off the bus; reports to them are not counted.
    if (FLink == TLink::Away || FLink == TLink::Unplugged) return ENODEV;
    ++FFeatureReports;
    // A report of any other length than the declared one is a protocol
    // error on the control pipe: the device stalls it.
    if (FForeign || length != FeatureReportLength()) return EPIPE;
    // UnplugAfter counts the reports left before the device drops. 0 unplugs on this report and a
    // negative value never does. Example: after "unplug-after 2", the third report gets ENODEV.
    if (FFaults.UnplugAfter == 0) {
        FLink = TLink::Unplugged;
        return ENODEV;
    }
    if (FFaults.UnplugAfter > 0) --FFaults.UnplugAfter;
    // failures is SetFail or GetFail, passed by reference, so each direction keeps its own count
    // of failures left.
    if (failures > 0) {
        --failures;
        // The system says "no such device" only of one that left the bus: a
        // failure of that kind is the device dropping off, and it enumerates
        // again as after a reset.
        const int e = FFaults.FailErrno;
        if (e == ENODEV || e == ENXIO || e == ENOENT || e == ESHUTDOWN) ScheduleRestart(false, now);
        return e;
    }
    return 0;
}

int TDevsimDevice::SetFeature(const uint8_t* report, size_t length, TTime now)
{
    if (int err = Admit(length, FFaults.SetFail, now)) return err;
    // Checked after Admit, so a report with a wrong ID is still counted and still uses up faults.
    if (report[0] != 0) return EPIPE; // only report ID 0 exists: the device stalls
    TParamRec rec;
    // Copies the bytes after the report ID, capped at TParamRec::Size.
    std::memcpy(rec.FeatureData, report + 1, std::min(length - 1, TParamRec::Size));
    FNow = now;
    Process(rec);
    // The processed record is the reply every later GetFeature returns until the next SetFeature.
    FReply = rec;
    // Each request clears the previous busy time; a fault or a random draw may then set a new one.
    FBusyUntil = {};
    // A BusyCount of -1 makes every request busy; a positive count is used up one request at a
    // time.
    if (FFaults.BusyMs && FFaults.BusyCount != 0) {
        FBusyUntil = now + std::chrono::milliseconds(FFaults.BusyMs);
        if (FFaults.BusyCount > 0) --FFaults.BusyCount;
    }
    // Draws come from the unit's own generator, so a fixed seed repeats the same sequence.
    // std::max means a random draw can only lengthen a busy time set by a fault, never shorten it.
    if (FBusyProbability > 0 && std::uniform_real_distribution<double>(0, 1)(FRng) < FBusyProbability) {
        // Example: a maximum of 50 gives a uniform draw from 1 to 50 ms; a maximum of 0 is treated
        // as 1.
        auto ms = std::uniform_int_distribution<uint32_t>(1, std::max<uint32_t>(FBusyMaxMs, 1))(FRng);
        FBusyUntil = std::max(FBusyUntil, now + std::chrono::milliseconds(ms));
        ++FRandomBusyCount;
    }
    return 0;
}

void TDevsimDevice::SetRandomBusy(double probability, uint32_t maxMs, uint64_t seed)
{
    FBusyProbability = std::clamp(probability, 0.0, 1.0);
    FBusyMaxMs = maxMs;
    // Reseeding restarts this unit's random sequence.
    FRng.seed(seed);
}

int TDevsimDevice::GetFeature(uint8_t* report, size_t length, TTime now)
{
    if (int err = Admit(length, FFaults.GetFail, now)) return err;
    report[0] = 0;
    std::memcpy(report + 1, FReply.FeatureData, std::min(length - 1, TParamRec::Size));
    // While busy, the stored reply is returned with only byte 2, the second byte after the report
    // ID, changed to stBusy.
    if (now < FBusyUntil) report[2] = stBusy;
    return 0;
}

bool TDevsimDevice::CanPrefetch() const
{
    // Reading ahead is allowed only when no get failure is pending and no unplug countdown is
    // armed; otherwise an extra read would use up a fault.
    return FFaults.GetFail == 0 && FFaults.UnplugAfter < 0;
}

// Commands whose request carries Param1 and Param2; every other command
// wants both zero.
static bool UsesParams(uint8_t cmd)
{
    switch (cmd) {
    case cmdReadActionTable:
    case cmdWriteActionTable:
    case cmdWriteFirmwarePage:
    case cmdWriteDevDetails:
    case cmdReadDevDetails:
        return true;
    default:
        return false;
    }
}

// A request the firmware rejects before it looks at the command: a status
// byte other than 0, or a header field the command has no use for.
bool TDevsimDevice::Refused(const TParamRec& request) const
{
    if (request.RetCode() != stDone) return true;
    // Example: cmdRestart with Param1 = 1 is refused, while a read of the action table may carry
    // both parameters.
    return !UsesParams(request.Command()) && (request.Param1() != 0 || request.Param2() != 0);
}

void TDevsimDevice::Process(TParamRec& rec)
{
    // Read before SetRetCode overwrites the status byte that Refused checks.
    const bool refused = Refused(rec);
    // A request that passes every check below reports stDone.
    rec.SetRetCode(stDone);
    if (refused) {
        rec.SetRetCode(stParamError);
        return;
    }
    // An injected status replaces the command entirely, so nothing runs. A negative count never
    // runs out.
    if (FFaults.StatusCount != 0 && FFaults.Status) {
        rec.SetRetCode(FFaults.Status);
        if (FFaults.StatusCount > 0) --FFaults.StatusCount;
        return;
    }
    const uint8_t cmd = rec.Command();
    // The first Sorrel's firmware (and its bootloader) predates the details
    // and capability commands: to it they are unknown codes.
    if (FModel->ProductID == PID_Sorrel && (cmd == cmdReadDevDetails || cmd == cmdGetCapabilities)) {
        rec.SetRetCode(stParamError);
        return;
    }
    // app and boot set stFault when a command comes in the wrong mode, and tell the switch whether
    // to go on.
    auto app = [&] {
        if (FBootloader) rec.SetRetCode(stFault);
        return !FBootloader;
    };
    auto boot = [&] {
        if (!FBootloader) rec.SetRetCode(stFault);
        return FBootloader;
    };
    switch (cmd) {
    case cmdRestart:
        // Restart and enter-bootloader only schedule the leave: the reply is stored now, and the
        // link leaves after the leave delay.
        ScheduleRestart(false, FNow);
        break;
    case cmdGetFirmwareVersion: {
        // Zeroes the data first, so the bytes after the four version bytes read 0.
        std::memset(rec.Data(), 0, TParamRec::DataSize);
        auto v = FirmwareVersionBytes();
        std::copy(v.begin(), v.end(), rec.Data());
        break;
    }
    case cmdReadActionTable:
        if (app()) PagedRead(rec, FTable.data(), FTable.size());
        break;
    case cmdWriteActionTable:
        // Writes go to the working copy. Only the store command moves them into the table that
        // runs, and Arrive discards unsaved writes.
        if (app()) PagedWrite(rec, FWorking.data(), FWorking.size(), true);
        break;
    case cmdStoreActionTable:
        if (app()) FTable = FWorking;
        break;
    case cmdBeginFirmwareWrite:
        if (boot()) {
            // Erases the whole firmware area to 0xFF and opens it for page writes until the next
            // arrival.
            std::fill(FFlash.begin() + StandardFirmwareBounds.FWStart,
                      FFlash.begin() + StandardFirmwareBounds.FWEnd + 1, 0xFF);
            FFlashOpen = true;
        }
        break;
    case cmdWriteFirmwarePage:
        if (boot()) WritePage(rec);
        break;
    case cmdEnterBootloader:
        if (app()) ScheduleRestart(true, FNow);
        break;
    case cmdRestoreFactoryActions:
        if (app()) FTable = FWorking = FFactory;
        break;
    case cmdWriteDevDetails:
        // Writes the details in place without clearing on offset 0, so a partial write keeps the
        // other fields.
        if (app()) PagedWrite(rec, FDetails.Bytes, TDevDetailRec::Size, false);
        break;
    case cmdReadDevDetails:
        // Readable in both modes, unlike the details write.
        PagedRead(rec, FDetails.Bytes, TDevDetailRec::Size);
        break;
    case cmdGetCapabilities: {
        std::memset(rec.Data(), 0, TParamRec::DataSize);
        TDevCapabilityRec c;
        c.SetCapVersion(FBootloader ? 1 : FOptions.CapVersion);
        c.SetIsBootloader(FBootloader ? 1 : 0);
        if (!FBootloader) {
            c.SetNumMicChannels(FModel->Microphone ? 1 : 0);
            c.SetNumSpkChannels(FModel->Speaker ? FModel->SpeakerChannels : 0);
            c.SetNumLeds(FModel->Leds);
            // One 0x07 byte per LED, up to four: with 2 LEDs the shift is 16, giving 0x0707.
            c.SetLedColors(0x07070707u >> (8 * (4 - std::min<int>(FModel->Leds, 4))));
            c.SetNumButtons(FModel->Buttons);
            // The joystick bit is always set; the speaker and microphone bits follow the model.
            uint16_t f = 1u << cfJoystick;
            if (FModel->Speaker) f |= 1u << cfSpeaker;
            if (FModel->Microphone) f |= 1u << cfMicrophone;
            c.SetFeatures(f);
        }
        std::memcpy(rec.Data(), c.Bytes, TDevCapabilityRec::Size);
        break;
    }
    case cmdExecuteAction:
        if (app()) RunAction(TmcDeviceActionRec::FromBytes(rec.Data()));
        break;
    case cmdGetMCUInfo:
        if (app()) {
            std::memset(rec.Data(), 0, TParamRec::DataSize);
            TMCUInfoRec m;
            FillFromHash(m.MCUSerialNo(), 16, FOptions.Serial, 4);
            m.SetMCUPartNo(0x0F41);
            std::memcpy(rec.Data(), m.Bytes, TMCUInfoRec::Size);
        }
        break;
    default:
        // Any other command code is a parameter error.
        rec.SetRetCode(stParamError);
        break;
    }
}

void TDevsimDevice::PagedRead(TParamRec& rec, const uint8_t* block, size_t size)
{
    // Param1 is the requested length and Param2 the offset; Chunk() is the most data one report
    // carries. With Endless on, offsets past the end are allowed.
    size_t wanted = rec.Param1(), off = rec.Param2(), cap = Chunk();
    // More than one report carries is a malformed request, not one to cap.
    if (wanted > cap || (off > size && !FFaults.Endless)) {
        rec.SetRetCode(stParamError);
        return;
    }
    size_t avail = off < size ? size - off : 0;
    // Example: size 100, offset 90, 64 wanted, and a cap of at least 64 give avail 10, so n is 10
    // and remaining is 0. With Endless on, n is the smaller of wanted and cap, and remaining never
    // falls below cap, so the reader never reaches the end.
    size_t n = std::min({wanted, cap, FFaults.Endless ? cap : avail});
    std::memset(rec.Data(), 0, TParamRec::DataSize);
    // Bytes past the block stay zero; an endless read past the end returns only zeros.
    if (off < size) std::memcpy(rec.Data(), block + off, std::min(n, avail));
    size_t remaining = off + n < size ? size - off - n : 0;
    if (FFaults.Endless) remaining = std::max(remaining, cap);
    rec.SetParam1(uint16_t(n));
    rec.SetParam2(uint32_t(remaining));
    if (FFaults.BadLength != 0) {
        // Replaces the returned length with one larger than a report can carry. A positive count
        // is used up per read; a negative one never runs out.
        rec.SetParam1(uint16_t(cap + 100));
        if (FFaults.BadLength > 0) --FFaults.BadLength;
    }
}

void TDevsimDevice::PagedWrite(TParamRec& rec, uint8_t* block, size_t size, bool fresh)
{
    size_t n = rec.Param1(), off = rec.Param2();
    // The test n > size - off comes after off <= size has been checked, so the subtraction cannot
    // wrap.
    if (n > Chunk() || off > size || n > size - off) {
        rec.SetRetCode(stParamError);
        return;
    }
    // A transfer that starts at offset 0 writes a new block: what it does
    // not cover must not keep the old table's records.
    if (fresh && off == 0) std::memset(block, 0, size);
    std::memcpy(block + off, rec.Data(), n);
}

void TDevsimDevice::WritePage(TParamRec& rec)
{
    // A page write needs the begin command first; every arrival closes the flash again.
    if (!FFlashOpen) {
        rec.SetRetCode(stFault);
        return;
    }
    // Param1 is the byte count and Param2 the absolute flash address. Bytes are ANDed into flash,
    // so writing 0x0F over 0xF0 leaves 0x00, and only the begin command's erase restores 1 bits.
    uint64_t n = rec.Param1(), a = rec.Param2();
    const TFirmwareBounds& b = StandardFirmwareBounds;
    // Whole pages only, within one page, below the top area the bootloader
    // keeps for itself.
    const uint64_t top = uint64_t(b.FWEnd) + 1 - b.FWSkipEnd;
    // Refuses zero-length writes, writes longer than a page or a report, addresses that are not a
    // multiple of FWPage or lie below FWStart, and any write reaching past top.
    if (n == 0 || n > b.FWPage || n > Chunk() || a % b.FWPage != 0 || a < b.FWStart || a + n > top) {
        rec.SetRetCode(stParamError);
        return;
    }
    // Flash programming only clears bits; erasing is command 12's job.
    for (uint64_t i = 0; i < n; ++i)
        FFlash[a + i] &= rec.Data()[i];
}

// ---------------------------------------------------------------------------
// Restart and re-enumeration

void TDevsimDevice::SetDelays(uint32_t leaveMs, uint32_t reenumMs)
{
    FLeaveMs = leaveMs;
    FReenumMs = reenumMs;
}

void TDevsimDevice::ScheduleRestart(bool toBootloader, TTime now)
{
    // Only a connected unit schedules a restart. A second request while it is leaving or away is
    // ignored.
    if (FLink != TLink::Connected) return;
    FLink = TLink::Leaving;
    FRestartToBootloader = toBootloader;
    // Admit rejects only Away and Unplugged, so the unit keeps answering reports until FLeaveAt.
    FLeaveAt = now + std::chrono::milliseconds(FLeaveMs);
}

void TDevsimDevice::Restart(TTime now)
{
    ScheduleRestart(false, now);
}

TTime TDevsimDevice::NextDeadline() const
{
    // Tells the caller when Tick next has work; TTime::max() means nothing is pending.
    if (FLink == TLink::Leaving) return FLeaveAt;
    if (FLink == TLink::Away && FBackScheduled) return FBackAt;
    return TTime::max();
}

TDevsimDevice::TStep TDevsimDevice::Tick(TTime now)
{
    if (FLink == TLink::Leaving && now >= FLeaveAt) {
        FLink = TLink::Away;
        // With NoReenum the unit stays Away, and Tick never brings it back.
        FBackScheduled = !FFaults.NoReenum;
        // A ReenumMs of -1 uses the delay set by SetDelays.
        uint32_t delay = FFaults.ReenumMs >= 0 ? uint32_t(FFaults.ReenumMs) : FReenumMs;
        FBackAt = now + std::chrono::milliseconds(delay);
        return TStep::Left;
    }
    if (FLink == TLink::Away && FBackScheduled && now >= FBackAt) {
        // The bootloader starts the application only when its area checks out.
        FBootloader = !FForeign && (FRestartToBootloader || !ApplicationValid());
        FBackScheduled = false;
        FLink = TLink::Connected;
        // Counts arrivals; Describe prints the count as the enumeration number.
        ++FGeneration;
        Arrive();
        return TStep::Arrived;
    }
    return TStep::None;
}

// ---------------------------------------------------------------------------
// Stored actions

void TDevsimDevice::ButtonEvent(uint8_t index, TEventType event)
{
    if (FForeign)
        throw std::runtime_error("device " + FOptions.Serial + " is not of the family: no stored actions");
    if (FLink != TLink::Connected || FBootloader)
        throw std::runtime_error("device " + FOptions.Serial + " is not running its application");
    // Buttons count from 0, so a 4-button model takes 0 to 3.
    if (index >= FModel->Buttons)
        throw std::runtime_error("device " + FOptions.Serial + " has no button " + std::to_string(index) +
                                 " (buttons 0.." + std::to_string(FModel->Buttons - 1) + ")");
    RunActions(ot_Button, index, event);
}

void TDevsimDevice::MicEvent(TEventType event)
{
    if (FForeign)
        throw std::runtime_error("device " + FOptions.Serial + " is not of the family: no stored actions");
    if (FLink != TLink::Connected || FBootloader)
        throw std::runtime_error("device " + FOptions.Serial + " is not running its application");
    if (!FModel->Microphone) throw std::runtime_error("device " + FOptions.Serial + " has no microphone");
    // The seen microphone state is updated before the table runs, so a volume action in the table
    // can still change it.
    switch (event) {
    case et_Plug:
        FSeen.MicPlugged = true;
        break;
    case et_Unplug:
        FSeen.MicPlugged = false;
        break;
    case et_Mute:
        FSeen.MicMuted = true;
        break;
    case et_UnMute:
        FSeen.MicMuted = false;
        break;
    default:
        throw std::runtime_error("not a microphone event");
    }
    RunActions(ot_Mic, 0, event);
}

void TDevsimDevice::RunActions(uint8_t objectType, uint8_t index, uint8_t event)
{
    // Stops at the first ot_none record or at the table's end. Every matching record runs, in
    // table order.
    for (size_t at = 0; at + TmcDeviceActionRec::Size <= FTable.size(); at += TmcDeviceActionRec::Size) {
        TmcDeviceActionRec r = TmcDeviceActionRec::FromBytes(&FTable[at]);
        if (r.ObjectID == ot_none) break; // end of the table
        // et_All matches every event of that object and index.
        if (r.ObjectID == objectType && r.ObjectIx == index && (r.EventID == event || r.EventID == et_All))
            RunAction(r);
    }
}

void TDevsimDevice::RunAction(const TmcDeviceActionRec& r)
{
    const uint8_t* b = r.Bytes;
    switch (r.ActionType) {
    case at_Keyboard: {
        static const char* mods[] = {"LeftCtrl",  "LeftShift",  "LeftAlt",  "LeftGUI",
                                     "RightCtrl", "RightShift", "RightAlt", "RightGUI"};
        std::string s;
        // Modifier bits 0 to 7 name keys in mods order, and b[1] counts the key codes that start
        // at b[2], up to MaxActionKeys. Example: b[0] = 0x03 with one key 0x04 reads
        // "LeftCtrl+LeftShift+0x04".
        for (int i = 0; i < 8; ++i)
            if (b[0] >> i & 1) s += std::string(s.empty() ? "" : "+") + mods[i];
        const int count = std::min<int>(b[1], MaxActionKeys);
        for (int i = 0; i < count; ++i) {
            char k[8];
            std::snprintf(k, sizeof k, "0x%02X", b[2 + i]);
            s += std::string(s.empty() ? "" : "+") + k;
        }
        FSeen.Keys.push_back(s);
        SendKeys(b[0], b + 2, size_t(count));
        break;
    }
    case at_Mouse:
        FSeen.Mouse.push_back("button " + std::to_string(b[0]) + " move " + std::to_string(int8_t(b[1])) +
                              "," + std::to_string(int8_t(b[2])) + "," + std::to_string(int8_t(b[3])));
        // Mouse reports go out only when the unit has a mouse extra interface; a report with
        // buttons down is followed by an all-zero one.
        if (int i = ExtraIndex(TExtraInterface::Mouse); i >= 0) {
            FExtraOutbox.push_back({size_t(i), {b[0], b[1], b[2], b[3]}});
            if (b[0]) FExtraOutbox.push_back({size_t(i), {0, 0, 0, 0}}); // the button let go
        }
        break;
    case at_Joystick:
        // Throttle and axes are read as signed 16-bit words; the button mask stays unsigned.
        FSeen.JoyThrottle = int16_t(r.Word(4));
        FSeen.JoyX = int16_t(r.Word(6));
        FSeen.JoyY = int16_t(r.Word(8));
        FSeen.JoyButtons = r.Word(10);
        break;
    case at_String:
        // Stops at MaxActionStrLen or at the first zero byte. Only ASCII characters are added to
        // Text, but every byte is sent as a key.
        for (int i = 0; i < MaxActionStrLen && b[i]; ++i) {
            char32_t c = ScanCodeToChar(b[i]);
            if (c && c < 0x80) FSeen.Text += char(c);
            const uint8_t key = b[i] & 0x7F;
            SendKeys(b[i] & 0x80 ? 0x02 : 0x00, &key, 1); // bit 7: with left shift
        }
        break;
    case at_LED:
        // LED indexes beyond the seen array are ignored; byte 1 is the color and byte 2 the blink.
        if (b[0] < FSeen.Leds.size()) FSeen.Leds[b[0]] = {b[1], b[2]};
        break;
    case at_Volume: {
        // Mute, unmute and toggle change the muted flag, set-level is capped at 100, and any other
        // code does nothing.
        auto apply = [](uint8_t action, uint8_t level, bool& muted, uint8_t& lvl) {
            switch (action) {
            case vtMute:
                muted = true;
                break;
            case vtUnmute:
                muted = false;
                break;
            case vtToggle:
                muted = !muted;
                break;
            case vtSetLevel:
                lvl = std::min<uint8_t>(level, 100);
                break;
            default:
                break;
            }
        };
        apply(b[0], b[6], FSeen.MicMuted, FSeen.MicLevel);
        apply(b[1], b[7], FSeen.SpkMuted, FSeen.SpkLevel);
        // Each step counter gains the up count minus the down count: bytes 2 and 3 for the
        // microphone, 4 and 5 for the speaker.
        FSeen.MicSteps += int(b[2]) - int(b[3]);
        FSeen.SpkSteps += int(b[4]) - int(b[5]);
        break;
    }
    case at_Command:
        // Command actions become input reports for the host and wait here until TakeInputReports.
        FOutbox.push_back(TJoystickReports::FromAction(r));
        ++FSeen.InputReports;
        break;
    default:
        break; // codec scripts, DSP: nothing the host would see
    }
}

std::vector<TJoystickReports> TDevsimDevice::TakeInputReports()
{
    std::vector<TJoystickReports> out;
    // The swap hands over the queued reports and leaves the outbox empty.
    out.swap(FOutbox);
    return out;
}

std::vector<TExtraReport> TDevsimDevice::TakeExtraReports()
{
    std::vector<TExtraReport> out;
    out.swap(FExtraOutbox);
    return out;
}

// A boot-protocol keyboard report with the keys down, then one with all up.
void TDevsimDevice::SendKeys(uint8_t modifiers, const uint8_t* keys, size_t count)
{
    int i = ExtraIndex(TExtraInterface::Keyboard);
    // Without a keyboard extra interface, keys are only recorded, not sent.
    if (i < 0) return;
    std::vector<uint8_t> down(8, 0);
    down[0] = modifiers;
    // A boot keyboard report holds at most six key codes, starting at byte 2; any further keys are
    // dropped.
    for (size_t k = 0; k < std::min<size_t>(count, 6); ++k)
        down[2 + k] = keys[k];
    FExtraOutbox.push_back({size_t(i), down});
    FExtraOutbox.push_back({size_t(i), std::vector<uint8_t>(8, 0)});
}

void TDevsimDevice::SetTable(const std::vector<uint8_t>& table)
{
    // A shorter table is padded with zeros and a longer one is cut to MaxActionTableSize; the
    // working copy follows.
    FTable.assign(MaxActionTableSize, 0);
    std::copy_n(table.begin(), std::min(table.size(), FTable.size()), FTable.begin());
    FWorking = FTable;
}

// ---------------------------------------------------------------------------
// Memory and description

std::string TDevsimDevice::SaveMemory() const
{
    std::ostringstream s;
    // Writes one "key hexdata" line per block, using the same keys LoadMemory reads.
    s << "mode " << (FBootloader ? "bootloader" : "application") << "\n";
    s << "details " << Hex(FDetails.Bytes, TDevDetailRec::Size) << "\n";
    s << "table " << Hex(FTable.data(), FTable.size()) << "\n";
    s << "factory " << Hex(FFactory.data(), FFactory.size()) << "\n";
    s << "flash " << Hex(FFlash.data(), FFlash.size()) << "\n";
    return s.str();
}

void TDevsimDevice::LoadMemory(const std::string& text)
{
    std::istringstream in(text);
    std::string key, value;
    while (in >> key) {
        // The value is the rest of the line after the key, with leading spaces skipped. Unknown
        // keys are ignored.
        if (!std::getline(in >> std::ws, value)) value.clear();
        if (key == "mode") {
            FBootloader = value == "bootloader";
        } else if (key == "details") {
            auto d = Unhex(value, TDevDetailRec::Size, "details");
            std::copy(d.begin(), d.end(), FDetails.Bytes);
        } else if (key == "table") {
            // Each block must have exactly its full size or Unhex throws; blocks loaded before the
            // failing one stay changed.
            FTable = Unhex(value, MaxActionTableSize, "table");
        } else if (key == "factory") {
            FFactory = Unhex(value, MaxActionTableSize, "factory table");
        } else if (key == "flash") {
            FFlash = Unhex(value, FlashSize, "flash");
        }
    }
    // A saved application mode whose flash fails the check loads in the bootloader, as it would on
    // a real arrival.
    if (!FBootloader && !ApplicationValid()) FBootloader = true;
    bool boot = FBootloader;
    Arrive();
    // Keeps the mode chosen above across Arrive.
    FBootloader = boot;
}

std::string TDevsimDevice::Describe() const
{
    std::ostringstream s;
    char id[16];
    std::snprintf(id, sizeof id, "%04X:%04X", VendorID(), ProductID());
    auto interfaces = [&] {
        s << "interfaces:";
        for (auto& i : Interfaces()) {
            s << " [";
            // Non-speech interfaces are labelled keyboard or mouse by their usage; speech
            // interfaces get no label.
            if (!i.Speech)
                s << (i.Usage == UsageKeyboard ? "keyboard, " : i.Usage == UsageMouse ? "mouse, " : "");
            s << "input " << i.InputLength << ", feature " << i.FeatureLength << "]";
        }
        s << "\n";
    };
    s << "product: " << ProductName() << " (" << id << ")\n";
    s << "serial: " << FOptions.Serial << "\n";
    if (FForeign) {
        s << "mode: foreign, knows no commands\n";
        interfaces();
        s << "feature reports: " << FFeatureReports << " (all stalled)\n";
        return s.str();
    }
    // The last two bytes form the build number: {1, 2, 0x01, 0x2C} prints as 1.2.300.
    auto v = FirmwareVersionBytes();
    s << "mode: " << (FBootloader ? "bootloader" : "application") << " " << int(v[0]) << "." << int(v[1])
      << "." << (v[2] << 8 | v[3]) << "\n";
    const char* link[] = {"connected", "restarting", "away", "unplugged"};
    s << "link: " << link[int(FLink)] << ", enumeration " << FGeneration << "\n";
    interfaces();
    s << "feature reports: " << FFeatureReports << ", random busy replies: " << FRandomBusyCount << "\n";
    s << "leds:";
    for (int i = 0; i < FModel->Leds; ++i) {
        s << " " << i << "=" << ColorName(FSeen.Leds[i].Color);
        if (FSeen.Leds[i].Blink) s << "/blink " << int(FSeen.Leds[i].Blink);
    }
    s << "\nmic: " << (FSeen.MicPlugged ? "plugged" : "unplugged") << ", "
      << (FSeen.MicMuted ? "muted" : "unmuted") << ", level " << int(FSeen.MicLevel) << "%, steps "
      << FSeen.MicSteps << "\n";
    s << "speaker: " << (FSeen.SpkMuted ? "muted" : "unmuted") << ", level " << int(FSeen.SpkLevel)
      << "%, steps " << FSeen.SpkSteps << "\n";
    s << "keys:";
    for (auto& k : FSeen.Keys)
        s << " " << k;
    s << "\ntext: \"" << FSeen.Text << "\"\n";
    s << "mouse:";
    for (auto& m : FSeen.Mouse)
        s << " [" << m << "]";
    s << "\njoystick: throttle " << FSeen.JoyThrottle << " x " << FSeen.JoyX << " y " << FSeen.JoyY
      << " buttons " << FSeen.JoyButtons << "\n";
    s << "command reports: " << FSeen.InputReports << "\n";
    size_t count = 0;
    // Counts records up to the first one whose first byte is 0.
    while ((count + 1) * TmcDeviceActionRec::Size <= FTable.size() &&
           FTable[count * TmcDeviceActionRec::Size] != 0)
        ++count;
    s << "table: " << count << " records\n";
    for (size_t i = 0; i < count; ++i) {
        s << "  " << i << ":";
        for (size_t k = 0; k < TmcDeviceActionRec::Size; ++k) {
            char h[4];
            std::snprintf(h, sizeof h, " %02X", FTable[i * TmcDeviceActionRec::Size + k]);
            s << h;
        }
        s << "\n";
    }
    return s.str();
}

} // namespace tvx::devsim
