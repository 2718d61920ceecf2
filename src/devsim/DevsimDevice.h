#pragma once
// Firmware model of one emulated device: application and bootloader modes,
// the command protocol of the feature report, device memory (details, action
// tables, flash), the stored actions it runs on button and microphone events,
// and the faults a test can ask for. Passive: the caller passes the time and
// collects input reports and re-enumeration steps (the daemon does, tests
// may do it directly in-process).
#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "actions/umcActionConsts.h"
#include "device/umcConsts.h"
#include "devsim/DevsimModels.h"

namespace tvx::devsim {

using TClock = std::chrono::steady_clock;
using TTime = TClock::time_point;

constexpr size_t FlashSize = 128 * 1024;
constexpr uint8_t FactoryMajor = 2, FactoryMinor = 2;
constexpr uint16_t FactoryBuild = 776;
constexpr uint8_t BootloaderMajor = 1, BootloaderMinor = 5;
constexpr size_t FactoryImageSize = 0x5000;

// HID interfaces a unit shows beside its speech interfaces: the keyboard and
// mouse through which real units type and point (key and mouse actions send
// their reports there).
enum class TExtraInterface : uint8_t { Keyboard, Mouse };

// A device of another vendor, or of ours with a product ID no model has: it
// knows none of the command protocol and stalls every feature report.
struct TForeignDevice {
    uint16_t VendorID = 0;
    uint16_t ProductID = 0;
    std::string Name;                  // the HID product string
    uint16_t FeatureReportLength = 65; // 0: no feature reports
};

struct TPlugOptions {
    std::string Serial;                 // empty: made from the product ID
    bool UsbSerial = true;              // the USB serial number string reports it (else empty)
    bool TwoInterfaces = false;         // input and feature on separate interfaces
    bool InputFirst = false;            // with two: the input interface arrives first
    uint16_t FeatureReportLength = 65;  // application mode: 65 or 265 (bootloader: 265)
    bool Bootloader = false;            // starts in its bootloader
    bool BlankFlash = false;            // application area erased
    bool Scrambled = false;             // details held scrambled
    uint8_t CapVersion = 1;             // capability record layout version
    uint16_t BLBuildNo = 700;           // 611..999 tag "ORV2", else "ORV1"
    std::vector<TExtraInterface> Extra; // listed before the speech interfaces
};

// Faults on demand. Counts of -1 mean "until cleared".
struct TFaults {
    uint32_t BusyMs = 0; // replies stay busy this long after each command
    int BusyCount = 0;   // commands the busy fault still applies to
    uint8_t Status = 0;  // final status 2 or 3 instead of doing the command
    int StatusCount = 0;
    int SetFail = 0;       // set-feature calls that still fail
    int GetFail = 0;       // get-feature calls that still fail
    int FailErrno = 5;     // errno of those failures (EIO)
    int BadLength = 0;     // paged-read replies whose length field exceeds the report
    bool Endless = false;  // paged reads never report 0 remaining
    int UnplugAfter = -1;  // feature reports until the device is pulled out
    int ReenumMs = -1;     // re-enumeration delay override (-1: the daemon's)
    bool NoReenum = false; // a restarted device never comes back
};

// What the host would see of the device's own actions.
struct TObservable {
    struct TLed {
        uint8_t Color = 0;
        uint8_t Blink = 0;
    };
    std::array<TLed, 10> Leds{};
    bool MicPlugged = true, MicMuted = false;
    uint8_t MicLevel = 50;
    int MicSteps = 0; // half-dB steps added by volume actions
    bool SpkMuted = false;
    uint8_t SpkLevel = 50;
    int SpkSteps = 0;
    std::vector<std::string> Keys;  // one entry per key-stroke action, e.g. "LeftShift+0x04"
    std::string Text;               // characters typed by string actions
    std::vector<std::string> Mouse; // "button 1 move 5,-3,0"
    int16_t JoyThrottle = 0, JoyX = 0, JoyY = 0;
    uint16_t JoyButtons = 0;
    uint32_t InputReports = 0; // command reports sent
};

// Top-level usages the emulator gives its interfaces.
constexpr uint16_t UsagePageVendor = 0xFF00, UsageSpeech = 0x0001;
constexpr uint16_t UsagePageDesktop = 0x0001, UsageMouse = 0x0002, UsageKeyboard = 0x0006;

struct TInterfaceDesc {
    uint16_t InputLength;   // 0 or 9 (keyboard 9, mouse 5)
    uint16_t FeatureLength; // 0, 65 or 265
    uint16_t UsagePage = UsagePageVendor;
    uint16_t Usage = UsageSpeech;
    bool Speech = true; // carries the command protocol or the command reports
};

// A report for an interface other than the speech input: its index in
// Interfaces() and the bytes after the report ID.
struct TExtraReport {
    size_t Interface;
    std::vector<uint8_t> Bytes;
};

class TDevsimDevice {
public:
    enum class TLink { Connected, Leaving, Away, Unplugged };

    TDevsimDevice(const TDevsimModel& model, TPlugOptions options, TTime now = TClock::now());
    TDevsimDevice(const TForeignDevice& foreign, std::string serial);

    // Foreign devices know no commands, keep no memory and run no actions.
    bool IsForeign() const { return FForeign; }
    uint16_t VendorID() const;

    // Identity of the current mode.
    const TDevsimModel& Model() const { return *FModel; }
    const TPlugOptions& Options() const { return FOptions; }
    bool InBootloader() const { return FBootloader; }
    uint16_t ProductID() const;
    std::string ProductName() const;
    const std::string& Serial() const { return FOptions.Serial; }
    std::vector<TInterfaceDesc> Interfaces() const;
    uint16_t FeatureReportLength() const;
    uint32_t Generation() const { return FGeneration; } // counts enumerations

    // The host side of the feature report (byte 0 = report ID). 0 or an errno.
    int SetFeature(const uint8_t* report, size_t length, TTime now);
    int GetFeature(uint8_t* report, size_t length, TTime now);
    // True when a get right after the last set can be answered ahead of time
    // (no get failure or unplug countdown pending that a get would consume).
    bool CanPrefetch() const;

    // Device events; throw std::runtime_error when the device cannot have
    // them now (not running its application, no such button).
    void ButtonEvent(uint8_t index, TEventType event);
    void MicEvent(TEventType event); // et_Plug, et_Unplug, et_Mute, et_UnMute
    // Runs one action as command 32 would.
    void RunAction(const TmcDeviceActionRec& rec);

    // Command reports produced since the last call (8 bytes each).
    std::vector<TJoystickReports> TakeInputReports();
    // Keyboard and mouse reports for the extra interfaces since the last call.
    std::vector<TExtraReport> TakeExtraReports();
    // Index in Interfaces() of the interface that sends command reports.
    size_t SpeechInputInterface() const;

    // Re-enumeration. NextDeadline is max() when nothing is scheduled; Tick
    // moves Leaving -> Away -> Connected when their times have come.
    enum class TStep { None, Left, Arrived };
    TTime NextDeadline() const;
    TStep Tick(TTime now);
    // How long a restarting device takes to drop off the bus, and to come
    // back (a fault may override the second).
    void SetDelays(uint32_t leaveMs, uint32_t reenumMs);
    TLink Link() const { return FLink; }
    void Unplug() { FLink = TLink::Unplugged; }
    // Restart (as command 1), for tests and the CLI.
    void Restart(TTime now);

    TFaults& Faults() { return FFaults; }
    const TObservable& Observable() const { return FSeen; }

    // Random busy replies: after each command, with this probability, the
    // reply stays busy for 1..maxMs ms. The seed makes a run repeatable.
    void SetRandomBusy(double probability, uint32_t maxMs, uint64_t seed);
    uint64_t RandomBusyCount() const { return FRandomBusyCount; }
    // Feature reports set and got (foreign devices: stalled) since plugged.
    uint64_t FeatureReportCount() const { return FFeatureReports; }

    // Device memory.
    const TDevDetailRec& StoredDetails() const { return FDetails; }
    const std::vector<uint8_t>& Table() const { return FTable; }
    const std::vector<uint8_t>& WorkingTable() const { return FWorking; }
    const std::vector<uint8_t>& FactoryTable() const { return FFactory; }
    const std::vector<uint8_t>& Flash() const { return FFlash; }
    void SetTable(const std::vector<uint8_t>& table); // both copies
    std::array<uint8_t, 4> FirmwareVersionBytes() const;
    bool ApplicationValid() const;

    // Memory as text ("key hex" lines) and back; load throws on bad input.
    std::string SaveMemory() const;
    void LoadMemory(const std::string& text);

    // "device ..." report for the command line.
    std::string Describe() const;

private:
    int Admit(size_t length, int& failures, TTime now);
    void Process(TParamRec& rec);
    bool Refused(const TParamRec& request) const;
    void SendKeys(uint8_t modifiers, const uint8_t* keys, size_t count);
    int ExtraIndex(TExtraInterface kind) const;
    void PagedRead(TParamRec& rec, const uint8_t* block, size_t size);
    void PagedWrite(TParamRec& rec, uint8_t* block, size_t size, bool fresh);
    void WritePage(TParamRec& rec);
    void RunActions(uint8_t objectType, uint8_t index, uint8_t event);
    void Arrive();
    void ScheduleRestart(bool toBootloader, TTime now);
    size_t Chunk() const { return FeatureReportLength() - 9; }

    TDevsimModel FForeignModel{}; // a foreign device's identity, as a model with nothing
    const TDevsimModel* FModel;
    TPlugOptions FOptions;
    bool FForeign = false;
    TForeignDevice FForeignDesc;
    bool FBootloader = false;
    uint32_t FGeneration = 1;

    TDevDetailRec FDetails; // as held: plain or scrambled
    std::vector<uint8_t> FTable, FWorking, FFactory, FFlash;
    bool FFlashOpen = false; // command 12 received since the bootloader started
    std::array<uint8_t, 4> FAppVersion{};

    TParamRec FReply;
    TTime FBusyUntil{};
    TTime FNow{};
    uint32_t FLeaveMs = 20, FReenumMs = 300;

    TLink FLink = TLink::Connected;
    bool FRestartToBootloader = false;
    TTime FLeaveAt{}, FBackAt{};
    bool FBackScheduled = false;

    TFaults FFaults;
    TObservable FSeen;
    std::vector<TJoystickReports> FOutbox;
    std::vector<TExtraReport> FExtraOutbox;

    double FBusyProbability = 0;
    uint32_t FBusyMaxMs = 50;
    std::mt19937_64 FRng;
    uint64_t FRandomBusyCount = 0;
    uint64_t FFeatureReports = 0;
};

// Bytes 0..235 of a details record XOR the record's key (its own inverse).
void ScrambleDetails(TDevDetailRec& rec);
// The tag rule: true when the record, as it stands, is plain.
bool DetailsTagIsPlain(const TDevDetailRec& rec);
// The project's factory image placed in an erased application area, with its
// check byte, as the update procedure would program it.
void PlaceImage(std::vector<uint8_t>& flash, const std::vector<uint8_t>& image);

} // namespace tvx::devsim
