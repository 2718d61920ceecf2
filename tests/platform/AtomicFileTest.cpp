// Whole-file replacement: the content arrives whole, and the permissions are
// those of the file replaced or, for a new file, those the user's umask asks
// for (a private umask must give a private file).
#include <gtest/gtest.h>

#include <sys/stat.h>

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

} // namespace
