#pragma once
// Where the tray module reaches the online update. The tray module owns one
// updater for the whole run; until the update component registers its
// factory here, the updater does nothing.
#include <QObject>

#include <functional>
#include <memory>

class TUpdaterHook {
public:
    virtual ~TUpdaterHook() = default;
    // The background check at start-up (runs only when the user allows it).
    virtual void WebUpdateAlert() {}
    // The interactive check of "Check for Updates".
    virtual void CheckForUpdates() {}
};

// Owner is the tray module; an updater may parent its objects to it.
using TUpdaterFactory = std::function<std::unique_ptr<TUpdaterHook>(QObject* Owner)>;
// An empty factory brings back the updater that does nothing.
void SetUpdaterFactory(TUpdaterFactory Factory);
std::unique_ptr<TUpdaterHook> CreateUpdater(QObject* Owner);
