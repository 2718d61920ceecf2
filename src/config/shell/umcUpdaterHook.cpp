/*
 * Holds one process-wide updater factory; creation falls back to a do-nothing updater when no
 * factory is set or when it returns null.
 */
#include "shell/umcUpdaterHook.h"

namespace {

TUpdaterFactory& Factory()
{
    static TUpdaterFactory F;
    return F;
}

} // namespace

void SetUpdaterFactory(TUpdaterFactory NewFactory)
{
    Factory() = std::move(NewFactory);
}

std::unique_ptr<TUpdaterHook> CreateUpdater(QObject* Owner)
{
    if (Factory())
        if (auto Updater = Factory()(Owner)) return Updater;
    return std::make_unique<TUpdaterHook>();
}
