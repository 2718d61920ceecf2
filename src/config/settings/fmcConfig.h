#pragma once
// The settings window: the list of connected devices with the chooser, the
// product view of the chosen device, and the ribbon's commands (firmware
// upgrade, restore factory settings, voice commands, web site, update check,
// close and exit). Closing or minimising it only hides it.
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "devkit/cvk.h"

class QAction;
class QLabel;
class QMenu;
class QStatusBar;
class QTabWidget;
class QTimer;
class QToolButton;
class TcvManager;
class TfmProduct;

// The settings window's position file in the application-data folder, and
// its section.
inline constexpr const char* ConfigFormSizeFile = "fmcConfig.ini";
inline constexpr const char* ConfigFormSizeKey = "fmConfig";
inline constexpr const char* ConfigDesignCaption = "Zurovade 7G Settings";

// 1-based position of the lowest set bit among bits 0 to 15, 0 when none.
int MaskToIndex(int Mask);

class TfmConfig : public QWidget {
    Q_OBJECT
public:
    explicit TfmConfig(QWidget* Parent = nullptr);
    ~TfmConfig() override;

    // Device list and selection.
    void NewProductMenuItem(IcvProduct* Product);
    void ProductMenuItemClick(QAction* Entry);
    void SetSelectedProduct(IcvProduct* Product);
    IcvProduct* GetProductByUID(int UID) const;
    IcvProduct* GetSelectedProduct() const;
    bool IsSelectedProduct(IcvProduct* Product) const;
    const QList<tvxcom::ComPtr<IcvProduct>>& Products() const { return FProducts; }

    // The manager's events.
    void HIDProductAdded(IcvProduct* Product);
    void HIDProductRemoved(IcvProduct* Product);
    void HIDJSButtonEvent(IcvProduct* Product, int ButtonMask);

    void UpdateWindowCaption();
    QString RibbonCaption() const { return FCaption; }
    // The enabling rules of the commands; also run while the window is shown.
    void UpdateActions();
    bool FormCloseQuery();

    // The crash report's lines for the selected device.
    void CrashReportLines(std::vector<std::string>& Lines) const;

    // The keys held at the moment (Ctrl+Shift on Firmware Upgrade); tests
    // may replace it.
    std::function<Qt::KeyboardModifiers()> KeyboardModifiers;

    // The form-size file (empty when persistence is off).
    QString FormSizeFile() const { return FFormSizeFile; }
    void SaveFormSize() const;
    void LoadFormSize();

    TcvManager* HID() const { return FHID; }
    TfmProduct* ProdForm() const { return FProdForm; }

    QTabWidget* atbMain;
    QWidget* atpTarnvox;
    QToolButton* btAppMenu;
    QMenu* pmAppMenu;
    QToolButton* btHelp;
    QToolButton* btProduct;
    QMenu* popProducts;
    QWidget* Panel1;
    QStatusBar* StatusBar1;
    QList<QLabel*> StatusPanels;

    QObject* alMainMenu;
    QAction* acDeviceInfo;
    QAction* acDownload;
    QAction* acRestoreProfile;
    QAction* acCommandDB;
    QAction* acSpeechProgram;
    QAction* acWebSite;
    QAction* acWebUpdate;
    QAction* acClose;
    QAction* acExit;
    // "Start with the desktop session": the user's autostart entry.
    QAction* acAutostart;

protected:
    void closeEvent(QCloseEvent* Event) override;
    void changeEvent(QEvent* Event) override;
    void hideEvent(QHideEvent* Event) override;
    void showEvent(QShowEvent* Event) override;
    bool event(QEvent* Event) override;

private:
    void FormCreate();
    // Opens the window at the size its contents like, within the screen.
    void FitContents();
    // Keeps the minimum size at the layout's, never below the designed one.
    void FollowLayout();
    void UpdateStatusPanels();
    QAction* NewCommand(const char* Name, const QString& Caption, const QString& Hint, const QIcon& Icon,
                        void (TfmConfig::*Handler)());
    QWidget* NewToolBar(const char* Name, const QString& Caption, const QList<QWidget*>& Buttons);
    QToolButton* NewButton(QAction* Command, const QString& ButtonText);
    QList<QAction*> ProductEntries() const;

    void acDownloadExecute();
    void acRestoreProfileExecute();
    void acCommandDBExecute();
    void acSpeechProgramExecute();
    void acWebSiteExecute();
    void acWebUpdateExecute();
    void acCloseExecute();
    void acExitExecute();
    void acAutostartExecute();
    void HelpButtonClick();

    QList<tvxcom::ComPtr<IcvProduct>> FProducts;
    TfmProduct* FProdForm = nullptr;
    TcvManager* FHID = nullptr;
    QString FCaption;
    // The status bar's firmware panel, for the chosen device.
    QString FFirmwareText;
    QString FFormSizeFile;
    QTimer* FIdleTimer = nullptr;
    int FCrashLinesId = -1;
    bool FSessionEnding = false;
    // No saved size: the first showing makes room for the contents.
    bool FFitContents = true;
    bool FDestroying = false;
};

// Registers the settings window with the window accessor (the program does
// this at start-up).
void InstallConfigWindow();
