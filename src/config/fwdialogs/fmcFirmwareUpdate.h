#pragma once
// The "Firmware Update" dialog: the firmware containers installed for the
// selected device, the release history of the one chosen, and the update
// itself with its stages in the status bar, a progress bar and "Abort".
//
// Abort, by stage (TmcFirmwareUpdate does the stopping):
//   Preparing, before the device is switched: nothing is sent.
//   Waiting for the bootloader: the wait runs on; once the bootloader is
//     there the update stops before the firmware is erased.
//   Writing: stops after the page being written; the device stays in its
//     bootloader and a later "Update" completes it.
//   Validating and restarting: every page is written, so the update ends
//     as usual.
#include <QDialog>

#include <memory>
#include <string>

#include "device/umcHIDManager.h"
#include "firmware/ProductWatch.h"
#include "firmware/umcFirmwareUpdate.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QSocketNotifier;
class QStatusBar;
class QTreeWidget;
struct IcvProduct;

// The product of Manager that is the kit's product Value: the first with
// the same product ID, bootloader flag and serial number (case ignored).
// Null when there is none or Value is null.
TmcHIDProduct* FindManagerProduct(TmcHIDManager& Manager, IcvProduct* Value);

class TfmFirmwareUpdate : public QDialog {
    Q_OBJECT
public:
    // Manager: the dialog's own device manager; null makes one on the
    // backend the environment names (tests hand in one on the emulator).
    explicit TfmFirmwareUpdate(QWidget* Owner = nullptr, std::unique_ptr<TmcHIDManager> Manager = {});
    ~TfmFirmwareUpdate() override;

    // Finds the settings window's device among the dialog's own products,
    // shows its firmware version and lists the containers that fit it.
    void SetProduct(IcvProduct* Value);
    // Lists the containers below the firmware folders that fit the device,
    // sorted by version text, the larger first.
    void ScanFiles();
    // Updates the device with the container FileName. Returns when the
    // update has ended; the window keeps taking events meanwhile.
    void DownloadFirmware(const QString& FileName);
    void ShowState(const QString& Text);
    void WriteFirmwareStatus(TmcFirmware* Sender, int Value);
    // "Update" enabled exactly when a container is selected and no update runs.
    void InitiateAction();

    // The user's firmware folder with a trailing delimiter.
    static QString FirmwarePath();

    TmcHIDProduct* Product() const { return FProduct.Get(); }
    TmcHIDManager* Manager() const { return FManager.get(); }
    bool Updating() const { return FUpdate != nullptr; }

    // Empty: the request goes to the driver-cleaning service.
    TmcFirmwareUpdate::TDriverCleaner DriverCleaner;

    QLabel* lblCurFirmwareVers;
    QTreeWidget* lvFWList;
    QTreeWidget* lvFWHistory;
    QProgressBar* pbStatus;
    QPushButton* btnUpdate;
    QPushButton* btnCancel;
    QStatusBar* sbFirmware;

public slots:
    // While an update runs, closing the window (Escape, close box) asks it
    // to stop instead.
    void reject() override;

private:
    void lvFWListSelectItem();
    void LoadFirmwareRevisionHistory(const QString& FileName);
    void btnUpdateClick();
    void btnCancelClick();
    void ShowProductVersion();
    void SetUpdating(bool On);
    void ManagerEvents();

    std::unique_ptr<TmcHIDManager> FManager;
    TmcProductWatch FProduct;
    std::unique_ptr<TmcFirmware> FFirmware;
    QSocketNotifier* FNotifier = nullptr;
    TmcFirmwareUpdate* FUpdate = nullptr; // the update running, if any
};

// Registers both firmware dialogs with the settings window.
void InstallFirmwareDialogs();
