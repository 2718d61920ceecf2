// End to end: the emulator daemon holds a Tabor whose buttons carry stored
// command actions, the real TarnvoxDI runs against it, and the simulated
// recognizer's journal shows what reached the recognizer. Every check polls
// with a generous deadline; nothing relies on how fast things happen.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cstdlib>

#include "common/ChildProcess.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"
#include "recognizer/SimRecognizerSupport.h"
#include "worker/CommandFile.h"
#include "worker/WorkerE2ESupport.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

using tvxtest::TChildProcess;
using workertest::RunTool;

// Each test gets a fresh temporary folder and an emulator daemon serving a state file that holds
// the stored action table. It also gets its own copy of the worker, the simulated recognizer
// registered with a journal, and a command database with identifiers 7 and 12.
class WorkerE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Socket = (Dir / "devsim.sock").string();
        // The worker and the tools find the emulator through this variable, so it is set before
        // the state is prepared.
        setenv("TARNVOX_DEVSIM", Socket.c_str(), 1);
        // A short-lived daemon on the same socket prepares the state before the serving daemon
        // starts on it.
        workertest::PrepareDevsimState(Tool("devsim"), Socket, StateFile, workertest::ActionTable());
        Devsim = std::make_unique<TChildProcess>(std::vector<std::string>{
            Tool("devsim"), "--socket", Socket, "serve", "--state", StateFile.string()});
        ASSERT_TRUE(tvx::devsim::WaitForDevsim(Socket, 20000));

        // The worker runs from a folder of its own, where its log goes.
        fs::create_directories(Dir / "bin");
        // The worker's log appears beside this copy (see LogLines), so each test reads a log of
        // its own.
        fs::copy_file(Tool("TarnvoxDI"), WorkerPath);
        simtest::SetSetting(simrec::kJournal, Journal.string());
        ASSERT_EQ(RunTool({Tool("tarnvox-regsvr"), simtest::LibraryPath().string()}), 0);
        // Identifier 12 must stay in the database, because WaitUntilRouting and the end markers
        // wait for its log line.
        WriteCommands({{7, "Next Field"}, {12, "Dictation Mode"}});
    }

    static std::string Tool(const char* Name) { return (tvxtest::BinDir() / Name).string(); }

    static void WriteCommands(const std::vector<std::pair<int, std::string>>& Commands)
    {
        workertest::WriteCommands(Commands);
    }

    std::unique_ptr<TChildProcess> StartWorker()
    {
        return std::make_unique<TChildProcess>(std::vector<std::string>{WorkerPath.string()});
    }

    void Press(int Button) { tvx::devsim::TDevsimClient(Socket).Press(1, Button); }

    // The journal holds one line per recognizer call; Called needs a whole-line match, not a
    // prefix.
    Lines Calls() const { return simtest::ReadLines(Journal); }
    bool Called(const std::string& Line) const
    {
        Lines C = Calls();
        return std::find(C.begin(), C.end(), Line) != C.end();
    }
    // Log lines are matched by prefix because a date-time stamp follows each message.
    Lines LogLines() const { return simtest::ReadLines(WorkerPath.parent_path() / "TarnvoxDI1.log"); }
    bool Logged(const std::string& Prefix) const
    {
        for (const std::string& L : LogLines())
            if (L.rfind(Prefix, 0) == 0) return true;
        return false;
    }

    // The worker has the device open once a press of button 9 reaches its
    // log; until then presses may come before it does, so they are repeated.
    bool WaitUntilRouting()
    {
        // The outer poll runs for up to 60 s. Each round presses button 9 and waits 1.5 s for its
        // log line, so a press the worker missed is simply repeated. Each extra press may later
        // add one more dictation-mode call to the journal and one more line to the log.
        return workertest::WaitUntil(
            [&] {
                if (Logged("Voice Command detected:Dictation Mode")) return true;
                Press(9);
                return workertest::WaitUntil([&] { return Logged("Voice Command detected:Dictation Mode"); },
                                             std::chrono::milliseconds(1500));
            },
            std::chrono::seconds(60));
    }

    tvxtest::TempDir Dir;
    std::string Socket;
    fs::path StateFile = Dir / "devsim.state";
    fs::path WorkerPath = Dir / "bin" / "TarnvoxDI";
    fs::path Journal = Dir / "journal.txt";
    std::unique_ptr<TChildProcess> Devsim;
};

// Journal lines as the simulated recognizer writes them: the command name lowered, then its
// identifier.
const std::string kNextField = "RecognitionMimic(\"next field\", 7)";
const std::string kDictationMode = "RecognitionMimic(\"dictation mode\", 12)";

TEST_F(WorkerE2ETest, ButtonPressesReachTheRecognizer)
{
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    EXPECT_TRUE(Logged("Dragon 11 Detected "));

    // Button 1 carries identifier 7, which the database names "Next Field".
    Press(1);
    EXPECT_TRUE(workertest::WaitUntil([&] { return Called(kNextField); })) << "journal lacks " << kNextField;
    EXPECT_TRUE(workertest::WaitUntil([&] { return Logged("Voice Command detected:Next Field "); }));

    // Button 2 is mic sleep (code 3) and reaches the recognizer as MicState(3). Button 0 is mic on
    // (code 1) and reaches it as MicState(2).
    Press(2);
    EXPECT_TRUE(workertest::WaitUntil([&] { return Called("MicState(3)"); }));
    EXPECT_TRUE(Logged("Mic Command detected "));
    Press(0);
    EXPECT_TRUE(workertest::WaitUntil([&] { return Called("MicState(2)"); }));
}

// Button 0 (mic on) marks the end; presses of button 9 made while waiting for
// the worker may still arrive and are left out.
TEST_F(WorkerE2ETest, IgnoredReportsRecordNothing)
{
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    // The counts are taken once routing works, so the slices below hold only what the presses that
    // follow caused.
    const size_t CallsBefore = Calls().size();
    const size_t LogBefore = LogLines().size();

    // Buttons 3 to 8 carry identifiers 0, -1 and 99, mic codes 0 and 4, and a button event. None
    // of them may yield a call or a log line.
    for (int Button : {3, 4, 5, 6, 7, 8})
        Press(Button);
    Press(0);
    // Reports arrive in order, so once the mic-on call shows, the six earlier presses have been
    // handled.
    ASSERT_TRUE(workertest::WaitUntil([&] { return Called("MicState(2)"); }));
    Lines Since;
    Lines C = Calls();
    // Calls from late button-9 presses are dropped. What remains must be exactly the mic-on call.
    std::copy_if(C.begin() + std::ptrdiff_t(CallsBefore), C.end(), std::back_inserter(Since),
                 [](const std::string& L) { return L != kDictationMode; });
    EXPECT_EQ(Since, Lines{"MicState(2)"});
    Lines LogSince;
    Lines Log = LogLines();
    // Late dictation-mode lines are skipped in the same way, which leaves only the mic line.
    for (auto L = Log.begin() + std::ptrdiff_t(LogBefore); L != Log.end(); ++L)
        if (L->rfind("Voice Command detected:Dictation Mode ", 0) != 0) LogSince.push_back(*L);
    ASSERT_EQ(LogSince.size(), 1u) << "log lines since the worker was ready";
    EXPECT_EQ(LogSince[0].rfind("Mic Command detected ", 0), 0u) << LogSince[0];
}

TEST_F(WorkerE2ETest, SecondWorkerEndsAtOnceAndSilently)
{
    auto First = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    // The second copy starts while the first one routes. It must exit with status 0 and leave
    // Rest() empty.
    auto Second = StartWorker();
    EXPECT_EQ(Second->Rest(), "");
    EXPECT_EQ(Second->Wait(), 0);
    // The first one still routes, and still ends when asked.
    Press(1);
    EXPECT_TRUE(workertest::WaitUntil([&] { return Called(kNextField); }));
    // One start line: the second copy did not even open the log.
    Lines Log = LogLines();
    // Exactly one "Logging started:" line exists, though two copies were started.
    EXPECT_EQ(std::count_if(Log.begin(), Log.end(),
                            [](const std::string& L) { return L.rfind("Logging started:", 0) == 0; }),
              1);
    First->Signal(SIGTERM);
    EXPECT_EQ(First->Wait(), 0);
}

TEST_F(WorkerE2ETest, RecognizerRegisteredLaterIsFoundAtTheFirstReport)
{
    // The library is unregistered first (-u), so the worker starts without a recognizer.
    ASSERT_EQ(RunTool({Tool("tarnvox-regsvr"), "-u", simtest::LibraryPath().string()}), 0);
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    // With no recognizer there is no detection line and no journal entry, even though button 9
    // presses were routed.
    EXPECT_FALSE(Logged("Dragon 11 Detected"));
    EXPECT_TRUE(Calls().empty());

    // The library is registered again while the worker runs. The next report must find the
    // recognizer without a restart.
    ASSERT_EQ(RunTool({Tool("tarnvox-regsvr"), simtest::LibraryPath().string()}), 0);
    Press(1);
    EXPECT_TRUE(workertest::WaitUntil([&] { return Called(kNextField); }));
    EXPECT_TRUE(Logged("Dragon 11 Detected "));
}

TEST_F(WorkerE2ETest, EditedCommandFileTakesEffectAtTheNextReport)
{
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    Press(1);
    ASSERT_TRUE(workertest::WaitUntil([&] { return Called(kNextField); }));
    // The database is rewritten under the running worker. The check below shows that the worker
    // reads the file again for the next report.
    WriteCommands({{7, "Previous Field"}, {12, "Dictation Mode"}});
    Press(1);
    EXPECT_TRUE(workertest::WaitUntil([&] { return Called("RecognitionMimic(\"previous field\", 7)"); }));
}

TEST_F(WorkerE2ETest, TerminationClosesTheLogAndDetachesTheRecognizer)
{
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    Worker->Signal(SIGTERM);
    EXPECT_EQ(Worker->Wait(), 0);
    Lines C = Calls();
    // The detach sequence must be the last four journal lines, so no call reaches the recognizer
    // after it.
    ASSERT_GE(C.size(), 4u);
    EXPECT_EQ(Lines(C.end() - 4, C.end()),
              (Lines{"EngineDetach(0)", "ReleaseEngineControl()", "MicDetach()", "ReleaseMicBtn()"}));
    Lines Log = LogLines();
    ASSERT_GE(Log.size(), 2u);
    // The second-to-last log line begins the end entry, and the last line is a single space
    // followed by CR.
    EXPECT_EQ(Log[Log.size() - 2].rfind("Logging ended: ", 0), 0u) << Log[Log.size() - 2];
    EXPECT_EQ(Log.back(), " \r");
}

} // namespace
