/*
 * Turns tarnvoxctl's argument list into a call of one table entry, and that entry's outcome into
 * an exit status. CtlMain(argc, argv) drops the program name, answers --version itself and passes
 * the rest to RunSubcommands with the top-level table. RunSubcommands finds the entry that the
 * first argument names, builds a child context whose commandPath gains that word and whose current
 * points at the entry, and runs the entry with the remaining arguments. Exceptions that a command
 * throws are caught there and become a message on ctx.err plus ExitUsage, the status of the device
 * error's kind, or ExitFailure.
 */
#include "ctl/CtlDispatcher.h"

#include <algorithm>
#include <iostream>
#include <vector>

#include "platform/Version.h"

namespace tvx::ctl {

namespace {

// Pads each "name usage" head to the widest one plus three spaces so the summaries line up; e.g.
// heads of 4 and 9 characters give width 9, so the first gets 8 spaces and the second 3.
void PrintTable(std::ostream& out, std::span<const TCtlCommand> table)
{
    size_t width = 0;
    for (auto& c : table)
        width = std::max(width, c.name.size() + 1 + c.usage.size());
    for (auto& c : table) {
        std::string head = std::string(c.name) + " " + std::string(c.usage);
        out << "  " << head << std::string(width - head.size() + 3, ' ') << c.summary << "\n";
    }
}

void PrintGroupHelp(const TCtlContext& ctx, std::ostream& out, std::span<const TCtlCommand> table)
{
    // A null current means the top-level table, which also gets the option list and a hint; nested
    // groups only list their subcommands.
    bool top = ctx.current == nullptr;
    out << "Usage: " << ctx.commandPath << (top ? " COMMAND [ARGUMENTS]" : " SUBCOMMAND [ARGUMENTS]")
        << "\n\n"
        << (top ? "Commands:\n" : "Subcommands:\n");
    PrintTable(out, table);
    if (top)
        out << "\nOptions:\n  --help      show this help\n  --version   show the version\n\n"
            << "Run \"" << ctx.commandPath << " COMMAND --help\" for the arguments of a command.\n";
}

void PrintUsageLine(const TCtlContext& ctx, std::ostream& out)
{
    out << "Usage: " << ctx.commandPath;
    if (ctx.current && !ctx.current->usage.empty()) out << " " << ctx.current->usage;
    out << "\n";
}

} // namespace

// Only four kinds get a status of their own; DeviceStatus, Lock and Protocol, and any value
// outside the enum, end at ExitDeviceFailed.
int ExitStatusFor(TDeviceErrorKind Kind)
{
    switch (Kind) {
    case TDeviceErrorKind::Gone:
        return ExitDeviceGone;
    case TDeviceErrorKind::Busy:
        return ExitDeviceBusy;
    case TDeviceErrorKind::Timeout:
        return ExitDeviceTimeout;
    case TDeviceErrorKind::InvalidArgument:
        return ExitDeviceCannot;
    case TDeviceErrorKind::DeviceStatus:
    case TDeviceErrorKind::Lock:
    case TDeviceErrorKind::Protocol:
        break;
    }
    return ExitDeviceFailed;
}

// Scans every argument, not just the first, so "cmd X --help" also counts as a help request.
bool WantsHelp(TCtlArgs args)
{
    return std::any_of(args.begin(), args.end(),
                       [](const std::string& a) { return a == "--help" || a == "-h"; });
}

// On too many arguments args[max] is the first surplus one; e.g. max 1 with args {"a", "b"} names
// 'b'.
void ExpectArgCount(TCtlArgs args, size_t min, size_t max)
{
    if (args.size() < min) throw ECtlUsageError("missing argument");
    if (args.size() > max) throw ECtlUsageError("unexpected argument '" + args[max] + "'");
}

int PrintCommandHelp(TCtlContext& ctx)
{
    PrintUsageLine(ctx, ctx.out);
    if (ctx.current) ctx.out << "\n" << ctx.current->summary << "\n";
    return ExitOK;
}

int RunSubcommands(TCtlContext& ctx, TCtlArgs args, std::span<const TCtlCommand> table)
{
    if (args.empty()) {
        ctx.err << "tarnvoxctl: missing " << (ctx.current ? "subcommand" : "command") << "\n";
        PrintGroupHelp(ctx, ctx.err, table);
        return ExitUsage;
    }
    // The word "help" is taken only here, at group level, not as an option of a single command.
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        PrintGroupHelp(ctx, ctx.out, table);
        return ExitOK;
    }
    auto it =
        std::find_if(table.begin(), table.end(), [&](const TCtlCommand& c) { return c.name == args[0]; });
    if (it == table.end()) {
        ctx.err << "tarnvoxctl: unknown " << (ctx.current ? "subcommand" : "command") << " '" << args[0]
                << "'\n";
        PrintGroupHelp(ctx, ctx.err, table);
        return ExitUsage;
    }
    // The child context shares the parent's streams; its commandPath grows one word per level, so
    // a nested group prints "tarnvoxctl profile SUBCOMMAND".
    TCtlContext sub{ctx.out, ctx.err, ctx.commandPath + " " + std::string(it->name), &*it};
    // ECtlUsageError and EHIDException both derive from std::runtime_error, so the std::exception
    // handler has to stay last or it would catch them first.
    try {
        return it->run(sub, args.subspan(1));
    } catch (const ECtlUsageError& e) {
        ctx.err << "tarnvoxctl: " << e.what() << "\n";
        // The usage line shown is the failing command's (sub), not the group's.
        PrintUsageLine(sub, ctx.err);
        return ExitUsage;
    } catch (const EHIDException& e) {
        ctx.err << "tarnvoxctl: " << e.what() << "\n";
        return ExitStatusFor(e.Kind());
    } catch (const std::exception& e) {
        ctx.err << "tarnvoxctl: " << e.what() << "\n";
        return ExitFailure;
    }
}

int CtlMain(TCtlContext& ctx, TCtlArgs args)
{
    // --version is recognised only as the very first top-level argument.
    if (!args.empty() && args[0] == "--version") {
        ctx.out << "tarnvoxctl " << tvx::ProgramVersionString() << "\n";
        return ExitOK;
    }
    return RunSubcommands(ctx, args, CtlCommands());
}

int CtlMain(int argc, char** argv)
{
    // std::min(argc, 1) skips argv[0] when it exists and copes with argc 0, which gives an empty
    // list.
    std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    TCtlContext ctx{std::cout, std::cerr, "tarnvoxctl"};
    int rc = CtlMain(ctx, args);
    // Flushing and then testing the stream catches write errors that the command's own status
    // would not show; such an error replaces rc with ExitFailure.
    std::cout.flush();
    if (!std::cout) {
        std::cerr << "tarnvoxctl: cannot write to standard output\n";
        return ExitFailure;
    }
    return rc;
}

} // namespace tvx::ctl
