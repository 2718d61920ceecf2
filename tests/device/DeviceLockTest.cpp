// The lock that keeps other programs out of an exchange fails closed: with
// no private folder for it the device is not touched and the error says
// why, and a program that keeps the lock too long makes the others fail
// with its process id after a bounded wait instead of hanging them.
#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/TestEnv.h"
#include "device/DeviceTestKit.h"
#include "device/umcDeviceLock.h"
#include "device/umcHIDManager.h"
#include "platform/NamedMutex.h"

namespace fs = std::filesystem;

namespace {

class DeviceLock : public ::testing::Test {
protected:
    void SetUp() override
    {
        tvx::devsim::TPlugOptions o;
        o.Serial = "L1";
        Id = Rig.Plug("tabor", o);
    }
    // The manager adopts the device; its exchanges open the lock file.
    void Adopt()
    {
        Manager = std::make_unique<TmcHIDManager>(Rig.Backend());
        ASSERT_EQ(1, Manager->ProductCount());
        Dev = Manager->GetProduct(0)->FeatureDevice();
        Rig.ResetCounts();
    }
    // The lock file every program computes for this device.
    fs::path LockFile() const { return tvx::NamedMutex::LockPath(DeviceLockName(Dev->Intf()->Attributes())); }
    std::string Exchange()
    {
        TParamRec rec;
        rec.SetCommand(cmdGetFirmwareVersion);
        Kind.reset();
        try {
            Dev->DeviceSendFeature(rec, true);
        } catch (const EHIDException& e) {
            Kind = e.Kind();
            return e.what();
        }
        return "";
    }
    // The kind of the last failed Exchange.
    std::optional<TDeviceErrorKind> Kind;

    tvxtest::TSimRig Rig;
    int Id = 0;
    std::unique_ptr<TmcHIDManager> Manager;
    TmcHIDDevice* Dev = nullptr;
};

// Without a runtime folder the lock lives in a per-user folder below the
// temporary folder, which another user may have made first or left open.
// Mended: the exchange used to go ahead without any lock.
struct TFolderCase {
    const char* Name;
    const char* Why; // part of the message
};

// No runtime folder, and TMPDIR in a folder of the test's own.
class TNoRuntimeFolder {
public:
    TNoRuntimeFolder()
    {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        FRuntime = runtime ? runtime : "";
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", Tmp.path().c_str(), 1);
    }
    ~TNoRuntimeFolder()
    {
        if (!FRuntime.empty()) setenv("XDG_RUNTIME_DIR", FRuntime.c_str(), 1);
        unsetenv("TMPDIR");
    }
    fs::path Folder() const { return Tmp / ("tarnvox-" + std::to_string(getuid())); }

    tvxtest::TempDir Tmp;

private:
    std::string FRuntime;
};

class UnsafeLockFolder : public DeviceLock, public ::testing::WithParamInterface<TFolderCase> {
protected:
    fs::path Folder() const { return Env.Folder(); }
    TNoRuntimeFolder Env;
    const tvxtest::TempDir& Tmp = Env.Tmp;
};

TEST_P(UnsafeLockFolder, NothingIsSentAndTheErrorSaysWhy)
{
    const std::string kind = GetParam().Name;
    if (kind == "open to all") {
        fs::create_directory(Folder());
        chmod(Folder().c_str(), 0777);
    } else if (kind == "readable by the group") {
        fs::create_directory(Folder());
        chmod(Folder().c_str(), 0750);
    } else if (kind == "link") {
        fs::create_directory(Tmp / "elsewhere");
        fs::create_directory_symlink(Tmp / "elsewhere", Folder());
    } else if (kind == "file") {
        tvxtest::WriteFile(Folder(), "");
    } else if (kind == "another user's") {
        if (getuid() != 0) GTEST_SKIP() << "only root can make a folder for another user";
        fs::create_directory(Folder());
        chmod(Folder().c_str(), 0700);
        ASSERT_EQ(0, chown(Folder().c_str(), 65534, 65534));
    }
    Adopt();
    const std::string error = Exchange();
    EXPECT_NE(std::string::npos,
              error.find("Cannot lock the device against other programs: no private folder "
                         "for locks and sockets: " +
                         Folder().string()))
        << error;
    EXPECT_NE(std::string::npos, error.find(GetParam().Why)) << error;
    EXPECT_EQ(Kind, TDeviceErrorKind::Lock);
    EXPECT_EQ(0u, Rig.Sets(Id));
    EXPECT_EQ(0u, Rig.Gets(Id));
    // The same refusal for a whole table.
    EXPECT_THROW(Manager->GetProduct(0)->GetActionsDataFromDevice(), EHIDException);
    EXPECT_EQ(0u, Rig.Sets(Id));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, UnsafeLockFolder,
    ::testing::Values(TFolderCase{"open to all", "other users may use it (mode 0777)"},
                      TFolderCase{"readable by the group", "other users may use it (mode 0750)"},
                      TFolderCase{"link", "it is not a folder but a link or a file"},
                      TFolderCase{"file", "it is not a folder but a link or a file"},
                      TFolderCase{"another user's", "it belongs to user 65534, not to this user"}),
    [](const auto& info) {
        std::string n = info.param.Name;
        for (char& c : n)
            if (c == ' ' || c == '\'') c = '_';
        return n;
    });

TEST_F(DeviceLock, PrivateFolderBelowTheTemporaryFolderIsMadeAndUsed)
{
    TNoRuntimeFolder env;
    const mode_t mask = umask(0277); // would leave even us without access
    Adopt();
    const std::string error = Exchange();
    umask(mask);
    const fs::path folder = env.Folder();
    const fs::path lock = LockFile();
    EXPECT_EQ("", error);
    struct stat st {};
    ASSERT_EQ(0, lstat(folder.c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(0700u, st.st_mode & 07777);
    EXPECT_EQ(folder, lock.parent_path());
    EXPECT_TRUE(fs::exists(lock));
}

// Holds the device's lock in a child process until it is killed.
class THolder {
public:
    explicit THolder(const fs::path& lock)
    {
        int p[2];
        if (pipe(p) != 0) throw std::runtime_error("pipe");
        FPid = fork();
        if (FPid == 0) {
            int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(3);
            char c = 1;
            if (write(p[1], &c, 1) != 1) _exit(3);
            for (;;)
                pause();
        }
        close(p[1]);
        char c = 0;
        FHolding = read(p[0], &c, 1) == 1;
        close(p[0]);
    }
    ~THolder() { Kill(); }
    void Kill()
    {
        if (FPid <= 0) return;
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
        FPid = -1;
    }
    bool Holding() const { return FHolding; }
    pid_t Pid() const { return FPid; }

private:
    pid_t FPid = -1;
    bool FHolding = false;
};

// Mended: an exchange waited for ever for a program that held the lock.
TEST_F(DeviceLock, HolderThatNeverLetsGoIsNamedAfterABoundedWait)
{
    Adopt();
    THolder holder(LockFile());
    ASSERT_TRUE(holder.Holding());
    const uint64_t before = Rig.Clock().Elapsed();
    // On the fake clock the wait takes no real time; the old unbounded one
    // would still be waiting when the holder is killed.
    auto result = std::async(std::launch::async, [this] { return Exchange(); });
    if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        holder.Kill();
        result.wait();
        FAIL() << "the exchange waited for the holder without bound";
    }
    const std::string error = result.get();
    const auto& a = Dev->Intf()->Attributes();
    char id[16];
    std::snprintf(id, sizeof id, "%04X:%04X", a.VendorID, a.ProductID);
    EXPECT_EQ(0u, error.find("Device \"" + a.ProductName + "\" (" + id +
                             ", serial L1) is in use by process " + std::to_string(holder.Pid()) + " ("))
        << error;
    EXPECT_NE(std::string::npos, error.find("), which has not let go of it for 30 seconds.")) << error;
    EXPECT_EQ(Kind, TDeviceErrorKind::Busy);
    const uint64_t waited = Rig.Clock().Elapsed() - before;
    EXPECT_GE(waited, uint64_t(DeviceLockWaitMs));
    EXPECT_LT(waited, uint64_t(DeviceLockWaitMs) + 1000);
    EXPECT_EQ(0u, Rig.Sets(Id));

    // Once the holder is gone the device answers again.
    holder.Kill();
    EXPECT_EQ("", Exchange());
    EXPECT_EQ(1u, Rig.Sets(Id));
}

// A holder that lets go during the wait: the exchange then goes ahead.
class TReleasingClock : public TmcDeviceClock {
public:
    TReleasingClock(int fd, uint64_t releaseAtMs)
        : FFd(fd), FReleaseAt(releaseAtMs), FPrevious(SetDeviceClock(this))
    {
    }
    ~TReleasingClock() override { SetDeviceClock(FPrevious); }
    uint32_t TickMs() override { return uint32_t(1000 + FNow); }
    void SleepMs(uint32_t ms) override
    {
        FNow += ms;
        if (FFd >= 0 && FNow >= FReleaseAt) {
            flock(FFd, LOCK_UN);
            FFd = -1;
        }
    }
    uint64_t Now() const { return FNow; }

private:
    int FFd;
    uint64_t FReleaseAt;
    uint64_t FNow = 0;
    TmcDeviceClock* FPrevious;
};

TEST_F(DeviceLock, HolderThatLetsGoWithinTheWaitIsWaitedFor)
{
    Adopt();
    int fd = open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, flock(fd, LOCK_EX)); // another open file: another holder, even in this process
    {
        TReleasingClock clock(fd, 20000);
        EXPECT_EQ("", Exchange());
        EXPECT_GE(clock.Now(), 20000u);
        EXPECT_LT(clock.Now(), uint64_t(DeviceLockWaitMs));
    }
    EXPECT_EQ(1u, Rig.Sets(Id));
    close(fd);
}

} // namespace
