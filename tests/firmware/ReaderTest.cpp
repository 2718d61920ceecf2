// TmcFirmware on the shipped container, a test container and files that are
// not whole containers.
#include <csignal>
#include <dlfcn.h>
#include <functional>
#include <gtest/gtest.h>

#include "FirmwareTestUtil.h"
#include "firmware/umcFirmware.h"
#include "fwcontainer/PlaceholderImage.h"

namespace fs = std::filesystem;

namespace {

// With RTLD_NOLOAD, dlopen returns a handle only if the library is already mapped in this process
// and never loads it. A successful call adds a reference, which the dlclose gives back. Used to
// show that a refused file never got into the test process.
bool IsLoaded(const std::string& path)
{
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

TEST(FirmwareReader, ReadsTheShippedRelease)
{
    TmcFirmware fw;
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::Shipped())) << fw.LastError();
    EXPECT_TRUE(fw.IsOpen());
    EXPECT_EQ(fw.Information().FVID, 0x2958);
    EXPECT_EQ(fw.Information().FPID, 0x7107);
    EXPECT_EQ(fw.Information().FVersion, "2.2.805");
    // The release date is compared as the encoded value EncodeDate produces.
    EXPECT_EQ(fw.Information().FReleaseDate, tvx::EncodeDate(2011, 4, 27));

    const TmcFirmwareRevHistory& hist = fw.GetRevisionHistory();
    ASSERT_EQ(hist.Count(), 13u);
    EXPECT_EQ(hist[0].FVersion, "1.1.472");
    EXPECT_EQ(hist[0].FMsg, "Original Release");
    EXPECT_EQ(hist[5].FMsg, "Add advanced DSP algorithm for Dragon 10 & MS SAPI 5");
    EXPECT_EQ(hist[12].FVersion, "2.2.805");
    EXPECT_EQ(hist[12].FMsg, "Fixed issue with FilteredAudio");

    // The stream is prefilled so the comparison shows its contents are replaced, not appended to.
    std::vector<uint8_t> stream{1, 2, 3};
    fw.GetFirmwareStream(stream);
    EXPECT_EQ(stream, tvx::MakePlaceholderImage({0x2958, 0x7107, 2, 2, 805}, 43226));
}

TEST(FirmwareReader, CloseUnloadsAndClearsEverything)
{
    TmcFirmware fw;
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::Shipped()));
    ASSERT_EQ(fw.GetRevisionHistory().Count(), 13u);
    // The container is held by a separate process whose id must be positive while a file is open.
    const pid_t host = fw.HostPid();
    EXPECT_GT(host, 0);

    fw.CloseFirmwareFile();
    EXPECT_FALSE(fw.IsOpen());
    EXPECT_EQ(fw.HostPid(), 0);
    // Signal 0 sends nothing and only checks whether the process exists; -1 shows it is gone after
    // the close.
    EXPECT_EQ(kill(host, 0), -1) << "the container's process outlived the close";
    EXPECT_EQ(fw.Information().FVID, 0);
    EXPECT_EQ(fw.Information().FPID, 0);
    EXPECT_EQ(fw.Information().FVersion, "");
    EXPECT_EQ(fw.Information().FReleaseDate, 0);
    EXPECT_EQ(fw.GetRevisionHistory().Count(), 0u);
    // Even a prefilled stream comes back empty once nothing is open.
    std::vector<uint8_t> stream{1, 2, 3};
    fw.GetFirmwareStream(stream);
    EXPECT_TRUE(stream.empty());
    TFWVersionRec rec;
    // With no open file there is no version record to hand out, so this returns false.
    EXPECT_FALSE(fw.GetFirmwareInfo(rec));
}

TEST(FirmwareReader, OpeningAnotherContainerReplacesTheFirst)
{
    TmcFirmware fw;
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::Shipped()));
    ASSERT_EQ(fw.GetRevisionHistory().Count(), 13u);
    const pid_t first = fw.HostPid();

    // Opened with no close in between, so the open itself must end the first container's process.
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::TestContainer("TestOtherProduct"))) << fw.LastError();
    EXPECT_EQ(kill(first, 0), -1) << "the first container's process outlived the second open";
    EXPECT_NE(fw.HostPid(), first);
    EXPECT_EQ(fw.Information().FPID, 0x7201);
    EXPECT_EQ(fw.Information().FVersion, "1.0.12");
    EXPECT_EQ(fw.Information().FReleaseDate, tvx::EncodeDate(2012, 2, 29));
    const TmcFirmwareRevHistory& hist = fw.GetRevisionHistory();
    ASSERT_EQ(hist.Count(), 2u);
    EXPECT_EQ(hist[1].FVersion, "1.0.12");
    EXPECT_EQ(hist[1].FMsg, "Second test release with a description that says a little more");
    std::vector<uint8_t> stream;
    fw.GetFirmwareStream(stream);
    // The other container's image is 1000 bytes long, unlike the shipped one.
    EXPECT_EQ(stream.size(), 1000u);

    // A failed open still closes what was open.
    EXPECT_FALSE(fw.OpenFirmwareFile(fwtest::TestContainer("broken_missing_function")));
    EXPECT_FALSE(fw.IsOpen());
    // The process id goes back to 0 as well, just as after an explicit close.
    EXPECT_EQ(fw.HostPid(), 0);
}

TEST(FirmwareReader, RefusesAContainerThatHandsOutMoreThanAsked)
{
    TmcFirmware fw;
    // The open succeeds, and the excess is caught only while the image is read, reported by
    // exception and not by a return value.
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::TestContainer("broken_overlong_data"))) << fw.LastError();
    std::vector<uint8_t> stream;
    EXPECT_THROW(fw.GetFirmwareStream(stream), EFirmwareException);
}

TEST(FirmwareReader, OversizedContainerIsReadButRefusedForProgramming)
{
    TmcFirmware fw;
    // Reading puts no limit on size. Only CheckFirmwareSize refuses the 114,687 bytes, which is
    // above MaxFirmwareSize.
    ASSERT_TRUE(fw.OpenFirmwareFile(fwtest::TestContainer("TestOversized"))) << fw.LastError();
    std::vector<uint8_t> stream;
    fw.GetFirmwareStream(stream);
    ASSERT_EQ(stream.size(), 114687u);
    try {
        TmcFirmware::CheckFirmwareSize(StandardFirmwareBounds, stream.size());
        FAIL() << "an image of 114,687 bytes was accepted";
    } catch (const EFirmwareException& e) {
        EXPECT_STREQ(e.what(), "Firmware image is too large for this device.");
    }
}

// Files that must not be taken for containers, each made by its own step.
struct BrokenFile {
    // Used as the test instance name.
    const char* name;
    // Builds the file inside the given temporary folder, or picks a prebuilt one, and returns the
    // path to open.
    std::function<std::string(const tvxtest::TempDir&)> make;
};

// Keeps the first size bytes of the shipped container, so the file begins like a real container
// but ends early.
std::string Truncated(const tvxtest::TempDir& dir, size_t size)
{
    std::string bytes = tvxtest::ReadFile(fwtest::Shipped());
    fs::path p = dir / "truncated.cfw";
    tvxtest::WriteFile(p, bytes.substr(0, size));
    return p.string();
}

size_t ShippedSize()
{
    return fs::file_size(fwtest::Shipped());
}

// The entries cover text, an empty file, three cuts of a real container, containers with bad
// contents, and a valid container reached by a relative path, under another extension, as a
// folder, or not present at all.
const BrokenFile brokenFiles[] = {
    {"NotALibrary",
     [](const tvxtest::TempDir& d) {
         tvxtest::WriteFile(d / "text.cfw", "This is not a library.\n");
         return (d / "text.cfw").string();
     }},
    {"EmptyFile",
     [](const tvxtest::TempDir& d) {
         tvxtest::WriteFile(d / "empty.cfw", "");
         return (d / "empty.cfw").string();
     }},
    {"TruncatedToItsHeader", [](const tvxtest::TempDir& d) { return Truncated(d, 64); }},
    {"TruncatedToHalf", [](const tvxtest::TempDir& d) { return Truncated(d, ShippedSize() / 2); }},
    {"TruncatedByOneByte", [](const tvxtest::TempDir& d) { return Truncated(d, ShippedSize() - 1); }},
    {"MissingFunction",
     [](const tvxtest::TempDir&) { return fwtest::TestContainer("broken_missing_function"); }},
    {"NoVersionRecord", [](const tvxtest::TempDir&) { return fwtest::TestContainer("broken_no_version"); }},
    {"ReleaseDateThatDoesNotExist",
     [](const tvxtest::TempDir&) { return fwtest::TestContainer("broken_bad_date"); }},
    {"RelativePath",
     [](const tvxtest::TempDir&) { return fs::relative(fwtest::Shipped(), fs::current_path()).string(); }},
    {"OtherExtension",
     [](const tvxtest::TempDir& d) {
         // Bytes identical to the shipped container are still refused under another extension.
         fs::copy_file(fwtest::Shipped(), d / "CorvelFWF.so");
         return (d / "CorvelFWF.so").string();
     }},
    {"Folder",
     [](const tvxtest::TempDir& d) {
         fs::create_directory(d / "folder.cfw");
         return (d / "folder.cfw").string();
     }},
    {"NoSuchFile", [](const tvxtest::TempDir& d) { return (d / "absent.cfw").string(); }},
};

class FirmwareReaderRefuses : public ::testing::TestWithParam<BrokenFile> {};

TEST_P(FirmwareReaderRefuses, AndLeavesNothingLoaded)
{
    tvxtest::TempDir dir;
    // The file is made inside the test so that it lives in this test's own temporary folder.
    std::string path = GetParam().make(dir);
    TmcFirmware fw;
    EXPECT_FALSE(fw.OpenFirmwareFile(path));
    EXPECT_FALSE(fw.IsOpen());
    EXPECT_FALSE(fw.LastError().empty());
    EXPECT_EQ(fw.Information().FVID, 0);
    EXPECT_EQ(fw.Information().FVersion, "");
    EXPECT_EQ(fw.Information().FReleaseDate, 0);
    // Only absolute paths are checked for a mapping left behind in this process.
    if (fs::path(path).is_absolute()) {
        EXPECT_FALSE(IsLoaded(path));
    }
    // Prefilled with one byte, which must be cleared by the refused reader.
    std::vector<uint8_t> stream{1};
    fw.GetFirmwareStream(stream);
    EXPECT_TRUE(stream.empty());
    EXPECT_EQ(fw.GetRevisionHistory().Count(), 0u);
}

// Each instance is named after its entry.
INSTANTIATE_TEST_SUITE_P(BrokenFiles, FirmwareReaderRefuses, ::testing::ValuesIn(brokenFiles),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FirmwareReader, ReportsWriteProgressToItsHandler)
{
    TmcFirmware fw;
    // Reporting progress before any handler is set is allowed and has no effect.
    fw.DoWriteFirmwareStatus(10); // no handler: nothing happens
    std::vector<std::pair<TmcFirmware*, int>> calls;
    fw.SetOnWriteFirmwareStatus(
        [&](TmcFirmware* sender, int progress) { calls.emplace_back(sender, progress); });
    fw.DoWriteFirmwareStatus(0);
    fw.DoWriteFirmwareStatus(100);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(&fw, 0));
    EXPECT_EQ(calls[1], std::make_pair(&fw, 100));
}

} // namespace
