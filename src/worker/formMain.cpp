/*
 * Runs as an invisible window that forwards the devices' voice-command and microphone reports to a
 * speech recognizer. Construction builds the menu actions, then FormCreate opens the log, starts
 * the device manager and the socket notifier on its event descriptor, loads the command database
 * and looks for a recognizer. Device input flows from the notifier through ProcessEvents and
 * OnInput into DeviceInput, which calls DoVoiceCommand or DoMicCommand; these call the linked
 * recognizer, running detection again first if no link exists. A log that cannot be opened or
 * written is reported once to stderr and the system log, and routing goes on. FormDestroy, run by
 * the destructor, releases everything in an order that lets the log take the last reports before
 * it closes.
 */
#include "worker/formMain.h"

#include <QAction>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QSocketNotifier>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <thread>

#include "actions/umcActionConsts.h"
#include "device/umcHIDManager.h"
#include "platform/SystemLog.h"
#include "recognizer/CESLogFile.h"
#include "recognizer/SpeechPrograms.h"
#include "recognizer/umcDgnLink10.h"
#include "recognizer/umcDgnLink11.h"
#include "shell/umcCommandEditorHook.h"
#include "shell/umcMessages.h"
#include "shell/umcShell.h"

namespace {

// Problems the worker's own log cannot take: stderr and the system log.
void ReportProblem(const std::string& Text)
{
    std::fprintf(stderr, "TarnvoxDI: %s\n", Text.c_str());
    // The same text also goes to the system log under the program's tag, so it survives when
    // stderr is not kept.
    tvx::SystemLog("TarnvoxDI").Error(Text);
}

} // namespace

TformMain::TformMain(TWorkerOptions Options, QWidget* Parent) : QWidget(Parent), FOptions(std::move(Options))
{
    setObjectName(QStringLiteral("formMain"));
    setWindowTitle(QString::fromLatin1(WorkerTitle));
    // The actions are built before FormCreate, whose detection pumps the event loop, so every
    // action member is set by then.
    CreateActions();
    FormCreate();
}

TformMain::~TformMain()
{
    FormDestroy();
}

void TformMain::CreateActions()
{
    auto NewAction = [this](const char* Name, const QString& Caption) {
        // Each action is parented to the form, so Qt deletes it with the window.
        auto* A = new QAction(Caption, this);
        A->setObjectName(QLatin1String(Name));
        return A;
    };
    acCommandDB = NewAction("acCommandDB", QStringLiteral("Command Database..."));
    acCheckforUpdates = NewAction("acCheckforUpdates", QStringLiteral("Check for Updates"));
    acCheckforUpdates->setEnabled(false);
    acForum = NewAction("acForum", QStringLiteral("Forum"));
    acTarnvox = NewAction("acTarnvox", QStringLiteral("Tarnvox Home"));
    acOrvaneHome = NewAction("acOrvaneHome", QStringLiteral("Orvane Zorazo"));
    acHelpContents = NewAction("acHelpContents", QStringLiteral("Help &Contents"));
    acHelpContents->setShortcut(QKeySequence(Qt::Key_F1));
    acAbout = NewAction("acAbout", QStringLiteral("&About"));
    acExit = NewAction("acExit", QStringLiteral("Exit"));

    connect(acCommandDB, &QAction::triggered, this, [] { OpenCommandEditor(); });
    connect(acForum, &QAction::triggered, this, [] { ShellOpen(QUrl(QLatin1String(TarnvoxForumPage))); });
    connect(acTarnvox, &QAction::triggered, this, [] { ShellOpen(QUrl(QLatin1String(TarnvoxHomePage))); });
    connect(acOrvaneHome, &QAction::triggered, this, [] { ShellOpen(QUrl(QLatin1String(OrvaneHomePage))); });
    connect(acHelpContents, &QAction::triggered, this, [] { ShellOpenFile(HelpContentsFile()); });
    // The about action does nothing.
    connect(acExit, &QAction::triggered, this, [this] {
        close();
        QCoreApplication::quit();
    });

    // The worker offers no notification-area icon, so nothing opens this menu.
    pmTray = new QMenu(this);
    pmTray->setObjectName(QStringLiteral("pmTray"));
    pmTray->addAction(acCommandDB);
    pmTray->addSeparator();
    pmTray->addAction(acCheckforUpdates);
    pmTray->addSeparator();
    pmTray->addAction(acForum);
    pmTray->addAction(acTarnvox);
    pmTray->addAction(acOrvaneHome);
    pmTray->addSeparator();
    pmTray->addAction(acHelpContents);
    pmTray->addAction(acAbout);
    pmTray->addSeparator();
    pmTray->addAction(acExit);
}

void TformMain::FormCreate()
{
    // The form is hidden before and after detection, because detection runs the event loop while
    // it waits.
    hide();
    // Both links are cleared so DetectDragon, which returns at once when either is set, really
    // searches.
    FDNSLink11.reset();
    FDNSLink10.reset();

    CesLogFile = std::make_unique<TCESLogFile>();
    // An empty folder keeps the log file's own default location.
    if (!FOptions.LogFolder.empty()) CesLogFile->SetFolder(FOptions.LogFolder);
    try {
        // A log that cannot be opened is reported once through LogProblem; the worker goes on
        // without it.
        CesLogFile->OpenLogFile();
    } catch (const std::exception& E) {
        LogProblem(E);
    }

    try {
        FManager = std::make_unique<TmcHIDManager>();
        // Only the report is used; product, device and size are passed through and ignored by
        // DeviceInput.
        FManager->OnInput = [this](TmcHIDProduct* AProduct, TmcHIDDevice* ADevice,
                                   const TJoystickReports& Report,
                                   uint16_t Size) { DeviceInput(AProduct, ADevice, Report, Size); };
        // The notifier is parented to the form and fires on the manager's descriptor, so device
        // events are handled on the main thread.
        FNotifier = new QSocketNotifier(FManager->EventFd(), QSocketNotifier::Read, this);
        connect(FNotifier, &QSocketNotifier::activated, this, [this] {
            // A hidden program has no one to show a device failure to.
            try {
                // The check guards against a notifier firing after the manager has been released.
                if (FManager) FManager->ProcessEvents();
            } catch (const std::exception& E) {
                ReportProblem(std::string("device events: ") + E.what());
            }
        });
    } catch (const std::exception& E) {
        // Without device access there is nothing to route; the worker stays
        // (the configuration program expects it) and says why.
        ReportProblem(std::string("no device access: ") + E.what());
        // A null manager means Manager() returns null and FormDestroy has no manager to release.
        FManager.reset();
    }

    FCmdDB = NewCommandDB();

    DetectDragon();
    hide();
}

void TformMain::FormDestroy()
{
    // The device notifier is disabled and deleted before the manager is released, so no activation
    // can reach a destroyed manager.
    FCmdDB.reset();
    if (FNotifier) {
        FNotifier->setEnabled(false);
        delete FNotifier;
        FNotifier = nullptr;
    }
    FManager.reset();
    FDNSLink11.reset();
    FDNSLink10.reset();
    if (FProgramReports) {
        // Programs still running end with the worker; the log says which.
        FProgramReports->EndPrograms();
        TakeProgramReports();
        delete FReportNotifier;
        FReportNotifier = nullptr;
        FProgramReports.reset();
    }
    // The log is closed last so every step above can still write to it.
    if (CesLogFile) {
        try {
            CesLogFile->CloseLogFile();
        } catch (const std::exception& E) {
            LogProblem(E);
        }
    }
    CesLogFile.reset();
}

void TformMain::LogProblem(const std::exception& E)
{
    // Only the first log failure is reported; later ones are dropped without a word.
    if (FLogProblemReported) return;
    FLogProblemReported = true;
    ReportProblem(std::string(E.what()) + " (voice commands are still routed)");
}

void TformMain::WriteLog(const std::string& Text)
{
    // With no log object the text is dropped.
    if (!CesLogFile) return;
    try {
        // The text is handed over through StdErrorMsg and then written by OWCStdErrorMsg.
        CesLogFile->StdErrorMsg = Text;
        CesLogFile->OWCStdErrorMsg();
    } catch (const std::exception& E) {
        LogProblem(E);
    }
}

bool TformMain::DisplayAvailable() const
{
    // An explicit option wins over the platform check, so a caller can force either behavior.
    if (FOptions.DisplayAvailable) return *FOptions.DisplayAvailable;
    const QString Platform = QGuiApplication::platformName();
    // An empty platform name counts as no display, as do offscreen and minimal.
    return !Platform.isEmpty() && Platform != QLatin1String("offscreen") &&
           Platform != QLatin1String("minimal");
}

TDgnLinkReports TformMain::LinkReports()
{
    TDgnLinkReports Reports;
    // Recognizer errors go to a message box only when a display exists; otherwise they go to the
    // log.
    Reports.ShowError = [this](const std::string& Text) {
        if (DisplayAvailable())
            ShowMessage(QString::fromUtf8(Text.data(), qsizetype(Text.size())));
        else
            WriteLog(Text);
    };
    Reports.Log = [this](const std::string& Text) { WriteLog(Text); };
    return Reports;
}

void TformMain::DetectDragon()
{
    // An existing link, of either release, skips detection.
    if (FDNSLink11 || FDNSLink10) return;
    FDNSLink11 = std::make_unique<TDgnLink11>(LinkReports());
    if (!FDNSLink11->EngineInitialized()) {
        // The recognizer may still be starting. Reports handled meanwhile go
        // to this first link.
        for (int Pass = 0; Pass < 11; ++Pass) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The old link is released before the second one is made, so only one release-11 link
        // exists at a time.
        FDNSLink11.reset();
        FDNSLink11 = std::make_unique<TDgnLink11>(LinkReports());
    }
    if (FDNSLink11->EngineInitialized()) {
        WriteLog("Dragon 11 Detected");
        ConnectProgramReports(*FDNSLink11);
        return;
    }
    // The failed release-11 link is dropped before release 10 is tried, so at most one link is
    // ever set.
    FDNSLink11.reset();
    FDNSLink10 = std::make_unique<TDgnLink10>(LinkReports());
    if (!FDNSLink10->EngineInitialized()) {
        FDNSLink10.reset();
        return;
    }
    WriteLog("Dragon 10 Detected");
    ConnectProgramReports(*FDNSLink10);
}

void TformMain::ConnectProgramReports(TDgnLink& Link)
{
    IUnknown* Engine = Link.EngineObject();
    // Only one report connection is made; later links reuse it.
    if (!Engine || FProgramReports) return;
    tvxcom::ComPtr<ISpeechProgramReports> Reports;
    if (FAILED(Engine->QueryInterface(ISpeechProgramReports::iid, Reports.putVoid())) || !Reports) return;
    LONG Fd = -1;
    // ReportEvent supplies a descriptor that becomes readable when reports wait; a negative one
    // means none is offered.
    if (FAILED(Reports->ReportEvent(&Fd)) || Fd < 0) return;
    FProgramReports = std::move(Reports);
    FReportNotifier = new QSocketNotifier(int(Fd), QSocketNotifier::Read, this);
    connect(FReportNotifier, &QSocketNotifier::activated, this, [this] { TakeProgramReports(); });
    WriteLog("Speech program link detected");
}

void TformMain::TakeProgramReports()
{
    if (!FProgramReports) return;
    tvxcom::Bstr Lines;
    if (FAILED(FProgramReports->TakeReports(Lines.put()))) return;
    const std::string Text = Lines.utf8();
    size_t Start = 0;
    // Reports are split on newlines and each nonempty line is logged; for example "a\n\nb" logs
    // "a" then "b", and a trailing newline adds no empty entry.
    while (Start < Text.size()) {
        size_t End = Text.find('\n', Start);
        if (End == std::string::npos) End = Text.size();
        if (End > Start) WriteLog(Text.substr(Start, End - Start));
        Start = End + 1;
    }
}

void TformMain::DeviceInput(TmcHIDProduct*, TmcHIDDevice*, const TJoystickReports& InputReport, uint16_t)
{
    switch (InputReport.CmdType()) {
    case ct_VoiceCommand:
        // The payload is narrowed to int16_t, so a value with the top bit of its low 16 bits set
        // becomes negative and DoVoiceCommand drops it.
        DoVoiceCommand(int16_t(InputReport.Payload()));
        break;
    case ct_MicControl:
        switch (InputReport.Payload()) {
        case mct_MicOn:
            DoMicCommand(sreMicOn);
            break;
        case mct_MicOff:
            DoMicCommand(sreMicOff);
            break;
        case mct_MicSleeping:
            DoMicCommand(sreMicSleeping);
            break;
        // Unknown microphone payloads change nothing.
        default:
            break;
        }
        break;
    default:
        break; // button events
    }
}

void TformMain::DoVoiceCommand(int CommandID)
{
    // Zero and negative IDs name no command.
    if (CommandID <= 0) return;
    // Each report that arrives while no recognizer is linked runs detection again, including its
    // wait of about 1.1 s.
    if (!FDNSLink11 && !FDNSLink10) DetectDragon();
    std::string Name;
    try {
        // An ID with no entry in the database ends the call without a log line.
        std::optional<std::string> Found = CommandNameByID(*FCmdDB, CommandID);
        if (!Found) return;
        Name = std::move(*Found);
    } catch (const std::exception& E) {
        // An unreadable database routes nothing; it is read again at the next report.
        ReportProblem(E.what());
        return;
    }
    // The command is logged even when no link exists; it is then logged but not sent.
    WriteLog("Voice Command detected:" + Name);
    // Release 11 is tried first; detection leaves at most one link set.
    if (FDNSLink11)
        FDNSLink11->SendDNSCommand(tvx::speech::PhraseOf(Name), CommandID);
    else if (FDNSLink10)
        FDNSLink10->SendDNSCommand(tvx::speech::PhraseOf(Name), CommandID);
}

void TformMain::DoMicCommand(TZorazoRecEngMicModes Mode)
{
    // The microphone request is logged even when no recognizer is found.
    if (!FDNSLink11 && !FDNSLink10) DetectDragon();
    WriteLog("Mic Command detected");
    if (FDNSLink11)
        FDNSLink11->SetDgnMode(Mode);
    else if (FDNSLink10)
        FDNSLink10->SetDgnMode(Mode);
}
