#pragma once
// The online update check: a background check shortly after start-up that
// shows a balloon when a newer version is out (unless the user postponed it),
// and the interactive check with its dialog.
//
// For the tray program and the settings window:
//   TCorvelUpdater updater(MCRegistry(), parent);
//   updater.CheckUpdates();      // at start-up: background check if "CheckUpdatesOnStart"
//   updater.CheckForUpdates();   // the "Check for Updates" commands
// Everything runs on the user-interface thread except the background check's
// version query, which runs on a thread of its own.
#include "device/umcUtils.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

class TWebUpdate;
class TfmWebUpdateForm;
class TCorvelUpdater;

// Settings of the update location and key (below FMCSettingsKey).
inline constexpr const char* kUpdateLocationValue = "UpdateLocation";
inline constexpr const char* kUpdatePublicKeyValue = "UpdatePublicKey";
// Hosts besides its own that the update location may redirect to, separated
// by blanks or commas ("*": any); empty by default.
inline constexpr const char* kUpdateRedirectHostsValue = "UpdateRedirectHosts";
extern const char* const kDefaultUpdateLocation;
extern const char* const kDefaultUpdatePublicKey;

// The alert icon beside the program's own tray icon; visible only while its
// balloon is shown.
class TDMTrayIcon : public QSystemTrayIcon {
    Q_OBJECT
public:
    explicit TDMTrayIcon(QObject* parent = nullptr);

    QString BalloonHint;
    QString BalloonTitle;
    QSystemTrayIcon::MessageIcon BalloonFlags = QSystemTrayIcon::NoIcon;
    int BalloonTimeout = 0; // seconds

    void ShowBalloonHint();
    // The balloon went away unanswered (timed out or closed): hide.
    void BalloonHidden();
    // The user clicked the balloon: hide and raise OnBalloonClick.
    void BalloonClicked();

signals:
    void OnBalloonClick();

private:
    QTimer FTimeout;
};

// Holds the alert icon.
class TdmWebUpdate : public QObject {
    Q_OBJECT
public:
    explicit TdmWebUpdate(QObject* parent = nullptr);
    TDMTrayIcon* FTrayIcon;
};

// The background check: waits about 1.1 s, asks the component whether a newer
// version is out, and hands a positive answer to the updater on its thread.
class TCorvelUpdateThread : public QThread {
    Q_OBJECT
public:
    TCorvelUpdateThread(TCorvelUpdater* updater, TWebUpdate* component);
    void RequestStop() { FStop = true; }

protected:
    void run() override;

private:
    TCorvelUpdater* FUpdater;
    TWebUpdate* FWebUpdate;
    std::atomic<bool> FStop{false};
};

class TCorvelUpdater : public QObject {
    Q_OBJECT
public:
    // `settings` must outlive the updater.
    explicit TCorvelUpdater(TMCRegistry& settings, QObject* parent = nullptr);
    // Waits for a running background check to end.
    ~TCorvelUpdater() override;

    // The start-up rule: the background check runs only when "CheckUpdatesOnStart" is true.
    void CheckUpdates();
    // Starts the background check unless a check is running.
    void WebUpdateAlert();
    // The interactive check with its dialog; does nothing while another check runs.
    void CheckForUpdates();
    void CheckOnStartToggle(bool value);
    // Whether the alert may be shown now (the update-later policy).
    bool CheckUpdateLaterOption();
    void SetUpdateLater(TUpdateLaterOption option, TDateTime date);
    void ShowAlert();
    void WebAlertClick();
    void ThreadTerminate();
    void WebUpdateStatus(const QString& text, int statusCode, int errorCode);
    // Called by the dialog just before the restart; raises OnBeforeRestart.
    void BeforeRestart();

    bool BackgroundCheckRunning() const { return FThread != nullptr; }
    bool Checking() const { return FThread != nullptr || FInteractive; }
    int LastErrorCode() const { return FLastErrorCode; }
    QString LastErrorMsg() const { return FLastErrorMsg; }
    TDMTrayIcon* AlertIcon() const { return FContainer->FTrayIcon; }
    // The component and the dialog of the running check, or null.
    TWebUpdate* WebUpdate() const { return FWebUpdate.get(); }
    TfmWebUpdateForm* UpdateForm() const { return FUpdateForm.get(); }

    // Today's date for the update-later policy (tests set the day).
    using Clock = std::function<TDateTime()>;
    void SetClock(Clock clock) { FClock = std::move(clock); }
    // Runs on every new component after the settings are applied (tests
    // point it at their program folder, version and server).
    using ComponentSetup = std::function<void(TWebUpdate&)>;
    void SetComponentSetup(ComponentSetup setup) { FComponentSetup = std::move(setup); }

    // The update location (no trailing "/") and key from the settings.
    static QString UpdateLocation(const TMCRegistry& settings);
    static QString UpdatePublicKey(const TMCRegistry& settings);

signals:
    void OnBeforeRestart();

private:
    friend class TCorvelUpdateThread;
    void CreateObjects();
    void DestroyObjects();
    void InitWebUpdate();
    // The background check found a newer version (on the user-interface thread).
    void BackgroundResult();
    void StoreUpdateLater(TUpdateLaterOption option, TDateTime date);

    TMCRegistry& FSettings;
    std::unique_ptr<TdmWebUpdate> FContainer;
    std::unique_ptr<TWebUpdate> FWebUpdate;
    std::unique_ptr<TfmWebUpdateForm> FUpdateForm;
    TCorvelUpdateThread* FThread = nullptr;
    int FLastErrorCode = 0;
    QString FLastErrorMsg;
    bool FDestroying = false;
    bool FInteractive = false;
    Clock FClock;
    ComponentSetup FComponentSetup;
};
