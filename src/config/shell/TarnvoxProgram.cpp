#include "shell/TarnvoxProgram.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSystemTrayIcon>
#include <QTimer>

#include "device/umcUtils.h"
#include "shell/dmcMain.h"
#include "help/fmcAbout.h"
#include "shell/fmcMain.h"
#include "platform/NamedMutex.h"
#include "platform/Processes.h"
#include "platform/Version.h"
#include "shell/umcApplication.h"
#include "settings/umcConfigWindow.h"
#include "shell/umcCrashReport.h"
#include "shell/umcInstanceChannel.h"
#include "shell/umcMessages.h"
#include "shell/umcPictures.h"
#include "shell/umcShell.h"

void StartDragonInf(const std::function<void(const std::string& Path)>& Launch)
{
    try {
        const std::string Path = QDir(ProgramFolder()).filePath(QLatin1String(WorkerFileName)).toStdString();
        if (Launch)
            Launch(Path);
        else
            tvx::StartProgramDetached(Path); // a missing worker is not worth a word
    } catch (...) {
        ShowMessage(QStringLiteral("TarnvoxDI problem"));
    }
}

bool StopDragonInf(const std::string& Text)
{
    const std::optional<tvx::ProcessInfo> Worker = tvx::FindProcessByName(Text);
    return Worker && tvx::TerminateProcess(Worker->pid);
}

TSplashEnd ShowSplashScreen(int TimeMs, const std::function<void(TfmAbout*)>& OnShown)
{
    auto* About = new TfmAbout;
    QEventLoop Loop;
    bool Clicked = false;
    QObject::connect(About, &QDialog::finished, &Loop, [&] {
        Clicked = true;
        Loop.quit();
    });
    About->show();
    if (OnShown) OnShown(About);
    if (About->isVisible()) {
        QTimer::singleShot(TimeMs, &Loop, &QEventLoop::quit);
        Loop.exec();
    }
    delete About;
    return Clicked ? TSplashEnd::Clicked : TSplashEnd::TimedOut;
}

namespace {

// Start-up timing (bench/desktop): when TARNVOX_READY_FILE names a file, it
// is created once the message loop has taken its first turn, the tray icon
// shown.
void NoteReadyWhenLoopRuns()
{
    const QString File = qEnvironmentVariable("TARNVOX_READY_FILE");
    if (File.isEmpty()) return;
    // A file that cannot be made shows as a start that never ends.
    QTimer::singleShot(0,
                       [File] { [[maybe_unused]] const bool Made = QFile(File).open(QIODevice::WriteOnly); });
}

} // namespace

TTarnvoxProgram::TTarnvoxProgram(TProgramHooks Hooks) : FHooks(std::move(Hooks)) {}

TTarnvoxProgram::~TTarnvoxProgram()
{
    Finish();
}

TfmMain* TTarnvoxProgram::fmMain() const
{
    return FMainForm;
}

TdmMain* TTarnvoxProgram::dmMain() const
{
    return FDataModule;
}

TInstanceChannel* TTarnvoxProgram::InstanceChannel() const
{
    return FChannel;
}

void TTarnvoxProgram::Step(const char* Name)
{
    if (FHooks.OnStep) FHooks.OnStep(QLatin1String(Name));
}

bool TTarnvoxProgram::Start()
{
    MCRegistry();

    Step("StartDragonInf");
    StartDragonInf(FHooks.LaunchWorker);

    Step("InitApplication");
    // A tray program: closing its last window does not end it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(ProgramIcon());

    Step("SingleInstanceLock");
    try {
        FMutex = std::make_unique<tvx::NamedMutex>(SingleInstanceMutexName);
    } catch (const std::exception& E) {
        // Without the lock a second copy cannot be refused, but this one
        // works as well as ever.
        ShowWarning(QStringLiteral("Tarnvox cannot make sure that it runs only once: %1")
                        .arg(QString::fromLocal8Bit(E.what())));
    }
    if (FMutex && FMutex->AlreadyExists()) {
        Step("AlreadyActive");
        ShowMessage(QStringLiteral("Tarnvox is Already Active!"));
        // Relaunching from the desktop's menu should not be a dead end.
        TInstanceChannel::RequestShow(QLatin1String(SingleInstanceMutexName));
        FMutex.reset();
        FFinished = true;
        return false;
    }

    Step("ShowSplashScreen");
    if (FHooks.SplashTime > 0) ShowSplashScreen(FHooks.SplashTime, FHooks.OnSplashShown);

    // The main window is never shown; nothing else to hide here.
    Step("HideApplication");

    Step("ApplicationTitle");
    QApplication::setApplicationName(QLatin1String(ApplicationTitle));

    Step("fmMain");
    FMainForm = new TfmMain;

    Step("dmMain");
    FDataModule = new TdmMain;

    Step("InstanceChannel");
    FChannel = new TInstanceChannel;
    FChannel->OnShowRequest = [] { ShowConfigWindow(); };
    FChannel->Listen(QLatin1String(SingleInstanceMutexName));

    // With no tray to live in, an invisible program could not be reached:
    // the window opens at once, and closing it ends the program.
    SetTrayQuery(FHooks.TrayAvailable ? FHooks.TrayAvailable
                                      : std::function<bool()>([] { return QSystemTrayIcon::isSystemTrayAvailable(); }));
    if (!ProgramInTray()) {
        Step("ShowConfigWindow");
        ShowConfigWindow();
    }
    return true;
}

int TTarnvoxProgram::Exec()
{
    Step("MessageLoop");
    NoteReadyWhenLoopRuns();
    return QApplication::exec();
}

void TTarnvoxProgram::Finish()
{
    if (FFinished) return;
    FFinished = true;
    Step("StopDragonInf");
    delete FChannel;
    FMutex.reset();
    if (FHooks.StopWorker)
        FHooks.StopWorker();
    else
        StopDragonInf();
    delete ExistingConfigWindow();
    delete FDataModule;
    delete FMainForm;
    SetTrayQuery(nullptr);
}

int TTarnvoxProgram::Run()
{
    try {
        InstallCrashReporter(GetMCAppDataFolder(true), ApplicationTitle, tvx::ProgramVersionString());
    } catch (const std::exception&) {
        // No folder for reports: the program runs without them.
    }
    if (!Start()) return 0;
    InstallTerminationHandler();
    const int Result = Exec();
    Finish();
    return Result;
}
