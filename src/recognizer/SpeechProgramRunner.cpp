/*
 * Runs programs as child processes and reports how each one ended, without the caller ever
 * waiting. Start, Refuse and End are called on the owner's thread. They add work to FChildren or
 * results to FResults under FLock, then call Wake so that Loop, on its own thread, rebuilds its
 * poll set. Loop polls each child's pidfd and output pipe, reaps finished children, sends SIGTERM
 * at the deadline and SIGKILL after the grace time, and moves each result to FResults through
 * Finish. Finish signals the owner through FEventFd and waiters through FChanged. The destructor
 * runs EndAll before it stops the thread, because only the thread reaps.
 */
#include "recognizer/SpeechProgramRunner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/Folders.h"
#include "recognizer/SpeechPrograms.h"

// The owner's environment, passed unchanged to execve in the child.
extern char** environ;

namespace tvx::speech {

namespace {

using Clock = std::chrono::steady_clock;

// Results nobody takes are dropped beyond this, oldest first.
constexpr size_t kMaxQueuedResults = 256;

#ifndef CLOSE_RANGE_CLOEXEC
// Flag for the raw close_range syscall, defined here for headers that lack it.
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

// Setting Fd to -1 makes a second call a no-op, so Reap and the destructor can both close the same
// member without closing a reused number.
void CloseFd(int& Fd)
{
    if (Fd >= 0) ::close(Fd);
    Fd = -1;
}

// "signal 15 (SIGTERM)": the same in every locale.
std::string SignalText(int Signal)
{
    // sigabbrev_np gives the name without "SIG", or null for an unknown signal, which then shows
    // only the number: 9 gives "signal 9 (SIGKILL)".
    const char* Name = ::sigabbrev_np(Signal);
    return "signal " + std::to_string(Signal) + (Name ? std::string(" (SIG") + Name + ")" : std::string());
}

} // namespace

// Error starts at ENOENT and becomes EACCES once a regular but non-executable file is met.
// Searching goes on, so a later executable match still wins. Empty PATH entries are skipped. For
// PATH "/a::/b" and "tool", it tries /a/tool, then /b/tool.
std::string FindProgram(const std::string& Name, int& Error)
{
    Error = ENOENT;
    if (Name.empty()) return {};
    if (Name.find('/') != std::string::npos) {
        Error = 0;
        return Name;
    }
    const char* Path = std::getenv("PATH");
    // Used when PATH is unset or empty.
    std::string_view Dirs = Path && *Path ? Path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const size_t Colon = Dirs.find(':');
        std::string Dir(Dirs.substr(0, Colon));
        if (!Dir.empty()) {
            std::string Candidate = Dir + "/" + Name;
            struct stat St {};
            if (::stat(Candidate.c_str(), &St) == 0 && S_ISREG(St.st_mode)) {
                if (::access(Candidate.c_str(), X_OK) == 0) {
                    Error = 0;
                    return Candidate;
                }
                Error = EACCES;
            }
        }
        if (Colon == std::string_view::npos) break;
        Dirs.remove_prefix(Colon + 1);
    }
    return {};
}

// NotStarted returns early, so Cause never colours it, and Problem outranks the errno text.
// Otherwise Base is wrapped by Cause: a TimeLimit of 30 ended by SIGTERM gives "still running
// after 30 s, ended (signal 15 (SIGTERM))".
std::string TRunResult::StatusText() const
{
    std::string Base;
    switch (End) {
    case TEnd::NotStarted:
        if (!Problem.empty()) return Problem;
        if (Code == ENOENT) return "not found (exit status 127)";
        if (Code == EACCES) return "not executable (exit status 126)";
        if (Code == EAGAIN) return "not started: too many speech programs are running";
        return std::string("could not start: ") + std::strerror(Code);
    case TEnd::Exited:
        Base = "exit status " + std::to_string(Code);
        break;
    case TEnd::Signalled:
        Base = SignalText(Code);
        break;
    }
    switch (Cause) {
    case TCause::Itself:
        return End == TEnd::Signalled ? "ended by " + Base : Base;
    case TCause::TimeLimit:
        return "still running after " + std::to_string(TimeLimit) + " s, ended (" + Base + ")";
    case TCause::Owner:
        return "still running at the end, ended (" + Base + ")";
    case TCause::Request:
        return "ended on request (" + Base + ")";
    }
    return Base;
}

// Trailing CR/LF are trimmed first, so a final newline does not yield an empty line. "a\nb\r\n"
// gives "b". Control bytes become spaces, which keeps a log line on one line.
std::string TRunResult::LastOutputLine() const
{
    std::string_view Text = Output;
    while (!Text.empty() && (Text.back() == '\n' || Text.back() == '\r'))
        Text.remove_suffix(1);
    const size_t Break = Text.find_last_of("\r\n");
    if (Break != std::string_view::npos) Text.remove_prefix(Break + 1);
    std::string Line;
    for (unsigned char C : Text) {
        if (C < 0x20 || C == 0x7F) {
            Line += ' ';
        } else {
            Line += char(C);
        }
    }
    return Line;
}

std::string TRunResult::LogLine() const
{
    // The first matching test wins. A run that was not found is "missing" even though it also
    // failed, and a time-limit run is "hung" whatever its exit status.
    std::string Kind = "failed";
    if (End == TEnd::NotStarted && (Code == ENOENT || Code == EACCES))
        Kind = "missing";
    else if (Cause == TCause::TimeLimit)
        Kind = "hung";
    else if (Cause == TCause::Owner)
        Kind = "ended with the worker";
    else if (Succeeded())
        Kind = "ran";
    std::string Line = "Speech program " + Kind + " (" + Entry + "): ";
    if (!Argv.empty()) Line += ShowCommandLine(Argv) + ": ";
    Line += StatusText();
    const std::string Last = LastOutputLine();
    // Output is shown only for runs that did not succeed.
    if (!Last.empty() && !Succeeded()) Line += "; last output: " + Last;
    return Line;
}

TProgramRunner::TProgramRunner() : TProgramRunner(TOptions{}) {}

// Both eventfds exist before the thread starts, because Loop polls FWakeFd from its first round.
// On failure, neither descriptor stays open and no thread is started.
TProgramRunner::TProgramRunner(TOptions Options) : FOptions(Options)
{
    FEventFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    FWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FEventFd < 0 || FWakeFd < 0) {
        const int Error = errno;
        CloseFd(FEventFd);
        CloseFd(FWakeFd);
        throw std::runtime_error(std::string("speech programs: eventfd: ") + std::strerror(Error));
    }
    FThread = std::thread([this] { Loop(); });
}

TProgramRunner::~TProgramRunner()
{
    // EndAll must run while the thread still lives, since the thread sends SIGKILL and reaps.
    EndAll();
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FStop = true;
    }
    // Wakes poll so Loop sees FStop and returns.
    Wake();
    FThread.join();
    // Only a program stuck in the kernel survives SIGKILL; it is left behind.
    for (TChild& C : FChildren) {
        CloseFd(C.PidFd);
        CloseFd(C.OutFd);
        CloseFd(C.ExecFd);
    }
    CloseFd(FEventFd);
    CloseFd(FWakeFd);
}

void TProgramRunner::Wake()
{
    // A failed write leaves the counter non-zero, so the descriptor is still readable and nothing
    // is lost.
    const uint64_t One = 1;
    [[maybe_unused]] ssize_t N = ::write(FWakeFd, &One, sizeof One);
}

void TProgramRunner::Finish(TRunResult Result)
{
    // Called with FLock held.
    FResults.push_back(std::move(Result));
    // Keeps at most 256 results: the 257th pushes out the oldest.
    while (FResults.size() > kMaxQueuedResults)
        FResults.pop_front();
    const uint64_t One = 1;
    // Makes EventFd readable for the owner; TakeResults resets it.
    [[maybe_unused]] ssize_t N = ::write(FEventFd, &One, sizeof One);
    // Wakes WaitFor and EndAll so they recheck their conditions.
    FChanged.notify_all();
}

uint64_t TProgramRunner::Start(const std::string& Entry, std::vector<std::string> Argv, int TimeLimit)
{
    TRunResult Result;
    Result.Entry = Entry;
    Result.Argv = std::move(Argv);
    Result.TimeLimit = std::max(0, TimeLimit);
    {
        std::lock_guard<std::mutex> Lock(FLock);
        // Ids are taken under FLock, so they stay unique and increasing, and refused runs use them
        // too.
        Result.Id = FNextId++;
        if (FChildren.size() >= FOptions.MaxRunning) {
            Result.End = TRunResult::TEnd::NotStarted;
            Result.Code = EAGAIN;
            Finish(std::move(Result));
            // Still under FLock, so this equals Result.Id.
            return FNextId - 1;
        }
    }
    const uint64_t Id = Result.Id;
    // Reports a failed start through the queue and hands back the id, so every path of Start
    // returns an id whose result will arrive.
    const auto NotStarted = [&](int Error) {
        Result.End = TRunResult::TEnd::NotStarted;
        Result.Code = Error;
        std::lock_guard<std::mutex> Lock(FLock);
        Finish(std::move(Result));
        return Id;
    };

    int Error = ENOENT;
    // An empty Argv counts as not found (ENOENT).
    const std::string Program = Result.Argv.empty() ? std::string() : FindProgram(Result.Argv[0], Error);
    if (Program.empty()) return NotStarted(Error);

    // Everything the child needs is made before fork: after it, only calls
    // that are safe in a copy of a threaded process.
    std::vector<char*> Args;
    // Args points into Result.Argv's buffers. The child uses them before anything moves Result,
    // and in the parent Result is moved only after fork.
    for (std::string& A : Result.Argv)
        Args.push_back(A.data());
    Args.push_back(nullptr);
    // Computed here because after fork the child must avoid allocation and other calls that are
    // not async-signal-safe.
    const std::string Home = tvx::HomeFolder().string();
    int OutPipe[2] = {-1, -1}, ExecPipe[2] = {-1, -1};
    // Every descriptor is close-on-exec, so only what is dup2'd to 0–2 survives execve. ExecPipe's
    // write end closes at a successful exec, and the parent then reads end-of-file instead of an
    // errno.
    int Null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (Null < 0 || ::pipe2(OutPipe, O_CLOEXEC) != 0 || ::pipe2(ExecPipe, O_CLOEXEC) != 0) {
        const int E = errno;
        CloseFd(Null);
        CloseFd(OutPipe[0]);
        CloseFd(OutPipe[1]);
        CloseFd(ExecPipe[0]);
        CloseFd(ExecPipe[1]);
        return NotStarted(E);
    }
    // Lets the child detect a parent that died before PR_SET_PDEATHSIG took effect.
    const pid_t Parent = ::getpid();
    rlimit Files{};
    // Bound for the fallback descriptor loop, capped at 65536 so a huge limit cannot make it
    // crawl.
    const int MaxFd =
        ::getrlimit(RLIMIT_NOFILE, &Files) == 0 && Files.rlim_cur < 65536 ? int(Files.rlim_cur) : 65536;
    // Taken before fork, so Duration includes the start-up.
    const auto Started = Clock::now();
    const pid_t Pid = ::fork();
    // A group of its own lets kill(-Pid) reach everything the program starts.
    if (Pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The parent is already gone, so the death signal would never come.
        if (::getppid() != Parent) ::_exit(127);
        ::dup2(Null, 0);
        ::dup2(OutPipe[1], 1);
        ::dup2(OutPipe[1], 2);
        if (::chdir(Home.c_str()) != 0) {
            // The owner's folder then.
        }
        // Ignored signals and the signal mask survive execve, so both are reset to a plain state.
        struct sigaction Default {};
        Default.sa_handler = SIG_DFL;
        for (int Sig = 1; Sig < NSIG; ++Sig)
            if (Sig != SIGKILL && Sig != SIGSTOP) ::sigaction(Sig, &Default, nullptr);
        sigset_t None;
        sigemptyset(&None);
        ::sigprocmask(SIG_SETMASK, &None, nullptr);
        // Descriptors a host program left open do not go to the child.
        if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
            for (int Fd = 3; Fd < MaxFd; ++Fd)
                ::fcntl(Fd, F_SETFD, FD_CLOEXEC);
        ::execve(Program.c_str(), Args.data(), environ);
        // The errno of the failed execve goes to the parent, where Reap turns the exit into
        // NotStarted.
        const int E = errno;
        [[maybe_unused]] ssize_t N = ::write(ExecPipe[1], &E, sizeof E);
        ::_exit(127);
    }
    // Saved before CloseFd's close calls can change errno.
    const int ForkError = errno;
    CloseFd(Null);
    // With the parent's write ends closed, the read ends report end-of-file once the child and all
    // its descendants close theirs.
    CloseFd(OutPipe[1]);
    CloseFd(ExecPipe[1]);
    if (Pid < 0) {
        CloseFd(OutPipe[0]);
        CloseFd(ExecPipe[0]);
        return NotStarted(ForkError);
    }
    ::setpgid(Pid, Pid); // either side may come first

    TChild C;
    C.Result = std::move(Result);
    C.Pid = Pid;
    C.PidFd = int(::syscall(SYS_pidfd_open, Pid, 0)); // -1: the thread polls instead
    C.OutFd = OutPipe[0];
    ::fcntl(C.OutFd, F_SETFL, ::fcntl(C.OutFd, F_GETFL) | O_NONBLOCK);
    // Not waited for here: the child may not even have run yet on a busy
    // machine. An error number comes through when execve failed.
    C.ExecFd = ExecPipe[0];
    ::fcntl(C.ExecFd, F_SETFL, ::fcntl(C.ExecFd, F_GETFL) | O_NONBLOCK);
    C.Started = Started;
    // A TimeLimit of 0 means no deadline (max()); 30 gives Started plus 30 s.
    C.Deadline = C.Result.TimeLimit > 0 ? Started + std::chrono::seconds(C.Result.TimeLimit)
                                        : Clock::time_point::max();
    {
        std::lock_guard<std::mutex> Lock(FLock);
        FChildren.push_back(std::move(C));
    }
    // Loop must add the new pidfd and pipe to its poll set and recompute its timeout.
    Wake();
    return Id;
}

void TProgramRunner::Refuse(const std::string& Entry, const std::string& Problem)
{
    TRunResult Result;
    Result.Entry = Entry;
    Result.End = TRunResult::TEnd::NotStarted;
    // Problem makes StatusText show that text rather than EINVAL's message.
    Result.Code = EINVAL;
    Result.Problem = Problem;
    std::lock_guard<std::mutex> Lock(FLock);
    Result.Id = FNextId++;
    Finish(std::move(Result));
}

std::vector<TRunResult> TProgramRunner::TakeResults()
{
    std::lock_guard<std::mutex> Lock(FLock);
    uint64_t Count = 0;
    // Resetting the counter under the same lock that Finish takes means the descriptor is readable
    // again only when new results arrive.
    [[maybe_unused]] ssize_t N = ::read(FEventFd, &Count, sizeof Count);
    std::vector<TRunResult> Out(std::make_move_iterator(FResults.begin()),
                                std::make_move_iterator(FResults.end()));
    FResults.clear();
    return Out;
}

// A run that is no longer in FChildren counts as ended. An unknown or refused id returns true at
// once.
bool TProgramRunner::WaitFor(uint64_t Id, std::chrono::milliseconds Timeout)
{
    std::unique_lock<std::mutex> Lock(FLock);
    return FChanged.wait_for(Lock, Timeout, [&] {
        return std::none_of(FChildren.begin(), FChildren.end(),
                            [&](const TChild& C) { return C.Result.Id == Id; });
    });
}

void TProgramRunner::SendTerm(TChild& C, TRunResult::TCause Cause, Clock::time_point Now)
{
    // Called with FLock held, before the child is reaped, so its pid and
    // process group are still its own.
    if (C.TermSent) return;
    ::kill(-C.Pid, SIGTERM);
    ::kill(C.Pid, SIGTERM); // when it left its group
    C.TermSent = true;
    // Loop sends SIGKILL once Now passes KillAt.
    C.KillAt = Now + FOptions.Grace;
    C.Result.Cause = Cause;
}

void TProgramRunner::End(uint64_t Id)
{
    {
        std::lock_guard<std::mutex> Lock(FLock);
        for (TChild& C : FChildren)
            if (C.Result.Id == Id) SendTerm(C, TRunResult::TCause::Request, Clock::now());
    }
    // Loop recomputes its timeout to include the new KillAt.
    Wake();
}

void TProgramRunner::EndAll()
{
    std::unique_lock<std::mutex> Lock(FLock);
    if (FChildren.empty()) return;
    const auto Now = Clock::now();
    for (TChild& C : FChildren)
        SendTerm(C, TRunResult::TCause::Owner, Now);
    // Wake does not need FLock, and releasing the lock lets Loop run while this thread waits.
    Lock.unlock();
    Wake();
    Lock.lock();
    // The thread sends SIGKILL after the grace time; a little more for the reaping.
    FChanged.wait_for(Lock, FOptions.Grace + std::chrono::seconds(2), [&] { return FChildren.empty(); });
}

size_t TProgramRunner::Running() const
{
    std::lock_guard<std::mutex> Lock(FLock);
    return FChildren.size();
}

void TProgramRunner::ReadOutput(TChild& C)
{
    if (C.OutFd < 0) return;
    char Buffer[4096];
    // At most 64 reads of 4 KiB per call, so one program with a lot of output cannot hold up the
    // others.
    for (int Round = 0; Round < 64; ++Round) {
        const ssize_t N = ::read(C.OutFd, Buffer, sizeof Buffer);
        if (N > 0) {
            std::string& Out = C.Result.Output;
            Out.append(Buffer, size_t(N));
            // Only the last OutputTail bytes are kept: with 2048 bytes kept and 3000 written, the
            // first 952 are dropped.
            if (Out.size() > FOptions.OutputTail) Out.erase(0, Out.size() - FOptions.OutputTail);
            continue;
        }
        if (N < 0 && errno == EINTR) continue;
        if (N < 0 && errno == EAGAIN) return;
        // Loop stops polling a closed pipe, since it checks OutFd >= 0.
        CloseFd(C.OutFd); // end of output, or a broken pipe
        return;
    }
}

bool TProgramRunner::Reap(TChild& C)
{
    int Status = 0;
    // WNOHANG returns 0 while the child still runs.
    const pid_t R = ::waitpid(C.Pid, &Status, WNOHANG);
    if (R == 0) return false;
    if (R < 0 && errno == EINTR) return false;
    TRunResult& Result = C.Result;
    if (R == C.Pid && WIFSIGNALED(Status)) {
        Result.End = TRunResult::TEnd::Signalled;
        Result.Code = WTERMSIG(Status);
    } else if (R == C.Pid && WIFEXITED(Status)) {
        Result.End = TRunResult::TEnd::Exited;
        Result.Code = WEXITSTATUS(Status);
    } else {
        // Reaped by someone else (a host that ignores SIGCHLD): the status is lost.
        Result.End = TRunResult::TEnd::Exited;
        Result.Code = 0;
    }
    Result.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - C.Started);
    // Only one more ReadOutput call is made, so a descendant that holds the pipe cannot keep the
    // reap waiting.
    ReadOutput(C); // what it wrote last; a program it left behind may keep the pipe open
    int ExecError = 0;
    // The child has exited, so its write end is closed. Four bytes mean execve failed, and
    // end-of-file means it succeeded.
    if (C.ExecFd >= 0 && ::read(C.ExecFd, &ExecError, sizeof ExecError) == sizeof ExecError) {
        Result.End = TRunResult::TEnd::NotStarted;
        Result.Code = ExecError;
    }
    CloseFd(C.ExecFd);
    CloseFd(C.OutFd);
    CloseFd(C.PidFd);
    return true;
}

// Each round builds the poll set under FLock, polls without the lock, and then handles every child
// under the lock again. Output is read and reaping is tried for each child, whichever descriptor
// woke the poll.
void TProgramRunner::Loop()
{
    std::vector<pollfd> Fds;
    for (;;) {
        // -1 waits indefinitely when nothing is timed. Children without a pidfd force 50 ms
        // polling.
        int Timeout = -1;
        Fds.clear();
        Fds.push_back({FWakeFd, POLLIN, 0});
        {
            std::lock_guard<std::mutex> Lock(FLock);
            if (FStop) return;
            const auto Now = Clock::now();
            for (const TChild& C : FChildren) {
                if (C.PidFd >= 0)
                    Fds.push_back({C.PidFd, POLLIN, 0});
                else
                    Timeout = Timeout < 0 ? 50 : std::min(Timeout, 50);
                if (C.OutFd >= 0) Fds.push_back({C.OutFd, POLLIN, 0});
                const auto Next =
                    C.TermSent ? (C.KillSent ? Clock::time_point::max() : C.KillAt) : C.Deadline;
                if (Next == Clock::time_point::max()) continue;
                const auto Left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Next - Now).count() + 1;
                const int Ms = int(std::clamp<long long>(Left, 0, 60000));
                Timeout = Timeout < 0 ? Ms : std::min(Timeout, Ms);
            }
        }
        if (::poll(Fds.data(), Fds.size(), Timeout) < 0 && errno != EINTR) Timeout = 50;
        uint64_t Count = 0;
        // Clears pending wakes so the next poll blocks again.
        [[maybe_unused]] ssize_t N = ::read(FWakeFd, &Count, sizeof Count);

        std::lock_guard<std::mutex> Lock(FLock);
        const auto Now = Clock::now();
        for (auto It = FChildren.begin(); It != FChildren.end();) {
            TChild& C = *It;
            ReadOutput(C);
            if (Reap(C)) {
                // The result is queued before the child is erased, so WaitFor never sees a run
                // that is neither running nor queued.
                Finish(std::move(C.Result));
                It = FChildren.erase(It);
                continue;
            }
            if (!C.TermSent && Now >= C.Deadline) {
                SendTerm(C, TRunResult::TCause::TimeLimit, Now);
            } else if (C.TermSent && !C.KillSent && Now >= C.KillAt) {
                ::kill(-C.Pid, SIGKILL);
                ::kill(C.Pid, SIGKILL);
                // After SIGKILL nothing more is sent; the child just waits to be reaped.
                C.KillSent = true;
            }
            ++It;
        }
        FChanged.notify_all();
    }
}

} // namespace tvx::speech
