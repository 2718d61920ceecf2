/*
 * Tests a lock shared between processes and identified by a name. Each NamedMutex makes a lock
 * file, either in the runtime folder or, when XDG_RUNTIME_DIR is unset or open to others' writes,
 * in a private per-user folder below TMPDIR. It reports whether another holder already had the
 * lock. TryInChild forks so the lock is tried from a separate process, which shows it reaches
 * beyond this one. The fallback fixture changes both environment variables in SetUp and puts them
 * back in TearDown, so its tests see only the values set there.
 */
#include <gtest/gtest.h>

#include "common/TestEnv.h"
#include "platform/NamedMutex.h"

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using tvx::NamedMutex;

namespace {

// Exit status of a child that tries the lock: 0 taken, 1 already held.
int TryInChild(const std::string& name, bool dieHolding = false, int holdPipe = -1)
{
    pid_t pid = fork();
    if (pid == 0) {
        // The child builds its own NamedMutex, so the lock is tried as another process would try
        // it. _exit ends the child without unwinding, so m's destructor never runs there and the
        // lock goes only when the process ends.
        NamedMutex m(name);
        if (m.AlreadyExists()) _exit(1);
        // With dieHolding the child writes one byte to holdPipe once it holds the lock, then
        // blocks until killed. Exit 3 means that byte could not be written.
        if (dieHolding) {
            char c = 0;
            if (write(holdPipe, &c, 1) != 1) _exit(3);
            for (;;)
                pause(); // killed by the parent while holding the lock
        }
        _exit(0);
    }
    // In this mode the result is the child's pid, not a status, and the caller must kill and reap
    // it.
    if (dieHolding) return pid;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gives -1, which matches neither 0 nor 1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

TEST(NamedMutex, LockFileIsNamedAfterTheMutexInTheRuntimeFolder)
{
    fs::path runtime = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(NamedMutex::LockPath("Tarnvox Application"), runtime / "Tarnvox Application.lock");
    // Characters that would form a separator or clash with the escape itself are percent-encoded:
    // '/' becomes %2F and '%' becomes %25, while spaces are kept.
    EXPECT_EQ(NamedMutex::LockPath("Global/x%y"), runtime / "Global%2Fx%25y.lock");
    NamedMutex m("Tarnvox Dragon Interface");
    EXPECT_TRUE(m.Owned());
    EXPECT_TRUE(fs::exists(runtime / "Tarnvox Dragon Interface.lock"));
}

TEST(NamedMutex, SecondHolderSeesItExistsUntilTheFirstCloses)
{
    NamedMutex first("Tarnvox Application");
    ASSERT_FALSE(first.AlreadyExists());
    {
        NamedMutex second("Tarnvox Application");
        EXPECT_TRUE(second.AlreadyExists());
        EXPECT_FALSE(second.Owned());
    } // a refused holder does not release the owner's lock
    // A separate process is refused as well, so it exits with status 1.
    EXPECT_EQ(TryInChild("Tarnvox Application"), 1);
    // A different name is a different lock file, so it is free.
    NamedMutex other("Another Name");
    EXPECT_FALSE(other.AlreadyExists());

    // Close gives the lock up while the object still exists, so both a child and a new holder in
    // this process now get it.
    first.Close();
    EXPECT_EQ(TryInChild("Tarnvox Application"), 0);
    NamedMutex again("Tarnvox Application");
    EXPECT_FALSE(again.AlreadyExists());
}

TEST(NamedMutex, LockOfAKilledProcessIsReleased)
{
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // The child holds the lock from before its byte arrives on p[0] until the parent kills it.
    pid_t pid = TryInChild("Killed Holder", true, p[1]);
    char c;
    ASSERT_EQ(read(p[0], &c, 1), 1); // the child holds the lock now
    close(p[0]);
    close(p[1]);
    EXPECT_TRUE(NamedMutex("Killed Holder").AlreadyExists());
    // SIGKILL leaves the child no chance to run any cleanup, so after waitpid the lock must be
    // free only because its holder ended.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_FALSE(NamedMutex("Killed Holder").AlreadyExists());
}

// Hides the runtime folder and points TMPDIR at a fresh temporary folder, so locks fall back to a
// per-user folder below it.
class NamedMutexFallback : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved = std::getenv("XDG_RUNTIME_DIR");
        const char* tmp = std::getenv("TMPDIR");
        savedTmp = tmp ? tmp : "";
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", dir.path().c_str(), 1);
    }
    void TearDown() override
    {
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
        // An empty saved TMPDIR stands for an unset one, so it is removed rather than set to an
        // empty string.
        if (savedTmp.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", savedTmp.c_str(), 1);
    }
    // The fallback folder's name carries the user id, so each user gets a separate one below
    // TMPDIR.
    fs::path Folder() const { return dir / ("tarnvox-" + std::to_string(getuid())); }

    tvxtest::TempDir dir;
    std::string saved, savedTmp;
};

TEST_F(NamedMutexFallback, PrivateFolderInTmpIsCreated)
{
    NamedMutex m("Tarnvox Application");
    EXPECT_TRUE(m.Owned());
    struct stat st {};
    ASSERT_EQ(stat(Folder().c_str(), &st), 0);
    // Only the owner may read, write or enter the folder; group and others get no permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(fs::exists(Folder() / "Tarnvox Application.lock"));
    EXPECT_TRUE(NamedMutex("Tarnvox Application").AlreadyExists());
}

TEST_F(NamedMutexFallback, FolderOpenToOthersIsRefused)
{
    // Mode 0777 on the folder is refused with runtime_error.
    fs::create_directory(Folder());
    chmod(Folder().c_str(), 0777);
    EXPECT_THROW(NamedMutex("Tarnvox Application"), std::runtime_error);
    fs::remove(Folder());
    // A symbolic link in the folder's place is refused too, even though it points at a folder this
    // user owns.
    fs::create_symlink(dir.path(), Folder());
    EXPECT_THROW(NamedMutex("Tarnvox Application"), std::runtime_error);
}

TEST_F(NamedMutexFallback, RefusalSaysWhichFolderAndWhy)
{
    fs::create_directory(Folder());
    chmod(Folder().c_str(), 0755);
    try {
        NamedMutex m("Tarnvox Application");
        FAIL() << "a folder others may enter was used";
    } catch (const std::runtime_error& e) {
        // The message names the folder, gives the mode it found in octal, and offers the two ways
        // out.
        EXPECT_STREQ(
            ("no private folder for locks and sockets: " + Folder().string() +
             ": other users may use it (mode 0755); remove it, or set XDG_RUNTIME_DIR to a folder of "
             "your own")
                .c_str(),
            e.what());
    }
}

// A runtime folder others may write to is no place for locks: the private
// folder below the temporary folder serves instead.
TEST_F(NamedMutexFallback, RuntimeFolderOpenToOthersIsPassedOver)
{
    fs::create_directory(dir / "runtime");
    chmod((dir / "runtime").c_str(), 0777);
    setenv("XDG_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    // With mode 0777 LockPath falls back to the private folder. After chmod 0755 the same call
    // returns the runtime folder again, so the check is made on each call.
    EXPECT_EQ(NamedMutex::LockPath("Tarnvox Application"), Folder() / "Tarnvox Application.lock");
    chmod((dir / "runtime").c_str(), 0755); // others may look, not write
    EXPECT_EQ(NamedMutex::LockPath("Tarnvox Application"), dir / "runtime" / "Tarnvox Application.lock");
}
