// The Devsweep executable end to end: a private registry root, socket and
// log file, requests through the client, control by signals, and the
// INSTALL / UNINSTALL switches with a stand-in for systemctl.
#include <algorithm>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <pwd.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/TestEnv.h"
#include "firmware/umcDevsweep.h"
#include "platform/Registry.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Only a hang or a missing entry runs into this.
constexpr auto Patience = 60s;

const std::string Usb = "\\System\\CurrentControlSet\\Enum\\USB\\";

std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Spawns args[0] with args as its argv and the test's own environment, then waits for it. Returns
// the exit code, or -1 when the spawn fails or the child ends by a signal. posix_spawn does no
// PATH search, so args[0] must be a path.
int RunProgram(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test gets a fresh temporary folder and log file, a registry hive rebuilt with four USB
// keys, and at most one daemon. TearDown kills that daemon if the test did not stop it.
class DevsweepDaemon : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before StartDaemon so that the daemon inherits it through environ and writes its
        // entries to this test's own file.
        setenv("TARNVOX_SYSTEM_LOG_FILE", logFile.c_str(), 1);
        // One registry root serves every test of the program: start afresh.
        std::filesystem::remove(tvx::reg::HivePath(RegRoot::LocalMachine));
        TRegistry reg(RegRoot::LocalMachine);
        // Two keys share vendor 2958 and product 2222, one of them with an "&MI_00" suffix. One
        // key has the same vendor but another product, and one has another vendor with the same
        // product. A "PID_2222*" request for 0x2958 must remove exactly the first two.
        for (const char* key : {"VID_2958&PID_2222\\6&2a3b", "VID_2958&PID_2222&MI_00\\7&1c2d",
                                "VID_2958&PID_7107\\5&aa", "VID_2959&PID_2222\\5&bb"})
            reg.CreateKey(Usb + key);
    }
    void TearDown() override
    {
        // SIGKILL so that a hung daemon cannot stall the teardown. waitpid reaps it so that no
        // zombie outlives the test.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unsetenv("TARNVOX_SYSTEM_LOG_FILE");
    }

    void StartDaemon()
    {
        std::string exe = (tvxtest::BinDir() / "Devsweep").string();
        char* argv[] = {exe.data(), nullptr};
        pid_t started = -1;
        // A failed assertion here returns only from this helper. pid then stays -1, so Signal,
        // StopDaemon and TearDown have nothing to act on.
        ASSERT_EQ(posix_spawn(&started, exe.c_str(), nullptr, nullptr, argv, environ), 0);
        pid = started;
        // Waiting for the start entry ensures that the daemon's socket is ready before any test
        // sends a request.
        ASSERT_TRUE(WaitForEntry("information", "Service started."));
    }
    // Only ever the daemon: with no daemon, pid -1 would reach every process.
    void Signal(int sig)
    {
        if (pid > 0) kill(pid, sig);
    }
    // SIGTERM asks for an orderly stop, and waitpid returns the daemon's exit code, or -1 when no
    // daemon runs or a signal ended it. pid is reset so that TearDown never signals a process id
    // that may have been reused.
    int StopDaemon()
    {
        if (pid <= 0) return -1;
        kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Entries as "type<TAB>message".
    std::vector<std::string> Entries() const
    {
        // Rereads the whole log on each call. Each line must be "DevsweepService", a tab, then the
        // escaped entry. If a line has no tab, find gives npos, the EXPECT fails, and tab + 1
        // wraps to 0, so the whole line is kept.
        std::vector<std::string> out;
        std::error_code ec;
        // Before the daemon's first write the file may not exist: that yields an empty list rather
        // than a read failure.
        if (!fs::exists(logFile, ec)) return out;
        std::istringstream in(tvxtest::ReadFile(logFile));
        for (std::string line; std::getline(in, line);) {
            size_t tab = line.find('\t');
            EXPECT_EQ(line.substr(0, tab), "DevsweepService");
            out.push_back(Unescape(line.substr(tab + 1)));
        }
        return out;
    }
    bool HasEntry(const std::string& type, const std::string& text) const
    {
        auto e = Entries();
        return std::find(e.begin(), e.end(), type + "\t" + text) != e.end();
    }
    // Polls every 20 ms until at least count identical entries exist, or until Patience runs out.
    // A failure is recorded without stopping the test, and false is returned so that the caller's
    // ASSERT can stop it.
    bool WaitForEntry(const std::string& type, const std::string& text, size_t count = 1) const
    {
        auto deadline = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < deadline) {
            auto e = Entries();
            if (size_t(std::count(e.begin(), e.end(), type + "\t" + text)) >= count) return true;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no log entry " << type << " \"" << text << "\"";
        return false;
    }
    // Builds a new registry handle on each call.
    static bool Exists(const std::string& key) { return TRegistry(RegRoot::LocalMachine).KeyExists(key); }

    // Declared first so that logFile, built from it, refers to an existing folder. pid -1 means
    // that no daemon is running.
    tvxtest::TempDir dir;
    fs::path logFile = dir / "system.log";
    pid_t pid = -1;
};

TEST_F(DevsweepDaemon, CleansOnRequestFromTheClient)
{
    StartDaemon();
    struct stat st {};
    // Mode 0666 lets any local user connect, not just the daemon's own.
    ASSERT_EQ(stat(DevsweepSocketPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    EXPECT_TRUE(TDevsweep().Call(0x2958, "PID_2222*"));
    // "Done." ends the handling of a request, so the registry checks below see its result.
    ASSERT_TRUE(WaitForEntry("success", "Done."));
    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_2222"));
    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_2222&MI_00"));
    EXPECT_TRUE(Exists(Usb + "VID_2958&PID_7107"));
    EXPECT_TRUE(Exists(Usb + "VID_2959&PID_2222"));
    // The request is logged as four hex digits of the vendor, '&' and the mask, as
    // DevsweepRequestText builds it.
    EXPECT_TRUE(HasEntry("information", "Received request: 2958&PID_2222*"));
    EXPECT_TRUE(HasEntry("success", "Key removed: VID_2958&PID_2222&MI_00"));

    EXPECT_EQ(StopDaemon(), 0);
    EXPECT_TRUE(HasEntry("information", "Service stopped."));
    // An orderly stop removes the socket file.
    EXPECT_FALSE(fs::exists(DevsweepSocketPath()));
}

// Connects without the client, so tests can send bytes that the client would never produce. addr
// is zero-filled, so copying the path without its terminator still leaves it NUL-terminated as
// long as it is shorter than sun_path.
int ConnectRaw()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = DevsweepSocketPath();
    std::memcpy(addr.sun_path, path.data(), path.size());
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    return fd;
}

// The server reads one message per connection up to end of stream, so shutting down the write side
// is what makes it process the bytes. MSG_NOSIGNAL turns a closed peer into an error instead of
// SIGPIPE.
void SendRaw(const std::string& bytes)
{
    int fd = ConnectRaw();
    EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    shutdown(fd, SHUT_WR);
    close(fd);
}

TEST_F(DevsweepDaemon, BadRequestsAreLoggedAndDeleteNothing)
{
    StartDaemon();
    // A byte snapshot of the hive file: the comparison below proves that none of the bad requests
    // wrote anything.
    const std::string before = tvxtest::ReadFile(tvx::reg::HivePath(RegRoot::LocalMachine));
    // The length is passed explicitly because of the embedded NUL bytes. Writing "\000" as three
    // octal digits stops the following digit from joining the escape. Five bytes make an odd
    // count.
    SendRaw(std::string("2\0009\0005", 5));
    SendRaw(std::string(4096, 'A'));
    // Twelve bytes are six UTF-16 units, "xyz1&*", so the vendor field is not hexadecimal.
    SendRaw(std::string("x\0y\0z\0001\0&\0*\0", 12));
    ASSERT_TRUE(WaitForEntry(
        "error", "Error processing request: request of 5 bytes is not UTF-16 text (odd number of bytes)"));
    ASSERT_TRUE(WaitForEntry("error", "Error processing request: request is larger than 1024 bytes"));
    ASSERT_TRUE(WaitForEntry("error", "Error processing request: 'xyz1' is not a hexadecimal vendor ID"));
    EXPECT_EQ(tvxtest::ReadFile(tvx::reg::HivePath(RegRoot::LocalMachine)), before);
    // No entry from a refused request may contain this text.
    for (const std::string& e : Entries())
        EXPECT_EQ(e.find("Clean USB drivers"), std::string::npos) << e;
}

TEST_F(DevsweepDaemon, SilentClientDoesNotBlockTheNextRequest)
{
    StartDaemon();
    // Opened and never written to, so this connection stays unfinished until the service's
    // timeout.
    int silent = ConnectRaw();
    // Served while the silent connection is still open (it is dropped only
    // after the service's three-second timeout).
    EXPECT_TRUE(TDevsweep().Call(0x2958, "PID_2222*"));
    ASSERT_TRUE(WaitForEntry("success", "Done."));
    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_2222"));
    // The silent connection's timeout comes later, with nothing received.
    ASSERT_TRUE(WaitForEntry(
        "error", "Error processing request: request not completed within 3000 ms (0 bytes received)"));
    close(silent);
}

// A flood from one user once wrote 104 MB of log in 5 s.
TEST_F(DevsweepDaemon, AFloodOfRequestsLeavesAFewLinesInTheLog)
{
    StartDaemon();
    const size_t before = Entries().size();
    // Each result is ignored because most of these calls may be refused. The mask matches none of
    // the seeded keys, so nothing is removed.
    for (int i = 0; i < 2000; ++i)
        TDevsweep().Call(0x2958, "PID_3333*");
    // Until the service has gone through what was still queued.
    size_t seen = 0;
    // seen starts at 0, so the loop runs as long as one-second polls keep finding new entries. It
    // ends once the log stops growing, or after Patience.
    for (auto deadline = std::chrono::steady_clock::now() + Patience;
         std::chrono::steady_clock::now() < deadline && Entries().size() != seen;) {
        seen = Entries().size();
        std::this_thread::sleep_for(1s);
    }
    // 2000 requests must leave fewer than 100 new lines and a log under 10000 bytes.
    EXPECT_LT(Entries().size() - before, 100u);
    EXPECT_LT(fs::file_size(logFile), 10000u);
    // Every request comes from this process, so the warning names the test's effective uid.
    EXPECT_TRUE(HasEntry("warning", "Too many requests from user " + std::to_string(geteuid()) +
                                        "; further requests are ignored for a while."));
}

TEST_F(DevsweepDaemon, PauseContinueAndStopBySignal)
{
    StartDaemon();
    // SIGTSTP pauses the service and SIGCONT at 242 resumes it. Both are logged.
    Signal(SIGTSTP);
    ASSERT_TRUE(WaitForEntry("information", "Service paused."));
    // Paused, the pipe still serves.
    EXPECT_TRUE(TDevsweep().Call(0x2958, "PID_7107"));
    ASSERT_TRUE(WaitForEntry("success", "Key removed: VID_2958&PID_7107"));
    Signal(SIGCONT);
    ASSERT_TRUE(WaitForEntry("information", "Service continued."));
    EXPECT_EQ(StopDaemon(), 0);
    EXPECT_TRUE(HasEntry("information", "Service stopped."));
}

TEST_F(DevsweepDaemon, SecondInstanceDoesNotStart)
{
    StartDaemon();
    std::string exe = (tvxtest::BinDir() / "Devsweep").string();
    // The second instance must exit with 1 while the first one holds the socket.
    EXPECT_EQ(RunProgram({exe}), 1);
    auto e = Entries();
    ASSERT_FALSE(e.empty());
    // rfind with position 0 is a starts-with test on the last entry. Only the prefix is checked,
    // since the reason after the colon is not fixed here.
    EXPECT_EQ(e.back().rfind("error\tCould not start service: ", 0), 0u) << e.back();
    // The first one still serves.
    EXPECT_TRUE(TDevsweep().Call(0x2958, "PID_7107"));
    EXPECT_TRUE(WaitForEntry("success", "Done."));
}

// Each run of the executable writes its unit into a private folder and calls a script that appends
// its arguments, one line per call, to calls.
class DevsweepInstall : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(units);
        setenv("TARNVOX_SYSTEMD_UNIT_DIR", units.c_str(), 1);
        // Records its arguments instead of talking to systemd.
        tvxtest::WriteFile(systemctl, "#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\n");
        // Replaces the mode with read, write and execute for the owner, so the script can run.
        fs::permissions(systemctl, fs::perms::owner_all);
        setenv("TARNVOX_SYSTEMCTL", systemctl.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TARNVOX_SYSTEMD_UNIT_DIR");
        unsetenv("TARNVOX_SYSTEMCTL");
    }
    // Empty when the script never ran and so never created the file.
    std::string Calls() const { return fs::exists(calls) ? tvxtest::ReadFile(calls) : ""; }

    // Declared first, because the members below are built from it in declaration order.
    tvxtest::TempDir dir;
    fs::path units = dir / "units";
    fs::path systemctl = dir / "systemctl";
    fs::path calls = dir / "calls";
    // The unit text is compared against this exact path, so the path is made absolute and free of
    // symlinks.
    std::string exe = fs::canonical(tvxtest::BinDir() / "Devsweep").string();
    fs::path unit = units / "DevsweepService.service";
};

TEST_F(DevsweepInstall, InstallWritesTheUnitStartsItAndDescribesIt)
{
    ASSERT_EQ(RunProgram({exe, "INSTALL"}), 0);
    ASSERT_TRUE(fs::exists(unit));
    std::string text = tvxtest::ReadFile(unit);
    // The unit is the packaged one with this executable.
    std::string packaged = tvxtest::ReadFile(fs::path(std::getenv("TARNVOX_SOURCE_DIR")) /
                                             "packaging/DevsweepService.service.in");
    // 21 is the length of "@DEVSWEEP_EXECUTABLE@".
    packaged.replace(packaged.find("@DEVSWEEP_EXECUTABLE@"), 21, exe);
    // As the service's own user only where that user exists.
    if (!getpwnam("devsweep")) packaged.erase(packaged.find("User=devsweep\n"), 14);
    EXPECT_EQ(text, packaged);
    // These lines must be present whatever else the template holds.
    for (const char* line :
         {"Description=Orvane Devsweep Service.\n", "ProtectSystem=strict\n", "ProtectHome=yes\n",
          "PrivateTmp=yes\n", "NoNewPrivileges=yes\n", "RestrictAddressFamilies=AF_UNIX\n",
          "ReadWritePaths=/var/lib/tarnvox\n", "WantedBy=multi-user.target\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("ExecStart=" + exe + "\n"), std::string::npos);
    // One line per call, in the order the program calls them.
    EXPECT_EQ(Calls(), "daemon-reload\nenable DevsweepService.service\nstart DevsweepService.service\n");

    TRegistry reg(RegRoot::LocalMachine);
    ASSERT_TRUE(reg.OpenKey("\\System\\CurrentControlSet\\Services\\DevsweepService", false));
    // Install also records the description in the registry.
    EXPECT_EQ(reg.ReadString("Description"), "Orvane Devsweep Service.");
}

TEST_F(DevsweepInstall, UninstallStopsDisablesAndRemovesIt)
{
    // The lower-case "/install" form is also accepted as the install switch.
    ASSERT_EQ(RunProgram({exe, "/install"}), 0);
    // Dropped so that only the calls made by UNINSTALL are compared.
    fs::remove(calls);
    ASSERT_EQ(RunProgram({exe, "UNINSTALL"}), 0);
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(Calls(), "stop DevsweepService.service\ndisable DevsweepService.service\ndaemon-reload\n");
    EXPECT_FALSE(
        TRegistry(RegRoot::LocalMachine).KeyExists("\\System\\CurrentControlSet\\Services\\DevsweepService"));
}

TEST_F(DevsweepInstall, UnknownSwitchIsRefused)
{
    // An unknown switch exits with 2, writes no unit and runs no command.
    EXPECT_EQ(RunProgram({exe, "REMOVE"}), 2);
    EXPECT_FALSE(fs::exists(unit));
    EXPECT_EQ(Calls(), "");
}

} // namespace
