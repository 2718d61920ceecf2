/*
 * Tests the per-user settings store and the data-folder helpers against a registry and a data
 * folder kept inside a temporary directory. Settings are written as text under fixed key paths and
 * read back with fallbacks: missing, malformed or out-of-range text yields the default rather than
 * an error, while writing to a corrupt hive throws. The fixture's Put and Get go through TRegistry
 * directly, so tests can plant raw text and see exactly what the store wrote. The folder helpers
 * add or strip trailing delimiters and create the application folders beneath the data folder on
 * demand.
 */
#include <gtest/gtest.h>

#include "common/TestEnv.h"
#include "device/umcUtils.h"
#include "platform/Registry.h"

#include <clocale>
#include <cstdlib>

namespace fs = std::filesystem;

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // Both roots point into the temporary directory so no test reads or changes the real user's
    // settings or folders, and the C time locale fixes the stored date text as month/day/two-digit
    // year.
    void SetUp() override
    {
        setenv("TARNVOX_REGISTRY_ROOT", (dir / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        std::setlocale(LC_TIME, "C");
    }
    void Put(const std::string& key, const std::string& name, const std::string& value)
    {
        TRegistry reg;
        // The second argument lets the key be created; ASSERT_TRUE here ends only this helper, not
        // the calling test.
        ASSERT_TRUE(reg.OpenKey(key, true));
        reg.WriteString(name, value);
    }
    std::optional<std::string> Get(const std::string& key, const std::string& name)
    {
        TRegistry reg;
        if (!reg.OpenKeyReadOnly(key)) return std::nullopt;
        return reg.ReadString(name);
    }

    tvxtest::TempDir dir;
    TMCRegistry settings;
};

} // namespace

TEST_F(SettingsTest, KeyPaths)
{
    EXPECT_EQ(settings.FMCBaseKey, "\\Software\\Orvane Zorazo\\Tarnvox");
    EXPECT_EQ(settings.FMCSettingsKey, "\\Software\\Orvane Zorazo\\Tarnvox\\Settings");
    EXPECT_EQ(settings.FMCProfilesKey, "\\Software\\Orvane Zorazo\\Tarnvox\\Profiles");
    EXPECT_EQ(settings.FMCLastUsedProfilesKey, "\\Software\\Orvane Zorazo\\Tarnvox\\Profiles\\LastUsed");
}

TEST_F(SettingsTest, FreshUserReadsTheDefaultsAndReadingCreatesNothing)
{
    EXPECT_TRUE(settings.GetCheckUpdates());
    EXPECT_EQ(settings.GetUpdateLaterOption(), uloNone);
    EXPECT_EQ(settings.GetUpdateLaterRefDate(), 0);
    // Vendor 0x2958 with product 0x7107 has no stored entry, so the profile name falls back to
    // Default.
    EXPECT_EQ(settings.GetLastUsedProfile(0x2958, 0x7107), "Default");
    // None of the four reads may create the registry folder.
    EXPECT_FALSE(fs::exists(dir / "registry"));
}

TEST_F(SettingsTest, SettingsRoundTripAsTextValues)
{
    settings.SetCheckUpdates(false);
    settings.SetUpdateLaterOption(uloSkipVersion);
    settings.SetUpdateLaterRefDate(tvx::EncodeDate(2026, 3, 9));
    settings.SetLastUsedProfile(0x2958, 0x7107, "My desk");

    // Every value is text: the flag as 0 or 1, the option as its number (uloSkipVersion is 2), the
    // date as month/day/year, and the profile under a name built from the two ids in hex.
    EXPECT_EQ(Get(settings.FMCSettingsKey, "CheckUpdatesOnStart"), "0");
    EXPECT_EQ(Get(settings.FMCSettingsKey, "UpdateLaterOption"), "2");
    EXPECT_EQ(Get(settings.FMCSettingsKey, "UpdateLaterRefDate"), "03/09/26");
    EXPECT_EQ(Get(settings.FMCLastUsedProfilesKey, "29587107"), "My desk");

    TMCRegistry other; // nothing is cached: a second store sees the same
    EXPECT_FALSE(other.GetCheckUpdates());
    EXPECT_EQ(other.GetUpdateLaterOption(), uloSkipVersion);
    EXPECT_EQ(other.GetUpdateLaterRefDate(), tvx::EncodeDate(2026, 3, 9));
    EXPECT_EQ(other.GetLastUsedProfile(0x2958, 0x7107), "My desk");
    EXPECT_EQ(other.GetLastUsedProfile(0x2958, 0x7108), "Default");
    settings.SetCheckUpdates(true);
    EXPECT_EQ(Get(settings.FMCSettingsKey, "CheckUpdatesOnStart"), "1");
}

TEST_F(SettingsTest, LastUsedProfileNamesUseUpperCaseHex)
{
    // Each id becomes four upper-case hex digits with leading zeros, so 0x00ab and 0xcdef give
    // 00ABCDEF.
    settings.SetLastUsedProfile(0x00ab, 0xcdef, "x");
    EXPECT_EQ(Get(settings.FMCLastUsedProfilesKey, "00ABCDEF"), "x");
    Put(settings.FMCLastUsedProfilesKey, "29587107", "");
    EXPECT_EQ(settings.GetLastUsedProfile(0x2958, 0x7107), ""); // a stored empty name is a name
}

namespace {

struct StoredText {
    const char* text;
    bool checkUpdates;
    TUpdateLaterOption option;
};

class StoredTexts : public SettingsTest, public ::testing::WithParamInterface<StoredText> {};

} // namespace

TEST_P(StoredTexts, ReadAsNumbersOrDefaults)
{
    // The same text goes to both values, so one row checks both parsers: the flag is false only
    // for exactly 0, and the option accepts only the whole numbers 0 to 2, a leading plus
    // included, while a leading space, trailing letters, overflow and out-of-range numbers give
    // uloNone.
    Put(settings.FMCSettingsKey, "CheckUpdatesOnStart", GetParam().text);
    Put(settings.FMCSettingsKey, "UpdateLaterOption", GetParam().text);
    EXPECT_EQ(settings.GetCheckUpdates(), GetParam().checkUpdates);
    EXPECT_EQ(settings.GetUpdateLaterOption(), GetParam().option);
}

INSTANTIATE_TEST_SUITE_P(Texts, StoredTexts,
                         ::testing::Values(StoredText{"0", false, uloNone},
                                           StoredText{"1", true, uloNextWeek},
                                           StoredText{"2", true, uloSkipVersion},
                                           StoredText{"-1", true, uloNone}, StoredText{"3", true, uloNone},
                                           StoredText{"+1", true, uloNextWeek},
                                           StoredText{"abc", true, uloNone}, StoredText{"", true, uloNone},
                                           StoredText{"1x", true, uloNone}, StoredText{" 0", true, uloNone},
                                           StoredText{"99999999999", true, uloNone}));

TEST_F(SettingsTest, UnreadableDateReadsAsDayZero)
{
    // February 30 and the year-first order are rejected just like empty and non-date text.
    for (const char* text : {"", "soon", "02/30/26", "2026-03-09"}) {
        Put(settings.FMCSettingsKey, "UpdateLaterRefDate", text);
        EXPECT_EQ(settings.GetUpdateLaterRefDate(), 0) << text;
    }
    // Only the date is stored.
    settings.SetUpdateLaterRefDate(tvx::EncodeDate(2026, 3, 9) + 0.75);
    EXPECT_EQ(settings.GetUpdateLaterRefDate(), tvx::EncodeDate(2026, 3, 9));
}

TEST_F(SettingsTest, CorruptHiveReadsDefaultsAndWritesFailLoudly)
{
    fs::create_directories(dir / "registry");
    tvxtest::WriteFile(tvx::reg::HivePath(RegRoot::CurrentUser), "garbage\n");
    // Reads of a hive that cannot be parsed fall back to the defaults, while the write below must
    // throw.
    EXPECT_TRUE(settings.GetCheckUpdates());
    EXPECT_EQ(settings.GetLastUsedProfile(1, 2), "Default");
    EXPECT_THROW(settings.SetCheckUpdates(false), ERegistryException);
}

TEST_F(SettingsTest, ProgramWideStoreIsOneObject)
{
    EXPECT_EQ(&MCRegistry(), &MCRegistry());
}

// ---- folders ----

TEST(DoBackslash, ExactlyOneTrailingDelimiterOrNone)
{
    struct {
        const char* in;
        bool with;
        const char* out;
    } cases[] = {{"/a/b", true, "/a/b/"},    {"/a/b", false, "/a/b"},
                 {"/a/b/", true, "/a/b/"},   {"/a/b//", false, "/a/b"},
                 {"/a/b///", true, "/a/b/"}, {"/", true, "/"},
                 {"/", false, "/"},          {"", false, ""},
                 {"rel", true, "rel/"}};
    // With true, any run of trailing slashes becomes exactly one, as /a/b/// becomes /a/b/; with
    // false all are removed; a lone / stays as it is either way, and an empty path stays empty.
    for (auto& c : cases)
        EXPECT_EQ(DoBackslash(c.in, c.with), c.out) << c.in << " " << c.with;
}

TEST_F(SettingsTest, FoldersAreBuiltBelowTheDataFolderAndCreated)
{
    std::string data = (dir / "data").string();
    EXPECT_EQ(GetAppDataFolder(false), data);
    EXPECT_EQ(GetAppDataFolder(true), data + "/");
    EXPECT_FALSE(fs::exists(dir / "data")); // the data folder itself is only reported

    std::string app = data + "/Orvane Zorazo/Tarnvox";
    EXPECT_EQ(GetMCAppDataFolder(false), app);
    EXPECT_EQ(GetMCAppDataFolder(true), app + "/");
    // Asking for the application folder creates it, two fixed levels below the data folder.
    EXPECT_TRUE(fs::is_directory(app));

    std::string firmware = GetMCFirmwareFolder(true);
    EXPECT_EQ(firmware, app + "/Firmware/");
    EXPECT_TRUE(fs::is_directory(firmware));
    EXPECT_EQ(GetMCProfilesFolder(false), app + "/Profiles");
    EXPECT_TRUE(fs::is_directory(app + "/Profiles"));
}

TEST_F(SettingsTest, DataFolderDefaultsToLocalShare)
{
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", (dir / "home").c_str(), 1);
    // With XDG_DATA_HOME unset the data folder is HOME/.local/share, and asking for the profiles
    // folder creates every level down to it.
    EXPECT_EQ(GetAppDataFolder(true), (dir / "home" / ".local" / "share").string() + "/");
    EXPECT_EQ(GetMCProfilesFolder(true),
              (dir / "home/.local/share/Orvane Zorazo/Tarnvox/Profiles/").string());
    EXPECT_TRUE(fs::is_directory(dir / "home/.local/share/Orvane Zorazo/Tarnvox/Profiles"));
}
