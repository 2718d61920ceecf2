#pragma once
// The command dispatcher of tarnvoxctl. A command is one entry of a table:
// a name, its argument synopsis, a one-line summary and a function. A
// command with subcommands hands its arguments to RunSubcommands with a
// table of its own.
//
// Adding a command: write CmdXxx.cpp with `int RunXxxCommand(TCtlContext&,
// TCtlArgs)` and add one line to the table in CtlCommands.cpp.
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "device/umcDeviceError.h"

namespace tvx::ctl {

struct TCtlContext {
    std::ostream& out;
    std::ostream& err;
    // "tarnvoxctl profile": the words that led to the running command, for
    // usage texts.
    std::string commandPath;
    // The table entry being run (nullptr at the top).
    const struct TCtlCommand* current = nullptr;
};

using TCtlArgs = std::span<const std::string>;

struct TCtlCommand {
    std::string_view name;
    std::string_view usage;   // argument synopsis, e.g. "FILE"
    std::string_view summary; // one line for --help
    int (*run)(TCtlContext& ctx, TCtlArgs args);
};

// Wrong arguments: the dispatcher prints the message and the usage of the
// command and exits with status 2.
class ECtlUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit statuses (packaging/man/tarnvoxctl.1 lists them).
constexpr int ExitOK = 0;
constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;
// A device failure (EHIDException) exits with the status of its kind.
constexpr int ExitDeviceFailed = 3;  // a failure status, a broken exchange, no device lock
constexpr int ExitDeviceGone = 4;    // unplugged, or did not come back from a restart
constexpr int ExitDeviceBusy = 5;    // held by another program
constexpr int ExitDeviceTimeout = 6; // did not finish in time
constexpr int ExitDeviceCannot = 7;  // cannot do what was asked (a part it lacks, a table that does not fit)
int ExitStatusFor(TDeviceErrorKind Kind);

// The top-level table (CtlCommands.cpp).
std::span<const TCtlCommand> CtlCommands();

// Runs the command that args[0] names from the table; "--help" or "help"
// lists the table. Failures (exceptions) are printed to ctx.err as
// "tarnvoxctl: <message>" and give ExitFailure, or for a device failure the
// status of its kind.
int RunSubcommands(TCtlContext& ctx, TCtlArgs args, std::span<const TCtlCommand> table);

// The whole program: --help, --version and the top-level table.
int CtlMain(int argc, char** argv);
int CtlMain(TCtlContext& ctx, TCtlArgs args);

// Helpers for commands.
// Throws ECtlUsageError unless args has between min and max entries.
void ExpectArgCount(TCtlArgs args, size_t min, size_t max);
// True when args holds "-h" or "--help".
bool WantsHelp(TCtlArgs args);
// Prints the usage and summary of the running command; returns ExitOK.
int PrintCommandHelp(TCtlContext& ctx);

} // namespace tvx::ctl
