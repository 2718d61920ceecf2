#include "TestHttpServer.h"

#include <QHostAddress>

TestHttpServer::TestHttpServer()
{
    if (!server_.listen(QHostAddress::LocalHost, 0)) qFatal("test server cannot listen on 127.0.0.1");
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            s->setParent(this);
            connect(s, &QTcpSocket::readyRead, this, [this, s] { Serve(s); });
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

void TestHttpServer::Put(const QString& path, const QByteArray& body, int status)
{
    answers_.insert(path, {status, body});
}

void TestHttpServer::Remove(const QString& path)
{
    answers_.remove(path);
}

QString TestHttpServer::Url(const QString& path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
}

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
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    socket->setProperty("request", request);
    if (!request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
    socket->setProperty("answered", true);

    // "GET /path HTTP/1.1"
    QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    QString path = words.size() >= 2 ? QString::fromLatin1(words[1]) : QString();
    ++requests_;
    hits_[path] += 1;
    if (silent_) return;

    Answer a = answers_.value(path, Answer{404, QByteArray("not found")});
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(a.status) + (a.status == 200 ? " OK" : " Error") +
        "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(a.body.size()) +
        "\r\nConnection: close\r\n\r\n";
    socket->write(head + a.body);
    socket->disconnectFromHost();
}

void PublishRelease(TestHttpServer& server, const tvxtest::TestKey& key, const QString& folder,
                    const std::string& version, const std::string& date,
                    const std::vector<tvxtest::FileSpec>& files)
{
    server.Put(folder + QStringLiteral("/tvxcm.inf"), QByteArray::fromStdString(tvxtest::SignControl(
                                                          key, tvxtest::ControlText(version, date, files))));
    for (const tvxtest::FileSpec& f : files)
        server.Put(folder + QLatin1Char('/') + QString::fromStdString(f.name),
                   QByteArray::fromStdString(f.content));
}
