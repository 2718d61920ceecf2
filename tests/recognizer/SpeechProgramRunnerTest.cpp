// The runner of the speech programs: arguments arrive as given, every way a
// program can end is reported, nothing waits for a program, and programs
// end with their owner. The programs are small shell scripts written by the
// tests; every wait has a generous deadline.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "common/TestEnv.h"
#include "recognizer/SpeechProgramRunner.h"

using namespace tvx::speech;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

// Done is checked before the clock, so a condition that holds at the deadline still counts. The
// function returns false only when the deadline passed without Done.
bool WaitUntil(const std::function<bool()>& Done, std::chrono::milliseconds Deadline = 20s)
{
    const auto End = std::chrono::steady_clock::now() + Deadline;
    while (!Done()) {
        if (std::chrono::steady_clock::now() >= End) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

class RunnerTest : public ::testing::Test {
protected:
    std::string Script(const std::string& Name, const std::string& Body)
    {
        const fs::path P = Dir / Name;
        // Scripts are made mode 0755, so the runner can execute them directly by path.
        tvxtest::WriteFile(P, "#!/bin/sh\n" + Body + "\n");
        ::chmod(P.c_str(), 0755);
        return P.string();
    }

    // The one result of run Id, once it ended.
    TRunResult ResultOf(TProgramRunner& Runner, uint64_t Id)
    {
        // TakeResults is called once. Results of other runs returned in the same batch are
        // discarded, so a test reads runs one at a time through this helper.
        EXPECT_TRUE(Runner.WaitFor(Id, 20s)) << "run " << Id << " did not end";
        for (TRunResult& R : Runner.TakeResults())
            if (R.Id == Id) return R;
        ADD_FAILURE() << "no result for run " << Id;
        // A missing result adds a failure and yields a default-built TRunResult, so the test's
        // later checks still run.
        return {};
    }

    static bool Alive(pid_t Pid)
    {
        // A zombie counts as gone.
        std::ifstream Status("/proc/" + std::to_string(Pid) + "/status");
        for (std::string Line; std::getline(Status, Line);)
            if (Line.rfind("State:", 0) == 0) return Line.find('Z') == std::string::npos;
        return false;
    }

    // 0 until the file holds a whole line.
    static pid_t PidIn(const fs::path& File)
    {
        std::ifstream In(File);
        std::string Line;
        // A line without its newline hits end of file, so a PID still being written reads as 0.
        // For example, "1234\n" gives 1234, while "12" gives 0.
        if (!std::getline(In, Line) || In.eof()) return 0;
        return pid_t(std::atoi(Line.c_str()));
    }

    tvxtest::TempDir Dir;
};

TEST_F(RunnerTest, ArgumentsArriveAsGiven)
{
    const std::string Dump = Script("dump", "out=$1; shift; printf '%s\\0' \"$@\" > \"$out\"");
    // The words cover shell syntax, an empty word, blanks, a line break, an option, a placeholder
    // and UTF-8. All of them must reach the program unchanged, as separate arguments.
    const Words Given = {"He said \"hi\"; rm -rf $HOME $(reboot) `id` 'x' \\ & | > < *",
                         "",
                         " two  blanks ",
                         "line\nbreak",
                         "--option",
                         "{name}",
                         "Grüße"};
    Words Argv = {Dump, (Dir / "args").string()};
    Argv.insert(Argv.end(), Given.begin(), Given.end());
    TProgramRunner Runner;
    const TRunResult R = ResultOf(Runner, Runner.Start("Test", Argv, 30));
    EXPECT_TRUE(R.Succeeded()) << R.StatusText();
    // Argv keeps the whole list given to Start, including the program and the output file.
    EXPECT_EQ(R.Argv, Argv);

    const std::string Raw = tvxtest::ReadFile(Dir / "args");
    Words Got;
    for (size_t At = 0; At < Raw.size();) {
        const size_t End = Raw.find('\0', At);
        Got.push_back(Raw.substr(At, End - At));
        At = End + 1;
    }
    EXPECT_EQ(Got, Given);
}

TEST_F(RunnerTest, ExitStatusAndLastOutputAreReported)
{
    // The script writes to stdout and then stderr. Output holds both, in order, but LogLine quotes
    // only the last line, "bad mode".
    const std::string Tool = Script("tool", "echo first; echo 'bad mode' >&2; exit 3");
    TProgramRunner Runner;
    const TRunResult R = ResultOf(Runner, Runner.Start("Microphone off", {Tool, "off"}, 30));
    EXPECT_EQ(R.End, TRunResult::TEnd::Exited);
    EXPECT_EQ(R.Code, 3);
    EXPECT_FALSE(R.Succeeded());
    EXPECT_EQ(R.Output, "first\nbad mode\n");
    EXPECT_EQ(R.LogLine(), "Speech program failed (Microphone off): " + Tool +
                               " off: exit status 3; last output: bad mode");
}

struct NotStartedCase {
    const char* Name;
    std::string Program; // "@" stands for a file of the test's folder that is not executable
    int Error;
    std::string Status;
};

class RunnerNotStartedTest : public RunnerTest, public ::testing::WithParamInterface<NotStartedCase> {};

TEST_P(RunnerNotStartedTest, IsReportedWithAShellsExitStatus)
{
    std::string Program = GetParam().Program;
    // "@" becomes a text file written without chmod. It exists but cannot be executed, which is
    // the EACCES case.
    if (Program == "@") {
        Program = (Dir / "plain.txt").string();
        tvxtest::WriteFile(Program, "not a program\n");
    }
    TProgramRunner Runner;
    const TRunResult R = ResultOf(Runner, Runner.Start("Microphone on", {Program, "begin"}, 30));
    EXPECT_EQ(R.End, TRunResult::TEnd::NotStarted);
    // Code carries the errno from starting the program. StatusText borrows a shell's exit statuses
    // for it: 127 for not found and 126 for not executable.
    EXPECT_EQ(R.Code, GetParam().Error);
    EXPECT_EQ(R.StatusText(), GetParam().Status);
    EXPECT_EQ(R.LogLine(),
              "Speech program missing (Microphone on): " + Program + " begin: " + GetParam().Status);
}

// The last argument names each instance after its Name field, so a failure shows which case broke.
INSTANTIATE_TEST_SUITE_P(Cases, RunnerNotStartedTest,
                         ::testing::Values(NotStartedCase{"NotOnPath", "tarnvox-no-such-program", ENOENT,
                                                          "not found (exit status 127)"},
                                           NotStartedCase{"NoSuchPath", "/nonexistent/tool", ENOENT,
                                                          "not found (exit status 127)"},
                                           NotStartedCase{"NotExecutable", "@", EACCES,
                                                          "not executable (exit status 126)"}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(RunnerTest, StartDoesNotWaitForAHangingProgram)
{
    // exec replaces the shell with sleep, so the PID in the file is the very process that End must
    // stop.
    const std::string Hang = Script("hang", "echo $$ > \"$1\"; exec sleep 600");
    TProgramRunner Runner;
    const uint64_t Id = Runner.Start("Voice command", {Hang, (Dir / "pid").string()}, 0);
    // WaitFor with 0 ms returns at once. Together with Running() == 1, this shows that Start
    // returned while the program still runs.
    EXPECT_FALSE(Runner.WaitFor(Id, 0ms));
    EXPECT_EQ(Runner.Running(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return PidIn(Dir / "pid") > 0; }));
    const pid_t Pid = PidIn(Dir / "pid");
    EXPECT_TRUE(Alive(Pid));

    // A requested end arrives as SIGTERM, and the result records Request as its cause.
    Runner.End(Id);
    const TRunResult R = ResultOf(Runner, Id);
    EXPECT_EQ(R.End, TRunResult::TEnd::Signalled);
    EXPECT_EQ(R.Code, SIGTERM);
    EXPECT_EQ(R.Cause, TRunResult::TCause::Request);
    EXPECT_FALSE(Alive(Pid));
}

TEST_F(RunnerTest, TimeLimitEndsAHungProgram)
{
    TProgramRunner Runner;
    // The 1-second limit ends sleep 600 with SIGTERM, and LogLine then calls the run hung.
    const TRunResult R = ResultOf(Runner, Runner.Start("Voice command", {"sleep", "600"}, 1));
    EXPECT_EQ(R.Cause, TRunResult::TCause::TimeLimit);
    EXPECT_EQ(R.End, TRunResult::TEnd::Signalled);
    EXPECT_EQ(R.Code, SIGTERM);
    EXPECT_EQ(R.LogLine(), "Speech program hung (Voice command): sleep 600: still running after 1 s, ended "
                           "(signal 15 (SIGTERM))");
}

TEST_F(RunnerTest, AProgramThatIgnoresTheEndIsKilled)
{
    // The ready file is touched only after the trap is set, so End cannot arrive before TERM is
    // ignored.
    const std::string Stubborn = Script("stubborn", "trap '' TERM; : > \"$1\"; while :; do sleep 1; done");
    TProgramRunner::TOptions Options;
    // A short grace keeps the test fast. The run must still end with SIGKILL once the program
    // ignores SIGTERM.
    Options.Grace = 200ms;
    TProgramRunner Runner(Options);
    const uint64_t Id = Runner.Start("Microphone on", {Stubborn, (Dir / "ready").string()}, 0);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(Dir / "ready"); }));
    Runner.End(Id);
    const TRunResult R = ResultOf(Runner, Id);
    EXPECT_EQ(R.End, TRunResult::TEnd::Signalled);
    EXPECT_EQ(R.Code, SIGKILL);
}

// A program's own children go with it: a dictation tool runs its audio
// recorder as a child.
TEST_F(RunnerTest, EndAllEndsTheProgramsAndWhatTheyStarted)
{
    // The child's PID is written to the file, and the parent waits on it. Ending only the parent
    // would leave sleep 600 running.
    const std::string Parent = Script("parent", "sleep 600 & echo $! > \"$1\"; wait");
    TProgramRunner Runner;
    const uint64_t Id = Runner.Start("Microphone on", {Parent, (Dir / "child").string()}, 0);
    ASSERT_TRUE(WaitUntil([&] { return PidIn(Dir / "child") > 0; }));
    const pid_t Child = PidIn(Dir / "child");
    ASSERT_TRUE(Alive(Child));

    Runner.EndAll();
    // Running() is already 0 when EndAll returns, so EndAll does not return before its runs have
    // ended.
    EXPECT_EQ(Runner.Running(), 0u);
    const TRunResult R = ResultOf(Runner, Id);
    EXPECT_EQ(R.Cause, TRunResult::TCause::Owner);
    EXPECT_EQ(R.LogLine().rfind("Speech program ended with the worker (Microphone on): ", 0), 0u)
        << R.LogLine();
    // WaitUntil allows the child some time to disappear. It must not outlive the deadline.
    EXPECT_TRUE(WaitUntil([&] { return !Alive(Child); })) << "the program's child outlived it";
}

TEST_F(RunnerTest, RunsBeyondTheLimitAreRefused)
{
    TProgramRunner::TOptions Options;
    // With MaxRunning at 2, the third Start is refused with EAGAIN and never runs. The first two
    // keep running.
    Options.MaxRunning = 2;
    TProgramRunner Runner(Options);
    Runner.Start("Voice command", {"sleep", "600"}, 0);
    Runner.Start("Voice command", {"sleep", "600"}, 0);
    const uint64_t Third = Runner.Start("Voice command", {"sleep", "600"}, 0);
    const TRunResult R = ResultOf(Runner, Third);
    EXPECT_EQ(R.End, TRunResult::TEnd::NotStarted);
    EXPECT_EQ(R.Code, EAGAIN);
    EXPECT_EQ(Runner.Running(), 2u);
}

TEST_F(RunnerTest, EndedRunsMakeTheEventDescriptorReadable)
{
    TProgramRunner Runner;
    pollfd P{Runner.EventFd(), POLLIN, 0};
    // Polling with a 0 timeout returns 0 only while no result waits.
    EXPECT_EQ(::poll(&P, 1, 0), 0);
    Runner.Start("Microphone off", {"true"}, 30);
    ASSERT_EQ(::poll(&P, 1, 20000), 1);
    // Taking the results makes the descriptor unreadable again, as the next poll checks.
    EXPECT_EQ(Runner.TakeResults().size(), 1u);
    EXPECT_EQ(::poll(&P, 1, 0), 0);
    // Refuse creates a result without starting anything, and it makes the descriptor readable at
    // once.
    Runner.Refuse("Voice command", "cannot read the command line: a ' is not closed (at character 5)");
    ASSERT_EQ(::poll(&P, 1, 0), 1);
    const std::vector<TRunResult> Refused = Runner.TakeResults();
    ASSERT_EQ(Refused.size(), 1u);
    EXPECT_EQ(Refused[0].LogLine(), "Speech program failed (Voice command): cannot read the command line: a "
                                    "' is not closed (at character 5)");
}

// What a program finds: no input, the home folder, default signal handling,
// and none of its owner's descriptors.
TEST_F(RunnerTest, ProgramsStartClean)
{
    // The last command replaces the shell, so its signal state is the one
    // the shell was given (a shell blocks signals while it forks).
    const std::string Probe =
        Script("probe", "pwd; read line || echo no-input; [ -e /proc/$$/fd/$1 ] && echo leaked;"
                        "exec grep -E '^Sig(Blk|Ign)' /proc/self/status");
    // The descriptor is opened without O_CLOEXEC, so only the runner can keep it out of the child.
    // The probe then looks for it under the shell's /proc fd folder.
    const int Leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec
    ASSERT_GE(Leaked, 3);
    sigset_t Usr1, Old;
    sigemptyset(&Usr1);
    sigaddset(&Usr1, SIGUSR1);
    // SIGUSR1 is blocked and SIGUSR2 ignored in this thread before Start. Zero masks in the probe
    // show the child got neither.
    pthread_sigmask(SIG_BLOCK, &Usr1, &Old);
    struct sigaction Ignore {
    }, OldUsr2{};
    Ignore.sa_handler = SIG_IGN;
    sigaction(SIGUSR2, &Ignore, &OldUsr2);

    TProgramRunner Runner;
    const TRunResult R = ResultOf(Runner, Runner.Start("Test", {Probe, std::to_string(Leaked)}, 30));

    // The old signal state is restored right after Start, before any assertion can end the test
    // early, so later tests are not affected.
    sigaction(SIGUSR2, &OldUsr2, nullptr);
    pthread_sigmask(SIG_SETMASK, &Old, nullptr);
    ::close(Leaked);

    EXPECT_TRUE(R.Succeeded()) << R.StatusText();
    const std::string Home = fs::canonical(std::getenv("HOME")).string();
    // The expected output reads as follows: pwd prints the home folder; "no-input" shows that read
    // got end of file; there is no "leaked" line; and both signal masks are all zeros.
    EXPECT_EQ(R.Output, Home + "\nno-input\nSigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

} // namespace
