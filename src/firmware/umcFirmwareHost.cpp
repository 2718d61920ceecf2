/*
 * Runs a container in its own child process and talks to it over a socket pair. The constructor
 * starts the host with the socket on stdin and stdout and the container at ContainerFd, then waits
 * for the load reply. Each later call sends a Request and reads a ReplyHead and its payload before
 * one deadline. Any send, read or protocol failure goes through Fail, which kills and reaps the
 * host and throws. With FChannel at -1, every later call then throws at once. Timeouts are
 * process-wide and are read when each call starts.
 */
#include "umcFirmwareHost.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "firmware/umcFirmware.h"
#include "platform/Processes.h"

namespace fs = std::filesystem;
using namespace cfwhost;
using Clock = std::chrono::steady_clock;

namespace {

// The defaults are 5 s to load and 2 s per call; they are atomic so SetTimeouts may run on another
// thread than the calls.
std::atomic<long long> gLoadTimeoutMs{5000};
std::atomic<long long> gCallTimeoutMs{2000};

std::string SecondsText(std::chrono::milliseconds ms)
{
    char buf[32];
    // For example, 2000 ms gives "2 s" and 1500 ms gives "1.5 s".
    std::snprintf(buf, sizeof buf, "%g s", double(ms.count()) / 1000.0);
    return buf;
}

// Closes its descriptor when it goes out of scope; setting fd to -1 hands ownership elsewhere.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) close(fd);
    }
};

enum class ReadResult { Ok, Closed, TimedOut, Failed };

ReadResult ReadAll(int fd, void* data, size_t size, Clock::time_point deadline)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        // Rounds up, so 0.4 ms left still gives a 1 ms poll instead of a timeout.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ReadResult::TimedOut;
        pollfd pfd{fd, POLLIN, 0};
        // The wait is capped at 60 s so it fits an int; when the wait runs out, the loop checks
        // the deadline again.
        int r = poll(&pfd, 1, int(std::min<long long>(left, 60000)));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return ReadResult::Failed;
        if (r == 0) continue;
        ssize_t n = recv(fd, p, size, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n == 0) return ReadResult::Closed;
        // A reset connection is reported like an orderly close, so both give the "process ended"
        // message.
        if (n < 0) return errno == ECONNRESET ? ReadResult::Closed : ReadResult::Failed;
        p += n;
        size -= size_t(n);
    }
    return ReadResult::Ok;
}

bool SendAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // With MSG_NOSIGNAL, a host that has died makes send fail instead of raising SIGPIPE in
        // this program.
        ssize_t n = send(fd, p, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

const char* OpName(uint32_t op)
{
    switch (op) {
    case opGetData:
        return "GetData";
    case opGetVersInfo:
        return "GetVersInfo";
    case opGetVersString:
        return "GetVersString";
    }
    // Unknown operations get a generic name in messages.
    return "a call";
}

} // namespace

std::string TmcFirmwareHost::HostExecutable()
{
    const std::string lib = tvx::ModulePath(reinterpret_cast<const void*>(&TmcFirmwareHost::HostExecutable));
    // Looks for the host next to the module holding this code. Without a known module path, the
    // bare name is resolved by access and posix_spawn against the working directory.
    return lib.empty() ? "tarnvox-cfwhost" : (fs::path(lib).parent_path() / "tarnvox-cfwhost").string();
}

void TmcFirmwareHost::SetTimeouts(std::chrono::milliseconds Load, std::chrono::milliseconds Call)
{
    // Calls already waiting keep the timeout they started with.
    gLoadTimeoutMs = Load.count();
    gCallTimeoutMs = Call.count();
}

TmcFirmwareHost::TmcFirmwareHost(int FileFd)
{
    const std::string exe = HostExecutable();
    // Checked first so that a missing host gives a clear message instead of a spawn error.
    if (access(exe.c_str(), X_OK) != 0)
        throw EFirmwareException("the container host " + exe + " cannot be run: " + std::strerror(errno));

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw EFirmwareException(std::string("cannot start the container host: ") + std::strerror(errno));
    // Both ends close on any throw. The child's end is also closed here when the constructor
    // returns, so only the host holds it, and its exit shows up as Closed.
    Fd ours{pair[0]}, theirs{pair[1]};
    // Above the numbers the host gets, so that no dup2 below maps a
    // descriptor onto itself (which would keep its close-on-exec flag).
    Fd theirsHigh{fcntl(theirs.fd, F_DUPFD_CLOEXEC, 10)};
    // The duplicate lets the caller close FileFd afterwards; close-on-exec keeps it out of the
    // host except at ContainerFd.
    Fd container{fcntl(FileFd, F_DUPFD_CLOEXEC, 10)};
    if (theirsHigh.fd < 0 || container.fd < 0)
        throw EFirmwareException(std::string("cannot start the container host: ") + std::strerror(errno));

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, theirsHigh.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, theirsHigh.fd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, container.fd, cfwhost::ContainerFd);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // The host starts with no blocked signals and default handling for these, so a SIGPIPE or
    // SIGCHLD this program ignores is not ignored there.
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGXCPU})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // A process group of its own: Ctrl+C in a terminal is for the program,
    // which ends the host itself.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    std::string arg0 = "tarnvox-cfwhost";
    char* argv[] = {arg0.data(), nullptr};
    // The host is started with an empty environment.
    char* envp[] = {nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        throw EFirmwareException("cannot start the container host " + exe + ": " + std::strerror(rc));
    FPid = pid;
    FChannel = ours.fd;
    ours.fd = -1;

    std::vector<char> reason(MaxReasonLength);
    // The host speaks first, so opReady only waits for its reply. On failure the reply carries the
    // reason text into the buffer.
    int32_t ok = Call(opReady, 0, 0, 0, reason.data(), MaxReasonLength,
                      std::chrono::milliseconds(gLoadTimeoutMs.load()));
    if (ok != 1) Fail(reason.data());
}

TmcFirmwareHost::~TmcFirmwareHost()
{
    Stop();
}

void TmcFirmwareHost::Stop()
{
    if (FChannel >= 0) close(FChannel);
    FChannel = -1;
    if (FPid > 0) {
        // It holds nothing worth a goodbye.
        kill(FPid, SIGKILL);
        while (waitpid(FPid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    FPid = 0;
}

void TmcFirmwareHost::Fail(const std::string& Why)
{
    Stop();
    throw EFirmwareException(Why);
}

int32_t TmcFirmwareHost::Call(uint32_t Op, int32_t Code, int32_t A, int32_t B, void* Buffer,
                              uint32_t MaxLength, std::chrono::milliseconds Timeout)
{
    if (FChannel < 0) throw EFirmwareException("the container's process has ended");
    // For opReady nothing is sent; the host's own first reply is awaited.
    if (Op != opReady) {
        Request rq;
        rq.Op = Op;
        rq.Code = Code;
        rq.A = A;
        rq.B = B;
        if (!SendAll(FChannel, &rq, sizeof rq))
            Fail(std::string("the container's process ended before ") + OpName(Op));
    }
    // A single deadline covers both the header and the payload.
    const auto deadline = Clock::now() + Timeout;
    auto failure = [&](ReadResult r) {
        const bool loading = Op == opReady;
        switch (r) {
        case ReadResult::TimedOut:
            return (loading ? std::string("the container did not load")
                            : std::string("the container did not answer ") + OpName(Op)) +
                   " within " + SecondsText(Timeout);
        case ReadResult::Closed:
            return std::string("the container's process ended ") + (loading ? "while loading" : "in ") +
                   (loading ? "" : OpName(Op));
        default:
            return std::string("cannot read the container's answer: ") + std::strerror(errno);
        }
    };
    ReplyHead head;
    if (ReadResult r = ReadAll(FChannel, &head, sizeof head, deadline); r != ReadResult::Ok) Fail(failure(r));
    // A wrong magic or operation, or a length larger than the buffer, means the stream can no
    // longer be followed, so the host is stopped.
    if (head.Magic != ReplyMagic || head.Op != Op || head.Length > MaxLength)
        Fail(std::string("the container's process gave a malformed answer ") +
             (Op == opReady ? "while loading" : std::string("to ") + OpName(Op)));
    // Bytes the host does not send read as zero.
    std::memset(Buffer, 0, MaxLength);
    if (head.Length > 0) {
        if (ReadResult r = ReadAll(FChannel, Buffer, head.Length, deadline); r != ReadResult::Ok)
            Fail(failure(r));
    }
    if (Op == opReady && head.Result != 1) {
        // The reason is text; make sure it ends.
        static_cast<char*>(Buffer)[std::min<uint32_t>(head.Length, MaxLength - 1)] = '\0';
    }
    return head.Result;
}

int32_t TmcFirmwareHost::GetData(int32_t Code, int32_t Offset, int32_t Count, void* Buffer)
{
    // A count outside 0..MaxDataCount is refused before anything is sent; the reply buffer is
    // exactly Count bytes.
    if (Count < 0 || Count > MaxDataCount)
        throw EFirmwareException("GetData: a count of " + std::to_string(Count) + " bytes is not allowed");
    // The host sends at most Count bytes; what the result claims beyond that
    // is the caller's to judge.
    return Call(opGetData, Code, Offset, Count, Buffer, uint32_t(Count),
                std::chrono::milliseconds(gCallTimeoutMs.load()));
}

int32_t TmcFirmwareHost::GetVersInfo(int32_t Code, void* Buffer)
{
    // Both record calls allow exactly their record's size as the reply length.
    return Call(opGetVersInfo, Code, 0, 0, Buffer, TFWVersionRec::Size,
                std::chrono::milliseconds(gCallTimeoutMs.load()));
}

int32_t TmcFirmwareHost::GetVersString(int32_t Code, uint16_t Index, void* Buffer)
{
    return Call(opGetVersString, Code, Index, 0, Buffer, TFWHistoryRec::Size,
                std::chrono::milliseconds(gCallTimeoutMs.load()));
}
