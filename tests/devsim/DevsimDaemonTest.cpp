// The devsim executable as users and later tests run it: a daemon process,
// the command line, two client processes seeing the same device, and device
// memory kept across a daemon restart.
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/ChildProcess.h"
#include "common/TestEnv.h"
#include "device/umcConsts.h"
#include "devsim/DevsimClient.h"
#include "hid/HidController.h"

extern char** environ;

namespace {

using TChild = tvxtest::TChildProcess;

// Each test gets a fresh temporary directory holding the daemon's socket. SetUp exports that path
// as TARNVOX_DEVSIM, so child processes inherit it and in-process HID controllers created by a
// test reach this daemon.
struct Daemon : testing::Test {
    tvxtest::TempDir Dir;
    // Dir is declared before Sock, so it is constructed first; the path is built from an already
    // existing directory.
    std::string Sock = (Dir / "devsim.sock").string();
    std::string Bin = (tvxtest::BinDir() / "devsim").string();
    // Empty until Start. The restart tests Wait on the old daemon before Start replaces this
    // object with a new one.
    std::unique_ptr<TChild> Server;

    // The third argument 1 overwrites any value already in the environment, so every test points
    // at its own socket.
    void SetUp() override { setenv("TARNVOX_DEVSIM", Sock.c_str(), 1); }
    void TearDown() override { unsetenv("TARNVOX_DEVSIM"); }

    void Start(std::vector<std::string> extra = {})
    {
        // The fixed serve flags come first and a test's own flags, such as --state, are appended
        // after them.
        std::vector<std::string> a = {Bin, "serve", "--reenum-delay", "20", "--leave-delay", "5"};
        a.insert(a.end(), extra.begin(), extra.end());
        Server = std::make_unique<TChild>(a);
        // Blocks until the daemon prints its first line, which names the socket, before any Cli
        // call is made. An ASSERT here only leaves Start; the calling test goes on and its later
        // steps fail instead.
        ASSERT_EQ(Server->Line(), "devsim: serving on " + Sock);
    }
    // Runs the command line; returns exit code and output.
    std::pair<int, std::string> Cli(std::vector<std::string> args)
    {
        // The binary becomes argv[0], so callers pass only the subcommand and its arguments.
        args.insert(args.begin(), Bin);
        TChild c(args);
        // All output is read before the exit code is taken, and it is returned even for a nonzero
        // exit code, so error messages can be compared as well.
        std::string out = c.Rest();
        return {c.Wait(), out};
    }
};

} // namespace

TEST_F(Daemon, TwoClientProcessesSeeTheSameDevice)
{
    Start();
    // plug prints the new device's number; device numbers count from 1 in plug order.
    ASSERT_EQ(Cli({"plug", "tabor", "--interfaces", "two"}), (std::pair<int, std::string>{0, "1\n"}));
    std::string probe = (tvxtest::BinDir() / "hid_probe").string();
    // Both listeners must report ready before the press, otherwise the input report could be sent
    // before one of them listens.
    TChild a({probe, "listen", "1"}), b({probe, "listen", "1"});
    ASSERT_EQ(a.Line(), "ready");
    ASSERT_EQ(b.Line(), "ready");
    EXPECT_EQ(Cli({"press", "1", "4"}).first, 0);
    // Each listener receives the same input report from the one press, so every process that
    // opened the device sees it.
    EXPECT_EQ(a.Line(), "report 00 00 00 01 00 00 00 10 00");
    EXPECT_EQ(b.Line(), "report 00 00 00 01 00 00 00 10 00");
    EXPECT_EQ(a.Wait(), 0);
    EXPECT_EQ(b.Wait(), 0);
    // Two more processes then query the firmware version, and each gets the device's factory
    // version.
    TChild v1({probe, "version"}), v2({probe, "version"});
    EXPECT_EQ(v1.Line(), "version 2.2.776");
    EXPECT_EQ(v2.Line(), "version 2.2.776");
}

TEST_F(Daemon, CommandLine)
{
    Start();
    // A model can be named by its hex product ID. --serial fixes the serial that list prints and
    // that later commands may use in place of the number.
    EXPECT_EQ(Cli({"plug", "0x7803", "--serial", "Q1"}).second, "1\n");
    // As the second device plugged, this one is 2. In bootloader mode it lists the bootloader
    // product ID and a generated serial.
    EXPECT_EQ(Cli({"plug", "sorrel", "--bootloader"}).second, "2\n");
    auto [rc, list] = Cli({"list"});
    EXPECT_EQ(rc, 0);
    // Columns are tab-separated: number, product ID, serial, product name, mode and link state.
    EXPECT_EQ(list, "1\t7803\tQ1\tQuarto 7803\tapplication\tconnected\n"
                    "2\t7102\tD710100002\tSorrel Bootloader\tbootloader\tconnected\n");
    // Devices may be addressed by serial as well as by number.
    EXPECT_EQ(Cli({"execute", "Q1", "000000050102030000000000"}).first, 0); // LED 1 green, blink 3
    EXPECT_EQ(Cli({"mic", "1", "mute"}).first, 0);
    std::string state = Cli({"state", "1"}).second;
    // state prints many lines, so single lines are searched and the whole text is printed on
    // failure.
    EXPECT_NE(state.find("leds: 0=red 1=green/blink 3 2=off"), std::string::npos) << state;
    EXPECT_NE(state.find("mic: plugged, muted"), std::string::npos) << state;
    EXPECT_NE(state.find("table: 22 records"), std::string::npos) << state;

    // An unknown device number gives exit code 1 and a message naming the number.
    auto bad = Cli({"press", "9", "0"});
    EXPECT_EQ(bad.first, 1);
    EXPECT_EQ(bad.second, "devsim: no device 9 (see devsim list)\n");
    // A button press is refused while the device runs its bootloader.
    EXPECT_EQ(Cli({"press", "2", "0"}).second, "devsim: device D710100002 is not running its application\n");
    EXPECT_EQ(Cli({"fault", "1", "sparks"}).second, "devsim: unknown fault sparks\n");
    EXPECT_EQ(Cli({"unplug", "1"}).first, 0);
    // After device 1 is unplugged, device 2 keeps its number.
    EXPECT_EQ(Cli({"list"}).second, "2\t7102\tD710100002\tSorrel Bootloader\tbootloader\tconnected\n");
    EXPECT_EQ(Cli({"shutdown"}).first, 0);
    // shutdown makes the daemon exit with code 0.
    EXPECT_EQ(Server->Wait(), 0);
    auto down = Cli({"list"});
    EXPECT_EQ(down.first, 1);
    // With no daemon left, the CLI exits 1 and asks whether the server is running.
    EXPECT_NE(down.second.find("is 'devsim serve' running?"), std::string::npos);
}

TEST_F(Daemon, DeviceMemorySurvivesARestartOfTheDaemon)
{
    std::string state = (Dir / "devsim.state").string();
    // Both daemons in this test get the same --state file, which carries the plugged devices and
    // their stored memory over the restart.
    Start({"--state", state});
    // --report 265 gives this device 265-byte feature reports, which the later state output lists
    // as feature 265.
    ASSERT_EQ(Cli({"plug", "tabor", "--serial", "KEEP1", "--report", "265"}).first, 0);
    ASSERT_EQ(Cli({"plug", "palmer", "--serial", "KEEP2", "--no-usb-serial"}).first, 0);
    {
        tvx::hid::THidController hid;
        hid.Enumerate();
        // Takes the first enumerated interface and sends 265-byte reports on it, so the test
        // depends on KEEP1's interface coming first; a report of the wrong length would stall.
        auto i = hid.Interfaces().at(0);
        std::vector<uint8_t> rep(265, 0);
        // Builds each request in place: command at byte 1, status read back from byte 2, only the
        // low byte of p1 at byte 3, data from byte 9; p2 stays 0. An ASSERT inside the lambda only
        // leaves the lambda.
        auto send = [&](uint8_t cmd, uint16_t p1, std::initializer_list<uint8_t> data) {
            std::fill(rep.begin(), rep.end(), 0);
            rep[1] = cmd;
            rep[3] = uint8_t(p1);
            std::copy(data.begin(), data.end(), rep.begin() + 9);
            ASSERT_TRUE(i->SetFeature(rep.data(), rep.size()).Ok());
            // Polls the reply until its status is no longer busy, then requires status 0.
            do // a device may be busy for a while (TARNVOX_DEVSIM_RANDOM_BUSY)
                ASSERT_TRUE(i->GetFeature(rep.data(), rep.size()).Ok());
            while (rep[2] == stBusy);
            ASSERT_EQ(rep[2], 0);
        };
        // p1 is the length, 24 bytes: the one 12-byte record given plus 12 zero bytes that end the
        // table, written at offset 0.
        send(cmdWriteActionTable, 24, {1, 7, 1, 5, 0, 4, 0, 0, 0, 0, 0, 0});
        // The write alone leaves the device's table as it was; this store makes the written block
        // the table.
        send(cmdStoreActionTable, 0, {});
    }
    EXPECT_EQ(Cli({"shutdown"}).first, 0);
    EXPECT_EQ(Server->Wait(), 0);

    Start({"--state", state});
    std::string s = Cli({"state", "KEEP1"}).second;
    // The stored record survives the restart, and the zero record after it ends the table at one
    // record.
    EXPECT_NE(s.find("table: 1 records\n  0: 01 07 01 05 00 04 00 00 00 00 00 00"), std::string::npos) << s;
    EXPECT_NE(s.find("interfaces: [input 9, feature 265]"), std::string::npos) << s;
    tvx::hid::THidController hid;
    hid.Enumerate();
    std::vector<std::string> serials;
    for (auto& i : hid.Interfaces())
        serials.push_back(i->SerialNumber());
    std::sort(serials.begin(), serials.end());
    // The device plugged with --no-usb-serial enumerates with an empty serial, which sorts before
    // KEEP1.
    EXPECT_EQ(serials, (std::vector<std::string>{"", "KEEP1"})); // KEEP2 still reports no USB serial
}

TEST_F(Daemon, OtherDevicesAndExtraInterfacesFromTheCommandLine)
{
    std::string state = (Dir / "devsim.state").string();
    Start({"--state", state});
    // A vendor:product pair plugs a device that is none of the models; --name sets the product
    // name that list shows.
    EXPECT_EQ(Cli({"plug", "046D:C52B", "--name", "USB Receiver", "--serial", "R1"}).second, "1\n");
    // No model has product 7104, so even with the same vendor ID as the Tabor plugged below it
    // becomes a foreign device, with a generated serial and a generic name.
    EXPECT_EQ(Cli({"plug", "2958:7104", "--report", "0"}).second, "2\n");
    // A bare product ID is looked up only among the models, and the error suggests the
    // vendor:product form.
    EXPECT_EQ(Cli({"plug", "7104"}).second,
              "devsim: unknown model or product ID: 7104 (a device no model has: plug 2958:7104)\n");
    // --extra keyboard adds a keyboard interface in front of the device's own, as the state line
    // below shows.
    EXPECT_EQ(Cli({"plug", "2958:7203", "--serial", "T1", "--extra", "keyboard"}).second, "3\n");
    // Extra interfaces are refused for a foreign device.
    EXPECT_EQ(Cli({"plug", "046D:C52B", "--extra", "mouse"}).first, 1);
    const std::string list = "1\t046D:C52B\tR1\tUSB Receiver\tforeign\tconnected\n"
                             "2\t2958:7104\tF2958710400002\tHID Device 2958:7104\tforeign\tconnected\n"
                             "3\t7203\tT1\tTabor 7203\tapplication\tconnected\n";
    EXPECT_EQ(Cli({"list"}).second, list);
    // Stored-action commands such as press are refused for devices outside the family.
    EXPECT_EQ(Cli({"press", "1", "0"}).second, "devsim: device R1 is not of the family: no stored actions\n");
    EXPECT_NE(
        Cli({"state", "3"}).second.find("interfaces: [keyboard, input 9, feature 0] [input 9, feature 65]"),
        std::string::npos);

    // The keyboard interface carries a key action's strokes: keys down, then up.
    std::string probe = (tvxtest::BinDir() / "hid_probe").string();
    // The listener must be ready before execute runs, or the key reports could be missed.
    TChild listener({probe, "listen", "2"});
    ASSERT_EQ(listener.Line(), "ready");
    EXPECT_EQ(Cli({"execute", "T1", "010000010202040500000000"}).first, 0);
    EXPECT_EQ(listener.Line(), "report 00 02 00 04 05 +4 zero bytes");
    // The second report is the release: all zero bytes.
    EXPECT_EQ(listener.Line(), "report  +9 zero bytes");
    EXPECT_EQ(listener.Wait(), 0);

    // A foreign device stalls what is sent to it, and counts it.
    {
        tvx::hid::THidController hid;
        hid.Enumerate();
        std::vector<uint8_t> rep(65, 0);
        rep[1] = cmdGetFirmwareVersion;
        for (auto& i : hid.Interfaces())
            if (i->VendorID() == 0x046D) EXPECT_EQ(i->SetFeature(rep.data(), rep.size()).Code, EPIPE);
    }
    // The daemon counts the stalled feature report in that device's state.
    EXPECT_NE(Cli({"state", "R1"}).second.find("feature reports: 1 (all stalled)"), std::string::npos);
    // rfind starting at position 0 checks only that the stats output begins with this line.
    EXPECT_EQ(Cli({"stats"}).second.rfind("devices: 3\n", 0), 0u);

    // All of it is plugged again after a restart of the daemon.
    EXPECT_EQ(Cli({"shutdown"}).first, 0);
    EXPECT_EQ(Server->Wait(), 0);
    Start({"--state", state});
    // After the restart the list is unchanged, including the foreign devices, their names and the
    // generated serial.
    EXPECT_EQ(Cli({"list"}).second, list);
    EXPECT_NE(
        Cli({"state", "3"}).second.find("interfaces: [keyboard, input 9, feature 0] [input 9, feature 65]"),
        std::string::npos);
}
