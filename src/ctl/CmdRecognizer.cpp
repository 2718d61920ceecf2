// tarnvoxctl recognizer show|set|preset|test: the speech programs the
// worker runs for microphone on, off and sleep and for voice commands.
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>

#include "ctl/CtlDispatcher.h"
#include "platform/Folders.h"
#include "recognizer/SpeechProgramRunner.h"
#include "recognizer/SpeechPrograms.h"

namespace tvx::ctl {

namespace {

using namespace tvx::speech;

// How long a test waits for a program without a time limit (a dictation
// tool's "begin") before it ends it.
constexpr int kTestWaitSeconds = 10;

// Only the first word counts as a help request, so a later word such as a program's own -h stays
// part of the program.
bool FirstWantsHelp(TCtlArgs args)
{
    return !args.empty() && (args[0] == "--help" || args[0] == "-h");
}

// An unknown key is a usage error that lists every valid key, separated by commas.
const TEntryInfo& EntryArg(const std::string& key)
{
    if (const TEntryInfo* e = FindEntry(key)) return *e;
    std::string keys;
    for (const TEntryInfo& e : Entries())
        keys += (keys.empty() ? "" : ", ") + std::string(e.Key);
    throw ECtlUsageError("no entry named '" + key + "' (entries: " + keys + ")");
}

// Six digits at most keeps stoi from overflowing, and no sign is allowed. "0" means no time limit,
// and 999999 is the largest value.
int SecondsArg(const std::string& text)
{
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        throw ECtlUsageError("--time-limit takes whole seconds (0: none), not '" + text + "'");
    return std::stoi(text);
}

void PrintEntry(std::ostream& out, const TEntryInfo& info, const TProgramEntry& entry)
{
    out << info.Key << ": ";
    if (IsSet(entry))
        out << entry.CommandLine << " (" << TimeLimitText(entry.TimeLimit) << ")\n";
    else
        out << "not set\n";
}

void PrintSettings(std::ostream& out, const TSpeechSettings& settings)
{
    for (const TEntryInfo& info : Entries())
        PrintEntry(out, info, settings[info.Entry]);
}

// Warns about programs that are not there (yet); the setting is kept.
void CheckPrograms(TCtlContext& ctx, const TSpeechSettings& settings,
                   std::optional<TEntry> only = std::nullopt)
{
    // When only is given, every other entry is skipped. Entries that are not set are never
    // checked.
    for (const TEntryInfo& info : Entries()) {
        if (only && info.Entry != *only) continue;
        if (!IsSet(settings[info.Entry])) continue;
        std::vector<std::string> words;
        try {
            words = ProgramArguments(settings[info.Entry]);
        } catch (const ECommandLineError& e) {
            ctx.err << "tarnvoxctl: warning: " << info.Key << ": " << e.what() << "\n";
            continue;
        }
        if (words.empty()) continue;
        bool found = false;
        // A first word containing a slash is a path and is checked directly; a word without one is
        // looked up on PATH.
        if (words[0].find('/') != std::string::npos) {
            // The worker runs programs in the home folder.
            const std::string file =
                words[0][0] == '/' ? words[0] : tvx::HomeFolder().string() + "/" + words[0];
            found = access(file.c_str(), X_OK) == 0;
        } else {
            int error = 0;
            found = !FindProgram(words[0], error).empty();
        }
        // A missing program only produces a warning, because the setting has already been saved.
        if (!found)
            ctx.err << "tarnvoxctl: warning: " << info.Key << ": " << words[0]
                    << (words[0].find('/') != std::string::npos ? " is not an executable file"
                                                                : " is not on PATH")
                    << " (yet); the worker reports it as missing until it is\n";
    }
}

// Makes the link the recognizer the worker uses, and says what changed.
void UseLink(TCtlContext& ctx)
{
    // Returns without printing anything when the link is already registered.
    const TRecognizerRegistration before = RegisteredRecognizer();
    if (before.Kind == TRecognizerKind::SpeechProgramLink) return;
    UseSpeechProgramLink();
    ctx.out << "recognizer: " << RecognizerText(RegisteredRecognizer()) << ", registered for this user\n";
    if (before.Kind != TRecognizerKind::None)
        ctx.out << "It replaces the " << RecognizerText(before)
                << "; a running TarnvoxDI keeps that one until it is restarted.\n";
}

int Show(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 0, 0);
    const TRecognizerRegistration reg = RegisteredRecognizer();
    ctx.out << "recognizer: " << RecognizerText(reg) << "\n";
    PrintSettings(ctx.out, LoadSettings());
    if (reg.Kind != TRecognizerKind::SpeechProgramLink)
        ctx.out << "The worker runs these programs once the speech-program link is the recognizer:\n"
                << "\"tarnvoxctl recognizer set\" and \"tarnvoxctl recognizer preset\" register it.\n";
    return ExitOK;
}

int Set(TCtlContext& ctx, TCtlArgs args)
{
    if (FirstWantsHelp(args)) return PrintCommandHelp(ctx);
    if (args.empty()) throw ECtlUsageError("missing entry");
    const TEntryInfo& info = EntryArg(args[0]);
    std::optional<int> limit;
    bool clear = false;
    // Options are read until the first word that is not one. "--" ends them, so a program whose
    // name starts with '-' can follow. A lone "-" counts as a program word.
    size_t i = 1;
    for (; i < args.size(); ++i) {
        if (args[i] == "--time-limit") {
            if (i + 1 >= args.size()) throw ECtlUsageError("--time-limit needs a number of seconds");
            limit = SecondsArg(args[++i]);
        } else if (args[i] == "--clear") {
            clear = true;
        } else if (args[i] == "--") {
            ++i;
            break;
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            throw ECtlUsageError("unknown option '" + args[i] + "'");
        } else {
            break;
        }
    }
    const std::vector<std::string> words(args.begin() + long(i), args.end());
    if (clear && !words.empty()) throw ECtlUsageError("--clear takes no program");
    // --time-limit on its own changes only the limit and keeps the existing command line.
    if (!clear && words.empty() && !limit) throw ECtlUsageError("missing program (or --clear, --time-limit)");

    TSpeechSettings settings = LoadSettings();
    TProgramEntry& entry = settings[info.Entry];
    // --clear combined with --time-limit clears the program and also sets the limit.
    if (clear) entry.CommandLine.clear();
    if (!words.empty()) entry.CommandLine = JoinCommandLine(words);
    if (limit) entry.TimeLimit = *limit;
    SaveSettings(settings);
    PrintEntry(ctx.out, info, entry);
    CheckPrograms(ctx, settings, info.Entry);
    // The link is registered only if IsSet still holds after the change, and clearing never
    // unregisters it.
    if (IsSet(entry)) UseLink(ctx);
    return ExitOK;
}

int Preset(TCtlContext& ctx, TCtlArgs args)
{
    if (FirstWantsHelp(args)) return PrintCommandHelp(ctx);
    // With no arguments, lists every preset with its caption and default program.
    if (args.empty()) {
        for (const TPreset& p : Presets()) {
            ctx.out << p.Name << ": " << p.Caption;
            if (!p.DefaultProgram.empty()) ctx.out << " (default: " << p.DefaultProgram << ")";
            ctx.out << "\n";
        }
        return ExitOK;
    }
    const std::string name = args[0];
    if (!FindPreset(name)) throw ECtlUsageError("no preset named '" + name + "'");
    const std::vector<std::string> program(args.begin() + 1, args.end());
    TSpeechSettings settings;
    try {
        // Replaces every entry with the preset's settings, unlike Set, which changes only one. Its
        // invalid_argument errors become usage errors.
        settings = PresetSettings(name, JoinCommandLine(program));
    } catch (const std::invalid_argument& e) {
        throw ECtlUsageError(e.what());
    }
    SaveSettings(settings);
    PrintSettings(ctx.out, settings);
    CheckPrograms(ctx, settings);
    UseLink(ctx);
    return ExitOK;
}

int Test(TCtlContext& ctx, TCtlArgs args)
{
    if (FirstWantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 1, 3);
    const TEntryInfo& info = EntryArg(args[0]);
    // Only the voice-command entry takes a name and an ID.
    if (info.Entry != TEntry::VoiceCommand && args.size() > 1)
        throw ECtlUsageError("only the voice-command entry takes a name and an ID");
    TVoiceCommand command;
    // Without arguments the test uses the command "Next Field" with ID 1.
    command.Name = args.size() > 1 ? args[1] : "Next Field";
    command.Phrase = PhraseOf(command.Name);
    command.ID = 1;
    if (args.size() > 2) {
        const std::string& id = args[2];
        // Five digits at most before stoi, so the call cannot overflow. The value must then lie
        // from 1 to 32767, so "40000" passes the length check but is rejected.
        if (id.empty() || id.size() > 5 || id.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(id) < 1 || std::stoi(id) > 32767)
            throw ECtlUsageError("ID must be a whole number from 1 to 32767, not '" + id + "'");
        command.ID = std::stoi(id);
    }

    const TProgramEntry entry = LoadSettings()[info.Entry];
    if (!IsSet(entry)) throw std::runtime_error(std::string(info.Key) + " is not set");
    const std::vector<std::string> argv =
        ProgramArguments(entry, info.Entry == TEntry::VoiceCommand ? &command : nullptr);
    ctx.out << "running: " << ShowCommandLine(argv) << "\n";
    for (size_t n = 0; n < argv.size(); ++n)
        ctx.out << "  argument " << n << ": " << ShowCommandLine({argv[n]}) << "\n";
    ctx.out.flush();

    TProgramRunner runner;
    const uint64_t id = runner.Start(std::string(info.Caption), argv, entry.TimeLimit);
    bool keptRunning = false;
    // The wait outlasts the limit by 10 s, so the runner's own timeout ends the program first.
    if (entry.TimeLimit > 0) {
        // The runner ends it at its time limit, as in the worker.
        runner.WaitFor(id, std::chrono::seconds(entry.TimeLimit + 10));
    } else if (!runner.WaitFor(id, std::chrono::seconds(kTestWaitSeconds))) {
        keptRunning = true;
        runner.End(id);
        runner.WaitFor(id, std::chrono::seconds(10));
    }
    // Results for other IDs are skipped, and the first matching result decides the exit code. A
    // program that the test itself ended counts as ExitOK.
    for (const TRunResult& r : runner.TakeResults()) {
        if (r.Id != id) continue;
        if (!r.Output.empty()) {
            ctx.out << "output:\n" << r.Output;
            if (r.Output.back() != '\n') ctx.out << "\n";
        }
        if (keptRunning) {
            ctx.out << "still running after " << kTestWaitSeconds
                    << " s, as it may (no time limit); the test ended it: " << r.StatusText() << "\n";
            return ExitOK;
        }
        ctx.out << r.StatusText() << "\n";
        return r.Succeeded() ? ExitOK : ExitFailure;
    }
    // Reached when no result for this ID came back within any of the waits.
    throw std::runtime_error("the program did not end");
}

} // namespace

int RunRecognizerCommand(TCtlContext& ctx, TCtlArgs args)
{
    static const TCtlCommand table[] = {
        {"show", "", "the recognizer the worker uses and the program of each entry", Show},
        {"set", "ENTRY [--time-limit SECONDS] [--clear | PROGRAM [ARGUMENT...]]",
         "set an entry (mic-on, mic-off, mic-sleep, mic-resume, command); each argument is one word", Set},
        {"preset", "[NAME [PROGRAM [ARGUMENT...]]]",
         "list the presets, or set every entry from one (dictation, phrase, script)", Preset},
        {"test", "ENTRY [NAME [ID]]", "run an entry as the worker would and show what became of it", Test},
    };
    return RunSubcommands(ctx, args, table);
}

} // namespace tvx::ctl
