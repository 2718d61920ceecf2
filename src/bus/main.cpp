// tarnvox-bus: the connected devices on the session bus, for any program.
// Started by D-Bus activation or the desktop's autostart; a second copy
// finds the name taken and leaves quietly.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "bus/BusNames.h"
#include "bus/BusService.h"
#include "platform/Version.h"

namespace {

int gStopPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char b = 1;
    ssize_t r = write(gStopPipe[1], &b, 1);
    (void)r;
}

const char* const Usage =
    "usage: tarnvox-bus [--help | --version]\n"
    "Publishes the connected CorvelMic devices on the session bus as %s (objects below %s):\n"
    "their facts as properties, their button, voice-command, microphone and joystick reports as\n"
    "signals, and methods to read and write their action tables, restore factory actions and\n"
    "switch LEDs and volumes. Normally started by D-Bus activation. Watch it with\n"
    "  gdbus monitor --session --dest %s\n";

} // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tarnvox-bus %s\n", tvx::ProgramVersionString().c_str());
            return 0;
        }
        const bool help = std::strcmp(argv[i], "--help") == 0;
        std::fprintf(help ? stdout : stderr, Usage, tvx::bus::ServiceName, tvx::bus::RootPath,
                     tvx::bus::ServiceName);
        return help ? 0 : 2;
    }

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tarnvox-bus"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "tarnvox-bus: cannot reach the session bus: %s\n",
                     qPrintable(bus.lastError().message()));
        return 1;
    }
    tvx::bus::RegisterBusTypes();

    tvx::bus::TBusService service(bus);
    QString why;
    switch (service.Start(why)) {
    case tvx::bus::TBusService::TStart::Serving:
        break;
    case tvx::bus::TBusService::TStart::AlreadyRunning:
        std::fprintf(stderr, "tarnvox-bus: %s\n", qPrintable(why));
        service.Stop(-1);
        return 0;
    case tvx::bus::TBusService::TStart::Failed:
        std::fprintf(stderr, "tarnvox-bus: %s\n", qPrintable(why));
        service.Stop(-1);
        return 1;
    }

    // SIGTERM (logout, systemd), SIGINT and SIGHUP end the service cleanly.
    if (pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("tarnvox-bus: pipe");
        return 1;
    }
    QSocketNotifier stop(gStopPipe[0], QSocketNotifier::Read);
    QObject::connect(&stop, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);

    // Qt says nothing when the bus goes away (the session ended, or the
    // daemon died); a service without its bus would linger for nothing.
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, &app, [&] {
        if (bus.isConnected()) return;
        std::fprintf(stderr, "tarnvox-bus: the session bus is gone\n");
        app.quit();
    });
    watch.start(2000);

    const int rc = app.exec();
    // A device thread in the middle of a restart wait does not hold up the end.
    if (!service.Stop(5000)) std::_Exit(rc);
    return rc;
}
