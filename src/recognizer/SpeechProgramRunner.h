#pragma once
// Runs the user's speech programs without ever waiting for them. Start()
// returns as soon as the program has been executed (or failed to be); a
// thread of the runner then reaps it, collects the end of its output and
// ends it when it runs past its time limit. What became of each run waits
// in a queue that the owner takes on its own thread when EventFd() becomes
// readable, so nothing the owner does ever runs on the runner's thread.
//
// Each program gets /dev/null as input, one pipe for its output and errors,
// the owner's environment, the home folder as working folder, default
// signal handling, and a process group of its own, so that ending it ends
// whatever it started too. The kernel also ends it with SIGTERM when the
// thread that started it ends, so a program never outlives its owner:
// start programs from a thread that lives as long as the runner (the main
// thread).
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tvx::speech {

struct TRunResult {
    enum class TEnd {
        Exited,     // Code: the exit status
        Signalled,  // Code: the signal
        NotStarted, // Code: errno (ENOENT: not found; EAGAIN: too many running)
    };
    // Who ended it.
    enum class TCause {
        Itself,
        TimeLimit, // still running after its time limit
        Owner,     // still running when the runner's owner ended
        Request,   // End() was asked for
    };

    uint64_t Id = 0;
    std::string Entry; // what the run was for, e.g. "Voice command"
    std::vector<std::string> Argv;
    TEnd End = TEnd::Exited;
    TCause Cause = TCause::Itself;
    int Code = 0;
    int TimeLimit = 0; // seconds; 0: none
    std::chrono::milliseconds Duration{0};
    // The last bytes of its output and errors.
    std::string Output;
    // Why it was not even tried (NotStarted), e.g. a command line that
    // cannot be read.
    std::string Problem;

    bool Succeeded() const { return End == TEnd::Exited && Code == 0 && Cause == TCause::Itself; }
    // "exit status 0", "not found (exit status 127)", "ended by signal 9
    // (SIGKILL)", "still running after 30 s, ended (signal 15 (SIGTERM))".
    std::string StatusText() const;
    // One line for the worker's log, e.g. "Speech program failed (Voice
    // command): tool 'Next Field' 7: exit status 3; last output: no such mode".
    std::string LogLine() const;
    // The last line of Output with control characters shown as escapes.
    std::string LastOutputLine() const;
};

// Argv[0] as execve needs it: as given when it holds a '/', else the first
// executable file of that name on PATH. Empty with Error set when there is none.
std::string FindProgram(const std::string& Name, int& Error);

class TProgramRunner {
public:
    struct TOptions {
        // Runs beyond this many at once are refused (EAGAIN).
        size_t MaxRunning = 32;
        // How long an ended program has after SIGTERM before SIGKILL.
        std::chrono::milliseconds Grace{2000};
        // Bytes of output kept per run.
        size_t OutputTail = 2048;
    };

    TProgramRunner();
    explicit TProgramRunner(TOptions Options);
    // Ends every program still running (EndAll) and stops the thread.
    ~TProgramRunner();
    TProgramRunner(const TProgramRunner&) = delete;
    TProgramRunner& operator=(const TProgramRunner&) = delete;

    // Runs Argv (Argv[0] is found on PATH unless it holds a '/'). TimeLimit in
    // seconds, 0 for none. Returns the run's id as soon as the program's
    // process exists; a run that cannot start ends with NotStarted, reported
    // like any other.
    uint64_t Start(const std::string& Entry, std::vector<std::string> Argv, int TimeLimit);
    // Reports a run that could not even be tried, like any other.
    void Refuse(const std::string& Entry, const std::string& Problem);

    // Readable while results wait (an eventfd owned by the runner).
    int EventFd() const { return FEventFd; }
    // The runs that ended since the last call, in the order they ended.
    std::vector<TRunResult> TakeResults();
    // Waits until the run has ended or Timeout passed; true when it ended.
    // Its result stays queued for TakeResults.
    bool WaitFor(uint64_t Id, std::chrono::milliseconds Timeout);
    // Ends every program still running: SIGTERM to its process group, SIGKILL
    // after the grace time; returns when all are gone. Their results
    // (EndedWithOwner) wait in the queue.
    void EndAll();
    // Ends one run as its time limit would, without waiting.
    void End(uint64_t Id);
    size_t Running() const;

private:
    struct TChild {
        TRunResult Result;
        pid_t Pid = -1;
        int PidFd = -1;
        int OutFd = -1;
        int ExecFd = -1; // closes at execve; an error number when it failed
        std::chrono::steady_clock::time_point Started;
        std::chrono::steady_clock::time_point Deadline; // max(): none
        std::chrono::steady_clock::time_point KillAt;   // after SIGTERM
        bool TermSent = false;
        bool KillSent = false;
    };

    void Loop();
    void Wake();
    void Finish(TRunResult Result);
    void SendTerm(TChild& C, TRunResult::TCause Cause, std::chrono::steady_clock::time_point Now);
    void ReadOutput(TChild& C);
    bool Reap(TChild& C);

    TOptions FOptions;
    int FEventFd = -1; // results wait
    int FWakeFd = -1;  // the thread has new work
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    std::list<TChild> FChildren;
    std::deque<TRunResult> FResults;
    uint64_t FNextId = 1;
    bool FStop = false;
    std::thread FThread;
};

} // namespace tvx::speech
