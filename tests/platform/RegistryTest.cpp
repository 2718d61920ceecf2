/*
 * Tests a store of keys and string values that TRegistry keeps in one text hive file per root. The
 * fixture points the registry root variable at a fresh temporary folder, so each test starts with
 * no hive, and HivePath names the file for a root. The tests cover path rules, case folding,
 * protection marks, the exact file format against a golden fixture, corrupt files, concurrent
 * writers in threads and processes, and writers killed mid-write, which must leave the previous
 * hive whole. Spawn runs a body in a forked child, so crashes, limits and changed rights stay out
 * of the test process.
 */
#include <gtest/gtest.h>

#include "common/TestEnv.h"
#include "platform/Registry.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// Every test gets its own registry folder.
class RegistryTest : public ::testing::Test {
protected:
    // The root variable takes precedence over the XDG and HOME based folders, as
    // HiveFoldersFollowTheEnvironment shows.
    void SetUp() override { setenv("TARNVOX_REGISTRY_ROOT", dir.path().c_str(), 1); }
    fs::path Hive(RegRoot root = RegRoot::CurrentUser) const { return tvx::reg::HivePath(root); }

    tvxtest::TempDir dir;
};

// Runs `body` in a child process and returns its wait status.
template <class F> pid_t Spawn(F body)
{
    // The parent gets the child's pid, and Wait turns it into a wait status.
    pid_t pid = fork();
    if (pid == 0) {
        int rc = 0;
        try {
            body();
        } catch (...) {
            // Exit status 3 marks an exception thrown by body.
            rc = 3;
        }
        // _exit keeps the child from running the test framework's teardown and static destructors
        // copied from the parent.
        _exit(rc);
    }
    return pid;
}

int Wait(pid_t pid)
{
    // Blocks until the child ends. The status is 0 only for a normal exit with code 0.
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile)
{
    {
        // This TRegistry is destroyed before the next one opens, so the values read below must
        // come from the file.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("\\Software\\Orvane Zorazo\\Tarnvox\\Settings", true));
        reg.WriteString("CheckUpdatesOnStart", "1");
        // The empty name is the key's default value, separate from the value named Empty whose
        // text is empty.
        reg.WriteString("", "the default");
        reg.WriteString("Empty", "");
    }
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("Software\\Orvane Zorazo\\Tarnvox\\Settings", false));
    EXPECT_EQ(reg.ReadString("CheckUpdatesOnStart"), "1");
    EXPECT_EQ(reg.ReadString(""), "the default");
    EXPECT_EQ(reg.ReadString("Empty"), "");
    EXPECT_TRUE(reg.ValueExists("Empty"));
    // A missing value reads as an empty optional, not as an empty string.
    EXPECT_FALSE(reg.ReadString("Missing").has_value());
    EXPECT_FALSE(reg.ValueExists("Missing"));
    // CurrentPath has no leading backslash, even when the key was opened with one.
    EXPECT_EQ(reg.CurrentPath(), "Software\\Orvane Zorazo\\Tarnvox\\Settings");
}

TEST_F(RegistryTest, EveryByteSurvivesInNamesAndValues)
{
    std::string all;
    for (int c = 0; c < 256; ++c)
        all += char(c);
    std::string keyName;
    // Backslash is the path separator, so it is the only byte left out of the key name; value
    // names and values keep all 256 bytes.
    for (char c : all)
        if (c != '\\') keyName += c;

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\" + keyName, true));
    reg.WriteString(all, all);
    // A name and a value shaped like hive syntax, with headers, quoted pairs and a leading !, must
    // be stored escaped.
    reg.WriteString("\n[x]\n\"a\"=\"b\"\n", "!protected\n[Other]");

    TRegistry again;
    ASSERT_TRUE(again.OpenKey("Software", false));
    EXPECT_EQ(again.GetKeyNames(), std::vector<std::string>{keyName});
    ASSERT_TRUE(again.OpenKey(keyName, false));
    EXPECT_EQ(again.ReadString(all), all);
    EXPECT_EQ(again.ReadString("\n[x]\n\"a\"=\"b\"\n"), "!protected\n[Other]");
    EXPECT_EQ(again.GetValueNames().size(), 2u);
    EXPECT_TRUE(again.LastError().empty()) << again.LastError();
    // Injected text did not become a key or a protection mark.
    EXPECT_FALSE(again.KeyExists("\\Other"));
    // An absolute path deletes the key from whatever key is open.
    EXPECT_TRUE(again.DeleteKey("\\Software"));
}

TEST_F(RegistryTest, NamesAreCaseInsensitiveButKeepTheirFirstSpelling)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\MixedCase", true));
    reg.WriteString("ValueName", "one");
    // VALUENAME overwrites ValueName, and the stored name keeps the spelling it was first written
    // with.
    reg.WriteString("VALUENAME", "two");
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\mixedcase", true));
    EXPECT_EQ(reg.ReadString("valuename"), "two");
    EXPECT_EQ(reg.GetValueNames(), std::vector<std::string>{"ValueName"});
    ASSERT_TRUE(reg.OpenKey("\\software", false));
    EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"MixedCase"});
    EXPECT_TRUE(reg.KeyExists("MIXEDCASE"));
    // Only ASCII letters fold: these are two different names.
    reg.WriteString("\xC3\x84", "upper");
    reg.WriteString("\xC3\xA4", "lower");
    EXPECT_EQ(reg.ReadString("\xC3\x84"), "upper");
    EXPECT_EQ(reg.ReadString("\xC3\xA4"), "lower");
}

TEST_F(RegistryTest, PathsAreAbsoluteWithBackslashAndRelativeToTheOpenKeyWithout)
{
    TRegistry reg;
    // Without create, opening a missing key fails and leaves no key open.
    EXPECT_FALSE(reg.OpenKey("A\\B", false));
    EXPECT_EQ(reg.CurrentPath(), "");
    ASSERT_TRUE(reg.OpenKey("A\\B\\", true)); // trailing backslash ignored
    EXPECT_EQ(reg.CurrentPath(), "A\\B");
    ASSERT_TRUE(reg.OpenKey("C", true));
    EXPECT_EQ(reg.CurrentPath(), "A\\B\\C");
    EXPECT_TRUE(reg.KeyExists("\\A\\B\\C"));
    EXPECT_FALSE(reg.KeyExists("A")); // relative: A\B\C\A
    ASSERT_TRUE(reg.OpenKey("\\A", false));
    EXPECT_EQ(reg.CurrentPath(), "A");
    EXPECT_FALSE(reg.OpenKey("Missing", false));
    EXPECT_EQ(reg.CurrentPath(), "A"); // a failed open keeps the current key
    reg.CloseKey();
    EXPECT_EQ(reg.CurrentPath(), "");
    EXPECT_TRUE(reg.KeyExists("A\\\\B")); // empty components are skipped
    // CreateKey returns false for a key that already exists and true when it makes a new one.
    EXPECT_FALSE(reg.CreateKey("\\A\\B"));
    EXPECT_TRUE(reg.CreateKey("\\A\\D"));
}

TEST_F(RegistryTest, ReadOnlyKeyRefusesWrites)
{
    TRegistry writer;
    ASSERT_TRUE(writer.OpenKey("\\Software\\X", true));
    writer.WriteString("v", "1");

    TRegistry reg;
    EXPECT_FALSE(reg.OpenKeyReadOnly("\\Software\\Missing"));
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\X"));
    EXPECT_EQ(reg.ReadString("v"), "1");
    // Writes and deletes through a read-only open throw ERegistryException and change nothing.
    EXPECT_THROW(reg.WriteString("v", "2"), ERegistryException);
    EXPECT_THROW(reg.DeleteValue("v"), ERegistryException);
    EXPECT_EQ(reg.ReadString("v"), "1");
    reg.CloseKey();
    // After CloseKey the object is back at the root, which is writable.
    EXPECT_NO_THROW(reg.WriteString("RootValue", "ok"));
}

TEST_F(RegistryTest, DeleteValueAndDeleteKeyWithItsSubKeys)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Tree\\Keep", true));
    reg.WriteString("k", "1");
    ASSERT_TRUE(reg.OpenKey("\\Tree\\Gone\\Deep\\Deeper", true));
    reg.WriteString("d", "1");
    ASSERT_TRUE(reg.OpenKey("\\Tree\\Gone", false));
    reg.WriteString("g", "1");

    // Value names fold case, so G removes g. A second delete finds nothing and returns false.
    EXPECT_TRUE(reg.DeleteValue("G"));
    EXPECT_FALSE(reg.DeleteValue("g"));
    EXPECT_FALSE(reg.ValueExists("g"));

    reg.CloseKey();
    // An empty path is refused.
    EXPECT_FALSE(reg.DeleteKey(""));
    EXPECT_FALSE(reg.DeleteKey("\\Tree\\Missing"));
    // Deleting a key takes all its sub-keys with it, and the path may be spelled in any case.
    EXPECT_TRUE(reg.DeleteKey("\\tree\\GONE"));
    EXPECT_FALSE(reg.KeyExists("\\Tree\\Gone"));
    EXPECT_FALSE(reg.KeyExists("\\Tree\\Gone\\Deep\\Deeper"));
    EXPECT_TRUE(reg.KeyExists("\\Tree\\Keep"));

    // A sub-key name is deleted relative to the open key.
    ASSERT_TRUE(reg.OpenKey("\\Tree", false));
    EXPECT_TRUE(reg.DeleteKey("Keep"));
    EXPECT_TRUE(reg.GetKeyNames().empty());
    EXPECT_FALSE(reg.HasSubKeys());
}

TEST_F(RegistryTest, ListsSubKeysSortedAndValuesInWritingOrder)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Enum\\USB", true));
    for (const char* k : {"VID_2958&PID_7107", "vid_2958&pid_2222", "VID_2958&PID_2222&MI_00", "Other"})
        ASSERT_TRUE(reg.CreateKey(k));
    // Key names sort without regard to ASCII case, with a name placed before its longer forms.
    // Values keep the order in which they were first written, and rewriting alpha as ALPHA does
    // not move it.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Other", "vid_2958&pid_2222",
                                                           "VID_2958&PID_2222&MI_00", "VID_2958&PID_7107"}));
    EXPECT_TRUE(reg.HasSubKeys());
    for (const char* v : {"zeta", "alpha", "Mid"})
        reg.WriteString(v, v);
    reg.WriteString("ALPHA", "again");
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"zeta", "alpha", "Mid"}));
}

TEST_F(RegistryTest, ProtectedKeyAndItsParentsCannotBeDeleted)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Enum\\USB\\VID_2958&PID_2222\\Instance", true));
    ASSERT_TRUE(reg.OpenKey("\\Enum\\USB\\VID_2958&PID_2223", true));
    // SetKeyProtected accepts the path with or without a leading backslash, as its two calls here
    // show.
    tvx::reg::SetKeyProtected(RegRoot::CurrentUser, "Enum\\USB\\VID_2958&PID_2222\\Instance", true);

    reg.CloseKey();
    // The protected key, its parent and every ancestor refuse deletion and stay whole, while the
    // sibling branch can still be deleted.
    EXPECT_FALSE(reg.DeleteKey("\\Enum\\USB\\VID_2958&PID_2222\\Instance"));
    EXPECT_FALSE(reg.DeleteKey("\\Enum\\USB\\VID_2958&PID_2222"));
    EXPECT_FALSE(reg.DeleteKey("\\Enum"));
    EXPECT_TRUE(reg.KeyExists("\\Enum\\USB\\VID_2958&PID_2222\\Instance"));
    EXPECT_TRUE(reg.DeleteKey("\\Enum\\USB\\VID_2958&PID_2223"));

    tvx::reg::SetKeyProtected(RegRoot::CurrentUser, "\\Enum\\USB\\VID_2958&PID_2222\\Instance", false);
    EXPECT_TRUE(reg.DeleteKey("\\Enum"));
}

TEST_F(RegistryTest, WritesCreateTheKeyAgainAfterAnotherWriterDeletedIt)
{
    TRegistry reg, other;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Shared", true));
    // other deletes the key that reg has open. reg's reads then find nothing, and its next write
    // creates the key again.
    ASSERT_TRUE(other.DeleteKey("\\Software\\Shared"));
    EXPECT_FALSE(reg.ReadString("v").has_value());
    reg.WriteString("v", "back");
    EXPECT_EQ(reg.ReadString("v"), "back");
}

TEST_F(RegistryTest, HiveFileHasTheDocumentedFormat)
{
    TRegistry reg;
    reg.WriteString("RootValue", "x");
    ASSERT_TRUE(reg.OpenKey("\\Software\\Orvane Zorazo\\Tarnvox\\Settings", true));
    reg.WriteString("CheckUpdatesOnStart", "1");
    reg.WriteString("", "default text");
    // The s suffix makes a std::string of full length, so the \0 and the text after it are part of
    // the value.
    reg.WriteString("Quote\"Percent%", "line1\nline2\ttab\\back\0end"s);
    ASSERT_TRUE(reg.OpenKey("\\Software\\Orvane Zorazo\\Tarnvox\\Profiles\\LastUsed", true));
    reg.WriteString("29587107", "My Profile");
    ASSERT_TRUE(reg.CreateKey("\\Software\\Empty"));
    ASSERT_TRUE(reg.OpenKey("\\Software\\Grüße", true));
    reg.WriteString("Ärger", "naïve");
    tvx::reg::SetKeyProtected(RegRoot::CurrentUser, "Software\\Locked", true);

    // The hive must match the fixture byte for byte, so any change to escaping, order or layout
    // fails here until the fixture is updated.
    std::string golden = tvxtest::ReadFile(tvxtest::Fixture("platform/golden.hive"));
    EXPECT_EQ(tvxtest::ReadFile(Hive()), golden);

    // The same bytes read back to the same registry.
    fs::remove(Hive());
    tvxtest::WriteFile(Hive(), golden);
    TRegistry back;
    ASSERT_TRUE(back.OpenKey("\\SOFTWARE\\orvane zorazo\\tarnvox\\settings", false));
    EXPECT_EQ(back.ReadString("quote\"percent%"), "line1\nline2\ttab\\back\0end"s);
    EXPECT_EQ(back.ReadString(""), "default text");
    back.CloseKey();
    EXPECT_EQ(back.ReadString("RootValue"), "x");
    EXPECT_FALSE(back.DeleteKey("Software"));
}

TEST_F(RegistryTest, HandWrittenHiveWithCommentsBlankLinesAndCrLfIsRead)
{
    tvxtest::WriteFile(
        Hive(),
        "TarnvoxRegistry 1\r\n# comment\r\n\r\n[A\\B]\r\n\"v\"=\"1\"\r\n[A]\r\n[a\\b]\r\n\"w\"=\"2\"");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("A\\B", false));
    EXPECT_EQ(reg.ReadString("v"), "1");
    EXPECT_EQ(reg.ReadString("w"), "2"); // same key, merged
    EXPECT_TRUE(reg.LastError().empty()) << reg.LastError();
}

TEST_F(RegistryTest, MissingHiveIsAnEmptyRegistryAndReadsCreateNothing)
{
    TRegistry reg(RegRoot::LocalMachine);
    EXPECT_FALSE(reg.KeyExists("System\\CurrentControlSet\\Enum\\USB\\"));
    EXPECT_FALSE(reg.OpenKey("System\\CurrentControlSet\\Enum\\USB\\", false));
    EXPECT_TRUE(reg.GetKeyNames().empty());
    EXPECT_FALSE(reg.ReadString("x").has_value());
    EXPECT_TRUE(reg.LastError().empty());
    // No read creates the hive file or its folder.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // An empty file counts as an empty registry, not a corrupt one.
    tvxtest::WriteFile(Hive(), "");
    EXPECT_FALSE(reg.KeyExists("x"));
    EXPECT_TRUE(reg.LastError().empty());
}

TEST_F(RegistryTest, RootsHaveTheirOwnHives)
{
    TRegistry user(RegRoot::CurrentUser), machine(RegRoot::LocalMachine);
    ASSERT_TRUE(user.OpenKey("\\Software\\Only", true));
    EXPECT_FALSE(machine.KeyExists("\\Software\\Only"));
    EXPECT_NE(Hive(RegRoot::CurrentUser), Hive(RegRoot::LocalMachine));
    // SetRootKey moves an existing object over to the other root's hive.
    machine.SetRootKey(RegRoot::CurrentUser);
    EXPECT_TRUE(machine.KeyExists("\\Software\\Only"));
}

TEST_F(RegistryTest, HiveFoldersFollowTheEnvironment)
{
    unsetenv("TARNVOX_REGISTRY_ROOT");
    setenv("XDG_CONFIG_HOME", "/somewhere/config", 1);
    // XDG_CONFIG_HOME is used only when absolute; otherwise HOME/.config is used. The machine hive
    // has a fixed folder unless the root variable is set.
    EXPECT_EQ(tvx::reg::HivePath(RegRoot::CurrentUser), fs::path("/somewhere/config/tarnvox/user.hive"));
    EXPECT_EQ(tvx::reg::HivePath(RegRoot::LocalMachine), fs::path("/var/lib/tarnvox/machine.hive"));
    setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(tvx::reg::HivePath(RegRoot::CurrentUser), fs::path("/home/someone/.config/tarnvox/user.hive"));
    setenv("TARNVOX_REGISTRY_ROOT", "/tests/reg", 1);
    EXPECT_EQ(tvx::reg::HivePath(RegRoot::CurrentUser), fs::path("/tests/reg/user.hive"));
    EXPECT_EQ(tvx::reg::HivePath(RegRoot::LocalMachine), fs::path("/tests/reg/machine.hive"));
}

TEST_F(RegistryTest, FirstWriteCreatesTheHiveFolder)
{
    fs::path nested = dir / "a" / "b";
    setenv("TARNVOX_REGISTRY_ROOT", nested.c_str(), 1);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("K", true));
    EXPECT_TRUE(fs::exists(nested / "user.hive"));
}

TEST_F(RegistryTest, FolderThatCannotBeCreatedIsAClearError)
{
    tvxtest::WriteFile(dir / "file", "x");
    // A path below a regular file can never become a folder. The error names the folder it could
    // not create.
    setenv("TARNVOX_REGISTRY_ROOT", (dir / "file" / "sub").c_str(), 1);
    TRegistry reg;
    try {
        reg.OpenKey("K", true);
        FAIL() << "no exception";
    } catch (const ERegistryException& e) {
        EXPECT_NE(std::string(e.what()).find("cannot create registry folder"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find((dir / "file" / "sub").string()), std::string::npos) << e.what();
    }
}

TEST_F(RegistryTest, LocalMachineWithoutRightsSaysRootRightsAreNeeded)
{
    fs::path parent = dir / "readonly";
    fs::create_directory(parent);
    // The parent is read-only even for its owner, so the hive folder below it cannot be made
    // without root rights.
    fs::permissions(parent, fs::perms::owner_read | fs::perms::owner_exec);
    setenv("TARNVOX_REGISTRY_ROOT", (parent / "hive").c_str(), 1);
    auto attempt = [] {
        try {
            TRegistry(RegRoot::LocalMachine)
                .OpenKey("System\\CurrentControlSet\\Services\\DevsweepService", true);
        } catch (const ERegistryException& e) {
            return std::string(e.what()).find("needs root rights") != std::string::npos;
        }
        return false;
    };
    // Root ignores permission bits, so when the test runs as root the attempt is made after
    // dropping to an ordinary uid in a child.
    if (geteuid() != 0) {
        EXPECT_TRUE(attempt());
    } else {
        // Root may write anywhere: try as an ordinary user in a child.
        pid_t pid = Spawn([&] {
            // Exit 2 means the rights could not be dropped.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
            _exit(attempt() ? 0 : 1);
        });
        EXPECT_EQ(Wait(pid), 0);
    }
    // Write permission is restored so the temporary folder can be removed.
    fs::permissions(parent, fs::perms::owner_all);
}

// ---- corrupt hives ----

class CorruptHiveTest : public RegistryTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(CorruptHiveTest, ReadersSeeNothingAndWritersRefuseWithoutTouchingTheFile)
{
    std::string text = GetParam();
    tvxtest::WriteFile(Hive(), text);
    TRegistry reg;
    EXPECT_FALSE(reg.KeyExists("A"));
    // A reader sees an empty registry, and LastError says the file is corrupt and names its path.
    EXPECT_NE(reg.LastError().find("corrupt"), std::string::npos) << reg.LastError();
    EXPECT_NE(reg.LastError().find(Hive().string()), std::string::npos) << reg.LastError();
    EXPECT_FALSE(reg.OpenKey("A", false));
    EXPECT_TRUE(reg.GetKeyNames().empty());
    EXPECT_THROW(reg.OpenKey("New", true), ERegistryException);
    EXPECT_THROW(reg.WriteString("v", "1"), ERegistryException);
    EXPECT_THROW(reg.DeleteKey("A"), ERegistryException);
    // The file keeps its exact bytes after every refused write.
    EXPECT_EQ(tvxtest::ReadFile(Hive()), text);
}

// A value escape is % followed by two hex digits: "%4" is too short and "%G0" is not hex.
INSTANTIATE_TEST_SUITE_P(Texts, CorruptHiveTest,
                         ::testing::Values("not a hive\n[A]\n",                       // no first line
                                           "TarnvoxRegistry 2\n[A]\n",                // unknown format
                                           "TarnvoxRegistry 1\n\"v\"=\"1\"\n",        // value before a header
                                           "TarnvoxRegistry 1\n[A\n",                 // open header
                                           "TarnvoxRegistry 1\n[A\\\\B]\n",           // empty key name
                                           "TarnvoxRegistry 1\n[A]\n\"v\"=\"1\n",     // cut value
                                           "TarnvoxRegistry 1\n[A]\n\"v\"=\"1\"\"\n", // stray quote
                                           "TarnvoxRegistry 1\n[A]\n\"v\"=\"%4\"\n",  // short escape
                                           "TarnvoxRegistry 1\n[A]\n\"v\"=\"%G0\"\n", // bad escape
                                           "TarnvoxRegistry 1\n[A]\nv=1\n"));         // unknown record

// ---- several writers ----

TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesKeepAllTheirValues)
{
    constexpr int kValues = 150;
    int go[2];
    ASSERT_EQ(pipe(go), 0);
    auto writer = [&](const std::string& who) {
        return Spawn([&, who] {
            close(go[1]);
            char c;
            // Each child waits until the write end is closed in every process. read then returns 0
            // as the start signal, and any byte read counts as a failure.
            if (read(go[0], &c, 1) != 0) _exit(4); // start together when the pipe closes
            TRegistry reg;
            if (!reg.OpenKey("\\Shared", true)) _exit(5);
            TRegistry own;
            if (!own.OpenKey("\\" + who, true)) _exit(5);
            // Both processes write the shared key and their own keys in turn, so their writes
            // interleave. A lost update would leave fewer than 300 names in Shared.
            for (int i = 0; i < kValues; ++i) {
                reg.WriteString(who + std::to_string(i), std::to_string(i));
                own.WriteString(std::to_string(i), who);
            }
        });
    };
    pid_t a = writer("a"), b = writer("b");
    close(go[0]);
    close(go[1]);
    EXPECT_EQ(Wait(a), 0);
    EXPECT_EQ(Wait(b), 0);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Shared", false));
    EXPECT_EQ(reg.GetValueNames().size(), size_t(2 * kValues));
    for (int i = 0; i < kValues; ++i) {
        EXPECT_EQ(reg.ReadString("a" + std::to_string(i)), std::to_string(i));
        EXPECT_EQ(reg.ReadString("b" + std::to_string(i)), std::to_string(i));
    }
    for (const char* who : {"a", "b"}) {
        ASSERT_TRUE(reg.OpenKey("\\"s + who, false));
        EXPECT_EQ(reg.GetValueNames().size(), size_t(kValues)) << who;
    }
}

TEST_F(RegistryTest, ConcurrentWritersInOneProcessKeepAllTheirValues)
{
    constexpr int kValues = 60;
    std::atomic<int> failures{0};
    auto work = [&](std::string who) {
        try {
            TRegistry reg;
            // Each thread has its own TRegistry, and any exception is counted as a failure.
            reg.OpenKey("\\Threads", true);
            for (int i = 0; i < kValues; ++i)
                reg.WriteString(who + std::to_string(i), "v");
        } catch (...) {
            ++failures;
        }
    };
    std::thread t1(work, "x"), t2(work, "y");
    t1.join();
    t2.join();
    EXPECT_EQ(failures, 0);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Threads", false));
    // 2 × 60 = 120 names are present when no write was lost.
    EXPECT_EQ(reg.GetValueNames().size(), size_t(2 * kValues));
}

// ---- crashes ----

TEST_F(RegistryTest, WriterDyingWhileWritingTheTemporaryFileLeavesThePreviousHive)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Software\\Before", true));
    reg.WriteString("v", "kept");
    std::string before = tvxtest::ReadFile(Hive());

    // The file size limit kills the writer with SIGXFSZ in the middle of
    // writing the temporary file, before anything is renamed.
    pid_t pid = Spawn([&] {
        rlimit none{0, 0};
        // The child leaves no core dump when the signal kills it.
        setrlimit(RLIMIT_CORE, &none);
        // The limit is 64 bytes above the current hive size, so the 100000-byte value cannot fit
        // in the temporary file.
        rlimit small{before.size() + 64, before.size() + 64};
        setrlimit(RLIMIT_FSIZE, &small);
        TRegistry w;
        w.OpenKey("\\Software\\Before", false);
        w.WriteString("big", std::string(100000, 'x'));
        _exit(0);
    });
    int status = Wait(pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

    // The hive bytes, the old value and LastError are unchanged, because the partial temporary
    // file was never renamed over the hive.
    EXPECT_EQ(tvxtest::ReadFile(Hive()), before);
    EXPECT_EQ(reg.ReadString("v"), "kept");
    EXPECT_FALSE(reg.ValueExists("big"));
    EXPECT_TRUE(reg.LastError().empty());
    // The dead writer's lock went with it, and the next writer clears its
    // temporary file away.
    reg.WriteString("after", "ok");
    EXPECT_EQ(reg.ReadString("after"), "ok");
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(dir.path()))
        files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    // The lock lives in its own file, which stays after writes.
    EXPECT_EQ(files, (std::vector<std::string>{"user.hive", "user.hive.lock"}));
}

TEST_F(RegistryTest, WriterKilledAtRandomMomentsNeverLeavesAHalfHive)
{
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Counter", true));
    reg.WriteString("filler", std::string(200000, 'f')); // long writes, wide window to hit
    std::mt19937 rng(12345);
    long last = -1;
    for (int round = 0; round < 15; ++round) {
        // The child counts up from the stored n and writes after each step until the parent kills
        // it.
        pid_t pid = Spawn([&] {
            TRegistry w;
            w.OpenKey("\\Counter", true);
            long n = std::atol(w.ReadString("n").value_or("0").c_str());
            for (;;)
                w.WriteString("n", std::to_string(++n));
        });
        // The kill comes 2000 to 21999 µs after the start. The seed is fixed, so a failure repeats
        // on the next run.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + rng() % 20000));
        kill(pid, SIGKILL);
        Wait(pid);

        auto text = reg.ReadString("n");
        EXPECT_TRUE(reg.LastError().empty()) << reg.LastError();
        EXPECT_EQ(reg.ReadString("filler")->size(), 200000u);
        // n may be missing if the first child died before its first write, and is then taken as 0.
        // It must never go down between rounds.
        long n = text ? std::atol(text->c_str()) : 0;
        EXPECT_GE(n, last);
        last = n;
    }
    reg.WriteString("n", "done"); // the lock is free again
    EXPECT_EQ(reg.ReadString("n"), "done");
}
