/*
 * Serves a Unix domain stream socket on one thread, where each connection carries one message that
 * is read to end of stream. Open checks the parent folder and replaces a leftover socket only if
 * nothing answers on it. It then binds, opens the file to every user and records its inode, so
 * Close removes only its own file. Run polls the control descriptor, the listener and each pending
 * connection, waking no later than the nearest deadline. It reads ready connections in arrival
 * order, drops expired ones, then accepts new ones. Finished messages go to OnMessage and failures
 * to OnError, each with the peer's credentials.
 */
#include "DevsweepPipeServer.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Gives "socket <path>: <what>" and appends the strerror text only for a nonzero errno, so checks
// that fail without a system call pass no code.
std::runtime_error Failure(const std::string& path, const std::string& what, int err = 0)
{
    std::string msg = "socket " + path + ": " + what;
    if (err) msg += ": " + std::string(std::strerror(err));
    return std::runtime_error(msg);
}

std::string ParentFolder(const std::string& path)
{
    // A path without a slash lies in the current folder; "/run/x" gives "/run" and "/x" gives "/",
    // since cutting at index 0 would leave an empty string.
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Whoever may write to the folder may replace the socket with their own, so
// the folder must belong to this user (or root) and be closed to others.
void CheckFolder(const std::string& path)
{
    std::string folder = ParentFolder(path);
    // Only the last folder level is created; EEXIST is accepted so the checks below then examine
    // the folder that is already there.
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
        throw Failure(path, "cannot create " + folder, errno);
    struct stat st {};
    // lstat rather than stat, so a symbolic link in place of the folder fails the S_ISDIR test
    // instead of being followed.
    if (lstat(folder.c_str(), &st) != 0) throw Failure(path, "cannot examine " + folder, errno);
    if (!S_ISDIR(st.st_mode)) throw Failure(path, folder + " is not a folder");
    if (st.st_uid != geteuid() && st.st_uid != 0) throw Failure(path, folder + " belongs to another user");
    if (st.st_mode & (S_IWGRP | S_IWOTH)) throw Failure(path, folder + " is writable by other users");
}

} // namespace

TDevsweepPipeServer::TDevsweepPipeServer(std::string SocketPath, size_t MaxMessage,
                                         std::chrono::milliseconds Timeout)
    : FSocketPath(std::move(SocketPath)), FMaxMessage(MaxMessage), FTimeout(Timeout)
{
}

TDevsweepPipeServer::~TDevsweepPipeServer()
{
    Close();
}

void TDevsweepPipeServer::Open()
{
    // Closing first means a second Open releases the earlier socket and its connections before
    // making new ones.
    Close();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating zero, which the zeroed addr supplies, so a path of
    // exactly sizeof sun_path bytes is refused.
    if (FSocketPath.empty() || FSocketPath.size() >= sizeof addr.sun_path)
        throw Failure(FSocketPath, "path is too long");
    std::memcpy(addr.sun_path, FSocketPath.data(), FSocketPath.size());
    CheckFolder(FSocketPath);

    // Nonblocking so Accept can drain the backlog until EAGAIN and Read can stop when no more data
    // is waiting.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) throw Failure(FSocketPath, "cannot create", errno);

    // A socket left by an earlier run is replaced, unless a server still
    // answers on it; anything else of that name is left alone.
    struct stat st {};
    if (lstat(FSocketPath.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            close(fd);
            throw Failure(FSocketPath, "exists and is not a socket");
        }
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The probe socket is blocking; a connect that succeeds means a live server, while a
        // refused one marks the file as left over from an earlier run.
        bool alive = probe >= 0 && connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
        if (probe >= 0) close(probe);
        if (alive) {
            close(fd);
            throw Failure(FSocketPath, "another server is listening on it");
        }
        // The leftover file must go, or bind would fail with EADDRINUSE.
        unlink(FSocketPath.c_str());
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        int err = errno;
        close(fd);
        throw Failure(FSocketPath, "cannot bind", err);
    }
    // Every local user may send a request, as with the pipe; connecting needs
    // write permission on the socket file.
    if (chmod(FSocketPath.c_str(), 0666) != 0 || listen(fd, SOMAXCONN) != 0 ||
        lstat(FSocketPath.c_str(), &st) != 0) {
        // errno is saved before close and unlink can overwrite it.
        int err = errno;
        close(fd);
        unlink(FSocketPath.c_str());
        throw Failure(FSocketPath, "cannot listen", err);
    }
    FListenFd = fd;
    // The inode taken after bind and chmod lets Close tell this socket from a file created later
    // at the same path.
    FSocketInode = st.st_ino;
}

void TDevsweepPipeServer::Close()
{
    // Connections are closed even when the listener is already gone, so Close can run any number
    // of times.
    for (TConnection& c : FConnections)
        close(c.fd);
    FConnections.clear();
    if (FListenFd < 0) return;
    close(FListenFd);
    FListenFd = -1;
    // Remove the socket only if it is still ours.
    struct stat st {};
    // A file at the path with another inode, or not a socket, is left in place.
    if (lstat(FSocketPath.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == FSocketInode)
        unlink(FSocketPath.c_str());
}

void TDevsweepPipeServer::Run(int ControlFd, const std::function<bool()>& OnControl)
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        std::vector<pollfd> fds;
        // The control fd is always at index 0 and the listener at index 1, so connection i sits at
        // i + 2.
        fds.push_back({ControlFd, POLLIN, 0});
        bool listening = FListenFd >= 0 && FConnections.size() < MaxConnections;
        // A negative fd makes poll skip the slot, which pauses accepting while MaxConnections are
        // pending without shifting the indices.
        fds.push_back({listening ? FListenFd : -1, POLLIN, 0});
        for (const TConnection& c : FConnections)
            fds.push_back({c.fd, POLLIN, 0});

        // With nothing pending poll waits without limit. Otherwise it waits until the earliest
        // deadline, rounded up so 0.4 ms left gives 1 ms rather than a busy 0, and clamped to 0
        // once passed.
        int timeout = -1;
        if (!FConnections.empty()) {
            auto first =
                std::min_element(FConnections.begin(), FConnections.end(),
                                 [](const auto& a, const auto& b) { return a.deadline < b.deadline; });
            auto left = std::chrono::ceil<std::chrono::milliseconds>(first->deadline - Clock::now()).count();
            timeout = int(std::max<decltype(left)>(left, 0));
        }
        int n = poll(fds.data(), fds.size(), timeout);
        // EINTR only repeats the round; with n negative no fd is read, but expired connections are
        // still dropped below.
        if (n < 0 && errno != EINTR) {
            if (OnError) OnError({geteuid(), getpid()}, std::string("waiting for requests failed: ") + std::strerror(errno));
            return;
        }

        if (n > 0 && fds[0].revents) {
            // Returning here leaves pending connections open until Close.
            if (!OnControl()) return;
        }
        // Connections first, in the order they came, then new ones.
        std::vector<TConnection> kept;
        auto now = Clock::now();
        for (size_t i = 0; i < FConnections.size(); ++i) {
            TConnection& c = FConnections[i];
            bool done = false;
            // Read gives true once the message is delivered or the read failed.
            if (n > 0 && fds[i + 2].revents) done = Read(c);
            // The deadline is checked even after a read that left the message unfinished, so a
            // client trickling bytes is still dropped when its time runs out.
            if (!done && now >= c.deadline) {
                if (OnError)
                    OnError(c.peer, "request not completed within " + std::to_string(FTimeout.count()) + " ms (" +
                                        std::to_string(c.data.size()) + " bytes received)");
                done = true;
            }
            if (done)
                Drop(c);
            else
                kept.push_back(std::move(c));
        }
        // Rebuilding into kept keeps arrival order and matches the fds layout built next round.
        FConnections = std::move(kept);
        // Accept runs after the rebuild, so new connections are appended behind the survivors.
        if (n > 0 && fds[1].revents) Accept();
    }
}

void TDevsweepPipeServer::Accept()
{
    // Loops until the cap is reached or accept4 reports no more waiting clients.
    while (FConnections.size() < MaxConnections) {
        int fd = accept4(FListenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // These errors mean no client is waiting or one went away, so they are not reported.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED && OnError)
                OnError({geteuid(), getpid()}, std::string("accepting a connection failed: ") + std::strerror(errno));
            return;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        // SO_PEERCRED gives the uid and pid of the process that connected; the uid is what the
        // per-user count and the rate limit key on.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
            close(fd); // a peer that cannot be told apart is not served
            continue;
        }
        // The deadline starts at accept, so each connection gets FTimeout from that moment.
        TConnection c{fd, std::chrono::steady_clock::now() + FTimeout, {}, {cred.uid, cred.pid}};
        // A client that wrote its whole request before it was accepted holds
        // no place: only connections still waiting for data count.
        if (Read(c)) {
            Drop(c);
            continue;
        }
        // Only pending connections of the same uid count; with 4 already pending for uid 1000, a
        // fifth is closed and reported.
        const size_t held = size_t(std::count_if(FConnections.begin(), FConnections.end(),
                                                 [&](const TConnection& o) { return o.peer.Uid == c.peer.Uid; }));
        if (held >= MaxConnectionsPerPeer) {
            Drop(c);
            if (OnError)
                OnError(c.peer, "more than " + std::to_string(MaxConnectionsPerPeer) +
                                    " unfinished requests at once from one user; connection closed");
            continue;
        }
        FConnections.push_back(std::move(c));
    }
}

bool TDevsweepPipeServer::Read(TConnection& c)
{
    for (;;) {
        uint8_t buf[512];
        // Caps the read so data never exceeds FMaxMessage + 1; with FMaxMessage 1024 and 1000
        // bytes held, want is 25.
        size_t want = std::min(sizeof buf, FMaxMessage + 1 - c.data.size());
        ssize_t n = recv(c.fd, buf, want, 0);
        if (n > 0) {
            c.data.insert(c.data.end(), buf, buf + n);
            // Stopping one byte past the limit lets the handler see the message is too long
            // without reading the rest.
            if (c.data.size() > FMaxMessage) break; // too long: the handler refuses it
            continue;
        }
        if (n == 0) break; // end of stream: the message is whole
        if (errno == EINTR) continue;
        // Nothing more to read yet; the connection stays pending.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        if (OnError) OnError(c.peer, std::string("reading a request failed: ") + std::strerror(errno));
        // Any other error ends the connection without a message.
        return true;
    }
    if (OnMessage) OnMessage(c.peer, c.data);
    return true;
}

void TDevsweepPipeServer::Drop(TConnection& c)
{
    close(c.fd);
    // Marks the descriptor as closed on the connection record.
    c.fd = -1;
}
