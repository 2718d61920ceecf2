#pragma once
// Where the settings window opens the firmware dialogs. The firmware dialogs
// register themselves here; until they do, placeholder dialogs named
// "fmFirmwareUpdate" and "formFirmwareBasic" stand in.
#include <functional>

class QWidget;
struct IcvProduct;

struct TFirmwareDialogHooks {
    // The firmware update dialog for the selected device, shown modally and
    // freed afterwards.
    std::function<void(IcvProduct* Product, QWidget* Parent)> ShowFirmwareUpdate;
    // The basic firmware dialog (Ctrl and Shift held) for the selected
    // device, shown modally and freed afterwards.
    std::function<void(IcvProduct* Product, QWidget* Parent)> ShowFirmwareBasic;
};

// Empty members bring back the placeholders.
void SetFirmwareDialogHooks(TFirmwareDialogHooks Hooks);
void OpenFirmwareUpdateDialog(IcvProduct* Product, QWidget* Parent);
void OpenFirmwareBasicDialog(IcvProduct* Product, QWidget* Parent);
