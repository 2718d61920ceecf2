#pragma once
// The program's application object. Qt's event handlers are no place for an
// exception to pass through, so every one that leaves a handler is caught
// here and shown to the user, and the program goes on.
#include <QApplication>
#include <QString>

class TTarnvoxApplication : public QApplication {
    Q_OBJECT
public:
    TTarnvoxApplication(int& Argc, char** Argv);

    bool notify(QObject* Receiver, QEvent* Event) override;

    // Shows an error that reached the message loop: once the error handler
    // is installed "Tarnvox Error Message:" + message, before that the
    // message alone.
    static void HandleException(const QString& Message);
};

// Installs the application-wide error handler; the settings window does this
// first when it is created. Installing twice changes nothing.
void InstallErrorHandler();
bool ErrorHandlerInstalled();
// Uninstalls it again (tests).
void UninstallErrorHandler();

// SIGTERM, SIGINT and SIGHUP (log-out, kill, Ctrl+C) end the message loop
// the way the tray's Exit does, so the end of the run (lock released, worker
// stopped) still takes place. Call once the application object exists.
void InstallTerminationHandler();

// The text the installed handler shows for a message.
QString ErrorHandlerText(const QString& Message);
