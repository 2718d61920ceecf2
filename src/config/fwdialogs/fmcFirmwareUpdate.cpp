/*
 * Implements the full firmware update dialog, the lookup that maps a settings-window product to
 * one of a manager's products, and the registration of both firmware dialogs. The dialog owns its
 * own manager and calls its ProcessEvents through a socket notifier on the manager's event
 * descriptor, but only while no update runs. SetProduct finds the device, shows its version and
 * fills the container list. Selecting a container loads its revision history, and an idle hook
 * keeps "Update" enabled only when there is a selection. btnUpdateClick leads to DownloadFirmware,
 * which runs a stack TmcFirmwareUpdate whose stage and progress callbacks update the window and
 * process events. FUpdate marks the running update, so Cancel, Escape and the close box become
 * abort requests.
 */
#include "fwdialogs/fmcFirmwareUpdate.h"

#include <QApplication>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStatusBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "shell/umcColors.h"
#include "settings/TcvManager.h"
#include "device/umcHIDManager.h"
#include "device/umcUtils.h"
#include "firmware/umcFirmware.h"
#include "firmware/umcFirmwareFolders.h"
#include "firmware/umcFirmwareList.h"
#include "fwdialogs/fmcFirmwareBasic.h"
#include "shell/umcApplication.h"
#include "settings/umcFirmwareDialogHook.h"
#include "shell/umcIdle.h"
#include "shell/umcMessages.h"

namespace {

// Builds a flat list with one selected row at a time and no editing; its parent is only temporary
// until ListPanel moves it into a panel.
QTreeWidget* ReportList(const char* Name, const QStringList& Columns, QWidget* Parent)
{
    auto* List = new QTreeWidget(Parent);
    List->setObjectName(QLatin1String(Name));
    List->setColumnCount(int(Columns.size()));
    List->setHeaderLabels(Columns);
    List->setRootIsDecorated(false);
    List->setItemsExpandable(false);
    List->setUniformRowHeights(true);
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    List->setSelectionBehavior(QAbstractItemView::SelectRows);
    List->setEditTriggers(QAbstractItemView::NoEditTriggers);
    List->header()->setStretchLastSection(true);
    KeepSelectionReadable(List);
    return List;
}

// Stacks the caption over the list, with the list taking the panel's extra height; the label is
// the list's buddy and the list is moved into the panel.
QWidget* ListPanel(const QString& Caption, QTreeWidget* List, QWidget* Parent)
{
    auto* Panel = new QWidget(Parent);
    auto* Layout = new QVBoxLayout(Panel);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(2);
    auto* Label = new QLabel(Caption, Panel);
    Label->setBuddy(List);
    Layout->addWidget(Label);
    Layout->addWidget(List, 1);
    List->setParent(Panel);
    return Panel;
}

// Compares through QString with case ignored, so "ab12" and "AB12" count as the same serial
// number.
bool SameText(const std::string& A, const std::string& B)
{
    return QString::fromStdString(A).compare(QString::fromStdString(B), Qt::CaseInsensitive) == 0;
}

} // namespace

TmcHIDProduct* FindManagerProduct(TmcHIDManager& Manager, IcvProduct* Value)
{
    // Values are read once from the kit's product and compared against each manager product in
    // turn.
    if (!Value) return nullptr;
    const int PID = cv::ProductID(Value);
    const bool Bootloader = cv::IsBootloader(Value);
    const std::string Serial = cv::SerialNumber(Value).toStdString();
    // A linear scan in manager order; the first match is returned even if a later product would
    // also match.
    for (int I = 0; I < Manager.ProductCount(); ++I) {
        TmcHIDProduct* P = Manager.GetProduct(I);
        // The getters may throw; a product that throws is skipped and the scan goes on.
        try {
            if (P->GetProductID() == PID && P->GetIsBootloader() == Bootloader &&
                SameText(P->GetSerialNumber(), Serial))
                return P;
        } catch (const std::exception&) {
            // A device that cannot tell its serial number is not the one chosen.
        }
    }
    return nullptr;
}

TfmFirmwareUpdate::TfmFirmwareUpdate(QWidget* Owner, std::unique_ptr<TmcHIDManager> Manager)
    : QDialog(Owner), FManager(std::move(Manager)), FFirmware(std::make_unique<TmcFirmware>())
{
    // Unlike the basic dialog, a manager always exists here, because the notifier below needs its
    // descriptor.
    if (!FManager) FManager = std::make_unique<TmcHIDManager>();
    setObjectName(QStringLiteral("fmFirmwareUpdate"));
    setWindowTitle(QStringLiteral("Firmware Update"));
    setMinimumSize(300, 300);
    resize(507, 406);

    auto* gbVersion = new QGroupBox(QStringLiteral("Current firmware version"), this);
    gbVersion->setObjectName(QStringLiteral("gbCurFirmwareVers"));
    gbVersion->setMinimumHeight(41);
    gbVersion->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    lblCurFirmwareVers = new QLabel(QStringLiteral("1.0"), gbVersion);
    lblCurFirmwareVers->setObjectName(QStringLiteral("lblCurFirmwareVers"));
    QFont Big(QStringLiteral("Arial"));
    Big.setPixelSize(16);
    Big.setBold(true);
    lblCurFirmwareVers->setFont(Big);
    auto* VersionLayout = new QHBoxLayout(gbVersion);
    VersionLayout->setContentsMargins(6, 0, 6, 2);
    VersionLayout->addWidget(lblCurFirmwareVers);

    lvFWList = ReportList(
        "lvFWList", {QStringLiteral("Version"), QStringLiteral("Date"), QStringLiteral("File Name")}, this);
    lvFWList->setColumnWidth(1, 100);
    lvFWHistory = ReportList("lvFWHistory", {QStringLiteral("Version"), QStringLiteral("Changes")}, this);
    lvFWHistory->setColumnWidth(0, 75);
    auto* Splitter = new QSplitter(Qt::Vertical, this);
    Splitter->setChildrenCollapsible(false);
    Splitter->addWidget(ListPanel(QStringLiteral("Available firmwares"), lvFWList, Splitter));
    Splitter->addWidget(ListPanel(QStringLiteral("Revision history"), lvFWHistory, Splitter));
    Splitter->setStretchFactor(0, 0);
    Splitter->setStretchFactor(1, 1);
    // Splits the design height of 406: 126 for the container list and 280 for the history. The
    // history takes any later growth.
    Splitter->setSizes({126, 406 - 126});

    pbStatus = new QProgressBar(this);
    pbStatus->setObjectName(QStringLiteral("pbStatus"));
    pbStatus->setRange(0, 100);
    // Hidden until SetUpdating(true) at the preparing stage.
    pbStatus->hide();
    btnUpdate = new QPushButton(QStringLiteral("Update"), this);
    btnUpdate->setObjectName(QStringLiteral("btnUpdate"));
    // Enabled later by InitiateAction on idle, or by SetUpdating, once a container is selected.
    btnUpdate->setEnabled(false);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* Buttons = new QHBoxLayout;
    Buttons->addWidget(pbStatus, 1);
    Buttons->addStretch(0);
    Buttons->addWidget(btnUpdate);
    Buttons->addWidget(btnCancel);

    sbFirmware = new QStatusBar(this);
    sbFirmware->setObjectName(QStringLiteral("sbFirmware"));
    sbFirmware->setSizeGripEnabled(false);

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(3, 3, 3, 0);
    Layout->addWidget(gbVersion);
    Layout->addWidget(Splitter, 1);
    Layout->addLayout(Buttons);
    Layout->addWidget(sbFirmware);

    connect(lvFWList, &QTreeWidget::itemSelectionChanged, this, &TfmFirmwareUpdate::lvFWListSelectItem);
    connect(btnUpdate, &QPushButton::clicked, this, &TfmFirmwareUpdate::btnUpdateClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfmFirmwareUpdate::btnCancelClick);
    // Recomputed on every idle, so selection changes and the end of an update are picked up
    // without extra signal wiring.
    OnApplicationIdle(this, [this] { InitiateAction(); });

    // Devices that come and go while the dialog is open; during an update
    // the procedure's waits do this themselves.
    FNotifier = new QSocketNotifier(FManager->EventFd(), QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, &TfmFirmwareUpdate::ManagerEvents);
}

TfmFirmwareUpdate::~TfmFirmwareUpdate()
{
    // The notifier watches the manager's descriptor and the product belongs
    // to the manager: both go before it.
    delete FNotifier;
    FProduct.Watch(nullptr);
}

void TfmFirmwareUpdate::ManagerEvents()
{
    // Also returns on an activation that arrives after FUpdate is set but before the preparing
    // stage has disabled the notifier.
    if (FUpdate) return;
    try {
        // Errors from the manager are dropped, so a bad event does not reach the event loop.
        FManager->ProcessEvents();
    } catch (const std::exception&) {
        // The dialog has no handlers of its own on the manager.
    }
}

QString TfmFirmwareUpdate::FirmwarePath()
{
    return QString::fromStdString(GetMCFirmwareFolder(true));
}

void TfmFirmwareUpdate::ShowProductVersion()
{
    TmcHIDProduct* P = FProduct.Get();
    // With no product, the label keeps whatever it showed.
    if (!P) return;
    try {
        lblCurFirmwareVers->setText(QString::fromStdString(P->GetFirmwareVersionStr()));
    } catch (const std::exception&) {
        // A failed read leaves the label empty instead of stale.
        lblCurFirmwareVers->setText(QString());
    }
}

void TfmFirmwareUpdate::SetProduct(IcvProduct* Value)
{
    // A null Value, or one the manager does not have, clears only the version label; no scan is
    // made.
    FProduct.Watch(FindManagerProduct(*FManager, Value));
    if (!FProduct.Get()) {
        lblCurFirmwareVers->clear();
        return;
    }
    ShowProductVersion();
    ShowState(QStringLiteral("Selecting Firmware..."));
    ScanFiles();
}

void TfmFirmwareUpdate::ScanFiles()
{
    // Both lists are cleared first, so a missing product leaves them empty.
    lvFWList->clear();
    lvFWHistory->clear();
    TmcHIDProduct* P = FProduct.Get();
    if (!P) return;
    // The user's folder and the one the package fills.
    std::vector<TmcFirmwareListItem> Items;
    // The results of each folder are appended in folder order; nothing is merged or removed.
    for (const std::string& Folder : GetFirmwareSearchFolders(true)) {
        std::vector<TmcFirmwareListItem> Found = ListFirmwareFiles(*FFirmware, *P, Folder);
        Items.insert(Items.end(), Found.begin(), Found.end());
    }
    SortByCaptionDescending(Items,
                            [](const TmcFirmwareListItem& I) -> const std::string& { return I.Version; });
    for (const TmcFirmwareListItem& I : Items)
        new QTreeWidgetItem(lvFWList, {QString::fromStdString(I.Version), QString::fromStdString(I.Date),
                                       QString::fromStdString(I.FileName)});
    // The last row, the lowest version after the sort, becomes current with NoUpdate: it gets
    // focus but is not selected, so "Update" stays disabled until the user picks a row.
    if (lvFWList->topLevelItemCount() > 0)
        lvFWList->setCurrentItem(lvFWList->topLevelItem(lvFWList->topLevelItemCount() - 1), 0,
                                 QItemSelectionModel::NoUpdate);
}

void TfmFirmwareUpdate::lvFWListSelectItem()
{
    lvFWHistory->clear();
    // Single selection, so the first selected item is the only one.
    const QList<QTreeWidgetItem*> Selected = lvFWList->selectedItems();
    if (Selected.isEmpty()) return;
    // Column 2 holds the file name from the scan; it is checked as a path before the container is
    // opened.
    const QString File = Selected.first()->text(2);
    if (QFileInfo(File).isFile()) LoadFirmwareRevisionHistory(File);
}

void TfmFirmwareUpdate::LoadFirmwareRevisionHistory(const QString& FileName)
{
    // A container that does not open leaves the history empty, as the caller has already cleared
    // it.
    if (!FFirmware->OpenFirmwareFile(FileName.toStdString())) return;
    // The history is copied out so it can be sorted, and the file is closed before the list is
    // filled.
    std::vector<TmcFirmwareRevHistoryItem> History(FFirmware->GetRevisionHistory().begin(),
                                                   FFirmware->GetRevisionHistory().end());
    FFirmware->CloseFirmwareFile();
    SortByCaptionDescending(
        History, [](const TmcFirmwareRevHistoryItem& I) -> const std::string& { return I.FVersion; });
    for (const TmcFirmwareRevHistoryItem& I : History)
        new QTreeWidgetItem(lvFWHistory,
                            {QString::fromStdString(I.FVersion), QString::fromStdString(I.FMsg)});
}

void TfmFirmwareUpdate::InitiateAction()
{
    btnUpdate->setEnabled(!FUpdate && !lvFWList->selectedItems().isEmpty());
}

void TfmFirmwareUpdate::btnUpdateClick()
{
    const QList<QTreeWidgetItem*> Selected = lvFWList->selectedItems();
    // Nothing selected, or an update already running (re-entry through processEvents), does
    // nothing.
    if (Selected.isEmpty() || FUpdate) return;
    const QString File = Selected.first()->text(2);
    if (QFileInfo(File).isFile())
        DownloadFirmware(File);
    else
        ShowMessage(QStringLiteral("Invalid file name or file does not exist."), this);
}

void TfmFirmwareUpdate::btnCancelClick()
{
    // While an update runs, this button reads "Abort" and asks the update to stop; otherwise it
    // closes the dialog like Escape.
    if (FUpdate)
        FUpdate->RequestAbort();
    else
        reject();
}

void TfmFirmwareUpdate::reject()
{
    if (FUpdate)
        FUpdate->RequestAbort();
    else
        QDialog::reject();
}

void TfmFirmwareUpdate::ShowState(const QString& Text)
{
    sbFirmware->showMessage(Text);
}

void TfmFirmwareUpdate::WriteFirmwareStatus(TmcFirmware*, int Value)
{
    // Sender is not used; the value goes straight to the bar, whose range is 0 to 100.
    pbStatus->setValue(Value);
}

void TfmFirmwareUpdate::SetUpdating(bool On)
{
    // The same rule as InitiateAction, applied at once rather than on the next idle.
    btnUpdate->setEnabled(!On && !lvFWList->selectedItems().isEmpty());
    btnCancel->setText(On ? QStringLiteral("Abort") : QStringLiteral("Cancel"));
    pbStatus->setValue(0);
    pbStatus->setVisible(On);
    // The lists stay as they are while the device is being programmed.
    lvFWList->setEnabled(!On);
    // The notifier is paused while the update's own waits handle the manager's events.
    FNotifier->setEnabled(!On);
}

void TfmFirmwareUpdate::DownloadFirmware(const QString& FileName)
{
    if (!FProduct.Get() || FUpdate) return;
    TmcFirmwareUpdate Update(*FManager, *FFirmware);
    // Only a set handler replaces the update's own default.
    if (DriverCleaner) Update.DriverCleaner = DriverCleaner;
    // Every stage and every page lets the window paint and take "Abort".
    Update.OnStage = [this](TFirmwareUpdateStage Stage, const std::string& Text) {
        // Controls switch to the updating state only once the preparing stage is reported;
        // SetUpdating(false) below, or in the catch, undoes it.
        if (Stage == fusPreparing) SetUpdating(true);
        ShowState(QString::fromStdString(Text));
        QApplication::processEvents();
    };
    Update.OnProgress = [this](int Value) {
        WriteFirmwareStatus(FFirmware.get(), Value);
        QApplication::processEvents();
    };
    // Set before the call so reject, Cancel and re-entrant clicks during processEvents see the
    // running update.
    FUpdate = &Update;
    TFirmwareUpdateOutcome Outcome;
    try {
        Outcome = Update.DownloadFirmware(FProduct.Get(), FileName.toStdString());
    } catch (...) {
        FUpdate = nullptr;
        SetUpdating(false);
        throw;
    }
    FUpdate = nullptr;
    // Not started: the watched product, controls and status bar are left as they are.
    if (Outcome.Result == furNotStarted) return;
    // The device's product object now: the restarted device, or the
    // bootloader the update stopped in.
    FProduct.Watch(Outcome.Product);
    // The watch has already moved, so the version shown is read from the product the update ended
    // with.
    SetUpdating(false);
    ShowProductVersion();
    const QString Message = QString::fromStdString(Outcome.Message);
    switch (Outcome.Result) {
    case furOK:
        ShowState(QString());
        ShowInformation(Message, this);
        // Success closes the dialog as accepted, after the information box.
        accept();
        break;
    case furCancel:
        // The wait has said "Could not restart device.".
        QDialog::reject();
        break;
    case furNotRestarted:
        ShowState(QString());
        break;
    case furAborted:
        ShowState(QString());
        ShowWarning(Message, this);
        break;
    // Any other result is passed with its message to the application's exception handler.
    default:
        ShowState(QString());
        TTarnvoxApplication::HandleException(Message);
        break;
    }
}

void InstallFirmwareDialogs()
{
    // The first hook opens the full dialog and the second opens the basic one; each call builds a
    // fresh dialog on the stack and runs it modally.
    SetFirmwareDialogHooks({[](IcvProduct* Product, QWidget* Parent) {
                                TfmFirmwareUpdate Dialog(Parent);
                                Dialog.SetProduct(Product);
                                Dialog.exec();
                            },
                            [](IcvProduct* Product, QWidget* Parent) {
                                TformFirmwareBasic Dialog(Parent);
                                Dialog.SetProduct(Product);
                                Dialog.exec();
                            }});
}
