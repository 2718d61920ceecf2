// tarnvoxctl's device commands as a user runs them: the devsim daemon in a
// process of its own, devices plugged and pressed with the devsim command
// line, and the built tarnvoxctl talking to them over the emulator socket.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"

extern char** environ;

namespace {

// A child process with its output (stdout, or stdout and stderr) on pipes.
class TProcess {
public:
    explicit TProcess(std::vector<std::string> args)
    {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int rc = posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(out[1]);
        close(err[1]);
        FOut = out[0];
        FErr = err[0];
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~TProcess()
    {
        if (FPid > 0) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        close(FOut);
        close(FErr);
    }
    // The next line of standard output, or "" after 20 s or at its end.
    std::string Line()
    {
        for (;;) {
            auto nl = FBuf.find('\n');
            if (nl != std::string::npos) {
                std::string l = FBuf.substr(0, nl);
                FBuf.erase(0, nl + 1);
                return l;
            }
            pollfd p{FOut, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) return "";
            char b[512];
            ssize_t n = read(FOut, b, sizeof b);
            if (n <= 0) return "";
            FBuf.append(b, size_t(n));
        }
    }
    void Signal(int sig) { kill(FPid, sig); }
    // Waits for the end; returns the exit status and collects what is left.
    int Wait(std::string* out = nullptr, std::string* err = nullptr)
    {
        std::string o = FBuf, e;
        Drain(FOut, o);
        Drain(FErr, e);
        int st = 0;
        waitpid(FPid, &st, 0);
        FPid = -1;
        if (out) *out = o;
        if (err) *err = e;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    static void Drain(int fd, std::string& into)
    {
        char b[4096];
        ssize_t n;
        while ((n = read(fd, b, sizeof b)) > 0)
            into.append(b, size_t(n));
    }
    pid_t FPid = -1;
    int FOut = -1, FErr = -1;
    std::string FBuf;
};

struct TResult {
    int Status;
    std::string Out, Err;
};

class CtlE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        Socket = (Dir / "devsim.sock").string();
        setenv("TARNVOX_DEVSIM", Socket.c_str(), 1);
        Daemon = std::make_unique<TProcess>(std::vector<std::string>{Bin("devsim"), "serve"});
        ASSERT_TRUE(tvx::devsim::WaitForDevsim(Socket, 10000));
        Client = std::make_unique<tvx::devsim::TDevsimClient>(Socket);
    }
    void TearDown() override
    {
        Client->Command({"shutdown"});
        Daemon->Wait();
        unsetenv("TARNVOX_DEVSIM");
    }
    static std::string Bin(const char* name) { return (tvxtest::BinDir() / name).string(); }
    TResult Ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), Bin("tarnvoxctl"));
        TProcess p(args);
        TResult r;
        r.Status = p.Wait(&r.Out, &r.Err);
        return r;
    }

    tvxtest::TempDir Dir;
    std::string Socket;
    std::unique_ptr<TProcess> Daemon;
    std::unique_ptr<tvx::devsim::TDevsimClient> Client;
};

bool Has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

TEST_F(CtlE2E, ListInfoAndImmediateActions)
{
    EXPECT_EQ("tarnvoxctl: no device connected\n", Ctl({"info"}).Err);
    int t = Client->Plug("tabor", {"--serial", "T1", "--interfaces", "two"});
    Client->Plug("7107", {"--serial", "S1", "--report", "265"});

    TResult list = Ctl({"list"});
    EXPECT_EQ(0, list.Status) << list.Err;
    EXPECT_EQ("#  Serial  ID         Description     Firmware  Bootloader  Hardware  Is Bootloader\n"
              "0  T1      2958:7203  Tabor 7203      2.2.776   1.5.700     1.23      False\n"
              "1  S1      2958:7107  Sorrel 65 7107  2.2.776   1.5.700     1.23      False\n",
              list.Out);

    TResult info = Ctl({"info", "S1"});
    EXPECT_EQ(0, info.Status) << info.Err;
    EXPECT_TRUE(Has(info.Out, "Has Speaker         False\n")) << info.Out;

    EXPECT_EQ(0, Ctl({"led", "T1", "1", "cyan", "2"}).Status);
    EXPECT_EQ(0, Ctl({"volume", "7203", "mic", "35"}).Status);
    std::string state = Client->State(t);
    EXPECT_TRUE(Has(state, "1=cyan/blink 2")) << state;
    EXPECT_TRUE(Has(state, "level 35%")) << state;
}

TEST_F(CtlE2E, ActionTableRoundTripAndFactoryRestore)
{
    int t = Client->Plug("treadle", {"--serial", "TR"});
    const std::string file = (Dir / "treadle.cpo").string();
    TResult read = Ctl({"actions", "read", "-o", file});
    EXPECT_EQ(0, read.Status) << read.Err;
    EXPECT_TRUE(Has(read.Out, "Button3\tRelease\tVoice Command\t\n")) << read.Out;

    // A one-action profile, written and read back.
    const std::string one = (Dir / "one.cpo").string();
    std::string json = R"({"Actions": [{"ObjectType": 1, "ObjectIndex": 2, "EventType": 1, "ActionType": 5,
                           "Payload": "0004000000000000"}]})";
    tvxtest::WriteFile(Dir / "one.json", json);
    ASSERT_EQ(0, Ctl({"profile", "import", (Dir / "one.json").string(), one}).Status);
    TResult write = Ctl({"actions", "write", "TR", one});
    EXPECT_EQ(0, write.Status) << write.Err;
    EXPECT_EQ("Wrote 1 actions (1 records) to TR (Treadle 7301).\n", write.Out);
    EXPECT_EQ("Button2\tPress\tLed\tTurn on LED 1 set color to Red\n", Ctl({"actions", "read"}).Out);
    Client->Press(t, 2);
    EXPECT_TRUE(Has(Client->State(t), "0=red")) << Client->State(t);

    TResult restore = Ctl({"restore-factory", "TR"});
    EXPECT_EQ(0, restore.Status) << restore.Err;
    EXPECT_EQ("Factory actions restored on TR (Treadle 7301).\n", restore.Out);
    EXPECT_TRUE(Has(restore.Err, "Waiting: Restoring Factory Defaults.")) << restore.Err;
    EXPECT_EQ(read.Out, Ctl({"actions", "read"}).Out);
}

TEST_F(CtlE2E, MonitorPrintsReportsAndPlugsUntilInterrupted)
{
    int t = Client->Plug("tabor", {"--serial", "T1"});
    TProcess mon({Bin("tarnvoxctl"), "monitor"});
    EXPECT_EQ("present: T1 (Tabor 7203)", mon.Line());
    EXPECT_EQ("Monitoring; press Ctrl+C to stop.", mon.Line());

    Client->Press(t, 3);
    EXPECT_EQ("T1: button 4 Press (mask 0x0008)", mon.Line());
    // Command actions run at once: a joystick mask, a voice command, a mic control.
    Client->Command({"execute", std::to_string(t), "000000090000000000000600"});
    EXPECT_EQ("T1: joystick buttons 0x0006", mon.Line());
    Client->Command({"execute", std::to_string(t), "00000009010011FF00000000"});
    EXPECT_EQ("T1: voice command -239", mon.Line());
    Client->Command({"execute", std::to_string(t), "000000090200030000000000"});
    EXPECT_EQ("T1: mic control 3 (Sleeping)", mon.Line());

    int b = Client->Plug("bracer", {"--serial", "BR"});
    EXPECT_EQ("plugged: BR (Bracer 7401)", mon.Line());
    Client->Unplug(b);
    EXPECT_EQ("unplugged: BR (Bracer 7401)", mon.Line());

    mon.Signal(SIGINT);
    EXPECT_EQ(0, mon.Wait());
}

TEST_F(CtlE2E, DeviceThatStopsAnsweringAndABootloader)
{
    int t = Client->Plug("tabor", {"--serial", "T1"});
    Client->Plug("palmer", {"--serial", "B1", "--bootloader"});
    Client->Fault(t, {"unplug-after", "20"});
    TResult r = Ctl({"actions", "read", "T1"});
    EXPECT_EQ(1, r.Status);
    EXPECT_TRUE(Has(r.Err, "tarnvoxctl: device T1 (Tabor 7203) stopped answering: ")) << r.Err;

    TResult boot = Ctl({"volume", "B1", "mic", "mute"});
    EXPECT_EQ(1, boot.Status);
    EXPECT_TRUE(Has(boot.Err, "is running its bootloader")) << boot.Err;
}

} // namespace
