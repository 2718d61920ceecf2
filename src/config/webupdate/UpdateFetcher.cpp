#include "UpdateFetcher.h"

#include "platform/Version.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

TFetchResult TNetworkFetcher::Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes,
                                    const Progress& progress)
{
    // One manager per transfer, made on the calling thread: the background
    // check fetches on its own thread, the interactive check on the UI thread.
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    req.setTransferTimeout(FTimeoutMs);
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setHeader(QNetworkRequest::UserAgentHeader,
                  QString::fromStdString("Tarnvox/" + tvx::ProgramVersionString()));

    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    TFetchResult result;
    qint64 received = 0;
    auto stop = [&](TFetchResult::Kind kind, const QString& message) {
        if (result.kind == TFetchResult::Ok) {
            result.kind = kind;
            result.message = message;
        }
        reply->abort();
    };
    auto drain = [&] {
        if (result.kind != TFetchResult::Ok || !reply->isOpen()) return;
        QByteArray chunk = reply->readAll();
        if (chunk.isEmpty()) return;
        if (received + chunk.size() > maxBytes)
            return stop(TFetchResult::TooLarge, QStringLiteral("more than %1 bytes").arg(maxBytes));
        if (sink.write(chunk) != chunk.size())
            return stop(TFetchResult::WriteFailed,
                        QStringLiteral("cannot store the data: %1").arg(sink.errorString()));
        received += chunk.size();
        if (progress && !progress(received)) stop(TFetchResult::Cancelled, QStringLiteral("cancelled"));
    };

    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer poll;
    poll.setInterval(100);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (progress && result.kind == TFetchResult::Ok && !progress(received))
            stop(TFetchResult::Cancelled, QStringLiteral("cancelled"));
    });
    poll.start();
    if (!reply->isFinished()) loop.exec();
    drain();
    if (result.kind != TFetchResult::Ok) return result;

    result.httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    switch (reply->error()) {
    case QNetworkReply::NoError:
        break;
    case QNetworkReply::OperationCanceledError:
        // Nothing of ours aborted it, so the transfer timeout did.
        result.kind = TFetchResult::TimedOut;
        result.message = QStringLiteral("no answer within %1 ms").arg(FTimeoutMs);
        return result;
    default:
        result.kind = result.httpStatus > 0 ? TFetchResult::HttpError : TFetchResult::ConnectionFailed;
        result.message = reply->errorString();
        return result;
    }
    // Only HTTP has statuses; other schemes (a local mirror) are fine without one.
    if (url.scheme().startsWith(QLatin1String("http")) && result.httpStatus != 200) {
        result.kind = TFetchResult::HttpError;
        result.message = QStringLiteral("HTTP status %1").arg(result.httpStatus);
    }
    return result;
}
