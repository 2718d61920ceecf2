// The hidraw backend for real, under umockdev: libudev enumeration, report
// lengths from the descriptor, feature ioctls, input reads, hotplug.
#include <gtest/gtest.h>

#include <cstring>

#include "UmockdevBed.h"
#include "common/TestEnv.h"
#include "hid/HidController.h"

using namespace tvx::hid;

namespace {

// A fixture descriptor as raw bytes, for the bed's device nodes.
std::vector<uint8_t> Descriptor(const char* name)
{
    std::string s = tvxtest::ReadFile(tvxtest::Fixture(std::string("hid/") + name));
    return {s.begin(), s.end()};
}

// Each test adds nodes to the umockdev bed first and then calls Open; Events logs "+path" on
// arrival and "-path" on removal.
struct Hidraw : testing::Test {
    tvxtest::TUmockdevBed Bed;
    std::unique_ptr<THidController> Hid;
    std::vector<std::string> Events;

    void Open()
    {
        Hid = std::make_unique<THidController>(CreateHidrawBackend());
        Hid->OnArrival = [this](const THidInterfacePtr& i) { Events.push_back("+" + i->Attributes().Path); };
        Hid->OnRemoval = [this](const THidInterfacePtr& i) { Events.push_back("-" + i->Attributes().Path); };
        // Devices already present arrive through OnArrival here, so after Open Events holds one
        // entry per accepted node.
        Hid->Enumerate();
    }
    bool Pump(const std::function<bool()>& done)
    {
        // Up to 400 waits of 25 ms, about 10 seconds, then returns whether done holds.
        for (int i = 0; i < 400 && !done(); ++i)
            Hid->WaitAndProcess(25);
        return done();
    }
};

} // namespace

TEST_F(Hidraw, EnumeratesWithAttributesFromUdevAndTheDescriptor)
{
    Bed.Add(0, "tabor", Descriptor("vendor-feature64.bin"), "SN-A");
    Bed.Add(1, "palmer", Descriptor("vendor-feature264.bin"), "SN-B");
    Bed.Add(2, "bracer", Descriptor("truncated.bin"), "SN-C"); // refused
    Open();
    EXPECT_EQ(Hid->BackendName(), "hidraw");
    auto list = Hid->Interfaces();
    // The truncated descriptor is refused, leaving two interfaces. They are sorted by path so the
    // checks do not depend on enumeration order.
    ASSERT_EQ(list.size(), 2u);
    std::sort(list.begin(), list.end(),
              [](auto& a, auto& b) { return a->Attributes().Path < b->Attributes().Path; });
    EXPECT_EQ(list[0]->Attributes().Path, "/dev/hidraw0");
    EXPECT_EQ(list[0]->VendorID(), 0x2958);
    EXPECT_EQ(list[0]->ProductID(), 0x7203);
    EXPECT_EQ(list[0]->ProductName(), "Tabor 7203");
    EXPECT_EQ(list[0]->SerialNumber(), "SN-A");
    // Lengths include the report ID byte: 9 for input and 65 for feature.
    EXPECT_EQ(list[0]->InputReportLength(), 9);
    EXPECT_EQ(list[0]->FeatureReportLength(), 65);
    EXPECT_NE(list[0]->InstanceId().find("hidraw0"), std::string::npos);
    EXPECT_EQ(list[1]->ProductID(), 0x7701);
    EXPECT_EQ(list[1]->FeatureReportLength(), 265);
}

// The USB device is what the interfaces of one unit share: the device
// manager tells units of one model apart by it.
TEST_F(Hidraw, InterfacesNameTheirUsbDevice)
{
    // The returned ID is what interfaces under that USB device must report as ParentId.
    std::string usb1 = Bed.AddUsbDevice("1-2", "Tabor 7203");
    std::string usb2 = Bed.AddUsbDevice("1-3", "Tabor 7203");
    Bed.Add(0, "tabor", Descriptor("vendor-feature64.bin"), "", usb1);
    Bed.Add(1, "tabor", Descriptor("vendor-feature64.bin"), "", usb2);
    Bed.Add(2, "tabor", Descriptor("vendor-feature64.bin"), "", ""); // no USB device above it
    Open();
    auto list = Hid->Interfaces();
    ASSERT_EQ(list.size(), 3u);
    std::sort(list.begin(), list.end(),
              [](auto& a, auto& b) { return a->Attributes().Path < b->Attributes().Path; });
    EXPECT_EQ(list[0]->Attributes().ParentId, usb1);
    EXPECT_EQ(list[1]->Attributes().ParentId, usb2);
    // With no USB device above it, ParentId is empty.
    EXPECT_EQ(list[2]->Attributes().ParentId, "");
    EXPECT_EQ(list[0]->ProductName(), "Tabor 7203");
    EXPECT_EQ(list[0]->Manufacturer(), "Orvane");
}

TEST_F(Hidraw, FeatureExchangeReachesTheFirmwareModel)
{
    Bed.Add(0, "tabor", Descriptor("vendor-feature64.bin"));
    Open();
    auto i = Hid->Interfaces().at(0);
    std::vector<uint8_t> rep(65, 0);
    rep[1] = 3; // firmware version
    // The buffer is zeroed before the Get, so any nonzero byte read back comes from the device
    // model.
    THidStatus st = i->SetFeature(rep.data(), rep.size());
    ASSERT_TRUE(st.Ok()) << st.Text;
    std::fill(rep.begin(), rep.end(), 0);
    st = i->GetFeature(rep.data(), rep.size());
    ASSERT_TRUE(st.Ok()) << st.Text;
    EXPECT_EQ(rep[1], 3);
    EXPECT_EQ(rep[2], 0);
    EXPECT_EQ(rep[9], 2);
    EXPECT_EQ(rep[10], 2);
    EXPECT_EQ(rep[11] << 8 | rep[12], 776);
    rep[0] = 5; // a report ID the device does not have
    // Report ID 5 is absent from the descriptor, and the exchange fails with EPIPE.
    EXPECT_EQ(i->SetFeature(rep.data(), rep.size()).Code, EPIPE);
}

TEST_F(Hidraw, InputReportsAndRemoval)
{
    auto& node = Bed.Add(0, "tabor", Descriptor("vendor-feature64.bin"));
    Open();
    auto i = Hid->Interfaces().at(0);
    std::vector<std::vector<uint8_t>> got;
    i->SetDataHandler([&](THidInterface&, uint8_t id, const uint8_t* d, size_t n) {
        // The descriptor uses no report IDs, so reports arrive with ID 0 and 8 bytes, one fewer
        // than the input length of 9.
        EXPECT_EQ(id, 0);
        got.emplace_back(d, d + n);
    });
    Bed.With(node, [](tvx::devsim::TDevsimDevice& d) { d.ButtonEvent(1, et_Press); });
    ASSERT_TRUE(Pump([&] { return got.size() == 1; }));
    EXPECT_EQ(got[0], (std::vector<uint8_t>{0, 0, 1, 0, 0, 0, 2, 0}));

    Bed.Remove(node);
    // Events[0] is the arrival from Open, so the removal is the second entry. The interface still
    // held in i stays valid and reports IsGone.
    ASSERT_TRUE(Pump([&] { return Events.size() == 2; }));
    EXPECT_EQ(Events[1], "-/dev/hidraw0");
    EXPECT_TRUE(Hid->Interfaces().empty());
    EXPECT_TRUE(i->IsGone());
}

TEST_F(Hidraw, HotplugArrivalThroughTheMonitor)
{
    Bed.Add(0, "tabor", Descriptor("vendor-feature64.bin"));
    Open();
    ASSERT_EQ(Events.size(), 1u);
    auto& second = Bed.Add(1, "quarto", Descriptor("vendor-feature264.bin"), "SN-Q");
    // The node is added after Open, so its arrival must come through the monitor's add uevent, not
    // through enumeration.
    Bed.Uevent(second, "add");
    ASSERT_TRUE(Pump([&] { return Events.size() == 2; }));
    EXPECT_EQ(Events[1], "+/dev/hidraw1");
}
