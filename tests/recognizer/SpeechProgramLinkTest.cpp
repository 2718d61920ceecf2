// The speech-program link registered as the recognizer and driven by the
// worker's own release 11 link: recognition mimics and microphone states
// run the configured programs, and what went wrong comes back as reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "common/TestEnv.h"
#include "recognizer/SpeechProgramLink.h"
#include "recognizer/SpeechPrograms.h"
#include "recognizer/umcDgnLink10.h"
#include "recognizer/umcDgnLink11.h"
#include "worker/CommandFile.h"

using namespace tvx::speech;
using namespace std::chrono_literals;
using Words = std::vector<std::string>;
namespace fs = std::filesystem;

namespace {

class SpeechProgramLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion inside SetUp stops the test before its body runs, so no test drives a
        // link that failed to register.
        ASSERT_NO_THROW(UseSpeechProgramLink());
        ASSERT_EQ(RegisteredRecognizer().Kind, TRecognizerKind::SpeechProgramLink);
        // Each run leaves its arguments, NUL-separated, in a new file of the
        // folder its first argument names.
        const fs::path P = Dir / "dump";
        // The dump script writes each run's arguments to a temporary name first and then renames
        // it to end in .args. Because Runs reads only .args files, it never sees a file that is
        // still half written.
        tvxtest::WriteFile(P, "#!/bin/sh\nd=$1; shift; f=$(mktemp \"$d/run.XXXXXX\");"
                              "printf '%s\\0' \"$@\" > \"$f\"; mv \"$f\" \"$f.args\"\n");
        ::chmod(P.c_str(), 0755);
        // Dump holds the script's path. DumpInto uses it as the program of each configured command
        // line.
        Dump = P.string();
    }
    // TearDown passes false to the same call that SetUp makes, so each test starts from SetUp's
    // state.
    void TearDown() override { UseSpeechProgramLink(false); }

    // The dump program for an entry, writing into its own folder.
    std::string DumpInto(const std::string& Name, const std::string& Rest = "")
    {
        // Each entry gets its own folder, so the runs of different entries are counted apart.
        fs::create_directories(Dir / Name);
        // The script path and folder go through JoinCommandLine, so blanks in the temporary path
        // survive splitting. Rest is appended raw, so placeholders stay for the link to fill in.
        // For example, DumpInto("phrase", "--say={phrase} {id}") gives "<dump> <dir>/phrase
        // --say={phrase} {id}".
        return JoinCommandLine({Dump, (Dir / Name).string()}) + (Rest.empty() ? "" : " " + Rest);
    }

    // The argument lists of the runs into a folder, once there are Count.
    std::vector<Words> Runs(const std::string& Name, size_t Count, std::chrono::milliseconds Deadline = 20s)
    {
        // Every round rereads all the .args files from scratch, so Out never counts a run twice.
        std::vector<Words> Out;
        const auto End = std::chrono::steady_clock::now() + Deadline;
        for (;;) {
            Out.clear();
            std::error_code Ec;
            // Directory order is not run order, which is why callers sort before comparing. The
            // error_code form makes a missing folder read as zero runs instead of throwing.
            for (const auto& F : fs::directory_iterator(Dir / Name, Ec)) {
                if (F.path().extension() != ".args") continue;
                const std::string Raw = tvxtest::ReadFile(F.path());
                Words W;
                // Each argument ends in a NUL from printf, so the last find stops on the final
                // byte. For example, "7\0" gives At=0, Zero=1, the word "7", then At=2 and the
                // loop ends. An empty argument gives an empty word.
                for (size_t At = 0; At < Raw.size();) {
                    const size_t Zero = Raw.find('\0', At);
                    W.push_back(Raw.substr(At, Zero - At));
                    At = Zero + 1;
                }
                Out.push_back(W);
            }
            if (Out.size() >= Count || std::chrono::steady_clock::now() >= End) return Out;
            std::this_thread::sleep_for(10ms);
        }
    }

    static tvxcom::ComPtr<ISpeechProgramReports> ReportsOf(const TDgnLink& Link)
    {
        tvxcom::ComPtr<ISpeechProgramReports> R;
        // R stays empty unless the link has an engine object that answers the query. Callers test
        // it before use.
        if (IUnknown* E = Link.EngineObject()) E->QueryInterface(ISpeechProgramReports::iid, R.putVoid());
        return R;
    }

    // The reports waiting, once there are Count of them.
    static Words Reports(ISpeechProgramReports* R, size_t Count)
    {
        Words All;
        const auto End = std::chrono::steady_clock::now() + 20s;
        // The loop keeps taking reports until Count lines have arrived or 20 s have passed.
        while (All.size() < Count && std::chrono::steady_clock::now() < End) {
            tvxcom::Bstr Lines;
            EXPECT_EQ(R->TakeReports(Lines.put()), S_OK);
            const std::string Text = Lines.utf8();
            // The text is split on newlines. A trailing newline adds no empty entry: "a\n" gives
            // Nl=1, the entry "a", then At=2 and the loop ends. Empty text adds nothing.
            for (size_t At = 0; At < Text.size();) {
                size_t Nl = Text.find('\n', At);
                if (Nl == std::string::npos) Nl = Text.size();
                All.push_back(Text.substr(At, Nl - At));
                At = Nl + 1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return All;
    }

    tvxtest::TempDir Dir;
    std::string Dump;
};

TEST_F(SpeechProgramLinkTest, TheWorkersLinkTakesItAsReleaseEleven)
{
    // No settings are saved here, yet the link must still come up initialized with the microphone
    // attached and the reports interface present.
    TDgnLink11 Link;
    EXPECT_TRUE(Link.EngineInitialized());
    EXPECT_TRUE(Link.MicButtonAttached());
    EXPECT_TRUE(ReportsOf(Link));
    // Nothing is set: nothing runs, nothing fails.
    EXPECT_TRUE(Link.SendDNSCommand("next field", 7));
    EXPECT_TRUE(Link.SetDgnMode(sreMicOn));
}

TEST_F(SpeechProgramLinkTest, VoiceCommandRunsWithTheNameAsWrittenAndTheID)
{
    // The database gets names for IDs 7 and 8. The second name is full of shell syntax, to show
    // that it reaches the program as one argument with nothing expanded.
    workertest::WriteCommands({{7, "Next Field"}, {8, "He said \"hi\"; echo $HOME `id`"}});
    TSpeechSettings S;
    S[TEntry::VoiceCommand].CommandLine = DumpInto("command");
    SaveSettings(S);
    TDgnLink11 Link;
    // The worker sends the phrase; the program gets the name from the
    // database, unless the database no longer holds that phrase's command.
    EXPECT_TRUE(Link.SendDNSCommand("next field", 7));
    ASSERT_EQ(Runs("command", 1).size(), 1u);
    EXPECT_TRUE(Link.SendDNSCommand("he said \"hi\"; echo $home `id`", 8));
    // ID 7's stored name is "Next Field", whose phrase differs from "previous field", so this run
    // gets the phrase as sent.
    EXPECT_TRUE(Link.SendDNSCommand("previous field", 7));
    std::vector<Words> All = Runs("command", 3);
    std::sort(All.begin(), All.end());
    EXPECT_EQ(All,
              (std::vector<Words>{
                  {"He said \"hi\"; echo $HOME `id`", "8"}, {"Next Field", "7"}, {"previous field", "7"}}));

    // With {phrase} and {id} in the template, the name is not appended. The run gets exactly
    // "--say=next field" and "7".
    S[TEntry::VoiceCommand].CommandLine = DumpInto("phrase", "--say={phrase} {id}");
    SaveSettings(S);
    EXPECT_TRUE(Link.SendDNSCommand("next field", 7));
    EXPECT_EQ(Runs("phrase", 1), (std::vector<Words>{{"--say=next field", "7"}}));
}

TEST_F(SpeechProgramLinkTest, MicrophoneStatesRunTheirEntries)
{
    // The script preset makes every microphone entry run "<dump> <dir>/mic mic <state>". The voice
    // command is cleared so that only microphone runs land in the folder.
    TSpeechSettings S = PresetSettings("script", DumpInto("mic"));
    S[TEntry::VoiceCommand] = {};
    SaveSettings(S);
    TDgnLink11 Link;
    // The trace goes: on; sleep; resume, because the preset sets MicResume; off; sleep, which runs
    // while the state stays Off; then on, not resume, because the state was never Sleeping.
    const std::pair<int, Words> Steps[] = {
        {sreMicOn, {"mic", "on"}},   {sreMicSleeping, {"mic", "sleep"}}, {sreMicOn, {"mic", "resume"}},
        {sreMicOff, {"mic", "off"}}, {sreMicSleeping, {"mic", "sleep"}}, {sreMicOn, {"mic", "on"}},
    };
    for (const auto& [Mode, Args] : Steps) {
        EXPECT_TRUE(Link.SetDgnMode(Mode));
        // One at a time, so the order is known.
        EXPECT_EQ(Runs("mic", 1), std::vector<Words>{Args}) << "mode " << Mode;
        // The folder is emptied after each step, so the next Runs call sees only that step's run.
        fs::remove_all(Dir / "mic");
        fs::create_directories(Dir / "mic");
    }
    // Modes outside 1 to 3 run nothing.
    EXPECT_TRUE(Link.SetDgnMode(sreUnknown));
    // Modes 0 and 4 must start nothing. The later MicOff run therefore has to be the only one in
    // the folder.
    EXPECT_TRUE(Link.SetDgnMode(4));
    EXPECT_TRUE(Link.SetDgnMode(sreMicOff));
    EXPECT_EQ(Runs("mic", 1), (std::vector<Words>{{"mic", "off"}}));
    EXPECT_EQ(Runs("mic", 2, 300ms).size(), 1u);
}

TEST_F(SpeechProgramLinkTest, FailuresComeBackAsReportsNotAsFailedCalls)
{
    TSpeechSettings S;
    // Each entry fails in a different way. Every link call still returns true, and the failures
    // show up only as reports.
    S[TEntry::MicOn].CommandLine = "/nonexistent/dictate begin";
    S[TEntry::MicOff].CommandLine = "sh -c 'echo no dictation running >&2; exit 4'";
    S[TEntry::MicSleep].CommandLine = "true";
    // The unclosed ' sits at the fifth character, counting from 1. That is the position the report
    // names.
    S[TEntry::VoiceCommand].CommandLine = "say 'unclosed";
    SaveSettings(S);
    TDgnLink11 Link;
    auto R = ReportsOf(Link);
    ASSERT_TRUE(R);
    EXPECT_TRUE(Link.SetDgnMode(sreMicOn));
    EXPECT_TRUE(Link.SetDgnMode(sreMicSleeping)); // succeeds: no report
    EXPECT_TRUE(Link.SetDgnMode(sreMicOff));
    EXPECT_TRUE(Link.SendDNSCommand("next field", 7));
    // Three reports are expected, because the sleep entry ("true") succeeds and reports nothing.
    // They are sorted because their order is not fixed.
    Words All = Reports(R.get(), 3);
    std::sort(All.begin(), All.end());
    EXPECT_EQ(
        All,
        (Words{
            "Speech program failed (Microphone off): sh -c 'echo no dictation running >&2; exit 4': exit "
            "status 4; last output: no dictation running",
            "Speech program failed (Voice command): cannot read the command line: a ' is not closed (at "
            "character 5)",
            "Speech program missing (Microphone on): /nonexistent/dictate begin: not found (exit status 127)",
        }));
}

TEST_F(SpeechProgramLinkTest, EndProgramsEndsWhatStillRuns)
{
    TSpeechSettings S;
    // A time limit of 0 is what the dictation preset gives its begin entry. Here it keeps sleep
    // 600 running until EndPrograms ends it.
    S[TEntry::MicOn] = {"sleep 600", 0};
    SaveSettings(S);
    TDgnLink11 Link;
    auto R = ReportsOf(Link);
    ASSERT_TRUE(R);
    LONG Fd = -1;
    EXPECT_EQ(R->ReportEvent(&Fd), S_OK);
    EXPECT_GE(Fd, 0);
    EXPECT_TRUE(Link.SetDgnMode(sreMicOn));
    EXPECT_EQ(R->EndPrograms(), S_OK);
    const Words All = Reports(R.get(), 1);
    ASSERT_EQ(All.size(), 1u);
    // rfind(..., 0) == 0 is a prefix check. It leaves open the rest of the signal text after
    // "signal 15".
    EXPECT_EQ(
        All[0].rfind(
            "Speech program ended with the worker (Microphone on): sleep 600: still running at the end, "
            "ended (signal 15",
            0),
        0u)
        << All[0];
}

} // namespace
