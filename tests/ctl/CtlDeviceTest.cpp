// tarnvoxctl's device commands on the in-process emulator: choosing a
// device, argument forms, the effects on the device, and the errors a user
// meets (no permission, oversized reports, a device that stops answering,
// a bootloader, a profile too big for the device).
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>

#include "actions/umcActions.h"
#include "common/TestEnv.h"
#include "ctl/CtlDevices.h"
#include "ctl/CtlDispatcher.h"
#include "device/DeviceTestKit.h"

using namespace tvx::ctl;
using tvxtest::TRigPlug;

namespace {

// Holds the result of one in-process run of tarnvoxctl: the exit status and everything it wrote to
// its output and error streams.
struct TRun {
    int Status;
    std::string Out, Err;
};

// Each test gets a fresh simulated rig, and tarnvoxctl is pointed at it by a manager factory. Each
// time that factory is called, it builds a new HID manager over the rig's backend. Rig is a
// member, so it exists before the constructor body installs the factory.
class CtlDevice : public ::testing::Test {
protected:
    CtlDevice()
    {
        SetCtlManagerFactory([this] { return std::make_unique<TmcHIDManager>(Rig.Backend()); });
    }
    // Clears the factory so that no later code calls a lambda that still holds this destroyed
    // fixture.
    ~CtlDevice() override { SetCtlManagerFactory(nullptr); }

    // Calls CtlMain directly rather than starting a process. The program name "tarnvoxctl" passed
    // in the context is the prefix that the expected error texts start with.
    TRun Run(std::vector<std::string> args)
    {
        std::ostringstream out, err;
        TCtlContext ctx{out, err, "tarnvoxctl"};
        int rc = CtlMain(ctx, args);
        return {rc, out.str(), err.str()};
    }
    // The options are taken by value, so the serial is set on a copy. The returned id is the
    // handle that later calls pass to Rig.Device.
    int Plug(const std::string& model, const std::string& serial, TRigPlug plug = {})
    {
        plug.Options.Serial = serial;
        return Rig.Plug(model, plug);
    }

    tvxtest::TRecordingUI UI;
    tvxtest::TSimRig Rig;
};

// Reports whether part occurs anywhere in s.
bool Has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// A selector may be a serial number, a list index, or a product ID in decimal or hex form.
TEST_F(CtlDevice, SelectorsNameADeviceBySerialIndexOrProductID)
{
    Plug("tabor", "T1");
    Plug("palmer", "P1");
    TRigPlug boot;
    boot.Options.Bootloader = true;
    Plug("treadle", "B1", boot);
    // The value column starts 20 characters after the start of the "Serial Number" label, so the
    // serial runs from at + 20 to the end of that line. A failed run returns "error: " plus
    // stderr, so a mismatch shows the message itself.
    auto serialOf = [&](const std::string& sel) {
        TRun r = Run({"info", sel});
        auto at = r.Out.find("Serial Number");
        return r.Status == 0 && at != std::string::npos
                   ? r.Out.substr(at + 20, r.Out.find('\n', at) - at - 20)
                   : "error: " + r.Err;
    };
    EXPECT_EQ("P1", serialOf("P1"));
    EXPECT_EQ("T1", serialOf("0"));
    EXPECT_EQ("P1", serialOf("1"));
    EXPECT_EQ("P1", serialOf("7701"));
    EXPECT_EQ("T1", serialOf("0x7203"));
    EXPECT_EQ("B1", serialOf("7301")); // a bootloader by its application's ID
    EXPECT_EQ("B1", serialOf("7002")); // and by its own
    EXPECT_EQ("error: tarnvoxctl: no device matches \"7999\" (a serial number, a product ID or an index from "
              "\"tarnvoxctl list\")\n",
              serialOf("7999"));
    // With three devices connected and no selector, info cannot choose one, so it exits with
    // status 1 and names the three ways to choose.
    TRun several = Run({"info"});
    EXPECT_EQ(1, several.Status);
    EXPECT_EQ("tarnvoxctl: 3 devices are connected: name one by serial number, product ID or index (see "
              "\"tarnvoxctl list\")\n",
              several.Err);
}

// A bootloader row shows its own product ID with the application's ID in brackets, and "(not
// available)" as its firmware.
TEST_F(CtlDevice, ListShowsEveryDeviceWithItsVersions)
{
    Plug("tabor", "T1");
    TRigPlug boot;
    boot.Options.Bootloader = true;
    Plug("palmer", "B1", boot);
    TRun r = Run({"list"});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ(
        "#  Serial  ID                Description           Firmware         Bootloader  Hardware  Is "
        "Bootloader\n"
        "0  T1      2958:7203         Tabor 7203            2.2.776          1.5.700     1.23      False\n"
        "1  B1      2958:7002 (7701)  Corvel 7G Bootloader  (not available)  1.5.700     1.23      True\n",
        r.Out);
}

// Mended: a second unit of one model joined the first one's product, so
// the list showed one device and the second unit could not be chosen.
TEST_F(CtlDevice, TwoUnitsOfOneModelAreListedAndChosenApart)
{
    // Two units of one model must get rows of their own and stay separately addressable.
    int a = Plug("tabor", "T1");
    int b = Plug("tabor", "T2");
    TRun r = Run({"list"});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ("#  Serial  ID         Description  Firmware  Bootloader  Hardware  Is Bootloader\n"
              "0  T1      2958:7203  Tabor 7203   2.2.776   1.5.700     1.23      False\n"
              "1  T2      2958:7203  Tabor 7203   2.2.776   1.5.700     1.23      False\n",
              r.Out);
    EXPECT_EQ(0, Run({"led", "T2", "0", "red"}).Status);
    // Only the unit chosen by serial T2 turns red; T1 stays off.
    EXPECT_EQ(lcRed, Rig.Device(b).Observable().Leds[0].Color);
    EXPECT_EQ(lcOff, Rig.Device(a).Observable().Leds[0].Color);
    // With a product ID shared by two units, that ID is no longer a valid selector, and the
    // message leaves only serial number or index.
    EXPECT_EQ("tarnvoxctl: several devices have product ID 7203: name one by serial number or index (see "
              "\"tarnvoxctl list\")\n",
              Run({"info", "7203"}).Err);
}

// Units that report one serial number are told apart by index only.
TEST_F(CtlDevice, UnitsSharingASerialNumberAreChosenByIndex)
{
    // HidSerial overrides what the device reports, so both units list as SAME even though Plug
    // gives them the option serials T1 and T2.
    TRigPlug same;
    same.HidSerial = "SAME";
    int a = Plug("tabor", "T1", same);
    int b = Plug("tabor", "T2", same);
    TRun r = Run({"list"});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_TRUE(Has(r.Out, "0  SAME")) << r.Out;
    EXPECT_TRUE(Has(r.Out, "1  SAME")) << r.Out;
    TRun ambiguous = Run({"led", "SAME", "0", "red"});
    EXPECT_EQ(1, ambiguous.Status);
    EXPECT_EQ("tarnvoxctl: several devices have serial number SAME: name one by index (see \"tarnvoxctl "
              "list\")\n",
              ambiguous.Err);
    // The refused command must not have touched either unit.
    EXPECT_EQ(lcOff, Rig.Device(a).Observable().Leds[0].Color);
    // Index 1 is the second unit plugged, so it alone turns red.
    EXPECT_EQ(0, Run({"led", "1", "0", "red"}).Status);
    EXPECT_EQ(lcRed, Rig.Device(b).Observable().Leds[0].Color);
    EXPECT_EQ(lcOff, Rig.Device(a).Observable().Leds[0].Color);
}

// With nothing connected, list still exits 0 with empty output, while info, which needs a device,
// exits 1. Both print the same message on stderr.
TEST_F(CtlDevice, NoDeviceIsSaidPlainly)
{
    TRun list = Run({"list"});
    EXPECT_EQ(0, list.Status);
    EXPECT_EQ("", list.Out);
    EXPECT_EQ("tarnvoxctl: no device connected\n", list.Err);
    TRun info = Run({"info"});
    EXPECT_EQ(1, info.Status);
    EXPECT_EQ("tarnvoxctl: no device connected\n", info.Err);
}

// Opening fails with EACCES, so both info and list print the udev rule that grants access to the
// vendor's hidraw nodes.
TEST_F(CtlDevice, DeviceWithoutPermissionGetsTheUdevRule)
{
    TRigPlug plug;
    plug.OpenError = EACCES;
    Plug("tabor", "T1", plug);
    TRun info = Run({"info"});
    EXPECT_EQ(1, info.Status);
    EXPECT_TRUE(Has(info.Err, "tarnvoxctl: no device can be used:\n")) << info.Err;
    EXPECT_TRUE(Has(info.Err, "(Tabor 7203) exists but cannot be opened: permission denied.")) << info.Err;
    EXPECT_TRUE(Has(info.Err, "\n  SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"2958\", TAG+=\"uaccess\"\n"))
        << info.Err;
    TRun list = Run({"list"});
    EXPECT_TRUE(Has(list.Err, "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"2958\", TAG+=\"uaccess\""))
        << list.Err;
}

// A feature report of 513 bytes is larger than the 265 that fit the command record. That device is
// left out of the list and named on stderr, while T1 is still listed.
TEST_F(CtlDevice, OversizedReportIsNamedInTheList)
{
    Plug("tabor", "T1");
    TRigPlug plug;
    plug.ReportedFeatureLength = 513;
    Plug("palmer", "P1", plug);
    TRun r = Run({"list"});
    EXPECT_TRUE(Has(r.Out, "T1"));
    EXPECT_FALSE(Has(r.Out, "P1"));
    EXPECT_TRUE(Has(r.Err, "(Palmer 7701) is not used: its feature report has 513 bytes; at most 265 fit the "
                           "command record."))
        << r.Err;
}

// Every command in the loop needs the application firmware, so each one fails the same way with
// ExitDeviceCannot.
TEST_F(CtlDevice, BootloaderTakesNoActions)
{
    TRigPlug boot;
    boot.Options.Bootloader = true;
    Plug("tabor", "B1", boot);
    for (std::vector<std::string> args :
         {std::vector<std::string>{"actions", "read"}, std::vector<std::string>{"led", "0", "red"},
          std::vector<std::string>{"restore-factory"}}) {
        TRun r = Run(args);
        EXPECT_EQ(ExitDeviceCannot, r.Status);
        EXPECT_EQ(
            "tarnvoxctl: device B1 (Corvel 7G Bootloader) is running its bootloader (firmware update mode): "
            "it has no action table and takes no commands until its application firmware runs again\n",
            r.Err);
    }
}

TEST_F(CtlDevice, DeviceThatStopsAnsweringIsNamed)
{
    int id = Plug("tabor", "T1");
    // Adoption takes 12 reports; the table read is cut off after a few more.
    Rig.Device(id).Faults().UnplugAfter = 20;
    // The lost device maps to ExitDeviceGone, and the message keeps the low-level feature-report
    // error after the device name.
    TRun r = Run({"actions", "read"});
    EXPECT_EQ(ExitDeviceGone, r.Status);
    EXPECT_TRUE(Has(r.Err, "tarnvoxctl: device T1 (Tabor 7203) is gone: ")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "FEATURE ERROR: No such device (13)\n")) << r.Err;
}

TEST_F(CtlDevice, DeviceStatusErrorsAreShownWithTheDevice)
{
    int id = Plug("tabor", "T1");
    // The device replies with stParamError, which is shown in brackets with the device name and
    // maps to ExitDeviceFailed.
    Rig.Device(id).Faults().Status = stParamError;
    Rig.Device(id).Faults().StatusCount = -1;
    TRun r = Run({"actions", "read"});
    EXPECT_EQ("tarnvoxctl: device T1 (Tabor 7203): Error while sending feature report. (Param Error)\n",
              r.Err);
    EXPECT_EQ(ExitDeviceFailed, r.Status);
}

// The led command takes an optional selector before INDEX COLOR [BLINK]. Without a selector, the
// only connected device is used.
TEST_F(CtlDevice, LedArgumentsWithAndWithoutSelector)
{
    int a = Plug("tabor", "T1");
    EXPECT_EQ(0, Run({"led", "2", "green"}).Status);
    EXPECT_EQ(lcGreen, Rig.Device(a).Observable().Leds[2].Color);
    EXPECT_EQ(0, Run({"led", "1", "Magenta", "4"}).Status); // INDEX COLOR BLINK
    EXPECT_EQ(lcMagenta, Rig.Device(a).Observable().Leds[1].Color);
    EXPECT_EQ(4, Rig.Device(a).Observable().Leds[1].Blink);
    // A numeric colour follows the order of the names in the usage text, off through white as 0 to
    // 7, so 6 is yellow.
    EXPECT_EQ(0, Run({"led", "T1", "0", "6"}).Status); // SELECTOR INDEX COLOR
    EXPECT_EQ(lcYellow, Rig.Device(a).Observable().Leds[0].Color);
    EXPECT_EQ(0, Run({"led", "T1", "0", "off", "0"}).Status);
    EXPECT_EQ(lcOff, Rig.Device(a).Observable().Leds[0].Color);

    // An unknown colour name is a usage error, status 2, and the message lists the accepted names
    // and numbers.
    TRun badColor = Run({"led", "0", "purple"});
    EXPECT_EQ(2, badColor.Status);
    EXPECT_TRUE(Has(badColor.Err,
                    "COLOR must be off, blue, green, cyan, red, magenta, yellow, white or 0 to 7, "
                    "not \"purple\""))
        << badColor.Err;
    // Index 3 parses as an argument, but this model has LEDs 0 to 2 only. So the device refuses it
    // with ExitDeviceCannot, not a usage error.
    TRun badIndex = Run({"led", "3", "red"});
    EXPECT_EQ(ExitDeviceCannot, badIndex.Status);
    EXPECT_EQ("tarnvoxctl: device T1 (Tabor 7203) has LEDs 0 to 2\n", badIndex.Err);
}

// A mic value sets a level, while a speaker value is a relative step: +3 and then -5 leaves the
// step count at -2.
TEST_F(CtlDevice, VolumeChangesReachTheDevice)
{
    int t = Plug("tabor", "T1");
    Plug("7107", "S1");
    const auto& seen = Rig.Device(t).Observable();
    EXPECT_EQ(0, Run({"volume", "T1", "mic", "70"}).Status);
    EXPECT_EQ(70, seen.MicLevel);
    EXPECT_EQ(0, Run({"volume", "T1", "speaker", "+3"}).Status);
    EXPECT_EQ(3, seen.SpkSteps);
    EXPECT_EQ(0, Run({"volume", "0", "speaker", "-5"}).Status);
    EXPECT_EQ(-2, seen.SpkSteps);
    EXPECT_EQ(0, Run({"volume", "T1", "mic", "mute"}).Status);
    EXPECT_TRUE(seen.MicMuted);
    EXPECT_EQ(0, Run({"volume", "T1", "mic", "toggle"}).Status);
    EXPECT_FALSE(seen.MicMuted);
    // On a model without a speaker, a speaker command is refused and names the device.
    EXPECT_EQ("tarnvoxctl: device S1 (Sorrel 65 7107) has no speaker\n",
              Run({"volume", "S1", "speaker", "mute"}).Err);
    // A level over 100 and an unknown target such as "headset" are both usage errors with status
    // 2.
    EXPECT_EQ(2, Run({"volume", "T1", "mic", "101"}).Status);
    EXPECT_EQ(2, Run({"volume", "T1", "headset", "mute"}).Status);
}

TEST_F(CtlDevice, ProfileWithMoreRecordsThanTheDeviceHoldsIsRefused)
{
    int id = Plug("tabor", "T1");
    tvxtest::TempDir dir;
    // Builds count button-press keyboard actions, with the button index cycling through 0 to 9,
    // saves them as a .cpo file and returns its path.
    auto write = [&](int count) {
        TmcDeviceActions list;
        for (int i = 0; i < count; ++i) {
            TmcDeviceAction* a = list.Add(ot_Button);
            a->SetObjectIndex(i % 10);
            a->SetEventType(et_Press);
            a->SetActionType(at_Keyboard);
        }
        std::string f = (dir / (std::to_string(count) + ".cpo")).string();
        list.SaveToFile(f);
        return f;
    };
    // 533 records is one more than the 532 this device holds. The write is refused before anything
    // is sent, and the message gives both counts.
    const std::string big = write(533);
    TRun r = Run({"actions", "write", big});
    EXPECT_EQ(ExitDeviceCannot, r.Status);
    EXPECT_EQ("tarnvoxctl: " + big + " needs 533 action records; device T1 (Tabor 7203) holds 532\n", r.Err);

    // A full table fits: its zero tail is what does not.
    TRun full = Run({"actions", "write", "T1", write(532)});
    EXPECT_EQ(0, full.Status) << full.Err;
    EXPECT_EQ("Wrote 532 actions (532 records) to T1 (Tabor 7203).\n", full.Out);
    // The check reads the action type at byte 3 of the last 12-byte record, which starts at 531 *
    // 12 = 6372.
    EXPECT_EQ(at_Keyboard, Rig.Device(id).Table()[531 * 12 + 3]);
}

// The text printed by actions read must match what profile show prints for the file it saved with
// -o.
TEST_F(CtlDevice, ActionsReadSavesWhatItShows)
{
    Plug("bracer", "BR");
    tvxtest::TempDir dir;
    const std::string file = (dir / "bracer.cpo").string();
    TRun r = Run({"actions", "read", "BR", "-o", file});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ("Button0\tPress\tVoice Command\t\nButton0\tRelease\tVoice Command\t\n"
              "Mic\tMute\tLed\tTurn on LED 1 set color to Red\nMic\tUnmute\tLed\tTurn on LED 1 set color to "
              "Green\n",
              r.Out);
    TRun show = Run({"profile", "show", file});
    EXPECT_EQ(r.Out, show.Out);
}

TEST_F(CtlDevice, FactoryRestoreWaitsAndReportsTheNewDevice)
{
    int id = Plug("tabor", "T1");
    // The table is first set to 12 bytes of 1, so the comparison that follows only passes if the
    // restore replaced it.
    Rig.Device(id).SetTable(std::vector<uint8_t>(12, 1));
    TRun r = Run({"restore-factory", "T1"});
    EXPECT_EQ(0, r.Status) << r.Err;
    EXPECT_EQ("Factory actions restored on T1 (Tabor 7203).\n", r.Out);
    EXPECT_EQ(Rig.Device(id).FactoryTable(), Rig.Device(id).Table());

    // With NoReenum set, the device does not come back after the restore, and the command ends
    // with ExitDeviceGone.
    Rig.Device(id).Faults().NoReenum = true;
    TRun gone = Run({"restore-factory"});
    EXPECT_EQ(ExitDeviceGone, gone.Status);
    EXPECT_EQ("tarnvoxctl: device T1 (Tabor 7203) did not come back after restoring its factory actions\n",
              gone.Err);
}

} // namespace
