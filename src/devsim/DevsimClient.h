#pragma once
// Control client of the device emulator daemon: what the devsim command line
// and tests use to plug devices, press buttons, inject faults and read state.
#include <string>
#include <vector>

namespace tvx::devsim {

// $TARNVOX_DEVSIM when set, else "tarnvox-devsim.sock" in the user's private
// runtime folder ($XDG_RUNTIME_DIR, or a checked per-user folder below the
// temporary folder; see platform/Folders.h). Throws std::runtime_error when
// there is no private folder.
std::string DefaultSocketPath();

// Waits until a daemon answers on the socket; false after timeoutMs.
bool WaitForDevsim(const std::string& socketPath, int timeoutMs);

class TDevsimClient {
public:
    // Connects; throws std::runtime_error naming the socket when it cannot.
    explicit TDevsimClient(const std::string& socketPath = DefaultSocketPath());
    ~TDevsimClient();
    TDevsimClient(const TDevsimClient&) = delete;
    TDevsimClient& operator=(const TDevsimClient&) = delete;

    // One command as the CLI takes it; returns the daemon's reply text.
    // Throws std::runtime_error with the daemon's reason on failure.
    std::string Command(const std::vector<std::string>& args);

    // Returns the new device's id. options as on the command line, e.g.
    // {"--serial", "S1", "--interfaces", "two", "--report", "265"}.
    int Plug(const std::string& modelOrPid, const std::vector<std::string>& options = {});
    void Unplug(int id);
    // event: press, release, click, dblclick, hold, holdend
    void Button(int id, const std::string& event, int button);
    void Press(int id, int button) { Button(id, "press", button); }
    // what: plug, unplug, mute, unmute
    void Mic(int id, const std::string& what);
    // e.g. {"busy", "200"}, {"status", "3"}, {"getfail", "2"}, {"clear"}
    void Fault(int id, const std::vector<std::string>& fault);
    void Restart(int id);
    std::string State(int id);
    std::string List();

private:
    int FFd = -1;
    std::string FPath;
};

} // namespace tvx::devsim
