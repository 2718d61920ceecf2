/*
 * Wraps every event dispatch in a try block so that an exception leaving a handler becomes a
 * message box and the loop goes on. A plain file-scope flag chooses whether the message gets the
 * handler's prefix. Termination signals reach the loop through a socket pair: the handler writes
 * one byte, and a notifier on the other end ends the loop from normal code.
 */
#include "shell/umcApplication.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <exception>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shell/umcMessages.h"

namespace {

bool Installed = false;

// The signal handler only writes a byte; the loop does the rest.
int SignalPipe[2] = {-1, -1};

void TerminationSignal(int)
{
    // errno is restored because the interrupted code may be in the middle of reading it; a failed
    // write is ignored.
    const int Saved = errno;
    const char Byte = 1;
    [[maybe_unused]] ssize_t N = write(SignalPipe[1], &Byte, 1);
    errno = Saved;
}

} // namespace

TTarnvoxApplication::TTarnvoxApplication(int& Argc, char** Argv) : QApplication(Argc, Argv) {}

bool TTarnvoxApplication::notify(QObject* Receiver, QEvent* Event)
{
    try {
        return QApplication::notify(Receiver, Event);
    } catch (const std::exception& E) {
        HandleException(QString::fromUtf8(E.what()));
    } catch (...) {
        HandleException(QStringLiteral("Unknown error."));
    }
    // After a caught exception the event counts as not handled.
    return false;
}

void TTarnvoxApplication::HandleException(const QString& Message)
{
    try {
        ShowMessage(Installed ? ErrorHandlerText(Message) : Message);
    } catch (...) {
        // Nothing more can be done for an error while showing an error.
    }
}

void InstallErrorHandler()
{
    Installed = true;
}

bool ErrorHandlerInstalled()
{
    return Installed;
}

void UninstallErrorHandler()
{
    Installed = false;
}

void InstallTerminationHandler()
{
    // A second call returns at once; if socketpair fails, no signal handling is installed and
    // nothing is reported.
    if (SignalPipe[0] >= 0) return;
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, SignalPipe) != 0) return;
    auto* Notifier = new QSocketNotifier(SignalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(Notifier, &QSocketNotifier::activated, [] {
        char Buffer[16];
        // The read end is non-blocking, so the loop drains every queued byte and stops instead of
        // waiting; several signals in a row still end the loop once per wakeup.
        while (read(SignalPipe[0], Buffer, sizeof Buffer) > 0) {
        }
        QCoreApplication::exit(0);
    });
    struct sigaction Action {};
    Action.sa_handler = TerminationSignal;
    // SA_RESTART lets system calls interrupted by the signal resume instead of failing.
    Action.sa_flags = SA_RESTART;
    sigemptyset(&Action.sa_mask);
    for (int Signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(Signal, &Action, nullptr);
}

QString ErrorHandlerText(const QString& Message)
{
    return QStringLiteral("Tarnvox Error Message:") + Message;
}
