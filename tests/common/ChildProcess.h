#pragma once
// A program started by a test, whose standard output is read line by line
// (standard error merged into it, or kept apart). Killed and reaped with the
// object unless it was waited for.
#include <string>
#include <sys/types.h>
#include <vector>

namespace tvxtest {

class TChildProcess {
public:
    enum class TStderr { Merged, Separate };
    // args[0] is the program's path; the child gets this process's environment
    // and /dev/null as standard input. Throws std::runtime_error when it cannot start.
    explicit TChildProcess(const std::vector<std::string>& args, TStderr err = TStderr::Merged);
    ~TChildProcess();
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // The next line of output, or "" after timeoutMs or at its end.
    std::string Line(int timeoutMs = 20000);
    // The rest of the output, up to its end.
    std::string Rest();
    // Standard error up to its end (Separate only).
    std::string RestErr();
    void Signal(int sig);
    // The exit status; 128 + the signal number when a signal ended it.
    int Wait();

private:
    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    std::string FBuf;
};

} // namespace tvxtest
