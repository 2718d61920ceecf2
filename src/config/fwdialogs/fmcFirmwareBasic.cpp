/*
 * A small modal dialog that programs a container file picked by the user into one device.
 * SetProduct creates the device manager on first use and maps the settings window's product to one
 * of the manager's products, which FProduct then watches. btnDownloadFirmwareClick checks the
 * product and file, then runs a TmcFirmwareUpdate on its own stack frame until the update ends.
 * While it runs, FUpdate points at that object, so a second click is ignored and closing the
 * window turns into an abort request. Afterwards the watch moves to the product the update ended
 * with, and the result decides which message is shown.
 */
#include "fwdialogs/fmcFirmwareBasic.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "device/umcHIDManager.h"
#include "firmware/umcFirmware.h"
#include "fwdialogs/fmcFirmwareUpdate.h"
#include "shell/umcApplication.h"
#include "shell/umcMessages.h"

// Manager may be null; a manager is only made once SetProduct receives a device. The firmware
// object always exists.
TformFirmwareBasic::TformFirmwareBasic(QWidget* Owner, std::unique_ptr<TmcHIDManager> Manager)
    : QDialog(Owner), FManager(std::move(Manager)), FFirmware(std::make_unique<TmcFirmware>())
{
    setObjectName(QStringLiteral("formFirmwareBasic"));
    setWindowTitle(QStringLiteral("Firmware Upgrade"));
    resize(360, 92);

    afneFirmware = new QLineEdit(this);
    afneFirmware->setObjectName(QStringLiteral("afneFirmware"));
    btnBrowse = new QToolButton(this);
    btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
    btnBrowse->setText(QStringLiteral("..."));
    btnBrowse->setToolTip(QStringLiteral("Choose the firmware file"));
    btnBrowse->setAccessibleName(QStringLiteral("Browse"));
    btnDownloadFirmware = new QPushButton(QStringLiteral("&Download Firmware"), this);
    btnDownloadFirmware->setObjectName(QStringLiteral("btnDownloadFirmware"));

    auto* FileRow = new QHBoxLayout;
    FileRow->addWidget(afneFirmware, 1);
    FileRow->addWidget(btnBrowse);
    auto* ButtonRow = new QHBoxLayout;
    ButtonRow->addStretch(1);
    ButtonRow->addWidget(btnDownloadFirmware);
    auto* Layout = new QVBoxLayout(this);
    Layout->addLayout(FileRow);
    Layout->addStretch(1);
    Layout->addLayout(ButtonRow);

    connect(btnBrowse, &QToolButton::clicked, this, &TformFirmwareBasic::btnBrowseClick);
    connect(btnDownloadFirmware, &QPushButton::clicked, this, &TformFirmwareBasic::btnDownloadFirmwareClick);
}

TformFirmwareBasic::~TformFirmwareBasic()
{
    // Drops the watched product explicitly while the manager that owns it is still alive.
    FProduct.Watch(nullptr);
}

void TformFirmwareBasic::SetProduct(IcvProduct* Value)
{
    // A null Value with no manager leaves FManager null, and the watch is then set to null as
    // well.
    if (Value && !FManager) FManager = std::make_unique<TmcHIDManager>();
    FProduct.Watch(FManager ? FindManagerProduct(*FManager, Value) : nullptr);
}

void TformFirmwareBasic::btnBrowseClick()
{
    // Stack-allocated and run modally; the path it returns goes only into the edit.
    QFileDialog Dialog(this);
    Dialog.setNameFilter(QStringLiteral("Corvel Firmware Update file (*.cfw)"));
    Dialog.setDefaultSuffix(QStringLiteral("cfw"));
    Dialog.setFileMode(QFileDialog::ExistingFile);
    Dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // The earlier choice is preselected when the dialog opens again.
    if (!afneFirmware->text().isEmpty()) Dialog.selectFile(afneFirmware->text());
    // A cancelled dialog, or one with nothing selected, leaves the edit unchanged.
    if (Dialog.exec() == QDialog::Accepted && !Dialog.selectedFiles().isEmpty())
        afneFirmware->setText(Dialog.selectedFiles().first());
}

void TformFirmwareBasic::reject()
{
    // Closing the window while an update runs stops it at its next safe point.
    if (FUpdate)
        FUpdate->RequestAbort();
    else
        QDialog::reject();
}

void TformFirmwareBasic::btnDownloadFirmwareClick()
{
    // OnProgress processes events, so this can be re-entered by a click while an update is
    // running; such a click does nothing.
    if (FUpdate) return;
    if (!FProduct.Get()) {
        ShowMessage(QStringLiteral("No product selected."), this);
        return;
    }
    // The container is loaded by absolute path only.
    const QFileInfo File(afneFirmware->text());
    // An empty edit and a path that is not an existing regular file give the same message, and
    // nothing is started.
    if (afneFirmware->text().isEmpty() || !File.isFile()) {
        ShowMessage(QStringLiteral("Invalid file name or file does not exist"), this);
        return;
    }
    // The update object lives only in this call; FUpdate is cleared on every way out, before the
    // object is destroyed.
    TmcFirmwareUpdate Update(*FManager, *FFirmware);
    // This one leaves the driver-cleaning service alone.
    Update.DriverCleaner = [](uint16_t, const std::string&) {};
    // No progress is shown, but the window keeps painting between pages.
    Update.OnProgress = [](int) { QApplication::processEvents(); };
    // Set before the update starts, so reject and repeated clicks handled during processEvents see
    // the running update.
    FUpdate = &Update;
    btnDownloadFirmware->setEnabled(false);
    TFirmwareUpdateOutcome Outcome;
    // An exception restores FUpdate and the button before it propagates, so the dialog does not
    // stay stuck in the updating state.
    try {
        Outcome = Update.DownloadFirmware(FProduct.Get(), File.absoluteFilePath().toStdString());
    } catch (...) {
        FUpdate = nullptr;
        btnDownloadFirmware->setEnabled(true);
        throw;
    }
    FUpdate = nullptr;
    btnDownloadFirmware->setEnabled(true);
    // Nothing happened: no message is shown and the watched product is kept.
    if (Outcome.Result == furNotStarted) return;
    // On every other result the watch follows the product the update ended with, such as the
    // restarted device or the bootloader it stopped in.
    FProduct.Watch(Outcome.Product);
    switch (Outcome.Result) {
    case furOK:
        ShowMessage(QStringLiteral("Firmware update succesfully."), this);
        break;
    case furCancel:
    case furNotRestarted:
        // The wait has said "Could not restart device.".
        break;
    case furAborted:
        ShowWarning(QString::fromStdString(Outcome.Message), this);
        break;
    // Any other result is passed with its message to the application's exception handler.
    default:
        TTarnvoxApplication::HandleException(QString::fromStdString(Outcome.Message));
        break;
    }
}
