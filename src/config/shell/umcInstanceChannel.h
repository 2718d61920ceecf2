#pragma once
// A later copy of the program asks the running one to show its settings
// window, over a local socket named after the single-instance lock and the
// user, in the lock's private folder. Only processes of the same user are
// heard.
#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

class TInstanceChannel : public QObject {
    Q_OBJECT
public:
    explicit TInstanceChannel(QObject* Parent = nullptr);

    // Starts listening; only the holder of the lock calls this, so a socket
    // file left by a crashed copy is replaced. False when that fails.
    bool Listen(const QString& LockName);
    // Runs when a later copy asks to be shown.
    std::function<void()> OnShowRequest;

    // Asks the copy that holds LockName to show itself. False when no copy
    // answers.
    static bool RequestShow(const QString& LockName);
    static QString SocketPath(const QString& LockName);

private:
    void NewConnection();
    QLocalServer* FServer;
};
