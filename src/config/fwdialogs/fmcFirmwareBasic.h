#pragma once
// The basic "Firmware Upgrade" dialog (Ctrl and Shift held on the settings
// window's firmware command): programs any container file the user picks
// into the selected device, without listing, history or progress bar.
#include <QDialog>

#include <memory>

#include "device/umcHIDManager.h"
#include "firmware/ProductWatch.h"
#include "firmware/umcFirmwareUpdate.h"

class QLineEdit;
class QPushButton;
class QToolButton;
struct IcvProduct;

class TformFirmwareBasic : public QDialog {
    Q_OBJECT
public:
    // Manager: the device manager to find the device in; null makes one on
    // the backend the environment names once a device is given.
    explicit TformFirmwareBasic(QWidget* Owner = nullptr, std::unique_ptr<TmcHIDManager> Manager = {});
    ~TformFirmwareBasic() override;

    // The settings window's device, found among the manager's products; null
    // leaves the dialog without one, and "Download Firmware" says so.
    void SetProduct(IcvProduct* Value);
    TmcHIDProduct* Product() const { return FProduct.Get(); }
    bool Updating() const { return FUpdate != nullptr; }

    // Programs the container named in the edit into the device.
    void btnDownloadFirmwareClick();

    QLineEdit* afneFirmware;
    QToolButton* btnBrowse;
    QPushButton* btnDownloadFirmware;

public slots:
    // The window stays open while the device is being programmed; closing
    // it then asks the update to stop at its next safe point.
    void reject() override;

private:
    void btnBrowseClick();

    std::unique_ptr<TmcHIDManager> FManager;
    TmcProductWatch FProduct;
    std::unique_ptr<TmcFirmware> FFirmware;
    TmcFirmwareUpdate* FUpdate = nullptr;
};
