// The configuration program's shell: start-up order, single instance, the
// tray menu and its commands, the splash and about box, ending the worker,
// the error handler and MergeForm.
#include <QAction>
#include <QCloseEvent>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <csignal>
#include <filesystem>
#include <random>

#include "shell/TarnvoxProgram.h"
#include "common/TestEnv.h"
#include "device/umcUtils.h"
#include "shell/dmcMain.h"
#include "help/fmcAbout.h"
#include "shell/fmcMain.h"
#include "platform/Version.h"
#include "shell/umcApplication.h"
#include "shell/umcCommandEditorHook.h"
#include "settings/umcConfigWindow.h"
#include "shell/umcFormUtils.h"
#include "shell/umcMessages.h"
#include "shell/umcShell.h"
#include "shell/umcUpdaterHook.h"

namespace fs = std::filesystem;

namespace {

// Start-up with every outside effect recorded: steps, worker launch and
// stop, no splash unless asked for, a tray present unless asked otherwise.
struct TRecordedRun {
    // Names of the steps reported through the hooks, in the order they were reported, including
    // the LaunchWorker and StopWorker entries added by the worker hooks below.
    QStringList Steps;
    // Path last handed to LaunchWorker, kept so a test can check where start-up looks for the
    // worker.
    QString WorkerPath;
    // Builds hooks that write into this object, so the TRecordedRun must outlive every program
    // started with them; TrayAvailable is copied into its lambda, while the other lambdas capture
    // this.
    TProgramHooks Hooks(bool TrayAvailable = true, int Splash = 0)
    {
        TProgramHooks H;
        H.OnStep = [this](const QString& Step) { Steps << Step; };
        // Records the launch both as a step and as a path, so the order relative to the lock and
        // the folder used can be checked separately.
        H.LaunchWorker = [this](const std::string& Path) {
            Steps << QStringLiteral("LaunchWorker");
            WorkerPath = QString::fromStdString(Path);
        };
        H.StopWorker = [this] { Steps << QStringLiteral("StopWorker"); };
        H.TrayAvailable = [TrayAvailable] { return TrayAvailable; };
        H.OnSplashShown = [this](TfmAbout*) { Steps << QStringLiteral("SplashShown"); };
        // Passed straight through as the splash time; the start-up test asks for 10 and then
        // expects ShowSplashScreen and SplashShown among the steps.
        H.SplashTime = Splash;
        return H;
    }
};

// An updater that counts what the tray module asks of it.
struct TUpdaterCalls {
    // Number of WebUpdateAlert calls, the check made without being asked.
    int Alerts = 0;
    // Number of CheckForUpdates calls, the check the user asks for from the tray.
    int Checks = 0;
};

// Holds only a reference to the counters, so the TUpdaterCalls must outlive the updater; the test
// declares its counters before the TdmMain that owns the updater.
class TCountingUpdater : public TUpdaterHook {
public:
    explicit TCountingUpdater(TUpdaterCalls& Calls) : FCalls(Calls) {}
    void WebUpdateAlert() override { ++FCalls.Alerts; }
    void CheckForUpdates() override { ++FCalls.Checks; }

private:
    TUpdaterCalls& FCalls;
};

// A settings window that, like the real one, will not close without asking.
class TStubbornWindow : public QWidget {
public:
    // Stays zero unless closeEvent runs, which lets the exit test prove that ending the run never
    // went through a normal close.
    int CloseAttempts = 0;

protected:
    // Refuses every close and shows a message; a message recorder in the test would see that text
    // if this were ever reached.
    void closeEvent(QCloseEvent* Event) override
    {
        ++CloseAttempts;
        ShowMessage(QStringLiteral("Save changes?"));
        Event->ignore();
    }
};

// Looks the command up by object name among all descendants; it returns null for an unknown name
// and callers use the result directly.
QAction* Command(TdmMain* Dm, const char* Name)
{
    return Dm->findChild<QAction*>(QLatin1String(Name));
}

// Runs the command with its handlers cut off and reports which commands fired.
QStringList CommandsFiredBy(TdmMain* Dm, QAction* Entry)
{
    // Names of the commands that fired, in firing order.
    QStringList Fired;
    const QList<QAction*> Commands = Dm->alTray->findChildren<QAction*>();
    for (QAction* C : Commands) {
        // Cuts every triggered connection from this command to the data module, so no real handler
        // (browser, dialog, exit) runs during the probe.
        QObject::disconnect(C, &QAction::triggered, Dm, nullptr);
        // The recorder uses the data module as its context, so the disconnect on a later call
        // removes this recorder as well and commands never record twice.
        QObject::connect(C, &QAction::triggered, Dm, [&Fired, C] { Fired << C->objectName(); });
    }
    Entry->trigger();
    return Fired;
}

// Two random values written in base 36 and joined; a 32-bit value gives at most 7 digits each
// (4294967295 is 1z141z3), so the word has at most 14 lower-case letters and digits.
QString UniqueWord()
{
    std::random_device Seed;
    return QString::number(Seed(), 36) + QString::number(Seed(), 36);
}

} // namespace

// Each slot starts from init and ends with cleanup, which route web pages to the Opened list,
// point the program folder at a temporary directory and reset every global hook and the settings
// window.
class ShellTest : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function.
    void init()
    {
        // Every page the code tries to open is recorded instead and reported as opened.
        SetShellOpenHook([this](const QUrl& Url) {
            Opened << Url;
            return true;
        });
        Opened.clear();
        // The temporary directory belongs to the test object, so it is the same folder for every
        // test and files written into it stay until removed.
        SetProgramFolder(QString::fromStdString(ProgramDir.path().string()));
    }

    // Runs after each test function, even a failed one, so one test's hooks or windows never leak
    // into the next.
    void cleanup()
    {
        SetShellOpenHook(nullptr);
        SetConfigWindowFactory(nullptr);
        SetUpdaterFactory(nullptr);
        SetCommandEditorHook(nullptr);
        SetProgramFolder(QString());
        UninstallErrorHandler();
        // Deleting a null pointer does nothing, so this is safe to call when no settings window
        // was made; tests rely on starting with none.
        delete ExistingConfigWindow();
        // Puts back the value the update-setting test may have switched off.
        MCRegistry().SetCheckUpdates(true);
    }

    // Start-up and shutdown of a full program inside one scope, so the destructor's steps can be
    // checked after the scope closes.
    void startUpRunsItsStepsInOrder()
    {
        TRecordedRun Run;
        {
            // A splash time of 10 makes the splash run and close by itself quickly.
            TTarnvoxProgram Program(Run.Hooks(true, 10));
            QVERIFY(Program.Start());
            QCOMPARE(Run.Steps,
                     QStringList({"StartDragonInf", "LaunchWorker", "InitApplication", "SingleInstanceLock",
                                  "ShowSplashScreen", "SplashShown", "HideApplication", "ApplicationTitle",
                                  "fmMain", "dmMain", "InstanceChannel"}));
            // The worker is looked for beside the program, that is in the folder set by init.
            QCOMPARE(Run.WorkerPath, QDir(ProgramFolder()).filePath("TarnvoxDI"));
            QCOMPARE(QCoreApplication::applicationName(), QString("Tarnvox"));
            // Closing the last visible window must not end the run, since the program normally
            // lives only in the tray.
            QVERIFY(!QApplication::quitOnLastWindowClosed());

            // Tray only: a hidden main window, the tray icon, no settings window.
            QVERIFY(Program.fmMain());
            QCOMPARE(Program.fmMain()->objectName(), QString("fmMain"));
            QVERIFY(!Program.fmMain()->isVisible());
            QVERIFY(Program.dmMain());
            QVERIFY(Program.dmMain()->TrayIcon1->isVisible());
            QCOMPARE(Program.dmMain()->TrayIcon1->toolTip(), QString("Corvel Microphone Support Program"));
            QVERIFY(!Program.dmMain()->TrayIcon1->icon().isNull());
            QCOMPARE(Program.dmMain()->TrayIcon1->contextMenu(), Program.dmMain()->pmTray);
            QVERIFY(!ExistingConfigWindow());
            // The global accessor returns the program's own data module.
            QCOMPARE(dmMain(), Program.dmMain());
            // Cleared so that only the steps taken while ending remain.
            Run.Steps.clear();
        }
        // Ending: lock released, then the worker stopped.
        QCOMPARE(Run.Steps, QStringList({"StopDragonInf", "StopWorker"}));
    }

    // With no tray reported, showing the settings window is the final start-up step.
    void withoutTrayTheSettingsWindowOpensAtStart()
    {
        TRecordedRun Run;
        TTarnvoxProgram Program(Run.Hooks(false));
        QVERIFY(Program.Start());
        QCOMPARE(Run.Steps.last(), QString("ShowConfigWindow"));
        QVERIFY(ExistingConfigWindow());
        QVERIFY(ExistingConfigWindow()->isVisible());
    }

    void workerLaunchProblems()
    {
        // A launch that throws is reported and start-up goes on.
        {
            // Messages shown while the recorder is alive are captured in order instead of being
            // displayed.
            TMessageRecorder Messages;
            TRecordedRun Run;
            TProgramHooks Hooks = Run.Hooks();
            // An exception from the launch is caught by start-up and turned into a message.
            Hooks.LaunchWorker = [](const std::string&) { throw std::runtime_error("no shell"); };
            TTarnvoxProgram Program(Hooks);
            QVERIFY(Program.Start());
            QCOMPARE(Messages.Texts(), QStringList({"TarnvoxDI problem"}));
        }
        // A worker that is simply missing from the folder goes unmentioned.
        {
            TMessageRecorder Messages;
            TRecordedRun Run;
            TProgramHooks Hooks = Run.Hooks();
            // With the launch hook emptied, start-up still succeeds and shows nothing.
            Hooks.LaunchWorker = nullptr;
            TTarnvoxProgram Program(Hooks);
            QVERIFY(Program.Start());
            QCOMPARE(Messages.Texts(), QStringList());
        }
    }

    // Both copies run in this one process, so the lock and the channel between them are exercised
    // without a second executable.
    void secondCopyIsRefusedAndShowsTheFirst()
    {
        TRecordedRun FirstRun;
        TTarnvoxProgram First(FirstRun.Hooks());
        QVERIFY(First.Start());
        QVERIFY(!ExistingConfigWindow());

        TMessageRecorder Messages;
        TRecordedRun SecondRun;
        TTarnvoxProgram Second(SecondRun.Hooks());
        // Start returns false when the lock is already held.
        QVERIFY(!Second.Start());
        QCOMPARE(Messages.Texts(), QStringList({"Tarnvox is Already Active!"}));
        // The worker was launched before the lock was tried; nothing after it ran.
        QCOMPARE(SecondRun.Steps, QStringList({"StartDragonInf", "LaunchWorker", "InitApplication",
                                               "SingleInstanceLock", "AlreadyActive"}));
        // Finish on a refused copy does not stop the worker it launched, since the worker belongs
        // to the first copy.
        Second.Finish();
        QVERIFY(!SecondRun.Steps.contains("StopWorker"));

        // The first copy was asked to show its settings window.
        QTRY_VERIFY(ExistingConfigWindow() && ExistingConfigWindow()->isVisible());
        QCOMPARE(ExistingConfigWindow()->objectName(), QString("fmConfig"));

        // Once the first copy ends, a new one starts normally.
        First.Finish();
        TRecordedRun ThirdRun;
        TTarnvoxProgram Third(ThirdRun.Hooks());
        // Succeeds only because Finish on the first copy released the lock.
        QVERIFY(Third.Start());
    }

    // One row with the automatic check allowed and one with it switched off; cleanup switches it
    // back on.
    void checkUpdatesAtStartFollowsTheSetting_data()
    {
        QTest::addColumn<bool>("CheckOnStart");
        QTest::newRow("allowed") << true;
        QTest::newRow("switched off") << false;
    }
    void checkUpdatesAtStartFollowsTheSetting()
    {
        QFETCH(bool, CheckOnStart);
        MCRegistry().SetCheckUpdates(CheckOnStart);
        TUpdaterCalls Calls;
        // The factory captures the counters by reference; Dm is declared after Calls and so is
        // destroyed first.
        SetUpdaterFactory([&Calls](QObject*) { return std::make_unique<TCountingUpdater>(Calls); });
        TdmMain Dm;
        // Building the data module makes the automatic alert once when allowed, never when
        // switched off, and never the interactive check.
        QCOMPARE(Calls.Alerts, CheckOnStart ? 1 : 0);
        QCOMPARE(Calls.Checks, 0);
        // The interactive check runs whatever the setting.
        Dm.acCheckUpdates->trigger();
        QCOMPARE(Calls.Checks, 1);
    }

    // Each menu entry becomes one row, object name, caption, commands it fires and visibility
    // joined by bars, with separators written as dashes, so one comparison checks order and wiring
    // together.
    void trayMenuInOrder()
    {
        TdmMain Dm;
        QStringList Shown;
        for (QAction* Entry : Dm.pmTray->actions()) {
            if (Entry->isSeparator()) {
                Shown << "-";
                continue;
            }
            // The probe rewires every command again before each entry, so only what this entry
            // fires is listed.
            const QStringList Fired = CommandsFiredBy(&Dm, Entry);
            Shown << QStringLiteral("%1|%2|%3|%4")
                         .arg(Entry->objectName(), Entry->text(), Fired.join(','),
                              Entry->isVisible() ? "shown" : "hidden");
        }
        // The hidden tiMenuHelpContents row has an empty caption yet still fires acHelpContents,
        // the same command as HelpContents1.
        QCOMPARE(Shown, QStringList({"tiMenuMainWindow|Tarnvox Window...|acConfigure|shown", "-",
                                     "tiMenuVoiceCommands|&Voice Commands|acCommandDB|shown", "-",
                                     "CheckforUpdates1|Check for Updates|acCheckUpdates|shown", "-",
                                     "TarnvoxForum1|Tarnvox Forum|acTarnvoxForum|shown",
                                     "TarnvoxHome1|Tarnvox Home|acTarnvox|shown",
                                     "tiOrvaneHome|Orvane Zorazo Home|acOrvaneHome|shown", "-",
                                     "HelpContents1|Help &Contents|acHelpContents|shown",
                                     "tiQuickStartGuide|Quick Start Guide|acQSG|shown",
                                     "tiMenuHelpContents||acHelpContents|hidden",
                                     "tiMenuAbout|&About|acAbout|shown", "-", "Exit1|Exit|acExit|shown"}));

        // The default entry is drawn bold; the side bar carries its caption.
        QAction* Default = Dm.pmTray->defaultAction();
        // Fails if the menu has no default entry.
        QVERIFY(Default);
        QCOMPARE(Default->objectName(), QString("tiMenuMainWindow"));
        QVERIFY(Default->font().bold());
        QCOMPARE(Dm.pmTray->SideBarCaption(), QString("CorvelMic 7G"));
    }

    // Direct children only, in the order the command list holds them, so actions nested deeper are
    // not counted.
    void trayCommands()
    {
        TdmMain Dm;
        QCOMPARE(Dm.alTray->objectName(), QString("alTray"));
        QStringList Commands;
        for (QAction* C : Dm.alTray->findChildren<QAction*>(Qt::FindDirectChildrenOnly))
            Commands << C->objectName() + "|" + C->text() + "|" + C->shortcut().toString() + "|" +
                            (C->isEnabled() ? "enabled" : "disabled");
        QCOMPARE(
            Commands,
            QStringList({"acConfigure|CorvelMic Settings...||enabled",
                         "acCommandDB|Command Database...||enabled",
                         "acCheckUpdates|Check for Updates||enabled", "acOrvaneHome|Orvane Zorazo||enabled",
                         "acTarnvox|Tarnvox Home||enabled", "acTarnvoxForum|Tarnvox Forum||enabled",
                         "acHelpContents|Help &Contents|F1|enabled", "acQSG|Quick Start Guide||enabled",
                         "acAbout|&About||enabled", "acExit|Exit||enabled"}));

        // An entry keeps its caption when the command's caption changes.
        Dm.acConfigure->setText("Sorrel Configuration Program...");
        QCOMPARE(Dm.pmTray->findChild<QAction*>("tiMenuMainWindow")->text(), QString("Tarnvox Window..."));
    }

    // The page constants come from the shell headers and are compared as URLs, not as strings.
    void webPages_data()
    {
        QTest::addColumn<QString>("CommandName");
        QTest::addColumn<QString>("Url");
        QTest::newRow("maker") << "acOrvaneHome" << OrvaneHomePage;
        QTest::newRow("product") << "acTarnvox" << TarnvoxHomePage;
        QTest::newRow("forum") << "acTarnvoxForum" << TarnvoxForumPage;
    }
    void webPages()
    {
        QFETCH(QString, CommandName);
        QFETCH(QString, Url);
        TdmMain Dm;
        // A misspelt command name gives a null pointer here and crashes the test.
        Command(&Dm, qPrintable(CommandName))->trigger();
        QCOMPARE(Opened, QList<QUrl>({QUrl(Url)}));
        // All three pages must be on the maker's host.
        QVERIFY(QUrl(Url).host().endsWith("orvanezorazo.com"));
        Opened.clear();
        // Only the maker row checks ShowHomePage, which opens the same page as acOrvaneHome.
        if (CommandName == "acOrvaneHome") {
            Dm.ShowHomePage();
            QCOMPARE(Opened, QList<QUrl>({QUrl(Url)}));
        }
    }

    // The folder is removed first because the temporary directory is shared with earlier tests.
    void helpContentsOpensTheIndexWhenPresent()
    {
        TdmMain Dm;
        const fs::path Doc = ProgramDir.path() / "Doc";
        fs::remove_all(Doc);
        Dm.acHelpContents->trigger();
        // Without an index the fixed help file path is opened even though no such file exists.
        QCOMPARE(Opened.last(), QUrl::fromLocalFile(QDir(ProgramFolder()).filePath("Doc/Tarnvox.html")));

        fs::create_directories(Doc);
        tvxtest::WriteFile(Doc / "index.html", "<html></html>");
        Dm.acHelpContents->trigger();
        // Once Doc/index.html exists it is preferred.
        QCOMPARE(Opened.last(), QUrl::fromLocalFile(QDir(ProgramFolder()).filePath("Doc/index.html")));
        fs::remove_all(Doc);
    }

    // The guide falls back to a lower-case doc folder under the current working directory, while
    // the installed copy is looked for in Doc beside the program.
    void quickStartGuide()
    {
        TdmMain Dm;
        const fs::path Doc = ProgramDir.path() / "Doc";
        fs::remove_all(Doc);
        // Not installed beside the program: relative to the working directory.
        Dm.acQSG->trigger();
        QCOMPARE(Opened.last(), QUrl::fromLocalFile(QDir::current().absoluteFilePath(
                                    "doc/Corvel Sorrel 7G Quick Start Guide.pdf")));

        fs::create_directories(Doc);
        tvxtest::WriteFile(Doc / "Corvel Sorrel 7G Quick Start Guide.pdf", "%PDF-1.4");
        Dm.acQSG->trigger();
        QCOMPARE(Opened.last(),
                 QUrl::fromLocalFile(
                     QDir(ProgramFolder()).filePath("Doc/Corvel Sorrel 7G Quick Start Guide.pdf")));
        fs::remove_all(Doc);
    }

    // Without an editor hook the command shows a plain window named fmCommandEditor; the loop
    // keeps the last visible one found.
    void commandDatabase()
    {
        TdmMain Dm;
        Dm.acCommandDB->trigger();
        QWidget* Placeholder = nullptr;
        for (QWidget* W : QApplication::topLevelWidgets())
            if (W->objectName() == "fmCommandEditor" && W->isVisible()) Placeholder = W;
        QVERIFY(Placeholder);
        QCOMPARE(Placeholder->windowTitle(), QString("Command Database"));
        Placeholder->close();

        int Shown = 0;
        // Once a hook is set the command calls it instead of showing that window; cleanup clears
        // the hook.
        SetCommandEditorHook([&Shown] { ++Shown; });
        Dm.acCommandDB->trigger();
        QCOMPARE(Shown, 1);
    }

    // Double-clicking the tray icon opens the settings window, which is then reused until deleted.
    void doubleClickOpensTheSettingsWindowOnce()
    {
        TdmMain Dm;
        QVERIFY(!ExistingConfigWindow());
        emit Dm.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
        QWidget* Window = ExistingConfigWindow();
        QVERIFY(Window);
        QVERIFY(Window->isVisible());
        QCOMPARE(Window->objectName(), QString("fmConfig"));
        QCOMPARE(Window->windowTitle(), QString("CorvelMic Settings"));

        // Closing only hides it; the next request shows the same window.
        Window->close();
        QVERIFY(!Window->isVisible());
        emit Dm.TrayIcon1->activated(QSystemTrayIcon::DoubleClick);
        QCOMPARE(ExistingConfigWindow(), Window);
        QVERIFY(Window->isVisible());

        // A destroyed window is forgotten and made anew.
        delete Window;
        QVERIFY(!ExistingConfigWindow());
        Dm.acConfigure->trigger();
        QVERIFY(ExistingConfigWindow());
    }

    // Two requests build the window once; the second reuses it.
    void settingsWindowFactory()
    {
        int Made = 0;
        SetConfigWindowFactory([&Made] {
            ++Made;
            auto* W = new QWidget;
            W->setObjectName("fmConfig");
            return W;
        });
        ShowConfigWindow();
        ShowConfigWindow();
        QCOMPARE(Made, 1);
        // fmConfig and ExistingConfigWindow return the same window once one exists.
        QCOMPARE(fmConfig(), ExistingConfigWindow());
    }

    // Exit must end the event loop without closing the settings window, since a close would be
    // refused by this window and would ask a question.
    void exitEndsTheRunWithoutAsking()
    {
        TMessageRecorder Messages;
        auto* Stubborn = new TStubbornWindow;
        // The factory hands out the same stubborn window and the test never deletes it.
        SetConfigWindowFactory([Stubborn] { return Stubborn; });
        TRecordedRun Run;
        TTarnvoxProgram Program(Run.Hooks());
        QVERIFY(Program.Start());
        ShowConfigWindow();
        QVERIFY(Stubborn->isVisible());

        // Queued with no delay, so Exit fires only once Exec's event loop is running.
        QTimer::singleShot(0, Program.dmMain()->acExit, &QAction::trigger);
        QTimer Guard;
        Guard.setSingleShot(true);
        // If Exit never ends the loop, the guard ends it after 20 seconds with 99 and the
        // comparison below fails instead of the run hanging.
        connect(&Guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        Guard.start(20000);
        QCOMPARE(Program.Exec(), 0);
        // Zero proves the window's closeEvent never ran, and the empty message list proves no save
        // question appeared.
        QCOMPARE(Stubborn->CloseAttempts, 0);
        QCOMPARE(Messages.Texts(), QStringList());
        Program.Finish();
        // Finish stops the worker as its final step.
        QCOMPARE(Run.Steps.last(), QString("StopWorker"));
        QVERIFY(!ExistingConfigWindow());
    }

    void terminationSignalEndsTheRunLikeExit()
    {
        TRecordedRun Run;
        TTarnvoxProgram Program(Run.Hooks());
        QVERIFY(Program.Start());
        // The handler is installed after Start, and the signal is raised only from inside the
        // running loop.
        InstallTerminationHandler();
        QTimer::singleShot(0, [] { raise(SIGTERM); });
        QTimer Guard;
        Guard.setSingleShot(true);
        connect(&Guard, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        Guard.start(20000);
        // A termination signal ends Exec with 0, the same result as the Exit command; the guard
        // returns 99 if it does not.
        QCOMPARE(Program.Exec(), 0);
        Program.Finish();
        QCOMPARE(Run.Steps.last(), QString("StopWorker"));
    }

    void aboutBox()
    {
        TfmAbout About;
        // Fixed 410 by 310 box with no frame.
        QCOMPARE(About.size(), QSize(410, 310));
        QVERIFY(About.windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(About.lblVersion->text(), QString::fromStdString(tvx::ProgramVersionString()));
        // Checks that the built version string differs from this placeholder form.
        QVERIFY(About.lblVersion->text() != "0.0.0.0000");
        QCOMPARE(About.lblVersion->font().pixelSize(), 13);
        QVERIFY(About.lblVersion->font().bold());

        // Balloon: rounded corners cut away, the pointer below the body at the left.
        const QRegion Mask = About.mask();
        QVERIFY(!Mask.isEmpty());
        QVERIFY(Mask.contains(QPoint(205, 150)));
        QVERIFY(!Mask.contains(QPoint(0, 0)));
        QVERIFY(!Mask.contains(QPoint(409, 0)));
        QVERIFY(!Mask.contains(QPoint(300, 305)));
        QVERIFY(Mask.contains(QPoint(25, 300)));

        for (TLinkLabel* Link : {About.lblProdPage, About.lblForum}) {
            QCOMPARE(Link->cursor().shape(), Qt::PointingHandCursor);
            QVERIFY(Link->font().underline());
            QCOMPARE(Link->palette().color(QPalette::WindowText), QColor(Qt::blue));
        }
        QCOMPARE(About.lblProdPage->text(), QString(TarnvoxHomePage));
        QCOMPARE(About.lblForum->text(), QString(TarnvoxForumPage));

        // Links open the browser and leave the box open; anything else closes it.
        About.show();
        // Clicking either link opens its page through the recorded hook and does not close the
        // box.
        QTest::mouseClick(About.lblProdPage, Qt::LeftButton);
        QTest::mouseClick(About.lblForum, Qt::LeftButton);
        QCOMPARE(Opened, QList<QUrl>({QUrl(TarnvoxHomePage), QUrl(TarnvoxForumPage)}));
        QVERIFY(About.isVisible());
        QTest::mouseClick(About.findChild<QLabel*>("lblCopyright"), Qt::LeftButton);
        QVERIFY(!About.isVisible());
        About.show();
        // A click on the background at (300,60) also closes it.
        QTest::mouseClick(About.imgBack, Qt::LeftButton, {}, QPoint(300, 60));
        QVERIFY(!About.isVisible());
    }

    void aboutCommandShowsTheBoxModally()
    {
        TdmMain Dm;
        QString Version;
        // Runs inside the modal loop that trigger starts; it reads the version and closes the box
        // with a background click. If no modal box is active it does nothing, and the empty
        // Version then fails the comparison.
        QTimer::singleShot(0, [&Version] {
            auto* About = qobject_cast<TfmAbout*>(QApplication::activeModalWidget());
            if (!About) return;
            Version = About->lblVersion->text();
            QTest::mouseClick(About->imgBack, Qt::LeftButton);
        });
        Dm.acAbout->trigger();
        QCOMPARE(Version, QString::fromStdString(tvx::ProgramVersionString()));
        // No modal widget remains once trigger returns.
        QVERIFY(!QApplication::activeModalWidget());
    }

    void splashClosedByAClick()
    {
        QPointer<TfmAbout> Splash;
        // ShowSplashScreen blocks until the box ends and reports how it ended; 60 seconds is long
        // enough that only the click can end it.
        const TSplashEnd End = ShowSplashScreen(60000, [&Splash](TfmAbout* About) {
            Splash = About;
            // The click is queued with the box as context, so it is dropped if the box is already
            // gone.
            QTimer::singleShot(0, About, [About] { QTest::mouseClick(About->imgBack, Qt::LeftButton); });
        });
        QCOMPARE(End, TSplashEnd::Clicked);
        // The guarded pointer is null, so the box was destroyed and not just hidden.
        QVERIFY(!Splash);
    }

    void splashClosesByItself()
    {
        QPointer<TfmAbout> Splash;
        bool WasVisible = false;
        // 30 ms ends the splash on its timer alone.
        const TSplashEnd End = ShowSplashScreen(30, [&](TfmAbout* About) {
            Splash = About;
            // The box is already visible when the callback receives it.
            WasVisible = About->isVisible();
        });
        QCOMPARE(End, TSplashEnd::TimedOut);
        QVERIFY(WasVisible);
        QVERIFY(!Splash);
    }

    void stopDragonInfEndsTheFirstMatchOnly()
    {
        // Two copies of a harmless program whose file name holds the text in
        // another letter case among other letters; a unique tail keeps every
        // other process of this user out of reach.
        const QString Word = UniqueWord();
        // The file name holds the searched text in mixed case with other letters before it, so the
        // match must ignore case and accept the text anywhere in the name.
        const fs::path Dummy = ProgramDir.path() / ("sleep-tarnvoxDi-" + Word.toStdString());
        fs::copy_file("/bin/sleep", Dummy, fs::copy_options::overwrite_existing);
        QProcess A, B;
        A.start(QString::fromStdString(Dummy.string()), {"60"});
        QVERIFY(A.waitForStarted());
        B.start(QString::fromStdString(Dummy.string()), {"60"});
        QVERIFY(B.waitForStarted());
        // The copy with the lower process id is taken to be the one matched first.
        QProcess* First = A.processId() < B.processId() ? &A : &B;
        QProcess* Second = First == &A ? &B : &A;

        // The search text is upper case while the file name is mixed, and true means a process was
        // ended.
        QVERIFY(StopDragonInf(("TARNVOXDI-" + Word.toUpper()).toStdString()));
        QVERIFY(First->waitForFinished(10000));
        // A crash exit is what QProcess reports for a process ended by a signal rather than by
        // exiting itself.
        QCOMPARE(First->exitStatus(), QProcess::CrashExit);
        QCOMPARE(First->error(), QProcess::Crashed);
        QCOMPARE(Second->state(), QProcess::Running);

        // Ends the second copy so that no process matches any more; the next call then returns
        // false.
        Second->kill();
        Second->waitForFinished();
        QVERIFY(!StopDragonInf(("TARNVOXDI-" + Word.toUpper()).toStdString()));
        // The worker text the program searches for by default.
        QCOMPARE(QString(WorkerProcessText), QString("TARNVOXDI"));
    }

    // Exceptions thrown from slots and timers are caught and shown; after InstallErrorHandler the
    // text gains a prefix and an OK button.
    void errorHandlerShowsTheMessage()
    {
        TMessageRecorder Messages;
        QPushButton Button;
        connect(&Button, &QPushButton::clicked, [] { throw std::runtime_error("Class not registered"); });
        Button.show();

        // Before the settings window installs the handler: the message alone.
        QTest::mouseClick(&Button, Qt::LeftButton);
        InstallErrorHandler();
        QTest::mouseClick(&Button, Qt::LeftButton);
        // Errors from timers and other queued work are caught too.
        QTimer::singleShot(0, [] { throw std::runtime_error("late"); });
        // The queued timer exception arrives later, so this waits until all three messages are in.
        QTRY_COMPARE(Messages.Texts().size(), 3);
        QCOMPARE(Messages.Texts(),
                 QStringList({"Class not registered", "Tarnvox Error Message:Class not registered",
                              "Tarnvox Error Message:late"}));
        // Request 1 is the first message shown after the handler was installed.
        QCOMPARE(Messages.Requests().at(1).Buttons, TMsgDlgButtons::mbOK);
    }

    // Queued answers are used in order, mrNo then mrCancel; once the queue is empty the recorder
    // answers mrYes.
    void messageRecorderAnswers()
    {
        TMessageRecorder Messages;
        Messages.SetNextAnswer(mrNo);
        Messages.SetNextAnswer(mrCancel);
        QVERIFY(!Confirm("Delete?"));
        QCOMPARE(ConfirmCancel("Save?"), mrCancel);
        QCOMPARE(ConfirmCancel("Save again?"), mrYes);
        ShowWarning("No product selected.");
        // Request 1 is the first ConfirmCancel, which offers Yes, No and Cancel; request 3 is the
        // warning.
        QCOMPARE(Messages.Requests().at(1).Buttons, TMsgDlgButtons::mbYesNoCancel);
        QCOMPARE(Messages.Requests().at(3).Type, TMsgDlgType::mtWarning);
        QCOMPARE(Messages.Texts().size(), 4);
    }

    // MergeForm turns a top-level form into a child page that fills its parent and takes the
    // parent's look.
    void mergeFormEmbedsAPage()
    {
        QWidget Parent;
        Parent.resize(300, 200);
        QPalette P = Parent.palette();
        P.setColor(QPalette::Window, QColor(10, 20, 30));
        Parent.setPalette(P);
        Parent.show();

        // Created with no parent and a red, self-filled background, so the checks below show that
        // merging reparents it and drops its own fill and colour.
        auto* Form = new QWidget(nullptr, Qt::Window);
        Form->setAutoFillBackground(true);
        QPalette FP = Form->palette();
        FP.setColor(QPalette::Window, Qt::red);
        Form->setPalette(FP);

        MergeForm(Form, &Parent);
        QCOMPARE(Form->parentWidget(), &Parent);
        QVERIFY(!Form->isWindow());
        QVERIFY(Form->isVisible());
        QVERIFY(!Form->autoFillBackground());
        // The page now shows the parent's window colour instead of its own red.
        QCOMPARE(Form->palette().color(QPalette::Window), QColor(10, 20, 30));
        QVERIFY(Parent.layout());
        QCOMPARE(Parent.layout()->count(), 1);
        // Waits because the layout sizes the page only once events are processed.
        QTRY_COMPARE(Form->geometry(), Parent.rect());

        // Merging again changes nothing.
        MergeForm(Form, &Parent);
        // A second merge into the same parent adds no second layout item.
        QCOMPARE(Parent.layout()->count(), 1);

        // A parent with its own layout gets the page below what it holds.
        QWidget Host;
        auto* Layout = new QVBoxLayout(&Host);
        Layout->addWidget(new QLabel("ribbon"));
        auto* Page = new QWidget;
        MergeForm(Page, &Host);
        QCOMPARE(Layout->count(), 2);
        // With an existing layout the page is appended, here at index 1 below the label.
        QCOMPARE(Layout->itemAt(1)->widget(), Page);
    }

private:
    // Temporary folder used as the program folder by every test in this object.
    tvxtest::TempDir ProgramDir;
    // URLs the code tried to open, recorded by the hook set in init.
    QList<QUrl> Opened;
};

int main(int argc, char** argv)
{
    // The program's own application object is built before any test, so tests run under it.
    TTarnvoxApplication App(argc, argv);
    ShellTest Test;
    return QTest::qExec(&Test, argc, argv);
}

#include "ShellTest.moc"
