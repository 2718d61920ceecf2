// The containers listed for a device: the search through nested folders,
// the fit by vendor and application product ID (a bootloader by the ID its
// details name), and the order of the dialog's lists.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include "FirmwareTestUtil.h"
#include "device/DeviceTestKit.h"
#include "device/umcHIDManager.h"
#include "firmware/umcFirmwareList.h"

namespace fs = std::filesystem;

namespace {

// Parent folders are created first. With no source the file is plain text that only carries the
// .cfw name; otherwise a real container is copied. copy_file fails if the target exists, so each
// path is put only once.
void Put(const fs::path& file, const std::string& from = "")
{
    fs::create_directories(file.parent_path());
    if (from.empty())
        tvxtest::WriteFile(file, "not a container");
    else
        fs::copy_file(from, file);
}

TEST(FindFiles, FilesOfAFolderFirstThenItsSubFoldersInNameOrder)
{
    tvxtest::TempDir dir;
    Put(dir / "b.cfw");
    Put(dir / "a.cfw");
    Put(dir / "notes.txt");
    Put(dir / "z/x.cfw");
    Put(dir / "m/deeper/y.cfw");
    Put(dir / "m/w.cfw");
    fs::create_directory_symlink(dir.path(), dir / "m/loop"); // a link back up is not followed
    std::vector<std::string> found;
    FindFiles(dir.path().string(), "*.cfw",
              [&](const std::string& f) { found.push_back(fs::relative(f, dir.path()).string()); });
    // A folder's own files come first in name order (a before b), then its subfolders in name
    // order (m before z), and this holds again inside m (w.cfw before deeper/y.cfw). notes.txt is
    // dropped by the pattern.
    EXPECT_EQ(found, (std::vector<std::string>{"a.cfw", "b.cfw", "m/w.cfw", "m/deeper/y.cfw", "z/x.cfw"}));

    found.clear();
    // A root folder that does not exist produces no callbacks and no error.
    FindFiles((dir / "missing").string(), "*.cfw", [&](const std::string& f) { found.push_back(f); });
    EXPECT_TRUE(found.empty());
}

TEST(SortByCaptionDescending, TextOrderLargerFirstEqualTextsKeepTheirOrder)
{
    std::vector<std::pair<std::string, int>> rows = {
        {"10.0.1", 1}, {"2.2.805", 2}, {"2.2.776", 3}, {"2.2.805", 4}, {"1.1.472", 5}};
    SortByCaptionDescending(rows, [](const auto& r) -> const std::string& { return r.first; });
    std::vector<int> order;
    for (auto& r : rows)
        order.push_back(r.second);
    // Descending text order, traced: "2.2.805" and "2.2.776" lead because '2' > '1'. "10.0.1"
    // precedes "1.1.472" because at the second character '0' sorts above '.'. The two equal
    // "2.2.805" rows keep their input order (2 before 4), giving 2, 4, 3, 1, 5.
    EXPECT_EQ(order, (std::vector<int>{2, 4, 3, 1, 5}));
}

TEST(FirmwareDateText, DayShortMonthYear)
{
    // The day is padded to two digits, as in 09.
    EXPECT_EQ(FirmwareDateText(tvx::EncodeDate(2011, 4, 27)), "27 Apr, 2011");
    EXPECT_EQ(FirmwareDateText(tvx::EncodeDate(2012, 2, 9)), "09 Feb, 2012");
}

// The parameter plugs a bootloader when true and an application when false, so the same listing
// runs in both modes.
class FirmwareList : public ::testing::TestWithParam<bool> {};

TEST_P(FirmwareList, ContainersThatFitTheDeviceInNestedFolders)
{
    tvxtest::TRecordingUI ui;
    tvxtest::TSimRig rig;
    tvx::devsim::TPlugOptions o;
    o.Bootloader = GetParam(); // a bootloader fits by the product ID its details name
    rig.Plug("7107", o);
    TmcHIDManager m(rig.Backend());
    ASSERT_EQ(m.ProductCount(), 1);
    TmcHIDProduct& p = *m.GetProduct(0);
    ASSERT_EQ(p.GetIsBootloader(), GetParam());

    tvxtest::TempDir dir;
    Put(dir / "CorvelFWF.cfw", fwtest::Shipped());
    Put(dir / "2011/spring/Largest.cfw", fwtest::TestContainer("TestLargest"));
    Put(dir / "a/TopCut.cfw", fwtest::TestContainer("TestTopCut"));
    Put(dir / "a/Other.cfw", fwtest::TestContainer("TestOtherProduct"));
    Put(dir / "a/broken.cfw", fwtest::TestContainer("broken_missing_function"));
    Put(dir / "junk.cfw");
    TmcFirmware fw;
    std::vector<TmcFirmwareListItem> items = ListFirmwareFiles(fw, p, dir.path().string());
    // Of the six files only three fit. Other names another product, broken lacks a function and
    // junk is not a library.
    ASSERT_EQ(items.size(), 3u);
    // Items are ordered by version text, largest first, not by where the search found them: TopCut
    // in a/ comes before the shipped file in the top folder.
    EXPECT_EQ(items[0].Version, "3.1.901");
    EXPECT_EQ(items[0].Date, "01 Jul, 2021");
    EXPECT_EQ(items[0].FileName, (dir / "a/TopCut.cfw").string());
    EXPECT_EQ(items[1].Version, "3.1.900");
    EXPECT_EQ(items[1].FileName, (dir / "2011/spring/Largest.cfw").string());
    EXPECT_EQ(items[2].Version, "2.2.805");
    EXPECT_EQ(items[2].Date, "27 Apr, 2011");
    EXPECT_EQ(items[2].FileName, (dir / "CorvelFWF.cfw").string());
    // Listing opens containers through fw but leaves it closed when it returns.
    EXPECT_FALSE(fw.IsOpen());
}

// Whoever may write a container could run code in every program that lists
// it, so only the user's and root's containers that others cannot write are
// listed, and the others never reach the loader.
TEST(FirmwareListTrust, ContainersOfOtherUsersOrWritableByOthersAreNotListed)
{
    tvxtest::TRecordingUI ui;
    tvxtest::TSimRig rig;
    rig.Plug("7107");
    TmcHIDManager m(rig.Backend());
    ASSERT_EQ(m.ProductCount(), 1);

    tvxtest::TempDir dir;
    Put(dir / "mine/CorvelFWF.cfw", fwtest::Shipped());
    Put(dir / "open/Largest.cfw", fwtest::TestContainer("TestLargest"));
    // Adding write permission for others to an otherwise valid container is all that gets it
    // refused.
    fs::permissions(dir / "open/Largest.cfw", fs::perms::others_write, fs::perm_options::add);
    // Only root can hand a file to another user, so that case is built and expected only when
    // running as root.
    const bool root = geteuid() == 0;
    if (root) {
        Put(dir / "theirs/TopCut.cfw", fwtest::TestContainer("TestTopCut"));
        ASSERT_EQ(chown((dir / "theirs/TopCut.cfw").c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> refused;
    TmcFirmware fw;
    // The callback receives each refused path and the reason for refusing it, and the list is
    // built from those calls.
    std::vector<TmcFirmwareListItem> items =
        ListFirmwareFiles(fw, *m.GetProduct(0), dir.path().string(),
                          [&](const std::string& file, const std::string& why) {
                              refused.push_back(fs::relative(file, dir.path()).string() + ": " + why);
                          });
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].FileName, (dir / "mine/CorvelFWF.cfw").string());
    std::vector<std::string> expected{"open/Largest.cfw: the file is writable by other users"};
    if (root) expected.push_back("theirs/TopCut.cfw: the file belongs to another user (65534)");
    // Refusals arrive in search order, so open/ is reported before theirs/.
    EXPECT_EQ(refused, expected);
}

// Instances are named Bootloader and Application so that a failure shows which mode broke.
INSTANTIATE_TEST_SUITE_P(Mode, FirmwareList, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Bootloader" : "Application"; });

} // namespace
