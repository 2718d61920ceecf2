#pragma once
// A small HTTP/1.1 server on a loopback address for the update tests: serves
// fixed answers per path and counts the requests. Answers may be sent slowly,
// cut short, compressed or redirected. Runs on the thread that made it.
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "UpdateTestKit.h"

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    // 127.0.0.1 unless another loopback address is given (127.0.0.2 is
    // another host to a client).
    explicit TestHttpServer(const QHostAddress& address = QHostAddress::LocalHost);

    struct Answer {
        int status = 200;
        QByteArray body;
        QList<QByteArray> headers;  // extra header lines, "Name: value"
        qint64 declaredLength = -1; // Content-Length; -1: the body's length
        int chunkBytes = 0;         // > 0: the body goes out in pieces of this size
        int chunkDelayMs = 0;       //       this far apart
    };

    // Answers GET `path` with `status` and `body`.
    void Put(const QString& path, const QByteArray& body, int status = 200);
    void Put(const QString& path, const Answer& answer);
    // Answers with a redirect (302) to `location`.
    void Redirect(const QString& path, const QString& location);
    void Remove(const QString& path);
    // Accept connections and read requests, but never answer.
    void SetSilent(bool silent) { silent_ = silent; }
    // "http://<address>:<port>" + path
    QString Url(const QString& path = {}) const;
    int Hits(const QString& path) const { return hits_.value(path); }
    int Requests() const { return requests_; }
    // A port on which nothing listens.
    static quint16 ClosedPort();

private:
    void Serve(QTcpSocket* socket);

    QTcpServer server_;
    QHash<QString, Answer> answers_;
    QHash<QString, int> hits_;
    int requests_ = 0;
    bool silent_ = false;
};

// Serves a signed release at `folder` ("/upd"): the control file and each file.
void PublishRelease(TestHttpServer& server, const tvxtest::TestKey& key, const QString& folder,
                    const std::string& version, const std::string& date,
                    const std::vector<tvxtest::FileSpec>& files);

// `size` zero bytes compressed as a gzip stream: a few kilobytes that expand
// beyond any limit (its trailer is not checked before that).
QByteArray GzipBomb(qint64 size);
