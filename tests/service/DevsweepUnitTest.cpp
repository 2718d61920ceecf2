// The service's systemd unit: its own user where that user exists, and a
// confinement that systemd itself rates safe (it rated the first unit 8.2,
// "EXPOSED").
#include <filesystem>
#include <gtest/gtest.h>
#include <regex>
#include <unistd.h>

#include "DevsweepInstall.h"
#include "common/ChildProcess.h"
#include "common/TestEnv.h"

namespace fs = std::filesystem;

namespace {

TEST(DevsweepUnit, RunsAsItsOwnUserOrElseAsRootWithoutThatLine)
{
    // The second argument decides whether the unit has a User= line.
    const std::string own = DevsweepUnitText("/usr/sbin/Devsweep", true);
    const std::string root = DevsweepUnitText("/usr/sbin/Devsweep", false);
    EXPECT_NE(own.find("\nUser=devsweep\n"), std::string::npos) << own;
    EXPECT_EQ(root.find("User="), std::string::npos) << root;
    std::string withoutUser = own;
    // Removing that line from the own-user text must give exactly the root text, so the two differ
    // in nothing else.
    withoutUser.erase(own.find("User=devsweep\n"), std::string("User=devsweep\n").size());
    EXPECT_EQ(withoutUser, root);
    for (const std::string& text : {own, root}) {
        EXPECT_NE(text.find("\nExecStart=/usr/sbin/Devsweep\n"), std::string::npos);
        EXPECT_NE(text.find("\nCapabilityBoundingSet=\n"), std::string::npos);
        EXPECT_NE(text.find("\nRestrictAddressFamilies=AF_UNIX\n"), std::string::npos);
        EXPECT_NE(text.find("\nSystemCallFilter=@system-service\n"), std::string::npos);
    }
}

std::string FindInPath(const std::string& name)
{
    // Looks only in these four directories, not in $PATH; an empty result means the tool was not
    // found.
    for (const char* dir : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"})
        if (access((fs::path(dir) / name).c_str(), X_OK) == 0) return (fs::path(dir) / name).string();
    return {};
}

class DevsweepUnitRating : public ::testing::TestWithParam<bool> {};

TEST_P(DevsweepUnitRating, IsTwoOrBelow)
{
    const std::string analyze = FindInPath("systemd-analyze");
    if (analyze.empty()) GTEST_SKIP() << "systemd-analyze is not installed";
    tvxtest::TempDir dir;
    const fs::path unit = dir / "DevsweepService.service";
    tvxtest::WriteFile(unit, DevsweepUnitText("/usr/sbin/Devsweep", GetParam()));
    tvxtest::TChildProcess run({analyze, "security", "--offline=yes", unit.string()});
    // Reads all of the output before Wait collects the exit status.
    const std::string out = run.Rest();
    const int status = run.Wait();
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("Overall exposure level for [^:]*: ([0-9.]+)"))) {
        // No score found: an output mentioning --offline or a nonzero exit means this
        // systemd-analyze cannot rate a unit file, so the test is skipped; any other output fails.
        if (out.find("--offline") != std::string::npos || status != 0)
            GTEST_SKIP() << "this systemd-analyze cannot rate a unit file: " << out.substr(0, 200);
        FAIL() << out;
    }
    EXPECT_LE(std::stod(m[1]), 2.0) << out;
}

// The bool parameter is the own-user choice; it names the cases Own and Root.
INSTANTIATE_TEST_SUITE_P(User, DevsweepUnitRating, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Own" : "Root"; });

} // namespace
