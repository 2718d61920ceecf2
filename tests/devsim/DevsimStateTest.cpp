// The emulator's device state and its state file: every text quoted, one
// setting a line, read back whatever a serial or name holds; the first
// (positional) form still read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devsim/DevsimCommands.h"
#include "devsim/DevsimState.h"

using namespace tvx::devsim;

namespace {

struct TRecorder : TDevsimStateListener {
    std::vector<std::string> Events;
    void Announce(TDevsimUnit& u, bool added) override
    {
        // One line per announcement, so a unit with Id 3 plugged in reads "added 3" and the test
        // can compare the exact order of calls.
        Events.push_back((added ? "added " : "removed ") + std::to_string(u.Id));
    }
    void Deliver(TDevsimUnit& u, const std::vector<TJoystickReports>& reports,
                 const std::vector<TExtraReport>&) override
    {
        // Only joystick reports are recorded; extra reports are dropped. Each field prints as four
        // uppercase hex digits, so a button mask of 5 reads "0005".
        for (auto& r : reports) {
            char b[64];
            std::snprintf(b, sizeof b, "report %d: %04X %04X %04X", u.Id, r.CmdType(), r.Payload(),
                          r.BtnMask());
            Events.push_back(b);
        }
    }
};

// Heard, S and Commands are built in declaration order, and each takes a reference to the one
// before it: S reports to Heard, and Commands drives S. So every Run call changes S and leaves its
// announcements and reports in Heard, and reordering these members would hand out references to
// objects not yet constructed.
struct State : testing::Test {
    TRecorder Heard;
    TDevsimState S{TStateOptions{}, Heard};
    TDevsimCommands Commands{S, nullptr};

    std::string Run(std::vector<std::string> args) { return Commands.Run(args); }

    // A second state that reads what the first one wrote.
    std::string Reloaded(std::string& list)
    {
        // A separate recorder keeps events raised while loading out of Heard, so the fixture's own
        // event list stays as the test left it.
        TRecorder heard;
        TDevsimState again(TStateOptions{}, heard);
        // The file name given here is what load errors quote, as the faulty-file test checks.
        again.LoadText(S.SaveText(), "test.state");
        list = again.List();
        return again.SaveText();
    }
};

} // namespace

TEST_F(State, TextsOfAnyKindComeBackFromTheFile)
{
    // The serials cover a space, a double quote, a backslash, a newline, a tab, a control byte,
    // non-ASCII UTF-8 and the word "end", which also closes an entry in the file; all eight must
    // survive being saved and read back.
    const std::vector<std::string> serials = {"two words", "say \"hi\"", "back\\slash", "line\nbreak",
                                              "tab\there", "bell\x07",   "Grüße",       "end"};
    for (auto& s : serials)
        Run({"plug", "tabor", "--serial", s});
    // A foreign unit is named by vendor and product ID, and its name holds double quotes of its
    // own.
    Run({"plug", "046D:C52B", "--name", "USB \"Receiver\" 2", "--serial", "R 1", "--report", "0"});
    Run({"plug", "palmer", "--serial", "gone away", "--interfaces", "two", "--extra", "mouse"});
    // Unplugging by serial keeps the unit as a stored entry in the file, where the list no longer
    // shows it.
    Run({"unplug", "gone away"}); // kept as stored memory

    std::string list;
    const std::string text = Reloaded(list);
    // The round trip must be byte for byte: the reloaded state saves exactly the text the first
    // one wrote.
    EXPECT_EQ(text, S.SaveText());
    EXPECT_EQ(list, S.List());
    // The unit unplugged before comes back with its options when plugged again.
    EXPECT_NE(text.find("stored \"gone away\"\nmode application\n"), std::string::npos);
    // A newline is saved as backslash-n, a double quote as backslash-quote and a control byte as
    // \x followed by two hex digits.
    EXPECT_NE(text.find("serial \"line\\nbreak\"\n"), std::string::npos);
    EXPECT_NE(text.find("serial \"say \\\"hi\\\"\"\n"), std::string::npos);
    EXPECT_NE(text.find("serial \"bell\\x07\"\n"), std::string::npos);
    // A foreign entry writes serial, name and report in that order and closes with end.
    EXPECT_NE(
        text.find("foreign 046D:C52B\nserial \"R 1\"\nname \"USB \\\"Receiver\\\" 2\"\nreport 0\nend\n"),
        std::string::npos);
}

TEST_F(State, EachSettingHasItsOwnLine)
{
    Run({"plug", "tabor", "--serial", "S1", "--interfaces", "two", "--input-first", "--report", "265",
         "--scrambled", "--capversion", "2", "--blbuild", "612", "--no-usb-serial", "--extra", "keyboard",
         "--extra", "mouse"});
    const std::string text = S.SaveText();
    // Only the text before the first mode line is compared. The settings come in a fixed order,
    // not the order given on the command line: --no-usb-serial, given late, is written as
    // "usb-serial no" right after the serial, and each --extra gets its own line in the order
    // given.
    EXPECT_EQ(text.substr(0, text.find("mode ")), "devsim-state 2\n"
                                                  "device 7203\n"
                                                  "serial \"S1\"\n"
                                                  "usb-serial no\n"
                                                  "interfaces two\n"
                                                  "input-first yes\n"
                                                  "report 265\n"
                                                  "scrambled yes\n"
                                                  "capversion 2\n"
                                                  "blbuild 612\n"
                                                  "extra keyboard\n"
                                                  "extra mouse\n");
    std::string list;
    EXPECT_EQ(Reloaded(list), text);
}

TEST_F(State, TheFirstFormOfTheFileStillLoads)
{
    // Positional options, the serial unquoted, as the first emulators wrote it.
    const std::string v1 = "devsim-state 1\n"
                           "device 7203 plugged\n"
                           "options OLD1 1 0 265 0 1 700 0 keyboard\n"
                           "mode application\n"
                           "end\n"
                           "foreign 046D:C52B plugged\n"
                           "options F1 65 USB Receiver\n"
                           "end\n"
                           "stored OLD2\n"
                           "mode application\n"
                           "end\n";
    S.LoadText(v1, "old.state");
    // Only the two plugged units are listed; the stored OLD2 entry is not. The foreign unit's name
    // is the rest of its v1 options line after the report value, spaces included.
    EXPECT_EQ(S.List(), "1\t7203\tOLD1\tTabor 7203\tapplication\tconnected\n"
                        "2\t046D:C52B\tF1\tUSB Receiver\tforeign\tconnected\n");
    const std::string v2 = S.SaveText();
    // The positional v1 options are turned into the named v2 settings on save, and the serial
    // gains its quotes.
    EXPECT_NE(v2.find("serial \"OLD1\"\nusb-serial no\ninterfaces two\ninput-first no\nreport 265\n"),
              std::string::npos)
        << v2;
    EXPECT_NE(v2.find("extra keyboard\n"), std::string::npos);
    EXPECT_NE(v2.find("stored \"OLD2\"\n"), std::string::npos);
}

TEST_F(State, AFaultyFileNamesTheLine)
{
    const struct {
        std::string Text, Says;
    } cases[] = {
        {"something else\n", "is not a devsim state file"},
        {"devsim-state 2\ndevice 7203\nserial S1\nend\n", "line 3: a text in double quotes expected"},
        {"devsim-state 2\ndevice 7203\nserial \"S1\nend\n",
         "line 3: a text without its closing double quote"},
        {"devsim-state 2\ndevice 7203\nserial \"S1\"\nreport 64\nend\n", "line 4: report takes 65 or 265"},
        {"devsim-state 2\ndevice 7203\nserial \"S1\"\nscrambled maybe\nend\n", "line 4: yes or no expected"},
        {"devsim-state 2\ndevice 7203\nserial \"S1\"\n", "the entry has no end"},
        {"devsim-state 2\ndevice 9999\nend\n", "line 2: unknown product ID 9999"},
        {"devsim-state 2\nforeign 046D:C52B\nserial \"F\"\nmode application\nend\n", "unknown setting mode"},
        {"devsim-state 2\nwidget 7203\nend\n", "line 2: unknown entry widget"},
        {"devsim-state 2\ndevice 7203\nserial \"S1\"\ntable 0g\nend\n", "table"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.Text);
        TRecorder heard;
        // A fresh state for each case keeps what one partial load read from reaching the next
        // case.
        TDevsimState s(TStateOptions{}, heard);
        try {
            s.LoadText(c.Text, "bad.state");
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("bad.state"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
    }
}

TEST_F(State, JoystickButtonsGoToTheHostAsACommandReport)
{
    Run({"plug", "tabor", "--serial", "J1"});
    // The plug announcement is cleared, so only the two joystick reports are compared.
    Heard.Events.clear();
    EXPECT_EQ(Run({"joystick", "J1", "5"}), "ok");
    // The unit can be named by its Id as well as by its serial.
    EXPECT_EQ(Run({"joystick", "1", "0"}), "ok"); // all released
    EXPECT_EQ(Heard.Events,
              (std::vector<std::string>{"report 1: 0000 0000 0005", "report 1: 0000 0000 0000"}));

    // 65536 is the first value past 16 bits, one above the highest allowed mask.
    const struct {
        std::vector<std::string> Args;
        std::string Says;
    } refused[] = {
        {{"joystick", "J1"}, "usage: joystick ID MASK"},
        {{"joystick", "J1", "65536"}, "the button mask takes 0 to 65535"},
        {{"joystick", "J1", "five"}, "not a number for the button mask: five"},
        {{"joystick", "nobody", "1"}, "no device nobody"},
    };
    for (auto& c : refused) {
        try {
            Run(c.Args);
            ADD_FAILURE() << c.Args.back();
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
    }
    Run({"plug", "sorrel", "--bootloader", "--serial", "B1"});
    // A unit plugged in bootloader mode refuses joystick input.
    EXPECT_THROW(Run({"joystick", "B1", "1"}), std::runtime_error);
}
