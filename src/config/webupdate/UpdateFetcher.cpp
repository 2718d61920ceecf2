/*
 * Downloads one address over HTTP(S) into a caller's sink and turns how the transfer ended into a
 * TFetchResult. Fetch runs a local event loop until the reply finishes. Each readyRead hands the
 * available bytes to a TFetchPump, and each redirect is checked with RedirectRefusal before it is
 * allowed. The pump's timer asks the progress callback while nothing arrives. A stop by the pump
 * (too large, failed write, cancel, refused redirect) aborts the reply, and its result takes the
 * place of Classify, which runs only when the pump did not stop.
 */
#include "UpdateFetcher.h"

#include "platform/Version.h"

#include <QEventLoop>
#include <QIODevice>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <memory>

// Only a step down from https is refused by scheme; http to http or http to https goes on to the
// host check. Hosts are compared without regard to case, so the same host written in capitals
// passes without being listed.
QString RedirectRefusal(const QUrl& from, const QUrl& to, const QStringList& allowed)
{
    if (from.scheme() == QLatin1String("https") && to.scheme() != QLatin1String("https"))
        return QStringLiteral("the server redirected to a plain http address, %1").arg(to.toString());
    const QString host = to.host();
    if (host.compare(from.host(), Qt::CaseInsensitive) == 0) return {};
    for (const QString& a : allowed)
        if (a == QLatin1String("*") || host.compare(a, Qt::CaseInsensitive) == 0) return {};
    return QStringLiteral(
               "the server redirected to another host, %1 (%2), which the update location does not "
               "allow")
        .arg(host, to.toString());
}

namespace {

// What went wrong once the transfer ended with an error, in words a user
// can act on; the HTTP status only when the server answered with an error.
TFetchResult Classify(const QNetworkReply& reply, const QUrl& url, qint64 received, int timeoutMs)
{
    // The order of the checks decides the kind: abort first, then HTTP error statuses, which keep
    // their status, then answers without a network error, then network errors judged by how much
    // came.
    TFetchResult r;
    // 0 when no HTTP answer was seen.
    r.httpStatus = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The prefix also matches https; for other schemes the status is never checked.
    const bool http = url.scheme().startsWith(QLatin1String("http"));
    const QNetworkReply::NetworkError error = reply.error();
    const QByteArray encoding = reply.rawHeader("Content-Encoding");
    // With a Content-Encoding, the length header counts compressed bytes while `received` counts
    // decoded ones, so `announced` stays 0 and the length check is skipped.
    const qint64 announced =
        encoding.isEmpty() ? reply.header(QNetworkRequest::ContentLengthHeader).toLongLong() : 0;
    if (error == QNetworkReply::OperationCanceledError) {
        // Nothing of ours aborted it, so the transfer timeout did.
        r.kind = TFetchResult::TimedOut;
        r.message = QStringLiteral("nothing came for %1 s").arg(double(timeoutMs) / 1000.0);
    } else if (http && r.httpStatus >= 300) {
        r.kind = TFetchResult::HttpError;
        r.message = error == QNetworkReply::NoError ? QStringLiteral("HTTP status %1").arg(r.httpStatus)
                                                    : reply.errorString();
        return r;
    } else if (error == QNetworkReply::NoError) {
        // A success status other than 200, such as 204 or 206, is also an HttpError.
        if (http && r.httpStatus != 200) {
            r.kind = TFetchResult::HttpError;
            r.message = QStringLiteral("HTTP status %1").arg(r.httpStatus);
            return r;
        }
        // For example, Content-Length 1000 with 1000 received gives Ok, and 600 received gives
        // CutShort "after 600 of 1000 bytes"; an unknown length always passes.
        if (announced <= 0 || received >= announced) return r;
        r.kind = TFetchResult::CutShort;
        r.message =
            QStringLiteral("the server ended the transfer after %1 of %2 bytes").arg(received).arg(announced);
    } else if (r.httpStatus == 0 && received == 0) {
        r.kind = TFetchResult::ConnectionFailed;
        r.message = reply.errorString();
    } else if (!encoding.isEmpty() &&
               (error == QNetworkReply::UnknownContentError || error == QNetworkReply::ProtocolFailure ||
                reply.errorString().contains(QLatin1String("ecompress")))) {
        r.kind = TFetchResult::BadContent;
        r.message = QStringLiteral("the server's compressed data (Content-Encoding %1) is damaged or expands "
                                   "beyond reason after %2 bytes: %3")
                        .arg(QString::fromLatin1(encoding))
                        .arg(received)
                        .arg(reply.errorString());
    } else {
        r.kind = TFetchResult::CutShort;
        r.message =
            (announced > 0
                 ? QStringLiteral("the transfer broke after %1 of %2 bytes: %3").arg(received).arg(announced)
                 : QStringLiteral("the transfer broke after %1 bytes: %2").arg(received))
                .arg(reply.errorString());
    }
    // Reached by TimedOut, CutShort, ConnectionFailed and BadContent.
    r.httpStatus = 0; // the status of an answer that did not come whole says nothing
    return r;
}

} // namespace

TFetchResult TNetworkFetcher::Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes,
                                    const Progress& progress)
{
    // One manager per transfer, made on the calling thread: the background
    // check fetches on its own thread, the interactive check on the UI thread.
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    req.setTransferTimeout(FTimeoutMs);
    // Bypasses any cache, so each check reads the server's current file.
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // With this policy Qt follows a redirect only after redirectAllowed is emitted; a refused one
    // is never followed and the pump aborts the reply.
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    // A ninth redirect ends the reply with an error, which Classify then judges.
    req.setMaximumRedirectsAllowed(8);
    req.setHeader(QNetworkRequest::UserAgentHeader,
                  QString::fromStdString("Tarnvox/" + tvx::ProgramVersionString()));

    // Declared after `nam`, so the reply is deleted while its manager still exists.
    std::unique_ptr<QNetworkReply> reply(nam.get(req));
    TFetchPump pump(sink, maxBytes, progress, [&] { reply->abort(); });
    // After an abort the reply is closed, so later drains, such as the last one after the loop,
    // read nothing.
    auto drain = [&] {
        if (reply->isOpen()) pump.Drain(*reply);
    };
    QEventLoop loop;
    // The last allowed address: each hop is checked against the one it came from, and a relative
    // Location resolves against it.
    QUrl current = url;
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, drain);
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(reply.get(), &QNetworkReply::redirected, &loop, [&](const QUrl& to) {
        const QUrl target = current.resolved(to);
        const QString refusal = RedirectRefusal(current, target, RedirectHosts());
        if (!refusal.isEmpty()) return pump.Stop(TFetchResult::RedirectRefused, refusal);
        current = target;
        emit reply->redirectAllowed();
    });
    pump.StartPolling();
    // A reply that already finished needs no loop; the drain below still collects its data.
    if (!reply->isFinished()) loop.exec();
    drain();
    // A pump stop outranks whatever error the abort left on the reply.
    if (pump.Stopped()) return pump.Result();
    return Classify(*reply, url, pump.Received(), FTimeoutMs);
}

TFetchPump::TFetchPump(QIODevice& sink, qint64 maxBytes, TUpdateFetcher::Progress progress,
                       std::function<void()> abort)
    : FSink(sink), FMaxBytes(maxBytes), FProgress(std::move(progress)), FAbort(std::move(abort))
{
    FPoll.setInterval(100);
    QObject::connect(&FPoll, &QTimer::timeout, [this] {
        // Between chunks the callback sees an unchanged count; after a stop it is no longer asked.
        if (FProgress && !FStopped && !FProgress(FReceived))
            Stop(TFetchResult::Cancelled, QStringLiteral("cancelled"));
    });
}

// The limit is checked before writing, so the sink never holds more than maxBytes. With a limit of
// 1000, 900 already received and a chunk of 200 arriving, the result is TooLarge and none of the
// 200 bytes are written; exactly 1000 is allowed.
void TFetchPump::Drain(QIODevice& source)
{
    if (FStopped) return;
    const QByteArray chunk = source.readAll();
    if (chunk.isEmpty()) return;
    if (FReceived + chunk.size() > FMaxBytes)
        return Stop(TFetchResult::TooLarge, QStringLiteral("more than %1 bytes").arg(FMaxBytes));
    // A partial write counts as a failure.
    if (FSink.write(chunk) != chunk.size())
        return Stop(TFetchResult::WriteFailed,
                    QStringLiteral("cannot store the data: %1").arg(FSink.errorString()));
    FReceived += chunk.size();
    if (FProgress && !FProgress(FReceived)) Stop(TFetchResult::Cancelled, QStringLiteral("cancelled"));
}

void TFetchPump::Stop(TFetchResult::Kind kind, const QString& message)
{
    // Only the first stop sets the result and aborts; later ones, such as a cancel that comes
    // during an abort, are ignored.
    if (FStopped) return;
    FStopped = true;
    FResult = {kind, 0, message};
    FAbort();
}
