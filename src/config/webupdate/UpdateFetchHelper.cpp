/*
 * Runs downloads in a separate helper process and reads back the outcome. THelperFetcher::Fetch
 * starts the helper with the URL, size limit, time-out and allowed redirect hosts, streams its
 * standard output into the caller's sink through a TFetchPump, and takes the result from the last
 * "result" line on its standard error. RunFetchHelper is the helper's side: it downloads with
 * TNetworkFetcher, writes the body unbuffered to standard output, reports one result line and
 * exits 0 only for Ok.
 */
#include "UpdateFetchHelper.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

constexpr const char* ResultPrefix = "result ";

QString ResultLine(const TFetchResult& r)
{
    // Produces "result KIND STATUS MESSAGE"; newlines in the message become spaces so the report
    // stays on one line.
    QString message = r.message;
    message.replace(u'\n', u' ');
    return QStringLiteral("%1%2 %3 %4")
        .arg(QLatin1String(ResultPrefix))
        .arg(int(r.kind))
        .arg(r.httpStatus)
        .arg(message);
}

// The helper's last "result" line, or a failure when there is none.
TFetchResult ParseResult(const QByteArray& errors, const QString& program, int exitCode)
{
    // Scans backwards so the last result line wins over earlier output. The first result line
    // found that is malformed or has a kind outside Ok to RedirectRefused ends the search and
    // yields the failure below; earlier lines are not tried.
    const QList<QByteArray> lines = errors.trimmed().split('\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = QString::fromUtf8(*it).trimmed();
        if (!line.startsWith(QLatin1String(ResultPrefix))) continue;
        const QStringList parts = line.mid(int(qstrlen(ResultPrefix))).split(u' ');
        bool kindOk = false, statusOk = false;
        const int kind = parts.value(0).toInt(&kindOk);
        const int status = parts.value(1).toInt(&statusOk);
        if (!kindOk || !statusOk || kind < TFetchResult::Ok || kind > TFetchResult::RedirectRefused) break;
        TFetchResult r;
        r.kind = TFetchResult::Kind(kind);
        r.httpStatus = status;
        r.message = parts.mid(2).join(u' ');
        return r;
    }
    return {TFetchResult::ConnectionFailed, 0,
            QStringLiteral("%1 ended with %2 and no result").arg(program).arg(exitCode)};
}

} // namespace

QString THelperFetcher::DefaultProgram()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QLatin1String(FetchHelperName));
}

TFetchResult THelperFetcher::Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes,
                                   const Progress& progress)
{
    QProcess helper;
    helper.setProgram(FProgram);
    helper.setArguments(QStringList{url.toString(QUrl::FullyEncoded), QString::number(maxBytes),
                                    QString::number(FTimeoutMs)} +
                        RedirectHosts());
    helper.setProcessChannelMode(QProcess::SeparateChannels);

    // Stopped by us: the helper is ended.
    TFetchPump pump(sink, maxBytes, progress, [&] { helper.kill(); });
    // A helper that hangs beyond its own time-out is ended here; data coming
    // in shows it is not hung, however long the whole transfer takes.
    QTimer watchdog;
    watchdog.setSingleShot(true);
    watchdog.setInterval(FTimeoutMs + FGraceMs);
    // After the pump has stopped, the watchdog is not restarted.
    auto drain = [&] {
        pump.Drain(helper);
        if (!pump.Stopped()) watchdog.start();
    };

    QEventLoop loop;
    QObject::connect(&helper, &QProcess::readyReadStandardOutput, &loop, drain);
    QObject::connect(&helper, &QProcess::finished, &loop, &QEventLoop::quit);
    // Only a failed start ends the loop here; other errors are left to the finished signal.
    QObject::connect(&helper, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) loop.quit();
    });
    QObject::connect(&watchdog, &QTimer::timeout, &loop, [&] {
        pump.Stop(TFetchResult::TimedOut, QStringLiteral("%1 received nothing for %2 s and did not end")
                                              .arg(FProgram)
                                              .arg(double(FTimeoutMs + FGraceMs) / 1000.0));
    });

    helper.start(QIODevice::ReadOnly);
    // A helper that does not start within 5 s gives ConnectionFailed without entering the loop.
    if (!helper.waitForStarted(5000))
        return {TFetchResult::ConnectionFailed, 0,
                QStringLiteral("cannot start %1: %2").arg(FProgram, helper.errorString())};
    pump.StartPolling();
    watchdog.start();
    // Skips the loop when the helper has already ended, since a quit before exec would not end it.
    if (helper.state() != QProcess::NotRunning) loop.exec();
    helper.waitForFinished(5000);
    // Drains output still buffered after exit, so bytes written just before the end reach the sink
    // before the result is read.
    drain();
    // A stop by the pump, whether for size, the caller or the watchdog, takes precedence over the
    // helper's own report.
    if (pump.Stopped()) return pump.Result();
    if (helper.exitStatus() != QProcess::NormalExit)
        return {TFetchResult::ConnectionFailed, 0, QStringLiteral("%1 crashed").arg(FProgram)};
    return ParseResult(helper.readAllStandardError(), FProgram, helper.exitCode());
}

int RunFetchHelper(const QStringList& arguments)
{
    auto report = [](const TFetchResult& r) {
        std::fprintf(stderr, "%s\n", qPrintable(ResultLine(r)));
        return r.kind == TFetchResult::Ok ? 0 : 1;
    };
    bool sizeOk = false, timeoutOk = false;
    const QUrl url(arguments.value(0));
    const qint64 maxBytes = arguments.value(1).toLongLong(&sizeOk);
    const int timeoutMs = arguments.value(2).toInt(&timeoutOk);
    // Arguments are URL, MAX-BYTES, TIMEOUT-MS, then redirect hosts; a limit of 0 is accepted but
    // the time-out must be positive. Usage errors are still reported as a result line, so the
    // parent's ParseResult can read them.
    if (arguments.size() < 3 || !url.isValid() || !sizeOk || !timeoutOk || maxBytes < 0 || timeoutMs <= 0)
        return report({TFetchResult::ConnectionFailed, 0,
                       QStringLiteral("usage: %1 URL MAX-BYTES TIMEOUT-MS [REDIRECT-HOST...]")
                           .arg(QLatin1String(FetchHelperName))});
    // Straight to the descriptor: through stdio's buffer the program would
    // see nothing of a slow download for kilobytes at a time.
    QFile out;
    // DontCloseHandle leaves descriptor 1 open when out is destroyed.
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::DontCloseHandle))
        return report({TFetchResult::WriteFailed, 0, QStringLiteral("cannot write to the standard output")});
    TNetworkFetcher fetcher(timeoutMs);
    fetcher.SetRedirectHosts(arguments.mid(3));
    return report(fetcher.Fetch(url, out, maxBytes, {}));
}
