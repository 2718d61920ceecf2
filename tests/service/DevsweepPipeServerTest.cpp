// The socket that stands in for the service's pipe: one message per
// connection, read to end of stream, and no client can hold up another.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "DevsweepPipeServer.h"
#include "common/TestEnv.h"
#include "firmware/umcDevsweep.h"

namespace {

using namespace std::chrono_literals;

// A generous bound for things that happen at once; only a hang reaches it.
constexpr auto Patience = 60s;

// Unlike ConnectRaw, a failed connect closes the socket and returns -1, so callers can test the
// result.
int Connect(const std::string& path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Loops because send may take only part of the bytes. It stops quietly on an error or a zero
// return, leaving the server to see whatever arrived.
void SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

// Runs a server on its own thread and collects what it delivers.
class PipeServerFixture : public ::testing::Test {
protected:
    // The handlers run on the server's thread, so they take the mutex and notify after each
    // change. They are set before Open and Run. Writing one byte to control[1] makes Run return.
    void Start(std::chrono::milliseconds timeout)
    {
        // Arguments are the socket path, the 1024-byte message limit and the time a connection has
        // to finish its request.
        server = std::make_unique<TDevsweepPipeServer>(path, 1024, timeout);
        server->OnMessage = [this](const TDevsweepPeer& peer, const std::vector<uint8_t>& m) {
            std::lock_guard lock(mutex);
            messages.emplace_back(m.begin(), m.end());
            peers.push_back(peer);
            changed.notify_all();
        };
        server->OnError = [this](const TDevsweepPeer& peer, const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
            changed.notify_all();
        };
        server->Open();
        ASSERT_EQ(pipe(control), 0);
        thread = std::thread([this] { server->Run(control[0], [] { return false; }); });
    }
    // Runs twice when a test calls it itself: after the first join the thread is no longer
    // joinable and reset does nothing. The thread is joined before the pipe is closed and the
    // server is freed, because Run uses both.
    void TearDown() override
    {
        if (thread.joinable()) {
            ASSERT_EQ(write(control[1], "x", 1), 1);
            thread.join();
            close(control[0]);
            close(control[1]);
        }
        server.reset();
    }
    // The predicate runs under the mutex, so it may read messages and errors directly. Returns
    // false after Patience.
    bool WaitFor(const std::function<bool()>& done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, Patience, done);
    }

    tvxtest::TempDir dir;
    std::string path = (dir / "pipe").string();
    std::unique_ptr<TDevsweepPipeServer> server;
    int control[2] = {-1, -1};
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> messages;
    std::vector<TDevsweepPeer> peers;
    std::vector<std::string> errors;
};

TEST_F(PipeServerFixture, SocketIsOpenToLocalUsersAndGoneAfterClose)
{
    Start(3000ms);
    struct stat st {};
    // lstat so that the socket file itself is examined.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    // Closing the server here lets the test check afterwards that the socket file was removed.
    TearDown();
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST_F(PipeServerFixture, MessageWrittenInPiecesArrivesWhole)
{
    Start(3000ms);
    int fd = Connect(path);
    ASSERT_GE(fd, 0);
    // Two 4-byte writes must arrive as one 8-byte message, because the server reads until end of
    // stream.
    SendAll(fd, std::string("2\0009\000", 4));
    SendAll(fd, std::string("5\0008\000", 4));
    shutdown(fd, SHUT_WR);
    close(fd);
    ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
    EXPECT_EQ(messages[0], std::string("2\0009\0005\0008\000", 8));
}

TEST_F(PipeServerFixture, ClientDeliversItsWholeRequest)
{
    Start(3000ms);
    std::string mask(400, 'x');
    ASSERT_TRUE(TDevsweep(path).Call(0x2958, mask));
    ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
    std::vector<uint8_t> expected = EncodeDevsweepRequest(0x2958, mask);
    EXPECT_EQ(messages[0], std::string(expected.begin(), expected.end()));
    // Who sent it, as the kernel tells.
    EXPECT_EQ(peers[0].Uid, geteuid());
    EXPECT_EQ(peers[0].Pid, getpid());
}

// True when the server has closed the connection (end of stream waiting).
bool ClosedByServer(int fd, int waitMs)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, waitMs) != 1) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

TEST_F(PipeServerFixture, OneUsersConnectionsBeyondItsShareAreClosedAtOnce)
{
    // Far beyond the test: only the share can close them.
    Start(10min);
    std::vector<int> fds;
    // All forty connections come from the same user, this process.
    for (int i = 0; i < 40; ++i) {
        int fd = Connect(path);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    const size_t share = TDevsweepPipeServer::MaxConnectionsPerPeer;
    // One error is expected for each connection beyond the share: 40 minus share.
    ASSERT_TRUE(WaitFor([&] { return errors.size() == fds.size() - share; }));
    size_t closed = 0;
    for (size_t i = 0; i < fds.size(); ++i)
        closed += ClosedByServer(fds[i], i < share ? 100 : 5000);
    EXPECT_EQ(closed, fds.size() - share);
    for (size_t i = 0; i < share; ++i)
        EXPECT_FALSE(ClosedByServer(fds[i], 0)) << "connection " << i << " of the share was closed";
    EXPECT_EQ(errors[0], "more than 4 unfinished requests at once from one user; connection closed");
    for (int fd : fds)
        close(fd);
}

// Forty silent connections of one user once made six of ten requests of
// another fail. Needs root, to be two users.
TEST(PipeServerPeers, AnotherUsersSilentConnectionsDoNotHoldUpRequests)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // A folder the other user can reach (the test's own is private).
    std::string folder = "/tmp/tvxpeers.XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    // 0755 lets the other uid traverse the folder to reach the socket.
    chmod(folder.c_str(), 0755);
    const std::string path = folder + "/pipe";
    // Ten minutes, so that the other user's silent connections are not dropped during the test.
    TDevsweepPipeServer server(path, 1024, 10min);
    std::mutex mutex;
    std::condition_variable changed;
    size_t delivered = 0;
    server.OnMessage = [&](const TDevsweepPeer& peer, const std::vector<uint8_t>& m) {
        std::lock_guard lock(mutex);
        if (peer.Uid != 0) return; // the other user's connections, closed when it ends
        EXPECT_FALSE(m.empty());
        ++delivered;
        changed.notify_all();
    };
    server.Open();
    int control[2];
    ASSERT_EQ(pipe(control), 0);
    std::thread thread([&] { server.Run(control[0], [] { return false; }); });

    // The other user: forty silent connections, held until told to go.
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    // The child drops its group before its user, because after setuid it could no longer change
    // its group. It exits with 2 if either call fails.
    pid_t other = fork();
    if (other == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        char held = 0;
        // held counts the connects that succeeded; a char is enough for 40.
        for (int i = 0; i < 40; ++i)
            held += Connect(path) >= 0;
        (void)!write(ready[1], &held, 1);
        char c;
        (void)!read(done[0], &c, 1);
        _exit(0);
    }
    char held = 0;
    pollfd p{ready[0], POLLIN, 0};
    // Without a report within 10 s, held stays 0 and the expectation below fails.
    if (poll(&p, 1, 10000) == 1) (void)!read(ready[0], &held, 1);
    EXPECT_EQ(held, 40) << "the other user's connections did not all get through";

    int sent = 0;
    // Ten requests from root, each sent while the forty connections are held.
    for (int i = 0; i < 10; ++i)
        sent += TDevsweep(path).Call(0x2958, "PID_2222*");
    EXPECT_EQ(sent, 10);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, Patience, [&] { return delivered == 10; }))
            << delivered << " of 10 requests delivered";
    }

    (void)!write(done[1], "x", 1);
    waitpid(other, nullptr, 0);
    (void)!write(control[1], "x", 1);
    thread.join();
    for (int fd : {control[0], control[1], ready[0], ready[1], done[0], done[1]})
        close(fd);
    server.Close();
    std::filesystem::remove_all(folder);
}

TEST_F(PipeServerFixture, SilentClientDoesNotHoldUpOthers)
{
    // Timeout far beyond the wait: the second request can only arrive if it
    // is served beside the silent connection.
    Start(10min);
    int silent = Connect(path);
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(TDevsweep(path).Call(0x2958, "PID_2222*"));
    EXPECT_TRUE(WaitFor([&] { return !messages.empty(); }));
    close(silent);
}

TEST_F(PipeServerFixture, SilentAndUnfinishedClientsAreDroppedAfterTheTimeout)
{
    Start(200ms);
    int silent = Connect(path);
    int partial = Connect(path);
    ASSERT_GE(silent, 0);
    ASSERT_GE(partial, 0);
    // Four bytes with no end of stream leave this request unfinished.
    SendAll(partial, std::string("2\0009\000", 4));
    ASSERT_TRUE(WaitFor([&] { return errors.size() == 2; }));
    EXPECT_TRUE(messages.empty());
    // Sorted because the two timeouts may be reported in either order.
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors[0], "request not completed within 200 ms (0 bytes received)");
    EXPECT_EQ(errors[1], "request not completed within 200 ms (4 bytes received)");
    // The server closed them.
    char c;
    // recv returning 0 means end of stream: the server closed its side.
    EXPECT_EQ(recv(silent, &c, 1, 0), 0);
    close(silent);
    close(partial);
}

TEST_F(PipeServerFixture, OversizedMessageIsCutForTheHandlerToRefuse)
{
    Start(3000ms);
    int fd = Connect(path);
    ASSERT_GE(fd, 0);
    SendAll(fd, std::string(1500, 'A'));
    ASSERT_TRUE(WaitFor([&] { return !messages.empty(); }));
    // The message is cut at the limit plus one byte, 1025, so the handler can still tell an
    // oversized message from one of exactly 1024 bytes.
    EXPECT_EQ(messages[0].size(), 1025u);
    close(fd);
}

TEST_F(PipeServerFixture, ClientWithoutServiceReturnsQuietly)
{
    // No server listens at path, and an empty path names none.
    EXPECT_FALSE(TDevsweep(path).Call(0x2958, "PID_2222*"));
    EXPECT_FALSE(TDevsweep("").Call(0x2958, "PID_2222*"));
}

TEST_F(PipeServerFixture, StaleSocketIsReplacedButALiveOneIsNot)
{
    // A socket file with nobody listening, as a crashed run leaves it.
    int stale = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    close(stale);

    Start(3000ms);
    ASSERT_TRUE(TDevsweep(path).Call(0x2958, "x"));
    EXPECT_TRUE(WaitFor([&] { return !messages.empty(); }));

    // The path now belongs to a listening server, so Open must throw and leave that socket file in
    // place.
    TDevsweepPipeServer second(path, 1024, 1s);
    EXPECT_THROW(second.Open(), std::runtime_error);
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << "the live socket was removed";
}

TEST(PipeServer, RefusesAFolderOthersCanWriteTo)
{
    tvxtest::TempDir dir;
    std::filesystem::create_directory(dir / "open");
    // 0777 makes the folder writable by every user, which Open must refuse with this reason.
    chmod((dir / "open").c_str(), 0777);
    TDevsweepPipeServer server((dir / "open" / "pipe").string(), 1024, std::chrono::seconds(1));
    try {
        server.Open();
        FAIL() << "opened a socket in a folder anyone can change";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("is writable by other users"), std::string::npos) << e.what();
    }
}

TEST(PipeServer, LeavesAFileOfTheSameNameAlone)
{
    tvxtest::TempDir dir;
    tvxtest::WriteFile(dir / "pipe", "data");
    TDevsweepPipeServer server((dir / "pipe").string(), 1024, std::chrono::seconds(1));
    // A regular file at the path makes Open throw, and its contents stay untouched.
    EXPECT_THROW(server.Open(), std::runtime_error);
    EXPECT_EQ(tvxtest::ReadFile(dir / "pipe"), "data");
}

} // namespace
