// tarnvoxctl monitor: every device's input reports, decoded, and plugs and
// unplugs, until interrupted.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <poll.h>
#include <unistd.h>

#include "actions/umcActions.h"
#include "ctl/CtlDevices.h"
#include "ctl/CtlDispatcher.h"

namespace tvx::ctl {

namespace {

// Read end [0] and write end [1] of the stop pipe. Both are -1 while no TStopSignals exists. They
// are global because a signal handler receives no context.
int gStopPipe[2] = {-1, -1};

// Does nothing but write one byte, because write may be called from a signal handler. The pipe is
// nonblocking, so if it is full the byte is dropped instead of blocking the handler, and one byte
// already waiting is enough to end the loop.
void OnSignal(int)
{
    const char b = 1;
    ssize_t r = write(gStopPipe[1], &b, 1);
    (void)r;
}

// SIGINT and SIGTERM end the monitor through a pipe for its lifetime.
class TStopSignals {
public:
    TStopSignals()
    {
        // O_NONBLOCK keeps OnSignal from blocking, and O_CLOEXEC keeps the pipe out of child
        // processes. A failed pipe throws before any handler is installed, so OnSignal never
        // writes to -1.
        if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("monitor: pipe failed");
        struct sigaction sa {};
        sa.sa_handler = OnSignal;
        sigemptyset(&sa.sa_mask);
        // The previous handlers are saved for the destructor. No SA_RESTART flag is set, so a
        // blocked poll returns EINTR, which Monitor retries.
        sigaction(SIGINT, &sa, &FOldInt);
        sigaction(SIGTERM, &sa, &FOldTerm);
    }
    ~TStopSignals()
    {
        // The old handlers come back before the pipe is closed, so a late signal never writes to a
        // closed descriptor.
        sigaction(SIGINT, &FOldInt, nullptr);
        sigaction(SIGTERM, &FOldTerm, nullptr);
        close(gStopPipe[0]);
        close(gStopPipe[1]);
        gStopPipe[0] = gStopPipe[1] = -1;
    }
    int Fd() const { return gStopPipe[0]; }

private:
    struct sigaction FOldInt {};
    struct sigaction FOldTerm {};
};

// Four uppercase hex digits after 0x, so 10 gives "0x000A". Eight bytes hold those six characters
// and the terminator.
std::string Hex16(uint16_t v)
{
    char b[8];
    std::snprintf(b, sizeof b, "0x%04X", v);
    return b;
}

// One line per report, in the terms of the events it stands for.
std::string Decode(const TJoystickReports& r)
{
    // For button commands, a zero payload means a plain mask report. Otherwise the payload's low
    // byte is the event, and an unnamed event prints as "event N".
    const uint16_t type = r.CmdType(), word = r.Payload();
    switch (type) {
    case ct_JoystickButton:
    case ct_ButtonEvent: {
        if (word == 0) return "joystick buttons " + Hex16(r.BtnMask());
        std::string event(EventTypeNames(word & 0xFF));
        return "button " + std::to_string(MaskToIndex(r.BtnMask())) + " " +
               (event.empty() ? "event " + std::to_string(word & 0xFF) : event) + " (mask " +
               Hex16(r.BtnMask()) + (type == ct_ButtonEvent ? ", button-event command)" : ")");
    }
    case ct_VoiceCommand:
        // The payload is read as signed 16-bit, so 0xFFFF prints as -1.
        return "voice command " + std::to_string(int16_t(word));
    case ct_MicControl: {
        std::string what(ZorazoEngMicCtrlNames(word));
        return "mic control " + std::to_string(word) + (what.empty() ? "" : " (" + what + ")");
    }
    default: {
        std::string hex;
        // Unknown command types dump every report byte, each as a space and two hex digits.
        for (uint8_t b : r.Bytes) {
            char x[4];
            std::snprintf(x, sizeof x, " %02X", b);
            hex += x;
        }
        return "report of command type " + std::to_string(type) + ":" + hex;
    }
    }
}

int Monitor(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 0, 0);
    // Set up before the devices are opened, so a Ctrl+C that arrives meanwhile is waiting in the
    // pipe at the first poll. On return or exception the old handlers are restored.
    TStopSignals stop;
    auto manager = OpenCtlManager();
    // Each line is flushed so that a reader on a pipe sees events as they happen.
    auto line = [&](const std::string& text) { ctx.out << text << "\n" << std::flush; };
    for (TmcHIDProduct* p : CtlProducts(*manager))
        line("present: " + ProductLabel(*p));
    std::string note = RefusedNote(*manager);
    if (!note.empty()) ctx.err << "tarnvoxctl: " << note << std::flush;
    manager->OnProductAdded = [&](TmcHIDProduct* p) { line("plugged: " + ProductLabel(*p)); };
    manager->OnProductRemoved = [&](TmcHIDProduct* p) { line("unplugged: " + ProductLabel(*p)); };
    manager->OnInput = [&](TmcHIDProduct* p, TmcHIDDevice*, const TJoystickReports& r, uint16_t) {
        line(p->GetSerialNumber() + ": " + Decode(r));
    };
    line("Monitoring; press Ctrl+C to stop.");
    for (;;) {
        // Rebuilt each pass because poll overwrites revents. A timeout of -1 waits without limit.
        pollfd fds[2] = {{manager->EventFd(), POLLIN, 0}, {stop.Fd(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error(std::string("monitor: poll failed: ") + std::strerror(errno));
        }
        // The stop pipe is checked first, so a signal ends the loop even when device events are
        // also pending.
        if (fds[1].revents) break;
        if (fds[0].revents) manager->ProcessEvents();
    }
    return ExitOK;
}

} // namespace

int RunMonitorCommand(TCtlContext& ctx, TCtlArgs args)
{
    return Monitor(ctx, args);
}

} // namespace tvx::ctl
