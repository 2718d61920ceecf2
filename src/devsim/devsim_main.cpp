// devsim: the device emulator daemon and its command-line client.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"

using namespace tvx::devsim;

namespace {

// Points at the server only while Serve runs it, so the signal handler can stop it; it is null
// before and after, and then a signal does nothing.
TDevsimServer* gServer = nullptr;

void OnSignal(int)
{
    if (gServer) gServer->Stop();
}

// Appended after the serve options and the client commands' usage, so every help text ends with
// these notes.
const char* Notes =
    "\nThe socket is --socket, else $TARNVOX_DEVSIM, else $XDG_RUNTIME_DIR/tarnvox-devsim.sock\n"
    "(without a runtime folder: tarnvox-devsim.sock in the private folder $TMPDIR/tarnvox-UID).\n"
    "\n"
    "The devices are as strict as real ones:\n"
    "  - a feature report of any length but the interface's, on either side, stalls (EPIPE);\n"
    "  - a request whose status byte is not 0, or that sets Param1 or Param2 for a command that\n"
    "    has no use for them, is answered with status 2 (Param Error) and not carried out;\n"
    "  - a paged read asking for more bytes than one report carries gets status 2, not fewer bytes;\n"
    "  - the first Sorrel (7101, and its bootloader 7102) knows neither command 27 nor 31 (status 2);\n"
    "  - a firmware page (command 13) must start on a 256-byte page, hold 1..256 bytes and stay\n"
    "    below the top 512 bytes of the application area (0x1FE00..0x1FFFF): else status 2.\n"
    "A setfail or getfail whose ERRNO says the device is gone (19 ENODEV, 6 ENXIO, 2 ENOENT,\n"
    "108 ESHUTDOWN) drops the device off the bus, and it enumerates again: only a device that\n"
    "left can cause them.\n"
    "Extra interfaces (--extra) come first in the device's list, with the same IDs and name: a\n"
    "keyboard (input 9) that carries the key strokes of key and text actions as keyboard reports,\n"
    "a mouse (input 5) that carries mouse actions. A VID:PID that is no model of the family plugs\n"
    "a device that knows no command: it stalls every feature report; state counts them.\n"
    "--random-busy P (0..1, also 'config random-busy') keeps the reply to a command busy for\n"
    "1..MAXMS ms (default 50) with probability P; --seed makes the sequence repeatable, and\n"
    "stats counts the busy replies given. TARNVOX_DEVSIM_RANDOM_BUSY=P[:MAXMS[:SEED]] turns this\n"
    "on for every emulator started without --random-busy (for a whole test run).\n"
    "joystick sends the command report of held joystick buttons (command type 0, event 0) that\n"
    "programs see as a joystick-button event.\n";

std::string Usage()
{
    return "usage: devsim [--socket PATH] COMMAND ...\n"
           "  serve [--state FILE] [--leave-delay MS] [--reenum-delay MS]\n"
           "        [--random-busy P] [--busy-max MS] [--seed N]\n" +
           TDevsimCommands::Usage() + Notes;
}

int Serve(const std::string& socket, const std::vector<std::string>& args)
{
    TServerOptions o;
    o.SocketPath = socket;
    // Options come in any order and a repeat overrides the earlier one; any unknown word throws
    // before the server is built.
    for (size_t i = 0; i < args.size(); ++i) {
        // Takes the word after the option by advancing i, so the loop's increment lands on the
        // next option; an option given as the last word throws instead.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw std::runtime_error(args[i] + " needs a value");
            return args[++i];
        };
        // The numbers go through std::stoul, std::stod and std::stoull, which throw on text that
        // is no number; main reports that and exits with 1.
        if (args[i] == "--state")
            o.StateFile = value();
        else if (args[i] == "--leave-delay")
            o.LeaveDelayMs = uint32_t(std::stoul(value()));
        else if (args[i] == "--reenum-delay")
            o.ReenumDelayMs = uint32_t(std::stoul(value()));
        else if (args[i] == "--random-busy") {
            o.RandomBusy = std::stod(value());
            // Written as a negated range test so that NaN, which fails both comparisons, is
            // rejected too. The busy-max option below is raised to at least 1, so 0 becomes 1 ms.
            if (!(o.RandomBusy >= 0 && o.RandomBusy <= 1))
                throw std::runtime_error("--random-busy takes a probability from 0 to 1");
        } else if (args[i] == "--busy-max")
            o.RandomBusyMaxMs = uint32_t(std::max(1ul, std::stoul(value())));
        else if (args[i] == "--seed")
            o.Seed = std::stoull(value());
        else
            throw std::runtime_error("unknown serve option " + args[i]);
    }
    TDevsimServer server(o);
    gServer = &server;
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // With SIGPIPE ignored, writing to a client that hung up fails with EPIPE instead of ending
    // the daemon.
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("devsim: serving on %s\n", socket.c_str());
    // Flushed at once because stdout may be a buffered pipe and Run does not return until Stop.
    std::fflush(stdout);
    server.Run();
    // Cleared before the server goes out of scope, so a later signal finds no dangling pointer.
    gServer = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string socket;
    // --socket is recognised only as the first two words.
    if (args.size() >= 2 && args[0] == "--socket") {
        socket = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // With no command, the usage goes to stderr with status 2; help prints it to stdout with
    // status 0.
    if (args.empty() || args[0] == "--help" || args[0] == "help") {
        std::fputs(Usage().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    try {
        if (socket.empty()) socket = DefaultSocketPath();
        // serve gets the remaining words without its own name; any other command's words go whole
        // to the daemon.
        if (args[0] == "serve") return Serve(socket, {args.begin() + 1, args.end()});
        TDevsimClient client(socket);
        std::string reply = client.Command(args);
        std::fputs(reply.c_str(), stdout);
        // The reply is printed with a final newline added when it lacks one; the status is 0
        // whatever the reply says.
        if (!reply.empty() && reply.back() != '\n') std::fputc('\n', stdout);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devsim: %s\n", e.what());
        return 1;
    }
}
