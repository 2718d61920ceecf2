// End to end with the speech-program link: the emulator daemon holds a Tabor
// whose buttons carry stored command actions, tarnvoxctl sets the programs
// and registers the link, and the real TarnvoxDI runs them. The programs are
// shell scripts that leave their arguments in files. Every check polls with
// a generous deadline; nothing relies on how fast things happen.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>

#include "common/ChildProcess.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"
#include "recognizer/SimRecognizerSupport.h"
#include "recognizer/SpeechPrograms.h"
#include "worker/CommandFile.h"
#include "worker/WorkerE2ESupport.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using Words = std::vector<std::string>;

namespace {

using tvxtest::TChildProcess;
using workertest::RunTool;
using workertest::WaitUntil;

// A command name that would do harm if any shell saw it.
const std::string kNastyName = "He said \"hi\"; rm -rf $HOME $(reboot) `id` 'x' & echo $$ > /tmp/pwned";

class SpeechProgramE2ETest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Socket = (Dir / "devsim.sock").string();
        setenv("TARNVOX_DEVSIM", Socket.c_str(), 1);
        workertest::PrepareDevsimState(Tool("devsim"), Socket, StateFile, workertest::ActionTable());
        Devsim = std::make_unique<TChildProcess>(std::vector<std::string>{
            Tool("devsim"), "--socket", Socket, "serve", "--state", StateFile.string()});
        ASSERT_TRUE(tvx::devsim::WaitForDevsim(Socket, 20000));

        fs::create_directories(Dir / "bin");
        fs::copy_file(Tool("TarnvoxDI"), WorkerPath);
        workertest::WriteCommands({{7, kNastyName}, {12, "Dictation Mode"}, {13, "Hang Here"}});

        // Every run leaves its arguments, NUL-separated, in a new file of
        // the folder its first argument names. Command 13 hangs instead and
        // says who it is.
        Dump = Script(
            "dump", "d=$1; shift\n"
                    "if [ \"$2\" = 13 ]; then echo $$ > \"$d/hang.tmp\"; mv \"$d/hang.tmp\" \"$d/hang.pid\";"
                    " exec sleep 600; fi\n"
                    "f=$(mktemp \"$d/run.XXXXXX\"); printf '%s\\0' \"$@\" > \"$f\"; mv \"$f\" \"$f.args\"");
        for (const char* Folder : {"mic", "command"})
            fs::create_directories(Dir / Folder);
        ASSERT_EQ(Ctl({"preset", "script", Dump, (Dir / "mic").string()}), 0);
        ASSERT_EQ(Ctl({"set", "command", "--time-limit", "300", Dump, (Dir / "command").string()}), 0);
    }

    static std::string Tool(const char* Name) { return (tvxtest::BinDir() / Name).string(); }

    int Ctl(std::vector<std::string> Args)
    {
        Args.insert(Args.begin(), {Tool("tarnvoxctl"), "recognizer"});
        return RunTool(Args);
    }

    std::string Script(const std::string& Name, const std::string& Body)
    {
        const fs::path P = Dir / Name;
        tvxtest::WriteFile(P, "#!/bin/sh\n" + Body + "\n");
        ::chmod(P.c_str(), 0755);
        return P.string();
    }

    std::unique_ptr<TChildProcess> StartWorker()
    {
        return std::make_unique<TChildProcess>(std::vector<std::string>{WorkerPath.string()});
    }

    void Press(int Button) { tvx::devsim::TDevsimClient(Socket).Press(1, Button); }
    void Release(int Button) { tvx::devsim::TDevsimClient(Socket).Button(1, "release", Button); }

    Lines LogLines() const { return simtest::ReadLines(WorkerPath.parent_path() / "TarnvoxDI1.log"); }
    bool Logged(const std::string& Prefix) const
    {
        for (const std::string& L : LogLines())
            if (L.rfind(Prefix, 0) == 0) return true;
        return false;
    }
    size_t LoggedCount(const std::string& Prefix) const
    {
        Lines L = LogLines();
        return size_t(std::count_if(L.begin(), L.end(),
                                    [&](const std::string& Line) { return Line.rfind(Prefix, 0) == 0; }));
    }

    // The argument lists of the runs into a folder not taken yet, the runs
    // of command 12 (the readiness probe, which may come late) left out.
    std::vector<Words> NewRuns(const std::string& Folder)
    {
        std::vector<Words> Out;
        std::error_code Ec;
        for (const auto& F : fs::directory_iterator(Dir / Folder, Ec)) {
            if (F.path().extension() != ".args" || !Taken.insert(F.path()).second) continue;
            const std::string Raw = tvxtest::ReadFile(F.path());
            Words W;
            for (size_t At = 0; At < Raw.size();) {
                const size_t Zero = Raw.find('\0', At);
                W.push_back(Raw.substr(At, Zero - At));
                At = Zero + 1;
            }
            if (W != Words{"Dictation Mode", "12"}) Out.push_back(W);
        }
        return Out;
    }
    // The next run into a folder.
    Words NextRun(const std::string& Folder)
    {
        std::vector<Words> R;
        WaitUntil([&] { return !(R = NewRuns(Folder)).empty(); });
        if (R.size() != 1) ADD_FAILURE() << R.size() << " runs into " << Folder;
        return R.empty() ? Words{} : R[0];
    }

    pid_t HangingPid() const
    {
        std::ifstream In(Dir / "command" / "hang.pid");
        pid_t Pid = 0;
        In >> Pid;
        return Pid;
    }
    static bool Alive(pid_t Pid)
    {
        std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
        for (std::string Line; std::getline(Status, Line);)
            if (Line.rfind("State:", 0) == 0) return Line.find('Z') == std::string::npos;
        return false;
    }

    // The worker has the device open once a press of button 9 reaches its
    // log; until then presses may come before it does, so they are repeated.
    bool WaitUntilRouting()
    {
        return WaitUntil(
            [&] {
                if (Logged("Voice Command detected:Dictation Mode")) return true;
                Press(9);
                return WaitUntil([&] { return Logged("Voice Command detected:Dictation Mode"); },
                                 std::chrono::milliseconds(1500));
            },
            std::chrono::seconds(60));
    }

    tvxtest::TempDir Dir;
    std::string Socket;
    fs::path StateFile = Dir / "devsim.state";
    fs::path WorkerPath = Dir / "bin" / "TarnvoxDI";
    std::string Dump;
    std::set<fs::path> Taken;
    std::unique_ptr<TChildProcess> Devsim;
};

TEST_F(SpeechProgramE2ETest, ButtonsRunTheConfiguredPrograms)
{
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    EXPECT_TRUE(Logged("Dragon 11 Detected "));
    EXPECT_TRUE(Logged("Speech program link detected "));

    // The command's name and ID as two arguments; the name exactly as written.
    Press(1);
    EXPECT_EQ(NextRun("command"), (Words{kNastyName, "7"}));
    EXPECT_TRUE(Logged("Voice Command detected:" + kNastyName + " "));
    EXPECT_FALSE(fs::exists("/tmp/pwned"));

    Press(0);
    EXPECT_EQ(NextRun("mic"), (Words{"mic", "on"}));
    Press(2);
    EXPECT_EQ(NextRun("mic"), (Words{"mic", "sleep"}));
    Press(0);
    EXPECT_EQ(NextRun("mic"), (Words{"mic", "resume"}));
    Release(0);
    EXPECT_EQ(NextRun("mic"), (Words{"mic", "off"}));
    EXPECT_GE(LoggedCount("Mic Command detected "), 4u);
    // Programs that did their work leave nothing in the log.
    Lines Log = LogLines();
    Lines Reports;
    std::copy_if(Log.begin(), Log.end(), std::back_inserter(Reports), [](const std::string& L) {
        return L.rfind("Speech program ", 0) == 0 && L.rfind("Speech program link detected ", 0) != 0;
    });
    EXPECT_EQ(Reports, Lines{});
}

TEST_F(SpeechProgramE2ETest, AHangingProgramDoesNotDelayTheNextReport)
{
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    Release(1); // command 13 hangs
    ASSERT_TRUE(WaitUntil([&] { return HangingPid() > 0; }));
    const pid_t Hanging = HangingPid();

    Press(1);
    EXPECT_EQ(NextRun("command"), (Words{kNastyName, "7"}));
    Press(0);
    EXPECT_EQ(NextRun("mic"), (Words{"mic", "on"}));
    EXPECT_TRUE(Alive(Hanging)) << "the hanging program was ended before the next reports were routed";

    // It ends with the worker, and the log says so.
    Worker->Signal(SIGTERM);
    EXPECT_EQ(Worker->Wait(), 0);
    EXPECT_TRUE(WaitUntil([&] { return !Alive(Hanging); }));
    EXPECT_TRUE(Logged("Speech program ended with the worker (Voice command): " +
                       tvx::speech::ShowCommandLine({Dump, (Dir / "command").string(), "Hang Here", "13"}) +
                       ": still running at the end, ended (signal 15"));
    Lines Log = LogLines();
    ASSERT_GE(Log.size(), 2u);
    EXPECT_EQ(Log[Log.size() - 2].rfind("Logging ended: ", 0), 0u) << Log[Log.size() - 2];
}

TEST_F(SpeechProgramE2ETest, FailingMissingAndHungProgramsAreLogged)
{
    const std::string Failing = Script("failing", "echo 'no dictation is running' >&2; exit 3");
    ASSERT_EQ(Ctl({"set", "mic-on", "/nonexistent/dictate", "begin"}), 0);
    ASSERT_EQ(Ctl({"set", "mic-off", Failing}), 0);
    ASSERT_EQ(Ctl({"set", "mic-sleep", "--time-limit", "1", "sleep", "600"}), 0);
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());

    Press(0);
    Press(2);
    Release(0);
    EXPECT_TRUE(WaitUntil([&] {
        return Logged("Speech program missing (Microphone on): /nonexistent/dictate begin: not found (exit "
                      "status 127) ");
    }));
    EXPECT_TRUE(WaitUntil([&] {
        return Logged("Speech program failed (Microphone off): " + tvx::speech::ShowCommandLine({Failing}) +
                      ": exit status 3; last output: no dictation is running ");
    }));
    EXPECT_TRUE(WaitUntil([&] {
        return Logged(
            "Speech program hung (Microphone sleep): sleep 600: still running after 1 s, ended (signal 15");
    }));

    // Routing went on all the while.
    const size_t Before = LoggedCount("Voice Command detected:Dictation Mode ");
    Press(9);
    EXPECT_TRUE(WaitUntil([&] { return LoggedCount("Voice Command detected:Dictation Mode ") > Before; }));
}

// Not even a worker killed outright leaves its programs behind.
TEST_F(SpeechProgramE2ETest, KilledWorkerTakesItsProgramsAlong)
{
    auto Worker = StartWorker();
    ASSERT_TRUE(WaitUntilRouting());
    Release(1);
    ASSERT_TRUE(WaitUntil([&] { return HangingPid() > 0; }));
    const pid_t Hanging = HangingPid();
    ASSERT_TRUE(Alive(Hanging));
    Worker->Signal(SIGKILL);
    Worker->Wait();
    EXPECT_TRUE(WaitUntil([&] { return !Alive(Hanging); }));
}

} // namespace
