// The worker's main window in-process: routing of device reports to the
// simulated recognizer, detection, the log lines, failures, the actions and
// the shutdown order. Devices come from an emulator on a thread of this
// process.
#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "actions/umcActionConsts.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "platform/SystemLog.h"
#include "recognizer/SimRecognizerSupport.h"
#include "recognizer/umcDgnLink10.h"
#include "recognizer/umcDgnLink11.h"
#include "shell/umcCommandEditorHook.h"
#include "shell/umcMessages.h"
#include "shell/umcShell.h"
#include "worker/CommandFile.h"
#include "worker/formMain.h"

using Lines = std::vector<std::string>;

namespace {

// A report as the device layer hands it to the form. Only the command type and the payload are
// set.
TJoystickReports Report(uint16_t CmdType, uint16_t Payload)
{
    TJoystickReports R;
    R.SetCmdType(CmdType);
    R.SetPayload(Payload);
    return R;
}

// Log lines without their CR and date-time stamp (" " + date [+ " " + time]).
Lines LogTexts(const std::filesystem::path& File)
{
    // Each line is read, its CR dropped, and its trailing stamp cut off.
    Lines Out;
    for (std::string L : simtest::ReadLines(File)) {
        if (!L.empty() && L.back() == '\r') L.pop_back();
        // Start and end lines are cut after their first colon, which drops whatever follows it.
        if (L.rfind("Logging ", 0) == 0) {
            Out.push_back(L.substr(0, L.find(':') + 1));
            continue;
        }
        // Messages end with " <date>" or " <date> <time>"; the date holds a '/'.
        size_t Slash = L.rfind('/');
        // The cut falls on the last space before the last '/', the space that starts the date. A
        // line with no '/' is kept whole, so the " \r" line ends up as " ".
        size_t Cut = Slash == std::string::npos ? std::string::npos : L.rfind(' ', Slash);
        Out.push_back(Cut == std::string::npos ? L : L.substr(0, Cut));
    }
    return Out;
}

} // namespace

// The tests run in one process. initTestCase starts an emulator thread and plugs one device for
// the whole run. init resets the recognizer registration and settings, the journal, the log and
// the command database before every test. Each test builds its own form, either feeding it reports
// directly through DeviceInput or sending them through the emulated device with Execute.
class WorkerFormTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<tvxtest::TempDir> Root;
    std::unique_ptr<tvx::devsim::TDevsimServerThread> Devsim;
    std::filesystem::path Journal, LogFolder;
    int DeviceId = 0;

    // When the options name no log folder, the shared one is used, so Log() reads this form's log.
    std::unique_ptr<TformMain> NewForm(TWorkerOptions Options = {})
    {
        if (Options.LogFolder.empty()) Options.LogFolder = LogFolder;
        return std::make_unique<TformMain>(Options);
    }
    Lines Calls() const { return simtest::ReadLines(Journal); }
    Lines Log() const { return LogTexts(LogFolder / "TarnvoxDI1.log"); }
    // Calls start over once the journal file is removed.
    void ClearCalls() { std::filesystem::remove(Journal); }
    static void WriteCommands(const std::vector<std::pair<int, std::string>>& Commands)
    {
        workertest::WriteCommands(Commands);
    }
    // Has the emulated device send one command report (as a stored command
    // action would); it arrives through the form's event loop.
    void Execute(uint16_t CmdType, uint16_t Payload)
    {
        // The record uses the same layout as the stored table's records: command type in word 4
        // and payload in word 6. The event and button index are left at their defaults.
        TmcDeviceActionRec Rec;
        Rec.ObjectID = ot_Button;
        Rec.ActionType = at_Command;
        Rec.SetWord(4, CmdType);
        Rec.SetWord(6, Payload);
        // The record is taken as 12 bytes here. Hex holds 24 digits plus a terminator; each
        // snprintf writes two digits and a NUL, and the next call writes over that NUL.
        uint8_t Bytes[12];
        Rec.ToBytes(Bytes);
        char Hex[25];
        for (int I = 0; I < 12; ++I)
            std::snprintf(Hex + 2 * I, 3, "%02X", Bytes[I]);
        tvx::devsim::TDevsimClient Client(Devsim->SocketPath());
        // The device sends the report as if a stored action had fired. The report reaches the form
        // through its event loop, not before this call returns, so tests poll the journal.
        Client.Command({"execute", std::to_string(DeviceId), Hex});
    }

private slots:
    void initTestCase()
    {
        Root = std::make_unique<tvxtest::TempDir>();
        Journal = *Root / "journal.txt";
        LogFolder = *Root / "bin";
        std::filesystem::create_directories(LogFolder);
        tvx::devsim::TServerOptions O;
        O.SocketPath = (*Root / "devsim.sock").string();
        Devsim = std::make_unique<tvx::devsim::TDevsimServerThread>(O);
        // This is set before any form exists, so every form finds this thread's socket.
        qputenv("TARNVOX_DEVSIM", QByteArray::fromStdString(O.SocketPath));
        // The device id is kept for Execute, which addresses the device by it.
        DeviceId = tvx::devsim::TDevsimClient(O.SocketPath).Plug("tabor");
        QCOMPARE(simtest::RegisterSimRecognizer(), S_OK);
    }

    void init()
    {
        // Registration is repeated before each test because
        // noRecognizerAtStartIsFoundAtTheFirstReport changes it.
        QCOMPARE(simtest::RegisterSimRecognizer(), S_OK);
        simtest::ClearSettings();
        simtest::SetSetting(simrec::kJournal, Journal.string());
        ClearCalls();
        std::filesystem::remove(LogFolder / "TarnvoxDI1.log");
        // Identifier 8 mixes ASCII capitals with escaped non-ASCII bytes for the lowering row. The
        // literal is split because "b" and "e" are hex digits that the escape before them would
        // otherwise take in.
        WriteCommands({{7, "Next Field"},
                       {8, "\xC3\x84RGER \xC3\x9C"
                           "ber ALL"},
                       {12, "Dictation Mode"}});
    }

    void cleanupTestCase()
    {
        // The emulator thread stops before the folder that holds its socket is removed.
        Devsim.reset();
        Root.reset();
    }

    void startUpDetectsRelease11AndLogsIt()
    {
        auto Form = NewForm();
        // With default settings the release 11 link is made, the window stays hidden, and the log
        // has only the start and detection lines.
        QVERIFY(Form->DNSLink11());
        QVERIFY(!Form->DNSLink10());
        QVERIFY(Form->isHidden());
        QCOMPARE(Form->windowTitle(), QStringLiteral("Tarnvox Dragon Interface"));
        QCOMPARE(Log(), (Lines{"Logging started:", "Dragon 11 Detected"}));
    }

    void release10WithOneItemUsesTheRelease10Link()
    {
        // The simulated recognizer reports release 10, so only the release 10 link is made.
        simtest::SetSetting(simrec::kRelease, "10");
        auto Form = NewForm();
        QVERIFY(!Form->DNSLink11());
        QVERIFY(Form->DNSLink10());
        QCOMPARE(Log(), (Lines{"Logging started:", "Dragon 10 Detected"}));
        // A direct DeviceInput call is handled before it returns, so the journal can be checked at
        // once.
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        QCOMPARE(Calls().back(), std::string("RecognitionMimic(\"next field\", 7)"));
    }

    void routing_data()
    {
        // Each row gives a command type (1 voice command, 2 mic control, 0 button event, 3
        // unknown), a payload, the expected journal call and the expected log line. An empty call
        // or log line means that the report must produce neither.
        QTest::addColumn<int>("CmdType");
        QTest::addColumn<int>("Payload");
        QTest::addColumn<QString>("Call");
        QTest::addColumn<QString>("LogLine");
        QTest::newRow("voice command") << 1 << 7 << "RecognitionMimic(\"next field\", 7)"
                                       << "Voice Command detected:Next Field";
        // Only ASCII A to Z are lowered: the escaped bytes stay as they are while "RGER" and "ALL"
        // become lower case. The log line keeps the name exactly as stored.
        QTest::newRow("only A to Z lowered")
            << 1 << 8
            << "RecognitionMimic(\"\xC3\x84rger \xC3\x9C"
               "ber all\", 8)"
            << QString::fromUtf8("Voice Command detected:\xC3\x84RGER \xC3\x9C"
                                 "ber ALL");
        // Identifiers 0, 0xFFFF and 0x8000, and one missing from the database, are all dropped
        // without a call or a log line.
        QTest::newRow("identifier 0") << 1 << 0 << ""
                                      << "";
        QTest::newRow("identifier -1") << 1 << 0xFFFF << ""
                                       << "";
        QTest::newRow("identifier 0x8000") << 1 << 0x8000 << ""
                                           << "";
        QTest::newRow("unknown identifier") << 1 << 99 << ""
                                            << "";
        // Mic codes are mapped before the call: 1 to 2, 2 to 1 and 3 to 3. Codes 0 and 4 are
        // dropped.
        QTest::newRow("mic on") << 2 << 1 << "MicState(2)"
                                << "Mic Command detected";
        QTest::newRow("mic off") << 2 << 2 << "MicState(1)"
                                 << "Mic Command detected";
        QTest::newRow("mic sleep") << 2 << 3 << "MicState(3)"
                                   << "Mic Command detected";
        QTest::newRow("mic code 0") << 2 << 0 << ""
                                    << "";
        QTest::newRow("mic code 4") << 2 << 4 << ""
                                    << "";
        QTest::newRow("button event") << 0 << 7 << ""
                                      << "";
        QTest::newRow("unknown type") << 3 << 7 << ""
                                      << "";
    }

    // Through the emulated device; a voice command 12 afterwards marks the end.
    void routing()
    {
        QFETCH(int, CmdType);
        QFETCH(int, Payload);
        QFETCH(QString, Call);
        QFETCH(QString, LogLine);
        // The form is built first, and the journal is cleared after its start-up so that only the
        // reports' calls remain.
        auto Form = NewForm();
        ClearCalls();
        // The row's report and then the marker go through the emulator in that order.
        Execute(uint16_t(CmdType), uint16_t(Payload));
        Execute(ct_VoiceCommand, 12);
        const std::string End = "RecognitionMimic(\"dictation mode\", 12)";
        // The test waits up to 20 s for the marker's call to come last. Reports are handled in
        // order, so whatever the row's report caused is already in the journal by then.
        QTRY_VERIFY_WITH_TIMEOUT(!Calls().empty() && Calls().back() == End, 20000);
        Lines Expected;
        if (!Call.isEmpty()) Expected.push_back(Call.toStdString());
        Expected.push_back(End);
        // Whole-list compares: the row's call, if any, then the marker, and nothing else, in both
        // the journal and the log.
        QCOMPARE(Calls(), Expected);
        Lines ExpectedLog{"Logging started:", "Dragon 11 Detected"};
        if (!LogLine.isEmpty()) ExpectedLog.push_back(LogLine.toStdString());
        ExpectedLog.push_back("Voice Command detected:Dictation Mode");
        QCOMPARE(Log(), ExpectedLog);
    }

    void noRecognizerAtStartIsFoundAtTheFirstReport()
    {
        // Registered with false, construction finds no link, and the log has only its start line.
        QCOMPARE(simtest::RegisterSimRecognizer(false), S_OK);
        auto Form = NewForm();
        QVERIFY(!Form->DNSLink11() && !Form->DNSLink10());
        QCOMPARE(Log(), (Lines{"Logging started:"}));
        // Nothing to send to, and nothing found yet: the mic report is only logged.
        Form->DeviceInput(nullptr, nullptr, Report(ct_MicControl, 1), 8);
        QVERIFY(!Form->DNSLink11() && !Form->DNSLink10());
        QVERIFY(Calls().empty());

        // Once the recognizer is registered, the next voice report makes the release 11 link
        // first. So the detection line lands between the earlier mic line and the voice line.
        QCOMPARE(simtest::RegisterSimRecognizer(), S_OK);
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        QVERIFY(Form->DNSLink11());
        QCOMPARE(Calls().back(), std::string("RecognitionMimic(\"next field\", 7)"));
        QCOMPARE(Log(), (Lines{"Logging started:", "Mic Command detected", "Dragon 11 Detected",
                               "Voice Command detected:Next Field"}));
    }

    // A report handled during the 1.1 s wait goes to the first link, which
    // tries the engine again for it; then the second link is made.
    void reportDuringTheDetectionWaitUsesTheFirstLink()
    {
        // The recognizer reports itself unavailable, so construction makes no link.
        simtest::SetSetting(simrec::kAvailable, "0");
        auto Form = NewForm();
        QVERIFY(!Form->DNSLink11() && !Form->DNSLink10());
        ClearCalls();
        TformMain* F = Form.get();
        // The lambda is queued on the event loop, which runs during DetectDragon's wait. It makes
        // the recognizer available and handles a report before the wait ends.
        QTimer::singleShot(0, F, [F] {
            simtest::SetSetting(simrec::kAvailable, "1");
            F->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 12), 8);
        });
        Form->DetectDragon();
        QVERIFY(Form->DNSLink11());
        const Lines C = Calls();
        const auto Mimic = std::find(C.begin(), C.end(), "RecognitionMimic(\"dictation mode\", 12)");
        QVERIFY(Mimic != C.end());
        // Two engine creations come before the mimic call and one after it. The one after is the
        // second link, made once the wait is over.
        QCOMPARE(std::count(C.begin(), Mimic, std::string("CreateEngineControl()")), 2);
        QCOMPARE(std::count(Mimic, C.end(), std::string("CreateEngineControl()")), 1);
        // The voice line comes before the detection line, because the report was handled during
        // the wait.
        QCOMPARE(Log(),
                 (Lines{"Logging started:", "Voice Command detected:Dictation Mode", "Dragon 11 Detected"}));
    }

    void editedCommandFileTakesEffectAtTheNextReport()
    {
        auto Form = NewForm();
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        // The file now holds only identifier 7, and the next report reads it afresh.
        WriteCommands({{7, "Previous Field"}});
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        const Lines C = Calls();
        QCOMPARE(Lines(C.end() - 2, C.end()),
                 (Lines{"RecognitionMimic(\"next field\", 7)", "RecognitionMimic(\"previous field\", 7)"}));
    }

    void unreadableCommandFileRoutesNothing()
    {
        auto Form = NewForm();
        // The database is replaced with truncated text. The report after that must produce no
        // call, and a valid file makes routing work again with the same form.
        tvxtest::WriteFile(workertest::CommandFile(), "object TCommandDB\n  Commands = <\n");
        ClearCalls();
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        QVERIFY(Calls().empty());
        WriteCommands({{7, "Next Field"}});
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        QCOMPARE(Calls(), (Lines{"RecognitionMimic(\"next field\", 7)"}));
    }

    void failingCommandGoesToTheLogWithoutADisplay()
    {
        simtest::SetSetting(simrec::kFailCall, "RecognitionMimic");
        TMessageRecorder Boxes;
        // With the display option false, the failure goes only to the log as two lines, the class
        // name and the message. TMessageRecorder collects any message boxes, and it stays empty.
        auto Form = NewForm({{}, false});
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        QVERIFY(Boxes.Texts().isEmpty());
        QCOMPARE(Log(), (Lines{"Logging started:", "Dragon 11 Detected", "Voice Command detected:Next Field",
                               "Exception class name = EDgnLinkError",
                               "Exception message = Simulated failure of RecognitionMimic"}));
    }

    void failingCommandIsShownWithADisplay()
    {
        simtest::SetSetting(simrec::kFailCall, "RecognitionMimic");
        TMessageRecorder Boxes;
        // With the option true, one box shows both lines joined by CR LF.
        auto Form = NewForm({{}, true});
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        QCOMPARE(Boxes.Texts(), QStringList{QStringLiteral("Exception class name = EDgnLinkError\r\n"
                                                           "Exception message = Simulated failure of "
                                                           "RecognitionMimic")});
    }

    void failingMicCallIsLoggedAndLaterReportsStillWork()
    {
        simtest::SetSetting(simrec::kFailCall, "MicState");
        auto Form = NewForm();
        // The failure is logged right after the mic line, and the voice report that follows still
        // reaches the recognizer.
        Form->DeviceInput(nullptr, nullptr, Report(ct_MicControl, 3), 8);
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        QCOMPARE(Log(), (Lines{"Logging started:", "Dragon 11 Detected", "Mic Command detected",
                               "Mic Command failed: Simulated failure of MicState",
                               "Voice Command detected:Next Field"}));
        QCOMPARE(Calls().back(), std::string("RecognitionMimic(\"next field\", 7)"));
    }

    void unwritableLogFolderIsReportedOnceAndCommandsStillFlow()
    {
        std::vector<std::string> Reported;
        // The sink collects system-log messages. It is cleared again before the checks, so a
        // failing check cannot leave it holding a reference to the local vector.
        tvx::SetLogSink(
            [&](const std::string&, tvx::LogEntryType, const std::string& M) { Reported.push_back(M); });
        // The log folder does not exist, and the second option is left unset.
        auto Form = NewForm({*Root / "missing", std::nullopt});
        Form->DeviceInput(nullptr, nullptr, Report(ct_VoiceCommand, 7), 8);
        Form->DeviceInput(nullptr, nullptr, Report(ct_MicControl, 1), 8);
        // The form is destroyed first, so its shutdown writes count too. Exactly one report names
        // the log file, however many lines the form tried to write.
        Form.reset();
        tvx::SetLogSink({});
        QCOMPARE(int(Reported.size()), 1);
        QVERIFY2(Reported[0].find("TarnvoxDI1.log") != std::string::npos, Reported[0].c_str());
        const Lines C = Calls();
        QVERIFY(std::find(C.begin(), C.end(), "RecognitionMimic(\"next field\", 7)") != C.end());
        QVERIFY(std::find(C.begin(), C.end(), "MicState(2)") != C.end());
    }

    void shutdownDetachesTheRecognizerAndEndsTheLog()
    {
        auto Form = NewForm();
        // The journal is cleared after start-up, so only the shutdown calls remain.
        ClearCalls();
        Form.reset();
        QCOMPARE(Calls(),
                 (Lines{"EngineDetach(0)", "ReleaseEngineControl()", "MicDetach()", "ReleaseMicBtn()"}));
        // The log ends with the end line and then a line holding a single space.
        QCOMPARE(Log(), (Lines{"Logging started:", "Dragon 11 Detected", "Logging ended:", " "}));
    }

    void actionsAndMenu()
    {
        auto Form = NewForm();
        QStringList Entries;
        // Separators are listed as "-" and every other entry by its text.
        for (QAction* A : Form->pmTray->actions())
            Entries << (A->isSeparator() ? QStringLiteral("-") : A->text());
        QCOMPARE(Entries,
                 (QStringList{"Command Database...", "-", "Check for Updates", "-", "Forum", "Tarnvox Home",
                              "Orvane Zorazo", "-", "Help &Contents", "&About", "-", "Exit"}));
        QVERIFY(!Form->acCheckforUpdates->isEnabled());
        QCOMPARE(Form->acHelpContents->shortcut(), QKeySequence(Qt::Key_F1));

        QList<QUrl> Opened;
        // Hooks replace opening URLs and showing the editor, so triggering the actions opens
        // nothing. Both hooks are cleared before the compares, while the captured locals still
        // exist.
        SetShellOpenHook([&](const QUrl& U) {
            Opened << U;
            return true;
        });
        int EditorShown = 0;
        SetCommandEditorHook([&] { ++EditorShown; });
        Form->acForum->trigger();
        Form->acTarnvox->trigger();
        Form->acOrvaneHome->trigger();
        Form->acHelpContents->trigger();
        Form->acCommandDB->trigger();
        Form->acAbout->trigger();
        SetShellOpenHook({});
        SetCommandEditorHook({});
        // Four opens, in trigger order, pass through the shell hook; About adds none. The database
        // action shows the editor exactly once.
        QCOMPARE(Opened, (QList<QUrl>{QUrl(TarnvoxForumPage), QUrl(TarnvoxHomePage), QUrl(OrvaneHomePage),
                                      QUrl::fromLocalFile(HelpContentsFile())}));
        QCOMPARE(EditorShown, 1);

        // Exit leaves the form hidden; the form itself is destroyed only when the test ends.
        Form->acExit->trigger();
        QVERIFY(Form->isHidden());
    }
};

// The standard Qt test entry: it creates the application and runs each private slot as a test.
// init runs before every test function, and routing_data supplies the rows for routing.
QTEST_MAIN(WorkerFormTest)
#include "WorkerFormTest.moc"
