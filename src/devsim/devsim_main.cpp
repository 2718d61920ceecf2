// devsim: the device emulator daemon and its command-line client.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"

using namespace tvx::devsim;

namespace {

TDevsimServer* gServer = nullptr;

void OnSignal(int)
{
    if (gServer) gServer->Stop();
}

const char* Usage =
    "usage: devsim [--socket PATH] COMMAND ...\n"
    "  serve [--state FILE] [--leave-delay MS] [--reenum-delay MS]\n"
    "  plug MODEL|PID [--serial S] [--no-usb-serial] [--interfaces one|two] [--input-first]\n"
    "       [--report 65|265] [--bootloader] [--blank] [--scrambled] [--capversion N] [--blbuild N]\n"
    "  unplug ID | restart ID | state ID | list\n"
    "  press|release|click|dblclick|hold|holdend ID BUTTON\n"
    "  mic ID plug|unplug|mute|unmute\n"
    "  execute ID HEX24\n"
    "  fault ID busy MS [COUNT] | status 2|3 [COUNT] | setfail N [ERRNO] | getfail N [ERRNO]\n"
    "           | badlength [COUNT] | endless on|off | unplug-after N | reenum MS|none | clear\n"
    "  config leave-delay|reenum-delay MS | shutdown\n"
    "The socket is --socket, else $TARNVOX_DEVSIM, else $XDG_RUNTIME_DIR/tarnvox-devsim.sock\n"
    "(without a runtime folder: tarnvox-devsim.sock in the private folder $TMPDIR/tarnvox-UID).\n";

int Serve(const std::string& socket, const std::vector<std::string>& args)
{
    TServerOptions o;
    o.SocketPath = socket;
    for (size_t i = 0; i < args.size(); ++i) {
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw std::runtime_error(args[i] + " needs a value");
            return args[++i];
        };
        if (args[i] == "--state")
            o.StateFile = value();
        else if (args[i] == "--leave-delay")
            o.LeaveDelayMs = uint32_t(std::stoul(value()));
        else if (args[i] == "--reenum-delay")
            o.ReenumDelayMs = uint32_t(std::stoul(value()));
        else
            throw std::runtime_error("unknown serve option " + args[i]);
    }
    TDevsimServer server(o);
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("devsim: serving on %s\n", socket.c_str());
    std::fflush(stdout);
    server.Run();
    gServer = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socket;
    if (args.size() >= 2 && args[0] == "--socket") {
        socket = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args[0] == "--help" || args[0] == "help") {
        std::fputs(Usage, args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    try {
        if (socket.empty()) socket = DefaultSocketPath();
        if (args[0] == "serve") return Serve(socket, {args.begin() + 1, args.end()});
        TDevsimClient client(socket);
        std::string reply = client.Command(args);
        std::fputs(reply.c_str(), stdout);
        if (!reply.empty() && reply.back() != '\n') std::fputc('\n', stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 1;
    }
}
