// The firmware model against the command protocol, run in-process with a
// fake clock: every command, paged transfers, busy and status faults,
// scrambled details, the bootloader round trip and stored-action execution.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "devsim/DevsimDevice.h"
#include "fwcontainer/PlaceholderImage.h"

using namespace tvx::devsim;
using namespace std::chrono_literals;

namespace {

// Hosts one simulated device on a fake clock. Every call passes Now, which moves only through
// Advance, Reenumerate or direct assignment, so timing is exact and repeatable.
struct THost {
    TDevsimDevice Dev;
    // Starts at the same instant the device is constructed with, so device deadlines and Now share
    // one origin.
    TTime Now = TTime{} + 1h;

    // The model name must be one FindDevsimModel knows, because its result is dereferenced without
    // a check.
    explicit THost(const char* model = "tabor", TPlugOptions o = {})
        : Dev(*FindDevsimModel(model), std::move(o), TTime{} + 1h)
    {
    }

    // The full feature report length, including the report ID byte: 65 unless the options choose
    // another.
    size_t Len() const { return Dev.FeatureReportLength(); }

    // Byte 0 stays 0 as the report ID, and the record fills bytes 1 to Len()-1. Returns 0 or an
    // errno value such as EPIPE.
    int Set(const TParamRec& rec)
    {
        std::vector<uint8_t> rep(Len(), 0);
        std::memcpy(rep.data() + 1, rec.FeatureData, Len() - 1);
        return Dev.SetFeature(rep.data(), rep.size(), Now);
    }
    // The record is left untouched when the get fails.
    int Get(TParamRec& rec)
    {
        std::vector<uint8_t> rep(Len(), 0);
        int err = Dev.GetFeature(rep.data(), rep.size(), Now);
        if (!err) std::memcpy(rec.FeatureData, rep.data() + 1, Len() - 1);
        return err;
    }
    // Sends one request and returns its reply. Failures of set or get are recorded with EXPECT,
    // but the reply is still returned, so a failed get yields an unfilled record. The reply's
    // RetCode is the command's status.
    TParamRec Cmd(uint8_t cmd, uint16_t p1 = 0, uint32_t p2 = 0, const uint8_t* data = nullptr, size_t n = 0)
    {
        TParamRec rec;
        rec.SetCommand(cmd);
        rec.SetParam1(p1);
        rec.SetParam2(p2);
        if (data) std::memcpy(rec.Data(), data, n);
        EXPECT_EQ(Set(rec), 0);
        TParamRec reply;
        EXPECT_EQ(Get(reply), 0);
        return reply;
    }
    // The host's paged read and write, as the device link does them.
    std::vector<uint8_t> Read(uint8_t cmd, size_t size)
    {
        // A chunk is Len()-9 bytes, because the report ID and an 8-byte header come before the
        // data: 56 for a 65-byte report. Each reply gives the bytes sent in Param1 and the bytes
        // left in Param2. The next request asks for the smaller of what is left and one chunk. For
        // the 256-byte details this gives 56, 56, 56, 56, then 32 with 0 left.
        size_t chunk = Len() - 9, off = 0, wanted = chunk;
        std::vector<uint8_t> out;
        for (;;) {
            TParamRec r = Cmd(cmd, uint16_t(wanted), uint32_t(off));
            if (r.RetCode() != 0) break;
            out.insert(out.end(), r.Data(), r.Data() + r.Param1());
            off += r.Param1();
            wanted = std::min<size_t>(r.Param2(), chunk);
            // Stops when nothing is left, or once more than size has come in. The second test ends
            // the loop against a device that never reports 0 left, so the result can then exceed
            // size by up to one chunk.
            if (wanted == 0 || out.size() > size) break;
        }
        return out;
    }
    // Sends chunks of up to Len()-9 bytes, with the length in param1 and the offset in param2.
    // Returns the first nonzero status, or 0. Because of the do-while, an empty vector still sends
    // one request of length 0.
    uint8_t Write(uint8_t cmd, const std::vector<uint8_t>& data)
    {
        size_t chunk = Len() - 9, off = 0;
        do {
            size_t n = std::min(chunk, data.size() - off);
            TParamRec r = Cmd(cmd, uint16_t(n), uint32_t(off), data.data() + off, n);
            if (r.RetCode() != 0) return r.RetCode();
            off += n;
        } while (off < data.size());
        return 0;
    }
    void Advance(std::chrono::milliseconds ms) { Now += ms; }
    // Runs the re-enumeration steps until the device is back.
    void Reenumerate()
    {
        ASSERT_EQ(Dev.Link(), TDevsimDevice::TLink::Leaving);
        Now = Dev.NextDeadline();
        ASSERT_EQ(Dev.Tick(Now), TDevsimDevice::TStep::Left);
        Now = Dev.NextDeadline();
        ASSERT_EQ(Dev.Tick(Now), TDevsimDevice::TStep::Arrived);
    }
};

// Fills the header fields of a 12-byte action record and copies the payload to the start of its
// Bytes.
TmcDeviceActionRec Action(uint8_t obj, uint8_t ix, uint8_t ev, uint8_t type,
                          std::initializer_list<uint8_t> payload)
{
    TmcDeviceActionRec r;
    r.ObjectID = obj;
    r.ObjectIx = ix;
    r.EventID = ev;
    r.ActionType = type;
    std::copy(payload.begin(), payload.end(), r.Bytes);
    return r;
}

std::vector<uint8_t> Block(std::initializer_list<TmcDeviceActionRec> recs)
{
    // Takes 12 bytes per record plus one trailing zero record that ends the table, so one record
    // gives 24 bytes.
    std::vector<uint8_t> b(recs.size() * 12 + 12, 0);
    size_t at = 0;
    for (auto& r : recs) {
        r.ToBytes(&b[at]);
        at += 12;
    }
    return b;
}

} // namespace

TEST(DevsimDevice, ReportsFactoryFirmwareAndBootloaderVersions)
{
    THost h;
    TParamRec r = h.Cmd(cmdGetFirmwareVersion);
    EXPECT_EQ(r.RetCode(), 0);
    // Data holds the major version, the minor version and a big-endian build number: 2, 2 and 776.
    EXPECT_EQ(r.Data()[0], 2);
    EXPECT_EQ(r.Data()[1], 2);
    EXPECT_EQ(tvx::GetBE16(r.Data() + 2), 776);

    // In bootloader mode the product ID becomes the model's bootloader ID, and the version
    // reported is the bootloader's own.
    THost b("tabor", {.Bootloader = true});
    EXPECT_EQ(b.Dev.ProductID(), 0x7002);
    r = b.Cmd(cmdGetFirmwareVersion);
    EXPECT_EQ(r.Data()[0], BootloaderMajor);
    EXPECT_EQ(r.Data()[1], BootloaderMinor);
    EXPECT_EQ(tvx::GetBE16(r.Data() + 2), 700);
}

TEST(DevsimDevice, CapabilitiesFollowModelAndMode)
{
    THost h("sorrel65");
    TDevCapabilityRec c;
    // The first 12 data bytes of the reply form the capability record.
    std::memcpy(c.Bytes, h.Cmd(cmdGetCapabilities).Data(), 12);
    EXPECT_EQ(c.CapVersion(), 1);
    EXPECT_EQ(c.IsBootloader(), 0);
    EXPECT_EQ(c.NumButtons(), 3);
    EXPECT_EQ(c.NumLeds(), 2);
    EXPECT_TRUE(c.HasFeature(cfMicrophone));
    EXPECT_FALSE(c.HasFeature(cfSpeaker));

    // CapVersion changes the version byte that the record reports.
    THost v2("tabor", {.CapVersion = 2});
    EXPECT_EQ(v2.Cmd(cmdGetCapabilities).Data()[0], 2);

    THost b("tabor", {.Bootloader = true});
    std::memcpy(c.Bytes, b.Cmd(cmdGetCapabilities).Data(), 12);
    EXPECT_EQ(c.IsBootloader(), 1);
    // A bootloader reports no buttons.
    EXPECT_EQ(c.NumButtons(), 0);
}

TEST(DevsimDevice, McuInfoIsStablePerUnit)
{
    THost a("tabor", {.Serial = "A1"}), a2("tabor", {.Serial = "A1"}), b("tabor", {.Serial = "B2"});
    TParamRec ra = a.Cmd(cmdGetMCUInfo), ra2 = a2.Cmd(cmdGetMCUInfo), rb = b.Cmd(cmdGetMCUInfo);
    // Equal serials give the same 18 bytes, and different serials differ within the first 16.
    // Bytes 16 and 17 hold the same little-endian value either way.
    EXPECT_EQ(std::memcmp(ra.Data(), ra2.Data(), 18), 0);
    EXPECT_NE(std::memcmp(ra.Data(), rb.Data(), 16), 0);
    EXPECT_EQ(tvx::GetLE16(ra.Data() + 16), 0x0F41);
}

// Which firmware answers which command: status per mode.
struct TModeCase {
    uint8_t Cmd;
    uint8_t AppStatus;
    uint8_t BootStatus;
};
// Statuses are raw numbers, so each row fixes both the application's reply and the bootloader's.
class DevsimCommandModes : public testing::TestWithParam<TModeCase> {};

TEST_P(DevsimCommandModes, StatusPerMode)
{
    const TModeCase& c = GetParam();
    // Both hosts are built fresh for each case, so no command sees state left by another; the
    // application host uses 265-byte reports.
    THost app("tabor", {.FeatureReportLength = 265});
    THost boot("tabor", {.Bootloader = true});
    EXPECT_EQ(app.Cmd(c.Cmd).RetCode(), c.AppStatus) << "command " << int(c.Cmd);
    EXPECT_EQ(boot.Cmd(c.Cmd).RetCode(), c.BootStatus) << "command " << int(c.Cmd);
}

// Commands 2 and 0xFF are answered alike in both modes. No begin-firmware-write precedes the page
// write here, and the page-write tests below show the bootloader refusing a page without one.
INSTANTIATE_TEST_SUITE_P(
    All, DevsimCommandModes,
    testing::Values(TModeCase{cmdGetFirmwareVersion, 0, 0}, TModeCase{cmdReadActionTable, 0, 3},
                    TModeCase{cmdWriteActionTable, 0, 3}, TModeCase{cmdStoreActionTable, 0, 3},
                    TModeCase{cmdBeginFirmwareWrite, 3, 0}, TModeCase{cmdWriteFirmwarePage, 3, 3},
                    TModeCase{cmdRestoreFactoryActions, 0, 3}, TModeCase{cmdWriteDevDetails, 0, 3},
                    TModeCase{cmdReadDevDetails, 0, 0}, TModeCase{cmdGetCapabilities, 0, 0},
                    TModeCase{cmdExecuteAction, 0, 3}, TModeCase{cmdGetMCUInfo, 0, 3}, TModeCase{2, 2, 2},
                    TModeCase{0xFF, 2, 2}));

TEST(DevsimDevice, PagedReadOfTheTableIn56ByteChunks)
{
    THost h;
    // Param1 is the number of bytes returned, and Param2 the number still left after them.
    TParamRec first = h.Cmd(cmdReadActionTable, 56, 0);
    EXPECT_EQ(first.Param1(), 56);
    EXPECT_EQ(first.Param2(), uint32_t(MaxActionTableSize - 56));
    // Passing MaxActionTableSize as the size lets Read stop at the table's end.
    std::vector<uint8_t> t = h.Read(cmdReadActionTable, MaxActionTableSize);
    EXPECT_EQ(t, h.Dev.FactoryTable());
    // A full chunk asked for near the end gives what is left; the last chunk reports 0 left.
    TParamRec last = h.Cmd(cmdReadActionTable, 56, MaxActionTableSize - 10);
    EXPECT_EQ(last.Param1(), 10);
    EXPECT_EQ(last.Param2(), 0u);
    // One byte past the end is refused as a parameter error.
    EXPECT_EQ(h.Cmd(cmdReadActionTable, 56, MaxActionTableSize + 1).RetCode(), stParamError);
}

TEST(DevsimDevice, WrittenTableBecomesTheTableOnlyWhenStored)
{
    // With 265-byte reports a chunk holds 256 bytes, so the 24-byte block goes in one request.
    THost h("tabor", {.FeatureReportLength = 265});
    auto block = Block({Action(ot_Button, 0, et_Press, at_LED, {1, lcBlue, 0})});
    ASSERT_EQ(h.Write(cmdWriteActionTable, block), 0);
    // The write changes only the working table; reads still return the factory table.
    EXPECT_EQ(h.Read(cmdReadActionTable, MaxActionTableSize), h.Dev.FactoryTable());
    EXPECT_EQ(h.Cmd(cmdStoreActionTable).RetCode(), 0);
    std::vector<uint8_t> t = h.Read(cmdReadActionTable, MaxActionTableSize);
    // After the store a read still returns all MaxActionTableSize bytes: the block, then zeros.
    ASSERT_EQ(t.size(), size_t(MaxActionTableSize));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), t.begin()));
    // The old records past the new block are gone.
    EXPECT_TRUE(std::all_of(t.begin() + long(block.size()), t.end(), [](uint8_t b) { return b == 0; }));

    // Restoring the factory actions brings the factory table back for reads.
    EXPECT_EQ(h.Cmd(cmdRestoreFactoryActions).RetCode(), 0);
    EXPECT_EQ(h.Read(cmdReadActionTable, MaxActionTableSize), h.Dev.FactoryTable());
}

TEST(DevsimDevice, PagedWriteRefusesChunksBeyondReportOrBlock)
{
    THost h;
    uint8_t data[256] = {};
    // Param1 57 asks for one byte more than the 56 a chunk can carry.
    EXPECT_EQ(h.Cmd(cmdWriteActionTable, 57, 0, data, 56).RetCode(), stParamError); // 65-byte report holds 56
    // 20 bytes at offset MaxActionTableSize-10 would run 10 bytes past the table.
    EXPECT_EQ(h.Cmd(cmdWriteActionTable, 20, MaxActionTableSize - 10, data, 20).RetCode(), stParamError);
    // 10 bytes at offset 250 reach 260, past the 256-byte details block.
    EXPECT_EQ(h.Cmd(cmdWriteDevDetails, 10, 250, data, 10).RetCode(), stParamError);
}

TEST(DevsimDevice, DetailsPlainOrScrambledByTagRules)
{
    THost plain("tabor", {.Serial = "SN12345678"});
    auto raw = plain.Read(cmdReadDevDetails, 256);
    // 256 is the details record's length, and Read returns it whole.
    ASSERT_EQ(raw.size(), 256u);
    TDevDetailRec d;
    std::copy(raw.begin(), raw.end(), d.Bytes);
    EXPECT_TRUE(DetailsTagIsPlain(d));
    EXPECT_EQ(std::memcmp(d.MagicID(), "ORV2", 4), 0);
    EXPECT_EQ(d.ProductID(), 0x7203);
    EXPECT_EQ(d.BootloaderID(), 0x7002);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(d.DevSerialNumber()), 10), "SN12345678");

    // An older bootloader build, 500, changes the magic but keeps the tag plain.
    THost old("tabor", {.Serial = "SN12345678", .BLBuildNo = 500});
    raw = old.Read(cmdReadDevDetails, 256);
    std::copy(raw.begin(), raw.end(), d.Bytes);
    EXPECT_EQ(std::memcmp(d.MagicID(), "ORV1", 4), 0);
    EXPECT_TRUE(DetailsTagIsPlain(d));

    THost scr("tabor", {.Serial = "SN12345678", .Scrambled = true});
    raw = scr.Read(cmdReadDevDetails, 256);
    TDevDetailRec s;
    std::copy(raw.begin(), raw.end(), s.Bytes);
    EXPECT_FALSE(DetailsTagIsPlain(s));
    // The last 20 bytes, 236 to 255, are the same as the plain device's.
    EXPECT_EQ(std::memcmp(s.Bytes + 236, plain.Dev.StoredDetails().Bytes + 236, 20),
              0); // checksum and key plain
    // Scrambling a second time gives back the plain record byte for byte, so the same function
    // undoes it.
    ScrambleDetails(s);
    EXPECT_TRUE(DetailsTagIsPlain(s));
    EXPECT_EQ(std::memcmp(s.Bytes, plain.Dev.StoredDetails().Bytes, 256), 0);
}

TEST(DevsimDevice, DetailsWriteIsStoredAsSent)
{
    THost h;
    std::vector<uint8_t> rec(256);
    for (size_t i = 0; i < rec.size(); ++i)
        rec[i] = uint8_t(i * 7);
    ASSERT_EQ(h.Write(cmdWriteDevDetails, rec), 0);
    // The read returns exactly the bytes written.
    EXPECT_EQ(h.Read(cmdReadDevDetails, 256), rec);
}

TEST(DevsimDevice, BusyRepliesUntilTheTimeHasPassed)
{
    THost h;
    // One command is held busy for 100 ms after its set.
    h.Dev.Faults().BusyMs = 100;
    h.Dev.Faults().BusyCount = 1;
    TParamRec rec;
    rec.SetCommand(cmdGetFirmwareVersion);
    ASSERT_EQ(h.Set(rec), 0);
    TParamRec reply;
    ASSERT_EQ(h.Get(reply), 0);
    EXPECT_EQ(reply.RetCode(), stBusy);
    h.Advance(99ms);
    ASSERT_EQ(h.Get(reply), 0);
    // At 99 ms the reply is still busy. At 100 ms it is done, so the busy time ends exactly at its
    // deadline.
    EXPECT_EQ(reply.RetCode(), stBusy);
    h.Advance(1ms);
    ASSERT_EQ(h.Get(reply), 0);
    EXPECT_EQ(reply.RetCode(), stDone);
    EXPECT_EQ(reply.Data()[0], 2);
    // The count is used up: the next command is answered at once.
    EXPECT_EQ(h.Cmd(cmdGetFirmwareVersion).RetCode(), stDone);
}

TEST(DevsimDevice, StatusFaultReplacesTheCommand)
{
    THost h;
    // For StatusCount commands the reply carries Status instead of the command's own result; after
    // that, replies return to normal.
    h.Dev.Faults().Status = stFault;
    h.Dev.Faults().StatusCount = 1;
    EXPECT_EQ(h.Cmd(cmdRestoreFactoryActions).RetCode(), stFault);
    EXPECT_EQ(h.Cmd(cmdRestoreFactoryActions).RetCode(), stDone);
    h.Dev.Faults().Status = stParamError;
    h.Dev.Faults().StatusCount = 1;
    EXPECT_EQ(h.Cmd(cmdGetCapabilities).RetCode(), stParamError);
}

TEST(DevsimDevice, SetAndGetFailForTheirCounts)
{
    THost h;
    // The first two sets fail with FailErrno, and the third goes through.
    h.Dev.Faults().SetFail = 2;
    h.Dev.Faults().FailErrno = EPIPE;
    TParamRec rec;
    rec.SetCommand(cmdGetFirmwareVersion);
    EXPECT_EQ(h.Set(rec), EPIPE);
    EXPECT_EQ(h.Set(rec), EPIPE);
    EXPECT_EQ(h.Set(rec), 0);
    h.Dev.Faults().GetFail = 1;
    // While a get failure is armed, the device says it cannot prefetch the reply.
    EXPECT_FALSE(h.Dev.CanPrefetch());
    TParamRec reply;
    EXPECT_EQ(h.Get(reply), EPIPE);
    EXPECT_EQ(h.Get(reply), 0);
    // The reply after the failed get is still the answer to the version request.
    EXPECT_EQ(reply.Data()[0], 2);
}

// Only a device that left the bus fails with "no such device" (or its
// kin): such a failure drops the device off, and it enumerates again.
class DevsimGoneErrno : public testing::TestWithParam<std::pair<int, bool>> {};

TEST_P(DevsimGoneErrno, FailureMeansTheDeviceLeft)
{
    auto [err, leaves] = GetParam();
    THost h;
    h.Dev.Faults().GetFail = 1;
    h.Dev.Faults().FailErrno = err;
    TParamRec rec;
    rec.SetCommand(cmdGetFirmwareVersion);
    ASSERT_EQ(h.Set(rec), 0);
    // The get fails with the armed errno.
    EXPECT_EQ(h.Get(rec), err);
    // EIO, EPIPE and ETIMEDOUT leave the device connected.
    if (!leaves) {
        EXPECT_EQ(h.Dev.Link(), TDevsimDevice::TLink::Connected);
        return;
    }
    const uint32_t gen = h.Dev.Generation();
    // ENODEV, ENXIO, ENOENT and ESHUTDOWN take the device off the bus. After re-enumeration its
    // generation has grown, it runs its application, and commands work again.
    h.Reenumerate();
    EXPECT_GT(h.Dev.Generation(), gen);
    EXPECT_FALSE(h.Dev.InBootloader());
    EXPECT_EQ(h.Cmd(cmdGetFirmwareVersion).RetCode(), stDone);
}

INSTANTIATE_TEST_SUITE_P(Errnos, DevsimGoneErrno,
                         testing::Values(std::pair{ENODEV, true}, std::pair{ENXIO, true},
                                         std::pair{ENOENT, true}, std::pair{ESHUTDOWN, true},
                                         std::pair{EIO, false}, std::pair{EPIPE, false},
                                         std::pair{ETIMEDOUT, false}));

TEST(DevsimDevice, BadLengthAndEndlessRemaining)
{
    THost h;
    // BadLength 1 spoils one reply, whose Param1 claims more than a chunk holds; the next reply is
    // normal again.
    h.Dev.Faults().BadLength = 1;
    TParamRec r = h.Cmd(cmdReadDevDetails, 56, 0);
    EXPECT_GT(r.Param1(), h.Len() - 9);
    EXPECT_EQ(h.Cmd(cmdReadDevDetails, 56, 0).Param1(), 56);

    // With Endless set, even offset 256 (the end of the details) and offset 100000 are answered
    // done, with 56 bytes and something still left. This is the case that Read's size limit ends.
    h.Dev.Faults().Endless = true;
    r = h.Cmd(cmdReadDevDetails, 56, 256);
    EXPECT_EQ(r.RetCode(), stDone);
    EXPECT_EQ(r.Param1(), 56);
    EXPECT_GT(r.Param2(), 0u);
    r = h.Cmd(cmdReadDevDetails, 56, 100000);
    EXPECT_GT(r.Param2(), 0u);
}

TEST(DevsimDevice, UnplugAfterNReportsAndWrongReportId)
{
    THost h;
    // UnplugAfter 3 lets three reports through: set, get and set. The fourth, a get, fails with
    // ENODEV.
    h.Dev.Faults().UnplugAfter = 3;
    TParamRec rec;
    rec.SetCommand(cmdGetFirmwareVersion);
    EXPECT_EQ(h.Set(rec), 0);
    EXPECT_EQ(h.Get(rec), 0);
    EXPECT_EQ(h.Set(rec), 0);
    EXPECT_EQ(h.Get(rec), ENODEV);
    // The device is then unplugged, and later sets fail with ENODEV as well.
    EXPECT_EQ(h.Dev.Link(), TDevsimDevice::TLink::Unplugged);
    EXPECT_EQ(h.Set(rec), ENODEV);

    THost g;
    std::vector<uint8_t> rep(65, 0);
    // Report ID 1 stalls; only ID 0 is accepted here.
    rep[0] = 1;
    EXPECT_EQ(g.Dev.SetFeature(rep.data(), rep.size(), g.Now), EPIPE);
    // A 66-byte report, one byte longer than the interface's 65, stalls as well.
    rep.resize(66);
    rep[0] = 0;
    EXPECT_EQ(g.Dev.SetFeature(rep.data(), rep.size(), g.Now), EPIPE);
}

TEST(DevsimDevice, RestartAndEnterBootloaderReenumerate)
{
    THost h("sorrel");
    uint32_t gen = h.Dev.Generation();
    TParamRec rec;
    rec.SetCommand(cmdEnterBootloader);
    // Entering the bootloader starts re-enumeration, and Reenumerate then steps through leaving
    // and arriving.
    ASSERT_EQ(h.Set(rec), 0);
    h.Reenumerate();
    EXPECT_TRUE(h.Dev.InBootloader());
    EXPECT_EQ(h.Dev.ProductID(), 0x7102);
    EXPECT_EQ(h.Dev.ProductName(), "Sorrel Bootloader");
    EXPECT_GT(h.Dev.Generation(), gen);
    // The bootloader has one interface, with 265-byte feature reports and no input reports.
    ASSERT_EQ(h.Dev.Interfaces().size(), 1u);
    EXPECT_EQ(h.Dev.Interfaces()[0].FeatureLength, 265);
    EXPECT_EQ(h.Dev.Interfaces()[0].InputLength, 0);

    // Restart with the image intact: back in the application.
    EXPECT_EQ(h.Cmd(cmdRestart).RetCode(), 0);
    h.Reenumerate();
    EXPECT_FALSE(h.Dev.InBootloader());
    EXPECT_EQ(h.Dev.ProductID(), 0x7101);
}

TEST(DevsimDevice, SlowOrMissingReenumeration)
{
    THost h;
    // The device leaves 5 ms after Restart. ReenumMs 2000 sets its return 2000 ms after leaving.
    h.Dev.SetDelays(5, 50);
    h.Dev.Faults().ReenumMs = 2000;
    h.Dev.Restart(h.Now);
    EXPECT_EQ(h.Dev.NextDeadline(), h.Now + 5ms);
    h.Now += 5ms;
    EXPECT_EQ(h.Dev.Tick(h.Now), TDevsimDevice::TStep::Left);
    EXPECT_EQ(h.Dev.NextDeadline(), h.Now + 2000ms);

    THost n;
    // With NoReenum, the next deadline after leaving is TTime::max, so the device never arrives.
    n.Dev.Faults().NoReenum = true;
    n.Dev.Restart(n.Now);
    n.Now = n.Dev.NextDeadline();
    EXPECT_EQ(n.Dev.Tick(n.Now), TDevsimDevice::TStep::Left);
    EXPECT_EQ(n.Dev.NextDeadline(), TTime::max());
}

// Programs an image the way the update procedure does: fill, check byte,
// command 12, then the pages of 256 bytes, skipping blank upper-half pages.
static void Program(THost& h, const std::vector<uint8_t>& image)
{
    const TFirmwareBounds& b = StandardFirmwareBounds;
    // The image is copied and padded with 0xFF to the whole firmware area, FWEnd-FWStart+1 bytes.
    std::vector<uint8_t> s = image;
    size_t L = s.size();
    s.resize(b.FWEnd - b.FWStart + 1, 0xFF);
    uint8_t sum = 0;
    // Sums every byte but the last, modulo 256, skipping the volatile range.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (i < b.FWVolatileStart - b.FWStart || i > b.FWVolatileEnd - b.FWStart) sum = uint8_t(sum + s[i]);
    // The check byte goes at L+1, the second padding byte after the image, so the area must have
    // room past the image.
    s[L + 1] = uint8_t(0x1C - sum);
    // Begin precedes the page writes, because the bootloader refuses a page without it.
    ASSERT_EQ(h.Cmd(cmdBeginFirmwareWrite).RetCode(), 0);
    size_t off = 0;
    // a walks the flash addresses and off the matching index into s. Pages stop below
    // FWEnd-FWSkipEnd-1, so none enters the top area. Blank pages below FWEnd/2 are still written.
    for (uint32_t a = b.FWStart; a < b.FWEnd - b.FWSkipEnd - 1; a += b.FWPage, off += b.FWPage) {
        bool blank = std::all_of(s.begin() + long(off), s.begin() + long(off + b.FWPage),
                                 [](uint8_t x) { return x == 0xFF; });
        if (a >= b.FWEnd / 2 && blank) continue;
        ASSERT_EQ(h.Cmd(cmdWriteFirmwarePage, uint16_t(b.FWPage), a, s.data() + off, b.FWPage).RetCode(), 0)
            << "page " << std::hex << a;
    }
}

TEST(DevsimDevice, FirmwareUpdateRoundTrip)
{
    THost h("tabor");
    TParamRec rec;
    rec.SetCommand(cmdEnterBootloader);
    ASSERT_EQ(h.Set(rec), 0);
    h.Reenumerate();
    ASSERT_TRUE(h.Dev.InBootloader());
    // The bootloader's details still name the application.
    auto raw = h.Read(cmdReadDevDetails, 256);
    ASSERT_EQ(raw.size(), 256u);
    // The bootloader's details still name the application's product ID, 0x7203.
    EXPECT_EQ(tvx::GetLE16(raw.data() + TDevDetailRec::oProductID), 0x7203);

    // A 30000-byte placeholder image for product 0x7203, version 2.2.805.
    auto image = tvx::MakePlaceholderImage({MC_VENDOR_ID, 0x7203, 2, 2, 805}, 30000);
    Program(h, image);
    // After the pages are written, the device judges the application valid from its flash.
    EXPECT_TRUE(h.Dev.ApplicationValid());
    EXPECT_EQ(h.Cmd(cmdRestart).RetCode(), 0);
    h.Reenumerate();
    ASSERT_FALSE(h.Dev.InBootloader());
    TParamRec v = h.Cmd(cmdGetFirmwareVersion);
    EXPECT_EQ(v.Data()[0], 2);
    EXPECT_EQ(v.Data()[1], 2);
    // The restarted application reports the programmed build 805, not the factory 776.
    EXPECT_EQ(tvx::GetBE16(v.Data() + 2), 805);
}

TEST(DevsimDevice, BootloaderStaysWhenTheImageIsBad)
{
    THost h("tabor", {.Bootloader = true});
    ASSERT_EQ(h.Cmd(cmdBeginFirmwareWrite).RetCode(), 0); // erased, nothing written
    EXPECT_FALSE(h.Dev.ApplicationValid());
    // The restart's status is not checked; with no valid image the device comes back in its
    // bootloader.
    h.Cmd(cmdRestart);
    h.Reenumerate();
    EXPECT_TRUE(h.Dev.InBootloader());

    // A corrupted image (one byte off) does not start either.
    auto image = tvx::MakePlaceholderImage({MC_VENDOR_ID, 0x7203, 2, 2, 805}, 30000);
    Program(h, image);
    uint8_t page[256];
    std::fill(std::begin(page), std::end(page), 0xFF); // programming only clears bits
    // Byte 100 of the page at 0x4000 goes to 0, so the flash no longer matches the programmed
    // image.
    page[100] = 0x00;
    ASSERT_EQ(h.Cmd(cmdWriteFirmwarePage, 256, 0x4000, page, 256).RetCode(), 0);
    EXPECT_FALSE(h.Dev.ApplicationValid());
}

TEST(DevsimDevice, PageWritesNeedBeginAndStayInTheArea)
{
    THost h("tabor", {.Bootloader = true});
    uint8_t page[256] = {};
    // A page write before any begin is a fault.
    EXPECT_EQ(h.Cmd(cmdWriteFirmwarePage, 256, 0x4000, page, 256).RetCode(), stFault);
    ASSERT_EQ(h.Cmd(cmdBeginFirmwareWrite).RetCode(), 0);
    // 0x3F00 lies below the firmware area.
    EXPECT_EQ(h.Cmd(cmdWriteFirmwarePage, 256, 0x3F00, page, 256).RetCode(), stParamError);
    // 0x1FF01 is neither page-aligned nor below the top area.
    EXPECT_EQ(h.Cmd(cmdWriteFirmwarePage, 256, 0x1FF01, page, 256).RetCode(), stParamError);
    // 0x1FD00 is the last page below Top. The zero page is programmed, clearing its first byte.
    EXPECT_EQ(h.Cmd(cmdWriteFirmwarePage, 256, 0x1FD00, page, 256).RetCode(), stDone);
    EXPECT_EQ(h.Dev.Flash()[0x1FD00], 0);
}

// The device is as strict as the hardware: what it refuses, and that a
// refused request changes nothing. Lengths are relative to the interface's
// feature report; Reply is the status a get sees after an accepted set.
struct TStrictCase {
    const char* Name;
    const char* Model;
    bool Bootloader;
    uint16_t Report; // application feature report length
    uint8_t Cmd;
    uint8_t Status; // the request's status byte
    uint16_t P1;
    uint32_t P2;
    int SetDelta, GetDelta; // report length sent minus the interface's
    int SetErrno, GetErrno;
    // Checked only when both errnos are 0.
    uint8_t Reply;
};
class DevsimStrictness : public testing::TestWithParam<TStrictCase> {};

TEST_P(DevsimStrictness, RefusesAsTheDeviceWould)
{
    const TStrictCase& c = GetParam();
    THost h(c.Model, {.FeatureReportLength = c.Report, .Bootloader = c.Bootloader});
    // Page writes need a begin first. It is sent before the snapshots, so its own changes are not
    // counted.
    if (c.Cmd == cmdWriteFirmwarePage) ASSERT_EQ(h.Cmd(cmdBeginFirmwareWrite).RetCode(), stDone);
    // Snapshots of flash, stored table, working table and details, compared below when the request
    // is refused.
    const std::vector<uint8_t> flash = h.Dev.Flash(), table = h.Dev.Table(), working = h.Dev.WorkingTable();
    const TDevDetailRec details = h.Dev.StoredDetails();

    TParamRec rec;
    rec.SetCommand(c.Cmd);
    rec.SetRetCode(c.Status);
    rec.SetParam1(c.P1);
    rec.SetParam2(c.P2);
    std::memset(rec.Data(), 0, TParamRec::DataSize); // zeros: a page that would show if programmed
    // The length sent is the interface's plus SetDelta. At most TParamRec::Size bytes of the
    // record are copied, and any further bytes stay zero.
    std::vector<uint8_t> set(size_t(int(h.Len()) + c.SetDelta), 0);
    std::memcpy(set.data() + 1, rec.FeatureData, std::min(set.size() - 1, TParamRec::Size));
    ASSERT_EQ(h.Dev.SetFeature(set.data(), set.size(), h.Now), c.SetErrno);
    if (c.SetErrno == 0) {
        std::vector<uint8_t> get(size_t(int(h.Len()) + c.GetDelta), 0);
        ASSERT_EQ(h.Dev.GetFeature(get.data(), get.size(), h.Now), c.GetErrno);
        // get[2] is the reply's status byte, after the report ID and the command.
        if (c.GetErrno == 0) EXPECT_EQ(get[2], c.Reply);
    }
    // A stalled set, or any reply but done, must leave every memory as it was and the device still
    // connected; a refusal does not take it off the bus.
    if (c.SetErrno != 0 || c.Reply != stDone) {
        EXPECT_EQ(h.Dev.Flash(), flash);
        EXPECT_EQ(h.Dev.Table(), table);
        EXPECT_EQ(h.Dev.WorkingTable(), working);
        EXPECT_EQ(std::memcmp(h.Dev.StoredDetails().Bytes, details.Bytes, TDevDetailRec::Size), 0);
        EXPECT_EQ(h.Dev.Link(), TDevsimDevice::TLink::Connected);
    }
}

// The first address of the top 512 bytes, where no page may be written; the last page allowed
// starts at Top-256.
constexpr uint32_t Top = StandardFirmwareBounds.FWEnd + 1 - StandardFirmwareBounds.FWSkipEnd; // 0x1FE00

// A request of the right length, and the status of its reply.
static TStrictCase Req(const char* name, const char* model, bool boot, uint16_t report, uint8_t cmd,
                       uint8_t status, uint16_t p1, uint32_t p2, uint8_t reply)
{
    // Both deltas and both errnos are 0: a report of the right length in both directions.
    return {name, model, boot, report, cmd, status, p1, p2, 0, 0, 0, 0, reply};
}
// A version request sent or fetched with a report of the wrong length.
static TStrictCase Len(const char* name, bool boot, uint16_t report, int setDelta, int getDelta)
{
    // A version request, whose reply is done when both lengths are right.
    TStrictCase c = Req(name, "tabor", boot, report, cmdGetFirmwareVersion, 0, 0, 0, stDone);
    c.SetDelta = setDelta;
    c.GetDelta = getDelta;
    // Any nonzero delta stalls with EPIPE, and the get is tried only if the set went through.
    c.SetErrno = setDelta ? EPIPE : 0;
    c.GetErrno = getDelta ? EPIPE : 0;
    return c;
}
// Names for the bootloader argument of Req and Len.
constexpr bool App = false, Boot = true;

// Each case runs under its Name, supplied by the lambda at the end.
INSTANTIATE_TEST_SUITE_P(
    All, DevsimStrictness,
    testing::Values(
        // Feature reports of the wrong length stall, either way.
        Len("SetOneByteShort", App, 65, -1, 0), Len("SetHalfOf265", App, 265, -132, 0),
        Len("SetOneByteLong", App, 65, 1, 0), Len("SetOnlyTheId", App, 65, -64, 0),
        Len("BootloaderSet65", Boot, 65, -200, 0), Len("GetOneByteShort", App, 65, 0, -1),
        Len("GetOneByteLong", App, 265, 0, 1), Len("ExactLength", App, 65, 0, 0),
        // The request's status byte must be 0.
        Req("StatusBusy", "tabor", App, 65, cmdGetFirmwareVersion, stBusy, 0, 0, stParamError),
        Req("StatusFault", "tabor", App, 65, cmdStoreActionTable, stFault, 0, 0, stParamError),
        Req("StatusOnPagedRead", "tabor", App, 65, cmdReadActionTable, stParamError, 56, 0, stParamError),
        Req("StatusOnPagedWrite", "tabor", App, 65, cmdWriteActionTable, stBusy, 56, 0, stParamError),
        // Header fields a command has no use for must be 0.
        Req("Param1OnVersion", "tabor", App, 65, cmdGetFirmwareVersion, 0, 1, 0, stParamError),
        Req("Param2OnCapabilities", "tabor", App, 65, cmdGetCapabilities, 0, 0, 0x10000, stParamError),
        Req("Param1OnStore", "tabor", App, 65, cmdStoreActionTable, 0, 6384, 0, stParamError),
        Req("Param2OnRestoreFactory", "tabor", App, 65, cmdRestoreFactoryActions, 0, 0, 1, stParamError),
        Req("Param1OnMcuInfo", "tabor", App, 65, cmdGetMCUInfo, 0, 18, 0, stParamError),
        Req("Param1OnExecute", "tabor", App, 65, cmdExecuteAction, 0, 12, 0, stParamError),
        Req("Param2OnRestart", "tabor", App, 65, cmdRestart, 0, 0, 1, stParamError),
        Req("Param1OnEnterBootloader", "tabor", App, 65, cmdEnterBootloader, 0, 1, 0, stParamError),
        Req("Param1OnBeginFirmwareWrite", "tabor", Boot, 65, cmdBeginFirmwareWrite, 0, 256, 0, stParamError),
        Req("CleanStore", "tabor", App, 65, cmdStoreActionTable, 0, 0, 0, stDone),
        // A paged read asks for at most what one report carries.
        Req("ReadOneMoreThan65Carries", "tabor", App, 65, cmdReadActionTable, 0, 57, 0, stParamError),
        Req("ReadOneMoreThan265Carries", "tabor", App, 265, cmdReadDevDetails, 0, 257, 0, stParamError),
        Req("ReadWholeTableAtOnce", "tabor", App, 265, cmdReadActionTable, 0, 6384, 0, stParamError),
        Req("ReadAFullReport", "tabor", App, 65, cmdReadDevDetails, 0, 56, 0, stDone),
        Req("ReadPastTheBlock", "tabor", App, 65, cmdReadDevDetails, 0, 56, 257, stParamError),
        // The first Sorrel has neither the details nor the capability command.
        Req("SorrelDetails", "sorrel", App, 65, cmdReadDevDetails, 0, 56, 0, stParamError),
        Req("SorrelCapabilities", "sorrel", App, 65, cmdGetCapabilities, 0, 0, 0, stParamError),
        Req("SorrelBootloaderDetails", "sorrel", Boot, 65, cmdReadDevDetails, 0, 256, 0, stParamError),
        Req("SorrelBootloaderCapabilities", "sorrel", Boot, 65, cmdGetCapabilities, 0, 0, 0, stParamError),
        Req("SorrelVersion", "sorrel", App, 65, cmdGetFirmwareVersion, 0, 0, 0, stDone),
        Req("Sorrel65Details", "7103", App, 65, cmdReadDevDetails, 0, 56, 0, stDone),
        Req("Sorrel65Capabilities", "7103", App, 65, cmdGetCapabilities, 0, 0, 0, stDone),
        // Firmware pages: aligned, 1..256 bytes, never in the top 512 bytes.
        Req("PageAligned", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 256, 0x4000, stDone),
        Req("PageAlignedPartial", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 16, 0x4100, stDone),
        Req("PageHalfWayIn", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 128, 0x4080, stParamError),
        Req("PageOneByteIn", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 1, 0x4001, stParamError),
        Req("PageEmpty", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 0, 0x4000, stParamError),
        Req("PageTooLong", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 257, 0x4000, stParamError),
        Req("PageLastBelowTop", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 256, Top - 256, stDone),
        Req("PageTopAreaFirst", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 256, Top, stParamError),
        Req("PageTopAreaLast", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 256, Top + 256, stParamError),
        Req("PageBelowTheArea", "tabor", Boot, 65, cmdWriteFirmwarePage, 0, 256, 0x3F00, stParamError)),
    [](const testing::TestParamInfo<TStrictCase>& i) { return std::string(i.param.Name); });

TEST(DevsimDevice, RandomBusyIsSeededAndEndsInTime)
{
    // Each run sends 40 version requests to a fresh device with busy chance 0.5 and at most 30 ms,
    // and records how many polls each request needed.
    auto run = [](uint64_t seed) {
        THost h;
        h.Dev.SetRandomBusy(0.5, 30, seed);
        std::vector<int> pattern;
        for (int i = 0; i < 40; ++i) {
            TParamRec rec;
            rec.SetCommand(cmdGetFirmwareVersion);
            EXPECT_EQ(h.Set(rec), 0);
            int polls = 0;
            TParamRec reply;
            for (;; ++polls) {
                EXPECT_EQ(h.Get(reply), 0);
                if (reply.RetCode() != stBusy) break;
                h.Advance(1ms);
                // Gives up once polls passes 30, so a device that stays busy ends the loop and
                // fails the check below.
                if (polls > 30) break;
            }
            EXPECT_EQ(reply.RetCode(), stDone); // busy for at most 30 ms, then the real reply
            EXPECT_EQ(reply.Data()[0], 2);
            pattern.push_back(polls);
        }
        // With chance 0.5 over 40 commands, the busy count must land between 6 and 34.
        EXPECT_GT(h.Dev.RandomBusyCount(), 5u);
        EXPECT_LT(h.Dev.RandomBusyCount(), 35u);
        return pattern;
    };
    // The same seed gives the same pattern, and another seed gives another.
    EXPECT_EQ(run(7), run(7));
    EXPECT_NE(run(7), run(8));

    THost never;
    // Chance 0 never makes a command busy.
    never.Dev.SetRandomBusy(0, 30, 7);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(never.Cmd(cmdGetFirmwareVersion).RetCode(), stDone);
    EXPECT_EQ(never.Dev.RandomBusyCount(), 0u);
}

TEST(DevsimDevice, ExtraInterfacesCarryKeyStrokesAndPointing)
{
    THost h("tabor", {.Extra = {TExtraInterface::Keyboard, TExtraInterface::Mouse}});
    auto intfs = h.Dev.Interfaces();
    // Extra interfaces come before the device's own, in the order given: keyboard 0, mouse 1,
    // speech interface 2.
    ASSERT_EQ(intfs.size(), 3u);
    EXPECT_EQ(intfs[0].Usage, UsageKeyboard);
    EXPECT_EQ(intfs[0].InputLength, 9);
    EXPECT_EQ(intfs[0].FeatureLength, 0);
    EXPECT_FALSE(intfs[0].Speech);
    EXPECT_EQ(intfs[1].Usage, UsageMouse);
    EXPECT_TRUE(intfs[2].Speech);
    EXPECT_EQ(h.Dev.SpeechInputInterface(), 2u);

    // SetTable loads the table directly, without the paged protocol.
    h.Dev.SetTable(Block({Action(ot_Button, 0, et_Press, at_Keyboard, {0x02, 2, 0x04, 0x05}),
                          Action(ot_Button, 0, et_Press, at_String, {0x0B, 0x8C}), // "hI"
                          Action(ot_Button, 0, et_Press, at_Mouse, {1, 5, 0xFD, 0}),
                          Action(ot_Button, 0, et_Press, at_Command, {ct_VoiceCommand, 0, 3, 0})}));
    // Drains earlier reports, so only the press's reports are counted.
    h.Dev.TakeExtraReports();
    h.Dev.ButtonEvent(0, et_Press);
    auto extra = h.Dev.TakeExtraReports();
    using V = std::vector<uint8_t>;
    const V up(8, 0);
    // Eight reports: key down and up, two string characters each down and up, then the mouse
    // report and its release.
    ASSERT_EQ(extra.size(), 8u);
    EXPECT_EQ(extra[0].Interface, 0u);
    EXPECT_EQ(extra[0].Bytes, (V{0x02, 0, 0x04, 0x05, 0, 0, 0, 0}));
    EXPECT_EQ(extra[1].Bytes, up);
    EXPECT_EQ(extra[2].Bytes, (V{0, 0, 0x0B, 0, 0, 0, 0, 0}));
    EXPECT_EQ(extra[4].Bytes, (V{0x02, 0, 0x0C, 0, 0, 0, 0, 0}));
    EXPECT_EQ(extra[6].Interface, 1u);
    EXPECT_EQ(extra[6].Bytes, (V{1, 5, 0xFD, 0}));
    EXPECT_EQ(extra[7].Bytes, (V{0, 0, 0, 0}));
    // The command action's report goes to the input reports, not to the extra interfaces.
    EXPECT_EQ(h.Dev.TakeInputReports().size(), 1u); // the command report goes its own way

    // A bootloader shows its one interface only.
    THost b("tabor", {.Bootloader = true, .Extra = {TExtraInterface::Keyboard}});
    // Extra interfaces do not appear in bootloader mode.
    EXPECT_EQ(b.Dev.Interfaces().size(), 1u);
}

TEST(DevsimDevice, ForeignDevicesStallEveryFeatureReport)
{
    // A foreign device is built from vendor, product, name and report length, with serial F1.
    TDevsimDevice f({0x046D, 0xC52B, "Unifying Receiver", 65}, "F1");
    EXPECT_TRUE(f.IsForeign());
    EXPECT_EQ(f.VendorID(), 0x046D);
    EXPECT_EQ(f.ProductID(), 0xC52B);
    EXPECT_EQ(f.ProductName(), "Unifying Receiver");
    ASSERT_EQ(f.Interfaces().size(), 1u);
    std::vector<uint8_t> rep(65, 0);
    rep[1] = cmdGetFirmwareVersion;
    EXPECT_EQ(f.SetFeature(rep.data(), rep.size(), TClock::now()), EPIPE);
    EXPECT_EQ(f.GetFeature(rep.data(), rep.size(), TClock::now()), EPIPE);
    // Both stalled attempts are counted.
    EXPECT_EQ(f.FeatureReportCount(), 2u);
    // A foreign device has no buttons to press.
    EXPECT_THROW(f.ButtonEvent(0, et_Press), std::runtime_error);
    EXPECT_NE(f.Describe().find("feature reports: 2 (all stalled)"), std::string::npos) << f.Describe();
}

TEST(DevsimDevice, FactoryButtonActionsSendCommandReports)
{
    THost h;
    // Drains earlier input reports.
    h.Dev.TakeInputReports();
    h.Dev.ButtonEvent(2, et_Press);
    h.Dev.ButtonEvent(2, et_Release);
    auto reps = h.Dev.TakeInputReports();
    ASSERT_EQ(reps.size(), 2u);
    EXPECT_EQ(reps[0].CmdType(), ct_JoystickButton);
    EXPECT_EQ(reps[0].Payload(), be_Press);
    // Button 2's bit in the mask: 1 << 2 = 0x0004.
    EXPECT_EQ(reps[0].BtnMask(), 0x0004);
    EXPECT_EQ(reps[1].Payload(), be_Release);
    // Button 10 is refused with an exception.
    EXPECT_THROW(h.Dev.ButtonEvent(10, et_Press), std::runtime_error);
}

TEST(DevsimDevice, StoredActionsRunInTableOrderAndStopAtTheEnd)
{
    THost h;
    // Kept in a variable so its bytes can be compared with the report it sends.
    auto voice = Action(ot_Button, 1, et_Click, at_Command, {ct_VoiceCommand, 0, 0x2A, 0x00});
    auto block = Block({
        Action(ot_Button, 1, et_Click, at_String,
               {0x0B, 0x08, 0x0F, 0x0F, 0x12, 0x2C, 0x1A, 0x12}),            // "hello wo"
        Action(ot_Button, 1, et_Click, at_String, {0x15, 0x0F, 0x07, 0x9E}), // "rld!"
        Action(ot_Button, 1, et_Click, at_Keyboard, {0, 2, 0xE1, 0x04}),
        Action(ot_Button, 1, et_Click, at_Mouse, {1, 5, 0xFD, 0}),
        Action(ot_Button, 1, et_Click, at_Joystick, {0, 0, 10, 0, 0xF6, 0xFF, 0x03, 0x00}),
        Action(ot_Button, 1, et_Click, at_LED, {2, lcMagenta, 4}),
        Action(ot_Button, 1, et_Click, at_Volume, {vtMute, vtSetLevel, 3, 0, 0, 2, 0, 80}), voice,
        Action(ot_Button, 1, et_All, at_Command, {ct_MicControl, 0, mct_MicOn, 0}),
        Action(ot_Button, 2, et_Click, at_LED, {0, lcRed, 0}), // another button: not run
    });
    // A record after the end marker must never run.
    block.resize(block.size() + 12);
    // This record follows the zero end record, so it must never run.
    Action(ot_Button, 1, et_Click, at_LED, {0, lcWhite, 0}).ToBytes(&block[block.size() - 12]);
    h.Dev.SetTable(block);
    h.Dev.TakeInputReports();
    // One click runs every matching record in table order. The et_All record matches too; the
    // button 2 record does not.
    h.Dev.ButtonEvent(1, et_Click);

    const TObservable& o = h.Dev.Observable();
    // The two string records join into one text.
    EXPECT_EQ(o.Text, "hello world!");
    ASSERT_EQ(o.Keys.size(), 1u);
    EXPECT_EQ(o.Keys[0], "0xE1+0x04");
    ASSERT_EQ(o.Mouse.size(), 1u);
    EXPECT_EQ(o.Mouse[0], "button 1 move 5,-3,0");
    EXPECT_EQ(o.JoyX, 10);
    EXPECT_EQ(o.JoyY, -10);
    EXPECT_EQ(o.JoyButtons, 3);
    EXPECT_EQ(o.Leds[2].Color, lcMagenta);
    EXPECT_EQ(o.Leds[2].Blink, 4);
    // LED 0 stays off: both records that would set it, the one for button 2 and the one past the
    // end, are skipped.
    EXPECT_EQ(o.Leds[0].Color, lcOff);
    EXPECT_TRUE(o.MicMuted);
    EXPECT_EQ(o.SpkLevel, 80);
    EXPECT_EQ(o.MicSteps, 3);
    EXPECT_EQ(o.SpkSteps, -2);
    auto reps = h.Dev.TakeInputReports();
    // Only the command actions send input reports: the voice command, then the mic control.
    ASSERT_EQ(reps.size(), 2u);
    EXPECT_EQ(std::memcmp(reps[0].Bytes, voice.Bytes, 8), 0); // bytes 4..11 of the record
    EXPECT_EQ(reps[1].CmdType(), ct_MicControl);
    EXPECT_EQ(reps[1].Payload(), mct_MicOn);
}

TEST(DevsimDevice, MicEventsAndSystemInitRunTheirActions)
{
    THost h;
    // With the factory table, a mic mute sets the muted flag and shows LED 0 red.
    h.Dev.MicEvent(et_Mute);
    EXPECT_TRUE(h.Dev.Observable().MicMuted);
    EXPECT_EQ(h.Dev.Observable().Leds[0].Color, lcRed); // factory: mute shows red
    h.Dev.MicEvent(et_Unplug);
    EXPECT_FALSE(h.Dev.Observable().MicPlugged);

    // A system init record whose command action sends a button event report.
    h.Dev.SetTable(
        Block({Action(ot_System, 0, et_Init, at_Command, {ct_ButtonEvent & 0xFF, 0, be_Init, 0})}));
    h.Dev.TakeInputReports();
    // Restarting and re-enumerating runs the init record, which sends exactly one report.
    h.Dev.Restart(h.Now);
    h.Reenumerate();
    auto reps = h.Dev.TakeInputReports();
    ASSERT_EQ(reps.size(), 1u);
    EXPECT_EQ(reps[0].CmdType(), ct_ButtonEvent);
}

TEST(DevsimDevice, ExecuteActionChangesStateAtOnce)
{
    THost h;
    auto led = Action(ot_none, 0, 0, at_LED, {1, lcYellow, 2});
    uint8_t bytes[12];
    led.ToBytes(bytes);
    TParamRec rec;
    rec.SetCommand(cmdExecuteAction);
    std::memcpy(rec.Data(), bytes, 12);
    // The action runs during the set itself; no get is needed to see it.
    ASSERT_EQ(h.Set(rec), 0);
    EXPECT_EQ(h.Dev.Observable().Leds[1].Color, lcYellow);
    EXPECT_EQ(h.Dev.Observable().Leds[1].Blink, 2);
}

TEST(DevsimDevice, MemorySurvivesSaveAndLoad)
{
    THost h("tabor", {.Serial = "KEEP000001", .FeatureReportLength = 265});
    auto block = Block({Action(ot_Button, 3, et_Press, at_LED, {0, lcCyan, 0})});
    ASSERT_EQ(h.Write(cmdWriteActionTable, block), 0);
    ASSERT_EQ(h.Cmd(cmdStoreActionTable).RetCode(), 0);
    std::string mem = h.Dev.SaveMemory();

    // The second host uses the default report length; only table and flash are compared.
    THost again("tabor", {.Serial = "KEEP000001"});
    again.Dev.LoadMemory(mem);
    EXPECT_EQ(again.Dev.Table(), h.Dev.Table());
    EXPECT_EQ(again.Dev.Flash(), h.Dev.Flash());
    // Malformed memory text throws instead of loading.
    EXPECT_THROW(again.Dev.LoadMemory("table 00ff"), std::runtime_error);
}

TEST(DevsimModels, TableCoversTheProductIds)
{
    EXPECT_EQ(DevsimModels().size(), 30u);
    EXPECT_EQ(FindDevsimModel("taborpro")->ProductID, 0x7201);
    EXPECT_EQ(FindDevsimModel("0x7803")->ProductName(), "Quarto 7803");
    // A bootloader product ID finds its application model.
    EXPECT_EQ(FindDevsimModel("7102")->ProductID, 0x7101);
    // A product ID that no model has gives null.
    EXPECT_EQ(FindDevsimModel("7104"), nullptr);
    EXPECT_EQ(FindDevsimModel("nonsense"), nullptr);
    for (auto& m : DevsimModels())
        EXPECT_EQ(m.BootloaderID == 0x7102, m.ProductID == 0x7101);
}
