// Crash reports: each way of dying writes one report with the reason, the
// custom lines and a backtrace, and the process still ends by its signal.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/TestEnv.h"
#include "shell/umcCrashReport.h"

namespace fs = std::filesystem;

namespace {

// The five ways the forked child is made to die, one per test case.
enum class TCrash { RaiseSegv, StackOverflow, Abort, UncaughtException, Terminate };

// A crash case: the way to die, the signal the parent must see, and the text that must follow
// "Reason   : " in the report.
struct TCrashCase {
    const char* Name;
    TCrash How;
    int Signal;
    const char* Reason;
    // Lines refreshed before the crash, or also asked for while dying.
    bool LinesAtCrashTime;
};

// Lets GoogleTest print a case by its name in failure messages.
void PrintTo(const TCrashCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

volatile bool StopRecursion = false;

// Runs out of stack; the volatile buffer keeps every frame.
int Recurse(int Depth)
{
    volatile char Buffer[1024];
    Buffer[0] = char(Depth);
    if (StopRecursion) return Buffer[0];
    return Recurse(Depth + 1) + Buffer[0];
}

// Every case is expected to end the child by a signal. The _exit(3) after the switch only runs if
// none did, and the parent's WIFSIGNALED check then fails.
[[noreturn]] void Crash(TCrash How)
{
    switch (How) {
    case TCrash::RaiseSegv:
        raise(SIGSEGV);
        break;
    case TCrash::StackOverflow:
        Recurse(0);
        break;
    case TCrash::Abort:
        std::abort();
    case TCrash::UncaughtException:
        // Outside the test body, which would catch it.
        std::thread([] { throw std::runtime_error("device list is gone"); }).join();
        break;
    case TCrash::Terminate:
        std::terminate();
    }
    _exit(3);
}

// Lists every entry in the folder, not only report files, so a stray file also breaks the
// one-report check.
std::vector<fs::path> Reports(const fs::path& Folder)
{
    std::vector<fs::path> List;
    for (const auto& Entry : fs::directory_iterator(Folder))
        List.push_back(Entry.path());
    return List;
}

class CrashReportTest : public ::testing::TestWithParam<TCrashCase> {};

TEST_P(CrashReportTest, WritesOneReportAndEndsByTheSignal)
{
    const TCrashCase& Case = GetParam();
    tvxtest::TempDir Folder;
    // The crash happens in a forked child, so only the child dies and the parent inspects how it
    // ended.
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        // A core-size limit of zero keeps the child's crash from leaving a core dump.
        rlimit NoCore{0, 0};
        setrlimit(RLIMIT_CORE, &NoCore);
        InstallCrashReporter(Folder.path().string(), "Tarnvox", "2.1.0.17");
        std::string Selected = "Sorrel";
        // The provider captures Selected by reference, so its lines show whatever Selected holds
        // when it is called.
        AddCrashReportLinesProvider([&Selected](std::vector<std::string>& Lines) {
            Lines.push_back("Product Name    :" + Selected);
            Lines.push_back("Product ID      :7101");
        });
        // This provider always throws. The report must still carry the other provider's lines,
        // followed by "(custom lines failed: no device)".
        AddCrashReportLinesProvider([](std::vector<std::string>&) { throw std::runtime_error("no device"); });
        // The refresh runs while Selected is still "Sorrel".
        RefreshCrashReportLines();
        // A change after the last refresh reaches only the reports that may
        // still ask the providers.
        Selected = "Tabor";
        Crash(Case.How);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    // The reporter must let the original signal end the process instead of exiting normally.
    ASSERT_TRUE(WIFSIGNALED(Status)) << "exit status " << Status;
    EXPECT_EQ(WTERMSIG(Status), Case.Signal);

    const std::vector<fs::path> Files = Reports(Folder.path());
    ASSERT_EQ(Files.size(), 1u);
    const std::string Name = Files[0].filename().string();
    // rfind at position 0 tests for the prefix; the name must also end in "-<child pid>.txt".
    EXPECT_EQ(Name.rfind("Tarnvox-crash-", 0), 0u) << Name;
    EXPECT_TRUE(Name.ends_with("-" + std::to_string(Child) + ".txt")) << Name;
    // Only the owner may read and write the report; all group and other bits must be clear.
    EXPECT_EQ(fs::status(Files[0]).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const std::string Report = tvxtest::ReadFile(Files[0]);
    EXPECT_NE(Report.find("Program  : Tarnvox 2.1.0.17\n"), std::string::npos) << Report;
    EXPECT_NE(Report.find("Process  : " + std::to_string(Child) + "\n"), std::string::npos) << Report;
    EXPECT_NE(Report.find(std::string("Reason   : ") + Case.Reason), std::string::npos) << Report;
    // Cases with LinesAtCrashTime (uncaught exception and terminate) expect "Tabor", the value at
    // crash time. The signal cases expect "Sorrel" from the last refresh.
    const std::string Lines = Case.LinesAtCrashTime ? "Product Name    :Tabor\nProduct ID      :7101\n"
                                                    : "Product Name    :Sorrel\nProduct ID      :7101\n";
    EXPECT_NE(Report.find("Custom lines:\n" + Lines + "(custom lines failed: no device)\n"),
              std::string::npos)
        << Report;
    const size_t Trace = Report.find("\nBacktrace:\n");
    ASSERT_NE(Trace, std::string::npos) << Report;
    // More than 20 characters after the heading stands as evidence that at least one frame was
    // written.
    EXPECT_GT(Report.size(), Trace + 20) << "no frames: " << Report;
}

INSTANTIATE_TEST_SUITE_P(
    Crashes, CrashReportTest,
    ::testing::Values(TCrashCase{"segv", TCrash::RaiseSegv, SIGSEGV, "signal 11 (SIGSEGV)\n", false},
                      TCrashCase{"stack_overflow", TCrash::StackOverflow, SIGSEGV,
                                 "signal 11 (SIGSEGV): address 0x", false},
                      TCrashCase{"abort", TCrash::Abort, SIGABRT, "signal 6 (SIGABRT)\n", false},
                      TCrashCase{"uncaught_exception", TCrash::UncaughtException, SIGABRT,
                                 "unhandled exception: device list is gone\n", true},
                      TCrashCase{"terminate", TCrash::Terminate, SIGABRT, "std::terminate called\n", true}),
    [](const ::testing::TestParamInfo<TCrashCase>& Info) { return std::string(Info.param.Name); });

TEST(CrashReport, NoReportWithoutACrash)
{
    tvxtest::TempDir Folder;
    pid_t Child = fork();
    ASSERT_GE(Child, 0);
    if (Child == 0) {
        InstallCrashReporter(Folder.path().string(), "Tarnvox", "2.1.0.17");
        RefreshCrashReportLines();
        // _exit ends the child at once, skipping atexit handlers and static destructors. No report
        // may appear.
        _exit(0);
    }
    int Status = 0;
    ASSERT_EQ(waitpid(Child, &Status, 0), Child);
    EXPECT_TRUE(WIFEXITED(Status));
    EXPECT_TRUE(Reports(Folder.path()).empty());
}

} // namespace
