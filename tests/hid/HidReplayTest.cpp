// HID traces played back: what the recorder writes is what a replay needs
// (identity, report lengths, arrivals and departures, exchanges, input
// reports); the replay backend answers a program as the device did and stops
// it at the first exchange that differs; and the recorded traces under
// tests/fixtures/hid (scripts/record-hid-fixtures) replayed to the built
// tarnvoxctl as regression tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

#include "common/ChildProcess.h"
#include "common/TestEnv.h"
#include "device/umcConsts.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "hid/HidController.h"
#include "hid/HidReplay.h"
#include "hid/HidTrace.h"

namespace fs = std::filesystem;
using namespace tvx::hid;
using namespace tvx::devsim;

namespace {

bool Has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

// A report of the interface's length carrying one command.
std::vector<uint8_t> Request(const THidInterface& i, uint8_t command, uint16_t p1 = 0, uint32_t p2 = 0)
{
    // Byte 0 stays zero as the report ID of an unnumbered interface. The rest, the feature length
    // minus one, is copied from the parameter record, so a 65-byte report takes 64 bytes of
    // FeatureData.
    std::vector<uint8_t> rep(i.FeatureReportLength(), 0);
    TParamRec rec;
    rec.SetCommand(command);
    rec.SetParam1(p1);
    rec.SetParam2(p2);
    std::memcpy(rep.data() + 1, rec.FeatureData, rep.size() - 1);
    return rep;
}

// What a program saw of the devices: enumerations, replies, reports, removals.
struct TSeen {
    // Arrivals are logged as "+name serial in N feature M", removals as "-name serial" and input
    // reports as "report ID: hex", in the order the callbacks ran.
    std::vector<std::string> Events;
    // Each request buffer after its GetFeature. The Set and Get share one buffer, so it holds what
    // the Get left there: the device's answer.
    std::vector<std::vector<uint8_t>> Replies;
};

struct Replay : testing::Test {
    tvxtest::TempDir Dir;
    fs::path Trace = Dir / "hid.trace";

    // Clears the trace variable and the replay installed by SetCurrentHidReplay, so a failed
    // assertion that ends a test early cannot leave either for the next test.
    void TearDown() override
    {
        unsetenv("TARNVOX_HID_TRACE");
        SetCurrentHidReplay(nullptr);
    }

    // Returns the first interface with the serial whose feature length (feature true) or input
    // length (feature false) is nonzero. A two-interface unit thus yields its feature and its
    // input interface separately. Returns null when none matches.
    static THidInterfacePtr Find(THidController& hid, const std::string& serial, bool feature)
    {
        for (auto& i : hid.Interfaces())
            if (i->SerialNumber() == serial && (feature ? i->FeatureReportLength() : i->InputReportLength()))
                return i;
        return nullptr;
    }

    // The callbacks capture seen by reference, so seen must outlive every event the controller
    // delivers.
    static void Watch(THidController& hid, TSeen& seen)
    {
        hid.OnArrival = [&seen](const THidInterfacePtr& i) {
            seen.Events.push_back("+" + i->ProductName() + " " + i->SerialNumber() + " in " +
                                  std::to_string(i->InputReportLength()) + " feature " +
                                  std::to_string(i->FeatureReportLength()));
        };
        hid.OnRemoval = [&seen](const THidInterfacePtr& i) {
            seen.Events.push_back("-" + i->ProductName() + " " + i->SerialNumber());
        };
    }

    // Waits in 25 ms steps until done holds, giving up after 400 steps, about 10 seconds. It
    // returns done's final value so that a timeout fails the caller's expectation.
    static bool Pump(THidController& hid, const std::function<bool()>& done)
    {
        for (int i = 0; i < 400 && !done(); ++i)
            hid.WaitAndProcess(25);
        return done();
    }

    // The same program twice, on the emulator and on its recording: a two-
    // interface unit and a second one, a command each, a button press
    // through the input interface, and the first unit pulled out.
    static void Session(THidController& hid, TSeen& seen, const std::function<void(const char*)>& device)
    {
        Watch(hid, seen);
        // Enumeration fires one arrival per interface: A1's two and B1's one make the first three
        // events.
        hid.Enumerate();
        auto f1 = Find(hid, "A1", true), f2 = Find(hid, "B1", true), in1 = Find(hid, "A1", false);
        ASSERT_TRUE(f1 && f2 && in1);
        // On the emulator this report comes from the press below; in the replay it comes from the
        // recorded IN line.
        in1->SetDataHandler([&seen](THidInterface&, uint8_t id, const uint8_t* data, size_t size) {
            seen.Events.push_back("report " + std::to_string(id) + ": " + THidTrace::Hex(data, size));
        });
        // Set, then Get on the same buffer, so rep ends as the answer. These answers are what the
        // two runs compare.
        for (auto& [intf, command] :
             {std::pair{f1, cmdGetFirmwareVersion}, std::pair{f2, cmdGetCapabilities}}) {
            auto rep = Request(*intf, command);
            EXPECT_TRUE(intf->SetFeature(rep.data(), rep.size()).Ok());
            EXPECT_TRUE(intf->GetFeature(rep.data(), rep.size()).Ok());
            seen.Replies.push_back(rep);
        }
        // The callback drives the emulator in the live run and does nothing in the replay, where
        // the trace supplies the press and the unplug.
        device("press");
        // Four events: the three arrivals plus the input report.
        EXPECT_TRUE(Pump(hid, [&] { return seen.Events.size() >= 4; }));
        device("unplug");
        // Six events: unplugging A1 removes both of its interfaces.
        EXPECT_TRUE(Pump(hid, [&] { return seen.Events.size() >= 6; }));
        // The gone unit fails, as it did.
        auto rep = Request(*f1, cmdGetFirmwareVersion);
        EXPECT_EQ(f1->SetFeature(rep.data(), rep.size()).Code, ENODEV);
    }
};

} // namespace

TEST_F(Replay, AProgramSeesFromTheRecordingWhatItSawOfTheDevices)
{
    TSeen live;
    {
        TServerOptions o;
        o.SocketPath = (Dir / "devsim.sock").string();
        TDevsimServerThread server(o);
        TDevsimClient ctl(o.SocketPath);
        // Plug returns the id that Press and Unplug take later. B1 is given a 265-byte feature
        // report, which the IFACE line below shows as feature 265.
        const int a = ctl.Plug("tabor", {"--serial", "A1", "--interfaces", "two"});
        ctl.Plug("palmer", {"--serial", "B1", "--report", "265"});
        // The variable exists only while this controller is built, so only the sim-backed
        // controller writes the trace; the replay controller later runs without it.
        setenv("TARNVOX_HID_TRACE", Trace.c_str(), 1);
        THidController hid(CreateSimBackend(o.SocketPath));
        unsetenv("TARNVOX_HID_TRACE");
        Session(hid, live, [&](const char* what) {
            if (std::string(what) == "press")
                ctl.Press(a, 0);
            else
                ctl.Unplug(a);
        });
    }
    // Three arrivals, one report, two removals.
    ASSERT_EQ(live.Events.size(), 6u);
    // A1's feature interface has input length 0; its input interface arrives as a separate event.
    EXPECT_EQ(live.Events[0], "+Tabor 7203 A1 in 0 feature 65");
    EXPECT_EQ(live.Events[3], "report 0: 00 00 01 00 00 00 01 00");
    EXPECT_EQ(live.Events[4], "-Tabor 7203 A1");

    // The trace holds what a replay needs, readably.
    const std::string t = tvxtest::ReadFile(Trace);
    // The regex leaves the program name and the ids open, since they vary from run to run; only
    // the format and the sim backend are fixed.
    EXPECT_TRUE(std::regex_search(t, std::regex("# tarnvox HID trace 2: program \\S+, process \\d+, "
                                                "controller \\d+, backend sim\n")))
        << t;
    EXPECT_TRUE(Has(t, "ENUM 3 interfaces\n")) << t;
    EXPECT_TRUE(Has(t, "IFACE \"devsim:2:0:1\" vendor 2958 product 7701 input 9 feature 265 usage FF00:0001 "
                       "numbered no parent \"devsim:2\" name \"Palmer 7701\" serial \"B1\" manufacturer "
                       "\"Orvane\" path \"\"\n"))
        << t;
    // The IN line carries the full input length of 9 with the ID byte first, one more than the 8
    // bytes the handler logged in Events[3].
    EXPECT_TRUE(Has(t, "IN  devsim:1:1:1 len 9: 00 00 00 01 00 00 00 01 00\n")) << t;
    // Both of A1's interfaces leave in a single MONITOR line.
    EXPECT_TRUE(Has(t, "MONITOR removed \"devsim:1:0:1\" removed \"devsim:1:1:1\"\n")) << t;

    // Played back without any device: the same interfaces, replies, report
    // and removal, in the same order.
    auto replay = LoadHidReplay(Trace.string());
    TSeen played;
    {
        // No server exists any more, so every answer below can only come from the trace.
        THidController hid(CreateReplayBackend(replay));
        EXPECT_EQ(hid.BackendName(), "replay");
        Session(hid, played, [](const char*) {});
    }
    EXPECT_EQ(played.Events, live.Events);
    EXPECT_EQ(played.Replies, live.Replies);
    // An empty verdict means no exchange differed. Equal counts mean the program used every
    // recorded exchange, with none left over.
    EXPECT_EQ(replay->Verdict(), "");
    EXPECT_EQ(replay->Played(), replay->Recorded());
}

TEST_F(Replay, ExchangesOfDifferentInterfacesMayComeInAnotherOrder)
{
    std::vector<std::vector<uint8_t>> live;
    {
        TServerOptions o;
        o.SocketPath = (Dir / "devsim.sock").string();
        TDevsimServerThread server(o);
        TDevsimClient ctl(o.SocketPath);
        ctl.Plug("tabor", {"--serial", "A1"});
        ctl.Plug("palmer", {"--serial", "B1"});
        setenv("TARNVOX_HID_TRACE", Trace.c_str(), 1);
        THidController hid(CreateSimBackend(o.SocketPath));
        unsetenv("TARNVOX_HID_TRACE");
        hid.Enumerate();
        // The recorded order alternates the units, so live[0] and live[2] hold A1's answers and
        // live[1] and live[3] hold B1's.
        for (const char* serial : {"A1", "B1", "A1", "B1"}) {
            auto i = Find(hid, serial, true);
            auto rep = Request(*i, cmdGetCapabilities);
            i->SetFeature(rep.data(), rep.size());
            i->GetFeature(rep.data(), rep.size());
            live.push_back(rep);
        }
    }
    auto replay = LoadHidReplay(Trace.string());
    THidController hid(CreateReplayBackend(replay));
    hid.Enumerate();
    // An odd n selects B1, and n indexes the expected answer, giving the order live[1], live[3],
    // live[0], live[2]. The units swap, while each unit's own pair keeps its recorded order.
    for (int n : {1, 3, 0, 2}) { // B1 first; each unit's own in order
        auto i = Find(hid, n % 2 ? "B1" : "A1", true);
        auto rep = Request(*i, cmdGetCapabilities);
        EXPECT_TRUE(i->SetFeature(rep.data(), rep.size()).Ok());
        EXPECT_TRUE(i->GetFeature(rep.data(), rep.size()).Ok());
        EXPECT_EQ(rep, live[size_t(n)]);
    }
    EXPECT_EQ(replay->Verdict(), "");
}

// A hand-written recording: an interface that answers busy for six seconds.
// The replay's clock follows the recording, so a busy wait ends as it did,
// and a pause costs no real time.
TEST_F(Replay, TheClockFollowsTheRecording)
{
    const char* iface =
        "IFACE \"x:1\" vendor 2958 product 7203 input 0 feature 9 usage FF00:0001 numbered no "
        "parent \"x\" name \"Tabor 7203\" serial \"C1\" manufacturer \"Orvane\" path \"\"\n";
    // Each event line holds a time of day, a process.controller tag and the event; the 7.1 tags
    // match the header's process 7 and controller 1.
    tvxtest::WriteFile(
        Trace, std::string("# tarnvox HID trace 2: program test, process 7, controller 1, backend sim\n"
                           "10:00:00.000000 7.1 ENUM 1 interfaces\n"
                           "10:00:00.000000 7.1 ") +
                   iface +
                   "10:00:00.001000 7.1 SET x:1 len 9: 00 03 00 00 00 00 00 00 00\n"
                   "10:00:00.002000 7.1 GET x:1 len 9: 00 03 01 00 00 00 00 00 00\n"
                   "10:00:06.002000 7.1 GET x:1 len 9: 00 03 01 00 00 00 00 00 00\n"
                   "10:00:06.500000 7.1 SET x:1 len 9 failed: errno 5 (Input/output error): 00 03 "
                   "00 00 00 00 00 00 00\n");
    // The second argument picks the program whose runs are played and must match the header's
    // "program test".
    auto replay = LoadHidReplay(Trace.string(), "test");
    SetCurrentHidReplay(replay);
    ASSERT_TRUE(ReplayTimeActive());
    THidController hid(CreateReplayBackend(replay));
    hid.Enumerate();
    auto i = hid.Interfaces().at(0);
    EXPECT_EQ(i->SerialNumber(), "C1");
    const uint32_t start = ReplayTickMs();
    // The clock starts at the first event's time of day: 10:00:00.000 is 10 × 3600 × 1000 =
    // 36,000,000 ms.
    EXPECT_EQ(start, 10u * 3600 * 1000);
    std::vector<uint8_t> rep = {0, 3, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_TRUE(i->SetFeature(rep.data(), rep.size()).Ok());
    EXPECT_TRUE(i->GetFeature(rep.data(), rep.size()).Ok());
    EXPECT_EQ(rep[2], 1); // busy
    // The SET at .001 and the GET at .002 bring the clock to 2 ms after start.
    EXPECT_EQ(ReplayTickMs() - start, 2u);
    EXPECT_TRUE(i->GetFeature(rep.data(), rep.size()).Ok());
    EXPECT_EQ(ReplayTickMs() - start, 6002u); // past a 5 s busy wait, as recorded
    ReplaySleepMs(500);
    // 6002 + 500 = 6502: the sleep moves the replay clock forward by exactly its argument.
    EXPECT_EQ(ReplayTickMs() - start, 6502u);
    rep = {0, 3, 0, 0, 0, 0, 0, 0, 0};
    // The recorded failure replays as errno 5 with its text. The verdict stays empty because the
    // request bytes still match.
    THidStatus st = i->SetFeature(rep.data(), rep.size());
    EXPECT_EQ(st.Code, EIO);
    EXPECT_EQ(st.Text, "Input/output error");
    EXPECT_EQ(replay->Verdict(), "");
}

TEST_F(Replay, TracesThatCannotBePlayedSaySo)
{
    // Trace text, the program argument for LoadHidReplay, and a phrase the error must contain.
    const struct {
        std::string Text, Program, Says;
    } cases[] = {
        {"12:00:00.000001 SET devsim:1:0:1 len 65: 00 03\n", "", "not a replayable HID trace"},
        {"# tarnvox HID trace 2: program Tarnvox, process 5, controller 1, backend sim\n", "tarnvoxctl",
         "holds no run of tarnvoxctl (it holds runs of Tarnvox)"},
        {"# tarnvox HID trace 2: program a, process 5, controller 1, backend sim\n"
         "12:00:00.000001 5.1 SET x len 3: 00 03\n",
         "", "line 2: the bytes do not match the report length"},
        {"# tarnvox HID trace 2: program a, process 5, controller 1, backend sim\n"
         "12:00:00.000001 5.1 WIGGLE x\n",
         "", "line 2: unknown event: WIGGLE"},
        {"# tarnvox HID trace 2: program a, process 5, controller 1, backend sim\n"
         "12:00:00.000001 5.1 ENUM 1 interfaces\n"
         "12:00:00.000001 5.1 IFACE \"x\" vendor 2958\n",
         "", "line 3: an interface without its IDs and report lengths"},
    };
    // Each load must throw EHidError naming both the trace path and the case's reason; a load that
    // succeeds is itself a failure.
    for (auto& c : cases) {
        SCOPED_TRACE(c.Text);
        tvxtest::WriteFile(Trace, c.Text);
        try {
            LoadHidReplay(Trace.string(), c.Program);
            ADD_FAILURE() << "loaded";
        } catch (const EHidError& e) {
            EXPECT_TRUE(Has(e.what(), Trace.string())) << e.what();
            EXPECT_TRUE(Has(e.what(), c.Says)) << e.what();
        }
    }
    // A file that does not exist fails the same way.
    EXPECT_THROW(LoadHidReplay((Dir / "none.trace").string()), EHidError);
}

// --- The recorded traces, played to the built tarnvoxctl ---------------------------

namespace {

// Exit status and the complete standard output and standard error of one tarnvoxctl run.
struct TRun {
    int Status;
    std::string Out, Err;
};

struct Fixtures : testing::Test {
    tvxtest::TempDir Dir;

    // Canonical, so the command line and the golden output's CONTAINER placeholders become the
    // same absolute path, whatever form TEST_CONTAINER_DIR takes.
    static std::string Container()
    {
        return fs::canonical(fs::path(TEST_CONTAINER_DIR) / "TestOtherProduct.cfw").string();
    }

    // tarnvoxctl with the trace in place of any device.
    static TRun Ctl(const fs::path& trace, std::vector<std::string> args)
    {
        // No emulator setting reaches the child; TARNVOX_HID_REPLAY points it at the trace
        // instead.
        unsetenv("TARNVOX_DEVSIM");
        setenv("TARNVOX_HID_REPLAY", trace.c_str(), 1);
        // The binary goes first as argv[0]. Standard error is kept apart so that Out can be
        // compared exactly with a golden file.
        args.insert(args.begin(), (tvxtest::BinDir() / "tarnvoxctl").string());
        tvxtest::TChildProcess p(args, tvxtest::TChildProcess::TStderr::Separate);
        TRun r;
        r.Out = p.Rest();
        r.Err = p.RestErr();
        r.Status = p.Wait();
        // Removed again so later tests in this process start without it.
        unsetenv("TARNVOX_HID_REPLAY");
        return r;
    }

    static std::string Golden(const std::string& name)
    {
        std::string out = tvxtest::ReadFile(tvxtest::Fixture("hid/" + name + ".out"));
        // Each 9-character CONTAINER placeholder becomes the container path, which depends on
        // TEST_CONTAINER_DIR.
        for (size_t at; (at = out.find("CONTAINER")) != std::string::npos;)
            out.replace(at, 9, Container());
        return out;
    }

    // The fixture with one line changed by `edit`.
    fs::path Edited(const std::string& name, const std::function<bool(std::string&)>& edit, int& lineNo)
    {
        // Copies the fixture into the temp directory. edit runs on each line until it first
        // returns true, and lineNo gets that line's 1-based number, or stays 0 if nothing matched.
        // Every line is written back with a newline.
        std::ifstream in(tvxtest::Fixture("hid/" + name + ".trace"));
        const fs::path out = Dir / (name + ".trace");
        std::ofstream o(out);
        lineNo = 0;
        int n = 0;
        for (std::string l; std::getline(in, l);) {
            ++n;
            if (!lineNo && edit(l)) lineNo = n;
            o << l << "\n";
        }
        return out;
    }
};

struct TFixtureCase {
    // Fixture base name: selects both hid/<Name>.trace and hid/<Name>.out.
    const char* Name;
    // CONTAINER and PROFILE are placeholders, replaced with real paths before the run.
    std::vector<std::string> Args;
    // Expected exit status of tarnvoxctl.
    int Status;
    const char* Err; // part of standard error
};

class RecordedTraces : public Fixtures, public testing::WithParamInterface<TFixtureCase> {};

} // namespace

TEST_P(RecordedTraces, PlayBackAsRecorded)
{
    const TFixtureCase& c = GetParam();
    std::vector<std::string> args = c.Args;
    for (auto& a : args)
        if (a == "CONTAINER")
            a = Container();
        else if (a == "PROFILE")
            a = tvxtest::Fixture("profile_kb_string_mouse.cpo").string();
    // The trace stands in for every device, so stdout must equal the golden output exactly.
    TRun r = Ctl(tvxtest::Fixture(std::string("hid/") + c.Name + ".trace"), args);
    EXPECT_EQ(r.Status, c.Status) << r.Err;
    EXPECT_EQ(r.Out, Golden(c.Name));
    EXPECT_TRUE(Has(r.Err, c.Err)) << r.Err;
    // Besides the case's own stderr text, the replay must report that every exchange matched; \S+
    // lets the trace's directory vary.
    EXPECT_TRUE(std::regex_search(r.Err, std::regex("HID replay of \\S+" + std::string(c.Name) +
                                                    "\\.trace: all \\d+ exchanges as recorded")))
        << r.Err;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, RecordedTraces,
    testing::Values(
        TFixtureCase{"table-read", {"actions", "read", "READ1"}, 0, ""},
        TFixtureCase{"firmware-update", {"firmware", "update", "FW1", "CONTAINER"}, 0, "Waiting for restart"},
        TFixtureCase{"unplug-during-write",
                     {"actions", "write", "UNPLUG1", "PROFILE"},
                     4,
                     "tarnvoxctl: device UNPLUG1 (Tabor 7203) is gone: SET FEATURE ERROR: No such "
                     "device (13)"}),
    [](const testing::TestParamInfo<TFixtureCase>& i) {
        // Test names may not contain '-', so it is removed: unplug-during-write becomes
        // unplugduringwrite.
        std::string n = i.param.Name;
        std::erase(n, '-');
        return n;
    });

// One byte of a request changed: the program no longer does what the
// recording says, and the replay stops it there, showing both.
TEST_F(Fixtures, ARequestThatDiffersStopsTheReplay)
{
    int line = 0;
    // The recording changes, not the program: the program still sends 70 in that byte, while the
    // recording now says 71.
    const fs::path trace = Edited(
        "table-read",
        [](std::string& l) {
            // The third page of the table read asks for offset 0x70.
            const std::string page = ": 00 04 00 38 00 70 ";
            const size_t at = l.find(page);
            // Only a SET line qualifies, so an answer with the same bytes is left alone.
            if (at == std::string::npos || !Has(l, " SET ")) return false;
            l.replace(at, page.size(), ": 00 04 00 38 00 71 ");
            return true;
        },
        line);
    // Zero would mean the pattern was not found and the fixture would replay unchanged.
    ASSERT_GT(line, 0);
    TRun r = Ctl(trace, {"actions", "read", "READ1"});
    EXPECT_EQ(r.Status, ReplayFailedStatus);
    // Byte 5 counts from zero: 00 04 00 38 00 come first, then the changed byte. The message names
    // the edited line and shows the recorded exchange before the program's.
    EXPECT_TRUE(Has(r.Err, "tarnvox: HID replay of " + trace.string() + " line " + std::to_string(line) +
                               ": the program's exchange differs from the recording (byte 5 differs)\n"
                               "  recorded: SET devsim:1:0:1 len 65: 00 04 00 38 00 71 "))
        << r.Err;
    EXPECT_TRUE(Has(r.Err, "\n  program:  SET devsim:1:0:1 len 65: 00 04 00 38 00 70 ")) << r.Err;
    EXPECT_TRUE(Has(r.Err, "tarnvox: the replay failed (exit status 70)")) << r.Err;
    EXPECT_NE(r.Out, Golden("table-read"));
}

// One byte of a device's answer changed: it never passes unnoticed. The
// program either asks differently next (tarnvoxctl sends a read request
// with the last answer still in its payload) or shows what the byte says.
TEST_F(Fixtures, AnAnswerThatDiffersNeverPassesUnnoticed)
{
    int line = 0;
    const fs::path trace = Edited(
        "table-read",
        [&](std::string& l) {
            // The LED colour of the microphone's unmute action: green to red.
            const std::string unmute = " 02 00 06 05 00 02 ";
            const size_t at = l.find(unmute);
            // Only a GET line is edited, so the change is in an answer from the device, not in a
            // request.
            if (at == std::string::npos || !Has(l, " GET ")) return false;
            l.replace(at, unmute.size(), " 02 00 06 05 00 04 ");
            return true;
        },
        line);
    ASSERT_GT(line, 0);
    TRun r = Ctl(trace, {"actions", "read", "READ1"});
    // Either outcome is accepted, but in both the output must differ from the golden listing.
    if (r.Status == ReplayFailedStatus)
        EXPECT_TRUE(Has(r.Err, "differs from the recording")) << r.Err;
    else
        EXPECT_TRUE(Has(r.Out, "Mic\tUnmute\tLed\tTurn on LED 1 set color to Red\n")) << r.Out;
    EXPECT_NE(r.Out, Golden("table-read"));
}

// The recording goes on where the program stopped: the replay says what the
// program left undone.
TEST_F(Fixtures, AProgramThatStopsEarlyFailsTheReplay)
{
    const fs::path trace = Dir / "longer.trace";
    std::string t = tvxtest::ReadFile(tvxtest::Fixture("hid/table-read.trace"));
    // Searching backwards from size-2 skips the file's final newline, so lastLine is the last line
    // plus its newline; the fixture must end in a newline.
    const std::string lastLine = t.substr(t.rfind('\n', t.size() - 2) + 1);
    // Everything before the second space, the time and the process.controller tag, so the appended
    // line joins the same run.
    const std::string tag = lastLine.substr(0, lastLine.find(" ", lastLine.find(" ") + 1));
    // Two listed bytes plus 63 zero bytes make 65, matching len 65; the program never sends this
    // exchange.
    t += tag + " SET devsim:1:0:1 len 65: 00 06 +63 zero bytes\n";
    tvxtest::WriteFile(trace, t);
    TRun r = Ctl(trace, {"actions", "read", "READ1"});
    EXPECT_EQ(r.Status, ReplayFailedStatus);
    // The message counts the exchanges played and quotes the next recorded one, the appended SET.
    EXPECT_TRUE(
        std::regex_search(r.Err, std::regex("the program ended before the recording did \\((\\d+) of \\d+ "
                                            "exchanges played\\); the next recorded one:\n  SET "
                                            "devsim:1:0:1 len 65: 00 06 \\+63 zero bytes")))
        << r.Err;
}
