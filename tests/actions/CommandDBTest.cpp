// The voice-command database: identifiers, the textual notation (golden
// file, notation found in the wild, malformed input) and reloading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "FileSizeLimit.h"
#include "actions/uCommandDB.h"
#include "common/TestEnv.h"

using tvxtest::Fixture;
using tvxtest::ReadFile;
using tvxtest::TempDir;
using tvxtest::WriteFile;

namespace {

// The commands of the golden file tests/fixtures/commands.dat.
void BuildGolden(TDeviceCommands& cmds)
{
    // These values must reproduce the fixture file byte for byte. The first command covers a quote
    // and a CRLF pair; the second covers a multibyte UTF-8 name, a window and a non-default type
    // with no description.
    TDeviceCommand* a = cmds.Add();
    a->CommandName = "Don't save";
    a->Description = "Closes the document without saving";
    a->CommandText = "close document\r\nanswer no";
    TDeviceCommand* b = cmds.Add();
    b->CommandName = "Caf\xC3\xA9 menu";
    b->CommandText = "%f";
    b->CommandWindow = "Notepad";
    b->CommandType = ctKeystrokes;
}

// Encloses a Commands collection body in the minimal object header and footer. The body supplies
// its own item/end lines, and its final "end" is followed directly by '>'.
std::string Wrap(const std::string& items)
{
    return "object TCommandDB\n  Commands = <\n" + items + ">\nend\n";
}

} // namespace

// Add assigns one more than the largest existing ID, or 1 when the collection is empty. With IDs
// 1, 2, 5 the next is 6. Delete takes a position: Delete(3) removes ID 6 and Delete(2) removes ID
// 5, leaving IDs 1 and 2, so the next ID is 3. The new command has heardword type and an empty
// name. With three items, index 3 throws.
TEST(DeviceCommands, NextIdentifierFollowsTheLargest)
{
    TDeviceCommands cmds;
    EXPECT_EQ(cmds.Add()->CommandID, 1);
    cmds.Add()->CommandID = 2;
    cmds.Add()->CommandID = 5;
    EXPECT_EQ(cmds.Add()->CommandID, 6);
    cmds.Delete(3);
    cmds.Delete(2);
    TDeviceCommand* c = cmds.Add();
    EXPECT_EQ(c->CommandID, 3);
    EXPECT_EQ(c->CommandType, ctHeardword);
    EXPECT_TRUE(c->CommandName.empty());
    EXPECT_EQ(cmds.FindByID(3), c);
    EXPECT_EQ(cmds.FindByID(5), nullptr);
    EXPECT_THROW(cmds.Items(3), std::out_of_range);
}

// SetCommands copies each command into new objects: they compare equal but have different
// addresses. Assign copies every field compared by operator==. Type names return empty past the
// last type (4).
TEST(DeviceCommands, AssignCopiesEveryField)
{
    TDeviceCommands src;
    BuildGolden(src);
    TCommandDB db("unused");
    db.SetCommands(src);
    ASSERT_EQ(db.Commands().Count(), 2);
    EXPECT_EQ(*db.Commands().Items(1), *src.Items(1));
    EXPECT_NE(db.Commands().Items(1), src.Items(1));
    TDeviceCommand copy;
    copy.Assign(*src.Items(0));
    EXPECT_EQ(copy, *src.Items(0));
    EXPECT_EQ(DeviceCommandNames(ctScript), "Script");
    EXPECT_EQ(DeviceCommandNames(4), "");
}

// SaveToDisk clears the modified flag. The written bytes must equal the fixture, and loading the
// fixture must give back the same commands.
TEST(CommandDBFile, GoldenFileBytesAndRoundTrip)
{
    TempDir dir;
    TCommandDB db(dir / "commands.dat");
    BuildGolden(db.Commands());
    db.SetModified();
    db.SaveToDisk();
    EXPECT_FALSE(db.Modified());
    EXPECT_EQ(ReadFile(dir / "commands.dat"), ReadFile(Fixture("commands.dat")));

    TCommandDB back(Fixture("commands.dat"));
    back.LoadFromDisk();
    TDeviceCommands expected;
    BuildGolden(expected);
    ASSERT_EQ(back.Commands().Count(), 2);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(*back.Commands().Items(i), *expected.Items(i));
}

// An empty collection is written as "<>" and loads back empty. The next command stresses the
// writer: a negative ID, an unlisted type, a 221-character name with a quote, non-ASCII and
// control characters, and an invalid UTF-8 byte.
TEST(CommandDBFile, EmptyCollectionAndOddValuesRoundTrip)
{
    TCommandDB db("unused");
    EXPECT_EQ(db.SaveToString(), "object TCommandDB\n  Commands = <>\nend\n");
    db.LoadFromString(db.SaveToString());
    EXPECT_EQ(db.Commands().Count(), 0);

    TDeviceCommand* c = db.Commands().Add();
    c->CommandID = -7;
    c->CommandType = 9; // out of range, kept as it is
    c->CommandName = std::string(150, 'x') + "'" + std::string(70, 'y');
    c->CommandText = "\xF0\x9F\x8E\xA4 \xE2\x82\xAC\t#'+\n";
    c->Description = "bad \xFF byte";
    std::string text = db.SaveToString();
    TCommandDB back("unused");
    back.LoadFromString(text);
    ASSERT_EQ(back.Commands().Count(), 1);
    const TDeviceCommand& r = *back.Commands().Items(0);
    EXPECT_EQ(r.CommandID, -7);
    EXPECT_EQ(r.CommandType, 9);
    EXPECT_EQ(r.CommandName, c->CommandName);
    EXPECT_EQ(r.CommandText, c->CommandText);
    EXPECT_EQ(r.Description, "bad \xC3\xBF byte") << "a stray byte is kept as its Latin-1 character";
    // Long values are broken with " +" and no line is overly long.
    EXPECT_NE(text.find(" +\n"), std::string::npos);
    // The i == size case closes the last line even without a trailing newline; start moves past
    // each '\n' so the newline is not counted.
    size_t start = 0, longest = 0;
    for (size_t i = 0; i <= text.size(); ++i)
        if (i == text.size() || text[i] == '\n') {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    EXPECT_LE(longest, 100u);
}

struct WildCase {
    const char* name;
    std::string text;
    std::vector<TDeviceCommand> expected;
};

class ReadsWildNotation : public ::testing::TestWithParam<WildCase> {};

// Commands must load in file order and match field by field. The failing index is printed.
TEST_P(ReadsWildNotation, Commands)
{
    const WildCase& c = GetParam();
    TCommandDB db("unused");
    db.LoadFromString(c.text);
    ASSERT_EQ(db.Commands().Count(), int(c.expected.size()));
    for (size_t i = 0; i < c.expected.size(); ++i)
        EXPECT_EQ(*db.Commands().Items(int(i)), c.expected[i]) << i;
}

namespace {
// Builds an expected command with Description and CommandWindow left at their defaults.
TDeviceCommand Cmd(const char* name, int id, int type = ctHeardword, const char* text = "")
{
    TDeviceCommand c;
    c.CommandName = name;
    c.CommandID = id;
    c.CommandType = type;
    c.CommandText = text;
    return c;
}
} // namespace

// The reader accepts any indentation, CRLF, "end>" on one line, keywords in any case and a named
// object. An object-level commandid is ignored. '+' joins pieces across blank lines; #n and #$n
// add character codes and '' is a literal quote, giving "abcd\r\nAe'f". A surrogate pair becomes
// one character, and a lone surrogate becomes the replacement character. Unknown properties of
// every value kind are skipped. Missing properties keep defaults (ID 0, since no Add runs). An
// unlisted numeric type is kept, and -$1 reads as -1.
INSTANTIATE_TEST_SUITE_P(
    Notation, ReadsWildNotation,
    ::testing::Values(
        WildCase{"AnyIndentationAndCRLF",
                 "object TCommandDB\r\n\tCommands = <\r\n item\r\n CommandName = 'a'\r\n\t\t\tCommandID = "
                 "4\r\nend>\r\nend",
                 {Cmd("a", 4)}},
        WildCase{
            "NamedObjectAndCase", "OBJECT CommandDB1: tcommanddb\n commandid = 3\n Commands = <>\nEND\n", {}},
        WildCase{"ContinuationsAndCodes",
                 Wrap("item\n CommandName = 'ab' +\n\n   'cd'#13#10 +\n #$41'e''f'\n CommandID = 1\n end"),
                 {Cmd("abcd\r\nAe'f", 1)}},
        WildCase{"CodesAbove255AndSurrogatePair",
                 Wrap("item\n CommandName = #8364#55356#57092#1092\n CommandID = 2\n end"),
                 {Cmd("\xE2\x82\xAC\xF0\x9F\x8C\x84\xD1\x84", 2)}},
        WildCase{"LoneSurrogateBecomesReplacement",
                 Wrap("item\n CommandName = #55357'x'\n CommandID = 2\n end"),
                 {Cmd("\xEF\xBF\xBDx", 2)}},
        WildCase{"Latin1InQuotes", Wrap("item\n CommandName = 'Caf\xE9'\n end"), {Cmd("Caf\xC3\xA9", 0)}},
        WildCase{"UnknownPropertiesSkipped",
                 "object TCommandDB\n  Left = -8\n  Tag = $FF\n  Ratio = 1.5E+003\n  Price = 2.5c\n"
                 "  Font.Style = [fsBold, fsItalic]\n  Options = []\n  Data = {\n 0A1B\n 2c3D }\n"
                 "  Lines.Strings = (\n 'one'\n 'two'\n (1 2))\n"
                 "  Other = <\n item\n Deep = <\n item\n X = 1\n end>\n end\n item\n end>\n"
                 "  object Child: TPanel\n    Caption = 'x'\n    object Inner: TLabel [2]\n    end\n  end\n"
                 "  Commands = <\n    item\n      Unknown = 'u'\n      Set = [a]\n      CommandName = 'n'\n"
                 "      Blob = {00}\n      CommandType = ctScript\n      CommandID = 9\n    end>\n"
                 "  Enabled = True\nend\n",
                 {Cmd("n", 9, ctScript)}},
        WildCase{"MissingPropertiesAreEmpty",
                 Wrap("item\n end\n item\n CommandType = ctString\n end"),
                 {Cmd("", 0), Cmd("", 0, ctString)}},
        WildCase{
            "NumericTypeKept", Wrap("item\n CommandType = 7\n CommandID = -$1\n end"), {Cmd("", -1, 7)}}),
    [](const auto& info) { return info.param.name; });

struct MalformedCase {
    const char* name;
    std::string text;
    const char* message; // expected within the error
};

class RejectsMalformed : public ::testing::TestWithParam<MalformedCase> {};

// The collection is seeded with "kept" so that a failed load can be shown to leave it untouched.
// The error text must carry the name passed to LoadFromString and a line number.
TEST_P(RejectsMalformed, WithLineAndExpectation)
{
    const MalformedCase& c = GetParam();
    TCommandDB db("unused");
    db.Commands().Add()->CommandName = "kept";
    try {
        db.LoadFromString(c.text, "cmds.dat");
        FAIL() << "no error";
    } catch (const ECommandDBError& e) {
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    ASSERT_EQ(db.Commands().Count(), 1) << "the collection is left as it was";
    EXPECT_EQ(db.Commands().Items(0)->CommandName, "kept");
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RejectsMalformed,
    ::testing::Values(
        MalformedCase{"Empty", "", "cmds.dat: line 1: expected 'object', found end of file"},
        MalformedCase{"Binary",
                      std::string("\x7F"
                                  "ELF\x02\x01\x01\0\0",
                                  9),
                      "line 1: expected 'object'"},
        MalformedCase{"WrongClass", "object Form1: TForm1\nend\n",
                      "line 1: expected an object of class TCommandDB"},
        MalformedCase{"Truncated", "object TCommandDB\n  Commands = <\n    item\n      CommandName = 'a",
                      "line 4: unterminated quoted string"},
        MalformedCase{"TruncatedAfterItem", "object TCommandDB\n  Commands = <\n    item\n",
                      "line 4: expected a property name or 'end', found end of file"},
        MalformedCase{"MissingEquals", "object TCommandDB\n  Commands <>\nend\n",
                      "line 2: expected '=' after property name 'Commands'"},
        MalformedCase{"IdIsText", Wrap("item\nCommandID = 'x'\nend"),
                      "line 4: expected an integer value for CommandID"},
        MalformedCase{"IdOutOfRange", Wrap("item\nCommandID = 99999999999\nend"),
                      "line 4: integer value for CommandID is out of range"},
        MalformedCase{"NameIsNumber", Wrap("item\nCommandName = 5\nend"),
                      "expected a string value for CommandName"},
        MalformedCase{"UnknownType", Wrap("item\nCommandType = ctMagic\nend"), "expected a command type"},
        MalformedCase{"DanglingPlus", Wrap("item\nCommandName = 'a' +\nend"),
                      "line 5: expected a string piece after '+'"},
        MalformedCase{"BadCode", Wrap("item\nCommandName = #\nend"), "expected a character code after '#'"},
        MalformedCase{"CodeTooLarge", Wrap("item\nCommandName = #1114112\nend"), "out of range"},
        MalformedCase{"UnclosedBinary", "object TCommandDB\n  Data = {00 11\n",
                      "line 2: binary data is not closed"},
        MalformedCase{"GarbageAfterEnd", "object TCommandDB\nend\nobject TCommandDB\nend\n",
                      "line 3: expected end of file"},
        MalformedCase{"ItemExpected", Wrap("thing\nend"), "line 3: expected 'item' or '>'"}),
    [](const auto& info) { return info.param.name; });

// Nested parentheses, collections and child objects, each 100000 deep, must all fail with the
// nesting message. The final load only has to not throw.
TEST(CommandDBFile, NestingIsBounded)
{
    // Deep nesting of each kind fails cleanly instead of exhausting the stack.
    const int depth = 100000;
    std::vector<std::string> texts = {
        "object TCommandDB\n X = " + std::string(depth, '(') + std::string(depth, ')') + "\nend",
        "object TCommandDB\n X = " +
            [&] {
                std::string s;
                for (int i = 0; i < depth; ++i)
                    s += "<item Y = ";
                return s;
            }(),
    };
    std::string objects = "object TCommandDB\n";
    for (int i = 0; i < depth; ++i)
        objects += "object a: b\n";
    texts.push_back(objects);
    for (const std::string& t : texts) {
        TCommandDB db("unused");
        try {
            db.LoadFromString(t);
            FAIL() << "no error";
        } catch (const ECommandDBError& e) {
            EXPECT_NE(std::string(e.what()).find("nesting deeper than"), std::string::npos) << e.what();
        }
    }
    // Moderate nesting is fine.
    TCommandDB db("unused");
    db.LoadFromString("object TCommandDB\n X = ((((1))))\n object a: b\n object c: d\n end\n end\nend");
}

// --- files and reloading ---------------------------------------------------

TEST(CommandDBReload, NoFileGivesEmptyEveryTime)
{
    // A missing file counts as changed on every check. Each check empties the collection,
    // including the command just added, and leaves Modified false.
    TempDir dir;
    TCommandDB db(dir / "commands.dat");
    for (int i = 0; i < 3; ++i) {
        db.Commands().Add();
        EXPECT_TRUE(db.ReloadIfNeeded());
        EXPECT_EQ(db.Commands().Count(), 0);
        EXPECT_FALSE(db.Modified());
    }
}

// After one load, the check compares only the file stamp, so the in-memory edit survives while the
// file is untouched.
TEST(CommandDBReload, UnchangedFileIsNotReloaded)
{
    TempDir dir;
    TCommandDB db(dir / "commands.dat");
    BuildGolden(db.Commands());
    db.SaveToDisk();
    EXPECT_TRUE(db.ReloadIfNeeded()) << "saving does not record the stamp, so the next check loads";
    db.Commands().Items(0)->CommandName = "in memory";
    EXPECT_FALSE(db.ReloadIfNeeded());
    EXPECT_EQ(db.Commands().Items(0)->CommandName, "in memory");
}

// "secnd" has the same length as "first", so the size cannot tell the two versions apart. The
// modulo wraps 999999999 to 0, so the nanoseconds always differ.
TEST(CommandDBReload, SeesAnotherProcessesWriteWithinTheSameSecond)
{
    TempDir dir;
    const auto file = dir / "commands.dat";
    TCommandDB mine(file), other(file);
    mine.Commands().Add()->CommandName = "first";
    mine.SaveToDisk();
    // The load records the stamp that ReloadIfNeeded later compares against.
    mine.LoadFromDisk();

    // Rewrite with the same size and force the same whole second: only the
    // nanoseconds (or the file identity) tell the versions apart.
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    other.Commands().Add()->CommandName = "secnd";
    other.SaveToDisk();
    timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_nsec = (before.st_mtim.tv_nsec + 1) % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

    EXPECT_TRUE(mine.ReloadIfNeeded());
    EXPECT_EQ(mine.Commands().Items(0)->CommandName, "secnd");
    // Once the new version has loaded, its stamp is recorded and the next check finds nothing to
    // do.
    EXPECT_FALSE(mine.ReloadIfNeeded());
}

// Here the same object rewrites its own file through WriteFile, so only the nanoseconds
// distinguish the new contents.
TEST(CommandDBReload, InPlaceRewriteWithSameSizeIsSeen)
{
    TempDir dir;
    const auto file = dir / "commands.dat";
    TCommandDB db(file);
    db.Commands().Add()->CommandName = "aaaa";
    db.SaveToDisk();
    db.LoadFromDisk();
    struct stat before {};
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    // Same inode, same size, same second; only the nanoseconds differ.
    std::string text = ReadFile(file);
    text.replace(text.find("aaaa"), 4, "bbbb");
    WriteFile(file, text);
    timespec times[2] = {before.st_atim, before.st_mtim};
    times[1].tv_nsec = (before.st_mtim.tv_nsec + 1) % 1000000000;
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    EXPECT_TRUE(db.ReloadIfNeeded());
    EXPECT_EQ(db.Commands().Items(0)->CommandName, "bbbb");
}

TEST(CommandDBReload, UnparsableFileRaisesAndKeepsModified)
{
    TempDir dir;
    const auto file = dir / "commands.dat";
    WriteFile(file, "object TCommandDB\n  Commands = <\n");
    TCommandDB db(file);
    try {
        db.LoadFromDisk();
        FAIL() << "no error";
    } catch (const ECommandDBError& e) {
        EXPECT_NE(std::string(e.what()).find(file.string() + ": line 3"), std::string::npos) << e.what();
    }

    // A save that cannot write leaves the flag set and the old file intact.
    TCommandDB db2(file);
    for (int i = 0; i < 50; ++i)
        db2.Commands().Add()->CommandName = "a rather long command name";
    db2.SetModified();
    {
        tvxtest::FileSizeLimit limit(100);
        EXPECT_THROW(db2.SaveToDisk(), std::system_error);
    }
    EXPECT_TRUE(db2.Modified());
    EXPECT_EQ(ReadFile(file), "object TCommandDB\n  Commands = <\n");
    TCommandDB broken(dir / "missing-folder" / "commands.dat");
    broken.SetModified();
    EXPECT_THROW(broken.SaveToDisk(), std::system_error);
    EXPECT_TRUE(broken.Modified());
}

// Default-constructed databases use GetCommandDBFileName, which lies under XDG_DATA_HOME. The
// worker's first check finds no file and loads empty. The editor's save creates the file and its
// folders, so the worker's next check loads the command with auto-assigned ID 1, and the check
// after that finds nothing new.
TEST(CommandDBReload, DefaultFileInTheApplicationDataFolder)
{
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr) << "runs inside tests/isolate";
    const auto expected = std::filesystem::path(data) / "Orvane Zorazo" / "Tarnvox" / "commands.dat";
    EXPECT_EQ(TCommandDB::GetCommandDBFileName(), expected);

    TCommandDB editor, worker;
    EXPECT_TRUE(worker.ReloadIfNeeded());
    EXPECT_EQ(worker.Commands().Count(), 0);
    editor.Commands().Add()->CommandName = "hello";
    editor.SaveToDisk();
    EXPECT_TRUE(std::filesystem::exists(expected));
    EXPECT_TRUE(worker.ReloadIfNeeded());
    ASSERT_EQ(worker.Commands().Count(), 1);
    EXPECT_EQ(worker.Commands().FindByID(1)->CommandName, "hello");
    EXPECT_FALSE(worker.ReloadIfNeeded());
}
