/*
 * Registers a factory with the updater hook. Each updater it makes wraps an update object built
 * from the registry and parented to the owner, and forwards both the start-up check and the
 * interactive check to it.
 */
#include "shell/umcWebUpdateHook.h"

#include "shell/umcUpdaterHook.h"
#include "device/umcUtils.h"
#include "umcWebUpdate.h"

namespace {

class TWebUpdaterHook : public TUpdaterHook {
public:
    explicit TWebUpdaterHook(QObject* Owner) : FUpdater(new TCorvelUpdater(MCRegistry(), Owner)) {}
    void WebUpdateAlert() override { FUpdater->WebUpdateAlert(); }
    void CheckForUpdates() override { FUpdater->CheckForUpdates(); }

private:
    // Owned by the tray module through the Qt parent.
    TCorvelUpdater* FUpdater;
};

} // namespace

void InstallWebUpdater()
{
    SetUpdaterFactory([](QObject* Owner) { return std::make_unique<TWebUpdaterHook>(Owner); });
}
