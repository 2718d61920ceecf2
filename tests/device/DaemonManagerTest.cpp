// The device manager on the sim backend against an emulator daemon running
// in this process: the path the programs take, with hotplug news from the
// daemon's monitor, input reports over the socket and a real restart.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/TestEnv.h"
#include "device/DeviceTestKit.h"
#include "device/umcHIDManager.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"

using namespace tvx::devsim;

namespace {

class Daemon : public ::testing::Test {
protected:
    Daemon() : Server(Options()), Client(Server.SocketPath()) {}
    TServerOptions Options()
    {
        TServerOptions o;
        o.SocketPath = (Dir / "devsim.sock").string();
        return o;
    }
    // Processes events until cond holds (at most 5 s).
    template <class F> bool Until(TmcHIDManager& m, F cond)
    {
        for (int i = 0; i < 100 && !cond(); ++i)
            m.Controller().WaitAndProcess(50);
        return cond();
    }

    tvxtest::TempDir Dir;
    TDevsimServerThread Server;
    TDevsimClient Client;
    tvxtest::TRecordingUI UI;
};

TEST_F(Daemon, HotplugInputAndTableThroughTheSocket)
{
    TmcHIDManager m(tvx::hid::CreateSimBackend(Server.SocketPath()));
    std::vector<std::string> log;
    m.OnProductAdded = [&](TmcHIDProduct* p) { log.push_back("added " + p->GetSerialNumber()); };
    m.OnProductRemoved = [&](TmcHIDProduct* p) { log.push_back("removed " + p->GetSerialNumber()); };
    std::vector<int> masks;
    m.OnInput = [&](TmcHIDProduct*, TmcHIDDevice*, const TJoystickReports& r, uint16_t) {
        masks.push_back(r.BtnMask());
    };

    int id = Client.Plug("tabor", {"--serial", "D1", "--interfaces", "two", "--report", "265"});
    ASSERT_TRUE(Until(m, [&] { return !log.empty(); }));
    EXPECT_EQ("added D1", log[0]);
    TmcHIDProduct* p = m.GetProduct(0);
    EXPECT_EQ(2, p->DeviceCount());
    EXPECT_EQ(265, p->FeatureDevice()->FeatureReportSize());
    EXPECT_EQ("2.2.776", p->GetFirmwareVersionStr());

    Client.Press(id, 4);
    ASSERT_TRUE(Until(m, [&] { return !masks.empty(); }));
    EXPECT_EQ(16, masks[0]);

    std::vector<uint8_t> table = p->GetActionsDataFromDevice();
    ASSERT_EQ(size_t(MaxActionTableSize), table.size());
    table[0] = ot_Mic; // the first record now belongs to the microphone
    p->SetActionsDataToDevice(table);
    EXPECT_EQ(table, p->GetActionsDataFromDevice());

    Client.Unplug(id);
    ASSERT_TRUE(Until(m, [&] { return log.size() == 2; }));
    EXPECT_EQ("removed D1", log[1]);
}

TEST_F(Daemon, FactoryRestoreWaitsForTheRealDevice)
{
    int id = Client.Plug("palmer", {"--serial", "P7"});
    TmcHIDManager m(tvx::hid::CreateSimBackend(Server.SocketPath()));
    ASSERT_EQ(1, m.ProductCount());
    TmcHIDProduct* p = m.GetProduct(0);
    p->SetActionsDataToDevice(std::vector<uint8_t>(24, 0));
    EXPECT_TRUE(p->GetActionsDataFromDevice()[0] == 0);
    TmcHIDProduct* back = m.RestoreFactoryActions(p);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ("P7", back->GetSerialNumber());
    EXPECT_EQ(ot_Button, back->GetActionsDataFromDevice()[0]);
    EXPECT_TRUE(UI.Messages().empty());
    EXPECT_NE(std::string::npos, Client.State(id).find("enumeration 2"));
}

// Two programs on one device, each with a manager of its own (threads stand
// in for processes: each manager opens the device by itself). A table read
// while the other one writes must be the old table or the new one, never
// pages of both.
TEST_F(Daemon, TableReadWhileAnotherProgramWritesIsNeverMixed)
{
    Client.Plug("tabor", {"--serial", "T2"});
    auto table = [](uint8_t fill) {
        std::vector<uint8_t> t(size_t(MaxActionTableSize), fill);
        for (size_t i = 0; i < t.size(); i += TmcDeviceActionRec::Size)
            t[i] = ot_Button;
        return t;
    };
    const std::vector<uint8_t> a = table(0x11), b = table(0x22);
    std::vector<uint8_t> factory;
    {
        TmcHIDManager m(tvx::hid::CreateSimBackend(Server.SocketPath()));
        ASSERT_EQ(1, m.ProductCount());
        factory = m.GetProduct(0)->GetActionsDataFromDevice();
    }

    std::atomic<bool> done{false};
    std::string writerError;
    std::thread writer([&] {
        try {
            TmcHIDManager m(tvx::hid::CreateSimBackend(Server.SocketPath()));
            for (int i = 0; !done; ++i)
                m.GetProduct(0)->SetActionsDataToDevice(i % 2 ? b : a);
        } catch (const std::exception& e) {
            writerError = e.what();
        }
    });
    int mixed = 0;
    {
        TmcHIDManager m(tvx::hid::CreateSimBackend(Server.SocketPath()));
        for (int i = 0; i < 20; ++i) {
            std::vector<uint8_t> got = m.GetProduct(0)->GetActionsDataFromDevice();
            if (got != a && got != b && got != factory) ++mixed;
        }
    }
    done = true;
    writer.join();
    EXPECT_EQ("", writerError);
    EXPECT_EQ(0, mixed) << "reads that mixed two tables";
}

// Busy replies at random, many of them: every exchange waits them out, and
// the tables written are the tables read.
TEST_F(Daemon, RandomBusyRepliesLoseNothing)
{
    Client.Command({"config", "random-busy", "0.3", "5"});
    Client.Plug("tabor", {"--serial", "B1"});
    TmcHIDManager m(tvx::hid::CreateSimBackend(Server.SocketPath()));
    ASSERT_EQ(1, m.ProductCount());
    TmcHIDProduct* p = m.GetProduct(0);
    EXPECT_EQ("2.2.776", p->GetFirmwareVersionStr());
    std::vector<uint8_t> table = p->GetActionsDataFromDevice();
    ASSERT_EQ(size_t(MaxActionTableSize), table.size());
    for (uint8_t round = 1; round <= 3; ++round) {
        for (size_t i = 0; i < 40 * TmcDeviceActionRec::Size; i += TmcDeviceActionRec::Size) {
            table[i] = ot_Button;
            table[i + 4] = uint8_t(round + i);
        }
        p->SetActionsDataToDevice(table);
        EXPECT_EQ(table, p->GetActionsDataFromDevice()) << "round " << int(round);
    }
    std::string stats = Client.Command({"stats"});
    auto at = stats.find("random busy replies: ");
    ASSERT_NE(std::string::npos, at) << stats;
    EXPECT_GT(std::stoi(stats.substr(at + 21)), 50) << stats;
}

// Only a device that left the bus fails with "no such device". One that
// does so comes back as a whole: the manager never keeps a product with
// its input interface but without the feature interface that died.
TEST_F(Daemon, ANoSuchDeviceFailureLeavesNoHalfProduct)
{
    Client.Command({"config", "reenum-delay", "50"});
    int id = Client.Plug("tabor", {"--serial", "H1", "--interfaces", "two"});
    TmcHIDManager m(tvx::hid::CreateSimBackend(Server.SocketPath()));
    ASSERT_EQ(1, m.ProductCount());
    ASSERT_EQ(2, m.GetProduct(0)->DeviceCount());
    Client.Fault(id, {"getfail", "1", "19"});
    EXPECT_THROW(m.GetProduct(0)->GetActionsDataFromDevice(), EHIDException);
    Client.Fault(id, {"clear"});
    auto whole = [&] {
        TmcHIDProduct* p = m.ProductCount() == 1 ? m.GetProduct(0) : nullptr;
        return p && p->FeatureDevice() && p->InputDevice();
    };
    for (int i = 0; i < 20; ++i) // a second, for the device to leave and come back
        m.Controller().WaitAndProcess(50);
    ASSERT_TRUE(Until(m, whole)) << "products " << m.ProductCount() << ", interfaces "
                                 << (m.ProductCount() ? m.GetProduct(0)->DeviceCount() : 0);
    EXPECT_EQ(size_t(MaxActionTableSize), m.GetProduct(0)->GetActionsDataFromDevice().size());
}

// Beside a Tabor that also shows its keyboard and mouse, devices of other
// vendors and of product IDs no model has: the manager takes the Tabor's
// speech interface and nothing else, and talks to none of the others.
TEST_F(Daemon, OnlyTheSpeechInterfacesOfSupportedDevicesAreTaken)
{
    const std::vector<std::string> others = {"046D:C52B", "2958:7000", "2958:9000", "2958:7104", "1234:7203"};
    std::vector<int> ids;
    for (auto& o : others)
        ids.push_back(Client.Plug(o, {"--name", "Tabor 7203"}));
    int tabor = Client.Plug("tabor", {"--serial", "K1", "--extra", "keyboard", "--extra", "mouse"});

    TmcHIDManager m(tvx::hid::CreateSimBackend(Server.SocketPath()));
    std::vector<TJoystickReports> reports;
    m.OnInput = [&](TmcHIDProduct*, TmcHIDDevice*, const TJoystickReports& r, uint16_t) {
        reports.push_back(r);
    };
    ASSERT_EQ(1, m.ProductCount());
    TmcHIDProduct* p = m.GetProduct(0);
    EXPECT_EQ("K1", p->GetSerialNumber());
    EXPECT_EQ(1, p->DeviceCount()) << "only the speech interface";

    // Key strokes and a mouse click go out on the unit's keyboard and mouse;
    // only the command report may reach the manager.
    Client.Command({"execute", std::to_string(tabor), "010000010202040500000000"}); // Shift+a b
    Client.Command({"execute", std::to_string(tabor), "010000020105FD0000000000"}); // click, move
    Client.Command({"execute", std::to_string(tabor), "010000090100030000000000"}); // voice command 3
    ASSERT_TRUE(Until(m, [&] { return !reports.empty(); }));
    for (int i = 0; i < 5; ++i)
        m.Controller().WaitAndProcess(20);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(ct_VoiceCommand, reports[0].CmdType());
    EXPECT_EQ(3, reports[0].Payload());

    for (int id : ids)
        EXPECT_NE(std::string::npos, Client.State(id).find("feature reports: 0 ")) << Client.State(id);
}

} // namespace
