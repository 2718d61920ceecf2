// The top-level commands of tarnvoxctl. One line per command.
#include "ctl/CtlDispatcher.h"

namespace tvx::ctl {

// Declared here so the table below can point at them. Each returns an exit code.
int RunProfileCommand(TCtlContext& ctx, TCtlArgs args);
int RunCommandsCommand(TCtlContext& ctx, TCtlArgs args);
int RunListCommand(TCtlContext& ctx, TCtlArgs args);
int RunInfoCommand(TCtlContext& ctx, TCtlArgs args);
int RunActionsCommand(TCtlContext& ctx, TCtlArgs args);
int RunRestoreFactoryCommand(TCtlContext& ctx, TCtlArgs args);
int RunLedCommand(TCtlContext& ctx, TCtlArgs args);
int RunVolumeCommand(TCtlContext& ctx, TCtlArgs args);
int RunMonitorCommand(TCtlContext& ctx, TCtlArgs args);
int RunFirmwareCommand(TCtlContext& ctx, TCtlArgs args);
int RunRecognizerCommand(TCtlContext& ctx, TCtlArgs args);

// The table is a function-local static, built once on first call. The returned span therefore
// stays valid for the rest of the program.
std::span<const TCtlCommand> CtlCommands()
{
    // Each entry holds a command name, an argument synopsis, a one-line help text and its handler.
    static const TCtlCommand table[] = {
        {"profile", "show|export|import ...", "show, export and import action profiles (.cpo)",
         RunProfileCommand},
        {"commands", "list|show ...", "list and show the voice-command database", RunCommandsCommand},
        {"list", "", "list the connected devices", RunListCommand},
        {"info", "[SELECTOR]", "show a device's details", RunInfoCommand},
        {"actions", "read|write ...", "read a device's action table, or write a profile to it",
         RunActionsCommand},
        {"restore-factory", "[SELECTOR]", "restore a device's factory actions (it restarts)",
         RunRestoreFactoryCommand},
        {"led", "[SELECTOR] INDEX COLOR [BLINK]", "switch a device's LED at once", RunLedCommand},
        {"volume", "[SELECTOR] mic|speaker mute|unmute|toggle|LEVEL|+N|-N",
         "change a device's microphone or speaker at once", RunVolumeCommand},
        {"monitor", "", "print every device's input reports and plugs until interrupted", RunMonitorCommand},
        {"firmware", "info|list|update ...", "show firmware containers and update a device's firmware",
         RunFirmwareCommand},
        {"recognizer", "show|set|preset|test ...",
         "the speech programs the worker runs for the microphone and voice commands", RunRecognizerCommand},
    };
    return table;
}

} // namespace tvx::ctl
