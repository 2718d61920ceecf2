#pragma once
// The device layer's user interface in the Qt programs: the progress window
// of the restart waits, the "Could not restart device." box and the busy
// cursor. The device layer is one shared library per process, so installing
// this once also serves the kit loaded into the program.
#include <QPointer>
#include <QString>

#include "fmcProgMsg.h"

class TQtDeviceUI {
public:
    // A wait begins: the progress window with its caption and message.
    void BeginProgress(const QString& Caption, const QString& Message);
    void UpdateProgressText(const QString& Message);
    // One pass of a wait: the bar moves and waiting events are handled.
    void StepProgress();
    void EndProgress();
    // A wait ran out.
    void ShowRestartFailed();
    // The hourglass while a device restarts; calls nest.
    void SetBusy(bool Busy);

    TfrmProgMsg* ProgressWindow() const { return FProgress; }

private:
    QPointer<TfrmProgMsg> FProgress;
    int FBusy = 0;
};

// Installs the Qt user interface into the device layer (both programs call
// this once at start-up; again changes nothing). Uninstall restores the
// device layer's silent default.
void InstallDeviceUIHook();
void UninstallDeviceUIHook();
TQtDeviceUI* DeviceUI();
