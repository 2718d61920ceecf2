/*
 * Builds the tray module: named command actions owned through alTray, a tray menu whose entries
 * only relay to those commands, and the tray icon that opens the settings window when clicked. A
 * file-scope pointer lets dmMain() reach the module from anywhere. The constructor must make the
 * updater before calling CheckUpdates, since that call uses it at once. Menu entries are separate
 * actions, so each keeps its own caption and font while the command behind it holds the handler.
 */
#include "shell/dmcMain.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>

#include "device/umcUtils.h"
#include "help/fmcAbout.h"
#include "shell/umcCommandEditorHook.h"
#include "settings/umcConfigWindow.h"
#include "shell/umcPictures.h"
#include "shell/umcShell.h"

namespace {

// A QPointer clears itself when its TdmMain is destroyed, so dmMain() then returns null instead of
// a dangling pointer; the most recently constructed module is the one returned.
QPointer<TdmMain> Instance;

} // namespace

TdmMain* dmMain()
{
    return Instance;
}

TSideBarMenu::TSideBarMenu(const QString& Caption, QWidget* Parent) : QMenu(Parent), FCaption(Caption)
{
    // Reserving the bar's width as a left margin lays the entries out to the right of the painted
    // bar.
    setContentsMargins(SideBarWidth, 0, 0, 0);
}

void TSideBarMenu::paintEvent(QPaintEvent* Event)
{
    QMenu::paintEvent(Event);
    // The bar is painted after the base menu so it lies over whatever the menu drew in that strip.
    QPainter Painter(this);
    const QRect Bar(0, 0, SideBarWidth, height());
    QLinearGradient Fill(Bar.topLeft(), Bar.bottomLeft());
    Fill.setColorAt(0, QColor(0x3a, 0x8d, 0xe0));
    Fill.setColorAt(1, QColor(0x1d, 0x4f, 0x9c));
    Painter.fillRect(Bar, Fill);
    // The caption reads upwards from the bottom.
    QFont Font = font();
    Font.setBold(true);
    Painter.setFont(Font);
    Painter.setPen(Qt::white);
    // Moving the origin to the bottom-left corner and turning by -90 degrees makes x run upwards
    // along the bar; for a 300-pixel menu the caption box is 288 long, starting 6 pixels above the
    // bottom.
    Painter.translate(0, height());
    Painter.rotate(-90);
    Painter.drawText(QRect(6, 0, height() - 12, SideBarWidth), Qt::AlignLeft | Qt::AlignVCenter, FCaption);
}

TdmMain::TdmMain(QObject* Parent) : QObject(Parent)
{
    setObjectName(QStringLiteral("dmMain"));
    Instance = this;

    // Commands are parented to alTray, itself a child of this object, so they are deleted with the
    // module.
    alTray = new QObject(this);
    alTray->setObjectName(QStringLiteral("alTray"));
    acConfigure =
        NewCommand("acConfigure", QStringLiteral("CorvelMic Settings..."), &TdmMain::acConfigureExecute);
    acCommandDB =
        NewCommand("acCommandDB", QStringLiteral("Command Database..."), &TdmMain::acCommandDBExecute);
    acCheckUpdates =
        NewCommand("acCheckUpdates", QStringLiteral("Check for Updates"), &TdmMain::acCheckUpdatesExecute);
    acOrvaneHome = NewCommand("acOrvaneHome", QStringLiteral("Orvane Zorazo"), &TdmMain::ShowHomePage);
    acTarnvox = NewCommand("acTarnvox", QStringLiteral("Tarnvox Home"), &TdmMain::acTarnvoxExecute);
    acTarnvoxForum =
        NewCommand("acTarnvoxForum", QStringLiteral("Tarnvox Forum"), &TdmMain::acTarnvoxForumExecute);
    acHelpContents =
        NewCommand("acHelpContents", QStringLiteral("Help &Contents"), &TdmMain::acHelpContentsExecute);
    acHelpContents->setShortcut(QKeySequence(Qt::Key_F1));
    acQSG = NewCommand("acQSG", QStringLiteral("Quick Start Guide"), &TdmMain::acQSGExecute);
    acAbout = NewCommand("acAbout", QStringLiteral("&About"), &TdmMain::acAboutExecute);
    acExit = NewCommand("acExit", QStringLiteral("Exit"), &TdmMain::acExitExecute);

    // The menu has no parent, and the tray icon does not take ownership of its context menu, so
    // the destructor deletes it.
    pmTray = new TSideBarMenu(QStringLiteral("CorvelMic 7G"));
    pmTray->setObjectName(QStringLiteral("pmTray"));
    AddEntry("tiMenuMainWindow", QStringLiteral("Tarnvox Window..."), acConfigure);
    AddSeparator();
    AddEntry("tiMenuVoiceCommands", QStringLiteral("&Voice Commands"), acCommandDB);
    AddSeparator();
    AddEntry("CheckforUpdates1", QStringLiteral("Check for Updates"), acCheckUpdates);
    AddSeparator();
    AddEntry("TarnvoxForum1", QStringLiteral("Tarnvox Forum"), acTarnvoxForum);
    AddEntry("TarnvoxHome1", QStringLiteral("Tarnvox Home"), acTarnvox);
    AddEntry("tiOrvaneHome", QStringLiteral("Orvane Zorazo Home"), acOrvaneHome);
    AddSeparator();
    AddEntry("HelpContents1", QStringLiteral("Help &Contents"), acHelpContents);
    AddEntry("tiQuickStartGuide", QStringLiteral("Quick Start Guide"), acQSG);
    // This entry has no caption and is hidden further down, yet it still relays to acHelpContents.
    AddEntry("tiMenuHelpContents", QString(), acHelpContents);
    AddEntry("tiMenuAbout", QStringLiteral("&About"), acAbout);
    AddSeparator();
    AddEntry("Exit1", QStringLiteral("Exit"), acExit);

    // These lookups depend on the names passed to AddEntry above; a renamed entry makes findChild
    // return null.
    auto* MainWindowEntry = pmTray->findChild<QAction*>(QStringLiteral("tiMenuMainWindow"));
    QFont Bold = MainWindowEntry->font();
    Bold.setBold(true);
    MainWindowEntry->setFont(Bold);
    pmTray->setDefaultAction(MainWindowEntry);
    // The entry is a separate action, so the command's F1 shortcut is copied onto it for the menu
    // to show.
    pmTray->findChild<QAction*>(QStringLiteral("HelpContents1"))->setShortcut(acHelpContents->shortcut());
    pmTray->findChild<QAction*>(QStringLiteral("tiMenuHelpContents"))->setVisible(false);

    TrayIcon1 = new QSystemTrayIcon(this);
    TrayIcon1->setObjectName(QStringLiteral("TrayIcon1"));
    TrayIcon1->setIcon(ProgramIcon());
    TrayIcon1->setToolTip(QStringLiteral("Corvel Microphone Support Program"));
    TrayIcon1->setContextMenu(pmTray);
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, &TdmMain::TrayIconActivated);
    TrayIcon1->show();

    FUpdater = CreateUpdater(this);
    CheckUpdates();
}

TdmMain::~TdmMain()
{
    // Destroys the updater before the menu is deleted and before the QObject base deletes the icon
    // and commands.
    FUpdater.reset();
    delete pmTray;
}

QAction* TdmMain::NewCommand(const char* Name, const QString& Caption, void (TdmMain::*Handler)())
{
    auto* Command = new QAction(Caption, alTray);
    Command->setObjectName(QLatin1String(Name));
    connect(Command, &QAction::triggered, this, Handler);
    return Command;
}

void TdmMain::AddEntry(const char* Name, const QString& Caption, QAction* Command)
{
    // An entry keeps its own caption whatever later happens to the command's.
    auto* Entry = new QAction(Caption, pmTray);
    Entry->setObjectName(QLatin1String(Name));
    // Triggering an entry triggers its command, which runs the handler that NewCommand connected.
    connect(Entry, &QAction::triggered, Command, &QAction::trigger);
    pmTray->addAction(Entry);
}

void TdmMain::AddSeparator()
{
    pmTray->addSeparator();
}

void TdmMain::TrayIconActivated(QSystemTrayIcon::ActivationReason Reason)
{
    // Linux trays report a plain left click as Trigger, and some never report
    // a double click: both open the settings window.
    if (Reason == QSystemTrayIcon::DoubleClick || Reason == QSystemTrayIcon::Trigger) TrayIcon1DblClick();
}

void TdmMain::TrayIcon1DblClick()
{
    // An already open settings window is raised and activated first; acConfigure then runs in
    // either case.
    if (QWidget* Window = ExistingConfigWindow()) {
        Window->raise();
        Window->activateWindow();
    }
    acConfigure->trigger();
}

void TdmMain::ShowHomePage()
{
    ShellOpen(QUrl(QLatin1String(OrvaneHomePage)));
}

void TdmMain::CheckUpdates()
{
    // The alert runs only when the stored setting allows update checks.
    if (MCRegistry().GetCheckUpdates()) FUpdater->WebUpdateAlert();
}

QString TdmMain::HelpContentsPath()
{
    return HelpContentsFile();
}

QString TdmMain::QuickStartGuidePath()
{
    // For "doc/Corvel Sorrel 7G Quick Start Guide.pdf" only the file name is looked up in the help
    // folder; when no copy is there, the relative path is resolved against the current directory.
    const QString Relative = QLatin1String(QuickStartGuideFile);
    const QString Installed = QDir(HelpFolderPath()).filePath(QFileInfo(Relative).fileName());
    if (QFileInfo::exists(Installed)) return Installed;
    return QDir::current().absoluteFilePath(Relative);
}

void TdmMain::acConfigureExecute()
{
    ShowConfigWindow();
}

void TdmMain::acCommandDBExecute()
{
    OpenCommandEditor();
}

void TdmMain::acCheckUpdatesExecute()
{
    FUpdater->CheckForUpdates();
}

void TdmMain::acTarnvoxExecute()
{
    ShellOpen(QUrl(QLatin1String(TarnvoxHomePage)));
}

void TdmMain::acTarnvoxForumExecute()
{
    ShellOpen(QUrl(QLatin1String(TarnvoxForumPage)));
}

void TdmMain::acHelpContentsExecute()
{
    ShellOpenFile(HelpContentsPath());
}

void TdmMain::acQSGExecute()
{
    ShellOpenFile(QuickStartGuidePath());
}

void TdmMain::acAboutExecute()
{
    // A modal box on the stack, freed as soon as exec() returns.
    TfmAbout About;
    About.exec();
}

void TdmMain::acExitExecute()
{
    // At once and without asking: the loop ends whatever any window thinks.
    QCoreApplication::exit(0);
}
