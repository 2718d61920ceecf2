// tarnvoxctl's device commands as a user runs them: the devsim daemon in a
// process of its own, devices plugged and pressed with the devsim command
// line, and the built tarnvoxctl talking to them over the emulator socket.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "CtlE2EFixture.h"

namespace {

using tvxtest::Has;
using tvxtest::TChildProcess;
using TResult = tvxtest::TCtlResult;
using CtlE2E = tvxtest::TCtlE2E;

TEST_F(CtlE2E, ListInfoAndImmediateActions)
{
    EXPECT_EQ("tarnvoxctl: no device connected\n", Ctl({"info"}).Err);
    int t = Client->Plug("tabor", {"--serial", "T1", "--interfaces", "two"});
    Client->Plug("7107", {"--serial", "S1", "--report", "265"});

    TResult list = Ctl({"list"});
    EXPECT_EQ(0, list.Status) << list.Err;
    EXPECT_EQ("#  Serial  ID         Description     Firmware  Bootloader  Hardware  Is Bootloader\n"
              "0  T1      2958:7203  Tabor 7203      2.2.776   1.5.700     1.23      False\n"
              "1  S1      2958:7107  Sorrel 65 7107  2.2.776   1.5.700     1.23      False\n",
              list.Out);

    TResult info = Ctl({"info", "S1"});
    EXPECT_EQ(0, info.Status) << info.Err;
    EXPECT_TRUE(Has(info.Out, "Has Speaker         False\n")) << info.Out;

    EXPECT_EQ(0, Ctl({"led", "T1", "1", "cyan", "2"}).Status);
    EXPECT_EQ(0, Ctl({"volume", "7203", "mic", "35"}).Status);
    std::string state = Client->State(t);
    EXPECT_TRUE(Has(state, "1=cyan/blink 2")) << state;
    EXPECT_TRUE(Has(state, "level 35%")) << state;
}

// Other HID devices, and a unit's own keyboard, in a process of their own:
// tarnvoxctl lists only our device and sees only its command reports.
TEST_F(CtlE2E, OtherDevicesAndAUnitsKeyboardAreLeftAlone)
{
    int other = Client->Plug("046D:C52B", {"--name", "Tabor 7203"});
    int unknown = Client->Plug("2958:7104", {"--name", "Tabor 7203"});
    int t = Client->Plug("tabor", {"--serial", "T1", "--extra", "keyboard"});
    TResult list = Ctl({"list"});
    EXPECT_EQ(0, list.Status) << list.Err;
    EXPECT_EQ("#  Serial  ID         Description  Firmware  Bootloader  Hardware  Is Bootloader\n"
              "0  T1      2958:7203  Tabor 7203   2.2.776   1.5.700     1.23      False\n",
              list.Out);

    TChildProcess mon({Bin("tarnvoxctl"), "monitor"}, TChildProcess::TStderr::Separate);
    EXPECT_EQ("present: T1 (Tabor 7203)", mon.Line());
    EXPECT_EQ("Monitoring; press Ctrl+C to stop.", mon.Line());
    Client->Command({"execute", std::to_string(t), "010000010202040500000000"}); // keys: keyboard reports
    Client->Press(t, 3);
    EXPECT_EQ("T1: button 4 Press (mask 0x0008)", mon.Line());
    mon.Signal(SIGINT);
    EXPECT_EQ(0, mon.Wait());
    EXPECT_TRUE(Has(Client->State(other), "feature reports: 0 ")) << Client->State(other);
    EXPECT_TRUE(Has(Client->State(unknown), "feature reports: 0 ")) << Client->State(unknown);
}

TEST_F(CtlE2E, ActionTableRoundTripAndFactoryRestore)
{
    int t = Client->Plug("treadle", {"--serial", "TR"});
    const std::string file = (Dir / "treadle.cpo").string();
    TResult read = Ctl({"actions", "read", "-o", file});
    EXPECT_EQ(0, read.Status) << read.Err;
    EXPECT_TRUE(Has(read.Out, "Button3\tRelease\tVoice Command\t\n")) << read.Out;

    // A one-action profile, written and read back.
    const std::string one = (Dir / "one.cpo").string();
    std::string json = R"({"Actions": [{"ObjectType": 1, "ObjectIndex": 2, "EventType": 1, "ActionType": 5,
                           "Payload": "0004000000000000"}]})";
    tvxtest::WriteFile(Dir / "one.json", json);
    ASSERT_EQ(0, Ctl({"profile", "import", (Dir / "one.json").string(), one}).Status);
    TResult write = Ctl({"actions", "write", "TR", one});
    EXPECT_EQ(0, write.Status) << write.Err;
    EXPECT_EQ("Wrote 1 actions (1 records) to TR (Treadle 7301).\n", write.Out);
    EXPECT_EQ("Button2\tPress\tLed\tTurn on LED 1 set color to Red\n", Ctl({"actions", "read"}).Out);
    Client->Press(t, 2);
    EXPECT_TRUE(Has(Client->State(t), "0=red")) << Client->State(t);

    TResult restore = Ctl({"restore-factory", "TR"});
    EXPECT_EQ(0, restore.Status) << restore.Err;
    EXPECT_EQ("Factory actions restored on TR (Treadle 7301).\n", restore.Out);
    EXPECT_TRUE(Has(restore.Err, "Waiting: Restoring Factory Defaults.")) << restore.Err;
    EXPECT_EQ(read.Out, Ctl({"actions", "read"}).Out);
}

// Without a runtime folder, a lock folder below the temporary folder that
// others may use is refused: the table is not read. Mended: the read went
// ahead without the lock, and a write by another program could splice its
// table into it while the read still reported success.
TEST_F(CtlE2E, TableIsNotReadWithoutAPrivateLockFolder)
{
    Client->Plug("tabor", {"--serial", "T1"});
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::filesystem::path folder = Dir / ("tarnvox-" + std::to_string(getuid()));
    std::filesystem::create_directory(folder);
    chmod(folder.c_str(), 0777);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", Dir.path().c_str(), 1);
    TResult read = Ctl({"actions", "read", "T1"});
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("TMPDIR");
    EXPECT_NE(0, read.Status);
    EXPECT_EQ("", read.Out);
    EXPECT_TRUE(Has(read.Err, "no private folder for locks and sockets: " + folder.string() +
                                  ": other users may use it (mode 0777)"))
        << read.Err;
}

TEST_F(CtlE2E, MonitorPrintsReportsAndPlugsUntilInterrupted)
{
    int t = Client->Plug("tabor", {"--serial", "T1"});
    TChildProcess mon({Bin("tarnvoxctl"), "monitor"}, TChildProcess::TStderr::Separate);
    EXPECT_EQ("present: T1 (Tabor 7203)", mon.Line());
    EXPECT_EQ("Monitoring; press Ctrl+C to stop.", mon.Line());

    Client->Press(t, 3);
    EXPECT_EQ("T1: button 4 Press (mask 0x0008)", mon.Line());
    // Command actions run at once: a joystick mask, a voice command, a mic control.
    Client->Command({"execute", std::to_string(t), "000000090000000000000600"});
    EXPECT_EQ("T1: joystick buttons 0x0006", mon.Line());
    Client->Command({"execute", std::to_string(t), "00000009010011FF00000000"});
    EXPECT_EQ("T1: voice command -239", mon.Line());
    Client->Command({"execute", std::to_string(t), "000000090200030000000000"});
    EXPECT_EQ("T1: mic control 3 (Sleeping)", mon.Line());

    int b = Client->Plug("bracer", {"--serial", "BR"});
    EXPECT_EQ("plugged: BR (Bracer 7401)", mon.Line());
    Client->Unplug(b);
    EXPECT_EQ("unplugged: BR (Bracer 7401)", mon.Line());

    mon.Signal(SIGINT);
    EXPECT_EQ(0, mon.Wait());
}

TEST_F(CtlE2E, DeviceThatStopsAnsweringAndABootloader)
{
    // The fault counts feature reports: no random busy polls may use them up.
    Client->Command({"config", "random-busy", "0"});
    int t = Client->Plug("tabor", {"--serial", "T1"});
    Client->Plug("palmer", {"--serial", "B1", "--bootloader"});
    Client->Fault(t, {"unplug-after", "20"});
    TResult r = Ctl({"actions", "read", "T1"});
    EXPECT_EQ(4, r.Status); // gone
    EXPECT_TRUE(Has(r.Err, "tarnvoxctl: device T1 (Tabor 7203) is gone: ")) << r.Err;

    TResult boot = Ctl({"volume", "B1", "mic", "mute"});
    EXPECT_EQ(7, boot.Status); // the device cannot do it
    EXPECT_TRUE(Has(boot.Err, "is running its bootloader")) << boot.Err;
}

} // namespace
