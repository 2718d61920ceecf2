/*
 * Gives the device layer Qt progress windows, warning boxes and a counted busy cursor. One
 * instance lives in a static owner; installing registers it with the device layer, and
 * uninstalling clears the layer only if the layer still points at it.
 */
#include "shell/umcQtDeviceUI.h"

#include <QApplication>

#include "shell/fmcProgMsg.h"
#include "shell/umcMessages.h"

namespace {

std::unique_ptr<TQtDeviceUI>& Instance()
{
    static std::unique_ptr<TQtDeviceUI> UI;
    return UI;
}

} // namespace

std::unique_ptr<TfrmProgMsg> TQtDeviceUI::OpenProgress(const std::string& Caption, const std::string& Message)
{
    auto Window = std::make_unique<TfrmQtProgMsg>();
    Window->UpdateCaption(Caption);
    Window->UpdateText(Message);
    Window->show();
    Window->raise();
    QApplication::processEvents();
    return Window;
}

void TQtDeviceUI::ShowMessage(const std::string& Text)
{
    ShowWarning(QString::fromStdString(Text));
}

void TQtDeviceUI::SetBusyCursor(bool Busy)
{
    if (Busy) {
        // Counts nesting: on, on, off keeps the wait cursor, the last off restores it, and an off
        // at zero is ignored.
        if (FBusy++ == 0) QApplication::setOverrideCursor(Qt::WaitCursor);
    } else if (FBusy > 0) {
        if (--FBusy == 0) QApplication::restoreOverrideCursor();
    }
}

void InstallDeviceUIHook()
{
    if (Instance()) return;
    Instance() = std::make_unique<TQtDeviceUI>();
    SetDeviceUI(Instance().get());
}

void UninstallDeviceUIHook()
{
    if (!Instance()) return;
    if (&DeviceUI() == Instance().get()) SetDeviceUI(nullptr);
    Instance().reset();
}

TQtDeviceUI* QtDeviceUI()
{
    return Instance().get();
}
