/*
 * Prepares a child process once and starts it without heap allocation. The ProcessStarter
 * constructor checks and sorts the descriptor map, looks the program up on PATH and builds the
 * argv and environment pointer arrays; Start then clones a vfork-style child on a mapped stack
 * that shares this memory. In the child, SetUpChild resets signals and sets group, parent-death
 * signal, descriptors and folder, and ExecChild runs execve, writing any errno into the shared
 * ExecContext for the waiting parent. Fork runs the same setup in a real forked copy before a
 * caller-supplied body.
 */
#include "platform/ProcessStart.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace tvx {

namespace {

// Between the start and execve the child shares the parent's memory (or is
// a copy of a process with threads): it makes system calls directly, so no
// library wrapper, interceptor or lock runs there.
#define TVX_CHILD_CODE __attribute__((no_sanitize("address", "undefined")))

// The most descriptors one child may be given.
constexpr size_t kMaxDescriptors = 64;
// Stack for the clone child, which runs only SetUpChild and execve on it; Start maps it for each
// start and unmaps it once the child has run execve or ended.
constexpr size_t kChildStack = 64 * 1024;

struct ChildSetup {
    StartOptions::TGroup Group;
    int ParentDeathSignal;
    const char* Folder; // null: ours
    const std::pair<int, int>* Descriptors;
    size_t DescriptorCount;
    pid_t Parent;
};

TVX_CHILD_CODE long Sys(long Number, long A = 0, long B = 0, long C = 0, long D = 0)
{
    return ::syscall(Number, A, B, C, D);
}

// On -1, syscall() leaves the kernel's error in errno; EINVAL is used when errno is zero so that a
// failure is never returned as 0.
TVX_CHILD_CODE int LastError()
{
    return errno ? errno : EINVAL;
}

// Returns 0, or the errno of the step that failed.
TVX_CHILD_CODE int SetUpChild(const ChildSetup& S)
{
    // Every field zero is SIG_DFL with no flags, whatever the kernel's
    // layout of its sigaction record.
    const unsigned long Default[4] = {0, 0, 0, 0};
    // Signals 1 to 64, the kernel's range; SIGKILL and SIGSTOP cannot be changed. The last
    // argument, 8, is the kernel's signal-set size in bytes.
    for (long Sig = 1; Sig < 65; ++Sig)
        if (Sig != SIGKILL && Sig != SIGSTOP) Sys(SYS_rt_sigaction, Sig, long(Default), 0, 8);

    if (S.Group == StartOptions::TGroup::Session) {
        if (Sys(SYS_setsid) < 0) return LastError();
    } else if (S.Group == StartOptions::TGroup::Own) {
        if (Sys(SYS_setpgid, 0, 0) < 0) return LastError();
    }
    if (S.ParentDeathSignal > 0) {
        if (Sys(SYS_prctl, PR_SET_PDEATHSIG, S.ParentDeathSignal) < 0) return LastError();
        // The parent ended before the signal was asked for.
        if (Sys(SYS_getppid) != S.Parent) return ESRCH;
    }

    // Each source goes to a free number above every target first, so that no
    // dup of one target overwrites the source of another.
    int MaxTarget = 2;
    // MaxTarget starts at 2, so temporaries never land on 0, 1 or 2.
    for (size_t I = 0; I < S.DescriptorCount; ++I)
        MaxTarget = std::max(MaxTarget, S.Descriptors[I].first);
    int Temp[kMaxDescriptors];
    int Null = -1;
    for (size_t I = 0; I < S.DescriptorCount; ++I) {
        int Source = S.Descriptors[I].second;
        if (Source < 0) {
            if (Null < 0) Null = int(Sys(SYS_openat, AT_FDCWD, long("/dev/null"), O_RDWR | O_CLOEXEC));
            if (Null < 0) return LastError();
            Source = Null;
        }
        // Example {0 -> 5, 1 -> 0}: copying 5 onto 0 and then 0 onto 1 would give the child 5
        // twice; going through temporaries of 3 or more gives 0 a copy of 5 and 1 a copy of the
        // original 0. Temporaries are close-on-exec.
        Temp[I] = int(Sys(SYS_fcntl, Source, F_DUPFD_CLOEXEC, MaxTarget + 1));
        if (Temp[I] < 0) return LastError();
    }
    // A temporary is always above its target, so dup3 never sees equal numbers, which it refuses;
    // flags 0 leaves the target open across execve.
    for (size_t I = 0; I < S.DescriptorCount; ++I)
        if (Sys(SYS_dup3, Temp[I], S.Descriptors[I].first, 0) < 0) return LastError();
    // Up to MaxTarget only listed numbers stay open; 0, 1 and 2 are not touched, so unlisted ones
    // stay ours.
    for (int Fd = 3; Fd <= MaxTarget; ++Fd) {
        bool Given = false;
        for (size_t I = 0; I < S.DescriptorCount; ++I)
            Given = Given || S.Descriptors[I].first == Fd;
        if (!Given) Sys(SYS_close, Fd);
    }
    // Closes everything above MaxTarget, the temporaries included, and /dev/null when it lies
    // there.
    if (Sys(SYS_close_range, MaxTarget + 1, long(~0U), 0) < 0) {
        // Kernels before 5.9.
        rlimit Files{};
        long Max = Sys(SYS_getrlimit, RLIMIT_NOFILE, long(&Files)) == 0 ? long(Files.rlim_cur) : 65536;
        // The limit may be huge or unlimited; the loop stops at 2^20 descriptors.
        for (long Fd = MaxTarget + 1; Fd < std::min(Max, 1L << 20); ++Fd)
            Sys(SYS_close, Fd);
    }

    if (S.Folder && Sys(SYS_chdir, long(S.Folder)) < 0) return LastError();

    const unsigned long None = 0;
    // Unblocked only after every handler is back to default, so a signal already pending cannot
    // run one of our handlers in the child.
    if (Sys(SYS_rt_sigprocmask, SIG_SETMASK, long(&None), 0, 8) < 0) return LastError();
    return 0;
}

struct ExecContext {
    ChildSetup Setup;
    const char* Program;
    char* const* Argv;
    char* const* Env;
    // Written by the child in shared memory and read by the parent after clone returns.
    volatile int Error;
};

TVX_CHILD_CODE int ExecChild(void* Argument)
{
    auto* C = static_cast<ExecContext*>(Argument);
    int Error = SetUpChild(C->Setup);
    if (!Error) {
        // Returns only on failure.
        Sys(SYS_execve, long(C->Program), long(C->Argv), long(C->Env));
        Error = LastError();
    }
    // The parent is waiting and shares this memory.
    C->Error = Error;
    // Ending the child lets the vfork-style parent resume; the return below is never reached.
    Sys(SYS_exit_group, 127);
    return 127;
}

// Blocks every signal of the calling thread while it lives, so that no
// handler of ours runs in a child before the child has reset it.
class AllSignalsBlocked {
public:
    // Taken before clone so the child starts with every signal held back until SetUpChild has
    // reset the handlers.
    AllSignalsBlocked()
    {
        sigset_t All;
        sigfillset(&All);
        pthread_sigmask(SIG_SETMASK, &All, &FOld);
    }
    ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &FOld, nullptr); }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

private:
    sigset_t FOld;
};

} // namespace

std::string FindProgram(std::string_view Name, int& Error, std::string_view DefaultPath)
{
    // ENOENT until a regular file of that name turns up; a file that may not be run sets EACCES
    // but the search goes on, so a later runnable one still wins.
    Error = ENOENT;
    if (Name.empty()) return {};
    if (Name.find('/') != std::string_view::npos) {
        Error = 0;
        return std::string(Name);
    }
    const char* Path = std::getenv("PATH");
    std::string_view Dirs = Path && *Path ? std::string_view(Path) : DefaultPath;
    while (true) {
        const size_t Colon = Dirs.find(':');
        // An empty entry would be whatever folder we are in: never looked in.
        const std::string_view Dir = Dirs.substr(0, Colon);
        if (!Dir.empty()) {
            std::string Candidate = std::string(Dir) + "/" + std::string(Name);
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

ProcessStarter::ProcessStarter(StartOptions Options) : FOptions(std::move(Options))
{
    if (FOptions.Descriptors.size() > kMaxDescriptors)
        throw std::invalid_argument("a program can be given at most 64 descriptors");
    for (const auto& [Child, Ours] : FOptions.Descriptors)
        if (Child < 0) throw std::invalid_argument("a descriptor number cannot be negative");
    FDescriptors = FOptions.Descriptors;
    // Sorting by pair and keeping the first of each child number means the smaller source wins a
    // duplicate: {1 -> 7, 1 -> -1} keeps 1 -> -1.
    std::sort(FDescriptors.begin(), FDescriptors.end());
    FDescriptors.erase(std::unique(FDescriptors.begin(), FDescriptors.end(),
                                   [](const auto& A, const auto& B) { return A.first == B.first; }),
                       FDescriptors.end());

    // Program, else Argv[0], else the empty Program, for which FindProgram gives ENOENT and Start
    // fails.
    const std::string& Name = FOptions.Program.empty()
                                  ? (FOptions.Argv.empty() ? FOptions.Program : FOptions.Argv[0])
                                  : FOptions.Program;
    FProgram = FindProgram(Name, FFindError);
    // FArgv and FEnv point into strings held by FOptions, so FOptions must not change after this;
    // with no Argv the child gets an argv of just the terminating null.
    for (std::string& A : FOptions.Argv)
        FArgv.push_back(A.data());
    FArgv.push_back(nullptr);
    if (FOptions.Environment) {
        for (std::string& E : *FOptions.Environment)
            FEnv.push_back(E.data());
        FEnv.push_back(nullptr);
    }
}

pid_t ProcessStarter::Start(int& Error) const
{
    if (FProgram.empty()) {
        Error = FFindError;
        return -1;
    }
    // Everything the child reads lives in this frame, which stays valid because clone does not
    // return until the child has run execve or exited.
    ExecContext C{{FOptions.Group, FOptions.ParentDeathSignal,
                   FOptions.WorkingFolder.empty() ? nullptr : FOptions.WorkingFolder.c_str(),
                   FDescriptors.data(), FDescriptors.size(), ::getpid()},
                  FProgram.c_str(),
                  FArgv.data(),
                  FOptions.Environment ? FEnv.data() : environ,
                  0};
    void* Stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                         -1, 0);
    if (Stack == MAP_FAILED) {
        Error = errno;
        return -1;
    }
    pid_t Pid;
    int CloneError;
    {
        AllSignalsBlocked Blocked;
        // Like vfork: the child borrows our memory, and this thread waits
        // until it has run execve or ended, so nothing is copied.
        Pid = ::clone(ExecChild, static_cast<char*>(Stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &C);
        // Taken at once, before the mask is restored and the stack unmapped, either of which may
        // change errno.
        CloneError = errno;
    }
    ::munmap(Stack, kChildStack);
    if (Pid < 0) {
        Error = CloneError;
        return -1;
    }
    // Nonzero only when the child failed before or in execve; it then exited with 127 and is
    // reaped here so that nothing is left behind.
    if (C.Error) {
        WaitForProcess(Pid);
        Error = C.Error;
        return -1;
    }
    Error = 0;
    return Pid;
}

pid_t ProcessStarter::Fork(int (*Body)(void*), void* Argument, int& Error) const
{
    const ChildSetup Setup{FOptions.Group,
                           FOptions.ParentDeathSignal,
                           FOptions.WorkingFolder.empty() ? nullptr : FOptions.WorkingFolder.c_str(),
                           FDescriptors.data(),
                           FDescriptors.size(),
                           ::getpid()};
    pid_t Pid;
    {
        AllSignalsBlocked Blocked;
        Pid = ::fork();
        // _exit skips atexit handlers and stdio flushing that belong to the parent's copy; a setup
        // failure ends the child with 127, and the parent cannot learn why, as this copy shares no
        // memory with it.
        if (Pid == 0) ::_exit(SetUpChild(Setup) ? 127 : Body(Argument));
        Error = Pid < 0 ? errno : 0;
    }
    return Pid;
}

pid_t StartProcess(StartOptions Options, int& Error)
{
    // The temporary starter lives until Start returns, by which time the child no longer needs its
    // arrays.
    return ProcessStarter(std::move(Options)).Start(Error);
}

int WaitForProcess(pid_t Pid)
{
    int Status = 0;
    for (;;) {
        // Without WNOHANG waitpid gives the pid or -1; an interrupting signal only restarts the
        // wait.
        const pid_t R = ::waitpid(Pid, &Status, 0);
        if (R == Pid) return Status;
        if (R < 0 && errno != EINTR) return -1;
    }
}

std::string SignalText(int Signal)
{
    // Null for a number with no known name, which is then shown without the parenthesis.
    const char* Name = ::sigabbrev_np(Signal);
    return "signal " + std::to_string(Signal) + (Name ? std::string(" (SIG") + Name + ")" : std::string());
}

std::string WaitStatusText(int Status)
{
    if (WIFEXITED(Status)) return "exit status " + std::to_string(WEXITSTATUS(Status));
    if (WIFSIGNALED(Status)) return SignalText(WTERMSIG(Status));
    // Stopped or continued statuses are shown as the raw number.
    return "status " + std::to_string(Status);
}

} // namespace tvx
