// The example client as a user runs it: the devsim daemon in a process of
// its own, the kit registered in the private registry, and cvkclient in a
// second process printing the events of the buttons the daemon presses.
#include <gtest/gtest.h>

#include <csignal>

#include "common/ChildProcess.h"
#include "common/DevsimDaemon.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"

namespace {

using tvxtest::TChildProcess;

std::string Bin(const char* name)
{
    return (tvxtest::BinDir() / name).string();
}

class ClientE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        Daemon = std::make_unique<tvxtest::TDevsimDaemon>(Dir.path());
        ASSERT_TRUE(Daemon->Started());
        Devsim = &Daemon->Client();
        TChildProcess reg({Bin("tarnvox-regsvr"), (tvxtest::LibDir() / "libcvk.so").string()});
        ASSERT_EQ(reg.Wait(), 0) << reg.Rest();
    }
    void TearDown() override { Daemon.reset(); }

    tvxtest::TempDir Dir;
    std::unique_ptr<tvxtest::TDevsimDaemon> Daemon;
    tvx::devsim::TDevsimClient* Devsim = nullptr;
};

} // namespace

TEST_F(ClientE2E, ListsTheDevicesAndPrintsEventsUntilInterrupted)
{
    int tabor = Devsim->Plug("tabor", {"--serial", "E1"});
    TChildProcess client({Bin("cvkclient")});
    EXPECT_EQ(client.Line(), "Devices: 1");
    EXPECT_EQ(client.Line(), "0: Tabor 7203  serial E1  ID 2958:7203  firmware 2.2.776  bootloader 1.5.700  "
                             "hardware 1.23  buttons 10  LEDs 3  actions 532");
    ASSERT_EQ(client.Line(), "Waiting for events (Ctrl+C ends).");

    Devsim->Press(tabor, 2);
    EXPECT_EQ(client.Line(), "OnButtonEvent \"Tabor 7203\" (serial E1) Event=1 Button=3");
    Devsim->Button(tabor, "release", 2);
    EXPECT_EQ(client.Line(), "OnButtonEvent \"Tabor 7203\" (serial E1) Event=2 Button=3");
    int bracer = Devsim->Plug("bracer", {"--serial", "E2"});
    EXPECT_EQ(client.Line(), "OnProductAdded \"Bracer 7401\" (serial E2)");
    Devsim->Unplug(bracer);
    EXPECT_EQ(client.Line(), "OnProductRemoved \"Bracer 7401\" (serial E2)");

    client.Signal(SIGINT);
    EXPECT_EQ(client.Rest(), "");
    EXPECT_EQ(client.Wait(), 0);
}

TEST_F(ClientE2E, WritesAProfileToTheChosenDevice)
{
    int tabor = Devsim->Plug("tabor", {"--serial", "W1"});
    int palmer = Devsim->Plug("palmer", {"--serial", "W3"});
    TChildProcess write(
        {Bin("cvkclient"), "--write", tvxtest::Fixture("profile_kb_string_mouse.cpo").string(), "W3"});
    std::string out = write.Rest();
    EXPECT_EQ(write.Wait(), 0) << out;
    EXPECT_NE(out.find("Wrote 3 actions to W3."), std::string::npos) << out;
    Devsim->Press(palmer, 1); // now types the profile's text
    EXPECT_NE(Devsim->State(palmer).find("text: \"Hi, World!\""), std::string::npos) << Devsim->State(palmer);
    Devsim->Press(tabor, 1); // the other device keeps its table
    EXPECT_NE(Devsim->State(tabor).find("text: \"\""), std::string::npos) << Devsim->State(tabor);

    TChildProcess missing(
        {Bin("cvkclient"), "--write", tvxtest::Fixture("profile_empty.cpo").string(), "NONE"},
        TChildProcess::TStderr::Separate);
    missing.Rest();
    EXPECT_EQ(missing.RestErr(), "cvkclient: no device with serial NONE\n");
    EXPECT_EQ(missing.Wait(), 1);
}

// Mended: two units of one model (here without USB serial numbers) became
// one product, so a client saw one device and could reach only one unit.
TEST_F(ClientE2E, TwoUnitsOfOneModelAreTwoDevices)
{
    int first = Devsim->Plug("tabor", {"--serial", "U1", "--no-usb-serial"});
    int second = Devsim->Plug("tabor", {"--serial", "U2", "--no-usb-serial"});
    TChildProcess list({Bin("cvkclient"), "--list"});
    EXPECT_EQ(list.Line(), "Devices: 2");
    EXPECT_EQ(list.Line().substr(0, 30), "0: Tabor 7203  serial U1  ID 2");
    EXPECT_EQ(list.Line().substr(0, 30), "1: Tabor 7203  serial U2  ID 2");
    EXPECT_EQ(list.Wait(), 0);

    TChildProcess write(
        {Bin("cvkclient"), "--write", tvxtest::Fixture("profile_kb_string_mouse.cpo").string(), "U2"});
    std::string out = write.Rest();
    EXPECT_EQ(write.Wait(), 0) << out;
    Devsim->Press(second, 1);
    EXPECT_NE(Devsim->State(second).find("text: \"Hi, World!\""), std::string::npos) << Devsim->State(second);
    Devsim->Press(first, 1);
    EXPECT_NE(Devsim->State(first).find("text: \"\""), std::string::npos) << Devsim->State(first);
}
