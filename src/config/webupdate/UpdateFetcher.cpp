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
    TFetchPump pump(sink, maxBytes, progress, [&] { reply->abort(); });
    auto drain = [&] {
        if (reply->isOpen()) pump.Drain(*reply);
    };
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    pump.StartPolling();
    if (!reply->isFinished()) loop.exec();
    drain();
    if (pump.Stopped()) return pump.Result();

    TFetchResult result;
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

TFetchPump::TFetchPump(QIODevice& sink, qint64 maxBytes, TUpdateFetcher::Progress progress,
                       std::function<void()> abort)
    : FSink(sink), FMaxBytes(maxBytes), FProgress(std::move(progress)), FAbort(std::move(abort))
{
    FPoll.setInterval(100);
    QObject::connect(&FPoll, &QTimer::timeout, [this] {
        if (FProgress && !FStopped && !FProgress(FReceived))
            Stop(TFetchResult::Cancelled, QStringLiteral("cancelled"));
    });
}

void TFetchPump::Drain(QIODevice& source)
{
    if (FStopped) return;
    const QByteArray chunk = source.readAll();
    if (chunk.isEmpty()) return;
    if (FReceived + chunk.size() > FMaxBytes)
        return Stop(TFetchResult::TooLarge, QStringLiteral("more than %1 bytes").arg(FMaxBytes));
    if (FSink.write(chunk) != chunk.size())
        return Stop(TFetchResult::WriteFailed,
                    QStringLiteral("cannot store the data: %1").arg(FSink.errorString()));
    FReceived += chunk.size();
    if (FProgress && !FProgress(FReceived)) Stop(TFetchResult::Cancelled, QStringLiteral("cancelled"));
}

void TFetchPump::Stop(TFetchResult::Kind kind, const QString& message)
{
    if (FStopped) return;
    FStopped = true;
    FResult = {kind, 0, message};
    FAbort();
}
