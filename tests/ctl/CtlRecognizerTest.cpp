// tarnvoxctl recognizer as a user runs it: presets, entries set word by
// word, tests of entries, and the link registered as the recognizer.
#include <gtest/gtest.h>

#include "common/ChildProcess.h"
#include "common/TestEnv.h"

namespace {

struct Result {
    int Status = -1;
    std::string Out, Err;
};

// Puts the binary path and the "recognizer" subcommand in front of the given words, runs it as a
// child with stderr kept apart, and collects stdout and then stderr before waiting for the exit
// status.
Result Ctl(std::vector<std::string> Args)
{
    Args.insert(Args.begin(), {(tvxtest::BinDir() / "tarnvoxctl").string(), "recognizer"});
    tvxtest::TChildProcess C(Args, tvxtest::TChildProcess::TStderr::Separate);
    Result R;
    R.Out = C.Rest();
    R.Err = C.RestErr();
    R.Status = C.Wait();
    return R;
}

// Runs the registration tool with the given words after its path and returns only its exit status.
int RegSvr(const std::vector<std::string>& Args)
{
    std::vector<std::string> All = {(tvxtest::BinDir() / "tarnvox-regsvr").string()};
    All.insert(All.end(), Args.begin(), Args.end());
    return tvxtest::TChildProcess(All).Wait();
}

bool Has(const std::string& Text, const std::string& Part)
{
    return Text.find(Part) != std::string::npos;
}

TEST(CtlRecognizer, DictationPresetSetsEveryEntryAndRegistersTheLink)
{
    // The preset is only run once the registration has succeeded.
    ASSERT_EQ(RegSvr({"-u", (tvxtest::LibDir() / "libspeechprogramlink.so").string()}), 0);
    const Result P = Ctl({"preset", "dictation"});
    EXPECT_EQ(P.Status, 0) << P.Err;
    // Only the entry lines before the recognizer line are compared exactly; if "recognizer:" were
    // absent, find would return npos and substr would keep the whole output.
    EXPECT_EQ(P.Out.substr(0, P.Out.find("recognizer:")), "mic-on: nerd-dictation begin (no time limit)\n"
                                                          "mic-off: nerd-dictation end (30 s)\n"
                                                          "mic-sleep: nerd-dictation suspend (30 s)\n"
                                                          "mic-resume: nerd-dictation resume (30 s)\n"
                                                          "command: not set\n");
    EXPECT_TRUE(Has(P.Out, "recognizer: speech-program link (" +
                               (tvxtest::LibDir() / "libspeechprogramlink.so").string() +
                               "), registered for this user"))
        << P.Out;

    const Result S = Ctl({"show"});
    EXPECT_EQ(S.Status, 0);
    // rfind from position 0 is a prefix test: show starts with the recognizer line.
    EXPECT_EQ(S.Out.rfind("recognizer: speech-program link (", 0), 0u) << S.Out;
    EXPECT_TRUE(Has(S.Out, "\nmic-on: nerd-dictation begin (no time limit)\n")) << S.Out;
    // With the link already registered, the hint about making it the recognizer no longer appears.
    EXPECT_FALSE(Has(S.Out, "once the speech-program link is the recognizer")) << S.Out;

    const Result L = Ctl({"preset"});
    EXPECT_TRUE(
        Has(L.Out, "dictation: Dictation tool (begin, end, suspend, resume) (default: nerd-dictation)\n"))
        << L.Out;
}

TEST(CtlRecognizer, TheLinkReplacesTheSimulatedRecognizerAndSaysSo)
{
    // A simulated recognizer is registered first, so the preset has one to replace and must say
    // so.
    ASSERT_EQ(RegSvr({(tvxtest::LibDir() / "libsimrecognizer.so").string()}), 0);
    EXPECT_TRUE(Has(Ctl({"show"}).Out, "recognizer: simulated recognizer ("));
    const Result P = Ctl({"preset", "phrase", "/bin/echo"});
    EXPECT_EQ(P.Status, 0) << P.Err;
    EXPECT_TRUE(Has(P.Out, "command: /bin/echo {phrase} (30 s)\n")) << P.Out;
    EXPECT_TRUE(Has(P.Out, "It replaces the simulated recognizer (")) << P.Out;
    EXPECT_TRUE(Has(Ctl({"show"}).Out, "recognizer: speech-program link ("));
}

// Each argument of "set" is one word of the program's argument vector; "test"
// shows them as the program gets them and runs it.
TEST(CtlRecognizer, SetKeepsEachWordAndTestRunsIt)
{
    // The string holds double quotes, a semicolon, $HOME, backticks and single quotes, so any
    // shell evaluation on the way would change it; the output below shows it arriving unchanged.
    const std::string Weird = "a \"b\"; $HOME `id` 'c'";
    const Result S =
        Ctl({"set", "command", "--time-limit", "20", "--", "printf", "[%s]", Weird, "{name}", "{id}"});
    EXPECT_EQ(S.Status, 0) << S.Err;
    // Words with special characters are shown in single quotes, and an inner single quote becomes
    // '\'' (c in quotes becomes '\''c'\''), while plain words such as printf and {name} stay bare.
    EXPECT_EQ(S.Out.substr(0, S.Out.find('\n') + 1),
              "command: printf '[%s]' 'a \"b\"; $HOME `id` '\\''c'\\''' {name} {id} (20 s)\n");

    // In the vector printf is argument 0, so {name} is argument 3 and {id} is argument 4; they
    // take the phrase and 42.
    const Result T = Ctl({"test", "command", "It's $(x); \"y\"", "42"});
    EXPECT_EQ(T.Status, 0) << T.Out << T.Err;
    EXPECT_TRUE(Has(T.Out, "  argument 3: 'It'\\''s $(x); \"y\"'\n  argument 4: 42\n")) << T.Out;
    // printf reuses its format for each remaining argument, so each of the three words comes out
    // in its own brackets.
    EXPECT_TRUE(Has(T.Out, "output:\n[" + Weird + "][It's $(x); \"y\"][42]\nexit status 0\n")) << T.Out;
}

struct FailingCase {
    const char* Name;
    std::vector<std::string> Program;
    std::string Status;
};

class CtlRecognizerTestFails : public ::testing::TestWithParam<FailingCase> {};

TEST_P(CtlRecognizerTestFails, ShowsWhatBecameOfTheProgram)
{
    // A one-second limit makes the hung case end after a second instead of running for 600.
    std::vector<std::string> Args = {"set", "mic-off", "--time-limit", "1"};
    Args.insert(Args.end(), GetParam().Program.begin(), GetParam().Program.end());
    ASSERT_EQ(Ctl(Args).Status, 0);
    const Result T = Ctl({"test", "mic-off"});
    EXPECT_EQ(T.Status, 1);
    // The trailing newline makes the expected status end a line rather than match part of one.
    EXPECT_TRUE(Has(T.Out, GetParam().Status + "\n")) << T.Out;
}

// Each case's Name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CtlRecognizerTestFails,
    ::testing::Values(
        FailingCase{
            "ExitStatus", {"sh", "-c", "echo cannot end >&2; exit 4"}, "output:\ncannot end\nexit status 4"},
        FailingCase{"Missing", {"/nonexistent/dictate", "end"}, "not found (exit status 127)"},
        FailingCase{"Hung", {"sleep", "600"}, "still running after 1 s, ended (signal 15 (SIGTERM))"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(CtlRecognizer, ClearAndTimeLimitAlone)
{
    ASSERT_EQ(Ctl({"set", "mic-sleep", "true"}).Status, 0);
    // --time-limit alone keeps the program and changes only the limit, and 0 means no limit.
    EXPECT_EQ(Ctl({"set", "mic-sleep", "--time-limit", "0"}).Out, "mic-sleep: true (no time limit)\n");
    EXPECT_EQ(Ctl({"set", "mic-sleep", "--clear"}).Out, "mic-sleep: not set\n");
    const Result T = Ctl({"test", "mic-sleep"});
    EXPECT_EQ(T.Status, 1);
    // Testing an entry that is not set fails with status 1 and reports the reason on stderr.
    EXPECT_TRUE(Has(T.Err, "mic-sleep is not set")) << T.Err;
}

TEST(CtlRecognizer, MistakesAreUsageErrors)
{
    // Each vector is one invocation that is expected to exit with status 2: wrong entry names,
    // missing or non-numeric values, options that do not fit, unknown or incomplete presets, and
    // test calls with wrong or extra arguments.
    const std::vector<std::vector<std::string>> Cases = {
        {"set"},
        {"set", "mic"},
        {"set", "mic-on"},
        {"set", "mic-on", "--time-limit", "soon", "x"},
        {"set", "mic-on", "--time-limit"},
        {"set", "mic-on", "--clear", "x"},
        {"set", "mic-on", "--verbose", "x"},
        {"preset", "nothing"},
        {"preset", "phrase"},
        {"preset", "script"},
        {"test"},
        {"test", "mic-on", "Next Field"},
        {"test", "command", "Next Field", "0"},
        {"test", "command", "Next Field", "7x"},
        {"test", "command", "a", "1", "b"},
    };
    for (const auto& C : Cases) {
        const Result R = Ctl(C);
        // Line joins the words only so that a failing case names itself in the message.
        std::string Line;
        for (const auto& A : C)
            Line += A + " ";
        EXPECT_EQ(R.Status, 2) << Line << R.Out << R.Err;
    }
}

} // namespace
