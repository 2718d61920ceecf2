// tarnvoxctl as a user runs it: the built binary on the golden fixtures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "actions/uCommandDB.h"
#include "actions/umcActions.h"
#include "common/TestEnv.h"

using tvxtest::Fixture;
using tvxtest::ReadFile;
using tvxtest::TempDir;
using tvxtest::WriteFile;

// environ is passed to posix_spawn so the child sees the same environment as the test.
extern char** environ;

namespace {

struct Result {
    int status = -1;
    std::string out, err;
};

// Runs tarnvoxctl with args; stdin comes from inputFile when given.
Result RunCtl(std::vector<std::string> args, const std::string& inputFile = "/dev/null")
{
    // The temporary folder holds the child's stdout and stderr files and is removed when RunCtl
    // returns, after both have been read.
    TempDir dir;
    const std::string outFile = (dir / "out").string(), errFile = (dir / "err").string();
    const std::string exe = (tvxtest::BinDir() / "tarnvoxctl").string();
    // argv[0] is the full path of the binary.
    args.insert(args.begin(), exe);
    // The argv entries point into the strings in args, which must stay unchanged until posix_spawn
    // has run; the non-const data() of std::string gives the char* it needs.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // posix_spawn needs the argument vector to end with a null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, fd 0 reads inputFile while fds 1 and 2 go to fresh files; because they are
    // files and not pipes, the parent can wait first and read afterwards without the child ever
    // blocking on a full pipe.
    posix_spawn_file_actions_addopen(&fa, 0, inputFile.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Result r;
    // posix_spawn takes exe as a path and does no PATH search.
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
    // The file actions are released whether or not the spawn worked.
    posix_spawn_file_actions_destroy(&fa);
    // If the spawn fails, status stays -1 and err says why, so any check for status 0 fails and
    // shows that message.
    if (rc != 0) {
        r.err = "cannot start " + exe;
        return r;
    }
    int ws = 0;
    waitpid(pid, &ws, 0);
    // A normal exit gives its exit code; a death by signal gives 128 plus the signal number, so
    // SIGSEGV (11) gives 139.
    r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    r.out = ReadFile(outFile);
    r.err = ReadFile(errFile);
    return r;
}

bool Contains(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

} // namespace

TEST(Tarnvoxctl, HelpAndVersion)
{
    Result v = RunCtl({"--version"});
    EXPECT_EQ(v.status, 0);
    // rfind starting at position 0 tests that the output begins with "tarnvoxctl ".
    EXPECT_EQ(v.out.rfind("tarnvoxctl ", 0), 0u) << v.out;
    Result h = RunCtl({"--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_TRUE(Contains(h.out, "profile show|export|import")) << h.out;
    EXPECT_TRUE(Contains(h.out, "commands list|show")) << h.out;
    Result sub = RunCtl({"profile", "--help"});
    EXPECT_EQ(sub.status, 0);
    EXPECT_TRUE(Contains(sub.out, "import JSON OUT.cpo")) << sub.out;
}

TEST(Tarnvoxctl, ProfileShowMatchesGoldenListing)
{
    Result r = RunCtl({"profile", "show", Fixture("profile_kb_string_mouse.cpo").string()});
    EXPECT_EQ(r.status, 0) << r.err;
    // The listing must match the golden text byte for byte, with nothing written to stderr.
    EXPECT_EQ(r.out, ReadFile(Fixture("profile_kb_string_mouse.show.txt")));
    EXPECT_EQ(r.err, "");

    Result empty = RunCtl({"profile", "show", Fixture("profile_empty.cpo").string()});
    EXPECT_EQ(empty.status, 0);
    // An empty profile lists nothing and still succeeds.
    EXPECT_EQ(empty.out, "");
}

TEST(Tarnvoxctl, ExportImportRoundTripIsByteExact)
{
    TempDir dir;
    // Both fixtures are exported and then imported again; only the first has a golden JSON to
    // compare the export with.
    for (const char* name : {"profile_kb_string_mouse", "profile_empty"}) {
        const auto cpo = Fixture(std::string(name) + ".cpo");
        Result exp = RunCtl({"profile", "export", cpo.string()});
        ASSERT_EQ(exp.status, 0) << exp.err;
        if (std::string(name) == "profile_kb_string_mouse") {
            EXPECT_EQ(exp.out, ReadFile(Fixture("profile_kb_string_mouse.json")));
        }
        WriteFile(dir / "p.json", exp.out);
        Result imp = RunCtl({"profile", "import", (dir / "p.json").string(), (dir / "back.cpo").string()});
        ASSERT_EQ(imp.status, 0) << imp.err;
        // The rebuilt profile must equal the original file byte for byte.
        EXPECT_EQ(ReadFile(dir / "back.cpo"), ReadFile(cpo)) << name;
    }
    // From standard input too.
    Result imp = RunCtl({"profile", "import", "-", (dir / "stdin.cpo").string()},
                        Fixture("profile_kb_string_mouse.json").string());
    // With "-" as the input name, the JSON is read from stdin, which RunCtl points at the fixture.
    ASSERT_EQ(imp.status, 0) << imp.err;
    EXPECT_EQ(ReadFile(dir / "stdin.cpo"), ReadFile(Fixture("profile_kb_string_mouse.cpo")));
}

TEST(Tarnvoxctl, ImportTakesNamedFieldsOverPayload)
{
    TempDir dir;
    // The first record gives a Payload of all zeros together with LED fields; the detail checked
    // below shows the named fields winning over the payload.
    WriteFile(dir / "in.json", R"({"Actions": [
        {"ObjectType": 4, "ObjectIndex": 1, "EventType": 0, "ActionType": 5, "Payload": "0000000000000000",
         "LedIndex": 1, "LedColor": 2, "BlinkRate": 3},
        {"ObjectType": 1, "ObjectIndex": 0, "EventType": 1, "ActionType": 9, "CmdType": 1, "CommandID": -2},
        {"ObjectType": 1, "ObjectIndex": 0, "EventType": 1, "ActionType": 1, "Keys": [4, 5]},
        {"ObjectType": 2, "ObjectIndex": 0, "EventType": 5, "ActionType": 4, "Text": "a\tb"}]})");
    Result r = RunCtl({"profile", "import", (dir / "in.json").string(), (dir / "out.cpo").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    TmcDeviceActions list;
    list.LoadFromFileChecked(dir / "out.cpo");
    ASSERT_EQ(list.Count(), 4);
    // LedIndex 1, LedColor 2 and BlinkRate 3 read back as LED 2, Green, blink rate 3.
    EXPECT_EQ(list.Items(0)->GetActionDetail(), "Turn on LED 2 set color to Green, Blink rate 3");
    EXPECT_EQ(list.Items(1)->GetActionDetail(), "Exec Voice Command #-2");
    // With Keys [4, 5], slot 1 holds 5 and slot 2, which was not given, reads as 0.
    EXPECT_EQ(list.Items(2)->GetKBKeys(1), 5);
    EXPECT_EQ(list.Items(2)->GetKBKeys(2), 0);
    // The tab inside the text survives the import.
    EXPECT_EQ(list.Items(3)->GetDataStr(), "a\tb");
}

// One error case: the command words, an optional JSON input, the expected exit status, and text
// that stderr must contain.
struct CliError {
    const char* name;
    std::vector<std::string> args; // "@" is replaced by the temporary folder
    std::string json;              // written to @/in.json when not empty
    int status;
    std::vector<std::string> messages;
};

// Builds n identical keyboard records; 533 is one more than the 532 records the messages give as
// the limit.
std::string ManyActionsJson(int n)
{
    std::string json = "{\"Actions\": [";
    for (int i = 0; i < n; ++i)
        json += std::string(i ? ", " : "") +
                R"({"ObjectType": 1, "ObjectIndex": 0, "EventType": 1, "ActionType": 1, "Keys": [4]})";
    return json + "]}";
}

class TarnvoxctlErrors : public ::testing::TestWithParam<CliError> {};

TEST_P(TarnvoxctlErrors, StatusAndMessage)
{
    const CliError& c = GetParam();
    TempDir dir;
    // A profile that ends inside its header.
    WriteFile(dir / "short.cpo", std::string(30, '\0'));
    // A megabyte of keyboard records: more than any device holds.
    {
        // The header declares a table of 1 << 20 bytes; the loop appends 12-byte records until at
        // least that many are there (87382 records, 1048584 bytes), and substr cuts the file to
        // the header plus exactly 1048576 bytes.
        TActionFileHeader h;
        h.SetByteCount(1 << 20);
        std::string big(TActionFileHeader::Size, '\0');
        h.ToBytes(reinterpret_cast<uint8_t*>(big.data()));
        for (size_t i = 0; i < size_t(1 << 20); i += 12)
            big += std::string("\x01\x00\x01\x01\x00\x01\x04\x00\x00\x00\x00\x00", 12);
        WriteFile(dir / "big.cpo", big.substr(0, TActionFileHeader::Size + (1 << 20)));
    }
    // in.json is only written for cases that give JSON.
    if (!c.json.empty()) WriteFile(dir / "in.json", c.json);
    std::vector<std::string> args;
    // Replaces each '@' with the temporary folder, both in the arguments and in the expected
    // messages.
    auto expand = [&](std::string s) {
        for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + 1))
            s.replace(at, 1, dir.path().string());
        return s;
    };
    for (const std::string& a : c.args)
        args.push_back(expand(a));
    Result r = RunCtl(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // No error case writes anything to stdout.
    EXPECT_EQ(r.out, "");
    for (const std::string& raw : c.messages) {
        const std::string m = expand(raw);
        EXPECT_TRUE(Contains(r.err, m)) << "stderr: " << r.err << "\nwanted: " << m;
    }
    // A failed import must leave no output profile behind; for the other commands this file is
    // never expected at all.
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cpo")) << "nothing written on failure";
}

// Each case's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, TarnvoxctlErrors,
    ::testing::Values(
        CliError{
            "UnknownCommand", {"frobnicate"}, "", 2, {"unknown command 'frobnicate'", "Usage: tarnvoxctl"}},
        CliError{"MissingSubcommand", {"profile"}, "", 2, {"missing subcommand"}},
        CliError{"MissingFile",
                 {"profile", "show"},
                 "",
                 2,
                 {"missing argument", "Usage: tarnvoxctl profile show FILE"}},
        CliError{"ExtraArgument", {"profile", "export", "a", "b"}, "", 2, {"unexpected argument 'b'"}},
        CliError{"NoSuchProfile", {"profile", "show", "@/none.cpo"}, "", 1, {"cannot open @/none.cpo"}},
        CliError{"ShortProfile",
                 {"profile", "export", "@/short.cpo"},
                 "",
                 1,
                 {"@/short.cpo: file is shorter than the 76-byte profile header"}},
        // Mended: such a profile was exported with about 330 times its size in memory.
        CliError{
            "ProfileNoDeviceCouldHold",
            {"profile", "export", "@/big.cpo"},
            "",
            1,
            {"@/big.cpo: the profile's table has 1048576 bytes; no device holds more than 6384 (532 action "
             "records)"}},
        CliError{"ImportNoDeviceCouldHold",
                 {"profile", "import", "@/in.json", "@/out.cpo"},
                 ManyActionsJson(533),
                 1,
                 {"@/in.json: 533 action records; no device holds more than 532"}},
        CliError{"BadJsonSyntax",
                 {"profile", "import", "@/in.json", "@/out.cpo"},
                 "{\"Actions\": [}",
                 1,
                 {"@/in.json: line 1, column 14: expected a value"}},
        CliError{"ObjectTypeZero",
                 {"profile", "import", "@/in.json", "@/out.cpo"},
                 R"({"Actions": [{"ObjectType": 0, "ObjectIndex": 0, "EventType": 0, "ActionType": 0}]})",
                 1,
                 {"@/in.json: action 0: \"ObjectType\" must be an integer from 1 to 255"}},
        CliError{
            "UnknownField",
            {"profile", "import", "@/in.json", "@/out.cpo"},
            R"({"Actions": [{"ObjectType": 1, "ObjectIndex": 0, "EventType": 0, "ActionType": 2, "Colour": 1}]})",
            1,
            {"action 0: unknown field \"Colour\" for action type 2"}},
        CliError{
            "FieldOutOfRange",
            {"profile", "import", "@/in.json", "@/out.cpo"},
            R"({"Actions": [{"ObjectType": 1, "ObjectIndex": 0, "EventType": 0, "ActionType": 2, "X": 300}]})",
            1,
            {"\"X\" must be an integer from -128 to 255"}},
        CliError{
            "UntypableText",
            {"profile", "import", "@/in.json", "@/out.cpo"},
            "{\"Actions\": [{\"ObjectType\": 1, \"ObjectIndex\": 0, \"EventType\": 0, \"ActionType\": 4, "
            "\"Text\": \"caf\\u00e9\"}]}",
            1,
            {"a character that a string action cannot type"}},
        CliError{
            "BadPayload",
            {"profile", "import", "@/in.json", "@/out.cpo"},
            R"({"Actions": [{"ObjectType": 1, "ObjectIndex": 0, "EventType": 0, "ActionType": 1, "Payload": "12"}]})",
            1,
            {"\"Payload\" must be a string of 16 hexadecimal digits"}},
        CliError{"NoSuchDatabase",
                 {"commands", "list", "--file", "@/none.dat"},
                 "",
                 1,
                 {"@/none.dat: no such file"}},
        CliError{"BadID", {"commands", "show", "x1"}, "", 2, {"ID must be a whole number, not 'x1'"}},
        CliError{"UnreadableDatabase",
                 {"commands", "show", "7", "--file", "@/in.json"},
                 "{}",
                 1,
                 {"@/in.json: line 1: expected 'object'"}}),
    [](const auto& info) { return info.param.name; });

TEST(Tarnvoxctl, CommandsListAndShow)
{
    const std::string db = Fixture("commands.dat").string();
    Result list = RunCtl({"commands", "list", "--file", db});
    EXPECT_EQ(list.status, 0) << list.err;
    // Each line holds the ID, the type and the name, separated by tabs; the UTF-8 bytes of the
    // name pass through unchanged.
    EXPECT_EQ(list.out, "1\tHeardword\tDon't save\n2\tKeystrokes\tCaf\xC3\xA9 menu\n");

    Result show = RunCtl({"commands", "show", "1", "--file", db});
    EXPECT_EQ(show.status, 0) << show.err;
    // An empty window still prints its label with a trailing space, and each line of command text
    // is indented by two spaces.
    EXPECT_EQ(show.out, "CommandID: 1\nCommandName: Don't save\nCommandType: Heardword\nCommandWindow: \n"
                        "Description: Closes the document without saving\nCommandText:\n"
                        "  close document\n  answer no\n");

    Result missing = RunCtl({"commands", "show", "3", "--file", db});
    EXPECT_EQ(missing.status, 1);
    // An ID that is not in the database gives status 1 and an error naming the database path.
    EXPECT_TRUE(Contains(missing.err, db + ": no command with ID 3")) << missing.err;
}

TEST(Tarnvoxctl, CommandsUseTheUsersDatabase)
{
    // No database yet: an empty list, not an error.
    Result none = RunCtl({"commands", "list"});
    // Without a database file, list succeeds and prints nothing.
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "");

    // The fixture is copied to the path the library gives for the user's database, which list
    // reads when no --file is given.
    WriteFile(TCommandDB::GetCommandDBFileName(), ReadFile(Fixture("commands.dat")));
    Result list = RunCtl({"commands", "list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_TRUE(Contains(list.out, "2\tKeystrokes\tCaf\xC3\xA9 menu")) << list.out;
}
