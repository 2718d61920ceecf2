// tarnvox-bus end to end: a private session bus, the emulator daemon with
// its devices, the service as users run it, and gdbus as the client. Every
// wait has a generous deadline; nothing relies on how fast things happen.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include "BusTestSupport.h"
#include "common/DevsimDaemon.h"
#include "common/TestEnv.h"
#include "platform/Processes.h"

namespace fs = std::filesystem;
using namespace bustest;
using tvxtest::TChildProcess;

namespace {

// Signal lines from the monitor start with the interface name and a dot. This prefix therefore
// matches any of the product's signals, and it also forms full method names for gdbus.
const std::string ProductPrefix = std::string(Product) + ".";
// Service error names, compared with what ErrorName takes from a failed call.
const std::string ErrInvalidTable = "com.orvanezorazo.Tarnvox1.Error.InvalidTable";
const std::string ErrDevice = "com.orvanezorazo.Tarnvox1.Error.Device";

bool Has(const std::string& S, const std::string& Part)
{
    return S.find(Part) != std::string::npos;
}

// One action per line of JSON, as a table's "Actions" array.
std::string Table(const std::vector<std::string>& Actions)
{
    std::string s = "{\"Actions\": [";
    // The first action is preceded by a newline and each later one by a comma and a newline. With
    // two actions the result is {"Actions": [\na,\nb\n]}\n; with none it is {"Actions": [\n]}\n.
    for (size_t i = 0; i < Actions.size(); ++i)
        s += (i ? ",\n" : "\n") + Actions[i];
    return s + "\n]}\n";
}

// Builds one action that, when button Button is pressed, sets LED 0 to colour Color. ObjectType 1
// with EventType 1 is the same button-press trigger the signal test's table uses.
std::string LedAction(int Button, int Color)
{
    return "{\"ObjectType\": 1, \"ObjectIndex\": " + std::to_string(Button) +
           ", \"EventType\": 1, \"ActionType\": 5, \"LedIndex\": 0, \"LedColor\": " + std::to_string(Color) +
           "}";
}

size_t Count(const std::string& S, const std::string& Part)
{
    size_t n = 0;
    // The search resumes one character after each hit, so overlapping hits count: Count("aaa",
    // "aa") is 2.
    for (size_t at = S.find(Part); at != std::string::npos; at = S.find(Part, at + 1))
        ++n;
    return n;
}

// SetUp starts the private bus and then the emulator daemon. Each test starts the service itself,
// because some tests need devices plugged or environment variables set before it runs.
class BusE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        Bus = std::make_unique<TPrivateBus>(Dir.path());
        ASSERT_TRUE(Bus->Started()) << "dbus-daemon did not start";
        Daemon = std::make_unique<tvxtest::TDevsimDaemon>(Dir.path());
        ASSERT_TRUE(Daemon->Started());
    }
    void TearDown() override
    {
        // Service is null when a test never started it or has already ended it. Stopping it before
        // the daemon and the bus go means it ends on SIGTERM rather than on losing them.
        if (Service) {
            EXPECT_EQ(StopService(), 0) << "tarnvox-bus did not end cleanly on SIGTERM";
        }
        Daemon.reset();
        Bus.reset();
    }

    void StartService(const std::vector<std::pair<std::string, std::string>>& Env = {})
    {
        // The child inherits the environment when it is spawned, so the variables are set just for
        // its start. They are removed again so that later tarnvoxctl and gdbus children do not get
        // them.
        for (auto& [k, v] : Env)
            setenv(k.c_str(), v.c_str(), 1);
        Service = std::make_unique<TChildProcess>(std::vector<std::string>{Bin("tarnvox-bus")});
        for (auto& [k, v] : Env)
            unsetenv(k.c_str());
        // Waiting for the name means calls made right after StartService cannot race the service's
        // start-up.
        ASSERT_TRUE(WaitForService()) << "tarnvox-bus did not take its name";
    }
    int StopService()
    {
        Service->Signal(SIGTERM);
        const int rc = Service->Wait();
        // Resetting the pointer keeps TearDown from signalling the same process again.
        Service.reset();
        return rc;
    }

    static std::string Bin(const char* Name) { return (tvxtest::BinDir() / Name).string(); }
    const std::string& DevsimSocket() const { return Daemon->Socket(); }
    // Every device gets a known serial, and its object path is derived from that serial. The
    // returned emulator id is what Fault, Press, Unplug and State take.
    int Plug(const std::string& Model, const std::string& Serial, std::vector<std::string> Options = {})
    {
        Options.insert(Options.end(), {"--serial", Serial});
        return Daemon->Client().Plug(Model, Options);
    }
    TRun Ctl(std::vector<std::string> Args)
    {
        Args.insert(Args.begin(), Bin("tarnvoxctl"));
        return Exec(Args);
    }
    // Polls the object manager until the device's object is there (or gone).
    bool WaitForObject(const std::string& Serial, bool Present = true)
    {
        // This matches the object manager's text form of a path. 200 tries 100 ms apart give about
        // 20 seconds. With Present false it waits instead until the path has gone.
        const std::string path = "objectpath '" + PathOf(Serial) + "'";
        for (int i = 0; i < 200; ++i) {
            if (Has(ManagedObjects(), path) == Present) return true;
            usleep(100000);
        }
        return false;
    }
    std::string ReadActions(const std::string& Serial)
    {
        TRun r = Call(PathOf(Serial), "ReadActions");
        // EXPECT rather than ASSERT, so a failed read is recorded and its text is still returned
        // for comparison.
        EXPECT_EQ(r.Status, 0) << r.Err;
        return StringValue(r.Out);
    }
    TRun WriteActions(const std::string& Serial, const std::string& Json)
    {
        return Call(PathOf(Serial), "WriteActions", {Literal(Json)});
    }

    // Members are destroyed in reverse order, so the temporary folder outlives the service, daemon
    // and bus that use it.
    tvxtest::TempDir Dir;
    std::unique_ptr<TPrivateBus> Bus;
    std::unique_ptr<tvxtest::TDevsimDaemon> Daemon;
    std::unique_ptr<TChildProcess> Service;
};

// --- Properties ---------------------------------------------------------------

struct TModelCase {
    const char* Label;
    const char* Model;
    // Extra plug options, such as --bootloader.
    std::vector<std::string> Options;
    const char* Serial;
    std::vector<std::string> Expected; // parts of the GetAll answer
};

class BusModels : public BusE2E, public ::testing::WithParamInterface<TModelCase> {};

TEST_P(BusModels, PropertiesTellTheDevice)
{
    const TModelCase& c = GetParam();
    Plug(c.Model, c.Serial, c.Options);
    StartService();
    const std::string path = PathOf(c.Serial);
    // There is no wait here: devices plugged before the start must already be published when the
    // service takes its name.
    ASSERT_TRUE(Has(ManagedObjects(), "objectpath '" + path + "'")) << ManagedObjects();

    TRun all = Call(path, "org.freedesktop.DBus.Properties.GetAll", {Product});
    ASSERT_EQ(all.Status, 0) << all.Err;
    for (const std::string& part : c.Expected)
        EXPECT_TRUE(Has(all.Out, part)) << part << " not in " << all.Out;
    // The serial differs per case, so it is checked apart from Expected.
    EXPECT_TRUE(Has(all.Out, "'SerialNumber': <'" + std::string(c.Serial) + "'>")) << all.Out;

    // The versions read as tarnvoxctl shows them.
    TRun info = Ctl({"info", c.Serial});
    ASSERT_EQ(info.Status, 0) << info.Err;
    // For each version, the tarnvoxctl info line that starts with the row label is found, the
    // label and the spaces after it are cut off, and the rest is compared with the property in
    // gdbus's text form. If no line matches, shown stays empty.
    for (auto [row, property] :
         {std::pair{"Firmware Version", "FirmwareVersion"}, std::pair{"Hardware Version", "HardwareVersion"},
          std::pair{"Bootloader Version", "BootloaderVersion"}}) {
        std::istringstream lines(info.Out);
        std::string shown;
        for (std::string l; std::getline(lines, l);)
            if (l.rfind(row, 0) == 0) shown = l.substr(l.find_first_not_of(' ', std::strlen(row)));
        EXPECT_EQ(Property(path, property), "(<'" + shown + "'>,)") << property;
    }
}

// The Bootloader case reports MaxActions 0, consistent with ABootloaderHasNoTable, where table
// calls are refused.
INSTANTIATE_TEST_SUITE_P(
    Models, BusModels,
    ::testing::Values(
        TModelCase{"Tabor",
                   "tabor",
                   {},
                   "TAB1",
                   {"'Name': <'Tabor 7203'>", "'Model': <'Tabor'>", "'VendorID': <uint16 10584>",
                    "'ProductID': <uint16 29187>", "'Buttons': <uint32 10>", "'Leds': <uint32 3>",
                    "'LedDescriptions': <['', '', '']>", "'HasMicrophone': <true>", "'HasSpeaker': <true>",
                    "'BootloaderMode': <false>", "'MaxActions': <uint32 532>"}},
        TModelCase{"Sorrel65",
                   "7107",
                   {},
                   "SOR1",
                   {"'Name': <'Sorrel 65 7107'>", "'Model': <'Sorrel65'>", "'ProductID': <uint16 28935>",
                    "'Buttons': <uint32 3>", "'Leds': <uint32 2>",
                    "'LedDescriptions': <['RGB LED on USB box', 'RGB LED on Sorrel body']>",
                    "'HasMicrophone': <true>", "'HasSpeaker': <false>", "'MaxActions': <uint32 532>"}},
        // In its bootloader a device answers to its application's product ID.
        TModelCase{"Bootloader",
                   "tabor",
                   {"--bootloader"},
                   "BOOT1",
                   {"'Model': <'Corvel7GBL'>", "'ProductID': <uint16 29187>", "'BootloaderMode': <true>",
                    "'MaxActions': <uint32 0>"}}),
    [](const ::testing::TestParamInfo<TModelCase>& i) { return std::string(i.param.Label); });

TEST_F(BusE2E, PathsEscapeSerialNumbersAndPropertiesAreReadOnly)
{
    Plug("tabor", "SOR-1");
    StartService();
    // "-" is not allowed in an object path: it is written as its code.
    EXPECT_EQ(Property(std::string(Root) + "/SOR_2D1", "SerialNumber"), "(<'SOR-1'>,)");
    // Every property is read-only, so Set fails even for an existing one. An unknown name fails
    // with UnknownProperty instead. '-' is ASCII 0x2D, so "SOR-1" becomes "SOR_2D1".
    TRun set = Call(std::string(Root) + "/SOR_2D1", "org.freedesktop.DBus.Properties.Set",
                    {Product, "Name", "<'other'>"});
    EXPECT_EQ(ErrorName(set), "org.freedesktop.DBus.Error.PropertyReadOnly") << set.Err;
    TRun unknown =
        Call(std::string(Root) + "/SOR_2D1", "org.freedesktop.DBus.Properties.Get", {Product, "Colour"});
    EXPECT_EQ(ErrorName(unknown), "org.freedesktop.DBus.Error.UnknownProperty") << unknown.Err;
}

// --- Products coming and going --------------------------------------------------

TEST_F(BusE2E, ProductsAddedAndRemovedReachTheObjectManager)
{
    StartService();
    // With nothing plugged, the answer holds no object path at all.
    EXPECT_FALSE(Has(ManagedObjects(), "objectpath")) << ManagedObjects();
    // The monitor is started before the plug, so the signal that the plug causes cannot be missed.
    TMonitor monitor(DevsimSocket());

    const int first = Plug("tabor", "ADD1");
    // An empty result means that no line holding all the given parts came before the deadline.
    EXPECT_FALSE(monitor
                     .WaitFor({Root, "org.freedesktop.DBus.ObjectManager.InterfacesAdded",
                               "objectpath '" + PathOf("ADD1") + "'", "'Name': <'Tabor 7203'>"})
                     .empty());
    Plug("7107", "ADD2");
    EXPECT_FALSE(monitor.WaitFor({"InterfacesAdded", "objectpath '" + PathOf("ADD2") + "'"}).empty());
    EXPECT_EQ(Property(PathOf("ADD1"), "Name"), "(<'Tabor 7203'>,)");
    // Introspecting the root lists each device as a child node named after its escaped serial.
    TRun xml =
        Exec({"/usr/bin/gdbus", "introspect", "--session", "--dest", Name, "--object-path", Root, "--xml"});
    EXPECT_TRUE(Has(xml.Out, "<node name=\"ADD1\"/>") && Has(xml.Out, "<node name=\"ADD2\"/>")) << xml.Out;

    Daemon->Client().Unplug(first);
    // InterfacesRemoved names the path together with the product interface it drops, and the other
    // device stays listed.
    EXPECT_FALSE(monitor
                     .WaitFor({"org.freedesktop.DBus.ObjectManager.InterfacesRemoved",
                               "(objectpath '" + PathOf("ADD1") + "', ['" + Product + "'])"})
                     .empty());
    const std::string objects = ManagedObjects();
    EXPECT_FALSE(Has(objects, PathOf("ADD1"))) << objects;
    EXPECT_TRUE(Has(objects, PathOf("ADD2"))) << objects;
}

TEST_F(BusE2E, ADeviceUnpluggedWhileAClientHoldsItsObject)
{
    const int id = Plug("tabor", "GONE1");
    StartService();
    const std::string path = PathOf("GONE1");
    ASSERT_EQ(Property(path, "Name"), "(<'Tabor 7203'>,)");
    TMonitor monitor(DevsimSocket());

    // The device leaves in the middle of reading its table.
    Daemon->Client().Fault(id, {"unplug-after", "5"});
    TRun read = Call(path, "ReadActions");
    EXPECT_NE(read.Status, 0);
    EXPECT_EQ(ErrorName(read), "com.orvanezorazo.Tarnvox1.Error.Gone") << read.Err;
    EXPECT_FALSE(ErrorText(read).empty());
    EXPECT_FALSE(monitor.WaitFor({"InterfacesRemoved", "objectpath '" + path + "'"}).empty());

    // The client still holds the path: every call says the object is gone.
    TRun get = Call(path, "org.freedesktop.DBus.Properties.Get", {Product, "Name"});
    // Once the object is removed, property calls and product methods alike answer UnknownObject.
    EXPECT_EQ(ErrorName(get), "org.freedesktop.DBus.Error.UnknownObject") << get.Err;
    TRun led = Call(path, "SetLed", {"0", "4", "0"});
    EXPECT_EQ(ErrorName(led), "org.freedesktop.DBus.Error.UnknownObject") << led.Err;

    // Plugged in again, the device has its old path back.
    Plug("tabor", "GONE1");
    EXPECT_FALSE(monitor.WaitFor({"InterfacesAdded", "objectpath '" + path + "'"}).empty());
    EXPECT_EQ(Property(path, "Name"), "(<'Tabor 7203'>,)");
    EXPECT_TRUE(Has(ReadActions("GONE1"), "\"Actions\""));
}

// --- Signals --------------------------------------------------------------------

TEST_F(BusE2E, ReportsBecomeSignalsOfTheirProduct)
{
    const int id = Plug("tabor", "SIG1");
    StartService();
    // Each button sends one command report when pressed.
    const std::string table = Table({
        R"({"ObjectType": 1, "ObjectIndex": 0, "EventType": 1, "ActionType": 9, "CmdType": 1, "CommandID": 7})",
        R"({"ObjectType": 1, "ObjectIndex": 1, "EventType": 1, "ActionType": 9, "CmdType": 2, "ControlType": 3})",
        R"({"ObjectType": 1, "ObjectIndex": 2, "EventType": 1, "ActionType": 9, "CmdType": 0, "Event": 0, "BtnMask": 5})",
        R"({"ObjectType": 1, "ObjectIndex": 3, "EventType": 1, "ActionType": 9, "CmdType": 0, "Event": 1, "BtnMask": 8})",
        R"({"ObjectType": 1, "ObjectIndex": 4, "EventType": 1, "ActionType": 9, "CmdType": 1, "CommandID": -1})",
        R"({"ObjectType": 1, "ObjectIndex": 5, "EventType": 1, "ActionType": 9, "CmdType": 2, "ControlType": 1})",
    });
    // The table must be written before pressing, so that each press sends the command report its
    // action describes.
    TRun write = WriteActions("SIG1", table);
    ASSERT_EQ(write.Status, 0) << write.Err;
    // The monitor starts only after the write, so the first product signal it sees comes from a
    // press.
    TMonitor monitor(DevsimSocket());

    const struct {
        int Button;
        std::string Signal;
    } cases[] = {
        {0, "VoiceCommand (7,)"},           {1, "MicControl (uint32 3,)"},
        {2, "JoystickButtons (uint16 5,)"}, {3, "ButtonEvent (uint32 4, uint32 1)"},
        {4, "VoiceCommand (-1,)"},          {5, "MicControl (uint32 1,)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("button " + std::to_string(c.Button));
        Daemon->Client().Press(id, c.Button);
        // The whole line must match exactly, so an extra or wrong product signal fails the case.
        const std::string line = monitor.WaitFor({ProductPrefix});
        EXPECT_EQ(line, PathOf("SIG1") + ": " + ProductPrefix + c.Signal);
    }
}

// A device's joystick-button report, sent by the emulator, reaches clients
// as JoystickButtons with the mask of the buttons held.
TEST_F(BusE2E, JoystickButtonsFromTheEmulator)
{
    const int id = Plug("tabor", "JOY1");
    StartService();
    TMonitor monitor(DevsimSocket());
    for (const char* mask : {"5", "0x8001", "0"}) {
        SCOPED_TRACE(mask);
        Daemon->Client().Command({"joystick", std::to_string(id), mask});
        // The emulator takes the mask in hex, while gdbus prints uint16 in decimal: 0x8001 is
        // 32769. A mask of 0 means no buttons are held.
        const std::string want = mask == std::string("0x8001") ? "32769" : mask;
        EXPECT_EQ(monitor.WaitFor({ProductPrefix}),
                  PathOf("JOY1") + ": " + ProductPrefix + "JoystickButtons (uint16 " + want + ",)");
    }
}

// --- The action table -------------------------------------------------------------

TEST_F(BusE2E, ReadActionsGivesTheFormOfProfileExport)
{
    Plug("tabor", "RD1");
    StartService();
    const std::string bus = ReadActions("RD1");
    // The bus answer must be byte for byte the JSON that tarnvoxctl gives when it reads the table
    // to a file and exports that file.
    ASSERT_EQ(Ctl({"actions", "read", "RD1", "-o", (Dir / "t.cpo").string()}).Status, 0);
    TRun exported = Ctl({"profile", "export", (Dir / "t.cpo").string()});
    ASSERT_EQ(exported.Status, 0) << exported.Err;
    EXPECT_EQ(bus, exported.Out);

    // A table written over the bus reads back as tarnvoxctl converts it,
    // quotes and apostrophes of its text included.
    const std::string mine = Table({
        R"({"ObjectType": 1, "ObjectIndex": 2, "EventType": 1, "ActionType": 4, "Text": "it's \"quoted\"\r"})",
        LedAction(1, 4),
        R"({"ObjectType": 2, "ObjectIndex": 0, "EventType": 5, "ActionType": 6, "MicAction": 1})",
    });
    // The expected text passes through tarnvoxctl import and export, so both sides use the same
    // conversion. A bus write followed by a bus read must then reproduce it.
    tvxtest::WriteFile(Dir / "mine.json", mine);
    ASSERT_EQ(Ctl({"profile", "import", (Dir / "mine.json").string(), (Dir / "mine.cpo").string()}).Status,
              0);
    const std::string expected = Ctl({"profile", "export", (Dir / "mine.cpo").string()}).Out;
    TRun write = WriteActions("RD1", mine);
    ASSERT_EQ(write.Status, 0) << write.Err;
    EXPECT_EQ(ReadActions("RD1"), expected);
    EXPECT_TRUE(Has(expected, R"("Text": "it's \"quoted\"\r")")) << expected;
}

struct TBadTable {
    const char* Label;
    std::string Json;
    std::string Says; // part of the error's text
};

class BusBadTables : public BusE2E, public ::testing::WithParamInterface<TBadTable> {};

TEST_P(BusBadTables, AreRefusedBeforeAnythingReachesTheDevice)
{
    Plug("tabor", "BAD1");
    const fs::path trace = Dir / "trace.txt";
    // With this variable set, the service logs its HID exchanges to the file. The check below
    // looks at the SET lines in that log.
    StartService({{"TARNVOX_HID_TRACE", trace.string()}});
    const std::string before = ReadActions("BAD1");

    TRun write = WriteActions("BAD1", GetParam().Json);
    EXPECT_NE(write.Status, 0);
    EXPECT_EQ(ErrorName(write), ErrInvalidTable) << write.Err;
    EXPECT_TRUE(Has(ErrorText(write), GetParam().Says)) << ErrorText(write);

    // No write (command 5) or store (command 6) went out.
    std::ifstream in(trace);
    int sets = 0;
    for (std::string line; std::getline(in, line);) {
        if (!Has(line, "SET ")) continue;
        ++sets;
        EXPECT_FALSE(Has(line, ": 00 05") || Has(line, ": 00 06")) << line;
    }
    // At least one SET must show up, from the reads made around the write; otherwise the trace
    // could not prove that nothing was written.
    EXPECT_GT(sets, 0) << "the trace shows no exchange at all";
    // A refused write must leave the table on the device as it was.
    EXPECT_EQ(ReadActions("BAD1"), before);
}

std::string TooManyActions()
{
    std::vector<std::string> actions;
    // 533 actions is one more than the Tabor's MaxActions of 532, and i % 10 cycles through its
    // ten buttons.
    for (int i = 0; i < 533; ++i)
        actions.push_back(LedAction(i % 10, 1));
    return Table(actions);
}

// Action numbers count from 0, so the second action is "action 1". In UntypeableText, é has no
// scan code, so the text cannot be typed.
INSTANTIATE_TEST_SUITE_P(
    Tables, BusBadTables,
    ::testing::Values(
        TBadTable{"NotJson", "{\"Actions\": [", "line 1"},
        TBadTable{"UnknownMember", R"({"Actions": [], "Profile": "x"})", "unknown member \"Profile\""},
        TBadTable{"MissingField", Table({R"({"ObjectType": 1, "ObjectIndex": 0, "ActionType": 1})"}),
                  "action 0: missing field \"EventType\""},
        TBadTable{"EndMarkAsAction",
                  Table({LedAction(0, 1),
                         R"({"ObjectType": 0, "ObjectIndex": 0, "EventType": 1, "ActionType": 1})"}),
                  "action 1: \"ObjectType\" must be an integer from 1 to 255"},
        TBadTable{
            "UntypeableText",
            Table(
                {R"({"ObjectType": 1, "ObjectIndex": 0, "EventType": 1, "ActionType": 4, "Text": "caf\u00e9"})"}),
            "cannot type"},
        TBadTable{"TooManyRecords", TooManyActions(),
                  "needs 533 action records; device BAD1 (Tabor 7203) holds 532"}),
    [](const ::testing::TestParamInfo<TBadTable>& i) { return std::string(i.param.Label); });

TEST_F(BusE2E, TwoClientsWritingAtOnceEachGetAWholeTable)
{
    Plug("tabor", "TWO1");
    StartService();
    std::vector<std::string> blue, red;
    // Each client writes 200 actions of a single colour: 1 for blue, 4 for red.
    for (int i = 0; i < 200; ++i) {
        blue.push_back(LedAction(i % 10, 1));
        red.push_back(LedAction(i % 10, 4));
    }
    const std::string path = PathOf("TWO1");
    const std::vector<std::string> method = {"/usr/bin/gdbus",
                                             "call",
                                             "--session",
                                             "--dest",
                                             Name,
                                             "--object-path",
                                             path,
                                             "--method",
                                             ProductPrefix + "WriteActions"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto argv = [&](const std::vector<std::string>& table) {
            std::vector<std::string> a = method;
            a.push_back(Literal(Table(table)));
            return a;
        };
        // Both gdbus children are started before either is waited on, so the two writes can
        // overlap. The read-back must still hold one whole table and none of the other.
        TChildProcess one(argv(blue)), two(argv(red));
        EXPECT_EQ(one.Wait(), 0);
        EXPECT_EQ(two.Wait(), 0);
        const std::string table = ReadActions("TWO1");
        // The trailing comma keeps "LedColor": 1 from also matching a longer value such as 10.
        const size_t blues = Count(table, "\"LedColor\": 1,"), reds = Count(table, "\"LedColor\": 4,");
        EXPECT_TRUE((blues == 200 && reds == 0) || (blues == 0 && reds == 200))
            << blues << " blue and " << reds << " red actions";
    }
}

struct TLinkFault {
    const char* Label;
    std::vector<std::string> Fault;
    std::string Text; // the device link's message, word for word
};

class BusLinkFaults : public BusE2E, public ::testing::WithParamInterface<TLinkFault> {};

TEST_P(BusLinkFaults, ComeBackAsTheLinksText)
{
    const int id = Plug("tabor", "ERR1");
    StartService();
    const std::string table = Table({LedAction(0, 2)});
    tvxtest::WriteFile(Dir / "t.json", table);
    // The .cpo file is made before the fault is set, so tarnvoxctl writes the same table as the
    // bus call.
    ASSERT_EQ(Ctl({"profile", "import", (Dir / "t.json").string(), (Dir / "t.cpo").string()}).Status, 0);

    // The status fault makes the emulator answer with an error status. The bus error text must
    // then equal the device link's text word for word.
    Daemon->Client().Fault(id, GetParam().Fault);
    TRun write = WriteActions("ERR1", table);
    EXPECT_EQ(ErrorName(write), ErrDevice) << write.Err;
    EXPECT_EQ(ErrorText(write), GetParam().Text);
    // tarnvoxctl meets the same text for the same fault.
    TRun ctl = Ctl({"actions", "write", "ERR1", (Dir / "t.cpo").string()});
    EXPECT_NE(ctl.Status, 0);
    EXPECT_TRUE(Has(ctl.Err, GetParam().Text)) << ctl.Err;

    // After clearing the fault, a write succeeds again, so the service has recovered from the
    // failed one.
    Daemon->Client().Fault(id, {"clear"});
    TRun again = WriteActions("ERR1", table);
    EXPECT_EQ(again.Status, 0) << again.Err;
}

INSTANTIATE_TEST_SUITE_P(Faults, BusLinkFaults,
                         ::testing::Values(TLinkFault{"ParamError",
                                                      {"status", "2", "100"},
                                                      "Error while sending feature report. (Param Error)"},
                                           TLinkFault{"FaultError",
                                                      {"status", "3", "100"},
                                                      "Error while sending feature report. (Fault Error)"}),
                         [](const ::testing::TestParamInfo<TLinkFault>& i) {
                             return std::string(i.param.Label);
                         });

TEST_F(BusE2E, ABootloaderHasNoTable)
{
    Plug("tabor", "BL1", {"--bootloader"});
    StartService();
    TRun read = Call(PathOf("BL1"), "ReadActions");
    EXPECT_EQ(ErrorName(read), "com.orvanezorazo.Tarnvox1.Error.Bootloader") << read.Err;
    TRun led = Call(PathOf("BL1"), "SetLed", {"0", "1", "0"});
    EXPECT_EQ(ErrorName(led), "com.orvanezorazo.Tarnvox1.Error.Bootloader") << led.Err;
}

// --- Immediate actions --------------------------------------------------------------

TEST_F(BusE2E, LedsAndVolumesReachTheDevice)
{
    const int tabor = Plug("tabor", "LV1");
    Plug("7107", "LV2");
    StartService();
    const std::string path = PathOf("LV1");
    // SetLed takes the LED index, the colour and the blink rate, so 1, 4, 0 turns LED 1 red
    // without blinking.
    EXPECT_EQ(Call(path, "SetLed", {"1", "4", "0"}).Status, 0);
    EXPECT_EQ(Call(path, "SetMicVolume", {"80"}).Status, 0);
    EXPECT_EQ(Call(path, "SetSpeakerMute", {"true"}).Status, 0);
    const std::string state = Daemon->Client().State(tabor);
    EXPECT_TRUE(Has(state, "leds: 0=off 1=red 2=off\n")) << state;
    EXPECT_TRUE(Has(state, "mic: plugged, unmuted, level 80%")) << state;
    // Only the speaker's mute was set, so its level is still 50% and the microphone stays unmuted.
    EXPECT_TRUE(Has(state, "speaker: muted, level 50%")) << state;

    const struct {
        std::string Path, Method;
        std::vector<std::string> Args;
        std::string Says;
    } refused[] = {
        {path, "SetLed", {"3", "4", "0"}, "device LV1 (Tabor 7203) has LEDs 0 to 2"},
        {path, "SetLed", {"0", "8", "0"}, "the colour must be 0 to 7"},
        {path, "SetLed", {"0", "1", "256"}, "the blink rate must be 0 to 255"},
        {path, "SetMicVolume", {"101"}, "the volume must be 0 to 100 percent"},
        {PathOf("LV2"), "SetSpeakerVolume", {"50"}, "device LV2 (Sorrel 65 7107) has no speaker"},
        {PathOf("LV2"), "SetSpeakerMute", {"false"}, "has no speaker"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.Method + " " + r.Says);
        TRun run = Call(r.Path, r.Method, r.Args);
        EXPECT_EQ(ErrorName(run), "org.freedesktop.DBus.Error.InvalidArgs") << run.Err;
        EXPECT_TRUE(Has(ErrorText(run), r.Says)) << ErrorText(run);
    }
}

TEST_F(BusE2E, RestoreFactoryActionsNamesTheDeviceBackAndTheBusKeepsAnswering)
{
    const int id = Plug("tabor", "RST1");
    StartService();
    // Back only after some seconds, so the bus is seen answering meanwhile.
    Daemon->Client().Fault(id, {"reenum", "4000"});
    const std::string factory = ReadActions("RST1");
    // A different table is written first, so that the restore has a visible effect.
    ASSERT_EQ(WriteActions("RST1", Table({LedAction(0, 3)})).Status, 0);
    ASSERT_NE(ReadActions("RST1"), factory);
    TMonitor monitor(DevsimSocket());

    // The restore call runs in the background, while the monitor and the bus calls below go on
    // meanwhile.
    TChildProcess restore({"/usr/bin/gdbus", "call", "--session", "--dest", Name, "--object-path",
                           PathOf("RST1"), "--method", ProductPrefix + "RestoreFactoryActions"},
                          TChildProcess::TStderr::Separate);
    // While the device is away, the restore call waits for it and the bus
    // side goes on answering: the device is no longer listed.
    EXPECT_FALSE(monitor.WaitFor({"InterfacesRemoved", PathOf("RST1")}).empty());
    TRun objects = Call(Root, "org.freedesktop.DBus.ObjectManager.GetManagedObjects");
    EXPECT_EQ(objects.Status, 0) << objects.Err;
    EXPECT_FALSE(Has(objects.Out, PathOf("RST1"))) << objects.Out;
    EXPECT_FALSE(monitor.WaitFor({"InterfacesAdded", PathOf("RST1")}).empty());
    // The call answers only once the device is back, and it answers with the device's object path.
    EXPECT_EQ(restore.Rest(), "(objectpath '" + PathOf("RST1") + "',)\n");
    EXPECT_EQ(restore.Wait(), 0) << restore.RestErr();
    EXPECT_EQ(ReadActions("RST1"), factory);
}

// --- The service itself ---------------------------------------------------------------

TEST_F(BusE2E, ASecondCopyLeavesTheFirstServing)
{
    Plug("tabor", "ONE1");
    StartService();
    // A second copy that finds the name taken ends with status 0, and the first copy still
    // answers.
    TRun second = Exec({Bin("tarnvox-bus")});
    EXPECT_EQ(second.Status, 0);
    EXPECT_TRUE(Has(second.Err, "is served already")) << second.Err;
    EXPECT_EQ(Property(PathOf("ONE1"), "Name"), "(<'Tabor 7203'>,)");
}

// The configuration program ends the worker by a part of its name; the
// service's names must not contain it.
TEST_F(BusE2E, NoPartOfTheSuiteStopsItByTheWorkersName)
{
    StartService();
    TRun pid =
        Exec({"/usr/bin/gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
              "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID", Name});
    ASSERT_EQ(pid.Status, 0) << pid.Err;
    // gdbus prints something like "(uint32 1234,)". std::stol reads the digits after the first
    // space and stops at the comma.
    const pid_t service = pid_t(std::stol(pid.Out.substr(pid.Out.find(' ') + 1)));
    bool seen = false;
    for (const tvx::ProcessInfo& p : tvx::ListUserProcesses()) {
        if (p.pid != service) continue;
        seen = true;
        EXPECT_EQ(p.exeName, "tarnvox-bus");
        // Both names are upper-cased before the check, so it holds whatever case the name lookup
        // uses.
        for (std::string name : {p.comm, p.exeName}) {
            for (char& ch : name)
                ch = char(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_FALSE(Has(name, "TARNVOXDI")) << name;
        }
    }
    EXPECT_TRUE(seen);
    std::optional<tvx::ProcessInfo> found = tvx::FindProcessByName("TARNVOXDI");
    EXPECT_TRUE(!found || found->pid != service);
}

TEST_F(BusE2E, TheSessionBusGoingEndsTheService)
{
    StartService();
    // Reading the service's output lines until its message arrives shows why the service ended.
    Bus.reset(); // kills dbus-daemon
    const std::string gone = "tarnvox-bus: the session bus is gone";
    std::string line;
    // The loop also stops on an empty line, and the assertion after it then fails.
    do
        line = Service->Line();
    while (!line.empty() && line != gone);
    ASSERT_EQ(line, gone);
    EXPECT_EQ(Service->Wait(), 0);
    // The service has already ended, so TearDown must not signal it.
    Service.reset();
}

} // namespace
