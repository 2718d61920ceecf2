// tarnvoxctl commands list|show: the voice-command database.
#include <iostream>

#include "actions/uCommandDB.h"
#include "ctl/CtlDispatcher.h"

namespace tvx::ctl {

namespace {

// Takes "--file FILE" out of args; returns the database to use.
TCommandDB OpenDB(std::vector<std::string>& args)
{
    // Only the first --file pair is taken out; any later one stays in args and counts as an extra
    // argument.
    std::filesystem::path file;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] != "--file") continue;
        if (i + 1 >= args.size()) throw ECtlUsageError("--file needs a file name");
        file = args[i + 1];
        // Both elements are removed, so the remaining arguments keep their order for
        // ExpectArgCount.
        args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        break;
    }
    if (file.empty()) {
        file = TCommandDB::GetCommandDBFileName();
    } else {
        // A file named on the command line must exist; the user's own
        // database may be missing (no commands yet).
        std::error_code ec;
        // exists() is given an error_code, so an unreadable path is reported as missing instead of
        // throwing.
        if (!std::filesystem::exists(file, ec)) throw std::runtime_error(file.string() + ": no such file");
    }
    return TCommandDB(file);
}

std::string TypeText(int type)
{
    std::string_view name = DeviceCommandNames(type);
    // Types without a name print as their number, such as "42".
    return name.empty() ? std::to_string(type) : std::string(name);
}

int List(TCtlContext& ctx, TCtlArgs argsIn)
{
    if (WantsHelp(argsIn)) return PrintCommandHelp(ctx);
    // Copied so OpenDB can remove --file from the arguments.
    std::vector<std::string> args(argsIn.begin(), argsIn.end());
    // OpenDB runs before the count check, so "--file FILE" is not counted.
    TCommandDB db = OpenDB(args);
    ExpectArgCount(args, 0, 0);
    db.LoadFromDisk();
    for (int i = 0; i < db.Commands().Count(); ++i) {
        const TDeviceCommand& c = *db.Commands().Items(i);
        ctx.out << c.CommandID << "\t" << TypeText(c.CommandType) << "\t" << c.CommandName << "\n";
    }
    return ExitOK;
}

int Show(TCtlContext& ctx, TCtlArgs argsIn)
{
    if (WantsHelp(argsIn)) return PrintCommandHelp(ctx);
    std::vector<std::string> args(argsIn.begin(), argsIn.end());
    TCommandDB db = OpenDB(args);
    ExpectArgCount(args, 1, 1);
    int id = 0;
    try {
        size_t used = 0;
        // stoi accepts a number followed by text: "12x" gives used = 2 and is rejected just below.
        // Non-numbers and out-of-range values throw logic_error subclasses, which are caught
        // below.
        id = std::stoi(args[0], &used);
        if (used != args[0].size()) throw std::invalid_argument(args[0]);
    } catch (const std::logic_error&) {
        throw ECtlUsageError("ID must be a whole number, not '" + args[0] + "'");
    }
    db.LoadFromDisk();
    const TDeviceCommand* c = db.Commands().FindByID(id);
    if (!c) throw std::runtime_error(db.FileName().string() + ": no command with ID " + std::to_string(id));
    ctx.out << "CommandID: " << c->CommandID << "\n"
            << "CommandName: " << c->CommandName << "\n"
            << "CommandType: " << TypeText(c->CommandType) << "\n"
            << "CommandWindow: " << c->CommandWindow << "\n"
            << "Description: " << c->Description << "\n"
            << "CommandText:\n";
    // One indented line per text line, whatever the line breaks.
    std::string line;
    const std::string& t = c->CommandText;
    // Runs up to t.size() inclusive so the last line is printed. A trailing break adds no empty
    // line, "a\n\nb" keeps its empty middle line, and empty text prints nothing.
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i == t.size() || t[i] == '\n' || t[i] == '\r') {
            if (i < t.size() || !line.empty()) ctx.out << "  " << line << "\n";
            line.clear();
            // "\r\n" counts as one break; a lone "\r" or "\n" counts as one each.
            if (i + 1 < t.size() && t[i] == '\r' && t[i + 1] == '\n') ++i;
        } else {
            line.push_back(t[i]);
        }
    }
    return ExitOK;
}

} // namespace

int RunCommandsCommand(TCtlContext& ctx, TCtlArgs args)
{
    static const TCtlCommand table[] = {
        {"list", "[--file FILE]", "one line per voice command: ID, type and name", List},
        {"show", "ID [--file FILE]", "every property of one voice command", Show},
    };
    return RunSubcommands(ctx, args, table);
}

} // namespace tvx::ctl
