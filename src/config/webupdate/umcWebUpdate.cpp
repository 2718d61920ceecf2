/*
 * Runs the online update check for the tray program. TCorvelUpdater creates a TWebUpdate component
 * and a dialog for each check, then destroys both when the check ends. For the background check, a
 * TCorvelUpdateThread waits, asks the component whether a newer version is out, and posts a
 * positive answer back to the updater's thread. The updater then shows a balloon on the alert icon
 * unless the stored update-later choice holds it back. Clicking the balloon starts the interactive
 * check, which queries the server on the user-interface thread. FThread and FInteractive keep the
 * two kinds of check from overlapping.
 */
#include "umcWebUpdate.h"

#include "UpdateFetchHelper.h"
#include "WebUpdate.h"
#include "fmcWebUpdate.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <QApplication>
#include <QIcon>

// Used when the settings have no UpdateLocation value; UpdateLocation strips trailing slashes from
// it and InitWebUpdate appends the info file name.
const char* const kDefaultUpdateLocation = "https://www.orvanezorazo.com/updates/tarnvox/linux";
// The release key; the private half is kept by the release managers.
const char* const kDefaultUpdatePublicKey = "7+rN/QH5NuBqDYvJIHf92gqsVWZRWsgrGdUO8R9PaSI=";

// Builds one icon from four square renderings of the alert picture, so the tray can pick the size
// it needs. The single-shot timer's timeout and a click on the balloon both end with the icon
// hidden.
TDMTrayIcon::TDMTrayIcon(QObject* parent) : QSystemTrayIcon(parent)
{
    QIcon icon;
    for (int side : {16, 22, 32, 48})
        icon.addPixmap(WebUpdatePicture(QStringLiteral("alert.svg"), {side, side}));
    setIcon(icon);
    FTimeout.setSingleShot(true);
    connect(&FTimeout, &QTimer::timeout, this, &TDMTrayIcon::BalloonHidden);
    connect(this, &QSystemTrayIcon::messageClicked, this, &TDMTrayIcon::BalloonClicked);
}

void TDMTrayIcon::ShowBalloonHint()
{
    // The balloon and the private timer get the same span, converted from seconds: a
    // BalloonTimeout of 30 gives 30000 ms.
    showMessage(BalloonTitle, BalloonHint, BalloonFlags, BalloonTimeout * 1000);
    // The system tells no one when a balloon times out: keep our own time.
    FTimeout.start(BalloonTimeout * 1000);
}

void TDMTrayIcon::BalloonHidden()
{
    // Stopping the timer lets this run from elsewhere than the timer without a later timeout
    // hiding the icon again.
    FTimeout.stop();
    hide();
}

void TDMTrayIcon::BalloonClicked()
{
    // The timer is stopped so it cannot fire after the click has already ended the balloon.
    FTimeout.stop();
    hide();
    emit OnBalloonClick();
}

TdmWebUpdate::TdmWebUpdate(QObject* parent) : QObject(parent), FTrayIcon(new TDMTrayIcon(this))
{
    // The icon is a Qt child of the container, so it goes when the container is reset.
    FTrayIcon->setObjectName(QStringLiteral("FTrayIcon"));
}

TCorvelUpdateThread::TCorvelUpdateThread(TCorvelUpdater* updater, TWebUpdate* component)
    : FUpdater(updater), FWebUpdate(component)
{
}

void TCorvelUpdateThread::run()
{
    // Waits 11 × 100 ms = 1.1 s in short steps, so a stop request from the destructor is seen
    // within about 100 ms instead of after the whole delay.
    for (int i = 0; i < 11; ++i) {
        if (FStop) return;
        msleep(100);
    }
    // The version query runs on this thread; a stop requested while it ran keeps the result from
    // being posted.
    if (FStop || !FWebUpdate->NewVersionAvailable() || FStop) return;
    // The updater waits for this thread before it goes, and a queued call
    // to a destroyed object is dropped, so this cannot reach a freed updater.
    TCorvelUpdater* updater = FUpdater;
    // The lambda runs through the updater's event loop, so BackgroundResult touches the component
    // and settings only on the user-interface thread.
    QMetaObject::invokeMethod(
        updater, [updater] { updater->BackgroundResult(); }, Qt::QueuedConnection);
}

TCorvelUpdater::TCorvelUpdater(TMCRegistry& settings, QObject* parent)
    : QObject(parent), FSettings(settings), FContainer(std::make_unique<TdmWebUpdate>()), FClock(tvx::Today)
{
    // Queued, so WebAlertClick, which can open a modal dialog, runs from the event loop after the
    // tray icon's signal has returned. FClock starts as tvx::Today.
    connect(FContainer->FTrayIcon, &TDMTrayIcon::OnBalloonClick, this, &TCorvelUpdater::WebAlertClick,
            Qt::QueuedConnection);
}

TCorvelUpdater::~TCorvelUpdater()
{
    // Order matters here. FDestroying makes already-queued ThreadTerminate and BackgroundResult
    // calls return at once, and disconnecting drops the finished signal. The thread is then
    // stopped, its component cancelled and joined before the component it points at is destroyed.
    FDestroying = true;
    if (FThread) {
        FThread->disconnect(this);
        FThread->RequestStop();
        if (FWebUpdate) FWebUpdate->Cancel();
        FThread->wait();
        delete FThread;
        FThread = nullptr;
    }
    FContainer.reset();
    DestroyObjects();
}

QString TCorvelUpdater::UpdateLocation(const TMCRegistry& settings)
{
    QString location = QString::fromStdString(
        settings.ReadString(settings.FMCSettingsKey, kUpdateLocationValue, kDefaultUpdateLocation));
    while (location.endsWith(QLatin1Char('/')))
        location.chop(1);
    return location;
}

QString TCorvelUpdater::UpdatePublicKey(const TMCRegistry& settings)
{
    return QString::fromStdString(
        settings.ReadString(settings.FMCSettingsKey, kUpdatePublicKeyValue, kDefaultUpdatePublicKey));
}

void TCorvelUpdater::InitWebUpdate()
{
    // Each new component starts with the error fields cleared. It takes its log file, info URL,
    // key, redirect hosts and staging folder from the settings.
    FLastErrorCode = 0;
    FLastErrorMsg.clear();
    const QString appData = QString::fromStdString(GetMCAppDataFolder(true));
    FWebUpdate->SetLogging(true);
    FWebUpdate->SetLogFile(appData + QStringLiteral("wupdate.log"));
    FWebUpdate->SetURL(UpdateLocation(FSettings) + QStringLiteral("/tvxcm.inf"));
    FWebUpdate->SetPublicKey(UpdatePublicKey(FSettings));
    // The redirect-hosts value is split on any run of blanks or commas, and empty pieces are
    // dropped. "a.example, b.example" gives two hosts; an empty value gives none.
    FWebUpdate->SetRedirectHosts(
        QString::fromStdString(FSettings.ReadString(FSettings.FMCSettingsKey, kUpdateRedirectHostsValue, ""))
            .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts));
    FWebUpdate->SetStagingFolder(appData + QStringLiteral("Updates"));
    // Transfers run in the helper beside the program, so the network and TLS
    // stack never stays in the tray program's memory; without the helper (a
    // program of its own, such as a test) they run here.
    const QString helper = THelperFetcher::DefaultProgram();
    if (QFileInfo(helper).isExecutable()) FWebUpdate->SetFetcher(std::make_shared<THelperFetcher>(helper));
    connect(FWebUpdate.get(), &TWebUpdate::OnStatus, this, &TCorvelUpdater::WebUpdateStatus);
    // The setup hook runs last, so it can override any value set above.
    if (FComponentSetup) FComponentSetup(*FWebUpdate);
}

void TCorvelUpdater::CreateObjects()
{
    // Called at the start of each check; the callers' Checking() test ensures the previous check's
    // objects are already gone.
    FWebUpdate = std::make_unique<TWebUpdate>();
    InitWebUpdate();
    FUpdateForm = std::make_unique<TfmWebUpdateForm>();
}

void TCorvelUpdater::DestroyObjects()
{
    FUpdateForm.reset();
    FWebUpdate.reset();
}

void TCorvelUpdater::CheckUpdates()
{
    if (FSettings.GetCheckUpdates()) WebUpdateAlert();
}

void TCorvelUpdater::WebUpdateAlert()
{
    // One check at a time, of either kind: they share the component and the dialog.
    if (Checking()) return;
    CreateObjects();
    // A non-null FThread is what Checking() and BackgroundCheckRunning() report, until
    // ThreadTerminate clears it.
    FThread = new TCorvelUpdateThread(this, FWebUpdate.get());
    // Queued so ThreadTerminate runs on this object's thread, where it may join and delete the
    // thread and destroy the component.
    connect(FThread, &QThread::finished, this, &TCorvelUpdater::ThreadTerminate, Qt::QueuedConnection);
    FThread->start();
}

void TCorvelUpdater::ThreadTerminate()
{
    // While the updater is being destroyed, the destructor itself joins and deletes the thread.
    if (FDestroying) return;
    if (FThread) {
        // The finished signal is raised from the thread just before it ends, so wait() makes sure
        // it has ended before delete.
        FThread->wait();
        delete FThread;
        FThread = nullptr;
    }
    DestroyObjects();
}

void TCorvelUpdater::BackgroundResult()
{
    // Returns if the updater is going or the check's objects were already destroyed.
    if (FDestroying || !FWebUpdate) return;
    if (CheckUpdateLaterOption()) {
        ShowAlert();
        // Once the alert is shown, the postponement is cleared, so a later background check alerts
        // again unless the user postpones anew.
        StoreUpdateLater(uloNone, 0);
    }
}

bool TCorvelUpdater::CheckUpdateLaterOption()
{
    switch (FSettings.GetUpdateLaterOption()) {
    case uloNextWeek:
        // Next week: alerts only once at least one week, as tvx::WeeksBetween counts, has passed
        // since the stored date.
        return tvx::WeeksBetween(FSettings.GetUpdateLaterRefDate(), FClock()) >= 1;
    case uloSkipVersion:
        // Skip version: the stored date is the skipped version's date, so the alert shows only
        // when the new version's date differs.
        return FSettings.GetUpdateLaterRefDate() != (FWebUpdate ? FWebUpdate->NewVersionDate() : 0);
    default:
        // uloNone and any other value allow the alert.
        return true;
    }
}

void TCorvelUpdater::SetUpdateLater(TUpdateLaterOption option, TDateTime date)
{
    FSettings.SetUpdateLaterOption(option);
    // With uloNone the stored reference date is left as it was.
    if (option != uloNone) FSettings.SetUpdateLaterRefDate(date);
}

void TCorvelUpdater::StoreUpdateLater(TUpdateLaterOption option, TDateTime date)
{
    // Called from the event loop, where an exception would end the program.
    try {
        // Logged to the component's log when one exists, and always to qWarning.
        SetUpdateLater(option, date);
    } catch (const std::exception& e) {
        if (FWebUpdate)
            FWebUpdate->Log(QStringLiteral("Cannot store the update-later choice: %1").arg(e.what()));
        qWarning("Cannot store the update-later choice: %s", e.what());
    }
}

void TCorvelUpdater::CheckOnStartToggle(bool value)
{
    try {
        // Connected to the dialog's toggle; a failure to store is only logged, so the dialog keeps
        // running.
        FSettings.SetCheckUpdates(value);
    } catch (const std::exception& e) {
        qWarning("Cannot store CheckUpdatesOnStart: %s", e.what());
    }
}

void TCorvelUpdater::ShowAlert()
{
    TDMTrayIcon* icon = FContainer->FTrayIcon;
    icon->BalloonHint =
        QStringLiteral("A new version of MyCorvel Software is available online.\nClick here to update");
    icon->BalloonTitle = QStringLiteral("MyCorvel Software Update");
    icon->BalloonFlags = QSystemTrayIcon::Information;
    // Thirty seconds, used both for the balloon and the icon's own timer.
    icon->BalloonTimeout = 30;
    // The icon must be visible for the balloon to show; BalloonHidden or BalloonClicked hides it
    // again.
    icon->setVisible(true);
    icon->ShowBalloonHint();
}

void TCorvelUpdater::WebAlertClick()
{
    FContainer->FTrayIcon->hide();
    // Does nothing while another check is still running.
    CheckForUpdates();
}

void TCorvelUpdater::WebUpdateStatus(const QString& text, int statusCode, int errorCode)
{
    // Only statuses with a nonzero error code are kept, and the last one wins; InitWebUpdate
    // clears them at each new check.
    if (errorCode != 0) {
        FLastErrorCode = errorCode;
        FLastErrorMsg = text;
    }
}

void TCorvelUpdater::BeforeRestart()
{
    emit OnBeforeRestart();
}

void TCorvelUpdater::CheckForUpdates()
{
    if (Checking()) return;
    // Set before CreateObjects, so Checking() refuses a background check started during the modal
    // dialog's event loop.
    FInteractive = true;
    CreateObjects();
    FUpdateForm->SetCheckOnStart(FSettings.GetCheckUpdates());
    connect(FUpdateForm.get(), &TfmWebUpdateForm::OnCheckOnStartToggle, this,
            &TCorvelUpdater::CheckOnStartToggle);

    // The dialog appears only with the answer; show that something is going on.
    QApplication::setOverrideCursor(Qt::BusyCursor);
    // Blocks this thread until the component returns; a code of 0 means the connection succeeded.
    int code = FWebUpdate->StartConnection();
    // The component is asked for a newer version only after a successful connection.
    bool newer = code == 0 && FWebUpdate->NewVersionAvailable();
    QApplication::restoreOverrideCursor();
    if (code != 0) {
        FUpdateForm->ShowUpdateError(QStringLiteral("Error code: %1").arg(code), FWebUpdate->LastErrorText());
    } else if (!newer) {
        FUpdateForm->ShowUpdateOk();
    } else {
        FUpdateForm->SetWebUpdate(FWebUpdate.get());
        connect(FUpdateForm.get(), &TfmWebUpdateForm::OnBeforeRestart, this, &TCorvelUpdater::BeforeRestart);
        FUpdateForm->exec();
        TUpdateLaterOption option = FUpdateForm->UpdateLaterOption();
        // The stored date follows the choice: today for next week, the new version's date for skip
        // version, and 0 otherwise, which SetUpdateLater then ignores.
        TDateTime date = option == uloNextWeek      ? FClock()
                         : option == uloSkipVersion ? FWebUpdate->NewVersionDate()
                                                    : 0;
        StoreUpdateLater(option, date);
    }
    // The dialog and the component are destroyed on every path, which also drops their
    // connections.
    DestroyObjects();
    FInteractive = false;
}
