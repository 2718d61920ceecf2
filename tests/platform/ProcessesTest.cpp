/*
 * Tests starting a program detached, listing and finding this user's processes, and terminating
 * them, using copies of the process helper. Each copy's file name carries a token made from this
 * test's pid, so name searches match only copies from this run. The helper writes its report to
 * files in the fixture's temporary folder, named through TVX_HELPER_OUT. Every pid started through
 * Start is terminated again in TearDown, including after a failed assertion.
 */
#include <gtest/gtest.h>

#include "common/TestEnv.h"
#include "platform/Processes.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A copy of the helper under a name no other process of this user has.
class ProcessesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        token = "ProbeZq" + std::to_string(getpid());
        setenv("TVX_HELPER_OUT", (dir / "out").c_str(), 1);
    }
    void TearDown() override
    {
        for (pid_t pid : started)
            tvx::TerminateProcess(pid);
    }
    fs::path Helper(const std::string& prefix)
    {
        // For example, prefix "first" and pid 4321 give first_ProbeZq4321_tool.
        fs::path p = dir / (prefix + "_" + token + "_tool");
        fs::copy_file(tvxtest::BinDir() / "platform_process_helper", p);
        return p;
    }
    pid_t Start(const fs::path& program)
    {
        pid_t pid = tvx::StartProgramDetached(program.string());
        if (pid > 0) started.push_back(pid);
        return pid;
    }
    // The helper's report: pid, session, parent, then its descriptors.
    std::vector<long> Report(pid_t pid)
    {
        // The helper renames its report to out.<pid>.done only after writing it, so the file's
        // presence means it is complete. The wait lasts at most 3000 × 10 ms, 30 s.
        fs::path done = dir / ("out." + std::to_string(pid) + ".done");
        for (int i = 0; i < 3000 && !fs::exists(done); ++i)
            std::this_thread::sleep_for(10ms);
        std::istringstream in(tvxtest::ReadFile(done));
        std::vector<long> v;
        for (long x; in >> x;)
            v.push_back(x);
        return v;
    }
    static bool Gone(pid_t pid)
    {
        // Reaped processes vanish from /proc; zombies would stay.
        for (int i = 0; i < 3000; ++i) {
            if (!fs::exists("/proc/" + std::to_string(pid))) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    tvxtest::TempDir dir;
    std::string token;
    std::vector<pid_t> started;
};

} // namespace

TEST_F(ProcessesTest, DetachedProgramGetsOnlyStdioAndItsOwnSessionAndIsReaped)
{
    int leaked = open("/dev/null", O_RDONLY); // deliberately without close-on-exec
    ASSERT_GE(leaked, 3);
    // The helper starts while leaked is open, so its descriptor list shows whether the descriptor
    // was inherited.
    pid_t pid = Start(Helper("detached"));
    close(leaked);
    ASSERT_GT(pid, 0);

    std::vector<long> r = Report(pid);
    ASSERT_GE(r.size(), 3u);
    EXPECT_EQ(r[0], pid);
    EXPECT_EQ(r[1], pid); // session leader
    // The entries after pid, session and parent are the descriptors; only 0, 1 and 2 may remain.
    EXPECT_EQ(std::vector<long>(r.begin() + 3, r.end()), (std::vector<long>{0, 1, 2}));

    EXPECT_TRUE(tvx::TerminateProcess(pid));
    EXPECT_TRUE(Gone(pid));
    // Once the process has ended and been reaped, a second terminate finds nothing and returns
    // false.
    EXPECT_FALSE(tvx::TerminateProcess(pid));
}

TEST_F(ProcessesTest, MissingProgramIsReportedNotStarted)
{
    errno = 0;
    // A missing program gives -1 and ENOENT from the call itself, rather than a pid for a start
    // that then fails.
    EXPECT_EQ(tvx::StartProgramDetached((dir / "TarnvoxDI.exe").string()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ProcessesTest, ListShowsOurProcessesInPidOrder)
{
    auto list = tvx::ListUserProcesses();
    ASSERT_FALSE(list.empty());
    EXPECT_TRUE(std::is_sorted(list.begin(), list.end(), [](auto& a, auto& b) { return a.pid < b.pid; }));
    auto self = std::find_if(list.begin(), list.end(), [](auto& p) { return p.pid == getpid(); });
    ASSERT_NE(self, list.end());
    EXPECT_EQ(self->exeName, "platform_processes_test");
    // comm holds at most 15 characters of the name, while exeName holds the full file name.
    EXPECT_EQ(self->comm, std::string("platform_processes_test").substr(0, 15));
    EXPECT_EQ(fs::path(tvx::ExecutablePath()).filename(), "platform_processes_test");
}

TEST_F(ProcessesTest, FindsTheFirstProcessWhoseNameContainsTheTextInAnyCase)
{
    pid_t a = Start(Helper("first"));
    pid_t b = Start(Helper("second"));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    Report(a);
    Report(b);

    std::string lower;
    // Searching with the lowercased token checks that matching ignores case.
    for (char c : token)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    auto found = tvx::FindProcessByName(lower);
    ASSERT_TRUE(found.has_value());
    // Both names contain the token, and the lower pid is the one returned.
    EXPECT_EQ(found->pid, std::min(a, b));
    EXPECT_EQ(found->exeName, (a < b ? "first_" : "second_") + token + "_tool");

    ASSERT_TRUE(tvx::TerminateProcess(found->pid));
    // Gone waits until the process has left /proc, so the next search cannot find it as a leftover
    // entry.
    ASSERT_TRUE(Gone(found->pid));
    found = tvx::FindProcessByName(token);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->pid, std::max(a, b));
    ASSERT_TRUE(tvx::TerminateProcess(found->pid));
    ASSERT_TRUE(Gone(found->pid));
    EXPECT_FALSE(tvx::FindProcessByName(token).has_value());
}
