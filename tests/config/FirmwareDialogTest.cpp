// The firmware dialogs on the in-process emulator (its fake clock makes the
// restart waits instant): which containers are listed for which device and
// in what order, the history, the "Update" button, complete updates, a
// bootloader that never appears, a device that never comes back, aborts and
// the update that finishes the job afterwards, files gone or too large, and
// the basic dialog with and without a device.
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "FakeProduct.h"
#include "common/TestEnv.h"
#include "device/DeviceTestKit.h"
#include "device/umcHIDManager.h"
#include "device/umcUtils.h"
#include "firmware/umcFirmwareFolders.h"
#include "fwdialogs/fmcFirmwareBasic.h"
#include "fwdialogs/fmcFirmwareUpdate.h"
#include "shell/umcApplication.h"
#include "shell/umcMessages.h"

namespace fs = std::filesystem;
using tvxcom::ComPtr;

namespace {

// Each test installs the containers it needs below the user folder, which init empties; the
// trailing comments give each container's version and product ID as the tests expect them.
const fs::path Shipped = SHIPPED_CONTAINER;                                 // 2.2.805, 0x7107
const fs::path Ten = fs::path(DIALOG_CONTAINERS) / "TestDialogTen.cfw";     // 10.0.1, 0x7107
const fs::path Other = fs::path(TEST_CONTAINERS) / "TestOtherProduct.cfw";  // 1.0.12, 0x7201
const fs::path Oversized = fs::path(TEST_CONTAINERS) / "TestOversized.cfw"; // 9.9.999, 0x7107

// The status bar texts of a complete update, in the order completeUpdate expects them.
const QStringList AllStages = {"Preparing to update...", "Writing firmware to device...",
                               "Validating firmware download...", "Restarting 7D Eveviv..."};

fs::path UserFolder()
{
    return GetMCFirmwareFolder(false);
}

// Copies a container below the user's firmware folder.
fs::path Install(const fs::path& Container, const std::string& RelativePath)
{
    // Directories are created for nested targets such as "a/b/ten.cfw". An existing file is
    // overwritten, so a test can install twice to the same path.
    const fs::path Target = UserFolder() / RelativePath;
    fs::create_directories(Target.parent_path());
    fs::copy_file(Container, Target, fs::copy_options::overwrite_existing);
    return Target;
}

// The rows of a list as "caption|sub-item|...", only those below the user's
// folder for the container list (the shipped folder may hold more).
QStringList Rows(QTreeWidget* List, bool UserOnly = false)
{
    // Prefix ends in a slash, so only files inside the user folder match. With UserOnly the last
    // cell is taken as the file path: rows elsewhere are skipped and the prefix is stripped,
    // giving for example "10.0.1|09 Mar, 2015|a/b/ten.cfw".
    QStringList Out;
    const QString Prefix = QString::fromStdString(UserFolder().string()) + u'/';
    for (int I = 0; I < List->topLevelItemCount(); ++I) {
        QTreeWidgetItem* Item = List->topLevelItem(I);
        QStringList Cells;
        for (int C = 0; C < List->columnCount(); ++C)
            Cells << Item->text(C);
        if (UserOnly) {
            if (!Cells.last().startsWith(Prefix)) continue;
            Cells.last().remove(0, Prefix.size());
        }
        Out << Cells.join(u'|');
    }
    return Out;
}

// Index of the first row whose caption equals Version, or -1 when no row does.
int RowOf(QTreeWidget* List, const QString& Version)
{
    for (int I = 0; I < List->topLevelItemCount(); ++I)
        if (List->topLevelItem(I)->text(0) == Version) return I;
    return -1;
}

} // namespace

class FirmwareDialogTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TMessageRecorder> Messages;
    // UI records the messages and wait steps routed to it, and Rig hosts the emulated devices.
    // Like Messages, both are rebuilt by init for every test.
    std::unique_ptr<tvxtest::TRecordingUI> UI;
    std::unique_ptr<tvxtest::TSimRig> Rig;
    std::unique_ptr<TfmFirmwareUpdate> W;
    // Holds the product that Open hands to the dialog as a raw pointer, keeping it alive for as
    // long as the dialog.
    ComPtr<IcvProduct> Selected;
    // Id of the plugged device in Rig, used to reach its faults and its state.
    int Id = 0;
    std::vector<uint8_t> Sent; // commands the device received
    // One entry per DriverCleaner call, holding the vendor ID and mask it was given.
    std::vector<std::pair<uint16_t, std::string>> Cleaned;
    // Optional hook called with each command byte right after it is recorded, letting a test act
    // at a chosen moment of an update.
    std::function<void(uint8_t Command)> OnCommand;

    // The feature report hook is set after plugging. Byte 1 of each report is taken as the command
    // and appended to Sent before OnCommand sees it.
    int Plug(const std::string& Model, bool Bootloader)
    {
        tvx::devsim::TPlugOptions O;
        O.Serial = "S1";
        O.Bootloader = Bootloader;
        Id = Rig->Plug(Model, O);
        Rig->OnSetFeature = [this](int, const uint8_t* Report, size_t) {
            Sent.push_back(Report[1]);
            if (OnCommand) OnCommand(Report[1]);
        };
        return Id;
    }
    // Each manager enumerates through the rig's backend, so the dialogs find the emulated device.
    std::unique_ptr<TmcHIDManager> NewManager() { return std::make_unique<TmcHIDManager>(Rig->Backend()); }
    // The dialog for the settings window's product PID / Serial / Bootloader.
    TfmFirmwareUpdate* Open(LONG PID, const std::string& Serial = "S1", bool Bootloader = false)
    {
        // Replaces any earlier dialog. DriverCleaner only records its calls, so no real driver is
        // touched and tests can check the arguments.
        W = std::make_unique<TfmFirmwareUpdate>(nullptr, NewManager());
        W->DriverCleaner = [this](uint16_t Vid, const std::string& Mask) { Cleaned.push_back({Vid, Mask}); };
        // The dialog matches this product against the manager's devices by product ID, serial and
        // bootloader flag, as productMatching checks.
        Selected = TFakeProduct::Make("Sorrel 65", PID, 1, Serial, Bootloader);
        W->SetProduct(Selected.get());
        W->show();
        return W.get();
    }
    void Select(const QString& Version)
    {
        // A missing caption fails the test with the version as the message.
        const int Row = RowOf(W->lvFWList, Version);
        QVERIFY2(Row >= 0, qPrintable(Version));
        W->lvFWList->setCurrentItem(W->lvFWList->topLevelItem(Row));
        // The enabling rule runs when the program is idle; tests run it here.
        W->InitiateAction();
    }
    // How many times the device received Command since Sent was last cleared.
    size_t Count(uint8_t Command) const { return size_t(std::count(Sent.begin(), Sent.end(), Command)); }

private slots:
    // Each test starts with new recorders, a rig with no devices, an empty user firmware folder
    // and no hooks.
    void init()
    {
        Messages = std::make_unique<TMessageRecorder>();
        UI = std::make_unique<tvxtest::TRecordingUI>();
        Rig = std::make_unique<tvxtest::TSimRig>();
        fs::remove_all(UserFolder());
        fs::create_directories(UserFolder());
        Sent.clear();
        Cleaned.clear();
        OnCommand = nullptr;
    }
    void cleanup()
    {
        // The dialog is destroyed first, while the product and the rig its manager was built on
        // still exist.
        W.reset();
        Selected = {};
        Rig.reset();
        UI.reset();
        Messages.reset();
    }

    // Rows list only the containers whose product ID matches the device, whether it is in
    // application mode or in the bootloader, wherever they sit below the user folder.
    void listing_data()
    {
        QTest::addColumn<QString>("Model");
        QTest::addColumn<bool>("Bootloader");
        QTest::addColumn<int>("PID");
        QTest::addColumn<QString>("Version");
        QTest::addColumn<QStringList>("Expected");
        // Sorted as texts, the larger first: 2.2.805 before 10.0.1.
        const QStringList Sorrel = {"2.2.805|27 Apr, 2011|CorvelFWF.cfw", "10.0.1|09 Mar, 2015|a/b/ten.cfw"};
        QTest::newRow("application mode, nested folders") << "7107" << false << 0x7107 << "2.2.776" << Sorrel;
        QTest::newRow("bootloader naming 0x7107 in its details")
            << "7107" << true << 0x7107 << "(not available)" << Sorrel;
        // An empty Version skips the label check for this row.
        QTest::newRow("another product of the vendor")
            << "7201" << false << 0x7201 << "" << QStringList({"1.0.12|29 Feb, 2012|a/other.cfw"});
    }
    void listing()
    {
        QFETCH(QString, Model);
        QFETCH(bool, Bootloader);
        QFETCH(int, PID);
        QFETCH(QString, Version);
        QFETCH(QStringList, Expected);
        Install(Shipped, "CorvelFWF.cfw");
        Install(Ten, "a/b/ten.cfw");
        Install(Other, "a/other.cfw");
        // This file has the container extension but plain text content, and no expected row names
        // it.
        tvxtest::WriteFile(UserFolder() / "a/b/notacontainer.cfw", "just text");
        Plug(Model.toStdString(), Bootloader);
        Open(PID, "S1", Bootloader);

        QVERIFY(W->Product());
        if (!Version.isEmpty()) QCOMPARE(W->lblCurFirmwareVers->text(), Version);
        QCOMPARE(W->sbFirmware->currentMessage(), QStringLiteral("Selecting Firmware..."));
        QCOMPARE(Rows(W->lvFWList, true), Expected);
        // The last row has the focus mark but nothing is chosen.
        QCOMPARE(W->lvFWList->currentItem(), W->lvFWList->topLevelItem(W->lvFWList->topLevelItemCount() - 1));
        QVERIFY(W->lvFWList->selectedItems().isEmpty());
        QCOMPARE(W->lvFWHistory->topLevelItemCount(), 0);
        // The enabling rule is run by hand here: with no row chosen, Update stays off, the bar
        // stays hidden and Cancel keeps its caption.
        W->InitiateAction();
        QVERIFY(!W->btnUpdate->isEnabled());
        QVERIFY(W->pbStatus->isHidden());
        QCOMPARE(W->btnCancel->text(), QStringLiteral("Cancel"));
    }

    void shippedFolderIsListedToo()
    {
        // The test needs a shipped folder that holds the shipped container; without one it is
        // skipped rather than failed.
        const std::string System = GetSystemFirmwareFolder(false);
        if (System.empty() || !fs::exists(fs::path(System) / "CorvelFWF.cfw"))
            QSKIP("no shipped firmware folder beside this build");
        Plug("7107", false);
        Open(0x7107);
        // Without UserOnly, Rows keeps full paths, so the row is matched using the shipped
        // folder's path.
        QVERIFY(Rows(W->lvFWList)
                    .contains(QStringLiteral("2.2.805|27 Apr, 2011|") +
                              QString::fromStdString((fs::path(System) / "CorvelFWF.cfw").string())));
    }

    void productMatching_data()
    {
        QTest::addColumn<int>("PID");
        QTest::addColumn<QString>("Serial");
        QTest::addColumn<bool>("Bootloader");
        QTest::addColumn<bool>("Found");
        // Only the device plugged as "S1" in application mode with 0x7107 exists. The serial
        // compares without regard to case, while a different product ID, serial or bootloader flag
        // finds nothing.
        QTest::newRow("same device") << 0x7107 << "S1" << false << true;
        QTest::newRow("serial in other case") << 0x7107 << "s1" << false << true;
        QTest::newRow("other serial") << 0x7107 << "S2" << false << false;
        QTest::newRow("other product ID") << 0x7105 << "S1" << false << false;
        QTest::newRow("bootloader flag differs") << 0x7107 << "S1" << true << false;
    }
    void productMatching()
    {
        QFETCH(int, PID);
        QFETCH(QString, Serial);
        QFETCH(bool, Bootloader);
        QFETCH(bool, Found);
        Install(Ten, "ten.cfw");
        Plug("7107", false);
        Open(PID, Serial.toStdString(), Bootloader);
        QCOMPARE(W->Product() != nullptr, Found);
        QCOMPARE(W->lvFWList->topLevelItemCount() > 0, Found);
        // With no product found, the list stays empty and no firmware version is shown.
        if (!Found) QVERIFY(W->lblCurFirmwareVers->text().isEmpty());
    }

    void selectionShowsHistoryAndEnablesUpdate()
    {
        Install(Shipped, "CorvelFWF.cfw");
        Install(Ten, "ten.cfw");
        Plug("7107", false);
        Open(0x7107);
        Select("2.2.805");
        const QStringList History = Rows(W->lvFWHistory);
        // The shipped container's history has 13 entries, with its own version first and the
        // original release last.
        QCOMPARE(History.size(), 13);
        QCOMPARE(History.first(), QStringLiteral("2.2.805|Fixed issue with FilteredAudio"));
        QCOMPARE(History[1], QStringLiteral("2.2.786|Fix issue with Sorrel body Red LED setting"));
        QCOMPARE(History.last(), QStringLiteral("1.1.472|Original Release"));
        W->InitiateAction();
        QVERIFY(W->btnUpdate->isEnabled());

        // Choosing another row replaces the history with that container's entries.
        Select("10.0.1");
        QCOMPARE(Rows(W->lvFWHistory),
                 QStringList({"9.1.2|A release numbered past nine", "10.0.1|Tenth major release"}));

        // Clearing the selection empties the history and, once the rule runs, disables Update.
        W->lvFWList->clearSelection();
        QCOMPARE(W->lvFWHistory->topLevelItemCount(), 0);
        W->InitiateAction();
        QVERIFY(!W->btnUpdate->isEnabled());
    }

    void completeUpdate_data()
    {
        QTest::addColumn<bool>("Bootloader");
        QTest::newRow("from application mode") << false;
        QTest::newRow("from the bootloader") << true;
    }
    void completeUpdate()
    {
        QFETCH(bool, Bootloader);
        Install(Ten, "ten.cfw");
        Plug("7107", Bootloader);
        Open(0x7107, "S1", Bootloader);
        // Only non-empty texts are kept, because clearing the status bar also emits messageChanged
        // with an empty string.
        QStringList States;
        connect(W->sbFirmware, &QStatusBar::messageChanged, [&](const QString& M) {
            if (!M.isEmpty()) States << M;
        });
        QList<int> Values;
        connect(W->pbStatus, &QProgressBar::valueChanged, [&](int V) { Values << V; });
        // What the window shows while the pages go.
        QString CancelCaption;
        bool UpdateEnabled = true, BarVisible = false;
        // Takes a snapshot of the window at the first page written. Once CancelCaption is set,
        // later pages leave the snapshot alone.
        OnCommand = [&](uint8_t Command) {
            if (Command != cmdWriteFirmwarePage || !CancelCaption.isEmpty()) return;
            CancelCaption = W->btnCancel->text();
            UpdateEnabled = W->btnUpdate->isEnabled();
            BarVisible = W->pbStatus->isVisible();
        };
        Select("10.0.1");
        W->btnUpdate->click();

        QCOMPARE(Messages->Texts(), QStringList({"Firmware updated succesfully."}));
        // Success is reported through Messages as an information box, and nothing goes to UI.
        QCOMPARE(Messages->Requests().front().Type, TMsgDlgType::mtInformation);
        QCOMPARE(W->result(), int(QDialog::Accepted));
        QVERIFY(!W->isVisible());
        QVERIFY(UI->Messages().empty());
        QCOMPARE(States, AllStages);
        QCOMPARE(CancelCaption, QStringLiteral("Abort"));
        QVERIFY(!UpdateEnabled);
        QVERIFY(BarVisible);
        // Fed page by page up to the end.
        QVERIFY(Values.size() > 50);
        QCOMPARE(*std::max_element(Values.begin(), Values.end()), 100);
        // The enter-bootloader command is sent only when the device starts in application mode.
        QCOMPARE(Count(cmdEnterBootloader), size_t(Bootloader ? 0 : 1));
        // The driver cleaner is called exactly once, with this vendor and mask.
        QCOMPARE(Cleaned, (std::vector<std::pair<uint16_t, std::string>>{{0x2958, "PID_2222*"}}));

        // After the restart the dialog holds the device again, back in application mode with the
        // new version on its label.
        TmcHIDProduct* P = W->Product();
        QVERIFY(P);
        QVERIFY(!P->GetIsBootloader());
        QCOMPARE(P->GetFirmwareVersionStr(), std::string("10.0.1"));
        QCOMPARE(W->lblCurFirmwareVers->text(), QStringLiteral("10.0.1"));
        QVERIFY(!Rig->Device(Id).InBootloader());
        QCOMPARE(W->btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(W->pbStatus->isHidden());
    }

    void bootloaderNeverAppears()
    {
        Install(Ten, "ten.cfw");
        Plug("7107", false);
        Open(0x7107);
        // NoReenum is set before the update, so the device never comes back after being told to
        // enter the bootloader. UI then shows the restart message, the dialog is rejected and
        // closes, and no firmware write begins.
        Rig->Device(Id).Faults().NoReenum = true;
        Select("10.0.1");
        W->btnUpdate->click();
        QCOMPARE(UI->Messages(), std::vector<std::string>{"Could not restart device."});
        QVERIFY(Messages->Requests().empty());
        QVERIFY(!W->isVisible());
        QCOMPARE(W->result(), int(QDialog::Rejected));
        QCOMPARE(Count(cmdBeginFirmwareWrite), size_t(0));
    }

    void restartNeverReturns()
    {
        Install(Ten, "ten.cfw");
        Plug("7107", false);
        Open(0x7107);
        // NoReenum is set only once the restart command is seen, so every page is written but the
        // device does not return. The dialog stays open with Cancel, the list and Update usable
        // again.
        OnCommand = [this](uint8_t Command) {
            if (Command == cmdRestart) Rig->Device(Id).Faults().NoReenum = true;
        };
        Select("10.0.1");
        W->btnUpdate->click();
        QCOMPARE(UI->Messages(), std::vector<std::string>{"Could not restart device."});
        QVERIFY(Messages->Requests().empty());
        QVERIFY(W->isVisible());
        QCOMPARE(W->btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(W->pbStatus->isHidden());
        QVERIFY(W->lvFWList->isEnabled());
        W->InitiateAction();
        QVERIFY(W->btnUpdate->isEnabled());
    }

    // The request reaches the dialog through its event loop while the pages
    // go, so it also shows the window keeps taking events.
    void abortWhileWritingThenFinish_data()
    {
        QTest::addColumn<QString>("How");
        QTest::newRow("Abort button") << "btnCancel";
        QTest::newRow("closing the window") << "reject";
    }
    void abortWhileWritingThenFinish()
    {
        QFETCH(QString, How);
        Install(Ten, "ten.cfw");
        Plug("7107", false);
        Open(0x7107);
        // Counts the pages written. At the fifth, the abort is queued so that it arrives through
        // the dialog's event loop during the write rather than inside the hook.
        int Pages = 0;
        OnCommand = [&](uint8_t Command) {
            if (Command != cmdWriteFirmwarePage || ++Pages != 5) return;
            if (How == QLatin1String("btnCancel"))
                QMetaObject::invokeMethod(W->btnCancel, &QPushButton::click, Qt::QueuedConnection);
            else
                QMetaObject::invokeMethod(W.get(), &QDialog::reject, Qt::QueuedConnection);
        };
        Select("10.0.1");
        W->btnUpdate->click();

        QVERIFY(W->isVisible());
        // Stopped after the page under way when the request came.
        QCOMPARE(Pages, 5);
        QCOMPARE(Messages->Texts().size(), 1);
        QVERIFY2(Messages->Texts().first().startsWith("Firmware update aborted after 5 pages were written."),
                 qPrintable(Messages->Texts().first()));
        // An abort after pages were written sends no restart, so the device stays in the
        // bootloader and the dialog's product reports that.
        QCOMPARE(Count(cmdRestart), size_t(0));
        QVERIFY(Rig->Device(Id).InBootloader());
        QVERIFY(W->Product() && W->Product()->GetIsBootloader());
        QCOMPARE(W->btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(W->pbStatus->isHidden());

        // Another run finishes the job from the bootloader.
        OnCommand = nullptr;
        // Sent and Messages are cleared so that the second run is judged on its own; starting from
        // the bootloader, no enter command is needed.
        Sent.clear();
        Messages->Clear();
        W->InitiateAction();
        QVERIFY(W->btnUpdate->isEnabled());
        W->btnUpdate->click();
        QCOMPARE(Messages->Texts(), QStringList({"Firmware updated succesfully."}));
        QCOMPARE(Count(cmdEnterBootloader), size_t(0));
        QCOMPARE(W->result(), int(QDialog::Accepted));
        QVERIFY(!Rig->Device(Id).InBootloader());
        QCOMPARE(W->Product()->GetFirmwareVersionStr(), std::string("10.0.1"));
    }

    // Mended: an abort while waiting for the bootloader let the wait run its
    // 500 passes, then the dialog closed with "Could not restart device.".
    // Nothing is erased yet: the wait ends within a pass and the dialog
    // stays open with its controls restored.
    void abortWhileWaitingForTheBootloader_data()
    {
        QTest::addColumn<QString>("How");
        QTest::newRow("Abort button") << "btnCancel";
        QTest::newRow("closing the window") << "reject";
    }
    void abortWhileWaitingForTheBootloader()
    {
        QFETCH(QString, How);
        Install(Ten, "ten.cfw");
        Plug("7107", false);
        Open(0x7107);
        Rig->Device(Id).Faults().NoReenum = true;
        // OnStep runs at each pass of the bootloader wait. The abort issued on the first pass must
        // end the wait, so Steps is 1.
        UI->OnStep = [&] {
            if (How == QLatin1String("btnCancel"))
                W->btnCancel->click();
            else
                W->reject();
        };
        Select("10.0.1");
        W->btnUpdate->click();
        UI->OnStep = nullptr;

        QCOMPARE(UI->Steps(), 1);
        QVERIFY(UI->Messages().empty());
        QCOMPARE(Messages->Texts().size(), 1);
        QVERIFY2(Messages->Texts().first().startsWith(
                     "Firmware update aborted while waiting for the bootloader; nothing was erased."),
                 qPrintable(Messages->Texts().first()));
        QVERIFY(W->isVisible());
        QCOMPARE(W->btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(W->pbStatus->isHidden());
        // The device was told once to enter the bootloader, but no write began, so its application
        // is still valid.
        QCOMPARE(Count(cmdEnterBootloader), size_t(1));
        QCOMPARE(Count(cmdBeginFirmwareWrite), size_t(0));
        QVERIFY(Rig->Device(Id).ApplicationValid());
    }

    // The basic dialog has no Abort button; closing its window aborts.
    void basicDialogAbortWhileWaitingForTheBootloader()
    {
        Plug("7107", false);
        auto Manager = NewManager();
        // The manager is moved into the dialog, which then owns it.
        TformFirmwareBasic Basic(nullptr, std::move(Manager));
        ComPtr<IcvProduct> P = TFakeProduct::Make("Sorrel 65", 0x7107, 1, "S1");
        Basic.SetProduct(P.get());
        Basic.show();
        Basic.afneFirmware->setText(QString::fromStdString(Ten.string()));
        // The device never reappears in the bootloader, so the wait runs and OnStep closes the
        // window at its first pass.
        Rig->Device(Id).Faults().NoReenum = true;
        UI->OnStep = [&] { Basic.reject(); };
        Basic.btnDownloadFirmware->click();
        UI->OnStep = nullptr;
        QCOMPARE(UI->Steps(), 1);
        QVERIFY(UI->Messages().empty());
        QCOMPARE(Messages->Texts().size(), 1);
        QVERIFY2(
            Messages->Texts().first().startsWith("Firmware update aborted while waiting for the bootloader"),
            qPrintable(Messages->Texts().first()));
        QVERIFY(Basic.isVisible());
        // After the abort, the download button is usable again.
        QVERIFY(Basic.btnDownloadFirmware->isEnabled());
        QCOMPARE(Count(cmdBeginFirmwareWrite), size_t(0));
    }

    void refusedBeforeAnythingIsSent_data()
    {
        QTest::addColumn<QString>("Case");
        QTest::addColumn<QString>("Version");
        QTest::addColumn<QString>("Message");
        QTest::newRow("file removed after listing") << "removed"
                                                    << "10.0.1"
                                                    << "Invalid file name or file does not exist.";
        QTest::newRow("image too large") << "oversized"
                                         << "9.9.999"
                                         << "Firmware image is too large for this device.";
    }
    void refusedBeforeAnythingIsSent()
    {
        QFETCH(QString, Case);
        QFETCH(QString, Version);
        QFETCH(QString, Message);
        // The removed case installs a normal container and deletes it after the list is built, so
        // the row exists but the file does not. The oversized case keeps a file too large for the
        // device.
        const fs::path File = Install(Case == QLatin1String("removed") ? Ten : Oversized, "fw.cfw");
        Plug("7107", false);
        Open(0x7107);
        if (Case == QLatin1String("removed")) fs::remove(File);
        Select(Version);
        // Cleared after selecting, so only commands caused by the click are counted; none may be
        // sent.
        Sent.clear();
        W->btnUpdate->click();
        QCOMPARE(Messages->Texts(), QStringList({Message}));
        QCOMPARE(Count(cmdEnterBootloader) + Count(cmdBeginFirmwareWrite) + Count(cmdWriteFirmwarePage),
                 size_t(0));
        QVERIFY(W->isVisible());
        QVERIFY(!Rig->Device(Id).InBootloader());
        QCOMPARE(W->btnCancel->text(), QStringLiteral("Cancel"));
        QVERIFY(W->pbStatus->isHidden());
    }

    void basicDialog_data()
    {
        QTest::addColumn<bool>("Device");
        QTest::addColumn<QString>("File");
        QTest::addColumn<QString>("Message");
        QTest::addColumn<QString>("Version"); // the device's afterwards
        QTest::newRow("no device") << false << "ten"
                                   << "No product selected."
                                   << "2.2.776";
        QTest::newRow("no such file") << true << "missing"
                                      << "Invalid file name or file does not exist"
                                      << "2.2.776";
        QTest::newRow("update") << true << "ten"
                                << "Firmware update succesfully."
                                << "10.0.1";
    }
    void basicDialog()
    {
        QFETCH(bool, Device);
        QFETCH(QString, File);
        QFETCH(QString, Message);
        QFETCH(QString, Version);
        Plug("7107", false);
        auto Manager = NewManager();
        // Kept before the move so that the test can query the manager the dialog now owns.
        TmcHIDManager* M = Manager.get();
        TformFirmwareBasic Basic(nullptr, std::move(Manager));
        ComPtr<IcvProduct> P = TFakeProduct::Make("Sorrel 65", 0x7107, 1, "S1");
        // The no-device row passes a null product even though the device is plugged, so the
        // manager still sees one product.
        Basic.SetProduct(Device ? P.get() : nullptr);
        Basic.show();
        Basic.afneFirmware->setText(File == QLatin1String("ten")
                                        ? QString::fromStdString(Ten.string())
                                        : QString::fromStdString((UserFolder() / "missing.cfw").string()));
        Basic.btnDownloadFirmware->click();
        QCOMPARE(Messages->Texts(), QStringList({Message}));
        QVERIFY(Basic.isVisible());
        QVERIFY(Basic.btnDownloadFirmware->isEnabled());
        // In every row the manager sees exactly one device, in application mode; only the update
        // row changes its version.
        QCOMPARE(M->ProductCount(), 1);
        QCOMPARE(QString::fromStdString(M->GetProduct(0)->GetFirmwareVersionStr()), Version);
        QVERIFY(!M->GetProduct(0)->GetIsBootloader());
        // For the failing rows, neither the enter-bootloader command nor a firmware write was
        // sent.
        if (Version == QLatin1String("2.2.776"))
            QCOMPARE(Count(cmdEnterBootloader) + Count(cmdBeginFirmwareWrite), size_t(0));
    }
};

// The application object is created before the test so that the widgets have their application.
// qExec runs each private slot between init and cleanup, once per data row.
int main(int argc, char** argv)
{
    TTarnvoxApplication App(argc, argv);
    FirmwareDialogTest Test;
    return QTest::qExec(&Test, argc, argv);
}
#include "FirmwareDialogTest.moc"
