// tarnvoxctl profile show|export|import: action profiles (.cpo files).
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "actions/umcActions.h"
#include "ctl/CtlDispatcher.h"
#include "actions/ProfileJson.h"

namespace tvx::ctl {

namespace {

// Any error from the loader propagates before the signature is read.
void LoadProfile(TCtlContext& ctx, const std::string& file, TmcDeviceActions& actions)
{
    actions.LoadFromFileChecked(file);
    // The loader does not examine the signature; a warning helps a user who
    // passed the wrong file.
    std::ifstream in(file, std::ios::binary);
    // Zero-filled, so a file shorter than 20 bytes leaves zeros rather than stale bytes in the
    // comparison.
    char sig[20] = {};
    in.read(sig, sizeof sig);
    // A mismatch only warns, and the loaded actions are still used.
    if (std::strncmp(sig, ActionFileSignature.data(), sizeof sig) != 0)
        ctx.err << "tarnvoxctl: warning: " << file << ": the header does not carry the signature "
                << ActionFileSignature << "\n";
}

int Show(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 1, 1);
    TmcDeviceActions actions;
    LoadProfile(ctx, args[0], actions);
    for (int i = 0; i < actions.Count(); ++i)
        ctx.out << ActionShowLine(*actions.Items(i)) << "\n";
    return ExitOK;
}

int Export(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 1, 1);
    TmcDeviceActions actions;
    LoadProfile(ctx, args[0], actions);
    // Loaded profiles are bounded by the largest device table: the JSON is small.
    ctx.out << WriteJson(ActionsToJson(actions));
    return ExitOK;
}

int Import(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 2, 2);
    const std::string& jsonFile = args[0];
    std::string text;
    // "-" reads all of standard input up to end of file.
    if (jsonFile == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(jsonFile, std::ios::binary);
        // errno from the failed open gives the reason.
        if (!in) throw std::runtime_error("cannot open " + jsonFile + ": " + std::strerror(errno));
        std::ostringstream s;
        s << in.rdbuf();
        text = s.str();
    }
    TmcDeviceActions actions;
    // JSON errors are rethrown with the source in front, for example "standard input: " followed
    // by the parser's message.
    try {
        ActionsFromJson(ParseJson(text), actions);
    } catch (const JsonError& e) {
        throw std::runtime_error((jsonFile == "-" ? std::string("standard input") : jsonFile) + ": " +
                                 e.what());
    }
    // A profile that no device could hold would only be refused later.
    if (actions.DeviceActionCount() > MaxActionEntires)
        throw std::runtime_error((jsonFile == "-" ? std::string("standard input") : jsonFile) + ": " +
                                 std::to_string(actions.DeviceActionCount()) +
                                 " action records; no device holds more than " +
                                 std::to_string(MaxActionEntires));
    // Written only after parsing and the size check have both passed, so bad input never creates
    // or overwrites the output file.
    actions.SaveToFile(args[1]);
    return ExitOK;
}

} // namespace

int RunProfileCommand(TCtlContext& ctx, TCtlArgs args)
{
    // Each entry holds a name, an argument synopsis, a help line and a handler. RunSubcommands
    // picks one by the first argument.
    static const TCtlCommand table[] = {
        {"show", "FILE", "one line per action: object, event, action, detail and the text of string actions",
         Show},
        {"export", "FILE", "the profile as JSON on standard output", Export},
        {"import", "JSON OUT.cpo", "write the profile described by a JSON file (- for standard input)",
         Import},
    };
    return RunSubcommands(ctx, args, table);
}

} // namespace tvx::ctl
