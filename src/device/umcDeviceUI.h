#pragma once
// What the device link shows the user: the progress window of the restart
// waits, the "Could not restart device." message and the hourglass cursor.
// The link reaches them only through this hook. The default shows nothing;
// a program installs its own at start-up (the Qt programs a window, the
// command line one that writes to stderr), and because the link is one
// shared library per process, the development kit uses the host's hook too.
//
// Everything here is called on the thread that runs the device manager.
#include <memory>
#include <string>

// The progress window: a small always-on-top tool window with a message
// line and a progress bar, closed when the object is destroyed.
class TfrmProgMsg {
public:
    virtual ~TfrmProgMsg() = default;
    virtual void UpdateCaption(const std::string& text) = 0;
    virtual void UpdateText(const std::string& text) = 0;
    // Advances the bar by one step and lets the host's user interface
    // process pending events (painting, the device manager's notifier).
    virtual void Step() = 0;
    // Called between steps (every 50 ms of a wait) so a host can keep its
    // window painted; nothing to do by default.
    virtual void Idle() {}
};

class TmcDeviceUI {
public:
    virtual ~TmcDeviceUI() = default;
    // Opens and shows the progress window with this caption and message.
    virtual std::unique_ptr<TfrmProgMsg> OpenProgress(const std::string& caption,
                                                      const std::string& message) = 0;
    // A warning message box with OK.
    virtual void ShowMessage(const std::string& text) = 0;
    // The hourglass cursor on (true) or back to normal (false).
    virtual void SetBusyCursor(bool busy) = 0;
};

// The hook in use: the silent default unless a program installed one.
TmcDeviceUI& DeviceUI();
// Installs ui process-wide (nullptr: the silent default again) and returns
// the one installed before. The caller keeps ownership.
TmcDeviceUI* SetDeviceUI(TmcDeviceUI* ui);

// For programs without windows: the progress as lines on stderr
// ("Waiting: Restoring Factory Defaults." and a dot per step), messages as
// "tarnvox: <text>" lines; no cursor.
class TmcStderrDeviceUI : public TmcDeviceUI {
public:
    std::unique_ptr<TfrmProgMsg> OpenProgress(const std::string& caption,
                                              const std::string& message) override;
    void ShowMessage(const std::string& text) override;
    void SetBusyCursor(bool) override {}
};

// Shows the hourglass cursor for its lifetime.
class TmcBusyCursor {
public:
    TmcBusyCursor() { DeviceUI().SetBusyCursor(true); }
    ~TmcBusyCursor() { DeviceUI().SetBusyCursor(false); }
    TmcBusyCursor(const TmcBusyCursor&) = delete;
    TmcBusyCursor& operator=(const TmcBusyCursor&) = delete;
};
