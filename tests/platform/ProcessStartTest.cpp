// The one way programs are started: what a child finds (signals, descriptors,
// group, session, parent-death signal, folder, environment), how a program
// is found on PATH, and a wait that signals do not cut short. The child is
// platform_start_probe, which reports what it was given and ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "common/TestEnv.h"
#include "platform/ProcessStart.h"

namespace fs = std::filesystem;
using tvx::StartOptions;

namespace {

// The probe's report parsed into fields. A line the probe never printed leaves its field at the
// default, so a missing report shows up as mismatches.
struct Report {
    pid_t Pid = 0, Parent = 0, Group = 0, Session = 0;
    std::string Blocked, Ignored;
    int DeathSignal = -1;
    std::string Folder;
    std::map<int, std::string> Fds; // descriptor -> what it is
    std::vector<std::string> Env;
    // Wait status from WaitForProcess; it stays -1 when the start failed.
    int Status = -1;
};

std::string Probe()
{
    return (tvxtest::BinDir() / "platform_start_probe").string();
}

// Reports what a descriptor of this process points to, read through /proc/self/fd. It is empty
// when readlink fails, and it lets a test check that an unlisted descriptor reaches the child
// unchanged.
std::string Target(int Fd)
{
    char Buffer[4096];
    // readlink adds no terminator, so N bounds the string.
    const ssize_t N = ::readlink(("/proc/self/fd/" + std::to_string(Fd)).c_str(), Buffer, sizeof Buffer);
    return N > 0 ? std::string(Buffer, size_t(N)) : std::string();
}

// Runs the probe with Options (its descriptor 1 is a pipe to us unless
// Options give another) and reads its report.
Report RunProbe(StartOptions Options)
{
    Report R;
    int Pipe[2];
    // Both ends are close-on-exec, so only the copy the start places at the child's descriptor 1
    // survives into the probe.
    if (::pipe2(Pipe, O_CLOEXEC) != 0) return R;
    if (Options.Argv.empty()) Options.Argv = {Probe()};
    // A caller that maps descriptor 1 itself keeps that mapping. The report then never reaches
    // this pipe and R keeps its defaults apart from Status.
    bool OwnOne = true;
    for (auto& [Child, Ours] : Options.Descriptors)
        if (Child == 1) OwnOne = false;
    if (OwnOne) Options.Descriptors.push_back({1, Pipe[1]});
    int Error = 0;
    const pid_t Pid = tvx::StartProcess(std::move(Options), Error);
    ::close(Pipe[1]);
    EXPECT_GT(Pid, 0) << std::strerror(Error);
    std::string Text;
    char Buffer[4096];
    for (ssize_t N; (N = ::read(Pipe[0], Buffer, sizeof Buffer)) > 0;)
        Text.append(Buffer, size_t(N));
    ::close(Pipe[0]);
    // The probe is reaped only after its output is drained, so a probe blocked on a full pipe
    // cannot deadlock against the wait.
    if (Pid > 0) R.Status = tvx::WaitForProcess(Pid);
    std::istringstream In(Text);
    // Each line starts with a key: ids, signals, pdeathsig, cwd, fd or env. Lines with other keys
    // are ignored.
    for (std::string Line; std::getline(In, Line);) {
        std::istringstream L(Line);
        std::string Key;
        L >> Key;
        if (Key == "ids") L >> R.Pid >> R.Parent >> R.Group >> R.Session;
        if (Key == "signals") L >> R.Blocked >> R.Ignored;
        if (Key == "pdeathsig") L >> R.DeathSignal;
        // substr(4) drops the key and one space but keeps spaces inside the value, so "cwd /a b"
        // gives "/a b".
        if (Key == "cwd") R.Folder = Line.substr(4);
        if (Key == "fd") {
            int Fd = -1;
            L >> Fd;
            // The search starts at 3, past "fd ", so for "fd 9 /tmp/a" it finds the space at index
            // 4 and keeps "/tmp/a".
            R.Fds[Fd] = Line.substr(Line.find(' ', 3) + 1);
        }
        if (Key == "env") R.Env.push_back(Line.substr(4));
    }
    return R;
}

// A std::map yields its keys in ascending order, so the list comes out sorted.
std::vector<int> Numbers(const std::map<int, std::string>& Fds)
{
    std::vector<int> V;
    for (const auto& [Fd, What] : Fds)
        V.push_back(Fd);
    return V;
}

// The calling thread's signals as a host program may leave them: one
// blocked, one ignored, one with a handler.
class HostSignals {
public:
    HostSignals()
    {
        sigset_t Usr1;
        sigemptyset(&Usr1);
        sigaddset(&Usr1, SIGUSR1);
        // The old mask and actions are kept so the destructor can restore them, in the reverse
        // order of setting.
        pthread_sigmask(SIG_BLOCK, &Usr1, &FOldMask);
        struct sigaction Ignore {};
        Ignore.sa_handler = SIG_IGN;
        sigaction(SIGUSR2, &Ignore, &FOldUsr2);
        struct sigaction Handler {};
        // A lambda without captures converts to the plain function pointer that sa_handler needs.
        Handler.sa_handler = [](int) {};
        sigaction(SIGHUP, &Handler, &FOldHup);
    }
    ~HostSignals()
    {
        sigaction(SIGHUP, &FOldHup, nullptr);
        sigaction(SIGUSR2, &FOldUsr2, nullptr);
        pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    }

private:
    sigset_t FOldMask;
    struct sigaction FOldUsr2 {}, FOldHup {};
};

TEST(ProcessStart, TheChildGetsDefaultSignalsAndOnlyItsOwnDescriptors)
{
    // These are set before the start so the child would inherit them if StartProcess did not reset
    // them.
    HostSignals Host;
    const int Leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec, as a host's may be
    ASSERT_GE(Leaked, 3);
    StartOptions O;
    const Report R = RunProbe(O);
    ::close(Leaked);

    EXPECT_EQ(R.Status, 0);
    // All zero digits means no signal is blocked and none ignored, even though SIGUSR1 is blocked
    // and SIGUSR2 ignored in this thread.
    EXPECT_EQ(R.Blocked, "0000000000000000");
    EXPECT_EQ(R.Ignored, "0000000000000000");
    // Leaked has no close-on-exec and is still open during the start, yet it must not reach the
    // child.
    EXPECT_EQ(Numbers(R.Fds), (std::vector<int>{0, 1, 2}));
    // A group of its own by default, in our session.
    EXPECT_EQ(R.Group, R.Pid);
    EXPECT_EQ(R.Session, ::getsid(0));
    EXPECT_EQ(R.Parent, ::getpid());
    // 0 means no parent-death signal is set unless one is asked for.
    EXPECT_EQ(R.DeathSignal, 0);
    EXPECT_EQ(R.Folder, fs::current_path().string());
}

TEST(ProcessStart, DescriptorsGoWhereTheyAreAskedForEvenCrossed)
{
    tvxtest::TempDir Dir;
    tvxtest::WriteFile(Dir / "a", "");
    tvxtest::WriteFile(Dir / "b", "");
    const int A = ::open((Dir / "a").c_str(), O_RDONLY | O_CLOEXEC);
    const int B = ::open((Dir / "b").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(A, 3);
    ASSERT_GE(B, 3);
    StartOptions O;
    // A goes to B's number and B to A's: neither may overwrite the other.
    O.Descriptors = {{0, -1}, {A, B}, {B, A}, {9, A}};
    const Report R = RunProbe(O);
    EXPECT_EQ(Numbers(R.Fds), (std::vector<int>{0, 1, 2, std::min(A, B), std::max(A, B), 9}));
    // The mapping {0, -1} gives the child /dev/null as descriptor 0.
    EXPECT_EQ(R.Fds.at(0), "/dev/null");
    EXPECT_EQ(R.Fds.at(A), (Dir / "b").string());
    EXPECT_EQ(R.Fds.at(B), (Dir / "a").string());
    EXPECT_EQ(R.Fds.at(9), (Dir / "a").string());
    EXPECT_EQ(R.Fds.at(2), Target(2)); // ours, as it is not listed
    ::close(A);
    ::close(B);
}

TEST(ProcessStart, GroupSessionFolderEnvironmentAndParentDeathSignal)
{
    tvxtest::TempDir Dir;
    {
        StartOptions O;
        // Same keeps the child in our process group.
        O.Group = StartOptions::TGroup::Same;
        const Report R = RunProbe(O);
        EXPECT_EQ(R.Group, ::getpgid(0));
    }
    {
        StartOptions O;
        // Session starts a new session, which also makes the probe the leader of its group.
        O.Group = StartOptions::TGroup::Session;
        O.ParentDeathSignal = SIGTERM;
        O.WorkingFolder = Dir.path().string();
        O.Environment = std::vector<std::string>{"ONLY=this"};
        const Report R = RunProbe(O);
        EXPECT_EQ(R.Session, R.Pid);
        EXPECT_EQ(R.Group, R.Pid);
        EXPECT_EQ(R.DeathSignal, SIGTERM);
        // The probe reports the resolved working folder, so the temporary path is compared after
        // canonical removes any links in it.
        EXPECT_EQ(R.Folder, fs::canonical(Dir.path()).string());
        EXPECT_EQ(R.Env, (std::vector<std::string>{"ONLY=this"}));
    }
}

TEST(ProcessStart, TheChildEndsWithTheThreadThatStartedIt)
{
    pid_t Pid = -1;
    // The starting thread ends right after the start. A parent-death signal tied to that thread
    // kills sleep with SIGKILL long before its 600 seconds.
    std::thread([&] {
        StartOptions O;
        O.Argv = {"sleep", "600"};
        O.ParentDeathSignal = SIGKILL;
        int Error = 0;
        Pid = tvx::StartProcess(std::move(O), Error);
    }).join();
    ASSERT_GT(Pid, 0);
    const int Status = tvx::WaitForProcess(Pid);
    ASSERT_TRUE(WIFSIGNALED(Status)) << Status;
    EXPECT_EQ(WTERMSIG(Status), SIGKILL);
}

// Program "@" stands for a plain file made in the test's temporary folder, and an empty Program
// stands for the probe.
struct FailedStart {
    const char* Name;
    std::string Program;
    std::string Folder;
    int Error;
};

class ProcessStartFails : public ::testing::TestWithParam<FailedStart> {};

TEST_P(ProcessStartFails, WithTheReasonAndNothingLeft)
{
    tvxtest::TempDir Dir;
    tvxtest::WriteFile(Dir / "plain", "not a program\n");
    std::string Program = GetParam().Program;
    if (Program == "@") Program = (Dir / "plain").string();
    StartOptions O;
    O.Argv = {Program.empty() ? Probe() : Program};
    O.WorkingFolder = GetParam().Folder;
    int Error = 0;
    EXPECT_EQ(tvx::StartProcess(std::move(O), Error), -1);
    EXPECT_EQ(Error, GetParam().Error) << std::strerror(Error);
    // No child may be left after a failed start. With none at all, waitpid fails with ECHILD
    // rather than returning 0.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The last argument names each case after its Name field.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProcessStartFails,
    ::testing::Values(FailedStart{"NotOnPath", "tarnvox-no-such-program", "", ENOENT},
                      FailedStart{"NoSuchFile", "/nonexistent/tool", "", ENOENT},
                      FailedStart{"NotExecutable", "@", "", EACCES},
                      FailedStart{"NoSuchFolder", "", "/nonexistent/folder", ENOENT}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Three folders: empty has no tool, plain has a tool without execute permission, and tools has an
// executable one. PATH is restored in TearDown.
class PathSearch : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* Old = std::getenv("PATH");
        FOldPath = Old ? Old : "";
        for (const char* D : {"plain", "tools", "empty"})
            fs::create_directories(FDir / D);
        tvxtest::WriteFile(FDir / "plain" / "tool", "#!/bin/sh\n");
        tvxtest::WriteFile(FDir / "tools" / "tool", "#!/bin/sh\n");
        ::chmod((FDir / "tools" / "tool").c_str(), 0755);
    }
    void TearDown() override { ::setenv("PATH", FOldPath.c_str(), 1); }
    std::string In(const char* Sub) const { return (FDir / Sub).string(); }

    tvxtest::TempDir FDir;
    std::string FOldPath;
};

TEST_F(PathSearch, TakesTheFirstExecutableFileAndSaysWhyWhenThereIsNone)
{
    int Error = 0;
    ::setenv("PATH", (In("empty") + ":" + In("plain") + ":" + In("tools")).c_str(), 1);
    EXPECT_EQ(tvx::FindProgram("tool", Error), In("tools") + "/tool");
    EXPECT_EQ(Error, 0);

    ::setenv("PATH", (In("empty") + ":" + In("plain")).c_str(), 1);
    // A file that is found but cannot be executed gives EACCES rather than ENOENT, so the caller
    // can tell the two apart.
    EXPECT_EQ(tvx::FindProgram("tool", Error), "");
    EXPECT_EQ(Error, EACCES);

    ::setenv("PATH", In("empty").c_str(), 1);
    EXPECT_EQ(tvx::FindProgram("tool", Error), "");
    EXPECT_EQ(Error, ENOENT);

    // An empty entry is not the folder we happen to be in.
    const fs::path Here = fs::current_path();
    fs::current_path(In("tools"));
    ::setenv("PATH", (":" + In("empty") + "::").c_str(), 1);
    EXPECT_EQ(tvx::FindProgram("tool", Error), "");
    fs::current_path(Here);

    // A name with a slash is taken as it is; no PATH: the default folders.
    EXPECT_EQ(tvx::FindProgram("./tool", Error), "./tool");
    EXPECT_EQ(Error, 0);
    ::unsetenv("PATH");
    // With PATH unset, the folders to search come from the third argument.
    EXPECT_EQ(tvx::FindProgram("tool", Error, In("tools")), In("tools") + "/tool");
}

TEST(ProcessWait, SignalsDoNotCutTheWaitShort)
{
    struct sigaction Tick {}, Old{};
    Tick.sa_handler = [](int) {};
    // No SA_RESTART: every tick interrupts a waiting waitpid.
    sigaction(SIGALRM, &Tick, &Old);
    // The timer fires every 5 ms from the start, so the 0.3 s sleep sees about 60 interrupted
    // waits.
    itimerval Every{{0, 5000}, {0, 5000}}, Off{};
    setitimer(ITIMER_REAL, &Every, nullptr);
    StartOptions O;
    O.Argv = {"sh", "-c", "sleep 0.3; exit 7"};
    int Error = 0;
    const pid_t Pid = tvx::StartProcess(std::move(O), Error);
    const int Status = Pid > 0 ? tvx::WaitForProcess(Pid) : -1;
    // The timer and the handler are put back before the ASSERTs, which would otherwise return
    // early and leave them in place.
    setitimer(ITIMER_REAL, &Off, nullptr);
    sigaction(SIGALRM, &Old, nullptr);
    ASSERT_GT(Pid, 0);
    ASSERT_TRUE(WIFEXITED(Status)) << Status;
    EXPECT_EQ(WEXITSTATUS(Status), 7);
    EXPECT_EQ(tvx::WaitStatusText(Status), "exit status 7");
}

// A forked child gets the same start as a program, then runs our code.
TEST(ProcessFork, RunsTheBodyWithTheSameStart)
{
    HostSignals Host;
    int Pipe[2];
    ASSERT_EQ(::pipe2(Pipe, O_CLOEXEC), 0);
    StartOptions O;
    // Pipe[1] goes to both 1 and 5. Pipe[0] is not listed, so the forked child must find it closed
    // even though no exec follows.
    O.Descriptors = {{0, -1}, {1, Pipe[1]}, {5, Pipe[1]}};
    const tvx::ProcessStarter Starter(std::move(O));
    int Error = 0;
    // The body runs in the child, and its return value becomes the child's exit status, as the
    // check for 42 below shows.
    const pid_t Pid = Starter.Fork(
        [](void* ReadEnd) {
            sigset_t Mask;
            sigprocmask(SIG_SETMASK, nullptr, &Mask);
            struct sigaction Usr2 {};
            sigaction(SIGUSR2, nullptr, &Usr2);
            // The result is clean only when every part of the start held: SIGUSR1 unblocked,
            // SIGUSR2 back at default, descriptor 5 open and the unlisted read end closed.
            const bool Clean = !sigismember(&Mask, SIGUSR1) && Usr2.sa_handler == SIG_DFL &&
                               ::fcntl(5, F_GETFD) >= 0 && ::fcntl(*static_cast<int*>(ReadEnd), F_GETFD) < 0;
            (void)!::write(5, Clean ? "clean" : "dirty", 5);
            return 42;
        },
        &Pipe[0], Error);
    ::close(Pipe[1]);
    ASSERT_GT(Pid, 0) << std::strerror(Error);
    char Buffer[16] = "";
    // Exactly five bytes are expected. Buffer is zero-filled and larger, so the text stays
    // terminated.
    EXPECT_EQ(::read(Pipe[0], Buffer, sizeof Buffer), 5);
    ::close(Pipe[0]);
    EXPECT_EQ(std::string(Buffer), "clean");
    const int Status = tvx::WaitForProcess(Pid);
    EXPECT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 42) << Status;
}

} // namespace
