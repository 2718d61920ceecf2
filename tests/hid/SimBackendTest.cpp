// The HID layer over the emulator daemon (in-process server on a private
// socket): enumeration, command exchanges, input reports, re-enumeration,
// devices that go in the middle of a read or a transfer, and the trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "common/TestEnv.h"
#include "device/umcConsts.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "hid/HidController.h"

using namespace tvx::hid;
using namespace tvx::devsim;

namespace {

// Each test gets its own temporary folder, an emulator daemon thread serving a socket inside it,
// and a control client on that socket for plugging, unplugging and faults. The controller under
// test is made only by Open. Events collects "+name" per arrival and "-name" per removal, so
// Events[0] is the arrival found by the first Enumerate.
struct SimFixture : testing::Test {
    tvxtest::TempDir Dir;
    std::unique_ptr<TDevsimServerThread> Server;
    std::unique_ptr<TDevsimClient> Ctl;
    std::unique_ptr<THidController> Hid;
    std::vector<std::string> Events;

    void SetUp() override
    {
        TServerOptions o;
        o.SocketPath = (Dir / "devsim.sock").string();
        // These delays are kept short so tests that wait for removals and re-arrivals finish well
        // inside Pump's budget.
        o.LeaveDelayMs = 5;
        o.ReenumDelayMs = 20;
        Server = std::make_unique<TDevsimServerThread>(o);
        Ctl = std::make_unique<TDevsimClient>(o.SocketPath);
    }
    // Tests plug their devices before calling this. The handlers are set before Enumerate so the
    // interfaces it finds are recorded in Events as arrivals.
    void Open()
    {
        Hid = std::make_unique<THidController>(CreateSimBackend(Server->SocketPath()));
        Hid->OnArrival = [this](const THidInterfacePtr& i) { Events.push_back("+" + i->ProductName()); };
        Hid->OnRemoval = [this](const THidInterfacePtr& i) { Events.push_back("-" + i->ProductName()); };
        Hid->Enumerate();
    }
    // Runs event processing in 25 ms waits until done() holds, for at most 400 rounds (about ten
    // seconds). done() is asked once more at the end, so a condition met in the last round still
    // counts.
    bool Pump(const std::function<bool()>& done)
    {
        for (int i = 0; i < 400 && !done(); ++i)
            Hid->WaitAndProcess(25);
        return done();
    }
    // Skips input-only interfaces, such as index 0 of a unit plugged with --input-first. Returns
    // null when no interface has a feature report.
    THidInterfacePtr FeatureIntf()
    {
        for (auto& i : Hid->Interfaces())
            if (i->FeatureReportLength()) return i;
        return nullptr;
    }
    // One command with its reply, as the device link sends it.
    TParamRec Command(THidInterface& i, uint8_t cmd, uint16_t p1 = 0, uint32_t p2 = 0)
    {
        // Byte 0 stays 0 as the report ID and the record starts at byte 1, so a 65-byte report
        // carries 64 record bytes.
        std::vector<uint8_t> rep(i.FeatureReportLength(), 0);
        TParamRec rec;
        rec.SetCommand(cmd);
        rec.SetParam1(p1);
        rec.SetParam2(p2);
        std::memcpy(rep.data() + 1, rec.FeatureData, rep.size() - 1);
        THidStatus st = i.SetFeature(rep.data(), rep.size());
        EXPECT_TRUE(st.Ok()) << st.Text;
        // Reads the reply again while it says busy, into a cleared buffer each time. A failed get
        // ends the loop with the record last copied.
        do {
            std::fill(rep.begin(), rep.end(), 0);
            st = i.GetFeature(rep.data(), rep.size());
            EXPECT_TRUE(st.Ok()) << st.Text;
            std::memcpy(rec.FeatureData, rep.data() + 1, rep.size() - 1);
        } while (st.Ok() && rec.RetCode() == stBusy);
        return rec;
    }
};

} // namespace

// Interfaces come back in plug order. The two-interface unit gives index 0 (9-byte input, no
// feature) and index 1 (65-byte feature). The unit plugged with a 265-byte report gives index 2.
TEST_F(SimFixture, TwoInterfacesShareTheProductNameAndHaveTheirLengths)
{
    Ctl->Plug("tabor", {"--interfaces", "two", "--input-first", "--serial", "T1"});
    Ctl->Plug("palmer", {"--report", "265"});
    Open();
    auto list = Hid->Interfaces();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]->ProductName(), "Tabor 7203");
    EXPECT_EQ(list[0]->InputReportLength(), 9);
    EXPECT_EQ(list[0]->FeatureReportLength(), 0);
    EXPECT_EQ(list[1]->ProductName(), "Tabor 7203");
    EXPECT_EQ(list[1]->FeatureReportLength(), 65);
    EXPECT_EQ(list[1]->SerialNumber(), "T1");
    EXPECT_EQ(list[1]->VendorID(), 0x2958);
    EXPECT_EQ(list[1]->ProductID(), 0x7203);
    EXPECT_EQ(list[1]->Manufacturer(), "Orvane");
    EXPECT_NE(list[0]->InstanceId(), list[1]->InstanceId());
    EXPECT_EQ(list[2]->FeatureReportLength(), 265);
    EXPECT_EQ(list[2]->InputReportLength(), 9);
    EXPECT_EQ(Hid->BackendName(), "sim");
    // The interfaces of one emulated device share their parent, as on USB.
    EXPECT_EQ(list[0]->Attributes().ParentId, list[1]->Attributes().ParentId);
    EXPECT_NE(list[0]->Attributes().ParentId, list[2]->Attributes().ParentId);
    // rfind starting at position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(list[0]->Attributes().ParentId.rfind("devsim:", 0), 0u);
}

// Without a USB serial both units show an empty serial and the same product name. Only the parent
// ID still tells them apart, while the daemon's listing keeps the serial.
TEST_F(SimFixture, UnitWithoutUsbSerialNumber)
{
    Ctl->Plug("tabor", {"--serial", "U1", "--no-usb-serial"});
    Ctl->Plug("tabor", {"--serial", "U2", "--no-usb-serial"});
    Open();
    auto list = Hid->Interfaces();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->SerialNumber(), "");
    EXPECT_EQ(list[1]->SerialNumber(), "");
    EXPECT_EQ(list[0]->ProductName(), list[1]->ProductName());
    EXPECT_NE(list[0]->Attributes().ParentId, list[1]->Attributes().ParentId);
    EXPECT_NE(Ctl->List().find("U2"), std::string::npos); // still its name for devsim
}

TEST_F(SimFixture, CommandExchangeAndBusyPolling)
{
    int id = Ctl->Plug("tabor");
    Open();
    auto f = FeatureIntf();
    ASSERT_TRUE(f);
    // Command polls through busy replies, so 0 here is the final return code. The version is read
    // from data byte 0 and a big-endian 16-bit value at data offset 2.
    TParamRec v = Command(*f, cmdGetFirmwareVersion);
    EXPECT_EQ(v.RetCode(), 0);
    EXPECT_EQ(v.Data()[0], 2);
    EXPECT_EQ(tvx::GetBE16(v.Data() + 2), 776);

    // The reply sent along with the set must say busy, and later gets done.
    Ctl->Fault(id, {"busy", "30", "1"});
    // One raw set and get with no polling. rep[1] is the record's command byte and rep[2] its
    // return-code byte, which reads busy right after the fault.
    std::vector<uint8_t> rep(65, 0);
    rep[1] = cmdGetCapabilities;
    ASSERT_TRUE(f->SetFeature(rep.data(), rep.size()).Ok());
    ASSERT_TRUE(f->GetFeature(rep.data(), rep.size()).Ok());
    EXPECT_EQ(rep[2], stBusy);
    TParamRec caps = Command(*f, cmdGetCapabilities);
    EXPECT_EQ(caps.RetCode(), 0);
    EXPECT_EQ(caps.Data()[9], 10); // buttons

    // With count 2, the next two gets fail with code 71 and the third succeeds, as the three gets
    // below check.
    Ctl->Fault(id, {"getfail", "2", "71"});
    ASSERT_TRUE(f->SetFeature(rep.data(), rep.size()).Ok());
    THidStatus st = f->GetFeature(rep.data(), rep.size());
    EXPECT_EQ(st.Code, 71);
    EXPECT_EQ(f->GetFeature(rep.data(), rep.size()).Code, 71);
    EXPECT_TRUE(f->GetFeature(rep.data(), rep.size()).Ok());
}

TEST_F(SimFixture, ButtonPressReachesTheHandler)
{
    int id = Ctl->Plug("tabor", {"--interfaces", "two"});
    Open();
    std::vector<std::vector<uint8_t>> got;
    // Only interfaces with input reports get a handler. The report ID arrives as its own argument,
    // and the data is the other 8 bytes of the 9-byte report.
    for (auto& i : Hid->Interfaces())
        if (i->InputReportLength())
            i->SetDataHandler([&](THidInterface&, uint8_t rid, const uint8_t* d, size_t n) {
                EXPECT_EQ(rid, 0);
                got.emplace_back(d, d + n);
            });
    Ctl->Press(id, 3);
    Ctl->Button(id, "release", 3);
    ASSERT_TRUE(Pump([&] { return got.size() == 2; }));
    EXPECT_EQ(got[0], (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 8, 0}));
    EXPECT_EQ(got[1], (std::vector<uint8_t>{0, 0, 2, 0, 0, 0, 8, 0}));
}

TEST_F(SimFixture, EnterBootloaderIsRemovalThenArrivalOfTheBootloader)
{
    Ctl->Plug("tabor");
    Open();
    auto f = FeatureIntf();
    std::vector<uint8_t> rep(65, 0);
    rep[1] = cmdEnterBootloader;
    ASSERT_TRUE(f->SetFeature(rep.data(), rep.size()).Ok());
    // Three events, all delivered during Pump: the arrival from Open, the removal, then the
    // arrival of the bootloader.
    ASSERT_TRUE(Pump([&] { return Events.size() == 3; }));
    EXPECT_EQ(Events[1], "-Tabor 7203");
    EXPECT_EQ(Events[2], "+Corvel 7G Bootloader");
    auto b = FeatureIntf();
    ASSERT_TRUE(b);
    EXPECT_EQ(b->ProductID(), 0x7002);
    EXPECT_EQ(b->FeatureReportLength(), 265);
    EXPECT_EQ(b->InputReportLength(), 0);
    // The old interface is gone for good.
    EXPECT_EQ(f->SetFeature(rep.data(), rep.size()).Code, ENODEV);
}

TEST_F(SimFixture, UnplugWhileReadingIsARemoval)
{
    int id = Ctl->Plug("tabor");
    Open();
    auto i = Hid->Interfaces().at(0);
    i->SetDataHandler([](THidInterface&, uint8_t, const uint8_t*, size_t) {});
    Ctl->Unplug(id);
    // Unplugging while a data handler is set ends in a removal. The old interface object then
    // reports IsGone and the controller lists nothing.
    ASSERT_TRUE(Pump([&] { return Events.size() == 2; }));
    EXPECT_EQ(Events[1], "-Tabor 7203");
    EXPECT_TRUE(i->IsGone());
    EXPECT_TRUE(Hid->Interfaces().empty());
}

TEST_F(SimFixture, UnplugInTheMiddleOfATransfer)
{
    int id = Ctl->Plug("tabor");
    Open();
    auto f = FeatureIntf();
    // With unplug-after 3, the first set, get and set go through. The fourth exchange fails with
    // ENODEV, carrying the system's text for that code, and the removal follows during Pump.
    Ctl->Fault(id, {"unplug-after", "3"});
    std::vector<uint8_t> rep(65, 0);
    rep[1] = cmdReadActionTable;
    rep[3] = 56;
    EXPECT_TRUE(f->SetFeature(rep.data(), rep.size()).Ok());
    EXPECT_TRUE(f->GetFeature(rep.data(), rep.size()).Ok());
    EXPECT_TRUE(f->SetFeature(rep.data(), rep.size()).Ok());
    THidStatus st = f->GetFeature(rep.data(), rep.size());
    EXPECT_EQ(st.Code, ENODEV);
    EXPECT_EQ(st.Text, "No such device");
    ASSERT_TRUE(Pump([&] { return Events.size() == 2; }));
    EXPECT_EQ(Events[1], "-Tabor 7203");
}

TEST_F(SimFixture, MissingDaemonIsAnEnumerationError)
{
    // Nothing listens on this socket, so Enumerate must throw, with the path in the message. FAIL
    // marks a normal return.
    THidController c(CreateSimBackend((Dir / "nobody.sock").string()));
    try {
        c.Enumerate();
        FAIL();
    } catch (const EHidError& e) {
        EXPECT_NE(std::string(e.what()).find("nobody.sock"), std::string::npos);
    }
}

TEST_F(SimFixture, TraceWritesEveryExchangeAndReport)
{
    std::string trace = (Dir / "hid.trace").string();
    // The variable is set only around Open, so the trace is taken only if it is read while the
    // controller is made or enumerates.
    setenv("TARNVOX_HID_TRACE", trace.c_str(), 1);
    int id = Ctl->Plug("tabor");
    Open();
    unsetenv("TARNVOX_HID_TRACE");
    auto f = FeatureIntf();
    int got = 0;
    f->SetDataHandler([&](THidInterface&, uint8_t, const uint8_t*, size_t) { ++got; });
    Command(*f, cmdGetFirmwareVersion);
    Ctl->Press(id, 0);
    ASSERT_TRUE(Pump([&] { return got == 1; }));
    // Destroying the controller first makes sure all it wrote is in the file before it is read.
    Hid.reset();
    std::string t = tvxtest::ReadFile(trace);
    EXPECT_NE(t.find("ARRIVAL devsim:"), std::string::npos) << t;
    EXPECT_NE(t.find("SET devsim:1:0:1 len 65: 00 03"), std::string::npos) << t;
    EXPECT_NE(t.find("GET devsim:1:0:1 len 65: 00 03 00 00 00 00 00 00 00 02 02 03 08"), std::string::npos)
        << t;
    // Trace lines give direction, interface ID, length and hex bytes. IN has 9 bytes because it
    // keeps the report ID byte.
    EXPECT_NE(t.find("IN  devsim:1:0:1 len 9: 00 00 00 01 00 00 00 01 00"), std::string::npos) << t;
}
