// The updater and its dialog against a local HTTP server: the interactive
// check in every state, the background check with the update-later policy
// on an injected clock, the alert balloon, and the updater's lifetime.
#include "TestHttpServer.h"
#include "UpdateTestKit.h"
#include "WebUpdate.h"
#include "fmcWebUpdate.h"
#include "umcWebUpdate.h"

#include "common/TestEnv.h"
#include "shell/umcColors.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <sys/stat.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;
using tvxtest::FileSpec;

namespace {

// Turns a filesystem path into a QString for the Qt-facing setters.
QString Q(const fs::path& p)
{
    return QString::fromStdString(p.string());
}

// The server path of the control file, used to count fetches through server->Hits.
const QString kControl = QStringLiteral("/upd/tvxcm.inf");
const QString kOfferText = QStringLiteral("A new version of MyCorvel Software is available online.\n\n"
                                          "New version available: 2.2.0.20\nCurrent version: 2.1.0.17");

// What the dialog showed, read while it was up.
struct DialogState {
    QString caption, lbInfo, label1, label2, action;
    bool lbInfoVisible = false, laterVisible = false, okVisible = false, errorVisible = false;
    bool computerVisible = false, worldVisible = false, progressVisible = false, animating = false;
    bool checkBox = false, modal = false;
    QSize clientSize;
    QRect actionGeometry;
    // QRect::right() is left + width - 1, so this value is one more than the empty pixels to the
    // right of the button. Comparing it between two states shows whether the right edge stayed
    // put.
    int actionRightMargin = 0;
};

// Takes a snapshot while the dialog is up; the tests compare it only after the modal loop has
// ended. "animating" needs the animation both visible and active.
DialogState Read(TfmWebUpdateForm& f)
{
    DialogState s;
    s.caption = f.windowTitle();
    s.lbInfo = f.lbInfo->text();
    s.label1 = f.Label1->text();
    s.label2 = f.Label2->text();
    s.action = f.btAction->text();
    s.lbInfoVisible = f.lbInfo->isVisible();
    s.laterVisible = f.btUpdateLater->isVisible();
    s.okVisible = f.ImageOk->isVisible();
    s.errorVisible = f.ImageError->isVisible();
    s.computerVisible = f.ImageComputer->isVisible();
    s.worldVisible = f.ImageWorld->isVisible();
    s.progressVisible = f.AdvProgressBar1->isVisible();
    s.animating = f.Animate1->isVisible() && f.Animate1->Active();
    s.checkBox = f.chCheckUpdates->isChecked();
    s.modal = f.isModal();
    s.clientSize = f.size();
    s.actionGeometry = f.btAction->geometry();
    s.actionRightMargin = f.btAction->parentWidget()->width() - f.btAction->geometry().right();
    return s;
}

} // namespace

// init builds a fresh server, key, temporary program folder and updater for every test, and
// cleanup tears them down. The settings store is shared, so init rewrites each key the tests
// depend on.
class WebUpdateGuiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TestHttpServer> server;
    // A new key per test means a control file signed in an earlier test cannot verify.
    tvxtest::TestKey key;
    std::unique_ptr<tvxtest::TempDir> dir;
    fs::path program;
    std::unique_ptr<TCorvelUpdater> updater;
    // Read through the injected clock. nextWeekPolicy shifts it, and cleanup sets it back to
    // 2025-06-01.
    TDateTime today = tvx::EncodeDate(2025, 6, 1);
    // Stays empty unless a test sets it; the component setup installs it only when set.
    TWebUpdate::WritableCheck writable;
    // Read when the component is set up, so a test has to change it before the check starts.
    // "silent" lowers it to 300 ms.
    int transferTimeout = 30000;
    QStringList messages;
    // Set by the message hook: true when the updater's form still existed but was already hidden
    // as the message came.
    bool dialogClosedBeforeMessage = false;
    QStringList restarted;
    int dialogsShown = 0;
    // Set when the watchdog had to close a dialog; cleanup fails the test on it.
    bool watchdogFired = false;
    QTimer watchdog;

    // Two files of 11 bytes each; only "Tarnvox" is marked executable.
    const std::vector<FileSpec> kRelease{{"Tarnvox", "new program", true}, {"libextra.so", "new library"}};

    // One settings store shared by every test through MCRegistry().
    TMCRegistry& Settings() { return MCRegistry(); }

    // Signs and serves a release under /upd. The default date 2025-03-14 is the reference date the
    // skip-version choice stores.
    void Publish(const std::string& version, const std::string& date = "2025-03-14")
    {
        PublishRelease(*server, key, QStringLiteral("/upd"), version, date, kRelease);
    }

    std::map<std::string, std::string> ProgramFiles() { return tvxtest::FolderFiles(program); }

    // Runs `step` on the update dialog once it is up (inside its modal loop).
    void WhenShown(std::function<void(TfmWebUpdateForm&)> step)
    {
        // Code after a modal call cannot run until it returns, so a 10 ms timer looks for the
        // first visible update form and runs step inside its loop. The timer is parented to the
        // test object and deleted later, since it is stopped from its own slot.
        auto* poll = new QTimer(this);
        poll->setInterval(10);
        connect(poll, &QTimer::timeout, this, [this, poll, step] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* form = qobject_cast<TfmWebUpdateForm*>(w);
                if (!form || !form->isVisible()) continue;
                poll->stop();
                poll->deleteLater();
                ++dialogsShown;
                step(*form);
                return;
            }
        });
        poll->start();
    }

    // Runs the interactive check; the dialog gets `step`, then is closed if still up.
    void Interactive(std::function<void(TfmWebUpdateForm&)> step)
    {
        // Closing a dialog that step left open ends its modal loop, so CheckForUpdates can return.
        WhenShown([step](TfmWebUpdateForm& f) {
            step(f);
            if (f.isVisible()) f.close();
        });
        // The assertions that follow Interactive rely on this call returning only after the dialog
        // has closed.
        updater->CheckForUpdates();
    }

    // Runs the start-up check to its end.
    void StartupCheck()
    {
        updater->CheckUpdates();
        // The background check runs asynchronously, so QTRY keeps the event loop turning until it
        // ends or 15 s pass.
        QTRY_VERIFY_WITH_TIMEOUT(!updater->Checking(), 15000);
    }

private slots:
    void initTestCase()
    {
        // Records the text and detail joined by " | ", for example "Update process aborted. |
        // Error code: 6\n..."; the refused-download rows match their prefixes.
        TfmWebUpdateForm::SetMessageHook([this](const QString& text, const QString& detail) {
            messages << (detail.isEmpty() ? text : text + " | " + detail);
            dialogClosedBeforeMessage =
                updater && updater->UpdateForm() && !updater->UpdateForm()->isVisible();
        });
        // A dialog left unanswered ends the test instead of hanging it.
        watchdog.setSingleShot(true);
        // If a dialog stays unanswered for 30 s, every update form is closed so its modal loop
        // ends, and cleanup turns watchdogFired into a failure.
        connect(&watchdog, &QTimer::timeout, this, [this] {
            watchdogFired = true;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* f = qobject_cast<TfmWebUpdateForm*>(w)) f->close();
        });
    }

    void init()
    {
        // The server is created first because its URL goes into the settings below. The key is
        // written there so a control file signed by this test's key verifies.
        server = std::make_unique<TestHttpServer>();
        key = tvxtest::MakeKey();
        dir = std::make_unique<tvxtest::TempDir>();
        program = dir->path() / "program";
        fs::create_directories(program);
        tvxtest::WriteFile(program / "Tarnvox", "old program");
        // The old program gets execute bits, like an installed one.
        chmod((program / "Tarnvox").c_str(), 0755);
        messages.clear();
        restarted.clear();
        dialogsShown = 0;
        writable = {};
        transferTimeout = 30000;
        watchdogFired = false;
        watchdog.start(30000);

        TMCRegistry& s = Settings();
        // A trailing slash in the setting must not matter.
        s.WriteString(s.FMCSettingsKey, kUpdateLocationValue, (server->Url("/upd/")).toStdString());
        s.WriteString(s.FMCSettingsKey, kUpdatePublicKeyValue, key.PublicBase64());
        s.SetCheckUpdates(true);
        s.SetUpdateLaterOption(uloNone);
        // Clears any reference date left by an earlier test.
        s.WriteString(s.FMCSettingsKey, "UpdateLaterRefDate", "");

        updater = std::make_unique<TCorvelUpdater>(Settings());
        // The clock lambda reads today when it is called, so a change to today before a check is
        // seen by that check.
        updater->SetClock([this] { return today; });
        // Runs for each component the updater creates. That is why transferTimeout and writable
        // take effect only if set before the check.
        updater->SetComponentSetup([this](TWebUpdate& wu) {
            wu.SetProgramFolder(Q(program));
            wu.SetCurrentVersion(QStringLiteral("2.1.0.17"));
            wu.SetRestartHandler([this](const QString& exe) { restarted << exe; });
            wu.SetFetcher(std::make_shared<TNetworkFetcher>(transferTimeout));
            if (writable) wu.SetWritableCheck(writable);
        });
    }

    void cleanup()
    {
        // The updater goes first so that nothing of its own still waits on the server or the
        // temporary folder when they are destroyed. The watchdog is checked only after that.
        updater.reset();
        watchdog.stop();
        QVERIFY2(!watchdogFired, "a dialog was left open");
        server.reset();
        dir.reset();
        today = tvx::EncodeDate(2025, 6, 1);
    }

    void upToDate()
    {
        Publish("2.1.0.17");
        DialogState st;
        bool backgroundStarted = true;
        Interactive([&](TfmWebUpdateForm& f) {
            st = Read(f);
            // No start-up check may run beside the open dialog.
            updater->WebUpdateAlert();
            backgroundStarted = updater->BackgroundCheckRunning();
            QTest::mouseClick(f.btAction, Qt::LeftButton);
        });
        QCOMPARE(dialogsShown, 1);
        QCOMPARE(st.caption, QStringLiteral("Check for Updates"));
        // As designed, or larger where a large font needs it.
        QVERIFY(st.clientSize.width() >= 569 && st.clientSize.height() >= 244);
        QVERIFY(st.modal);
        QCOMPARE(st.label1, QStringLiteral("No updates available. The current version is the latest one."));
        QVERIFY(st.okVisible && !st.errorVisible && !st.lbInfoVisible && !st.laterVisible);
        QVERIFY(!st.progressVisible && !st.animating && !st.computerVisible && !st.worldVisible);
        QCOMPARE(st.action, QStringLiteral("&Close"));
        QVERIFY(!backgroundStarted);
        QVERIFY(!updater->Checking());
        // After the check both the component and the form are released.
        QVERIFY(!updater->WebUpdate() && !updater->UpdateForm());
        QCOMPARE(server->Hits(kControl), 1);
    }

    // Each scenario is paired with the code that must appear in the dialog, in LastErrorCode and
    // in the log.
    void errorsShowTheCode_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<int>("code");
        QTest::newRow("nothing listens") << "refused" << 1;
        QTest::newRow("server does not answer") << "silent" << 2;
        QTest::newRow("no control file") << "missing" << 404;
        QTest::newRow("bad signature") << "otherkey" << 4;
        QTest::newRow("control file cut short") << "cut" << 12;
    }

    void errorsShowTheCode()
    {
        QFETCH(QString, scenario);
        QFETCH(int, code);
        TMCRegistry& s = Settings();
        // "refused" points at a port with no listener. "silent" lets the request hang until a 300
        // ms timeout instead of 30 s. "otherkey" signs with a key other than the one in the
        // settings. "cut" declares 100 bytes but sends 21 of them.
        if (scenario == "refused") {
            s.WriteString(
                s.FMCSettingsKey, kUpdateLocationValue,
                QStringLiteral("http://127.0.0.1:%1/upd").arg(TestHttpServer::ClosedPort()).toStdString());
        } else if (scenario == "silent") {
            server->SetSilent(true);
            transferTimeout = 300;
        } else if (scenario == "otherkey") {
            PublishRelease(*server, tvxtest::MakeKey(), QStringLiteral("/upd"), "2.2.0.20", "2025-03-14",
                           kRelease);
        } else if (scenario == "cut") {
            TestHttpServer::Answer a;
            a.body = "[Update]\nProduct=Tarn";
            a.declaredLength = 100;
            server->Put(kControl, a);
        }
        DialogState st;
        Interactive([&](TfmWebUpdateForm& f) {
            st = Read(f);
            QTest::keyClick(&f, Qt::Key_Escape);
        });
        QCOMPARE(st.label1, QStringLiteral("Error while checking for updates. Error code: %1").arg(code));
        // And what went wrong, in words, below it.
        QCOMPARE(st.label2, updater->LastErrorMsg());
        // Code 4 is exempt from the "cannot read " prefix because the file was read before its
        // signature failed.
        QVERIFY2(st.label2.startsWith(QStringLiteral("cannot read ")) || code == 4, qPrintable(st.label2));
        QVERIFY(st.errorVisible && !st.okVisible && !st.lbInfoVisible && !st.laterVisible);
        QCOMPARE(st.action, QStringLiteral("&Close"));
        QCOMPARE(updater->LastErrorCode(), code);
        // Every error must be logged as "Error N:" in wupdate.log under the app data folder.
        std::string log = tvxtest::ReadFile(GetMCAppDataFolder(true) + "wupdate.log");
        QVERIFY2(log.find("Error " + std::to_string(code) + ":") != std::string::npos, log.c_str());
        // A failed check leaves the program folder exactly as init wrote it.
        QVERIFY(ProgramFiles() == (std::map<std::string, std::string>{{"Tarnvox", "old program"}}));
    }

    void updateNowInstallsAndRestarts()
    {
        Publish("2.2.0.20");
        // A postponement set beforehand lets the end of the test show that Update Now clears it.
        Settings().SetUpdateLaterOption(uloNextWeek);
        Settings().SetUpdateLaterRefDate(today);
        QSignalSpy beforeRestart(updater.get(), &TCorvelUpdater::OnBeforeRestart);
        DialogState offer, downloading, done;
        std::map<std::string, std::string> installedBeforeRestart;
        int offerRightMargin = 0;
        int progressMax = 0, progressValue = 0;
        Interactive([&](TfmWebUpdateForm& f) {
            offer = Read(f);
            // Only the first progress report is captured, while downloading.action is still empty.
            // The form is the context, so the connection goes with the dialog.
            connect(updater->WebUpdate(), &TWebUpdate::OnFileProgress, &f, [&] {
                if (downloading.action.isEmpty()) downloading = Read(f);
            });
            offerRightMargin = f.btAction->parentWidget()->width() - f.btAction->geometry().right();
            // The click returns after download and install, so done is read at once and the files
            // are checked before the restart click.
            QTest::mouseClick(f.btAction, Qt::LeftButton); // downloads and installs
            done = Read(f);
            progressMax = f.AdvProgressBar1->maximum();
            progressValue = f.AdvProgressBar1->value();
            installedBeforeRestart = ProgramFiles();
            QTest::mouseClick(f.btAction, Qt::LeftButton); // restarts
        });
        QCOMPARE(offer.lbInfo, kOfferText);
        QVERIFY(offer.lbInfoVisible && offer.laterVisible && offer.computerVisible);
        QVERIFY(!offer.worldVisible && !offer.okVisible && !offer.progressVisible && !offer.animating);
        QCOMPARE(offer.action, QStringLiteral("&Update Now"));
        QVERIFY(offer.label1.isEmpty() && offer.label2.isEmpty());

        QCOMPARE(downloading.label1, QStringLiteral("Updating to version 2.2.0.20. Downloading files..."));
        // The first report comes before any byte of the 11-byte file has arrived.
        QCOMPARE(downloading.label2, QStringLiteral("Tarnvox: 0 bytes of 11 bytes"));
        QCOMPARE(downloading.action, QStringLiteral("&Cancel"));
        QVERIFY(downloading.animating && downloading.worldVisible && downloading.progressVisible);
        QVERIFY(!downloading.laterVisible && !downloading.lbInfoVisible);

        QCOMPARE(
            done.label1,
            QStringLiteral("Done. Click \"Restart and Apply Updates\" button to complete update process."));
        QCOMPARE(done.action, QStringLiteral("&Restart and Apply Updates"));
        // At least 150 pixels, as wide as its caption, the right edge where it was.
        QVERIFY(done.actionGeometry.width() >= 150);
        // The button grows to fit the longer caption while its right margin matches the offer's.
        QVERIFY(done.actionGeometry.width() >=
                QFontMetrics(QApplication::font())
                    .horizontalAdvance(QStringLiteral("Restart and Apply Updates")));
        QCOMPARE(done.actionRightMargin, offerRightMargin);
        QVERIFY(done.okVisible && !done.progressVisible && !done.animating && !done.worldVisible &&
                !done.computerVisible);
        QCOMPARE(progressMax, 200);
        QCOMPARE(progressValue, 200);

        QCOMPARE(installedBeforeRestart["Tarnvox"], std::string("new program"));
        QCOMPARE(installedBeforeRestart["libextra.so"], std::string("new library"));
        QCOMPARE(beforeRestart.size(), 1);
        QCOMPARE(restarted.size(), 1);
        // The restarted executable lies in the program folder.
        QVERIFY(restarted[0].startsWith(Q(program) + "/"));
        QVERIFY(messages.isEmpty());
        // Not left through the later menu: no postponement any more.
        QCOMPARE(Settings().GetUpdateLaterOption(), uloNone);
    }

    void refusedDownloadsInstallNothing_data()
    {
        QTest::addColumn<QByteArray>("served");
        QTest::addColumn<QString>("message");
        // Same 11 bytes with one changed gives code 6, a hash mismatch. Seven bytes against the
        // listed 11 gives code 5.
        QTest::newRow("tampered file") << QByteArray("new librarz")
                                       << "Update process aborted. | Error code: 6\nlibextra.so has SHA-256 ";
        QTest::newRow("wrong size")
            << QByteArray("new lib")
            << "Update process aborted. | Error code: 5\nlibextra.so has 7 bytes, the "
               "control file lists 11";
    }

    void refusedDownloadsInstallNothing()
    {
        QFETCH(QByteArray, served);
        QFETCH(QString, message);
        Publish("2.2.0.20");
        // Replaces only libextra.so after Publish, so the signed control file still lists the
        // original size and SHA-256.
        server->Put(QStringLiteral("/upd/libextra.so"), served);
        Interactive([](TfmWebUpdateForm& f) { QTest::mouseClick(f.btAction, Qt::LeftButton); });
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(message), qPrintable(messages[0]));
        // The message must come after the dialog has already been hidden.
        QVERIFY(dialogClosedBeforeMessage);
        QVERIFY(restarted.isEmpty());
        // Tarnvox was served intact, yet it is not installed either: one bad file stops the whole
        // install.
        QVERIFY(ProgramFiles() == (std::map<std::string, std::string>{{"Tarnvox", "old program"}}));
    }

    void cancelDuringDownload()
    {
        Publish("2.2.0.20");
        Interactive([&](TfmWebUpdateForm& f) {
            // Clicks Cancel from inside the first progress report. The caption check keeps a later
            // report from clicking again once the caption has changed.
            connect(updater->WebUpdate(), &TWebUpdate::OnFileProgress, &f, [&f] {
                if (f.btAction->text() == QStringLiteral("&Cancel"))
                    QTest::mouseClick(f.btAction, Qt::LeftButton);
            });
            QTest::mouseClick(f.btAction, Qt::LeftButton);
        });
        QCOMPARE(messages, QStringList{QStringLiteral("Update process aborted.")});
        QVERIFY(ProgramFiles() == (std::map<std::string, std::string>{{"Tarnvox", "old program"}}));
    }

    void readOnlyProgramFolderSaysWhereFilesAre()
    {
        Publish("2.2.0.20");
        writable = [](const QString&) { return false; };
        DialogState st;
        Interactive([&](TfmWebUpdateForm& f) {
            QTest::mouseClick(f.btAction, Qt::LeftButton);
            st = Read(f);
            QTest::mouseClick(f.btAction, Qt::LeftButton); // "&Close"
        });
        QString staged = QString::fromStdString(GetMCAppDataFolder(true)) + "Updates/2.2.0.20";
        QVERIFY2(st.lbInfo.contains(staged), qPrintable(st.lbInfo));
        QVERIFY(st.lbInfo.contains(QStringLiteral("package manager")));
        QVERIFY(st.lbInfoVisible);
        QCOMPARE(st.action, QStringLiteral("&Close"));
        QVERIFY(restarted.isEmpty());
        QVERIFY(ProgramFiles() == (std::map<std::string, std::string>{{"Tarnvox", "old program"}}));
        QCOMPARE(tvxtest::ReadFile(staged.toStdString() + "/Tarnvox"), std::string("new program"));
    }

    // tag is the action's index in the later menu. refDate is the stored MM/DD/YY value: Quit
    // leaves the preset 01/01/99, next week stores today (2025-06-01), and skip stores the release
    // date (2025-03-14).
    void laterMenuStoresTheChoice_data()
    {
        QTest::addColumn<int>("tag");
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("refDate");
        QTest::newRow("Quit") << 0 << int(uloNone) << "01/01/99";
        QTest::newRow("Remind me next week") << 1 << int(uloNextWeek) << "06/01/25";
        QTest::newRow("Skip this version") << 2 << int(uloSkipVersion) << "03/14/25";
    }

    void laterMenuStoresTheChoice()
    {
        QFETCH(int, tag);
        QFETCH(int, option);
        QFETCH(QString, refDate);
        Publish("2.2.0.20");
        TMCRegistry& s = Settings();
        // The preset date shows which choices leave the reference date untouched.
        s.WriteString(s.FMCSettingsKey, "UpdateLaterRefDate", "01/01/99");
        QStringList entries;
        bool menuShown = false;
        Interactive([&](TfmWebUpdateForm& f) {
            QTest::mouseClick(f.btUpdateLater, Qt::LeftButton);
            menuShown = f.popLater->isVisible();
            for (QAction* a : f.popLater->actions())
                entries << a->text() + "=" + a->data().toString();
            // The action is triggered directly and the menu then closed, so its popup does not
            // stay up; Interactive then closes the dialog.
            f.popLater->actions().at(tag)->trigger();
            f.popLater->close();
        });
        QVERIFY(menuShown);
        QCOMPARE(entries, (QStringList{"Quit=0", "Remind me next week=1", "Skip this version=2"}));
        QCOMPARE(int(s.GetUpdateLaterOption()), option);
        QCOMPARE(QString::fromStdString(s.ReadString(s.FMCSettingsKey, "UpdateLaterRefDate", "")), refDate);
    }

    void escapeStoresNone()
    {
        Publish("2.2.0.20");
        // Leaving with Escape must clear even a skip-version choice.
        Settings().SetUpdateLaterOption(uloSkipVersion);
        bool closed = false;
        Interactive([&](TfmWebUpdateForm& f) {
            QTest::keyClick(&f, Qt::Key_Escape);
            closed = !f.isVisible();
        });
        QVERIFY(closed);
        QCOMPARE(Settings().GetUpdateLaterOption(), uloNone);
    }

    // The click is stored while the dialog is still open. A second dialog must then show the
    // stored, unticked value.
    void checkBoxStoresAtOnce()
    {
        Publish("2.2.0.20");
        bool shownTicked = false, storedAfterClick = true;
        Interactive([&](TfmWebUpdateForm& f) {
            shownTicked = f.chCheckUpdates->isChecked();
            f.chCheckUpdates->click();
            storedAfterClick = Settings().GetCheckUpdates();
        });
        QVERIFY(shownTicked);
        QVERIFY(!storedAfterClick);

        // Shown as stored, and setting it raises no toggle.
        bool shownAfter = true;
        Interactive([&](TfmWebUpdateForm& f) { shownAfter = f.chCheckUpdates->isChecked(); });
        QVERIFY(!shownAfter);
        QVERIFY(!Settings().GetCheckUpdates());
    }

    // An alert comes only once the clock is 7 or more days from the reference date, in either
    // direction: 6 gives none, 7 and -7 give one.
    void nextWeekPolicy_data()
    {
        QTest::addColumn<int>("days");
        QTest::addColumn<bool>("alert");
        QTest::newRow("same day") << 0 << false;
        QTest::newRow("6 days later") << 6 << false;
        QTest::newRow("7 days later") << 7 << true;
        QTest::newRow("6 days earlier") << -6 << false;
        QTest::newRow("7 days earlier") << -7 << true;
    }

    void nextWeekPolicy()
    {
        QFETCH(int, days);
        QFETCH(bool, alert);
        Publish("2.2.0.20");
        Settings().SetUpdateLaterOption(uloNextWeek);
        Settings().SetUpdateLaterRefDate(today);
        // Shifts the injected clock by whole days.
        today += days;
        StartupCheck();
        QVERIFY(!updater->Checking());
        // The control file is fetched even when the alert is held back.
        QCOMPARE(server->Hits(kControl), 1);
        QCOMPARE(updater->AlertIcon()->isVisible(), alert);
        // Showing the alert clears the postponement.
        QCOMPARE(Settings().GetUpdateLaterOption(), alert ? uloNone : uloNextWeek);
    }

    void skipVersionPolicy()
    {
        // The skip is tied to the stored release date, so the same release gives no alert, while a
        // newer one dated 2025-04-02 alerts and clears the choice.
        Publish("2.2.0.20", "2025-03-14");
        Settings().SetUpdateLaterOption(uloSkipVersion);
        Settings().SetUpdateLaterRefDate(tvx::EncodeDate(2025, 3, 14));
        StartupCheck();
        QVERIFY(!updater->Checking());
        QVERIFY(!updater->AlertIcon()->isVisible());
        QCOMPARE(Settings().GetUpdateLaterOption(), uloSkipVersion);

        Publish("2.2.0.21", "2025-04-02");
        StartupCheck();
        QVERIFY(!updater->Checking());
        QVERIFY(updater->AlertIcon()->isVisible());
        QCOMPARE(Settings().GetUpdateLaterOption(), uloNone);
    }

    void noAlertWithoutNewerVersion_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("same version") << "same";
        QTest::newRow("server unreachable") << "refused";
        QTest::newRow("bad signature") << "otherkey";
    }

    // A release that is not newer, an unreachable server or a bad signature must show neither the
    // tray icon nor a dialog.
    void noAlertWithoutNewerVersion()
    {
        QFETCH(QString, scenario);
        Publish(scenario == "same" ? "2.1.0.17" : "2.2.0.20");
        TMCRegistry& s = Settings();
        if (scenario == "refused")
            s.WriteString(
                s.FMCSettingsKey, kUpdateLocationValue,
                QStringLiteral("http://127.0.0.1:%1/upd").arg(TestHttpServer::ClosedPort()).toStdString());
        if (scenario == "otherkey")
            PublishRelease(*server, tvxtest::MakeKey(), QStringLiteral("/upd"), "2.2.0.20", "2025-03-14",
                           kRelease);
        StartupCheck();
        QVERIFY(!updater->Checking());
        QVERIFY(!updater->AlertIcon()->isVisible());
        QCOMPARE(dialogsShown, 0);
    }

    void balloonClickRunsTheInteractiveCheck()
    {
        Publish("2.2.0.20");
        StartupCheck();
        QVERIFY(!updater->Checking());
        TDMTrayIcon* icon = updater->AlertIcon();
        QVERIFY(icon->isVisible());
        QCOMPARE(
            icon->BalloonHint,
            QStringLiteral("A new version of MyCorvel Software is available online.\nClick here to update"));
        QCOMPARE(icon->BalloonTitle, QStringLiteral("MyCorvel Software Update"));
        QCOMPARE(icon->BalloonFlags, QSystemTrayIcon::Information);
        QCOMPARE(icon->BalloonTimeout, 30);
        // The pixel at the icon's centre must not be fully transparent.
        QVERIFY(icon->icon().pixmap(32).toImage().pixelColor(16, 16).alpha() > 0);

        QString offered;
        bool iconHiddenMeanwhile = false;
        WhenShown([&](TfmWebUpdateForm& f) {
            offered = f.lbInfo->text();
            iconHiddenMeanwhile = !icon->isVisible();
            f.close();
        });
        // Stands in for a click on the balloon. The dialog opens through the event loop, so the
        // checks that follow poll.
        emit icon->messageClicked();
        QTRY_COMPARE(dialogsShown, 1);
        QTRY_VERIFY(!updater->Checking());
        QCOMPARE(offered, kOfferText);
        QVERIFY(iconHiddenMeanwhile);
    }

    void balloonTimeoutOnlyHides()
    {
        Publish("2.2.0.20");
        StartupCheck();
        QVERIFY(!updater->Checking());
        TDMTrayIcon* icon = updater->AlertIcon();
        QVERIFY(icon->isVisible());
        // Stands in for the balloon timing out: the icon hides and no check starts.
        icon->BalloonHidden();
        QVERIFY(!icon->isVisible());
        QCoreApplication::processEvents();
        QVERIFY(!updater->Checking());
        QCOMPARE(dialogsShown, 0);
    }

    void checkOnStartOffMeansNoCheck()
    {
        Publish("2.2.0.20");
        // With checking off, CheckUpdates returns without a request. Requests counting only 1
        // after the second call shows that.
        Settings().SetCheckUpdates(false);
        updater->CheckUpdates();
        QVERIFY(!updater->Checking());
        Settings().SetCheckUpdates(true);
        StartupCheck();
        QVERIFY(!updater->Checking());
        QCOMPARE(server->Requests(), 1);
    }

    void checkDuringStartupCheckDoesNothing()
    {
        Publish("2.2.0.20");
        updater->CheckUpdates();
        // While the background check runs, neither an interactive check nor an alert may start or
        // replace the component.
        QVERIFY(updater->BackgroundCheckRunning());
        TWebUpdate* component = updater->WebUpdate();
        updater->CheckForUpdates();
        updater->WebUpdateAlert();
        QCOMPARE(updater->WebUpdate(), component);
        QCOMPARE(dialogsShown, 0);
        QTRY_VERIFY_WITH_TIMEOUT(!updater->Checking(), 15000);
        QCOMPARE(server->Hits(kControl), 1);
        QVERIFY(updater->AlertIcon()->isVisible());
        QVERIFY(!updater->WebUpdate() && !updater->UpdateForm());
    }

    void destroyWhileChecking_data()
    {
        QTest::addColumn<bool>("waitForRequest");
        QTest::newRow("during the pause") << false;
        QTest::newRow("during the request") << true;
    }

    // The silent server keeps the check pending, so destruction happens either in the pause before
    // the request or while it waits.
    void destroyWhileChecking()
    {
        QFETCH(bool, waitForRequest);
        // The server takes the request and never answers: only cancelling ends it.
        server->SetSilent(true);
        updater->CheckUpdates();
        QVERIFY(updater->BackgroundCheckRunning());
        if (waitForRequest) QTRY_COMPARE_WITH_TIMEOUT(server->Requests(), 1, 15000);
        updater.reset();
        // Nothing queued for the updater may run now.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(dialogsShown, 0);
    }

    // The empty progress bar stands out from the dialog on a light and a
    // dark desktop: on a dark one its edge used to be darker than the
    // dialog and the bar was not to be seen.
    void emptyProgressBarIsSeen_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light desktop") << false;
        QTest::newRow("dark desktop") << true;
    }

    void emptyProgressBarIsSeen()
    {
        QFETCH(bool, dark);
        // The application palette is global, so it is restored for later tests after the form's
        // scope has ended.
        const QPalette before = QApplication::palette();
        QApplication::setPalette(dark ? DarkDesktopPalette() : LightDesktopPalette());
        {
            TfmWebUpdateForm f;
            f.AdvProgressBar1->setValue(0);
            f.AdvProgressBar1->show();
            f.show();
            QVERIFY(QTest::qWaitForWindowExposed(&f));
            const QColor paper = f.palette().color(QPalette::Base);
            const QImage bar = f.grab(f.AdvProgressBar1->geometry()).toImage();
            // Starts at 1.0, the ratio of a colour to itself. The middle row and middle column of
            // the bar are scanned for the highest contrast with the Base colour, as ContrastRatio
            // measures it, and 2.0 is required.
            double edge = 1.0;
            for (int x = 0; x < bar.width(); ++x)
                edge = qMax(edge, ContrastRatio(bar.pixelColor(x, bar.height() / 2), paper));
            for (int y = 0; y < bar.height(); ++y)
                edge = qMax(edge, ContrastRatio(bar.pixelColor(bar.width() / 2, y), paper));
            QVERIFY2(edge >= 2.0, qPrintable(QStringLiteral("bar against the dialog: %1:1").arg(edge)));
        }
        QApplication::setPalette(before);
    }
};

QTEST_MAIN(WebUpdateGuiTest)
#include "WebUpdateGuiTest.moc"
