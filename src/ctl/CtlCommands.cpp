// The top-level commands of tarnvoxctl. One line per command.
#include "ctl/CtlDispatcher.h"

namespace tvx::ctl {

int RunProfileCommand(TCtlContext& ctx, TCtlArgs args);
int RunCommandsCommand(TCtlContext& ctx, TCtlArgs args);

std::span<const TCtlCommand> CtlCommands()
{
    static const TCtlCommand table[] = {
        {"profile", "show|export|import ...", "show, export and import action profiles (.cpo)",
         RunProfileCommand},
        {"commands", "list|show ...", "list and show the voice-command database", RunCommandsCommand},
    };
    return table;
}

} // namespace tvx::ctl
