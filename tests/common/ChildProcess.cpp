/*
 * Starts a program with posix_spawn and sends its standard output, and optionally its standard
 * error, into pipes that this process reads. Line returns whole lines from FBuf and polls for more
 * data only when no newline is buffered; Rest drains the buffer and then the pipe. The destructor
 * kills and reaps a child that is still running, while Wait reaps it first and clears FPid so the
 * destructor skips it.
 */
#include "ChildProcess.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tvxtest {

namespace {

// Reads until end of file, which comes only once every write end is closed; a negative fd gives
// "".
std::string ReadToEnd(int fd)
{
    std::string all;
    char b[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, b, sizeof b)) > 0)
        all.append(b, size_t(n));
    return all;
}

} // namespace

TChildProcess::TChildProcess(const std::vector<std::string>& args, TStderr err)
{
    int out[2], errPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of the child; the dup2 copies onto descriptors 1 and 2
    // are still kept.
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (err == TStderr::Separate && pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err == TStderr::Separate ? errPipe[1] : out[1], 2);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int rc = posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // Closing the parent's write end lets reads see end of file once the child exits.
    close(out[1]);
    FOut = out[0];
    if (errPipe[1] >= 0) close(errPipe[1]);
    FErr = errPipe[0];
    if (rc != 0) {
        FPid = -1;
        throw std::runtime_error("cannot start " + args[0]);
    }
}

TChildProcess::~TChildProcess()
{
    if (FPid > 0) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    close(FOut);
    if (FErr >= 0) close(FErr);
}

std::string TChildProcess::Line(int timeoutMs)
{
    for (;;) {
        auto nl = FBuf.find('\n');
        if (nl != std::string::npos) {
            std::string l = FBuf.substr(0, nl);
            FBuf.erase(0, nl + 1);
            return l;
        }
        pollfd p{FOut, POLLIN, 0};
        // A timeout or poll error returns "" and leaves any partial line in FBuf for a later call.
        if (poll(&p, 1, timeoutMs) <= 0) return "";
        char b[512];
        ssize_t n = read(FOut, b, sizeof b);
        if (n <= 0) return "";
        FBuf.append(b, size_t(n));
    }
}

std::string TChildProcess::Rest()
{
    std::string all = FBuf + ReadToEnd(FOut);
    FBuf.clear();
    return all;
}

std::string TChildProcess::RestErr()
{
    return ReadToEnd(FErr);
}

void TChildProcess::Signal(int sig)
{
    if (FPid > 0) kill(FPid, sig);
}

int TChildProcess::Wait()
{
    int st = 0;
    waitpid(FPid, &st, 0);
    FPid = -1;
    // A child killed by SIGKILL, signal 9, gives 137.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

} // namespace tvxtest
