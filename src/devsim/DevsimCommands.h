#pragma once
// The emulator's command language: what "devsim plug tabor", "devsim press
// 1 0" or "devsim fault 1 busy 200" do to the device state. One table of
// commands, each with its usage line and its handler; a new command is one
// more entry.
#include <functional>
#include <string>
#include <vector>

#include "devsim/DevsimState.h"

namespace tvx::devsim {

class TDevsimCommands {
public:
    using TArgs = std::vector<std::string>;

    // `stop` ends the daemon (the shutdown command).
    TDevsimCommands(TDevsimState& state, std::function<void()> stop);

    // One command as the command line gives it. Returns the reply text;
    // throws std::runtime_error with the reason.
    std::string Run(const TArgs& args);

    // The usage lines of every command, for devsim help.
    static std::string Usage();

private:
    struct TCommand {
        const char* Name;
        const char* Usage;
        size_t MinArgs; // including the command's name
        std::string (TDevsimCommands::*Handler)(const TArgs&);
    };
    static const std::vector<TCommand>& Table();

    std::string Plug(const TArgs& a);
    std::string PlugForeign(const TArgs& a);
    std::string Button(const TArgs& a);
    std::string Mic(const TArgs& a);
    std::string Joystick(const TArgs& a);
    std::string Execute(const TArgs& a);
    std::string Unplug(const TArgs& a);
    std::string Restart(const TArgs& a);
    std::string State(const TArgs& a);
    std::string Fault(const TArgs& a);
    std::string Config(const TArgs& a);
    std::string List(const TArgs&);
    std::string Stats(const TArgs&);
    std::string Ping(const TArgs&);
    std::string Shutdown(const TArgs&);

    // A unit of the family running its application: what events need.
    TDevsimUnit& Running(const std::string& key);

    TDevsimState& FState;
    std::function<void()> FStop;
};

} // namespace tvx::devsim
