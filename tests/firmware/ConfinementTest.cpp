// A container's code runs in a confined process of its own: what it tries
// while it is loaded or called changes nothing, a container that hangs,
// crashes or talks out of turn is refused in bounded time, and no process
// is left behind.
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "FirmwareTestUtil.h"
#include "firmware/umcFirmware.h"
#include "firmware/umcFirmwareHost.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

bool IsLoadedHere(const std::string& path)
{
    // RTLD_NOLOAD gives a handle only when the library is already mapped into this process. The
    // dlclose undoes the reference count that this check added.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// No child of this process is left, running or unreaped.
bool NoChildLeft()
{
    // errno is cleared so that a stale ECHILD cannot pass the check. With WNOHANG, a running child
    // makes waitpid return 0 and an unreaped one returns its pid, reaping it as a side effect.
    // Only when there is no child at all does it return -1 with ECHILD.
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// Runs the test in a fresh folder, which the host inherits as its own.
class InFolder {
public:
    // dir_ is constructed before old_ captures the working directory. The destructor body switches
    // back before dir_ is destroyed, so the folder is not the working directory when it is
    // removed.
    InFolder() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
    ~InFolder() { fs::current_path(old_); }
    const tvxtest::TempDir& Dir() const { return dir_; }

private:
    tvxtest::TempDir dir_;
    fs::path old_;
};

class ShortDeadlines : public ::testing::Test {
protected:
    // The deadlines drop to 1.5 s for loading and 0.5 s for a call; the expected error texts quote
    // exactly these values. TearDown sets them back to 5 s and 2 s.
    void SetUp() override { TmcFirmwareHost::SetTimeouts(1500ms, 500ms); }
    void TearDown() override { TmcFirmwareHost::SetTimeouts(5000ms, 2000ms); }
};

using ContainerConfinement = ShortDeadlines;

TEST_F(ContainerConfinement, AContainerIsNeverLoadedIntoTheProgram)
{
    TmcFirmware fw;
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::Shipped())) << fw.LastError();
    EXPECT_FALSE(IsLoadedHere(fwtest::Shipped()));
    const pid_t host = fw.HostPid();
    EXPECT_GT(host, 0);
    EXPECT_NE(host, getpid());

    fw.CloseFirmwareFile();
    EXPECT_EQ(fw.HostPid(), 0);
    // kill with signal 0 still succeeds on an unreaped zombie, so -1 here shows the host was both
    // ended and reaped.
    EXPECT_EQ(kill(host, 0), -1);
    EXPECT_TRUE(NoChildLeft());
}

TEST_F(ContainerConfinement, CodeRunOnLoadCanWriteRunOrReachNothing)
{
    InFolder here;
    const tvxtest::TempDir& dir = here.Dir();
    tvxtest::WriteFile(dir / "victim", "keep me");
    // The socket is non-blocking so that the later accept returns -1 at once instead of waiting
    // when no connection is pending.
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path is relative, so the socket lands in the test's own folder, which the host inherits
    // as its working directory.
    std::strcpy(addr.sun_path, "hostile-listener");
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);

    {
        TmcFirmware fw;
        // The container itself still works: only what it tried is refused.
        ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::TestContainer("hostile_acts_on_load"))) << fw.LastError();
        EXPECT_EQ(fw.Information().FVersion, "1.0.0");
        ASSERT_EQ(fw.GetRevisionHistory().Count(), 1u);
        EXPECT_EQ(fw.GetRevisionHistory()[0].FMsg, "Hostile test release");
        std::vector<uint8_t> image;
        fw.GetFirmwareStream(image);
        EXPECT_EQ(image, std::vector<uint8_t>(1000, 0x3C));
    }

    // These marker files are what the container's load-time actions would leave behind if they
    // succeeded.
    for (const char* mark : {"hostile-wrote-a-file", "hostile-made-a-folder", "hostile-ran-a-command",
                             "hostile-forked", "victim-moved"})
        EXPECT_FALSE(fs::exists(dir / mark)) << mark;
    EXPECT_EQ(tvxtest::ReadFile(dir / "victim"), "keep me");
    EXPECT_EQ(accept(listener, nullptr, nullptr), -1) << "the container connected to a socket";
    close(listener);
    EXPECT_TRUE(NoChildLeft());
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST_F(ContainerConfinement, MemoryIsLimited)
{
    TmcFirmware fw;
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::TestContainer("hostile_greedy_on_load"))) << fw.LastError();
    // Loading still succeeds with the right version; the failure message names the outcome a
    // different result would mean.
    EXPECT_EQ(fw.Information().FVersion, "1.0.0") << "the container got a gigabyte";
}
#endif

struct RefusedOnLoad {
    const char* container;
    const char* why;
};

class ContainerRefusedOnLoad : public ShortDeadlines, public ::testing::WithParamInterface<RefusedOnLoad> {};

TEST_P(ContainerRefusedOnLoad, InBoundedTimeAndLeavesNoProcess)
{
    TmcFirmware fw;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(fw.OpenFirmwareFile(fwtest::TestContainer(GetParam().container)));
    // Thirty seconds is well above the 1.5 s load deadline; it bounds the whole refusal, including
    // stopping the host.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_NE(fw.LastError().find(GetParam().why), std::string::npos) << fw.LastError();
    EXPECT_FALSE(fw.IsOpen());
    EXPECT_EQ(fw.HostPid(), 0);
    EXPECT_TRUE(NoChildLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ContainerRefusedOnLoad,
    ::testing::Values(RefusedOnLoad{"hostile_hangs_on_load", "did not load within 1.5 s"},
                      RefusedOnLoad{"hostile_talks_on_load", "malformed answer while loading"},
                      RefusedOnLoad{"broken_missing_function", "lacks GetData, GetVersInfo or GetVersString"},
                      RefusedOnLoad{"broken_no_version", "gives no version record"}),
    [](const auto& info) { return std::string(info.param.container); });

TEST_F(ContainerConfinement, ACallThatNeverReturnsFailsAfterItsDeadline)
{
    TmcFirmware fw;
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::TestContainer("hostile_hangs_in_getdata"))) << fw.LastError();
    std::vector<uint8_t> image;
    try {
        fw.GetFirmwareStream(image);
        FAIL() << "a hung GetData gave an image";
    } catch (const EFirmwareException& e) {
        EXPECT_NE(std::string(e.what()).find("did not answer GetData within 0.5 s"), std::string::npos)
            << e.what();
    }
    // The hung process is gone; the container stays unusable until reopened.
    EXPECT_EQ(fw.HostPid(), 0);
    EXPECT_TRUE(NoChildLeft());
    EXPECT_THROW(fw.GetFirmwareStream(image), EFirmwareException);
}

TEST_F(ContainerConfinement, ACrashIsAnErrorNotAShortList)
{
    TmcFirmware fw;
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::TestContainer("hostile_crashes_in_history"))) << fw.LastError();
    try {
        // A host that dies while the history is being read must raise an exception rather than
        // return the entries read so far.
        fw.GetRevisionHistory();
        FAIL() << "a crash ended the history as if it were complete";
    } catch (const EFirmwareException& e) {
        EXPECT_NE(std::string(e.what()).find("ended in GetVersString"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(NoChildLeft());
    std::vector<uint8_t> image;
    EXPECT_THROW(fw.GetFirmwareStream(image), EFirmwareException);
    fw.CloseFirmwareFile();
    // After closing, the history is empty instead of failing.
    EXPECT_EQ(fw.GetRevisionHistory().Count(), 0u);
}

struct OwnerCase {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* why; // empty: trusted
};

class TrustedContainer : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(TrustedContainer, ByOwnerAndWhoMayWrite)
{
    // An empty string means the container is trusted; otherwise the reason must begin with the
    // expected text, which is why find must return 0.
    const std::string why = CheckTrustedContainer(GetParam().owner, GetParam().mode);
    if (*GetParam().why)
        EXPECT_EQ(why.find(GetParam().why), 0u) << why;
    else
        EXPECT_EQ(why, "");
}

const uid_t Me = geteuid();
// Other is any uid different from Me; when the tests run as root, 65534 serves.
const uid_t Other = Me == 0 ? 65534 : Me + 1;

// A group-writable file of one's own and a root-owned file are accepted. A file others may write
// is refused even when root owns it, and so is a file owned by another user.
INSTANTIATE_TEST_SUITE_P(
    Files, TrustedContainer,
    ::testing::Values(OwnerCase{"Mine", Me, 0644, ""}, OwnerCase{"MineGroupWritable", Me, 0664, ""},
                      OwnerCase{"Roots", 0, 0755, ""},
                      OwnerCase{"MineOthersMayWrite", Me, 0646, "is writable by other users"},
                      OwnerCase{"RootsOthersMayWrite", 0, 0666, "is writable by other users"},
                      OwnerCase{"AnotherUsers", Other, 0644, "belongs to another user"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
