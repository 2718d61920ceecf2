#pragma once
// Network access of the web-update component. The component takes a fetcher
// so that tests can give it another one; the default speaks HTTP(S) through
// QNetworkAccessManager.
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <functional>

class QEventLoop;
class QIODevice;

struct TFetchResult {
    enum Kind {
        Ok,
        ConnectionFailed, // host unknown, refused, closed, TLS failure
        TimedOut,         // no data for longer than the transfer timeout
        HttpError,        // the server answered with a status other than 200
        TooLarge,         // more bytes than the caller allowed
        WriteFailed,      // the sink refused the data
        Cancelled,        // the progress callback asked to stop
        CutShort,         // the answer began, but the connection ended before all of it came
        BadContent,       // the body's compression is damaged or expands beyond reason
        RedirectRefused,  // the server sent us to an address the update location does not allow
    };
    Kind kind = Ok;
    int httpStatus = 0;
    QString message;
};

class TUpdateFetcher {
public:
    virtual ~TUpdateFetcher() = default;

    // Called as data arrives and at least every 100 ms with the bytes received
    // so far; returning false stops the transfer. May be called on any thread
    // the fetch runs on.
    using Progress = std::function<bool(qint64 received)>;

    // Downloads `url` into `sink`, refusing more than `maxBytes`. Blocks the
    // calling thread, which must be able to run a Qt event loop (the
    // user-interface thread or a QThread); events keep being processed meanwhile.
    virtual TFetchResult Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes,
                               const Progress& progress) = 0;

    // Hosts other than the address's own that a redirect may lead to ("*":
    // any). A redirect elsewhere, or from https to http, ends the transfer
    // as RedirectRefused.
    void SetRedirectHosts(QStringList hosts) { FRedirectHosts = std::move(hosts); }
    const QStringList& RedirectHosts() const { return FRedirectHosts; }

private:
    QStringList FRedirectHosts;
};

// Why a redirect from `from` to `to` is not followed, or empty when it may be:
// another host only when `allowed` names it (or holds "*"), never from https
// to plain http.
QString RedirectRefusal(const QUrl& from, const QUrl& to, const QStringList& allowed);

class TNetworkFetcher : public TUpdateFetcher {
public:
    // A transfer that receives nothing for this long fails as TimedOut; one
    // that keeps receiving may take as long as it needs.
    explicit TNetworkFetcher(int transferTimeoutMs = 30000) : FTimeoutMs(transferTimeoutMs) {}

    TFetchResult Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes, const Progress& progress) override;

private:
    int FTimeoutMs;
};

// What every fetcher does with the data as it arrives: moves it to the sink
// within the size limit, reports progress (also every 100 ms while nothing
// arrives) and stops the transfer, through Abort, on too much data, a
// failed write or a cancel. The first stop is the result.
class TFetchPump {
public:
    TFetchPump(QIODevice& sink, qint64 maxBytes, TUpdateFetcher::Progress progress,
               std::function<void()> abort);

    void Drain(QIODevice& source);
    void Stop(TFetchResult::Kind kind, const QString& message);
    qint64 Received() const { return FReceived; }
    // Asks the progress callback every 100 ms from now on.
    void StartPolling() { FPoll.start(); }

    bool Stopped() const { return FStopped; }
    const TFetchResult& Result() const { return FResult; }

private:
    QIODevice& FSink;
    qint64 FMaxBytes;
    TUpdateFetcher::Progress FProgress;
    std::function<void()> FAbort;
    qint64 FReceived = 0;
    bool FStopped = false;
    TFetchResult FResult;
    QTimer FPoll;
};
