// The socket that stands in for the service's pipe: one message per
// connection, read to end of stream, and no client can hold up another.
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <mutex>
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
    void Start(std::chrono::milliseconds timeout)
    {
        server = std::make_unique<TDevsweepPipeServer>(path, 1024, timeout);
        server->OnMessage = [this](const std::vector<uint8_t>& m) {
            std::lock_guard lock(mutex);
            messages.emplace_back(m.begin(), m.end());
            changed.notify_all();
        };
        server->OnError = [this](const std::string& text) {
            std::lock_guard lock(mutex);
            errors.push_back(text);
            changed.notify_all();
        };
        server->Open();
        ASSERT_EQ(pipe(control), 0);
        thread = std::thread([this] { server->Run(control[0], [] { return false; }); });
    }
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
    std::vector<std::string> errors;
};

TEST_F(PipeServerFixture, SocketIsOpenToLocalUsersAndGoneAfterClose)
{
    Start(3000ms);
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);
    TearDown();
    EXPECT_NE(lstat(path.c_str(), &st), 0);
}

TEST_F(PipeServerFixture, MessageWrittenInPiecesArrivesWhole)
{
    Start(3000ms);
    int fd = Connect(path);
    ASSERT_GE(fd, 0);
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
    SendAll(partial, std::string("2\0009\000", 4));
    ASSERT_TRUE(WaitFor([&] { return errors.size() == 2; }));
    EXPECT_TRUE(messages.empty());
    std::sort(errors.begin(), errors.end());
    EXPECT_EQ(errors[0], "request not completed within 200 ms (0 bytes received)");
    EXPECT_EQ(errors[1], "request not completed within 200 ms (4 bytes received)");
    // The server closed them.
    char c;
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
    EXPECT_EQ(messages[0].size(), 1025u);
    close(fd);
}

TEST_F(PipeServerFixture, ClientWithoutServiceReturnsQuietly)
{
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

    TDevsweepPipeServer second(path, 1024, 1s);
    EXPECT_THROW(second.Open(), std::runtime_error);
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << "the live socket was removed";
}

TEST(PipeServer, RefusesAFolderOthersCanWriteTo)
{
    tvxtest::TempDir dir;
    std::filesystem::create_directory(dir / "open");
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
    EXPECT_THROW(server.Open(), std::runtime_error);
    EXPECT_EQ(tvxtest::ReadFile(dir / "pipe"), "data");
}

} // namespace
