/*
 * Holds the table of events that can run a user's program, the presets that fill it, and their
 * storage in the current user's registry. It also splits and joins command lines with shell-like
 * quoting, and fills voice-command placeholders into the split words. ProgramArguments joins these
 * two steps to produce an argument list. MicStep maps a microphone mode to the entry to run and
 * the state that follows. The rest queries which library is registered as the recognizer's
 * engine-control class, and registers or unregisters the speech-program link by calling into it
 * with dlopen.
 */
#include "recognizer/SpeechPrograms.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "com/ComRegistration.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "recognizer/umcDgnTools.h"

namespace tvx::speech {

namespace {

// EntryInfo indexes this array by size_t(Entry), so the rows must stay in TEntry's order.
constexpr std::array<TEntryInfo, kEntryCount> kEntries = {{
    {TEntry::MicOn, "mic-on", "MicOn", "Microphone on", "the device switches the microphone on"},
    {TEntry::MicOff, "mic-off", "MicOff", "Microphone off", "the device switches the microphone off"},
    {TEntry::MicSleep, "mic-sleep", "MicSleep", "Microphone sleep",
     "the device puts the microphone to sleep"},
    {TEntry::MicResume, "mic-resume", "MicResume", "Microphone on after sleep",
     "the microphone wakes from sleep (empty: as Microphone on)"},
    {TEntry::VoiceCommand, "command", "VoiceCommand", "Voice command",
     "a button sends a voice command ({name}, {phrase}, {id})"},
}};

// PresetSettings falls back on a preset's default program when the caller gives none, and only the
// first row carries one.
constexpr TPreset kPresets[] = {
    {"dictation", "Dictation tool (begin, end, suspend, resume)", "Dictation tool", "nerd-dictation"},
    {"phrase", "Program that takes the phrase as its argument", "Program", ""},
    {"script", "Your own script, for every event", "Script", ""},
};

// Falls back on kDefaultTimeLimit when the value is missing, empty, longer than six characters or
// not all digits. So "-5" gives the default, "0" gives no limit, and six digits cannot overflow
// int.
int ReadLimit(const TRegistry& Reg, const std::string& Name)
{
    std::optional<std::string> Text = Reg.ReadString(Name);
    if (!Text || Text->empty() || Text->size() > 6) return kDefaultTimeLimit;
    int Value = 0;
    for (char C : *Text) {
        if (C < '0' || C > '9') return kDefaultTimeLimit;
        Value = Value * 10 + (C - '0');
    }
    return Value;
}

// Words made only of these characters are written unquoted. Braces are included so placeholders
// stay readable.
bool PlainChar(char C)
{
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') ||
           std::string_view("_-+=.,/:@%{}").find(C) != std::string_view::npos;
}

// Length 0 tells the caller that no placeholder starts at At, and the '{' is then copied as it is.
// In "x{id}" at 1, Length is 4 and the result is the id's digits.
std::string Placeholder(std::string_view Word, size_t At, size_t& Length, const TVoiceCommand& Command)
{
    static constexpr std::string_view kName = "{name}", kPhrase = "{phrase}", kId = "{id}";
    std::string_view Rest = Word.substr(At);
    if (Rest.starts_with(kName)) {
        Length = kName.size();
        return Command.Name;
    }
    if (Rest.starts_with(kPhrase)) {
        Length = kPhrase.size();
        return Command.Phrase;
    }
    if (Rest.starts_with(kId)) {
        Length = kId.size();
        return std::to_string(Command.ID);
    }
    Length = 0;
    return {};
}

} // namespace

bool IsSet(const TProgramEntry& Entry)
{
    // A command line of only whitespace counts as unset.
    return Entry.CommandLine.find_first_not_of(" \t\r\n") != std::string::npos;
}

std::span<const TEntryInfo, kEntryCount> Entries()
{
    return kEntries;
}

const TEntryInfo& EntryInfo(TEntry Entry)
{
    return kEntries[size_t(Entry)];
}

const TEntryInfo* FindEntry(std::string_view Key)
{
    for (const TEntryInfo& E : kEntries)
        if (E.Key == Key) return &E;
    return nullptr;
}

TSpeechSettings LoadSettings()
{
    TSpeechSettings S;
    TRegistry Reg(RegRoot::CurrentUser);
    // With no settings key, the defaults of TSpeechSettings are returned. A missing value gives an
    // empty command line.
    if (!Reg.OpenKeyReadOnly(kSettingsKey)) return S;
    for (const TEntryInfo& E : kEntries) {
        const std::string Name(E.ValueName);
        S[E.Entry].CommandLine = Reg.ReadString(Name).value_or("");
        S[E.Entry].TimeLimit = ReadLimit(Reg, Name + "TimeLimit");
    }
    return S;
}

void SaveSettings(const TSpeechSettings& Settings)
{
    TRegistry Reg(RegRoot::CurrentUser);
    Reg.OpenKey(kSettingsKey, true);
    for (const TEntryInfo& E : kEntries) {
        const std::string Name(E.ValueName);
        Reg.WriteString(Name, Settings[E.Entry].CommandLine);
        // Negative limits are stored as 0.
        Reg.WriteString(Name + "TimeLimit", std::to_string(std::max(0, Settings[E.Entry].TimeLimit)));
    }
}

std::span<const TPreset> Presets()
{
    return kPresets;
}

const TPreset* FindPreset(std::string_view Name)
{
    for (const TPreset& P : kPresets)
        if (P.Name == Name) return &P;
    return nullptr;
}

TSpeechSettings PresetSettings(std::string_view Name, const std::string& Program)
{
    const TPreset* P = FindPreset(Name);
    if (!P) throw std::invalid_argument("no preset named '" + std::string(Name) + "'");
    std::string Prefix = Program;
    // The program is a command line of its own ("~/bin/tool --quiet"); it must split.
    if (SplitCommandLine(Prefix).empty()) Prefix = std::string(P->DefaultProgram);
    if (Prefix.empty())
        throw std::invalid_argument("the preset '" + std::string(Name) + "' needs a " +
                                    (P->ProgramCaption == "Script" ? "script" : "program"));
    const auto With = [&](std::string_view Words) { return Prefix + " " + std::string(Words); };

    TSpeechSettings S;
    if (Name == "dictation") {
        // "begin" listens until "end"; a time limit would cut the dictation off.
        S[TEntry::MicOn] = {With("begin"), 0};
        S[TEntry::MicOff] = {With("end"), kDefaultTimeLimit};
        S[TEntry::MicSleep] = {With("suspend"), kDefaultTimeLimit};
        S[TEntry::MicResume] = {With("resume"), kDefaultTimeLimit};
    } else if (Name == "phrase") {
        S[TEntry::VoiceCommand] = {With("{phrase}"), kDefaultTimeLimit};
    } else {
        S[TEntry::MicOn] = {With("mic on"), kDefaultTimeLimit};
        S[TEntry::MicOff] = {With("mic off"), kDefaultTimeLimit};
        S[TEntry::MicSleep] = {With("mic sleep"), kDefaultTimeLimit};
        S[TEntry::MicResume] = {With("mic resume"), kDefaultTimeLimit};
        S[TEntry::VoiceCommand] = {With("command {name} {id}"), kDefaultTimeLimit};
    }
    return S;
}

std::vector<std::string> SplitCommandLine(std::string_view Text, const std::string& Home)
{
    std::vector<std::string> Words;
    std::string Word;
    bool InWord = false;
    size_t I = 0;
    const auto Fail = [&](const char* Why, size_t At) {
        throw ECommandLineError(std::string(Why) + " (at character " + std::to_string(At + 1) + ")");
    };
    while (I < Text.size()) {
        const char C = Text[I];
        if (C == ' ' || C == '\t' || C == '\n' || C == '\r') {
            if (InWord) Words.push_back(std::move(Word));
            Word.clear();
            InWord = false;
            ++I;
        } else if (C == '\'') {
            const size_t End = Text.find('\'', I + 1);
            if (End == std::string_view::npos) Fail("a ' is not closed", I);
            Word.append(Text.substr(I + 1, End - I - 1));
            InWord = true;
            I = End + 1;
        } else if (C == '"') {
            size_t J = I + 1;
            for (;; ++J) {
                if (J >= Text.size()) Fail("a \" is not closed", I);
                if (Text[J] == '"') break;
                if (Text[J] == '\\' && J + 1 < Text.size() &&
                    std::string_view("\"\\$`").find(Text[J + 1]) != std::string_view::npos)
                    ++J;
                Word.push_back(Text[J]);
            }
            InWord = true;
            I = J + 1;
        } else if (C == '\\') {
            if (I + 1 >= Text.size()) Fail("a \\ ends the line", I);
            Word.push_back(Text[I + 1]);
            InWord = true;
            I += 2;
        } else if (C == '~' && !InWord && !Home.empty() &&
                   (I + 1 == Text.size() || Text[I + 1] == '/' || Text[I + 1] == ' ' ||
                    Text[I + 1] == '\t')) {
            Word = Home;
            InWord = true;
            ++I;
        } else {
            Word.push_back(C);
            InWord = true;
            ++I;
        }
    }
    if (InWord) Words.push_back(std::move(Word));
    return Words;
}

// Plain words are written as they are, and others are single-quoted with each ' written as '\''.
// So it's becomes 'it'\''s', and an empty word becomes ''. SplitCommandLine reads the result back
// to the same words.
std::string JoinCommandLine(const std::vector<std::string>& Words)
{
    std::string Out;
    for (const std::string& W : Words) {
        if (!Out.empty()) Out += ' ';
        if (!W.empty() && std::all_of(W.begin(), W.end(), PlainChar)) {
            Out += W;
            continue;
        }
        Out += '\'';
        for (char C : W) {
            if (C == '\'')
                Out += "'\\''";
            else
                Out += C;
        }
        Out += '\'';
    }
    return Out;
}

// Control bytes become \xNN (a newline shows as \x0A), so a log line stays on one line.
std::string ShowCommandLine(const std::vector<std::string>& Words)
{
    std::string Out;
    for (unsigned char C : JoinCommandLine(Words)) {
        if (C < 0x20 || C == 0x7F) {
            char Hex[8];
            std::snprintf(Hex, sizeof Hex, "\\x%02X", C);
            Out += Hex;
        } else {
            Out += char(C);
        }
    }
    return Out;
}

// A filled value stays inside its word and is never split, so a name with spaces remains one
// argument. When no word holds a placeholder, the name and id are appended: ["tool"] with "Next
// Field" and 7 gives tool, Next Field, 7. Empty Words stays empty.
std::vector<std::string> VoiceCommandArguments(const std::vector<std::string>& Words,
                                               const TVoiceCommand& Command)
{
    std::vector<std::string> Out;
    bool Replaced = false;
    for (const std::string& W : Words) {
        std::string Filled;
        for (size_t I = 0; I < W.size();) {
            size_t Length = 0;
            std::string Value = W[I] == '{' ? Placeholder(W, I, Length, Command) : std::string();
            if (Length) {
                Filled += Value;
                I += Length;
                Replaced = true;
            } else {
                Filled += W[I++];
            }
        }
        Out.push_back(std::move(Filled));
    }
    if (!Replaced && !Out.empty()) {
        Out.push_back(Command.Name);
        Out.push_back(std::to_string(Command.ID));
    }
    return Out;
}

std::vector<std::string> ProgramArguments(const TProgramEntry& Program, const TVoiceCommand* Command)
{
    // Command is null for the microphone entries, whose words are used unchanged.
    std::vector<std::string> Words = SplitCommandLine(Program.CommandLine, HomeFolder().string());
    return Command ? VoiceCommandArguments(Words, *Command) : Words;
}

std::string PhraseOf(const std::string& Name)
{
    std::string Text = Name;
    // Lowercases ASCII only and leaves other bytes alone, so the result does not depend on the
    // locale.
    for (char& C : Text)
        if (C >= 'A' && C <= 'Z') C = char(C - 'A' + 'a');
    return Text;
}

// Resume runs only from Sleeping, and only when its entry is set; otherwise MicOn runs. Any other
// mode returns nullopt.
std::optional<TMicStep> MicStep(TMicState State, int Mode, const TSpeechSettings& Settings)
{
    switch (Mode) {
    case 1: // off
        return TMicStep{TEntry::MicOff, TMicState::Off};
    case 2: // on
        if (State == TMicState::Sleeping && IsSet(Settings[TEntry::MicResume]))
            return TMicStep{TEntry::MicResume, TMicState::On};
        return TMicStep{TEntry::MicOn, TMicState::On};
    case 3: // sleeping; a microphone that is off stays off
        return TMicStep{TEntry::MicSleep, State == TMicState::Off ? TMicState::Off : TMicState::Sleeping};
    default:
        return std::nullopt;
    }
}

std::string TimeLimitText(int Seconds)
{
    // Zero or less gives "no time limit"; 30 gives "30 s".
    return Seconds <= 0 ? "no time limit" : std::to_string(Seconds) + " s";
}

TRecognizerRegistration RegisteredRecognizer()
{
    TRecognizerRegistration R;
    std::string Path;
    // A failed lookup or empty path returns R as default-constructed.
    if (FAILED(tvxcom::ClassLibraryPath(CLSID_DgnEngineControl, Path)) || Path.empty()) return R;
    R.Library = Path;
    // The kind is judged by the file name alone, not by its folder.
    const std::string File = std::filesystem::path(Path).filename().string();
    if (File == "libspeechprogramlink.so")
        R.Kind = TRecognizerKind::SpeechProgramLink;
    else if (File == "libsimrecognizer.so")
        R.Kind = TRecognizerKind::SimulatedRecognizer;
    else
        R.Kind = TRecognizerKind::Other;
    return R;
}

std::string RecognizerText(const TRecognizerRegistration& Registration)
{
    switch (Registration.Kind) {
    case TRecognizerKind::None:
        return "none registered";
    case TRecognizerKind::SpeechProgramLink:
        return "speech-program link (" + Registration.Library + ")";
    case TRecognizerKind::SimulatedRecognizer:
        return "simulated recognizer (" + Registration.Library + ")";
    case TRecognizerKind::Other:
        break;
    }
    return "another library (" + Registration.Library + ")";
}

std::string SpeechProgramLinkPath()
{
    // The link lies beside the suite's other libraries, in the build tree
    // and once installed.
    const std::string Com = tvxcom::ModulePath(reinterpret_cast<const void*>(&tvxcom::ClassLibraryPath));
    if (Com.empty()) return {};
    return (std::filesystem::path(Com).parent_path() / "libspeechprogramlink.so").string();
}

void UseSpeechProgramLink(bool Use)
{
    const std::string Path = SpeechProgramLinkPath();
    std::error_code Ec;
    if (Path.empty() || !std::filesystem::is_regular_file(Path, Ec))
        throw std::runtime_error("the speech-program link is not installed (" +
                                 (Path.empty() ? std::string("libspeechprogramlink.so") : Path) + ")");
    // RTLD_NOW makes unresolved symbols fail here instead of during the call.
    void* Library = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!Library) {
        const char* Why = dlerror();
        throw std::runtime_error("cannot load " + Path + ": " + (Why ? Why : "unknown error"));
    }
    const char* Entry = Use ? "DllRegisterServer" : "DllUnregisterServer";
    auto Register = reinterpret_cast<HRESULT (*)()>(dlsym(Library, Entry));
    // A library without the entry point fails with CO_E_ERRORINDLL.
    const HRESULT Result = Register ? Register() : CO_E_ERRORINDLL;
    dlclose(Library);
    if (FAILED(Result)) {
        std::string Why = tvxcom::TakeErrorDescription();
        char Code[16];
        std::snprintf(Code, sizeof Code, "0x%08X", unsigned(Result));
        // The description from tvxcom is preferred, and the HRESULT in hex is used only when there
        // is none.
        throw std::runtime_error(std::string(Use ? "cannot register " : "cannot unregister ") + Path + ": " +
                                 (Why.empty() ? std::string(Code) : Why));
    }
}

} // namespace tvx::speech
