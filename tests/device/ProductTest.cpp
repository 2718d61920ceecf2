// One product against the emulated firmware: identity, details, capability
// overrides, versions, bootloader identity, the Sorrel fixed record, the
// action table and the firmware facts.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "actions/umcActions.h"
#include "device/DeviceTestKit.h"
#include "device/umcHIDManager.h"

using tvxtest::TRigPlug;
using tvxtest::TSimRig;

namespace {

class Product : public ::testing::Test {
protected:
    // Plugs one device, then builds the manager so that it adopts the device at creation, and
    // returns the only product.
    TmcHIDProduct* Adopt(const std::string& model, TRigPlug plug = {})
    {
        Id = Rig.Plug(model, plug);
        Manager = std::make_unique<TmcHIDManager>(Rig.Backend());
        EXPECT_EQ(1, Manager->ProductCount());
        return Manager->GetProduct(0);
    }
    // Edits the replies to one command.
    void OnReplyTo(uint8_t command, std::function<void(TParamRec&)> edit)
    {
        // The reply is edited in place. Byte 1 of the reply holds the command, and from byte 1 on
        // it is copied into a TParamRec, at most TParamRec::Size bytes.
        Rig.OnGetReply = [command, edit](int, uint8_t* r, size_t len) {
            if (r[1] != command) return;
            TParamRec rec;
            std::memcpy(rec.FeatureData, r + 1, std::min(len - 1, TParamRec::Size));
            edit(rec);
            // The edited record is copied back over the same bytes of the reply.
            std::memcpy(r + 1, rec.FeatureData, std::min(len - 1, TParamRec::Size));
        };
    }

    tvxtest::TRecordingUI UI;
    TSimRig Rig;
    // The rig ID of the device that Adopt plugged.
    int Id = 0;
    std::unique_ptr<TmcHIDManager> Manager;
};

TEST_F(Product, IdentityComesFromTheInterface)
{
    TRigPlug plug;
    plug.Options.Serial = "TB0001";
    TmcHIDProduct* p = Adopt("7205", plug);
    EXPECT_EQ("TmcTabor", std::string(p->ClassType()->ClassName));
    // Description, manufacturer, serial and the vendor and product IDs, with their hex strings,
    // come from the plugged interface.
    EXPECT_EQ("Tabor 7205", p->Description());
    EXPECT_EQ("Orvane", p->Manufacturer());
    EXPECT_EQ("TB0001", p->GetSerialNumber());
    EXPECT_EQ(0x2958, p->VendorID());
    EXPECT_EQ("2958", p->GetVendorIDStr());
    EXPECT_EQ("7205", p->GetProductIDStr());
    EXPECT_EQ(0x7205, p->GetProductID());
    EXPECT_TRUE(p->IsValid());
    EXPECT_FALSE(p->IsSorrel());
    EXPECT_NE(0u, p->UID());
    EXPECT_TRUE(p->Added()); // usable at creation: counted as announced, without an event
    // One interface serves both roles, so the feature device and the input device are the same
    // object.
    EXPECT_EQ(p->FeatureDevice(), p->InputDevice());
    EXPECT_EQ(1, p->DeviceCount());
}

TEST_F(Product, UIDsAreUniqueAndNeverReused)
{
    std::set<uint32_t> seen;
    // Devices stay plugged across iterations, so the three managers see 1, 2 and 3 products in
    // turn.
    for (const char* model : {"tabor", "treadle", "bracer"}) {
        Rig.Plug(model);
        TmcHIDManager m(Rig.Backend());
        for (int i = 0; i < m.ProductCount(); ++i)
            seen.insert(m.GetProduct(i)->UID());
    }
    // All six products, 1 + 2 + 3, got distinct UIDs, and none of them is 0.
    EXPECT_EQ(1u + 2u + 3u, seen.size()); // every manager made new objects
    EXPECT_EQ(0u, seen.count(0));
}

TEST_F(Product, BlankHidSerialFallsBackToTheDetails)
{
    TRigPlug plug;
    // The details hold "AB 12" padded with NULs, and the HID serial is all spaces.
    plug.Options.Serial = std::string("AB 12\0\0\0\0\0", 10);
    plug.HidSerial = "   ";
    TmcHIDProduct* p = Adopt("tabor", plug);
    // The blank HID serial is passed over, and the details' serial comes back with its space and
    // NULs dropped, giving "AB12".
    EXPECT_EQ("AB12", p->GetSerialNumber());
}

TEST_F(Product, ScrambledDetailsAreReadPlain)
{
    TRigPlug plug;
    plug.Options.Scrambled = true;
    plug.Options.BLBuildNo = 700;
    TmcHIDProduct* p = Adopt("tabor", plug);
    // The device stores the details in scrambled form, so its magic ID is not ORV2 in storage.
    ASSERT_NE(0, std::memcmp(Rig.Device(Id).StoredDetails().MagicID(), "ORV2", 4));
    TDevDetailRec d;
    p->GetDevDetails(d);
    EXPECT_TRUE(p->DevDetailsValid());
    EXPECT_EQ(0, std::memcmp(d.MagicID(), "ORV2", 4));
    EXPECT_EQ(0x7203, d.ProductID());
    EXPECT_EQ(0x7002, d.BootloaderID());
    // Hardware version 123 is shown as "1.23".
    EXPECT_EQ(123, p->GetHardwareVersion());
    EXPECT_EQ("1.23", p->GetHardwareVersionStr());
    EXPECT_EQ(12, p->GetConfigurablePartCount());
}

TEST_F(Product, DetailsThatCannotBeReadGiveTheFallbackRecord)
{
    // Every details read replies stFault, so the product falls back to a record built from what it
    // already knows.
    OnReplyTo(cmdReadDevDetails, [](TParamRec& r) { r.SetRetCode(stFault); });
    TmcHIDProduct* p = Adopt("7207");
    TDevDetailRec d;
    p->GetDevDetails(d);
    EXPECT_FALSE(p->DevDetailsValid());
    // The fallback keeps the product and bootloader IDs but has a blank magic ID, zero versions,
    // no date and an all-NUL serial.
    EXPECT_EQ(0x7207, d.ProductID());
    EXPECT_EQ(0x7002, d.BootloaderID());
    EXPECT_EQ(0, std::memcmp(d.MagicID(), "    ", 4));
    EXPECT_EQ(0, d.HardwareVersion());
    EXPECT_EQ(0, d.NumConfigComp());
    EXPECT_EQ(0, d.BLVersion());
    EXPECT_EQ(0.0, d.GetDate(TDevDetailRec::oDateShipped));
    EXPECT_EQ(std::string(10, '\0'), std::string(reinterpret_cast<const char*>(d.DevSerialNumber()), 10));
    EXPECT_EQ("0.0", p->GetBootloaderVersionStr());
    // Read once: a later call does not ask again until forced.
    Rig.ResetCounts();
    p->GetDevDetails(d);
    // A second GetDevDetails sends nothing, so a failed read is cached like a good one.
    EXPECT_EQ(0u, Rig.Sets(Id));
    Rig.OnGetReply = nullptr;
    p->ForceUpdateDeviceDetails();
    EXPECT_TRUE(p->DevDetailsValid());
    // Once the fault hook is removed, the forced update reads valid details using five set
    // reports.
    EXPECT_EQ(5u, Rig.Sets(Id));
}

TEST_F(Product, SavedDetailsGoScrambledAndReadBackPlain)
{
    TmcHIDProduct* p = Adopt("tabor");
    TDevDetailRec d;
    p->GetDevDetails(d);
    // A bootloader version of 0x0201 with build 0 is shown as "2.1", with the build left out.
    d.SetBLVersion(0x0201);
    d.SetBLBuildNo(0);
    std::memcpy(d.MagicID(), "ORV1", 4);
    p->SaveDevDetails(d);
    // The device holds it scrambled; the cache keeps the old record until forced.
    EXPECT_NE(0, std::memcmp(Rig.Device(Id).StoredDetails().MagicID(), "ORV1", 4));
    // The product still shows the cached "1.5.700", from the old record, until the details are
    // forced to update.
    EXPECT_EQ("1.5.700", p->GetBootloaderVersionStr());
    p->ForceUpdateDeviceDetails();
    EXPECT_EQ("2.1", p->GetBootloaderVersionStr());
}

struct TCapCase {
    const char* Name;
    // Only version 1 is honoured. Versions 0 and 2 leave the model's own values.
    uint8_t Version;
    uint16_t Features;
    uint8_t Buttons, Leds, Bootloader;
    int WantButtons, WantLeds;
    bool WantMic, WantSpeaker, WantBootloader;
};

class Capabilities : public Product, public ::testing::WithParamInterface<TCapCase> {};

TEST_P(Capabilities, Version1OverridesTheModel)
{
    const TCapCase& c = GetParam();
    // The capability reply's data is replaced by a 12-byte record built from the case.
    OnReplyTo(cmdGetCapabilities, [&](TParamRec& r) {
        TDevCapabilityRec cap;
        cap.SetCapVersion(c.Version);
        cap.SetFeatures(c.Features);
        cap.SetNumButtons(c.Buttons);
        cap.SetNumLeds(c.Leds);
        cap.SetIsBootloader(c.Bootloader);
        std::memcpy(r.Data(), cap.Bytes, 12);
    });
    TmcHIDProduct* p = Adopt("tabor");
    EXPECT_EQ(c.WantButtons, p->GetButtonCount());
    EXPECT_EQ(c.WantLeds, p->GetLedCount());
    EXPECT_EQ(c.WantMic, p->GetHasMicrophone());
    EXPECT_EQ(c.WantSpeaker, p->GetHasSpeaker());
    EXPECT_EQ(c.WantBootloader, p->GetIsBootloader());
    // The maximum action count stays the model's 532 whatever the device reports.
    EXPECT_EQ(532, p->GetMaxActionCount()); // never from the device
    EXPECT_TRUE(p->DevCapsValid());         // it came from the device, whatever its version
}

// Feature bit 3 (value 8) gives a speaker without a microphone, and bit 4 (value 16) gives a
// microphone without a speaker.
INSTANTIATE_TEST_SUITE_P(
    Cases, Capabilities,
    ::testing::Values(TCapCase{"SpeakerWithoutMic", 1, 1 << 3, 4, 1, 0, 4, 1, false, true, false},
                      TCapCase{"MicOnly", 1, 1 << 4, 10, 3, 0, 10, 3, true, false, false},
                      TCapCase{"SaysBootloader", 1, 0, 0, 0, 1, 0, 0, false, false, true},
                      TCapCase{"Version2Ignored", 2, 0, 1, 1, 1, 10, 3, true, true, false},
                      TCapCase{"Version0Ignored", 0, 0, 1, 1, 1, 10, 3, true, true, false}),
    [](const ::testing::TestParamInfo<TCapCase>& i) { return std::string(i.param.Name); });

TEST_F(Product, FailedCapabilityReadLeavesTheModelsSpecs)
{
    // A stParamError reply leaves the capabilities invalid with CapVersion 0. The treadle keeps
    // its model's 4 buttons.
    OnReplyTo(cmdGetCapabilities, [](TParamRec& r) { r.SetRetCode(stParamError); });
    TmcHIDProduct* p = Adopt("treadle");
    EXPECT_FALSE(p->DevCapsValid());
    EXPECT_EQ(0, p->DevCaps().CapVersion());
    EXPECT_EQ(4, p->GetButtonCount());
}

struct TFirmwareCase {
    uint8_t Bytes[4];
    const char* Text;
};

class FirmwareVersion : public Product, public ::testing::WithParamInterface<TFirmwareCase> {};

TEST_P(FirmwareVersion, ReplyBytesMakeTheText)
{
    const auto& c = GetParam();
    OnReplyTo(cmdGetFirmwareVersion, [&](TParamRec& r) { std::memcpy(r.Data(), c.Bytes, 4); });
    TmcHIDProduct* p = Adopt("tabor");
    EXPECT_EQ(c.Text, p->GetFirmwareVersionStr());
}

// The reply bytes {2, 2, 0x03, 0x25} read as 2.2 with build 0x0325 = 805. A build of 0 is left
// out, as in "1.4". All zeros give "(not available)".
INSTANTIATE_TEST_SUITE_P(Cases, FirmwareVersion,
                         ::testing::Values(TFirmwareCase{{2, 2, 0x03, 0x25}, "2.2.805"},
                                           TFirmwareCase{{1, 4, 0, 0}, "1.4"},
                                           TFirmwareCase{{0, 0, 0, 0}, "(not available)"}));

TEST_F(Product, FirmwareVersionOfASilentDeviceIsNotAvailable)
{
    TmcHIDProduct* p = Adopt("tabor");
    EXPECT_EQ("2.2.776", p->GetFirmwareVersionStr());
    // With a StatusCount of -1, the device keeps replying stFault for the rest of the test.
    Rig.Device(Id).Faults().Status = stFault;
    Rig.Device(Id).Faults().StatusCount = -1;
    EXPECT_EQ(0u, p->GetDeviceFirmwareVersion());
    EXPECT_EQ("(not available)", p->GetFirmwareVersionStr());
    TMCUInfoRec info;
    info.SetMCUPartNo(0x1234);
    // GetMCUInfo reports the failure and leaves the caller's record as it was, so 0x1234 stays.
    EXPECT_FALSE(p->GetMCUInfo(info));
    EXPECT_EQ(0x1234, info.MCUPartNo());
}

TEST_F(Product, MCUInfoIsTheReplyRecord)
{
    TmcHIDProduct* p = Adopt("tabor");
    TMCUInfoRec info;
    EXPECT_TRUE(p->GetMCUInfo(info));
    EXPECT_EQ(0x0F41, info.MCUPartNo());
}

TEST_F(Product, BootloaderTakesTheIdentityOfItsApplication)
{
    TRigPlug plug;
    plug.Options.Bootloader = true;
    // Adopting with model "7203" in bootloader mode gives the TmcCorvel7GBL class and no input
    // interface.
    TmcHIDProduct* p = Adopt("7203", plug);
    EXPECT_EQ("TmcCorvel7GBL", std::string(p->ClassType()->ClassName));
    EXPECT_EQ(nullptr, p->InputDevice());
    EXPECT_TRUE(p->IsValid());
    EXPECT_TRUE(p->GetIsBootloader());
    // GetProductID gives the application's 0x7203, while GetProductIDStr gives the bootloader's
    // own 7002.
    EXPECT_EQ(0x7203, p->GetProductID());
    EXPECT_EQ("7002", p->GetProductIDStr());
    EXPECT_EQ(0u, p->GetFirmwareVersion());
    EXPECT_EQ("(not available)", p->GetFirmwareVersionStr());
    EXPECT_EQ("1.5.700", p->GetBootloaderVersionStr());
    // A bootloader has no firmware version and no action table. FindProductByPID finds it only by
    // the application ID.
    EXPECT_TRUE(p->GetActionsDataFromDevice().empty());
    EXPECT_EQ(p, Manager->FindProductByPID(0x7203));
    EXPECT_EQ(nullptr, Manager->FindProductByPID(0x7002));
    TFirmwareBounds b;
    p->GetFirmwareBounds(b);
    EXPECT_EQ(0x4000u, b.FWStart);
    EXPECT_EQ(0x7FFFu, b.FWVolatileEnd);
}

TEST_F(Product, BootloaderWithoutBootloaderVersionInItsDetailsAsksTheDevice)
{
    TRigPlug plug;
    plug.Options.Bootloader = true;
    plug.Options.BLBuildNo = 650;
    // The bootloader version in the details is zeroed, so the product has to ask the device, which
    // reports build 650.
    OnReplyTo(cmdReadDevDetails, [](TParamRec& r) {
        // Details arrive in one 256-byte chunk through the bootloader's 265-byte report.
        tvx::PutLE16(r.Data() + TDevDetailRec::oBLVersion, 0);
    });
    TmcHIDProduct* p = Adopt("tabor", plug);
    EXPECT_EQ("1.5.650", p->GetBootloaderVersionStr());
}

TEST_F(Product, FirstSorrelGetsTheFixedRecordWithoutAsking)
{
    // With product ID 0x7101 no set report is made: the product builds a fixed details record
    // instead of asking.
    TmcHIDProduct* p = Adopt("7101");
    EXPECT_TRUE(p->IsSorrel());
    EXPECT_EQ(0u, Rig.Sets(Id)); // neither capabilities nor details were asked for
    TDevDetailRec d;
    p->GetDevDetails(d);
    EXPECT_TRUE(p->DevDetailsValid());
    EXPECT_EQ(0x7101, d.ProductID());
    EXPECT_EQ(0x7102, d.BootloaderID());
    EXPECT_EQ(5, d.NumConfigComp());
    EXPECT_EQ(0, std::memcmp(d.MagicID(), "    ", 4));
    EXPECT_NE(std::string(16, '\0'), std::string(reinterpret_cast<const char*>(d.ProductGUID()), 16));
    EXPECT_EQ("RGB LED on Sorrel body", p->GetLedDescription(1));
    // LED indexes out of range, above or below, give an empty description.
    EXPECT_EQ("", p->GetLedDescription(10));
    EXPECT_EQ("", p->GetLedDescription(-1));
}

TEST_F(Product, SorrelBootloaderDescribesButtonsAndLedsButNoTable)
{
    TRigPlug plug;
    plug.Options.Bootloader = true;
    // A Sorrel plugged in bootloader mode becomes TmcSorrelBL. It keeps the Sorrel's 3 buttons and
    // 2 LEDs but has no action table.
    TmcHIDProduct* p = Adopt("7101", plug);
    EXPECT_EQ("TmcSorrelBL", std::string(p->ClassType()->ClassName));
    EXPECT_TRUE(p->GetIsBootloader());
    EXPECT_EQ(0, p->GetMaxActionCount());
    EXPECT_EQ(3, p->GetButtonCount());
    EXPECT_EQ(2, p->GetLedCount());
    EXPECT_EQ(0x7101, p->GetProductID());
    EXPECT_EQ("7102", p->GetProductIDStr());
}

TEST_F(Product, ActionTableReadAsksForTheWholeTableAndKeepsWhatCame)
{
    TmcHIDProduct* p = Adopt("tabor");
    const auto& table = Rig.Device(Id).Table();
    std::vector<uint8_t> all = p->GetActionsDataFromDevice();
    EXPECT_EQ(std::vector<uint8_t>(table.begin(), table.end()), all);

    // A device that stops after 1,200 bytes.
    size_t total = 0;
    // Each reply is cut to what is left of 1,200 bytes, and the reply that reaches 1,200 sets
    // Param2 to 0.
    OnReplyTo(cmdReadActionTable, [&](TParamRec& r) {
        size_t n = std::min<size_t>(r.Param1(), 1200 - total);
        total += n;
        r.SetParam1(uint16_t(n));
        if (total == 1200) r.SetParam2(0);
    });
    // The read stops there and returns the 1,200 bytes it got.
    EXPECT_EQ(1200u, p->GetActionsDataFromDevice().size());
}

TEST_F(Product, ActionTableWriteIsStoredOnTheDevice)
{
    // The plug uses a 265-byte feature report.
    TmcHIDProduct* p = Adopt("tabor", TRigPlug{{.FeatureReportLength = 265}});
    // The 24 bytes are two 12-byte action records: the LED action and one all-zero record.
    std::vector<uint8_t> block(24, 0);
    TmcDeviceActionRec r;
    r.ObjectID = ot_Button;
    r.EventID = et_Press;
    r.ActionType = at_LED;
    r.Bytes[1] = lcBlue;
    r.ToBytes(block.data());
    p->SetActionsDataToDevice(block);
    const auto& table = Rig.Device(Id).Table();
    EXPECT_TRUE(std::equal(block.begin(), block.end(), table.begin()));
    // The table holds the written block and nothing written after it, so byte 24 is 0.
    EXPECT_EQ(0, table[24]);
}

TEST_F(Product, ImmediateActionsReachTheDeviceAsOneReportEach)
{
    TmcHIDProduct* p = Adopt("tabor");
    const auto& seen = Rig.Device(Id).Observable();
    Rig.ResetCounts();
    p->UpdateLed(1, lcMagenta, 3);
    EXPECT_EQ(lcMagenta, seen.Leds[1].Color);
    EXPECT_EQ(3, seen.Leds[1].Blink);
    p->SetMicVolume(70);
    EXPECT_EQ(70, seen.MicLevel);
    p->SetSpeakerVolume(20);
    EXPECT_EQ(20, seen.SpkLevel);
    p->SetMicState(vtMute);
    EXPECT_TRUE(seen.MicMuted);
    p->SetSpeakerState(vtToggle);
    EXPECT_TRUE(seen.SpkMuted);
    p->IncMicVolume(-3);
    EXPECT_EQ(-3, seen.MicSteps);
    p->IncSpeakerVolume(4);
    EXPECT_EQ(4, seen.SpkSteps);
    EXPECT_EQ(70, seen.MicLevel); // a step leaves the level alone
    // Seven calls made seven set reports and no get report, one report per action.
    EXPECT_EQ(7u, Rig.Sets(Id));
    EXPECT_EQ(0u, Rig.Gets(Id));
}

TEST_F(Product, VolumeActionStartsNeutral)
{
    auto list = TmcHIDProduct::CreateVolAction();
    ASSERT_EQ(1, list->Count());
    // CreateVolAction returns a list with exactly one action, encoded as this 12-byte string.
    EXPECT_EQ("000000060000000000000000", list->Items(0)->GetAsString());
}

TEST_F(Product, LongStringActionIsCutToThePayload)
{
    TmcHIDProduct* p = Adopt("tabor");
    TmcDeviceActions list;
    TmcDeviceAction* a = list.Add(ot_Button);
    a->SetActionType(at_String);
    // A 300-character string needs a buffer of more than 256 bytes, as the assertion checks.
    a->SetDataStr(std::string(300, 'q'));
    ASSERT_GT(a->BufferSize(), 256);
    p->ExecuteAction(*a);
    // Only "qqqqqqqq", eight characters, reaches the device.
    EXPECT_EQ("qqqqqqqq", Rig.Device(Id).Observable().Text);
}

TEST_F(Product, ImmediateActionOnAGoneDeviceRaises)
{
    TmcHIDProduct* p = Adopt("tabor");
    Rig.Device(Id).Unplug();
    // An immediate action sent to an unplugged device throws EHIDException.
    EXPECT_THROW(p->UpdateLed(0, lcRed, 0), EHIDException);
}

TEST_F(Product, InputInterfaceAloneIsNotValidAndReadsNothing)
{
    TRigPlug plug;
    plug.Options.TwoInterfaces = true;
    plug.OnlyInterface = 1; // the input interface
    TmcHIDProduct* p = Adopt("tabor", plug);
    EXPECT_FALSE(p->IsValid());
    EXPECT_EQ(nullptr, p->FeatureDevice());
    // With no feature interface, neither adoption nor GetDevDetails sends anything, and reading
    // the action table throws.
    EXPECT_EQ(0u, Rig.Sets(Id));
    TDevDetailRec d;
    p->GetDevDetails(d);
    EXPECT_FALSE(p->DevDetailsValid());
    EXPECT_EQ(0u, Rig.Sets(Id));
    EXPECT_THROW(p->GetActionsDataFromDevice(), EHIDException);
}

TEST_F(Product, FirmwareUpdateFolderEndsWithVendorAndProductID)
{
    TmcHIDProduct* p = Adopt("7107");
    std::string f = p->GetFirmwareUpdateFolder();
    // The folder's last 18 characters are "/Firmware/" followed by the vendor and product IDs in
    // hex.
    EXPECT_EQ("/Firmware/29587107", f.substr(f.size() - 18));
}

TEST_F(Product, NotifiersAreToldInOrderOnceEach)
{
    struct TNote : TmcHIDProductNotifier {
        std::vector<std::string>* Log;
        std::string Name;
        void ProductDestroyed(TmcHIDProduct*) override { Log->push_back(Name); }
    };
    std::vector<std::string> log;
    TNote a, b, c;
    a.Log = b.Log = c.Log = &log;
    a.Name = "a";
    b.Name = "b";
    c.Name = "c";
    TmcHIDProduct* p = Adopt("tabor");
    p->AddDestroyNotification(&b);
    p->AddDestroyNotification(&a);
    p->AddDestroyNotification(&b);
    p->AddDestroyNotification(&c);
    p->RemoveDestroyNotification(&c);
    Manager.reset();
    // b, added twice, is told once, in the order of its first add. c was removed before the
    // manager destroyed the product, so it is not told.
    EXPECT_EQ((std::vector<std::string>{"b", "a"}), log);
}

} // namespace
