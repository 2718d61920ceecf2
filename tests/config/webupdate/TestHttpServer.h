#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the update tests: serves fixed
// answers per path and counts the requests. Runs on the thread that made it.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include "UpdateTestKit.h"

class TestHttpServer : public QObject {
    Q_OBJECT
public:
    TestHttpServer();

    // Answers GET `path` with `status` and `body`.
    void Put(const QString& path, const QByteArray& body, int status = 200);
    void Remove(const QString& path);
    // Accept connections and read requests, but never answer.
    void SetSilent(bool silent) { silent_ = silent; }
    // "http://127.0.0.1:<port>" + path
    QString Url(const QString& path = {}) const;
    int Hits(const QString& path) const { return hits_.value(path); }
    int Requests() const { return requests_; }
    // A port on which nothing listens.
    static quint16 ClosedPort();

private:
    void Serve(QTcpSocket* socket);

    struct Answer {
        int status;
        QByteArray body;
    };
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
