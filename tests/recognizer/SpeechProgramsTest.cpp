// The speech programs' command lines, the voice command's arguments, the
// microphone's states, the presets and the settings they are kept in.
#include <gtest/gtest.h>

#include <set>

#include "platform/Registry.h"
#include "recognizer/SpeechPrograms.h"

using namespace tvx::speech;
using Words = std::vector<std::string>;

namespace {

struct SplitCase {
    const char* Name;
    std::string Text;
    Words Expected;
};

class SplitCommandLineTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLineTest, GivesTheWords)
{
    // "/home/u" is the home folder used for ~ expansion. Fixing it keeps the expected words
    // independent of the environment.
    EXPECT_EQ(SplitCommandLine(GetParam().Text, "/home/u"), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitCommandLineTest,
    ::testing::Values(
        SplitCase{"Empty", "", {}}, SplitCase{"Blanks", " \t ", {}},
        SplitCase{"Plain", "nerd-dictation begin", {"nerd-dictation", "begin"}},
        SplitCase{"ManyBlanks", "  a \t b  ", {"a", "b"}},
        SplitCase{"SingleQuotes", "say 'two words' '$HOME;`x`'", {"say", "two words", "$HOME;`x`"}},
        SplitCase{"DoubleQuotes", R"(say "a \"b\" \\ \$c \n")", {"say", R"(a "b" \ $c \n)"}},
        SplitCase{"Backslash", R"(a\ b c\'d)", {"a b", "c'd"}}, SplitCase{"Joined", R"(x'y'"z"w)", {"xyzw"}},
        SplitCase{"EmptyWord", "a '' b", {"a", "", "b"}},
        SplitCase{
            "Tilde", "~/bin/tool ~ a~ '~/x' \\~/y", {"/home/u/bin/tool", "/home/u", "a~", "~/x", "~/y"}},
        SplitCase{"NoExpansion",
                  "echo $HOME $(id) *.txt; rm -rf /",
                  {"echo", "$HOME", "$(id)", "*.txt;", "rm", "-rf", "/"}},
        SplitCase{"Placeholders", "tool --name={name} {id}", {"tool", "--name={name}", "{id}"}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(SplitCommandLine, UnfinishedQuotingIsAnErrorThatSaysWhere)
{
    // Positions count from 1. In "a 'b" the quote is the third character, and in "ab\" the
    // trailing backslash is the third. The call here passes no home argument.
    for (const char* Text : {"a 'b", "a \"b", "ab\\"}) {
        try {
            SplitCommandLine(Text);
            ADD_FAILURE() << Text << " was split";
        } catch (const ECommandLineError& E) {
            EXPECT_NE(std::string(E.what()).find("at character 3"), std::string::npos) << E.what();
        }
    }
}

// Whatever the words, joining and splitting again gives them back, so a
// word set from the command line arrives unchanged.
TEST(JoinCommandLine, RoundTripsAnyWords)
{
    // The cases include words that would change if left bare: empty words, blanks, quotes,
    // backslashes, a leading ~ and embedded spaces.
    const std::vector<Words> Cases = {
        {"nerd-dictation", "begin"},
        {"say", "He said \"hi\"; rm -rf $HOME $(reboot) `id` 'x' \\ & | > < *"},
        {"", " ", "\t\n", "'", "''", "\"", "\\"},
        {"~/not-home", "~", "{name}", "--opt=a b"},
        {"Grüße", "naïve café"},
    };
    for (const Words& W : Cases)
        EXPECT_EQ(SplitCommandLine(JoinCommandLine(W), "/home/u"), W) << JoinCommandLine(W);
    // Words that need no quoting are joined as they stand, with single blanks between them.
    EXPECT_EQ(JoinCommandLine({"nerd-dictation", "begin", "{name}", "/a/b.c"}),
              "nerd-dictation begin {name} /a/b.c");
}

TEST(ShowCommandLine, KeepsALogLineOnOneLine)
{
    // A newline and a carriage return become \x0A and \x0D inside a quoted word, so the log line
    // stays on one line.
    EXPECT_EQ(ShowCommandLine({"tool", "a\nb\rc"}), "tool 'a\\x0Ab\\x0Dc'");
}

struct ArgumentsCase {
    const char* Name;
    Words Template;
    Words Expected;
};

class VoiceCommandArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(VoiceCommandArgumentsTest, FillsInTheCommand)
{
    // The fields are name, phrase and ID. The name holds "{id}" and "$x" to show that substituted
    // text is neither expanded nor scanned again.
    const TVoiceCommand Command{"Next {id} Field's $x", "next {id} field's $x", 7};
    EXPECT_EQ(VoiceCommandArguments(GetParam().Template, Command), GetParam().Expected);
}

// The name and ID are appended only when the template has no real placeholder. So the Phrase case
// gets no ID, while the near-miss spellings in NotPlaceholders still get both appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceCommandArgumentsTest,
    ::testing::Values(
        // Without placeholders the name and the ID come last, as two words.
        ArgumentsCase{"Appended", {"tool", "run"}, {"tool", "run", "Next {id} Field's $x", "7"}},
        // Replaced text is never looked at again: the name's "{id}" stays.
        ArgumentsCase{"Placeholders", {"tool", "{name}", "{id}"}, {"tool", "Next {id} Field's $x", "7"}},
        ArgumentsCase{"Phrase", {"say", "{phrase}"}, {"say", "next {id} field's $x"}},
        ArgumentsCase{"InsideWords",
                      {"t", "--cmd={name}#{id}", "{id}{id}"},
                      {"t", "--cmd=Next {id} Field's $x#7", "77"}},
        ArgumentsCase{"NotPlaceholders",
                      {"t", "{nam}", "{ID}", "{", "{id"},
                      {"t", "{nam}", "{ID}", "{", "{id", "Next {id} Field's $x", "7"}},
        ArgumentsCase{"Nothing", {}, {}}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(PhraseOf, ChangesOnlyAToZ)
{
    // Only A to Z are lowercased. "Ä" and "Ö" stay as they are.
    EXPECT_EQ(PhraseOf("Next Field ÄÖ 'X'"), "next field ÄÖ 'x'");
}

struct MicCase {
    const char* Name;
    TMicState State;
    int Mode;
    bool ResumeSet;
    // An empty Entry means the mode gives no step at all.
    std::optional<TEntry> Entry;
    TMicState Next;
};

class MicStepTest : public ::testing::TestWithParam<MicCase> {};

TEST_P(MicStepTest, RunsTheEntryOfTheMode)
{
    const MicCase& C = GetParam();
    TSpeechSettings S;
    if (C.ResumeSet) S[TEntry::MicResume].CommandLine = "tool resume";
    // ResumeSet decides whether MicResume has a command line. That chooses the entry when waking
    // from sleep.
    const std::optional<TMicStep> Step = MicStep(C.State, C.Mode, S);
    ASSERT_EQ(Step.has_value(), C.Entry.has_value());
    if (!Step) return;
    EXPECT_EQ(Step->Entry, *C.Entry);
    EXPECT_EQ(Step->Next, C.Next);
}

// Modes are 1 off, 2 on and 3 sleep. Waking uses MicResume only if it is set; sleeping while off
// runs MicSleep but stays Off; modes 0 and 4 give no step and keep the state.
INSTANTIATE_TEST_SUITE_P(
    Cases, MicStepTest,
    ::testing::Values(
        MicCase{"OnFromOff", TMicState::Off, 2, true, TEntry::MicOn, TMicState::On},
        MicCase{"SleepFromOn", TMicState::On, 3, true, TEntry::MicSleep, TMicState::Sleeping},
        MicCase{"OnFromSleepResumes", TMicState::Sleeping, 2, true, TEntry::MicResume, TMicState::On},
        MicCase{"OnFromSleepWithoutResume", TMicState::Sleeping, 2, false, TEntry::MicOn, TMicState::On},
        MicCase{"SleepWhileOffStaysOff", TMicState::Off, 3, true, TEntry::MicSleep, TMicState::Off},
        MicCase{"OffFromSleep", TMicState::Sleeping, 1, true, TEntry::MicOff, TMicState::Off},
        MicCase{"OnWhileOn", TMicState::On, 2, true, TEntry::MicOn, TMicState::On},
        MicCase{"UnknownMode", TMicState::On, 0, true, std::nullopt, TMicState::On},
        MicCase{"ModeFour", TMicState::On, 4, true, std::nullopt, TMicState::On}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST(Presets, DictationToolBeginsWithoutTimeLimit)
{
    // An empty program falls back to "nerd-dictation". Only begin has the limit 0; the rest get
    // kDefaultTimeLimit, and the voice command stays unset.
    const TSpeechSettings S = PresetSettings("dictation", "");
    EXPECT_EQ(S[TEntry::MicOn], (TProgramEntry{"nerd-dictation begin", 0}));
    EXPECT_EQ(S[TEntry::MicOff], (TProgramEntry{"nerd-dictation end", kDefaultTimeLimit}));
    EXPECT_EQ(S[TEntry::MicSleep], (TProgramEntry{"nerd-dictation suspend", kDefaultTimeLimit}));
    EXPECT_EQ(S[TEntry::MicResume], (TProgramEntry{"nerd-dictation resume", kDefaultTimeLimit}));
    EXPECT_FALSE(IsSet(S[TEntry::VoiceCommand]));
    // A given program replaces the tool's name, and the subcommand is appended after it.
    EXPECT_EQ(PresetSettings("dictation", "~/nd/nerd-dictation")[TEntry::MicOn].CommandLine,
              "~/nd/nerd-dictation begin");
}

TEST(Presets, PhraseAndScriptNeedTheirProgram)
{
    // Phrase and script need a nonblank program, and unknown preset names are invalid arguments. A
    // program text that cannot be split throws the splitter's own error.
    EXPECT_THROW(PresetSettings("phrase", ""), std::invalid_argument);
    EXPECT_THROW(PresetSettings("script", "  "), std::invalid_argument);
    EXPECT_THROW(PresetSettings("nothing", "x"), std::invalid_argument);
    EXPECT_THROW(PresetSettings("script", "'open"), ECommandLineError);

    const TSpeechSettings Phrase = PresetSettings("phrase", "'/opt/my tools/say'");
    // The program text is kept as written, quotes included, with " {phrase}" added after it.
    EXPECT_EQ(Phrase[TEntry::VoiceCommand].CommandLine, "'/opt/my tools/say' {phrase}");
    EXPECT_FALSE(IsSet(Phrase[TEntry::MicOn]));

    const TSpeechSettings Script = PresetSettings("script", "~/bin/speech");
    EXPECT_EQ(Script[TEntry::MicOn].CommandLine, "~/bin/speech mic on");
    EXPECT_EQ(Script[TEntry::MicResume].CommandLine, "~/bin/speech mic resume");
    EXPECT_EQ(Script[TEntry::VoiceCommand].CommandLine, "~/bin/speech command {name} {id}");
    // Every script entry, including the voice command, gets kDefaultTimeLimit.
    for (const TProgramEntry& E : Script.Programs)
        EXPECT_EQ(E.TimeLimit, kDefaultTimeLimit);
}

TEST(Settings, MissingAndDamagedValuesReadAsDefaults)
{
    TRegistry Reg(RegRoot::CurrentUser);
    Reg.DeleteKey(kSettingsKey);
    EXPECT_EQ(LoadSettings(), TSpeechSettings{});

    Reg.OpenKey(kSettingsKey, true);
    Reg.WriteString("MicOn", "tool on");
    // "-5" and "12x" fall back to kDefaultTimeLimit. "0" is kept as 0, so zero is a valid stored
    // limit and not a damaged one.
    Reg.WriteString("MicOnTimeLimit", "-5");
    Reg.WriteString("MicOffTimeLimit", "12x");
    Reg.WriteString("MicSleepTimeLimit", "0");
    const TSpeechSettings S = LoadSettings();
    EXPECT_EQ(S[TEntry::MicOn], (TProgramEntry{"tool on", kDefaultTimeLimit}));
    EXPECT_EQ(S[TEntry::MicOff].TimeLimit, kDefaultTimeLimit);
    EXPECT_EQ(S[TEntry::MicSleep].TimeLimit, 0);
}

TEST(Settings, SavedSettingsReadBackTheSame)
{
    TSpeechSettings S = PresetSettings("script", "/bin/x");
    // Quotes and a non-default limit of 90 must survive being saved and loaded again.
    S[TEntry::VoiceCommand] = {"say \"it's\" {phrase}", 90};
    SaveSettings(S);
    EXPECT_EQ(LoadSettings(), S);
}

TEST(Entries, KeysAndValueNamesAreDistinct)
{
    std::set<std::string_view> Keys, Values;
    for (size_t I = 0; I < Entries().size(); ++I) {
        // The table is indexed by TEntry value. Each key and each value name appears once, and
        // FindEntry maps every key back to its row. An unknown key gives nullptr.
        EXPECT_EQ(size_t(Entries()[I].Entry), I);
        Keys.insert(Entries()[I].Key);
        Values.insert(Entries()[I].ValueName);
        EXPECT_EQ(FindEntry(Entries()[I].Key), &Entries()[I]);
    }
    EXPECT_EQ(Keys.size(), kEntryCount);
    EXPECT_EQ(Values.size(), kEntryCount);
    EXPECT_EQ(FindEntry("mic"), nullptr);
}

} // namespace
