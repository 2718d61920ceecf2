// Whole-file replacement: the content arrives whole, and the permissions are
// those of the file replaced or, for a new file, those the user's umask asks
// for (a private umask must give a private file).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/TestEnv.h"
#include "platform/AtomicFile.h"

namespace {

mode_t ModeOf(const std::filesystem::path& p)
{
    struct stat st {};
    EXPECT_EQ(0, stat(p.c_str(), &st)) << p;
    return st.st_mode & 07777;
}

// Sets the umask for the lifetime of the object.
class TUmask {
public:
    explicit TUmask(mode_t m) : FOld(umask(m)) {}
    ~TUmask() { umask(FOld); }

private:
    mode_t FOld;
};

struct ModeCase {
    const char* Name;
    mode_t Umask;
    int Existing; // -1: no file before, else its mode
    mode_t Expected;
};

class AtomicFileMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(AtomicFileMode, NewFilesFollowTheUmaskReplacedFilesKeepTheirMode)
{
    const ModeCase& c = GetParam();
    tvxtest::TempDir dir;
    const auto target = dir / "data";
    if (c.Existing >= 0) {
        tvxtest::WriteFile(target, "old");
        ASSERT_EQ(0, chmod(target.c_str(), mode_t(c.Existing)));
    }
    {
        TUmask mask(c.Umask);
        tvx::WriteFileAtomically(target, "new content");
    }
    EXPECT_EQ("new content", tvxtest::ReadFile(target));
    EXPECT_EQ(c.Expected, ModeOf(target)) << std::oct << ModeOf(target);
    // No temporary file is left beside it.
    EXPECT_EQ(1, std::distance(std::filesystem::directory_iterator(dir.path()), {}));
}

INSTANTIATE_TEST_SUITE_P(Cases, AtomicFileMode,
                         ::testing::Values(ModeCase{"NewUsualUmask", 022, -1, 0644},
                                           ModeCase{"NewPrivateUmask", 077, -1, 0600},
                                           ModeCase{"NewGroupUmask", 002, -1, 0664},
                                           ModeCase{"ReplacedKeepsPrivateMode", 022, 0600, 0600},
                                           ModeCase{"ReplacedKeepsExecutableMode", 077, 0755, 0755}),
                         [](const auto& info) { return std::string(info.param.Name); });

// What a save killed part-way leaves behind is removed by the next save of
// the same file, unless another writer may still be at work on it.
TEST(AtomicFile, AbandonedTemporariesAreRemovedByTheNextSave)
{
    tvxtest::TempDir dir;
    const auto target = dir / "commands.dat";
    const auto old = [](const std::filesystem::path& p) {
        const timespec times[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(0, utimensat(AT_FDCWD, p.c_str(), times, 0));
    };
    const auto abandoned = dir / ".commands.dat.Ab12Cd";
    const auto fresh = dir / ".commands.dat.Fresh1";
    const auto held = dir / ".commands.dat.Held01";
    const auto otherFile = dir / ".profile.cpo.Ab12Cd";
    const auto longerName = dir / ".commands.dat.Ab12Cd7";
    for (const auto& p : {abandoned, fresh, held, otherFile, longerName})
        tvxtest::WriteFile(p, "part");
    for (const auto& p : {abandoned, held, otherFile, longerName})
        old(p);
    const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_EX));

    tvx::WriteFileAtomically(target, "whole");

    EXPECT_EQ("whole", tvxtest::ReadFile(target));
    EXPECT_FALSE(std::filesystem::exists(abandoned));
    EXPECT_TRUE(std::filesystem::exists(fresh)) << "may still be written";
    EXPECT_TRUE(std::filesystem::exists(held)) << "its writer holds it";
    EXPECT_TRUE(std::filesystem::exists(otherFile));
    EXPECT_TRUE(std::filesystem::exists(longerName));
    close(holder);
}

} // namespace
