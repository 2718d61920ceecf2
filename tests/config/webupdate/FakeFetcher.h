#pragma once
// A fetcher that serves files from memory, by the last part of their
// address, and can look at the program while a file is being fetched.
#include "UpdateFetcher.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <map>

class TFakeFetcher : public TUpdateFetcher {
public:
    std::map<QString, QByteArray> Files;
    // Runs while a file other than the control file is being fetched.
    std::function<void()> WhileFetching;

    TFetchResult Fetch(const QUrl& Url, QIODevice& Sink, qint64, const Progress& Report) override
    {
        const QString Name = Url.fileName();
        auto It = Files.find(Name);
        // Half way through, the program is looked at.
        if (WhileFetching && Name != QLatin1String("tvxcm.inf")) {
            if (Report && It != Files.end()) Report(It->second.size() / 2);
            WhileFetching();
        }
        if (It == Files.end()) return {TFetchResult::HttpError, 404, QStringLiteral("not found")};
        Sink.write(It->second);
        if (Report) Report(It->second.size());
        return {};
    }
};
