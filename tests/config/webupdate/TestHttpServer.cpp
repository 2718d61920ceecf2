/*
 * Implements the test HTTP server. Each accepted socket keeps its request bytes in a dynamic
 * property until the header ends. Serve then answers once from the table that Put, Redirect and
 * Remove fill, and counts the request per path. An answer goes out whole and the connection
 * closes, or it goes out piecewise on a timer owned by the socket. A path with no answer gets 404
 * "not found".
 */
#include "TestHttpServer.h"

#include <QTimer>

TestHttpServer::TestHttpServer(const QHostAddress& address)
{
    // Port 0 lets the system pick a free port; Url reads it back through serverPort.
    if (!server_.listen(address, 0))
        qFatal("test server cannot listen on %s", qPrintable(address.toString()));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            // Each socket is parented to the server, so sockets still open are deleted with it;
            // deleteLater frees the ones that disconnect.
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

void TestHttpServer::Put(const QString& path, const QByteArray& body, int status)
{
    Answer a;
    a.status = status;
    a.body = body;
    answers_.insert(path, a);
}

void TestHttpServer::Put(const QString& path, const Answer& answer)
{
    answers_.insert(path, answer);
}

void TestHttpServer::Redirect(const QString& path, const QString& location)
{
    Answer a;
    a.status = 302;
    a.headers << "Location: " + location.toUtf8();
    answers_.insert(path, a);
}

void TestHttpServer::Remove(const QString& path)
{
    answers_.remove(path);
}

QString TestHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://%1:%2%3")
        .arg(server_.serverAddress().toString())
        .arg(server_.serverPort())
        .arg(path);
}

// Binds a free loopback port and releases it at once, giving a port number with no listener for
// connection-failure tests.
quint16 TestHttpServer::ClosedPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    quint16 port = probe.serverPort();
    probe.close();
    return port;
}

void TestHttpServer::Serve(QTcpSocket* socket)
{
    // readyRead may deliver the request in pieces, so new bytes are appended to what earlier calls
    // stored on the socket until the blank line ending the headers arrives. The answered flag
    // makes any later bytes be ignored.
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
    socket->setProperty("answered", true);

    // "GET /path HTTP/1.1"
    QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    // For "GET /upd/a HTTP/1.1" the path is "/upd/a"; a request line with fewer than two words
    // counts under an empty path. Hits and Requests grow even in silent mode, so a test can see
    // that an unanswered request arrived.
    QString path = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
    ++requests_;
    hits_[path] += 1;
    if (silent_) return;

    Answer a = answers_.value(path, Answer{404, QByteArray("not found")});
    // The reason phrase is "OK" only for 200 and "Error" otherwise. declaredLength can announce
    // more or fewer bytes than the body actually has.
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + (a.status == 200 ? " OK" : " Error") +
                      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                      QByteArray::number(a.declaredLength >= 0 ? a.declaredLength : a.body.size()) +
                      "\r\nConnection: close\r\n";
    for (const QByteArray& h : a.headers)
        head += h + "\r\n";
    head += "\r\n";
    if (a.chunkBytes <= 0) {
        socket->write(head + a.body);
        socket->disconnectFromHost();
        return;
    }
    // A slow but steady sender.
    socket->write(head);
    // The timer is owned by the socket, and the lambda copies the answer and shares the byte
    // count. Each tick sends the next chunkBytes bytes: a 10-byte body with chunkBytes 4 goes out
    // as 4, 4 and 2 bytes over three ticks, then the connection closes.
    auto* timer = new QTimer(socket);
    auto sent = std::make_shared<qint64>(0);
    connect(timer, &QTimer::timeout, socket, [socket, timer, sent, a] {
        socket->write(a.body.mid(*sent, a.chunkBytes));
        *sent += a.chunkBytes;
        if (*sent >= a.body.size()) {
            timer->stop();
            socket->disconnectFromHost();
        }
    });
    timer->start(a.chunkDelayMs);
}

void PublishRelease(TestHttpServer& server, const tvxtest::TestKey& key, const QString& folder,
                    const std::string& version, const std::string& date,
                    const std::vector<tvxtest::FileSpec>& files)
{
    // The control file is signed over its generated text and stored as folder/tvxcm.inf, next to
    // each release file under its own name.
    server.Put(folder + QStringLiteral("/tvxcm.inf"), QByteArray::fromStdString(tvxtest::SignControl(
                                                          key, tvxtest::ControlText(version, date, files))));
    for (const tvxtest::FileSpec& f : files)
        server.Put(folder + QLatin1Char('/') + QString::fromStdString(f.name),
                   QByteArray::fromStdString(f.content));
}

QByteArray GzipBomb(qint64 size)
{
    // qCompress: a 4-byte length, then a zlib stream (2-byte header, raw
    // deflate, 4-byte check). gzip wants a 10-byte header around the raw
    // deflate, and a CRC and length after it.
    const QByteArray zlib = qCompress(QByteArray(size, '\0'), 9);
    QByteArray gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    // mid(6, size - 10) drops 6 = 4 + 2 bytes from the front and 10 = 6 + 4 bytes in all, leaving
    // only the raw deflate data between the gzip header and eight zero trailer bytes.
    gz += zlib.mid(6, zlib.size() - 10);
    gz += QByteArray(8, '\0');
    return gz;
}
