// One interface's command exchange against the emulated firmware: retries
// and their texts, the busy wait, statuses, paged transfers and the replies
// of misbehaving devices, and the hand-over of input reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "device/DeviceTestKit.h"
#include "device/umcHIDManager.h"

using tvxtest::TSimRig;

namespace {

struct TChunk {
    uint8_t Command;
    uint16_t Param1;
    uint32_t Param2;
    bool operator==(const TChunk&) const = default;
};

std::ostream& operator<<(std::ostream& o, const TChunk& c)
{
    return o << "{" << int(c.Command) << ", " << c.Param1 << ", " << c.Param2 << "}";
}

// One adopted device; faults and counters start clean after adoption.
class Transport : public ::testing::Test {
protected:
    void Start(uint16_t featureLength = 65, tvxtest::TRigPlug plug = {})
    {
        // Clears any hook left by an earlier Start in the same test, so the plugging and adoption
        // below are not recorded and the old hook is not run.
        Rig.OnSetFeature = nullptr;
        plug.Options.FeatureReportLength = featureLength;
        // The report length is set on the plug options, so each Start fixes the length the device
        // reports for this test.
        Id = Rig.Plug("tabor", plug);
        Manager = std::make_unique<TmcHIDManager>(Rig.Backend());
        // The tests below assume exactly one product, at index 0; a second plugged device would
        // make every GetProduct(0) ambiguous.
        ASSERT_EQ(1, Manager->ProductCount());
        Dev = Manager->GetProduct(0)->FeatureDevice();
        ASSERT_TRUE(Dev);
        // The counters are zeroed only after adoption, so Sets and Gets count just the traffic of
        // the command under test.
        Rig.ResetCounts();
        // Records each outgoing feature report as a chunk: the leading byte is skipped and the
        // next 8 are decoded as a record, giving command, Param1 and Param2 in the order they were
        // sent.
        Rig.OnSetFeature = [this](int, const uint8_t* r, size_t) {
            TParamRec rec;
            std::memcpy(rec.FeatureData, r + 1, 8);
            Requests.push_back({rec.Command(), rec.Param1(), rec.Param2()});
        };
        // Emptied after the hook is installed, so Requests holds only what the test itself sends.
        Requests.clear();
    }
    // Valid only after Start has set Id to the plugged device.
    tvx::devsim::TFaults& Faults() { return Rig.Device(Id).Faults(); }
    // Sends the command expecting a reply and returns the exception text, or "" on success. A
    // non-empty lead replaces the default opening of status messages, as in "Reading the table.
    // (Fault Error)".
    std::string Failure(uint8_t command, const std::string& lead = "")
    {
        TParamRec rec;
        rec.SetCommand(command);
        try {
            Dev->DeviceSendFeature(rec, true, lead);
        } catch (const EHIDException& e) {
            return e.what();
        }
        return "";
    }

    tvxtest::TRecordingUI UI;
    // Supplies the fake backend, clock and emulated devices; Manager is built on its backend in
    // Start.
    TSimRig Rig;
    int Id = 0;
    std::unique_ptr<TmcHIDManager> Manager;
    // Owned by Manager; it must not be used after Manager is reset.
    TmcHIDDevice* Dev = nullptr;
    std::vector<TChunk> Requests;
};

// A quick device answers the first poll, so one set and one get suffice.
TEST_F(Transport, CommandWithReplyTakesOneReportEachWayWhenTheDeviceIsQuick)
{
    Start();
    TParamRec rec;
    rec.SetCommand(cmdGetFirmwareVersion);
    Dev->DeviceSendFeature(rec, true);
    EXPECT_EQ(stDone, rec.RetCode());
    // The firmware version reply puts the major number in the first data byte.
    EXPECT_EQ(tvx::devsim::FactoryMajor, rec.Data()[0]);
    EXPECT_EQ(1u, Rig.Sets(Id));
    EXPECT_EQ(1u, Rig.Gets(Id));
}

// Without a reply the call returns after the one set, and the record is compared byte for byte to
// show nothing was written back into it.
TEST_F(Transport, CommandWithoutReplyReturnsOnceWrittenAndLeavesTheRecord)
{
    Start();
    TParamRec rec;
    rec.SetCommand(cmdExecuteAction);
    rec.Data()[0] = 0x55;
    const TParamRec before = rec;
    Dev->DeviceSendFeature(rec, false);
    EXPECT_EQ(0, std::memcmp(before.FeatureData, rec.FeatureData, TParamRec::Size));
    EXPECT_EQ(1u, Rig.Sets(Id));
    EXPECT_EQ(0u, Rig.Gets(Id));
}

TEST_F(Transport, NoFeatureReportFailsAtOnce)
{
    // Built with no interface, so its feature report size is zero.
    TmcHIDDevice bare(nullptr);
    TParamRec rec;
    rec.SetCommand(cmdGetFirmwareVersion);
    try {
        bare.DeviceSendFeature(rec, true);
        FAIL();
    } catch (const EHIDException& e) {
        EXPECT_STREQ("SET FEATURE ERROR: Invalid feature report size.", e.what());
    }
    uint8_t buf[16];
    // The paged read on the same device returns 0 rather than throwing.
    EXPECT_EQ(0u, bare.GetParamPage(buf, cmdReadDevDetails, sizeof buf));
}

TEST_F(Transport, InputOnlyInterfaceHasNoFeatureReport)
{
    tvx::devsim::TPlugOptions o;
    o.TwoInterfaces = true;
    // With two interfaces the product gets a separate input interface, which carries no feature
    // report.
    Id = Rig.Plug("tabor", o);
    TmcHIDManager m(Rig.Backend());
    TmcHIDDevice* in = m.GetProduct(0)->InputDevice();
    ASSERT_TRUE(in);
    ASSERT_EQ(0, in->FeatureReportSize());
    TParamRec rec;
    // The inner catch checks the text and rethrows, so EXPECT_THROW still sees the exception type.
    EXPECT_THROW(
        {
            try {
                in->DeviceSendFeature(rec, false);
            } catch (const EHIDException& e) {
                EXPECT_STREQ("SET FEATURE ERROR: Invalid feature report size.", e.what());
                throw;
            }
        },
        EHIDException);
}

// One retry scenario: Set chooses which direction fails, Failures is how many consecutive attempts
// fail, and SleptMs is the total pause the clock must record.
struct TRetryCase {
    bool Set;
    int Failures;
    const char* Expected; // "" = success
    uint64_t SleptMs;
};

class Retries : public Transport, public ::testing::WithParamInterface<TRetryCase> {};

// Each failed attempt is followed by a 500 ms pause only when another attempt remains. A set is
// tried 101 times and a get 51 times, so 101 set failures fail after the same 100 pauses that 100
// failures needed.
TEST_P(Retries, PauseHalfASecondAndGiveUpAfterTheLastAttempt)
{
    const TRetryCase& c = GetParam();
    Start();
    (c.Set ? Faults().SetFail : Faults().GetFail) = c.Failures;
    // The baseline keeps any sleeping done during Start out of the measured pause.
    const uint64_t slept = Rig.Clock().Slept();
    EXPECT_EQ(c.Expected, Failure(cmdGetFirmwareVersion));
    EXPECT_EQ(c.SleptMs, Rig.Clock().Slept() - slept);
}

// Worked numbers: 100 set failures succeed on attempt 101 after 100 × 500 = 50000 ms of pauses,
// while 101 failures give up with the same 50000 ms; for gets 50 and 51 failures give 25000 ms
// each.
INSTANTIATE_TEST_SUITE_P(
    Cases, Retries,
    ::testing::Values(TRetryCase{true, 100, "", 100 * 500},
                      TRetryCase{true, 101, "SET FEATURE ERROR: Input/output error (5)", 100 * 500},
                      TRetryCase{false, 50, "", 50 * 500},
                      TRetryCase{false, 51, "GET FEATURE ERROR: Input/output error (5)", 50 * 500}));

// The errno appears in hexadecimal: 110 is 0x6e, whereas 5 prints as 5 and 19 (no such device) as
// 13.
TEST_F(Transport, ErrnoIsShownInHexadecimal)
{
    Start();
    Faults().SetFail = 101;
    Faults().FailErrno = 110; // ETIMEDOUT
    EXPECT_EQ("SET FEATURE ERROR: Connection timed out (6e)", Failure(cmdGetFirmwareVersion));
}

// A vanished device is not retried: the error comes from the first attempt, and no pause is taken.
TEST_F(Transport, GoneDeviceStopsTheRetriesAtOnce)
{
    Start();
    Rig.Device(Id).Unplug();
    const uint64_t slept = Rig.Clock().Slept();
    EXPECT_EQ("SET FEATURE ERROR: No such device (13)", Failure(cmdGetFirmwareVersion));
    EXPECT_EQ(0u, Rig.Clock().Slept() - slept);
}

// Every failure says what kind it is, where it is raised: callers decide by
// the kind, never by the text or by asking the HID layer again.
struct TKindCase {
    // Names the generated test instance.
    const char* Label;
    // Prepares the fault on the plugged device after Start: through its faults, or through the rig
    // and the device id.
    std::function<void(tvx::devsim::TFaults&, TSimRig&, int)> Arrange;
    TDeviceErrorKind Kind;
};

class Kinds : public Transport, public ::testing::WithParamInterface<TKindCase> {};

// The whole table read must fail, and the exception's kind must match the case, whatever the text
// says.
TEST_P(Kinds, ATableReadFailsWithTheKindOfItsFault)
{
    Start();
    GetParam().Arrange(Faults(), Rig, Id);
    try {
        Manager->GetProduct(0)->GetActionsDataFromDevice();
        FAIL() << "the read went through";
    } catch (const EHIDException& e) {
        // Kinds are compared by name so a mismatch prints readable names; the message is attached
        // for diagnosis.
        EXPECT_EQ(DeviceErrorKindName(e.Kind()), std::string(DeviceErrorKindName(GetParam().Kind))) << e.what();
    }
}

// Each case maps to a kind. Unplugging before or partway through is Gone, and statuses 2 and 3 are
// DeviceStatus. A 6000 ms busy past the wait is Timeout, as are set failures with ETIMEDOUT. Get
// failures with the default errno and a bad length are Protocol.
INSTANTIATE_TEST_SUITE_P(
    Cases, Kinds,
    ::testing::Values(
        TKindCase{"UnpluggedBefore", [](auto&, TSimRig& r, int id) { r.Device(id).Unplug(); },
                  TDeviceErrorKind::Gone},
        TKindCase{"UnpluggedDuring", [](auto& f, TSimRig&, int) { f.UnplugAfter = 5; }, TDeviceErrorKind::Gone},
        TKindCase{"ParamError",
                  [](auto& f, TSimRig&, int) {
                      f.Status = stParamError;
                      f.StatusCount = 1;
                  },
                  TDeviceErrorKind::DeviceStatus},
        TKindCase{"FaultError",
                  [](auto& f, TSimRig&, int) {
                      f.Status = stFault;
                      f.StatusCount = 1;
                  },
                  TDeviceErrorKind::DeviceStatus},
        TKindCase{"BusyPastTheWait",
                  [](auto& f, TSimRig&, int) {
                      f.BusyMs = 6000;
                      f.BusyCount = 1;
                  },
                  TDeviceErrorKind::Timeout},
        TKindCase{"TransportTimedOut",
                  [](auto& f, TSimRig&, int) {
                      f.SetFail = 101;
                      f.FailErrno = ETIMEDOUT;
                  },
                  TDeviceErrorKind::Timeout},
        TKindCase{"TransportFailed", [](auto& f, TSimRig&, int) { f.GetFail = 51; }, TDeviceErrorKind::Protocol},
        TKindCase{"BadLength", [](auto& f, TSimRig&, int) { f.BadLength = 1; }, TDeviceErrorKind::Protocol}),
    [](const ::testing::TestParamInfo<TKindCase>& i) { return std::string(i.param.Label); });

// The missing report is reported as a protocol fault, not as gone or timed out.
TEST_F(Transport, AnInterfaceWithoutUsableReportsIsAProtocolFault)
{
    TmcHIDDevice bare(nullptr);
    TParamRec rec;
    try {
        bare.DeviceSendFeature(rec, true);
        FAIL();
    } catch (const EHIDException& e) {
        EXPECT_EQ(e.Kind(), TDeviceErrorKind::Protocol);
    }
}

// Status 0 injects no status and BusyMs 0 no busy period; an empty Lead keeps the default opening;
// an empty Expected means success.
struct TStatusCase {
    uint8_t Status;
    uint32_t BusyMs;
    const char* Lead;
    const char* Expected;
};

class Statuses : public Transport, public ::testing::WithParamInterface<TStatusCase> {};

TEST_P(Statuses, FinalStatusMakesTheMessage)
{
    const TStatusCase& c = GetParam();
    Start();
    // The fault applies to one reply only, through StatusCount 1.
    if (c.Status) {
        Faults().Status = c.Status;
        Faults().StatusCount = 1;
    }
    if (c.BusyMs) {
        Faults().BusyMs = c.BusyMs;
        Faults().BusyCount = 1;
    }
    EXPECT_EQ(c.Expected, Failure(cmdGetFirmwareVersion, c.Lead));
}

// Status 2 gives "Param Error" and 3 gives "Fault Error", while an unknown 9 gives empty
// parentheses. A 6000 ms busy exceeds the five-second wait and gives "Timeout Error", whereas 4000
// ms ends within it and succeeds.
INSTANTIATE_TEST_SUITE_P(
    Cases, Statuses,
    ::testing::Values(TStatusCase{2, 0, "", "Error while sending feature report. (Param Error)"},
                      TStatusCase{3, 0, "", "Error while sending feature report. (Fault Error)"},
                      TStatusCase{3, 0, "Reading the table.", "Reading the table. (Fault Error)"},
                      TStatusCase{9, 0, "", "Error while sending feature report. ()"},
                      TStatusCase{0, 6000, "", "Error while sending feature report. (Timeout Error)"},
                      TStatusCase{0, 6000, "Restoring.", "Restoring. (Timeout Error)"},
                      TStatusCase{0, 4000, "", ""}));

// The busy wait polls back to back and never sleeps, so it is measured by elapsed time rather than
// sleep time.
TEST_F(Transport, BusyDeviceIsPolledWithoutPausesForFiveSeconds)
{
    Start();
    Faults().BusyMs = 60000;
    Faults().BusyCount = 1;
    const uint64_t t0 = Rig.Clock().Elapsed();
    EXPECT_EQ("Error while sending feature report. (Timeout Error)", Failure(cmdGetFirmwareVersion));
    EXPECT_EQ(0u, Rig.Clock().Slept());
    // Each poll is one report of about a millisecond: the wait ends just after 5000 ms.
    const uint64_t waited = Rig.Clock().Elapsed() - t0;
    EXPECT_GT(waited, 5000u);
    EXPECT_LT(waited, 5010u);
    // At about a millisecond per poll, over 4000 gets are needed to span the five seconds.
    EXPECT_GT(Rig.Gets(Id), 4000u);
}

TEST(TransportClock, TickBelowTheStartEndsTheBusyWait)
{
    tvxtest::TRecordingUI ui;
    TSimRig rig; // its clock starts far from the wrap; replace it with one 100 ms before
    // A tick count 100 ms short of the 32-bit limit, so it wraps during the wait.
    tvxtest::TFakeClock wrapping(0xFFFFFFFFu - 100);
    int id = rig.Plug("tabor");
    TmcHIDManager m(rig.Backend());
    rig.Device(id).Faults().BusyMs = 60000;
    rig.Device(id).Faults().BusyCount = 1;
    TParamRec rec;
    rec.SetCommand(cmdGetFirmwareVersion);
    // The device's own time runs on the rig clock; the host's tick count wraps.
    int polls = 0;
    // Each poll's reply advances the wrapping clock by one millisecond.
    rig.OnGetReply = [&](int, uint8_t*, size_t) {
        ++polls;
        wrapping.Advance(1);
    };
    try {
        m.GetProduct(0)->FeatureDevice()->DeviceSendFeature(rec, true);
        FAIL();
    } catch (const EHIDException& e) {
        EXPECT_STREQ("Error while sending feature report. (Timeout Error)", e.what());
    }
    // Fewer than 200 polls means the wait ended long before the five seconds, which at one poll
    // per millisecond would take over 4000.
    EXPECT_LT(polls, 200);
}

// A 65-byte report carries 65 − 9 = 56 payload bytes, so 300 bytes go as five 56-byte chunks at
// offsets 0, 56, 112, 168 and 224, plus 20 at offset 280.
TEST_F(Transport, PagedWriteOf300BytesThroughA65ByteReport)
{
    Start(65);
    std::vector<uint8_t> block(300);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = uint8_t(i + 1);
    Dev->SetParamPage(block.data(), cmdWriteActionTable, block.size());
    const std::vector<TChunk> want = {{5, 56, 0},   {5, 56, 56},  {5, 56, 112},
                                      {5, 56, 168}, {5, 56, 224}, {5, 20, 280}};
    EXPECT_EQ(want, Requests);
    const auto& working = Rig.Device(Id).WorkingTable();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), working.begin()));
    // The byte after the block is still zero, so the last 20-byte chunk wrote nothing past offset
    // 300.
    EXPECT_EQ(0, working[300]);
}

TEST_F(Transport, PagedWriteOfNothingStillSendsOneReport)
{
    Start(65);
    // Zero bytes still send a single request with Param1 and Param2 both 0.
    Dev->SetParamPage(nullptr, cmdWriteActionTable, 0);
    EXPECT_EQ((std::vector<TChunk>{{5, 0, 0}}), Requests);
}

TEST_F(Transport, PagedReadChunksFollowTheReportLength)
{
    // With 65 the chunk is 56 bytes: 256 = 4 × 56 + 32, giving five requests. With 265 the chunk
    // is 265 − 9 = 256, so one request covers the details.
    for (uint16_t len : {65, 265}) {
        SCOPED_TRACE(len);
        // Redundant with Start's own clear, but harmless.
        Requests.clear();
        Start(len);
        TDevDetailRec d;
        EXPECT_EQ(256u, Dev->GetDevDetails(d));
        EXPECT_EQ(0, std::memcmp(d.Bytes, Rig.Device(Id).StoredDetails().Bytes, 256));
        if (len == 65)
            EXPECT_EQ(
                (std::vector<TChunk>{{27, 56, 0}, {27, 56, 56}, {27, 56, 112}, {27, 56, 168}, {27, 32, 224}}),
                Requests);
        else
            EXPECT_EQ((std::vector<TChunk>{{27, 256, 0}}), Requests);
        // Releasing the manager and unplugging before the next round keeps exactly one device for
        // the next Start.
        Manager.reset();
        Rig.Unplug(Id);
    }
}

TEST_F(Transport, PagedReadEndsWhenTheFirstReplyReportsNothingRemaining)
{
    Start(65);
    // Forces the remaining-count field, 4 bytes little-endian at offset 5 of the reply, to zero,
    // so the first reply says nothing is left.
    Rig.OnGetReply = [](int, uint8_t* r, size_t) { tvx::PutLE32(r + 5, 0); };
    std::vector<uint8_t> buf(MaxActionTableSize, 0xEE);
    // Only the first 56-byte chunk is delivered; the sentinel at buf[56] proves nothing more was
    // copied.
    EXPECT_EQ(56u, Dev->GetParamPage(buf.data(), cmdReadActionTable, buf.size()));
    EXPECT_EQ(1u, Requests.size());
    EXPECT_EQ(Rig.Device(Id).Table()[0], buf[0]);
    EXPECT_EQ(0xEE, buf[56]);
}

// Mended: a length field beyond the report would copy bytes the device never sent.
TEST_F(Transport, ReplyClaimingMoreThanAReportCarriesIsADeviceFault)
{
    Start(65);
    // Makes the reply claim 156 bytes when a 65-byte report carries only 56, as the expected
    // message spells out.
    Faults().BadLength = 1;
    std::vector<uint8_t> buf(256, 0xEE);
    try {
        Dev->GetParamPage(buf.data(), cmdReadDevDetails, buf.size());
        FAIL();
    } catch (const EHIDException& e) {
        EXPECT_STREQ("Device fault: the reply to command 27 at offset 0 claims 156 bytes, more than the 56 a "
                     "feature report carries.",
                     e.what());
    }
    EXPECT_EQ(std::vector<uint8_t>(256, 0xEE), buf); // nothing copied on failure
}

// Mended: a device that never stops reporting remaining bytes fills the
// caller's buffer and no more.
TEST_F(Transport, EndlessRemainingCountStopsAtTheCallersSize)
{
    Start(65);
    // The device keeps reporting bytes remaining after the details are complete.
    Faults().Endless = true;
    // Eight extra sentinel bytes past the 256 passed as the size reveal any overrun.
    std::vector<uint8_t> buf(256 + 8, 0xEE);
    EXPECT_EQ(256u, Dev->GetParamPage(buf.data(), cmdReadDevDetails, 256));
    // Five requests are the four 56-byte chunks plus the 32-byte last one; the read stops at the
    // caller's size despite the endless count.
    EXPECT_EQ(5u, Requests.size());
    EXPECT_EQ(0xEE, buf[256]);
    EXPECT_EQ(0, std::memcmp(buf.data(), Rig.Device(Id).StoredDetails().Bytes, 256));
}

TEST_F(Transport, ReplyWithNothingButBytesRemainingIsADeviceFault)
{
    Start(65);
    // Sets the delivered-length field, 2 bytes at offset 3, to zero while the remaining count, at
    // offset 5, claims 200, a reply that would otherwise loop without progress.
    Rig.OnGetReply = [](int, uint8_t* r, size_t) {
        tvx::PutLE16(r + 3, 0);
        tvx::PutLE32(r + 5, 200);
    };
    uint8_t buf[256];
    try {
        Dev->GetParamPage(buf, cmdReadDevDetails, sizeof buf);
        FAIL();
    } catch (const EHIDException& e) {
        EXPECT_STREQ(
            "Device fault: the reply to command 27 at offset 0 delivered nothing but reports 200 bytes "
            "remaining.",
            e.what());
    }
    // The fault is detected on the first reply, so no further request is sent.
    EXPECT_EQ(1u, Requests.size());
}

TEST_F(Transport, FailureInTheMiddleOfABlockAbortsIt)
{
    Start(65);
    int replies = 0;
    Rig.OnGetReply = [&](int, uint8_t* r, size_t) {
        // Offset 2 of the reply is the status byte; the third reply reports a fault.
        if (++replies == 3) r[2] = stFault;
    };
    std::vector<uint8_t> buf(256, 0xEE);
    EXPECT_THROW(Dev->GetParamPage(buf.data(), cmdReadDevDetails, buf.size()), EHIDException);
    // The caller's buffer is untouched even though two chunks had arrived, so partial data is
    // never copied out.
    EXPECT_EQ(std::vector<uint8_t>(256, 0xEE), buf);
    EXPECT_EQ(3u, Requests.size());
}

// Mended: a paged write copied a chunk of the report's length minus 9 into
// the 256-byte payload before any size was checked, so an interface with a
// longer report (one the manager would refuse, used directly) wrote past
// the record. The largest length a descriptor can claim runs far past the
// stack and crashes any build; the others show under the sanitizers.
class OversizedReport : public Transport, public ::testing::WithParamInterface<uint16_t> {};

// Builds the interface directly, bypassing the manager's refusal, so the size check inside the
// paged transfers is what must stop it.
TEST_P(OversizedReport, PagedTransfersRefuseItBeforeCopying)
{
    tvxtest::TRigPlug plug;
    plug.ReportedFeatureLength = GetParam();
    Id = Rig.Plug("tabor", plug);
    tvx::hid::THidController controller(Rig.Backend());
    controller.Enumerate();
    ASSERT_EQ(1u, controller.Interfaces().size());
    // A device with no interface at first, then given the enumerated one.
    TmcHIDDevice dev(nullptr);
    dev.SetIntf(controller.Interfaces()[0]);
    ASSERT_EQ(GetParam(), dev.FeatureReportSize());
    // Enumeration traffic is excluded, so the final counts show that neither transfer sent
    // anything.
    Rig.ResetCounts();

    std::vector<uint8_t> block(GetParam(), 0x5A);
    try {
        dev.SetParamPage(block.data(), cmdWriteActionTable, block.size());
        ADD_FAILURE() << "the write went ahead";
    } catch (const EHIDException& e) {
        EXPECT_STREQ("SET FEATURE ERROR: Invalid feature report size.", e.what());
    }
    std::vector<uint8_t> got(GetParam(), 0xEE);
    try {
        dev.GetParamPage(got.data(), cmdReadActionTable, got.size());
        ADD_FAILURE() << "the read went ahead";
    } catch (const EHIDException& e) {
        EXPECT_STREQ("SET FEATURE ERROR: Invalid feature report size.", e.what());
    }
    EXPECT_EQ(std::vector<uint8_t>(GetParam(), 0xEE), got);
    EXPECT_EQ(0u, Rig.Sets(Id));
    EXPECT_EQ(0u, Rig.Gets(Id));
}

// 266 is the first length whose chunk, 266 − 9 = 257, exceeds the 256-byte payload; 65535 is the
// largest a 16-bit length can claim.
INSTANTIATE_TEST_SUITE_P(Lengths, OversizedReport, ::testing::Values(266, 300, 65535));

class InputReports : public Transport {};

TEST_F(InputReports, OnlyEightByteReportsReachTheProduct)
{
    // Room for longer reports than the usual 8 bytes, so a 9-byte one arrives whole.
    tvxtest::TRigPlug plug;
    // The input report is reported as 16 bytes long.
    plug.ReportedInputLength = 16;
    Start(65, plug);
    TmcHIDProduct* p = Manager->GetProduct(0);
    std::vector<std::vector<uint8_t>> seen;
    // Every delivery must come from this product's input interface and carry exactly 8 bytes.
    p->OnInput = [&](TmcHIDProduct* prod, TmcHIDDevice* dev, const TJoystickReports& r, uint16_t size) {
        EXPECT_EQ(p, prod);
        EXPECT_EQ(p->InputDevice(), dev);
        EXPECT_EQ(8, size);
        seen.emplace_back(r.Bytes, r.Bytes + 8);
    };
    // The 7-byte and 9-byte reports must be dropped; only the third, at exactly 8 bytes, is handed
    // over.
    Rig.SendInput(Id, {1, 2, 3, 4, 5, 6, 7});
    Rig.SendInput(Id, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    Rig.SendInput(Id, {9, 8, 7, 6, 5, 4, 3, 2});
    // Waits up to 50 × 100 ms for the first delivery.
    for (int i = 0; i < 50 && seen.empty(); ++i)
        Manager->Controller().WaitAndProcess(100);
    // One more pass, so a report queued behind the first would also be counted before the size
    // check.
    Manager->ProcessEvents();
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ((std::vector<uint8_t>{9, 8, 7, 6, 5, 4, 3, 2}), seen[0]);
}

} // namespace
