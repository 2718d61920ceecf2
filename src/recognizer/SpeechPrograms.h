#pragma once
// The speech programs the user connects the devices to: which program runs
// for microphone on, off and sleep and for a voice command, the presets, the
// command lines they are written as, and which library answers for the
// recognizer. The speech-program link (libspeechprogramlink.so), tarnvoxctl
// and the "Speech program" dialog share this.
//
// Settings, string values under the current user's key below:
//   MicOn, MicOff, MicSleep, MicResume, VoiceCommand
//                  the command line of each entry; empty or missing: nothing runs
//   <entry>TimeLimit
//                  seconds a run may take before it is ended; "0": no limit
//                  (a dictation tool's "begin" runs until "end"); default 30
//
// A command line is split into words as a POSIX shell splits a simple
// command, but nothing is expanded and nothing is run through a shell:
// blanks separate words, '...' keeps everything literally, "..." keeps all
// but \" \\ \$ \`, and a backslash outside quotes keeps the next character.
// An unquoted "~" at the start of a word stands for the home folder. In the
// voice-command entry the words {name}, {phrase} and {id} are replaced
// inside any word by the command's name, its phrase (the name in lower case,
// as the recognizer hears it) and its ID; a command line without any of them
// gets the name and the ID as its last two arguments. Replaced text is never
// split or looked at again, so no text of a command can become a word of its
// own, an option or a placeholder.
#include <array>
#include <chrono>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tvx::speech {

inline constexpr const char* kSettingsKey = "\\Software\\Orvane Zorazo\\Tarnvox\\Speech Program";
inline constexpr int kDefaultTimeLimit = 30;

enum class TEntry { MicOn, MicOff, MicSleep, MicResume, VoiceCommand };
inline constexpr size_t kEntryCount = 5;

struct TEntryInfo {
    TEntry Entry;
    std::string_view Key;       // tarnvoxctl's name: "mic-on"
    std::string_view ValueName; // the setting: "MicOn"
    std::string_view Caption;   // "Microphone on"
    std::string_view Hint;      // when it runs
};

// The entries in the order they are shown.
std::span<const TEntryInfo, kEntryCount> Entries();
const TEntryInfo& EntryInfo(TEntry Entry);
// By tarnvoxctl's name; nullptr when there is none.
const TEntryInfo* FindEntry(std::string_view Key);

struct TProgramEntry {
    std::string CommandLine;
    int TimeLimit = kDefaultTimeLimit; // seconds; 0: none

    bool operator==(const TProgramEntry&) const = default;
};

struct TSpeechSettings {
    std::array<TProgramEntry, kEntryCount> Programs;

    TProgramEntry& operator[](TEntry E) { return Programs[size_t(E)]; }
    const TProgramEntry& operator[](TEntry E) const { return Programs[size_t(E)]; }
    bool operator==(const TSpeechSettings&) const = default;
};

// Whether an entry has a command line (anything but blanks).
bool IsSet(const TProgramEntry& Entry);

// From the current user's settings; missing or unreadable values read as
// empty entries with the default time limit.
TSpeechSettings LoadSettings();
// Throws ERegistryException when the settings cannot be written.
void SaveSettings(const TSpeechSettings& Settings);

// A preset fills every entry. Program is the dictation tool, the phrase
// program or the user's script; empty takes the preset's default, which
// only the dictation tool has.
struct TPreset {
    std::string_view Name;           // "dictation"
    std::string_view Caption;        // "Dictation tool (begin, end, suspend, resume)"
    std::string_view ProgramCaption; // what Program names
    std::string_view DefaultProgram; // "" when the user must name one
};
std::span<const TPreset> Presets();
const TPreset* FindPreset(std::string_view Name);
// Throws std::invalid_argument for an unknown preset or a missing program.
TSpeechSettings PresetSettings(std::string_view Name, const std::string& Program);

// A command line that cannot be split; the message says why and where.
class ECommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The words of a command line ("~" taken from Home when it is not empty).
std::vector<std::string> SplitCommandLine(std::string_view Text, const std::string& Home = {});
// Words written as a command line that SplitCommandLine turns back into
// them; plain words stay as they are, others are quoted.
std::string JoinCommandLine(const std::vector<std::string>& Words);
// A command line's words with control characters shown as escapes, for one
// line of a log.
std::string ShowCommandLine(const std::vector<std::string>& Words);

struct TVoiceCommand {
    std::string Name;
    std::string Phrase;
    int ID = 0;
};
// The voice-command entry's words with the command filled in.
std::vector<std::string> VoiceCommandArguments(const std::vector<std::string>& Words,
                                               const TVoiceCommand& Command);
// What the worker runs for an entry: its command line split (~ is the home
// folder) and, given a voice command, that command filled in. A line that
// cannot be read raises ECommandLineError.
std::vector<std::string> ProgramArguments(const TProgramEntry& Program,
                                          const TVoiceCommand* Command = nullptr);
// The name as the recognizer hears it: only the letters A to Z change.
std::string PhraseOf(const std::string& Name);

// The microphone states the link keeps between reports, to tell "on" from
// "on after sleep".
enum class TMicState { Off, On, Sleeping };
// Which entry a microphone mode (1 off, 2 on, 3 sleeping) runs, and the state
// after it; nothing for other modes. "On" after sleep is MicResume when that
// entry is set, else MicOn.
struct TMicStep {
    TEntry Entry;
    TMicState Next;
};
std::optional<TMicStep> MicStep(TMicState State, int Mode, const TSpeechSettings& Settings);

// "no time limit", "30 s".
std::string TimeLimitText(int Seconds);

// The library that answers for the recognizer's classes.
enum class TRecognizerKind { None, SpeechProgramLink, SimulatedRecognizer, Other };
struct TRecognizerRegistration {
    TRecognizerKind Kind = TRecognizerKind::None;
    std::string Library; // its path; empty for None
};
TRecognizerRegistration RegisteredRecognizer();
// "speech-program link (/usr/lib/tarnvox/libspeechprogramlink.so)", "none".
std::string RecognizerText(const TRecognizerRegistration& Registration);
// libspeechprogramlink.so in the folder of the suite's libraries.
std::string SpeechProgramLinkPath();
// Registers the speech-program link for the current user so the worker uses
// it, or removes that registration. Throws std::runtime_error with the
// reason when it cannot.
void UseSpeechProgramLink(bool Use = true);

} // namespace tvx::speech
