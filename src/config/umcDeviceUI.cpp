/*
 * Keeps one process-wide TQtDeviceUI behind InstallDeviceUIHook and UninstallDeviceUIHook, and
 * implements its progress window and busy cursor. BeginProgress creates the progress window on
 * first use and later waits reuse it until EndProgress deletes it; since FProgress is a QPointer,
 * it reads as null after that deletion, so UpdateProgressText and StepProgress then only handle
 * events or do nothing.
 */
#include "umcDeviceUI.h"

#include <QApplication>

#include <memory>

#include "fmcProgMsg.h"
#include "umcMessages.h"

namespace {

std::unique_ptr<TQtDeviceUI>& Instance()
{
    static std::unique_ptr<TQtDeviceUI> UI;
    return UI;
}

} // namespace

void TQtDeviceUI::BeginProgress(const QString& Caption, const QString& Message)
{
    if (!FProgress) FProgress = new TfrmProgMsg;
    FProgress->UpdateCaption(Caption);
    FProgress->UpdateText(Message);
    FProgress->show();
    FProgress->raise();
    // Handles pending events so the window is drawn before the caller's wait begins.
    QApplication::processEvents();
}

void TQtDeviceUI::UpdateProgressText(const QString& Message)
{
    if (FProgress) FProgress->UpdateText(Message);
}

void TQtDeviceUI::StepProgress()
{
    if (FProgress)
        FProgress->Step();
    else
        QApplication::processEvents();
}

void TQtDeviceUI::EndProgress()
{
    delete FProgress;
}

void TQtDeviceUI::ShowRestartFailed()
{
    ShowMessage(QStringLiteral("Could not restart device."));
}

void TQtDeviceUI::SetBusy(bool Busy)
{
    if (Busy) {
        // FBusy counts nested SetBusy(true) calls: only the first sets the wait cursor, only the
        // matching last SetBusy(false) restores it, and an unmatched false is ignored.
        if (FBusy++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (FBusy > 0) {
        if (--FBusy == 0) QApplication::restoreOverrideCursor();
    }
}

void InstallDeviceUIHook()
{
    if (Instance()) return;
    Instance() = std::make_unique<TQtDeviceUI>();
}

void UninstallDeviceUIHook()
{
    Instance().reset();
}

TQtDeviceUI* DeviceUI()
{
    return Instance().get();
}
