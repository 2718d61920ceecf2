// Where the programs find their files in a build tree and in an installed
// tree, and the user's autostart entry.
#include <gtest/gtest.h>

#include <QDir>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/TestEnv.h"
#include "device/umcUtils.h"
#include "shell/dmcMain.h"
#include "firmware/umcFirmwareFolders.h"
#include "help/fmcHelp.h"
#include "shell/umcAutostart.h"
#include "shell/umcShell.h"

namespace fs = std::filesystem;

namespace {

// Normalizing lexically keeps comparisons free of "." and ".." parts. The path need not exist.
QString Q(const fs::path& p)
{
    return QString::fromStdString(p.lexically_normal().string());
}

// A prefix laid out as `cmake --install` lays it out, with the files each
// case puts there.
class InstalledTree : public ::testing::Test {
protected:
    tvxtest::TempDir Prefix;
    // These are built after Prefix because they are declared after it, so they sit inside the
    // temporary folder.
    fs::path Bin = Prefix / "bin";
    fs::path Data = Prefix / "share" / "tarnvox";

    void SetUp() override
    {
        fs::create_directories(Bin);
        // Lookups are pointed at the fake bin folder. TearDown clears this so later tests get the
        // default.
        SetProgramFolder(Q(Bin));
    }
    void TearDown() override { SetProgramFolder(QString()); }

    // Only whether the file exists matters, so its content is a single "x".
    void Put(const fs::path& File)
    {
        fs::create_directories(File.parent_path());
        tvxtest::WriteFile(File, "x");
    }
};

TEST_F(InstalledTree, HelpFilesAreFoundInTheDataFolder)
{
    // With files only in the data folder, each lookup resolves into share/tarnvox.
    Put(Data / "help.dat");
    Put(Data / "Doc" / "index.html");
    Put(Data / "Doc" / "Corvel Sorrel 7G Quick Start Guide.pdf");

    EXPECT_EQ(TfmHelp::HelpFileName(), Q(Data / "help.dat"));
    EXPECT_EQ(HelpContentsFile(), Q(Data / "Doc" / "index.html"));
    EXPECT_EQ(TdmMain::QuickStartGuidePath(), Q(Data / "Doc" / "Corvel Sorrel 7G Quick Start Guide.pdf"));
}

TEST_F(InstalledTree, FilesBesideTheExecutableComeFirst)
{
    // A build tree keeps them beside the executable; that wins over an
    // installed copy that happens to exist next to it.
    Put(Data / "help.dat");
    Put(Data / "Doc" / "index.html");
    Put(Bin / "help.dat");
    Put(Bin / "Doc" / "index.html");

    EXPECT_EQ(TfmHelp::HelpFileName(), Q(Bin / "help.dat"));
    EXPECT_EQ(HelpContentsFile(), Q(Bin / "Doc" / "index.html"));
}

TEST_F(InstalledTree, NothingInstalledKeepsThePathsBesideTheExecutable)
{
    // The help panel then falls back to its built-in texts, and Help
    // Contents opens the main page's usual place.
    EXPECT_EQ(TfmHelp::HelpFileName(), Q(Bin / "help.dat"));
    // With nothing present, the contents path names Tarnvox.html beside the executable, not
    // index.html.
    EXPECT_EQ(HelpContentsFile(), Q(Bin / "Doc" / "Tarnvox.html"));
}

TEST(FirmwareFolders, TheBuildsShippedContainersAreTheSystemFolder)
{
    // The test runs from the build's bin, so the build's firmware folder is
    // the one shipped with this build.
    const fs::path Expected = fs::canonical(tvxtest::BinDir() / ".." / "firmware");
    // The true form adds one trailing slash. The search list is exactly the user folder, then the
    // system folder, both in that slashed form.
    const std::string System = GetSystemFirmwareFolder(false);
    ASSERT_FALSE(System.empty());
    EXPECT_EQ(fs::canonical(System), Expected);
    EXPECT_EQ(GetSystemFirmwareFolder(true), System + "/");

    const auto Folders = GetFirmwareSearchFolders(true);
    ASSERT_EQ(Folders.size(), 2u);
    EXPECT_EQ(Folders[0], GetMCFirmwareFolder(true));
    EXPECT_EQ(Folders[1], System + "/");
}

// ------------------------------------------------------------- autostart

class Autostart : public ::testing::Test {
protected:
    // SystemEntry is built after SystemDirs because of declaration order. The saved
    // XDG_CONFIG_DIRS is restored in TearDown, and an empty old value is restored as unset.
    tvxtest::TempDir SystemDirs;
    fs::path SystemEntry = SystemDirs / "autostart" / AutostartEntryName;
    std::string OldDirs;

    void SetUp() override
    {
        if (const char* V = std::getenv("XDG_CONFIG_DIRS")) OldDirs = V;
        // A folder that does not exist first, as on most systems.
        const std::string Dirs = (SystemDirs / "missing").string() + ":" + SystemDirs.path().string();
        setenv("XDG_CONFIG_DIRS", Dirs.c_str(), 1);
        // Removing the user entry before and after each test keeps results from leaking between
        // tests.
        fs::remove(AutostartEntryPath());
    }
    void TearDown() override
    {
        if (OldDirs.empty())
            unsetenv("XDG_CONFIG_DIRS");
        else
            setenv("XDG_CONFIG_DIRS", OldDirs.c_str(), 1);
        fs::remove(AutostartEntryPath());
    }

    void PutSystemEntry(const std::string& Text)
    {
        fs::create_directories(SystemEntry.parent_path());
        tvxtest::WriteFile(SystemEntry, Text);
    }
};

TEST_F(Autostart, TheEntryLiesInTheUsersConfigFolder)
{
    // The test environment is expected to set XDG_CONFIG_HOME.
    EXPECT_EQ(AutostartEntryPath(),
              fs::path(std::getenv("XDG_CONFIG_HOME")) / "autostart" / "tarnvox.desktop");
}

TEST_F(Autostart, EnablingWritesThePackagedEntryForThisExecutable)
{
    EXPECT_FALSE(IsAutostartEnabled());
    SetAutostartEnabled(true, "/opt/tarnvox/bin/Tarnvox");
    EXPECT_TRUE(IsAutostartEnabled());

    const std::string Text = tvxtest::ReadFile(AutostartEntryPath());
    EXPECT_NE(Text.find("[Desktop Entry]\n"), std::string::npos);
    // The entry names the given absolute executable, never the bare program name.
    EXPECT_NE(Text.find("\nExec=/opt/tarnvox/bin/Tarnvox\n"), std::string::npos);
    EXPECT_NE(Text.find("\nType=Application\n"), std::string::npos);
    EXPECT_EQ(Text.find("Exec=Tarnvox"), std::string::npos);

    SetAutostartEnabled(false, "/opt/tarnvox/bin/Tarnvox");
    EXPECT_FALSE(IsAutostartEnabled());
    // Disabling with no system entry removes the user file, and a second disable does not throw.
    EXPECT_FALSE(fs::exists(AutostartEntryPath()));
    // Disabling twice is no error.
    EXPECT_NO_THROW(SetAutostartEnabled(false, "/opt/tarnvox/bin/Tarnvox"));
}

TEST_F(Autostart, ASystemEntryIsHiddenByTheUsersEntryWhenDisabled)
{
    PutSystemEntry("[Desktop Entry]\nType=Application\nName=Tarnvox\nExec=Tarnvox\n");
    EXPECT_TRUE(IsAutostartEnabled());

    // Disabling cannot remove the system file, so a user entry with Hidden=true is written that
    // overrides it.
    SetAutostartEnabled(false, "/usr/bin/Tarnvox");
    EXPECT_FALSE(IsAutostartEnabled());
    ASSERT_TRUE(fs::exists(AutostartEntryPath()));
    EXPECT_NE(tvxtest::ReadFile(AutostartEntryPath()).find("\nHidden=true\n"), std::string::npos);

    SetAutostartEnabled(true, "/usr/bin/Tarnvox");
    EXPECT_TRUE(IsAutostartEnabled());
}

TEST_F(Autostart, AHiddenSystemEntryStartsNothing)
{
    PutSystemEntry("[Desktop Entry]\nType=Application\nName=Tarnvox\nExec=Tarnvox\nHidden=true\n");
    // A hidden system entry already counts as disabled, so disabling writes no user file.
    EXPECT_FALSE(IsAutostartEnabled());
    SetAutostartEnabled(false, "/usr/bin/Tarnvox");
    EXPECT_FALSE(fs::exists(AutostartEntryPath()));
}

TEST_F(Autostart, AnEntryThatCannotBeWrittenSaysWhere)
{
    // A file where the autostart folder should be.
    const fs::path Folder = AutostartEntryPath().parent_path();
    // A regular file takes the folder's place, so creating the entry must fail. The error names
    // the full entry path, and ADD_FAILURE records a missing throw without ending the test.
    fs::remove_all(Folder);
    tvxtest::WriteFile(Folder, "not a folder");
    try {
        SetAutostartEnabled(true, "/usr/bin/Tarnvox");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& E) {
        EXPECT_NE(
            std::string(E.what()).find("cannot write the autostart entry " + AutostartEntryPath().string()),
            std::string::npos)
            << E.what();
    }
    fs::remove(Folder);
    EXPECT_FALSE(IsAutostartEnabled());
}

// Executable is the input path, and ExecLine the line the entry text must contain.
struct ExecCase {
    const char* Executable;
    const char* ExecLine;
};

class AutostartExec : public ::testing::TestWithParam<ExecCase> {};

TEST_P(AutostartExec, PathsAreQuotedAsTheEntryFormatWants)
{
    const std::string Text = AutostartEntryText(GetParam().Executable);
    EXPECT_NE(Text.find(std::string("\n") + GetParam().ExecLine + "\n"), std::string::npos) << Text;
}

// Cases: a plain path stays unquoted, a space forces quotes, and $ inside quotes becomes two
// backslashes then $. A % is doubled without quotes. A double quote and a backslash inside quotes
// become \\" and \\\\.
INSTANTIATE_TEST_SUITE_P(
    Paths, AutostartExec,
    ::testing::Values(ExecCase{"/usr/bin/Tarnvox", "Exec=/usr/bin/Tarnvox"},
                      ExecCase{"/home/a b/bin/Tarnvox", R"(Exec="/home/a b/bin/Tarnvox")"},
                      ExecCase{"/home/$x/Tarnvox", R"(Exec="/home/\\$x/Tarnvox")"},
                      ExecCase{"/opt/100%/Tarnvox", "Exec=/opt/100%%/Tarnvox"},
                      ExecCase{R"(/opt/a"b\c/Tarnvox)", R"(Exec="/opt/a\\"b\\\\c/Tarnvox")"}));

} // namespace
