/*
 * Lets the running copy receive show requests from later copies over a QLocalServer whose socket
 * sits beside the NamedMutex lock file and carries the user name. Listen clears any leftover
 * socket before listening. NewConnection drops peers with another uid, reads one line from each of
 * the rest and runs OnShowRequest on "show\n". RequestShow is the client side, waiting up to two
 * seconds at each step.
 */
#include "shell/umcInstanceChannel.h"

#include <QDir>
#include <QLocalSocket>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/NamedMutex.h"

namespace {

const QByteArray ShowRequest = "show\n";
constexpr int MaxRequest = 64;

QString UserName()
{
    // Falls back to the numeric uid when there is no passwd entry, so the path stays per user.
    if (passwd* Entry = getpwuid(getuid())) return QString::fromLocal8Bit(Entry->pw_name);
    return QString::number(getuid());
}

bool PeerIsUs(QLocalSocket* Socket)
{
    ucred Credentials{};
    socklen_t Length = sizeof Credentials;
    // SO_PEERCRED gives the uid of the connecting process; if it cannot be read, the peer is
    // refused.
    if (getsockopt(int(Socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &Credentials, &Length) != 0)
        return false;
    return Credentials.uid == getuid();
}

} // namespace

TInstanceChannel::TInstanceChannel(QObject* Parent) : QObject(Parent), FServer(new QLocalServer(this))
{
    // UserAccessOption limits the socket file to its owning user, on top of the uid check in
    // PeerIsUs.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(FServer, &QLocalServer::newConnection, this, &TInstanceChannel::NewConnection);
}

QString TInstanceChannel::SocketPath(const QString& LockName)
{
    const std::filesystem::path Lock = tvx::NamedMutex::LockPath(LockName.toStdString());
    return QDir(QString::fromStdString(Lock.parent_path().string()))
        .filePath(LockName + u'-' + UserName() + QStringLiteral(".socket"));
}

bool TInstanceChannel::Listen(const QString& LockName)
{
    QString Path;
    try {
        Path = SocketPath(LockName);
    } catch (const std::exception&) {
        return false;
    }
    // Deletes a socket file left behind at Path, which would otherwise make listen fail.
    QLocalServer::removeServer(Path);
    return FServer->listen(Path);
}

void TInstanceChannel::NewConnection()
{
    while (QLocalSocket* Socket = FServer->nextPendingConnection()) {
        if (!PeerIsUs(Socket)) {
            Socket->abort();
            Socket->deleteLater();
            continue;
        }
        connect(Socket, &QLocalSocket::disconnected, Socket, &QObject::deleteLater);
        auto Read = [this, Socket] {
            // Waits for a whole line; more than MaxRequest bytes without a newline aborts the
            // connection.
            if (!Socket->canReadLine()) {
                if (Socket->bytesAvailable() > MaxRequest) Socket->abort();
                return;
            }
            // Reads at most MaxRequest bytes. Any line other than ShowRequest is ignored after
            // disconnecting.
            const QByteArray Line = Socket->readLine(MaxRequest + 1);
            Socket->disconnectFromServer();
            if (Line == ShowRequest && OnShowRequest) OnShowRequest();
        };
        connect(Socket, &QLocalSocket::readyRead, this, Read);
        // Data that arrived before the connect above raises no readyRead of its own, so it is read
        // at once.
        if (Socket->bytesAvailable() > 0) Read();
    }
}

bool TInstanceChannel::RequestShow(const QString& LockName)
{
    QLocalSocket Socket;
    try {
        Socket.connectToServer(SocketPath(LockName));
    } catch (const std::exception&) {
        return false;
    }
    if (!Socket.waitForConnected(2000)) return false;
    Socket.write(ShowRequest);
    const bool Sent = Socket.waitForBytesWritten(2000);
    Socket.disconnectFromServer();
    if (Socket.state() != QLocalSocket::UnconnectedState) Socket.waitForDisconnected(2000);
    return Sent;
}
