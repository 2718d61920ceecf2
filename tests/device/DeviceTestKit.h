#pragma once
// What device-link tests need: a fake clock (the 500 ms retry pauses, the
// 5 s busy wait and the restart waits take no real time), a user-interface
// hook that records what the link showed, and TSimRig, the emulator's
// firmware model behind an in-process HID backend that runs on the fake
// clock, counts feature reports and can misbehave in ways the daemon cannot
// (oversized reports, refused opens, edited replies).
//
//   TSimRig rig;                          // installs its fake clock
//   int id = rig.Plug("tabor");
//   TmcHIDManager m(rig.Backend());       // adopts the device
//   rig.Press(id, 0); m.ProcessEvents();  // the press reaches OnInput
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/umcDeviceClock.h"
#include "device/umcDeviceUI.h"
#include "devsim/DevsimDevice.h"
#include "hid/HidBackend.h"

namespace tvxtest {

// Starts at start, advances only when something sleeps or Advance is called.
// Installed as the device clock for its lifetime.
class TFakeClock : public TmcDeviceClock {
public:
    explicit TFakeClock(uint32_t start = 1000000);
    ~TFakeClock() override;
    uint32_t TickMs() override { return uint32_t(FStart + FNow.load()); }
    void SleepMs(uint32_t ms) override;
    void Advance(uint64_t ms) { FNow += ms; }
    // Milliseconds since the clock was made.
    uint64_t Elapsed() const { return FNow.load(); }
    // Total time slept.
    uint64_t Slept() const { return FSlept.load(); }

private:
    uint64_t FStart;
    std::atomic<uint64_t> FNow{0};
    std::atomic<uint64_t> FSlept{0};
    TmcDeviceClock* FPrevious;
};

// Records every call as a line: "open Waiting|<message>", "caption <t>",
// "text <t>", "step", "close", "message <t>", "cursor on", "cursor off".
// Installed as the device UI for its lifetime.
class TRecordingUI : public TmcDeviceUI {
public:
    TRecordingUI();
    ~TRecordingUI() override;
    std::unique_ptr<TfrmProgMsg> OpenProgress(const std::string& caption,
                                              const std::string& message) override;
    void ShowMessage(const std::string& text) override;
    void SetBusyCursor(bool busy) override;

    std::vector<std::string> Calls;
    int Steps() const;
    std::vector<std::string> Messages() const;
    // Called on every step (a test can plug or unplug devices there).
    std::function<void()> OnStep;

private:
    TmcDeviceUI* FPrevious;
};

// Per-device choices beyond the emulator's plug options.
struct TRigPlug {
    tvx::devsim::TPlugOptions Options;
    std::string ProductName;              // empty: the model's
    std::optional<std::string> HidSerial; // the HID serial string, when not the details' one
    std::optional<std::string> Parent;    // the parent device's id, when not "rig:<id>" ("": unknown)
    uint16_t ReportedFeatureLength = 0;   // non-zero: what the interface claims
    uint16_t ReportedInputLength = 0;     // likewise for input reports
    int OpenError = 0;                    // errno for every open of its interfaces
    int OnlyInterface = -1;               // >= 0: only this interface is on the bus
};

class TSimRig {
public:
    TSimRig();
    ~TSimRig();
    TSimRig(const TSimRig&) = delete;
    TSimRig& operator=(const TSimRig&) = delete;

    // A backend bound to this rig (the rig must outlive it).
    std::unique_ptr<tvx::hid::THidBackend> Backend();
    TFakeClock& Clock() { return FClock; }

    // Plugs a device (model name or product ID as devsim takes them) and
    // returns its id; the next enumeration sees it.
    int Plug(const std::string& model, const TRigPlug& plug = {});
    int Plug(const std::string& model, const tvx::devsim::TPlugOptions& options);
    void Unplug(int id);
    // Shows only one interface of a device (-1: all of them) from the next enumeration on.
    void ShowOnlyInterface(int id, int index);
    tvx::devsim::TDevsimDevice& Device(int id);

    // Device events; the command reports they produce go to the host.
    void Button(int id, TEventType event, uint8_t button);
    void Press(int id, uint8_t button) { Button(id, et_Press, button); }
    // A raw input report (after the report-ID byte), any length.
    void SendInput(int id, const std::vector<uint8_t>& data);

    // Feature reports seen per device since plugging or ResetCounts.
    size_t Sets(int id) const;
    size_t Gets(int id) const;
    void ResetCounts();
    // Sees every set-feature report before the device does.
    std::function<void(int id, const uint8_t* report, size_t length)> OnSetFeature;
    // Edits every get-feature reply before the host sees it.
    std::function<void(int id, uint8_t* report, size_t length)> OnGetReply;
    // The next enumerations fail while set.
    bool FailEnumeration = false;

    struct TState;

private:
    std::shared_ptr<TState> FState;
    TFakeClock FClock;
};

} // namespace tvxtest
