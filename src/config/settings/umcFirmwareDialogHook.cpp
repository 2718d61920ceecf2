/*
 * Routes each firmware dialog request to its registered hook, held in a function-local static, or
 * else to a modal placeholder dialog.
 */
#include "settings/umcFirmwareDialogHook.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace {

TFirmwareDialogHooks& Hooks()
{
    static TFirmwareDialogHooks H;
    return H;
}

void ShowPlaceholder(const char* Name, const QString& Caption, QWidget* Parent)
{
    // The dialog lives on the stack and exec blocks until it closes; the layout, label and buttons
    // are its children, so they are freed with it on return.
    QDialog Dialog(Parent);
    Dialog.setObjectName(QLatin1String(Name));
    Dialog.setWindowTitle(Caption);
    auto* Layout = new QVBoxLayout(&Dialog);
    Layout->addWidget(new QLabel(
        QStringLiteral("Firmware updates are not available in this version of Tarnvox."), &Dialog));
    auto* Buttons = new QDialogButtonBox(QDialogButtonBox::Close, &Dialog);
    // The Close button emits rejected, and reject ends exec.
    QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
    Layout->addWidget(Buttons);
    Dialog.exec();
}

} // namespace

void SetFirmwareDialogHooks(TFirmwareDialogHooks NewHooks)
{
    Hooks() = std::move(NewHooks);
}

void OpenFirmwareUpdateDialog(IcvProduct* Product, QWidget* Parent)
{
    // The two hooks are checked separately, so one may be set while the other still falls back;
    // the placeholder ignores Product.
    if (Hooks().ShowFirmwareUpdate)
        Hooks().ShowFirmwareUpdate(Product, Parent);
    else
        ShowPlaceholder("fmFirmwareUpdate", QStringLiteral("Firmware Update"), Parent);
}

void OpenFirmwareBasicDialog(IcvProduct* Product, QWidget* Parent)
{
    if (Hooks().ShowFirmwareBasic)
        Hooks().ShowFirmwareBasic(Product, Parent);
    else
        ShowPlaceholder("formFirmwareBasic", QStringLiteral("Firmware Update"), Parent);
}
