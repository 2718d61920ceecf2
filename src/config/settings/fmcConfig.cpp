/*
 * The settings window: a ribbon of commands above the product view, which is merged into Panel1,
 * and a status bar with four panels. The constructor builds the widgets and then runs FormCreate,
 * which loads the saved geometry, creates the TcvManager, lists the devices present and selects
 * the first. After that, device events keep three things in step: the product menu's entries,
 * which carry each product's UID, description and serial number as properties; FProducts, which
 * holds the products; and the selection, which is the checked entry whose UID matches a valid
 * product. While the window is shown, an idle timer refreshes the commands' states and the status
 * panels. Closing asks the product view to confirm, then hides the window or, when there is no
 * tray, ends the program.
 */
#include "settings/fmcConfig.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSessionManager>
#include <QSettings>
#include <QStatusBar>
#include <QTabWidget>
#include <QShortcut>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "settings/TcvManager.h"
#include "device/umcUtils.h"
#include "shell/dmcMain.h"
#include "product/fmcProduct.h"
#include "shell/umcApplication.h"
#include "shell/umcAutostart.h"
#include "shell/umcCommandEditorHook.h"
#include "settings/umcConfigWindow.h"
#include "shell/umcCrashReport.h"
#include "settings/umcFirmwareDialogHook.h"
#include "speech/fmcSpeechProgram.h"
#include "shell/umcFormUtils.h"
#include "shell/umcMessages.h"
#include "shell/umcPictures.h"
#include "product/umcProducts.h"
#include "shell/umcShell.h"

// Returns the 1-based index of the lowest set bit among bits 0 to 15. For example, mask 0x0C has
// bits 2 and 3 set and gives 3; a mask with none of those bits set gives 0.
int MaskToIndex(int Mask)
{
    for (int Bit = 0; Bit < 16; ++Bit)
        if (Mask & (1 << Bit)) return Bit + 1;
    return 0;
}

// The ribbon's command icons, registered from here so that every program
// linking the static library has them.
static QIcon RibbonIcon(const char* Name)
{
    // Resources compiled into a static library must be registered explicitly; the static's
    // initialiser does it once, before the first icon is read.
    static const bool Registered = [] {
        Q_INIT_RESOURCE(ribbon);
        return true;
    }();
    (void)Registered;
    const QString Path = QStringLiteral(":/pictures/ribbon/%1.svg").arg(QLatin1String(Name));
    QIcon Icon;
    // The SVG is rendered at each of these sizes, so the icon stays sharp from 16 to 48 pixels
    // without a bitmap being scaled.
    for (int Size : {16, 24, 32, 48})
        Icon.addPixmap(RenderPicture(Path, QSize(Size, Size)));
    return Icon;
}

void InstallConfigWindow()
{
    // Only the factory is registered here; the window itself is made when the factory is called.
    SetConfigWindowFactory([] { return new TfmConfig; });
}

namespace {

// Menu texts take "&" as a mnemonic mark; a device name shows as it is.
QString MenuText(const QString& Text)
{
    QString Escaped = Text;
    // For example, "A&B" becomes "A&&B", which the menu shows as "A&B" with no mnemonic.
    return Escaped.replace(u'&', QStringLiteral("&&"));
}

// A large ribbon button: at least as wide as designed, wider where its
// caption needs it.
class TRibbonButton : public QToolButton {
public:
    explicit TRibbonButton(QWidget* Parent, int Least = 64) : QToolButton(Parent), FLeast(Least) {}
    // For example, with the default least width of 64, a caption needing 40 pixels gets a 64-pixel
    // button and one needing 90 keeps 90; the height is left to the base class.
    QSize sizeHint() const override { return QToolButton::sizeHint().expandedTo(QSize(FLeast, 0)); }
    // Equal to the hint, so a crowded layout never squeezes a caption below what it needs.
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int FLeast;
};

// The ribbon's round application-menu button, in the palette's colours.
QString AppMenuStyle(const QPalette& Palette)
{
    const QColor Edge = Palette.color(QPalette::Highlight);
    const QColor Light = Palette.color(QPalette::Base);
    // lighter() with a factor below 100 darkens: on a light palette the gradient ends in a
    // brightened highlight (160), on a dark one (base lightness 127 or less) in a darkened one
    // (80).
    const QColor Dark = Palette.color(QPalette::Highlight).lighter(Light.lightness() > 127 ? 160 : 80);
    return QStringLiteral("QToolButton#btAppMenu { border: 1px solid %1; border-radius: 16px;"
                          " background: qradialgradient(cx:0.5, cy:0.35, radius:0.7, stop:0 %2, stop:1 %3); }"
                          "QToolButton#btAppMenu::menu-indicator { image: none; }")
        .arg(Edge.name(), Light.name(), Dark.name());
}

// Device entries are told apart from any other action in the product menu by having the UID
// property set (see ProductEntries).
const char* const UIDProperty = "UID";
const char* const CaptionProperty = "Caption";
const char* const SerialProperty = "Serial";

// Units of one model share their description: their entries also show
// their serial numbers, so the user can tell which one to choose.
void UpdateEntryTexts(const QList<QAction*>& Entries)
{
    for (QAction* Entry : Entries) {
        const QString Caption = Entry->property(CaptionProperty).toString();
        // Checks every other entry for the same description, so the loop is quadratic in the
        // number of devices, which stays small.
        const bool Twin = std::any_of(Entries.begin(), Entries.end(), [&](QAction* Other) {
            return Other != Entry && Other->property(CaptionProperty).toString() == Caption;
        });
        const QString Serial = Entry->property(SerialProperty).toString();
        // For example, two entries described "X" with serial numbers A1 and B2 read "X (A1)" and
        // "X (B2)", and a lone "Y" stays "Y"; a twin with an empty serial number keeps its plain
        // caption.
        Entry->setText(
            MenuText(Twin && !Serial.isEmpty() ? Caption + QStringLiteral(" (") + Serial + u')' : Caption));
    }
}

} // namespace

TfmConfig::TfmConfig(QWidget* Parent) : QWidget(Parent)
{
    setObjectName(QStringLiteral("fmConfig"));
    setWindowIcon(ProgramIcon());
    // As designed; a larger font or page raises both (FollowLayout).
    setMinimumSize(760, 610);
    resize(752, 626);
    // Kept as a replaceable function for acDownloadExecute; a null one reads as no modifier keys
    // held.
    KeyboardModifiers = [] { return QGuiApplication::queryKeyboardModifiers(); };

    // Owner of every command made by NewCommand; the commands are freed with the window.
    alMainMenu = new QObject(this);
    alMainMenu->setObjectName(QStringLiteral("alMainMenu"));
    acDeviceInfo = NewCommand("acDeviceInfo", QStringLiteral("&Device Information"),
                              QStringLiteral("Show information about selected device"),
                              RibbonIcon("DeviceInfo"), nullptr);
    // Made with no handler. Its ribbon button follows this state through NewButton, so it stays
    // hidden and disabled as well.
    acDeviceInfo->setVisible(false);
    acDeviceInfo->setEnabled(false);
    acDownload = NewCommand("acDownload", QStringLiteral("&Firmware Upgrade"),
                            QStringLiteral("Check for new versions of firmware and allow download to device"),
                            RibbonIcon("Firmware"), &TfmConfig::acDownloadExecute);
    acRestoreProfile = NewCommand("acRestoreProfile", QStringLiteral("&Restore factory settings"),
                                  QStringLiteral("Reset selected profile to factory settings"),
                                  RibbonIcon("Restore"), &TfmConfig::acRestoreProfileExecute);
    acCommandDB = NewCommand("acCommandDB", QStringLiteral("&Voice Commands"),
                             QStringLiteral("Edit voice commands database"), RibbonIcon("VoiceCommands"),
                             &TfmConfig::acCommandDBExecute);
    acSpeechProgram =
        NewCommand("acSpeechProgram", QStringLiteral("&Speech program"),
                   QStringLiteral("Choose the programs the microphone switch and voice commands run"),
                   RibbonIcon("SpeechProgram"), &TfmConfig::acSpeechProgramExecute);
    acWebSite = NewCommand("acWebSite", QStringLiteral("&Orvane  Zorazo"),
                           QStringLiteral("Open Orvane Zorazo website"), RibbonIcon("WebSite"),
                           &TfmConfig::acWebSiteExecute);
    acWebUpdate = NewCommand("acWebUpdate", QStringLiteral("Check for &Updates"),
                             QStringLiteral("Check for new version of program"), RibbonIcon("Update"),
                             &TfmConfig::acWebUpdateExecute);
    acClose = NewCommand("acClose", QStringLiteral("&Close"), QStringLiteral("Close this window"),
                         RibbonIcon("Close"), &TfmConfig::acCloseExecute);
    acExit = NewCommand("acExit", QStringLiteral("E&xit"), QStringLiteral("Terminate program"),
                        RibbonIcon("Exit"), &TfmConfig::acExitExecute);
    acAutostart = NewCommand("acAutostart", QStringLiteral("&Start with the desktop session"),
                             QStringLiteral("Start with the desktop session: Tarnvox starts in the tray when you log in"),
                             RibbonIcon("Autostart"), nullptr);
    acAutostart->setCheckable(true);
    // The box starts from the autostart entry as it is now, not from any remembered choice.
    acAutostart->setChecked(IsAutostartEnabled());
    // triggered arrives after the check state has toggled, so the handler reads the state the user
    // asked for.
    connect(acAutostart, &QAction::triggered, this, &TfmConfig::acAutostartExecute);

    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(0, 0, 0, 0);
    Layout->setSpacing(0);

    // The ribbon: one page of four tool bars.
    atbMain = new QTabWidget(this);
    atbMain->setObjectName(QStringLiteral("atbMain"));
    atbMain->setDocumentMode(true);
    // Made without a parent; addTab reparents the page into the tab widget.
    atpTarnvox = new QWidget;
    atpTarnvox->setObjectName(QStringLiteral("atpTarnvox"));
    atbMain->addTab(atpTarnvox, QStringLiteral("Tarnvox"));
    auto* PageLayout = new QHBoxLayout(atpTarnvox);
    PageLayout->setContentsMargins(4, 2, 4, 2);
    PageLayout->setSpacing(2);

    popProducts = new QMenu(this);
    popProducts->setObjectName(QStringLiteral("popProducts"));
    // As wide as the shown device's name, 150 pixels at least.
    btProduct = new TRibbonButton(atpTarnvox, 150);
    btProduct->setObjectName(QStringLiteral("btProduct"));
    btProduct->setText(QStringLiteral("Product"));
    btProduct->setToolTip(QStringLiteral("Selected product (list connected devices)"));
    btProduct->setIcon(ProgramIcon());
    btProduct->setIconSize(QSize(32, 32));
    btProduct->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // InstantPopup opens the device menu on any click, since the button has no action of its own.
    btProduct->setPopupMode(QToolButton::InstantPopup);
    btProduct->setMenu(popProducts);
    btProduct->setAutoRaise(true);
    btProduct->setAccessibleName(QStringLiteral("Product"));
    btProduct->setAccessibleDescription(btProduct->toolTip());

    const auto Separator = [this] {
        auto* Line = new QFrame(atpTarnvox);
        Line->setFrameShape(QFrame::VLine);
        Line->setFrameShadow(QFrame::Sunken);
        return Line;
    };
    // Each ribbon button has a mnemonic of its own, none taken by the
    // product view's pages ("&Device", "&Configuration", "&Action List").
    PageLayout->addWidget(
        NewToolBar("atbProduct", QStringLiteral("Product"),
                   {btProduct, NewButton(acDeviceInfo, QStringLiteral("Device\nInformation")),
                    NewButton(acDownload, QStringLiteral("&Firmware\nUpgrade"))}));
    PageLayout->addWidget(Separator());
    PageLayout->addWidget(
        NewToolBar("atbTools", QStringLiteral("Tools"),
                   {NewButton(acRestoreProfile, QStringLiteral("&Restore factory\nsettings")),
                    NewButton(acCommandDB, QStringLiteral("&Voice\nCommands")),
                    NewButton(acSpeechProgram, QStringLiteral("&Speech\nprogram"))}));
    PageLayout->addWidget(Separator());
    PageLayout->addWidget(NewToolBar("atbHelp", QStringLiteral("Help"),
                                     {NewButton(acWebSite, QStringLiteral("&Orvane\nZorazo")),
                                      NewButton(acWebUpdate, QStringLiteral("Check for\n&Updates"))}));
    PageLayout->addWidget(Separator());
    PageLayout->addWidget(NewToolBar(
        "atbOptions", QStringLiteral("Options"),
        {NewButton(acAutostart, QStringLiteral("Au&tostart\n")),
         NewButton(acClose, QStringLiteral("C&lose\n")), NewButton(acExit, QStringLiteral("E&xit\n"))}));
    // The device chooser shows the device's name: Alt+P opens it.
    auto* ProductKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_P), this);
    // The shortcut belongs to this window, so it works while the ribbon button has no focus.
    connect(ProductKey, &QShortcut::activated, btProduct, &QToolButton::showMenu);
    PageLayout->addStretch(1);

    // The round application-menu button left of the page tabs.
    pmAppMenu = new QMenu(this);
    pmAppMenu->setObjectName(QStringLiteral("pmAppMenu"));
    pmAppMenu->setFixedWidth(150);
    QMenu* HelpMenu = pmAppMenu->addMenu(QStringLiteral("Help"));
    HelpMenu->setObjectName(QStringLiteral("miHelp"));
    HelpMenu->addAction(acWebSite);
    HelpMenu->addAction(acWebUpdate);
    pmAppMenu->addAction(acClose);
    pmAppMenu->addAction(acExit);
    btAppMenu = new QToolButton(atbMain);
    btAppMenu->setObjectName(QStringLiteral("btAppMenu"));
    btAppMenu->setIcon(ProgramIcon());
    btAppMenu->setIconSize(QSize(24, 24));
    btAppMenu->setFixedSize(32, 32);
    btAppMenu->setPopupMode(QToolButton::InstantPopup);
    btAppMenu->setMenu(pmAppMenu);
    btAppMenu->setToolTip(QStringLiteral("Menu"));
    btAppMenu->setAccessibleName(QStringLiteral("Menu"));
    // The style sheet carries fixed colours taken from the palette now; event() rebuilds it when
    // the palette changes.
    btAppMenu->setStyleSheet(AppMenuStyle(palette()));
    atbMain->setCornerWidget(btAppMenu, Qt::TopLeftCorner);

    // The caption line's help button.
    btHelp = new QToolButton(atbMain);
    btHelp->setObjectName(QStringLiteral("btHelp"));
    btHelp->setText(QStringLiteral("?"));
    btHelp->setToolTip(QStringLiteral("Help"));
    btHelp->setAccessibleName(QStringLiteral("Help"));
    btHelp->setAutoRaise(true);
    connect(btHelp, &QToolButton::clicked, this, &TfmConfig::HelpButtonClick);
    atbMain->setCornerWidget(btHelp, Qt::TopRightCorner);
    // A fixed height keeps the ribbon from growing, so Panel1, added with stretch 1 below, takes
    // all the extra height.
    atbMain->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    Layout->addWidget(atbMain);

    Panel1 = new QWidget(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Layout->addWidget(Panel1, 1);

    // The status bar: the connected devices, the shown device's firmware,
    // its profile, and the hint of the command under the mouse.
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(true);
    // Minimum widths of the status panels; the last one's 0 gives it stretch 1, so it takes the
    // rest of the bar for command hints.
    const int PanelWidths[] = {80, 100, 130, 0};
    for (int I = 0; I < 4; ++I) {
        auto* Panel = new QLabel(StatusBar1);
        Panel->setObjectName(QStringLiteral("StatusPanel%1").arg(I));
        Panel->setFrameShape(QFrame::StyledPanel);
        Panel->setFrameShadow(QFrame::Sunken);
        Panel->setMinimumWidth(PanelWidths[I]);
        StatusBar1->addPermanentWidget(Panel, PanelWidths[I] > 0 ? 0 : 1);
        // StatusPanels is indexed 0 to 3 by UpdateStatusPanels and by event().
        StatusPanels << Panel;
    }
    Layout->addWidget(StatusBar1);

    // F1 opens the help, as the caption line's help button does.
    auto* HelpKey = new QAction(this);
    HelpKey->setObjectName(QStringLiteral("acHelpKey"));
    HelpKey->setShortcut(QKeySequence::HelpContents);
    // A window shortcut: F1 works from any widget in this window, the product view included.
    HelpKey->setShortcutContext(Qt::WindowShortcut);
    connect(HelpKey, &QAction::triggered, this, &TfmConfig::HelpButtonClick);
    addAction(HelpKey);

    // The designed caption, shown until UpdateWindowCaption replaces it once devices are listed.
    FCaption = QLatin1String(ConfigDesignCaption);
    setWindowTitle(FCaption);

    FIdleTimer = new QTimer(this);
    FIdleTimer->setObjectName(QStringLiteral("IdleTimer"));
    // Runs only while the window is shown: showEvent starts the timer and hideEvent stops it.
    FIdleTimer->setInterval(200);
    connect(FIdleTimer, &QTimer::timeout, this, &TfmConfig::UpdateActions);

    // When the session ends the window may go without asking anything.
    connect(qApp, &QGuiApplication::commitDataRequest, this,
            [this](QSessionManager&) { FSessionEnding = true; });

    // FormCreate comes last because it uses Panel1, popProducts, btProduct and the status panels
    // built above.
    FormCreate();
}

void TfmConfig::FormCreate()
{
    // Installed first, so failures during the rest of the setup already reach it.
    InstallErrorHandler();

    // Finding the application data folder may throw; the size file then falls back to its bare
    // name, relative to the current directory.
    try {
        FFormSizeFile = QDir(QString::fromStdString(GetMCAppDataFolder(true)))
                            .filePath(QLatin1String(ConfigFormSizeFile));
    } catch (...) {
        FFormSizeFile = QLatin1String(ConfigFormSizeFile);
    }
    try {
        // A missing or unreadable size file is not an error; the window then opens at its designed
        // size and FitContents adjusts it.
        LoadFormSize();
    } catch (...) {
    }

    FProdForm = new TfmProduct;
    MergeForm(FProdForm, Panel1);

    // The returned id is kept so that the destructor can remove the provider.
    FCrashLinesId =
        AddCrashReportLinesProvider([this](std::vector<std::string>& Lines) { CrashReportLines(Lines); });

    FHID = new TcvManager(this);
    // Only these three events are used; the manager skips a handler it finds empty, so the others
    // are ignored.
    FHID->OnProductAdded = [this](IcvProduct* P) { HIDProductAdded(P); };
    FHID->OnProductRemoved = [this](IcvProduct* P) { HIDProductRemoved(P); };
    FHID->OnJSButtonEvent = [this](IcvProduct* P, int Mask) { HIDJSButtonEvent(P, Mask); };

    try {
        // Products connects first and throws EcvError when the kit cannot be reached; the catch
        // below reports it.
        tvxcom::ComPtr<IcvProducts> List = FHID->Products();
        LONG Count = 0;
        // If get_Count fails, Count stays 0 and no entries are made.
        List->get_Count(&Count);
        for (LONG I = 0; I < Count; ++I) {
            tvxcom::ComPtr<IcvProduct> Item;
            // Items that cannot be read or come back null are skipped.
            if (SUCCEEDED(List->get_Item(I, Item.put())) && Item) NewProductMenuItem(Item.get());
        }
    } catch (const std::exception& E) {
        // The window opens all the same, with no devices.
        TTarnvoxApplication::HandleException(QString::fromUtf8(E.what()));
    }

    // SetSelectedProduct ignores a product whose ID has no frame map row, so an unsupported first
    // device leaves every entry unchecked and the display unrefreshed.
    if (FProducts.isEmpty())
        SetSelectedProduct(nullptr);
    else
        SetSelectedProduct(FProducts.first().get());
    UpdateActions();
}

TfmConfig::~TfmConfig()
{
    // Set first, so that a close event arriving during teardown is accepted without confirmation.
    FDestroying = true;
    // The provider is removed before anything else is released, so a crash report made from here
    // on no longer asks this window for device lines.
    if (FCrashLinesId >= 0) RemoveCrashReportLinesProvider(FCrashLinesId);
    RefreshCrashReportLines();
    try {
        // A hidden window has already saved its size in hideEvent.
        if (isVisible()) SaveFormSize();
    } catch (...) {
    }
    if (FHID) {
        // The handlers capture this window, so they are cleared before any of its parts are
        // released.
        FHID->OnProductAdded = nullptr;
        FHID->OnProductRemoved = nullptr;
        FHID->OnJSButtonEvent = nullptr;
    }
    if (FProdForm) {
        // The product view gives up its product first, then is detached from Panel1 and deleted,
        // so it is gone before FProducts releases the products.
        FProdForm->SetProduct(nullptr);
        FProdForm->setParent(nullptr);
        delete FProdForm;
        FProdForm = nullptr;
    }
    FProducts.clear();
    // The manager is a child of this window, but it is deleted here so that its destructor
    // disconnects the sink before the other children are freed.
    delete FHID;
    FHID = nullptr;
}

QAction* TfmConfig::NewCommand(const char* Name, const QString& Caption, const QString& Hint,
                               const QIcon& Icon, void (TfmConfig::*Handler)())
{
    // Parented to alMainMenu for ownership, and added to the window so that shortcuts work while
    // it is active.
    auto* Command = new QAction(Icon, Caption, alMainMenu);
    Command->setObjectName(QLatin1String(Name));
    Command->setToolTip(Hint);
    Command->setStatusTip(Hint);
    // A null handler leaves the command unconnected for its caller to wire up.
    if (Handler) connect(Command, &QAction::triggered, this, Handler);
    addAction(Command);
    return Command;
}

QToolButton* TfmConfig::NewButton(QAction* Command, const QString& ButtonText)
{
    // Large ribbon buttons carry their caption on up to two lines; the button
    // follows its command's state and runs it.
    auto* Button = new TRibbonButton(atpTarnvox);
    // The button's name drops the command's two-letter prefix: "acDownload" gives "btDownload".
    Button->setObjectName(QStringLiteral("bt") + Command->objectName().mid(2));
    Button->setIconSize(QSize(32, 32));
    Button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    Button->setAutoRaise(true);
    Button->setText(ButtonText);
    Button->setIcon(Command->icon());
    Button->setToolTip(Command->toolTip());
    Button->setStatusTip(Command->statusTip());
    Button->setCheckable(Command->isCheckable());
    // Copies the command's state onto the button; the connection below repeats this on every
    // change, so UpdateActions and acAutostartExecute only need to change the commands.
    const auto Follow = [Button, Command] {
        Button->setEnabled(Command->isEnabled());
        Button->setVisible(Command->isVisible());
        if (Command->isCheckable()) Button->setChecked(Command->isChecked());
    };
    Follow();
    connect(Command, &QAction::changed, Button, Follow);
    // For the checkable autostart command, trigger toggles the action and Follow then copies its
    // state to the button, so both end on whatever acAutostartExecute settles.
    connect(Button, &QToolButton::clicked, Command, &QAction::trigger);
    return Button;
}

QWidget* TfmConfig::NewToolBar(const char* Name, const QString& Caption, const QList<QWidget*>& Buttons)
{
    auto* Bar = new QWidget(atpTarnvox);
    Bar->setObjectName(QLatin1String(Name));
    auto* Layout = new QVBoxLayout(Bar);
    Layout->setContentsMargins(2, 0, 2, 0);
    Layout->setSpacing(0);
    auto* Row = new QHBoxLayout;
    Row->setSpacing(2);
    for (QWidget* Button : Buttons) {
        // The buttons are reparented into the bar, which owns them from here on.
        Button->setParent(Bar);
        Row->addWidget(Button);
    }
    // The row takes all spare height, which keeps the caption label at the bottom.
    Layout->addLayout(Row, 1);
    auto* Label = new QLabel(Caption, Bar);
    Label->setObjectName(QLatin1String(Name) + QStringLiteral("Caption"));
    Label->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    Layout->addWidget(Label);
    return Bar;
}

// ---------------------------------------------------------------- devices

QList<QAction*> TfmConfig::ProductEntries() const
{
    QList<QAction*> Entries;
    // Entries are returned in menu order, which is the order devices were added.
    for (QAction* A : popProducts->actions())
        if (A->property(UIDProperty).isValid()) Entries << A;
    return Entries;
}

void TfmConfig::NewProductMenuItem(IcvProduct* Product)
{
    const QString Description = cv::Description(Product);
    // The text is provisional; UpdateEntryTexts below rewrites every entry's text once it can see
    // the twins.
    auto* Entry = new QAction(MenuText(Description), popProducts);
    // cv::UID gives 0 when the product cannot be asked, and HIDProductRemoved treats 0 as a device
    // that has gone.
    Entry->setProperty(UIDProperty, cv::UID(Product));
    Entry->setProperty(CaptionProperty, Description);
    Entry->setProperty(SerialProperty, cv::SerialNumber(Product));
    Entry->setCheckable(true);
    // One radio group: checking an entry unchecks the others.
    connect(Entry, &QAction::triggered, this, [this, Entry] { ProductMenuItemClick(Entry); });
    popProducts->addAction(Entry);
    // FProducts keeps a reference so that the product outlives the event that brought it; entries
    // and products are matched by UID, not by position.
    FProducts.append(tvxcom::ComPtr<IcvProduct>(Product));
    UpdateEntryTexts(ProductEntries());
    UpdateWindowCaption();
}

void TfmConfig::ProductMenuItemClick(QAction* Entry)
{
    if (Entry) {
        // Clicking a checkable entry toggles it, so the clicked entry is checked again and the
        // others are cleared by hand.
        for (QAction* Other : ProductEntries())
            if (Other != Entry) Other->setChecked(false);
        Entry->setChecked(true);
    }
    // The selection is read back from the checked entry, so an entry whose product is no longer
    // valid yields null here.
    IcvProduct* Selected = GetSelectedProduct();
    if (FProdForm) FProdForm->SetProduct(Selected);
    QFont Font = btProduct->font();
    if (Selected) {
        Font.setBold(true);
        QString Text = MenuText(cv::Description(Selected));
        // The checked entry's text already carries a twin's serial number, so it replaces the
        // plain description.
        for (QAction* Other : ProductEntries())
            if (Other->isChecked()) Text = Other->text(); // with the serial number of a twin
        btProduct->setText(Text);
    } else {
        Font.setBold(false);
        btProduct->setText(QStringLiteral("No device connected"));
    }
    btProduct->setFont(Font);
    const QString Firmware = Selected ? cv::FirmwareVersionStr(Selected) : QString();
    // Read once when a device is chosen; for example, firmware "1.2" shows as "Firmware 1.2", and
    // an empty version leaves the panel blank.
    FFirmwareText = Firmware.isEmpty() ? QString() : QStringLiteral("Firmware ") + Firmware;
    RefreshCrashReportLines();
    UpdateActions();
}

void TfmConfig::SetSelectedProduct(IcvProduct* Product)
{
    if (Product) {
        // An unsupported product returns before any entry changes, and ProductMenuItemClick is not
        // run, so the current selection and display stay as they were.
        if (!IsSupportedProduct(cv::ProductID(Product))) return;
        const int UID = cv::UID(Product);
        for (QAction* Entry : ProductEntries())
            Entry->setChecked(Entry->property(UIDProperty).toInt() == UID);
    }
    // A null entry only refreshes the display from the entries' checked state.
    ProductMenuItemClick(nullptr);
}

IcvProduct* TfmConfig::GetProductByUID(int UID) const
{
    // A product whose device has gone fails IsValid and is skipped, so its entry selects nothing.
    for (const auto& P : FProducts)
        if (cv::UID(P.get()) == UID && cv::IsValid(P.get())) return P.get();
    return nullptr;
}

IcvProduct* TfmConfig::GetSelectedProduct() const
{
    IcvProduct* Selected = nullptr;
    // If several entries were checked, the last one with a valid product wins.
    for (QAction* Entry : ProductEntries())
        if (Entry->isChecked())
            if (IcvProduct* P = GetProductByUID(Entry->property(UIDProperty).toInt())) Selected = P;
    return Selected;
}

// Matches by product ID, bootloader state and serial number rather than by pointer or UID, so the
// same device is recognised when it arrives as a different product object.
bool TfmConfig::IsSelectedProduct(IcvProduct* Product) const
{
    IcvProduct* Selected = GetSelectedProduct();
    if (!Selected || !Product) return false;
    if (!cv::IsValid(Selected) || !cv::IsValid(Product)) return false;
    if (cv::ProductID(Selected) != cv::ProductID(Product)) return false;
    if (cv::IsBootloader(Selected) != cv::IsBootloader(Product)) return false;
    return cv::SerialNumber(Selected) == cv::SerialNumber(Product);
}

void TfmConfig::HIDProductAdded(IcvProduct* Product)
{
    NewProductMenuItem(Product);
    // A newly added device becomes the selection, unless its product ID has no frame map row.
    SetSelectedProduct(Product);
}

void TfmConfig::HIDProductRemoved(IcvProduct* Product)
{
    // 0 when the removed product can no longer be asked.
    const int UID = cv::UID(Product);
    // A product that no longer tells its UID (its device already freed)
    // stands for every entry whose device has gone.
    const auto Removed = [this, UID](int Tag) {
        // For example, a removal of UID 7 deletes only the entries tagged 7, while a removal with
        // UID 0 deletes every entry that no longer has a valid product behind it.
        if (UID != 0) return Tag == UID;
        for (const auto& P : FProducts)
            if (cv::UID(P.get()) == Tag && cv::IsValid(P.get())) return false;
        return true;
    };
    bool WasChecked = false;
    const QList<QAction*> Entries = ProductEntries();
    // Runs backwards over a copy of the list, because entries are deleted inside the loop.
    for (qsizetype I = Entries.size() - 1; I >= 0; --I) {
        QAction* Entry = Entries[I];
        const int Tag = Entry->property(UIDProperty).toInt();
        if (!Removed(Tag)) continue;
        WasChecked = WasChecked || Entry->isChecked();
        // Deleting the action also removes it from the menu.
        delete Entry;
        for (qsizetype J = 0; J < FProducts.size();) {
            const int Other = cv::UID(FProducts[J].get());
            // With UID 0, products whose own UID can no longer be read are dropped too.
            if (Other == Tag || (UID == 0 && Other == 0))
                FProducts.removeAt(J);
            else
                ++J;
        }
    }
    UpdateEntryTexts(ProductEntries());
    // If the shown device went, the first remaining product is selected, or none when there is
    // none left.
    if (WasChecked)
        SetSelectedProduct(FProducts.isEmpty() ? nullptr : FProducts.first().get());
    else
        for (QAction* Entry : ProductEntries())
            if (Entry->isChecked()) btProduct->setText(Entry->text()); // a twin's serial number may go
    UpdateWindowCaption();
}

void TfmConfig::HIDJSButtonEvent(IcvProduct* Product, int ButtonMask)
{
    // Button events from any device but the selected one, and masks of 0 or below, are ignored.
    if (!IsSelectedProduct(Product) || !FProdForm || ButtonMask <= 0) return;
    // The product view counts buttons from 0: mask 4 gives index 3 and clicks button 2.
    FProdForm->PerformButtonClick(MaskToIndex(ButtonMask) - 1);
}

void TfmConfig::UpdateWindowCaption()
{
    const QList<QAction*> Entries = ProductEntries();
    // For example, a single device described "X" gives "X Configuration Program"; no devices, or
    // several, give the generic title.
    if (Entries.size() == 1)
        FCaption =
            Entries.first()->property(CaptionProperty).toString() + QStringLiteral(" Configuration Program");
    else
        FCaption = QStringLiteral("Tarnvox");
    setWindowTitle(FCaption);
    // The main module's configure command mirrors the title, so its text matches the window it
    // opens.
    if (TdmMain* Dm = dmMain()) Dm->acConfigure->setText(FCaption + QStringLiteral("..."));
}

void TfmConfig::UpdateActions()
{
    acDownload->setEnabled(GetSelectedProduct() != nullptr);
    // Restoring needs a profile to restore, so the command is off while the product view shows
    // none.
    acRestoreProfile->setEnabled(FProdForm && !FProdForm->CurrentProfile().isEmpty());
    UpdateStatusPanels();
}

// ---------------------------------------------------------------- commands

void TfmConfig::acDownloadExecute()
{
    IcvProduct* Product = GetSelectedProduct();
    if (!Product) {
        ShowWarning(QStringLiteral("No product selected."), this);
        return;
    }
    // A null modifier reader counts as no keys held, which opens the normal dialog.
    const Qt::KeyboardModifiers Keys = KeyboardModifiers ? KeyboardModifiers() : Qt::NoModifier;
    // Ctrl and Shift held together open the basic dialog instead.
    if ((Keys & Qt::ControlModifier) && (Keys & Qt::ShiftModifier))
        OpenFirmwareBasicDialog(Product, this);
    else
        OpenFirmwareUpdateDialog(Product, this);
}

void TfmConfig::acRestoreProfileExecute()
{
    if (FProdForm) FProdForm->RestoreProfile();
}

void TfmConfig::acCommandDBExecute()
{
    OpenCommandEditor();
}

void TfmConfig::acSpeechProgramExecute()
{
    ShowSpeechProgramDialog(this);
}

void TfmConfig::acWebSiteExecute()
{
    if (TdmMain* Dm = dmMain())
        Dm->ShowHomePage();
    else
        ShellOpen(QUrl(QLatin1String(OrvaneHomePage)));
}

void TfmConfig::acWebUpdateExecute()
{
    // Without the main module this command does nothing.
    if (TdmMain* Dm = dmMain()) Dm->acCheckUpdates->trigger();
}

void TfmConfig::acCloseExecute()
{
    close();
}

void TfmConfig::acExitExecute()
{
    // If the product view's confirmation is refused, the program keeps running.
    if (FProdForm && !FProdForm->ConfirmCloseProduct()) return;
    QCoreApplication::exit(0);
}

void TfmConfig::acAutostartExecute()
{
    // Read after Qt has toggled the box, so this is the state the user asked for.
    const bool Wanted = acAutostart->isChecked();
    try {
        SetAutostartEnabled(Wanted, QCoreApplication::applicationFilePath().toStdString());
    } catch (const std::exception& E) {
        ShowWarning(QString::fromStdString(E.what()), this);
    }
    // The entry on disk decides, also when writing it failed.
    acAutostart->setChecked(IsAutostartEnabled());
}

void TfmConfig::HelpButtonClick()
{
    ShellOpenFile(TdmMain::HelpContentsPath());
}

// ---------------------------------------------------------------- window

bool TfmConfig::FormCloseQuery()
{
    // A window with no product view has nothing to confirm.
    return !FProdForm || FProdForm->ConfirmCloseProduct();
}

void TfmConfig::closeEvent(QCloseEvent* Event)
{
    // During session end or teardown the window accepts without asking the product view anything.
    if (FSessionEnding || FDestroying) {
        Event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    Event->accept(); // a window without delete-on-close is only hidden
    // Without a tray a hidden program could not be reached again: closing
    // ends it, as Exit does (which has asked the same questions).
    if (!ProgramInTray()) QCoreApplication::exit(0);
}

void TfmConfig::changeEvent(QEvent* Event)
{
    QWidget::changeEvent(Event);
    // Minimising hides the window, as closing does, when the tray can bring
    // it back; without a tray it minimises as any window does.
    if (Event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) &&
        ProgramInTray()) {
        // The minimised state is cleared first so the window is not minimised when the tray shows
        // it again; the close is queued so it runs after this state change has finished.
        setWindowState(windowState() & ~Qt::WindowMinimized);
        QMetaObject::invokeMethod(this, &TfmConfig::acCloseExecute, Qt::QueuedConnection);
    }
}

void TfmConfig::showEvent(QShowEvent* Event)
{
    // The first showing without a saved size opens the window at the size
    // its contents like, within the screen: the pictures at full size where
    // there is room. Done before the window appears, so it never jumps.
    if (FFitContents && !Event->spontaneous()) FitContents();
    // The base handler runs before commands are refreshed and the idle timer starts.
    QWidget::showEvent(Event);
    UpdateActions();
    FIdleTimer->start();
}

void TfmConfig::FitContents()
{
    // Cleared first, so the fitting happens on the first showing only.
    FFitContents = false;
    // A maximised window keeps its size.
    if (isMaximized()) return;
    FollowLayout();
    // For example, a hint of 700 by 500 becomes 752 by 626, and a minimum larger than both wins.
    QSize Wanted = sizeHint().expandedTo(QSize(752, 626)).expandedTo(minimumSize());
    if (QScreen* Screen = screen()) {
        // Room for the window manager's frame and title.
        const QSize Room = Screen->availableGeometry().size() - QSize(16, 48);
        // Grown back to the minimum, so a small screen never brings the window below it.
        Wanted = Wanted.boundedTo(Room).expandedTo(minimumSize());
    }
    resize(Wanted);
}

void TfmConfig::FollowLayout()
{
    if (!layout()) return;
    // The designed minimum is a floor; a larger font, or a page that needs
    // more room, raises it.
    const QSize Least = layout()->totalMinimumSize().expandedTo(QSize(760, 610));
    // Set only on a change, because setMinimumSize itself posts a layout request that comes back
    // through event().
    if (minimumSize() != Least) setMinimumSize(Least);
}

bool TfmConfig::event(QEvent* Event)
{
    if (Event->type() == QEvent::StatusTip) {
        // A command's hint shows in the last panel while the mouse is on it.
        StatusPanels[3]->setText(static_cast<QStatusTipEvent*>(Event)->tip());
        // Returning true marks the tip as handled, so it is not passed on to the parent.
        return true;
    }
    // The style sheet holds fixed colours, so a palette change would otherwise leave the button in
    // the old ones.
    if (Event->type() == QEvent::ApplicationPaletteChange || Event->type() == QEvent::PaletteChange)
        btAppMenu->setStyleSheet(AppMenuStyle(palette()));
    const bool Result = QWidget::event(Event);
    // Checked after the base handler has run the layout, so the new minimum reflects it.
    if (Event->type() == QEvent::LayoutRequest) FollowLayout();
    return Result;
}

void TfmConfig::UpdateStatusPanels()
{
    // Only device entries are counted: 0 shows "No device", 1 shows "1 device", 3 shows "3
    // devices".
    const int Count = int(ProductEntries().size());
    StatusPanels[0]->setText(Count == 0   ? QStringLiteral("No device")
                             : Count == 1 ? QStringLiteral("1 device")
                                          : QStringLiteral("%1 devices").arg(Count));
    // Asked of the device when it is chosen, not at every idle moment.
    StatusPanels[1]->setText(FFirmwareText);
    const QString Profile = FProdForm ? FProdForm->CurrentProfile() : QString();
    StatusPanels[2]->setText(Profile.isEmpty() ? QString() : QStringLiteral("Profile: ") + Profile);
}

void TfmConfig::hideEvent(QHideEvent* Event)
{
    QWidget::hideEvent(Event);
    // The timer stops while the window is hidden, so no idle refresh runs then.
    FIdleTimer->stop();
    try {
        // Failing to save the size never keeps the window from hiding.
        SaveFormSize();
    } catch (...) {
    }
}

void TfmConfig::SaveFormSize() const
{
    // An empty path saves nothing.
    if (FFormSizeFile.isEmpty()) return;
    QSettings Ini(FFormSizeFile, QSettings::IniFormat);
    Ini.beginGroup(QLatin1String(ConfigFormSizeKey));
    // geometry() excludes the window frame, matching the setGeometry call that LoadFormSize makes
    // with these values.
    const QRect Frame = geometry();
    Ini.setValue(QStringLiteral("Left"), Frame.x());
    Ini.setValue(QStringLiteral("Top"), Frame.y());
    Ini.setValue(QStringLiteral("Width"), Frame.width());
    Ini.setValue(QStringLiteral("Height"), Frame.height());
    Ini.setValue(QStringLiteral("Maximized"), isMaximized());
    Ini.endGroup();
    // Written to disk at once rather than whenever the settings object is destroyed.
    Ini.sync();
}

void TfmConfig::LoadFormSize()
{
    if (FFormSizeFile.isEmpty()) return;
    QSettings Ini(FFormSizeFile, QSettings::IniFormat);
    Ini.beginGroup(QLatin1String(ConfigFormSizeKey));
    // With no saved width, nothing is restored and FFitContents stays set, so the first showing
    // fits the window to its contents.
    if (!Ini.contains(QStringLiteral("Width"))) return;
    QRect Frame(Ini.value(QStringLiteral("Left")).toInt(), Ini.value(QStringLiteral("Top")).toInt(),
                Ini.value(QStringLiteral("Width")).toInt(), Ini.value(QStringLiteral("Height")).toInt());
    // A saved size below the current minimum is raised to it.
    Frame.setSize(Frame.size().expandedTo(minimumSize()));
    // A window saved on a screen that is gone comes back on the nearest one,
    // snapped inside it when it lies within 32 pixels of its edges.
    if (QScreen* Screen = QGuiApplication::screenAt(Frame.center())
                              ? QGuiApplication::screenAt(Frame.center())
                              : QGuiApplication::primaryScreen()) {
        const QRect Area = Screen->availableGeometry();
        // For example, a window saved at left 3000 with an area now 1920 wide does not intersect
        // it and moves to the area's top-left corner.
        if (!Area.intersects(Frame)) Frame.moveTopLeft(Area.topLeft());
        // For example, a left edge at 10 with the area starting at 0 snaps to 0.
        if (qAbs(Frame.left() - Area.left()) < 32) Frame.moveLeft(Area.left());
        if (qAbs(Frame.top() - Area.top()) < 32) Frame.moveTop(Area.top());
        if (qAbs(Frame.right() - Area.right()) < 32) Frame.moveRight(Area.right());
        if (qAbs(Frame.bottom() - Area.bottom()) < 32) Frame.moveBottom(Area.bottom());
    }
    setGeometry(Frame);
    // A saved geometry was found, so the first showing does not refit the window.
    FFitContents = false;
    // Maximised after setGeometry, so the saved geometry is the one the window returns to when it
    // is restored.
    if (Ini.value(QStringLiteral("Maximized")).toBool()) setWindowState(windowState() | Qt::WindowMaximized);
}

// ---------------------------------------------------------------- crash report

void TfmConfig::CrashReportLines(std::vector<std::string>& Lines) const
{
    // With no device selected, no lines are added.
    IcvProduct* P = GetSelectedProduct();
    if (!P) return;
    const std::pair<const char*, QString> Values[] = {
        {"Product Name    :", cv::Description(P)},          {"Manufacturer    :", cv::Manufacturer(P)},
        {"Product ID      :", cv::ProductIDStr(P)},         {"Vendor ID       :", cv::VendorIDStr(P)},
        {"Serial Number   :", cv::SerialNumber(P)},         {"Firmware Vers   :", cv::FirmwareVersionStr(P)},
        {"Bootloader Vers :", cv::BootloaderVersionStr(P)}, {"Hardware Vers   :", cv::HardwareVersionStr(P)},
    };
    // Each line is its label followed by the value; for example, "Serial Number   :" followed by
    // the serial number.
    for (const auto& [Label, Value] : Values)
        Lines.push_back(std::string(Label) + Value.toStdString());
}
