#pragma once
// Transfers in a short-lived helper program. The network and TLS libraries,
// and the certificates they load, take several megabytes that a program
// keeps once it has loaded them; the tray program checks for updates once at
// start and otherwise only when asked, so its transfers run in
// "tarnvox-fetch", which ends with the transfer.
//
// The helper's command line is the address, the byte limit, the transfer
// timeout in milliseconds and the hosts a redirect may lead to. It writes the
// data to its standard output as it arrives and, as its last line on
// standard error, "result <kind> <HTTP status> <message>" with the
// TFetchResult kind as a number.
#include "UpdateFetcher.h"

#include <QString>

inline constexpr const char* FetchHelperName = "tarnvox-fetch";

class THelperFetcher : public TUpdateFetcher {
public:
    // The helper ends a transfer that receives nothing for transferTimeoutMs;
    // a helper that stays silent graceMs longer than that is ended here. A
    // transfer that keeps receiving may take as long as it needs.
    explicit THelperFetcher(QString program, int transferTimeoutMs = 30000, int graceMs = 5000)
        : FProgram(std::move(program)), FTimeoutMs(transferTimeoutMs), FGraceMs(graceMs)
    {
    }

    TFetchResult Fetch(const QUrl& url, QIODevice& sink, qint64 maxBytes, const Progress& progress) override;

    // The helper beside the running program.
    static QString DefaultProgram();

private:
    QString FProgram;
    int FTimeoutMs;
    int FGraceMs;
};

// The helper's work: fetches `url` with TNetworkFetcher into standard output
// and reports the result on standard error. Returns the exit code.
int RunFetchHelper(const QStringList& arguments);
