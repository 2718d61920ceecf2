// The service's request handling and cleaning, in process, on a private
// registry root, with the system log caught by a sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include "DevsweepService.h"
#include "common/TestEnv.h"
#include "firmware/umcDevsweep.h"
#include "platform/Registry.h"
#include "platform/SystemLog.h"

namespace {

using tvx::LogEntryType;

// One captured log line; the defaulted == lets a test compare the whole log as a vector, and the
// operator<< below makes a failed comparison print each line as its type name and quoted text.
struct Entry {
    LogEntryType type;
    std::string text;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e)
{
    return os << tvx::LogEntryTypeName(e.type) << " \"" << e.text << "\"";
}

// Ends in a backslash so device keys are built by appending; Exists(Usb) then checks the USB tree
// key itself.
const std::string Usb = "\\System\\CurrentControlSet\\Enum\\USB\\";
// A request as the local user running the test sends it.
const TDevsweepPeer Me{geteuid(), getpid()};

class DevsweepServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every line the service logs must carry its log name; the sink captures this fixture, so
        // TearDown clears it before the fixture goes away.
        tvx::SetLogSink([this](const std::string& ident, LogEntryType type, const std::string& text) {
            EXPECT_EQ(ident, DevsweepServiceLogName);
            log.push_back({type, text});
        });
        // One registry root serves every test of the program: start afresh.
        std::filesystem::remove(tvx::reg::HivePath(RegRoot::LocalMachine));
        // Three device keys under vendor 2958 (PID_2222, its interface key PID_2222&MI_00, and
        // PID_7107) and one under the neighbouring vendor 2959, each with one instance sub-key, so
        // the tests can tell which keys a mask picks.
        TRegistry reg(RegRoot::LocalMachine);
        for (const char* key : {"VID_2958&PID_2222\\6&2a3b", "VID_2958&PID_2222&MI_00\\7&1c2d",
                                "VID_2958&PID_7107\\5&aa", "VID_2959&PID_2222\\5&bb"})
            reg.CreateKey(Usb + key);
        // Look-alikes outside the USB tree.
        reg.CreateKey("\\System\\CurrentControlSet\\Enum\\HID\\VID_2958&PID_2222");
        // Same name as a device key but under Services, outside Enum\USB.
        reg.CreateKey("\\System\\CurrentControlSet\\Services\\VID_2958&PID_2222");
        // Gives the instance key a value, so the removal of VID_2958&PID_2222 has to take a tree
        // that holds values and not just empty keys.
        reg.OpenKey(Usb + "VID_2958&PID_2222\\6&2a3b", false);
        reg.WriteString("Service", "HidUsb");
    }
    void TearDown() override { tvx::SetLogSink({}); }

    static bool Exists(const std::string& key) { return TRegistry(RegRoot::LocalMachine).KeyExists(key); }
    static std::string Hive() { return tvxtest::ReadFile(tvx::reg::HivePath(RegRoot::LocalMachine)); }

    // Only the last test starts the service; the others hand it requests directly through
    // PipeServerMessage or CleanUsbDrivers, without any socket.
    TDevsweepService service{DevsweepSocketPath()};
    std::vector<Entry> log;
};

TEST_F(DevsweepServiceTest, RemovesTheKeysOfTheRequestAndNothingElse)
{
    // Vendor 0x2958 with mask "PID_2222*" is logged as "2958&PID_2222*"; the mask matches both
    // PID_2222 and PID_2222&MI_00, while PID_7107 and vendor 2959 stay, and removal is logged per
    // device key, not per instance sub-key.
    service.PipeServerMessage(Me, EncodeDevsweepRequest(0x2958, "PID_2222*"));

    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_2222"));
    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_2222&MI_00"));
    EXPECT_TRUE(Exists(Usb + "VID_2958&PID_7107\\5&aa"));
    EXPECT_TRUE(Exists(Usb + "VID_2959&PID_2222\\5&bb"));
    EXPECT_TRUE(Exists("\\System\\CurrentControlSet\\Enum\\HID\\VID_2958&PID_2222"));
    EXPECT_TRUE(Exists("\\System\\CurrentControlSet\\Services\\VID_2958&PID_2222"));

    EXPECT_EQ(log, (std::vector<Entry>{
                       {LogEntryType::Information, "Received request: 2958&PID_2222*"},
                       {LogEntryType::Information, "Clean USB drivers (2958 PID_2222*)"},
                       {LogEntryType::Success, "Key removed: VID_2958&PID_2222"},
                       {LogEntryType::Success, "Key removed: VID_2958&PID_2222&MI_00"},
                       {LogEntryType::Success, "Done."},
                   }));
}

TEST_F(DevsweepServiceTest, NoMatchingKeyLogsOnlyTheRequestAndDone)
{
    // Calling CleanUsbDrivers directly skips the "Received request" line that PipeServerMessage
    // logs.
    service.CleanUsbDrivers(0x2958, "PID_3333*");
    EXPECT_EQ(log, (std::vector<Entry>{{LogEntryType::Information, "Clean USB drivers (2958 PID_3333*)"},
                                       {LogEntryType::Success, "Done."}}));
}

TEST_F(DevsweepServiceTest, KeyThatCannotBeRemovedIsLoggedAndTheOthersAreStillTried)
{
    // Protecting the instance sub-key makes its parent device key fail; the error names the device
    // key, the sibling MI_00 key is still removed, and "Done." still ends the log.
    tvx::reg::SetKeyProtected(RegRoot::LocalMachine, Usb + "VID_2958&PID_2222\\6&2a3b", true);
    service.CleanUsbDrivers(0x2958, "PID_2222*");

    EXPECT_TRUE(Exists(Usb + "VID_2958&PID_2222\\6&2a3b"));
    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_2222&MI_00"));
    EXPECT_EQ(log, (std::vector<Entry>{
                       {LogEntryType::Information, "Clean USB drivers (2958 PID_2222*)"},
                       {LogEntryType::Error, "Cannot remove key: VID_2958&PID_2222"},
                       {LogEntryType::Success, "Key removed: VID_2958&PID_2222&MI_00"},
                       {LogEntryType::Success, "Done."},
                   }));
}

TEST_F(DevsweepServiceTest, MissingTreeIsLoggedWithItsStage)
{
    // With Enum\USB gone the clean stops at the open: an error line and no "Done.".
    TRegistry(RegRoot::LocalMachine).DeleteKey("\\System\\CurrentControlSet\\Enum\\USB");
    service.CleanUsbDrivers(0x2958, "PID_2222*");
    EXPECT_EQ(log, (std::vector<Entry>{
                       {LogEntryType::Information, "Clean USB drivers (2958 PID_2222*)"},
                       {LogEntryType::Error, "Error opening registry key: Cannot open registry key."}}));
}

TEST_F(DevsweepServiceTest, MasksCannotReachOutsideTheTree)
{
    // Paths and wildcards in the mask only ever match names of the tree's
    // own sub-keys.
    for (const char* mask : {"..\\..\\Services\\*", "PID_2222\\6&2a3b", "\\*"}) {
        // None of these three masks may remove anything: not a key elsewhere in the registry, not
        // an instance sub-key by its path, not the tree itself.
        service.CleanUsbDrivers(0x2958, mask);
    }
    EXPECT_TRUE(Exists(Usb + "VID_2958&PID_2222\\6&2a3b"));
    EXPECT_TRUE(Exists("\\System\\CurrentControlSet\\Services\\VID_2958&PID_2222"));

    // A lone "*" takes every vendor-2958 device key but leaves vendor 2959, the USB tree key and
    // the HID look-alike.
    service.CleanUsbDrivers(0x2958, "*");
    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_2222"));
    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_7107"));
    EXPECT_TRUE(Exists(Usb + "VID_2959&PID_2222"));
    EXPECT_TRUE(Exists(Usb));
    EXPECT_TRUE(Exists("\\System\\CurrentControlSet\\Enum\\HID\\VID_2958&PID_2222"));
}

struct BadRequest {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* logged;
};

class DevsweepServiceRefuses : public DevsweepServiceTest,
                               public ::testing::WithParamInterface<BadRequest> {};

TEST_P(DevsweepServiceRefuses, LogsTheErrorAndDeletesNothing)
{
    // The hive file is compared byte for byte, so any write at all, not just a deletion, fails the
    // test.
    const std::string before = Hive();
    service.PipeServerMessage(Me, GetParam().bytes);
    EXPECT_EQ(Hive(), before);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), (Entry{LogEntryType::Error, GetParam().logged}));
    // No line may mention cleaning, so each refusal must happen before CleanUsbDrivers is reached.
    for (const Entry& e : log)
        EXPECT_EQ(e.text.find("Clean USB drivers"), std::string::npos) << e;
}

// Turns ASCII into UTF-16LE bytes, low byte first; "2958&*" becomes 12 bytes.
std::vector<uint8_t> Wide(const std::string& ascii)
{
    std::vector<uint8_t> out;
    for (char c : ascii)
        out.insert(out.end(), {uint8_t(c), 0});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DevsweepServiceRefuses,
    ::testing::Values(
        BadRequest{"NotHex", Wide("xyz1&PID_2222*"),
                   "Error processing request: 'xyz1' is not a hexadecimal vendor ID"},
        BadRequest{"OddBytes",
                   {'2', 0, '9', 0, '5'},
                   "Error processing request: request of 5 bytes is not UTF-16 text (odd number of bytes)"},
        BadRequest{"Oversized",
                   [] {
                       std::vector<uint8_t> b = Wide("2958&*");
                       // Pads the 12 bytes of request text with zeros to 1025, one byte over the
                       // 1024-byte limit in the logged message.
                       b.resize(1025, 0);
                       return b;
                   }(),
                   "Error processing request: request is larger than 1024 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// A flood once wrote 104 MB of log in 5 s. Each user now has a share of
// requests that refills at a steady pace; what is beyond it is ignored and
// counted in a line or two.
TEST_F(DevsweepServiceTest, OneUsersFloodIsIgnoredBeyondItsShareAndCountedInTheLog)
{
    std::chrono::steady_clock::time_point now{};
    // The injected clock stays at the epoch until moved by hand, so the refill of the share is
    // deterministic.
    TDevsweepService limited(DevsweepSocketPath(), [&] { return now; });
    const TDevsweepPeer flooder{1000, 77}, other{1001, 78};
    const std::vector<uint8_t> nothing = EncodeDevsweepRequest(0x2958, "PID_3333*"); // matches no key
    const std::vector<Entry> request = {{LogEntryType::Information, "Received request: 2958&PID_3333*"},
                                        {LogEntryType::Information, "Clean USB drivers (2958 PID_3333*)"},
                                        {LogEntryType::Success, "Done."}};
    const Entry tooMany{LogEntryType::Warning,
                        "Too many requests from user 1000; further requests are ignored for a while."};

    for (int i = 0; i < 1000; ++i)
        limited.PipeServerMessage(flooder, nothing);
    for (int i = 0; i < 100; ++i)
        limited.PipeServerError(flooder, "request not completed within 3000 ms (0 bytes received)");
    std::vector<Entry> expected;
    for (unsigned i = 0; i < TDevsweepService::RequestBurst; ++i)
        expected.insert(expected.end(), request.begin(), request.end());
    // The warning is logged once, however many requests are ignored after it.
    expected.push_back(tooMany);
    EXPECT_EQ(log, expected);

    // Another user's request is served in full.
    log.clear();
    limited.PipeServerMessage(other, EncodeDevsweepRequest(0x2958, "PID_2222*"));
    // Five lines: received, clean, two keys removed, done.
    EXPECT_EQ(log.size(), 5u);
    EXPECT_FALSE(Exists(Usb + "VID_2958&PID_2222"));

    // Five seconds on, the flooder has five requests again; the first says
    // how much was ignored.
    log.clear();
    // Five seconds refill five requests; the next ten give the count of what was ignored, five
    // full requests and one new warning.
    now += std::chrono::seconds(5);
    for (int i = 0; i < 10; ++i)
        limited.PipeServerMessage(flooder, nothing);
    expected = {{LogEntryType::Warning, "Ignored 1080 requests from user 1000."}};
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), request.begin(), request.end());
    expected.push_back(tooMany);
    EXPECT_EQ(log, expected);
}

TEST_F(DevsweepServiceTest, EmptyMessageIsIgnored)
{
    // An empty message logs nothing, not even "Received request".
    service.PipeServerMessage(Me, {});
    EXPECT_TRUE(log.empty());
}

TEST_F(DevsweepServiceTest, SocketThatCannotBeCreatedStopsTheStart)
{
    tvxtest::TempDir dir;
    tvxtest::WriteFile(dir / "taken", "not a socket");
    // A regular file sits where the socket should go.
    TDevsweepService blocked((dir / "taken").string());
    EXPECT_FALSE(blocked.ServiceStart());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].type, LogEntryType::Error);
    EXPECT_EQ(log[0].text.rfind("Could not start service: ", 0), 0u) << log[0];
    // A failed start leaves the existing file as it was.
    EXPECT_EQ(tvxtest::ReadFile(dir / "taken"), "not a socket");
}

} // namespace
