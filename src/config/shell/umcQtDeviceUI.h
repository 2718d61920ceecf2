#pragma once
// The device layer's user interface in the Qt programs: the progress window
// of the restart waits, the "Could not restart device." box (through the
// program's message boxes) and the busy cursor. The device layer is one
// shared library per process, so installing this once also serves the kit
// loaded into the program.
#include "device/umcDeviceUI.h"

class TQtDeviceUI : public TmcDeviceUI {
public:
    std::unique_ptr<TfrmProgMsg> OpenProgress(const std::string& Caption,
                                              const std::string& Message) override;
    void ShowMessage(const std::string& Text) override;
    // Calls nest: the cursor is back once every "on" had its "off".
    void SetBusyCursor(bool Busy) override;

private:
    int FBusy = 0;
};

// Installs the Qt user interface into the device layer (both programs call
// this once at start-up; again changes nothing). Uninstall brings back the
// device layer's silent default.
void InstallDeviceUIHook();
void UninstallDeviceUIHook();
// The installed one, or none.
TQtDeviceUI* QtDeviceUI();
