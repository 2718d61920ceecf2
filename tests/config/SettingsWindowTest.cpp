// The settings window and the product view on devices that the test makes up
// (the kit is not registered in the test's registry): device list and
// selection rules, captions, button presses on the picture, the bootloader
// notice, the details grid, the commands and their enabling, the close
// question, the position file and the crash report's lines.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTabWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

#include "FakeProduct.h"
#include "shell/TarnvoxProgram.h"
#include "settings/TcvManager.h"
#include "device/umcUtils.h"
#include "shell/dmcMain.h"
#include "settings/fmcConfig.h"
#include "product/fmcProduct.h"
#include "product/fmcProductDetails.h"
#include "product/fmcProductProps.h"
#include "product/umcActionEditorHook.h"
#include "shell/umcApplication.h"
#include "shell/umcAutostart.h"
#include "shell/umcCommandEditorHook.h"
#include "settings/umcConfigWindow.h"
#include "settings/umcFirmwareDialogHook.h"
#include "product/HotSpotImage.h"
#include "product/umcHIDProductFrame.h"
#include "shell/umcInstanceChannel.h"
#include "shell/umcMessages.h"
#include "product/umcProducts.h"
#include "shell/umcShell.h"
#include "shell/umcUpdaterHook.h"

using tvxcom::ComPtr;

namespace {

// dynamic_cast gives nullptr when the view's action editor is not a TfmActionEditorPlaceholder.
// Callers dereference the result directly, so they depend on the window having been built without
// an editor factory.
TfmActionEditorPlaceholder* Editor(TfmConfig* W)
{
    return dynamic_cast<TfmActionEditorPlaceholder*>(W->ProdForm()->ActionEditor());
}

// Returns one string per device-menu entry, in menu order, with a trailing "*" on the checked
// entry. A single comparison such as {"A", "B*"} then checks both the order and the selection.
QStringList EntryTexts(TfmConfig* W)
{
    QStringList Texts;
    for (QAction* A : W->popProducts->actions())
        Texts << A->text() + (A->isChecked() ? QStringLiteral("*") : QString());
    return Texts;
}

// Looks the name up only on the picture of the frame the product view currently shows. It returns
// nullptr when no frame is shown, so a device without a picture makes later dereferences fail.
THotSpot* HotSpot(TfmConfig* W, const char* Name)
{
    TmcHIDProductFrame* Frame = W->ProdForm()->ShownFrame();
    return Frame ? Frame->Picture()->FindHotSpot(QLatin1String(Name)) : nullptr;
}

// Gives an empty string for a cell that has no item. An unfilled row therefore compares equal to
// QString() instead of crashing the test.
QString GridText(QTableWidget* Grid, int Row, int Column)
{
    QTableWidgetItem* Item = Grid->item(Row, Column);
    return Item ? Item->text() : QString();
}

// A page with the action editor's five operations, as the editor offers them.
class TFakeEditorPage : public QWidget {
public:
    using QWidget::QWidget;
    // Each operation the window calls is appended here in call order.
    // actionEditorThroughItsFactory compares the whole list at once, so any extra, missing or
    // reordered call fails it.
    QStringList Calls;
    // Logs a null product as "SetProduct(none)" so that detaching can be told apart from attaching
    // a device.
    void SetProduct(IcvProduct* P) { Calls << (P ? "SetProduct" : "SetProduct(none)"); }
    void ShowActions(TObjectType T, int I, const QString&)
    {
        // Records the object type as a plain int together with the index. The hint text is
        // ignored.
        Calls << QStringLiteral("ShowActions %1 %2").arg(int(T)).arg(I);
    }
    // Always returns the non-empty name "Office". With this page installed, the test expects
    // acRestoreProfile to be enabled after UpdateActions.
    QString CurrentProfile() const { return QStringLiteral("Office"); }
    void RestoreProfile() { Calls << "RestoreProfile"; }
    bool ConfirmCloseProfile()
    {
        Calls << "ConfirmCloseProfile";
        // Returning false refuses the close, which is why FormCloseQuery is expected to return
        // false in the factory test.
        return false;
    }
};

} // namespace

class SettingsWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TMessageRecorder> Messages;
    // The window under test. cleanup destroys it before the message recorder, and NewWindow
    // replaces it.
    std::unique_ptr<TfmConfig> W;

    // A window on no kit; the creation's error is taken off the record.
    TfmConfig* NewWindow()
    {
        // Building the window without a registered manager records exactly one error message (see
        // the first test). Clearing the recorder afterwards lets each test count only the messages
        // its own steps cause.
        W = std::make_unique<TfmConfig>();
        Messages->Clear();
        return W.get();
    }

private slots:
    // Each test function gets a fresh recorder before any window exists, so messages from one test
    // never reach the next.
    void init() { Messages = std::make_unique<TMessageRecorder>(); }
    void cleanup()
    {
        // The order matters: the window goes first, then the recorder. After that, the firmware
        // dialog hooks are emptied and the error handler that window creation installs is removed,
        // so no test inherits them.
        W.reset();
        Messages.reset();
        SetFirmwareDialogHooks({});
        UninstallErrorHandler();
    }

    void withoutTheKitTheWindowOpensEmptyAfterTheError()
    {
        // The window is built directly rather than through NewWindow, so the creation error stays
        // on the record and can be inspected.
        W = std::make_unique<TfmConfig>();
        QVERIFY(ErrorHandlerInstalled());
        QCOMPARE(Messages->Requests().size(), size_t(1));
        const QString Text = Messages->Texts().first();
        QVERIFY2(Text.startsWith(QStringLiteral("Tarnvox Error Message:Cannot create cvk.cvManager: ")),
                 qPrintable(Text));
        QVERIFY(Text.contains(QStringLiteral("not registered")));

        // With no device, the window should show the plain "No device connected" caption and
        // generic titles. The device menu is empty, firmware and restore are disabled, the command
        // database stays enabled, device info is hidden and disabled, and no frame is shown.
        QCOMPARE(W->btProduct->text(), QStringLiteral("No device connected"));
        QVERIFY(!W->btProduct->font().bold());
        QCOMPARE(W->RibbonCaption(), QStringLiteral("Zurovade 7G Settings"));
        QCOMPARE(W->windowTitle(), QStringLiteral("Zurovade 7G Settings"));
        QVERIFY(W->popProducts->actions().isEmpty());
        QVERIFY(!W->acDownload->isEnabled());
        QVERIFY(!W->acRestoreProfile->isEnabled());
        QVERIFY(W->acCommandDB->isEnabled());
        QVERIFY(!W->acDeviceInfo->isEnabled());
        QVERIFY(!W->acDeviceInfo->isVisible());
        QVERIFY(!W->ProdForm()->ShownFrame());
    }

    void ribbonLayout()
    {
        NewWindow();
        QCOMPARE(W->atbMain->count(), 1);
        QCOMPARE(W->atbMain->tabText(0), QStringLiteral("Tarnvox"));
        // Each ribbon bar has a QLabel caption found by object name: the bar's name plus
        // "Caption".
        const char* Bars[][2] = {
            {"atbProduct", "Product"}, {"atbTools", "Tools"}, {"atbHelp", "Help"}, {"atbOptions", "Options"}};
        for (auto& [Name, Caption] : Bars) {
            auto* Label = W->findChild<QLabel*>(QLatin1String(Name) + QStringLiteral("Caption"));
            // The failure message is the bar's name, so a missing label says which bar lacks it.
            QVERIFY2(Label, Name);
            QCOMPARE(Label->text(), QLatin1String(Caption));
        }
        QCOMPARE(W->acWebSite->text(), QStringLiteral("&Orvane  Zorazo"));
        QCOMPARE(W->btProduct->toolTip(), QStringLiteral("Selected product (list connected devices)"));
        QCOMPARE(W->btProduct->menu(), W->popProducts);
        // InstantPopup makes a plain click on the product button open the device menu directly.
        QCOMPARE(W->btProduct->popupMode(), QToolButton::InstantPopup);
        // The application menu: Help (with its two entries), Close, Exit.
        const QList<QAction*> App = W->pmAppMenu->actions();
        // The application menu is expected to hold exactly three entries: a Help submenu
        // containing the web-site and web-update actions, then Close, then Exit.
        QCOMPARE(App.size(), 3);
        QCOMPARE(App[0]->text(), QStringLiteral("Help"));
        QVERIFY(App[0]->menu());
        QCOMPARE(App[0]->menu()->actions(), QList<QAction*>({W->acWebSite, W->acWebUpdate}));
        QCOMPARE(App[1], W->acClose);
        QCOMPARE(App[2], W->acExit);
        // Fixed sizes are checked here: a menu 150 wide, a 760x610 minimum window, and four status
        // panels. Only the first three panel widths are checked.
        QCOMPARE(W->pmAppMenu->width(), 150);
        QCOMPARE(W->minimumSize(), QSize(760, 610));
        QCOMPARE(W->StatusPanels.size(), 4);
        QCOMPARE(W->StatusPanels[0]->width(), 80);
        QCOMPARE(W->StatusPanels[1]->width(), 100);
        QCOMPARE(W->StatusPanels[2]->width(), 130);
    }

    void startWithTheDesktopSessionWritesAndRemovesTheEntry()
    {
        // Precondition: no autostart entry exists when the test starts. Otherwise the first click
        // would remove an entry instead of writing one.
        QVERIFY(!IsAutostartEnabled());
        NewWindow();
        auto* Button = W->findChild<QToolButton*>(QStringLiteral("btAutostart"));
        QVERIFY(Button);
        QVERIFY(Button->parentWidget()->objectName() == QLatin1String("atbOptions"));
        QVERIFY(!W->acAutostart->isChecked());
        QVERIFY(!Button->isChecked());

        // Clicking the ribbon button is expected to check both the button and acAutostart, and to
        // write an entry file that contains the running executable's path.
        Button->click();
        QVERIFY(IsAutostartEnabled());
        QVERIFY(W->acAutostart->isChecked());
        QVERIFY(Button->isChecked());
        const QString Entry = QString::fromStdString(AutostartEntryPath().string());
        QFile File(Entry);
        QVERIFY(File.open(QIODevice::ReadOnly));
        QVERIFY(File.readAll().contains(QCoreApplication::applicationFilePath().toUtf8()));
        File.close();

        // A new window shows what is on disk.
        NewWindow();
        QVERIFY(W->acAutostart->isChecked());
        // Triggering the action a second time must delete the entry file and uncheck the action.
        W->acAutostart->trigger();
        QVERIFY(!IsAutostartEnabled());
        QVERIFY(!QFile::exists(Entry));
        QVERIFY(!W->acAutostart->isChecked());
    }

    void startWithTheDesktopSessionReportsAFailure()
    {
        NewWindow();
        // A file where the autostart folder belongs makes writing fail.
        const QString Folder = QString::fromStdString(AutostartEntryPath().parent_path().string());
        // Any folder left by an earlier run is removed and its parent created. A plain file can
        // then take the folder's path, so writing the entry fails.
        QDir(Folder).removeRecursively();
        QDir().mkpath(QFileInfo(Folder).path());
        QFile Blocker(Folder);
        QVERIFY(Blocker.open(QIODevice::WriteOnly));
        Blocker.close();
        // The failed write must leave the action unchecked and report exactly one message.
        W->acAutostart->trigger();
        QVERIFY(!W->acAutostart->isChecked());
        QCOMPARE(Messages->Requests().size(), size_t(1));
        // Removing the blocker file restores a usable autostart folder for later tests.
        QVERIFY(QFile::remove(Folder));
    }

    void commandsReachTheTrayModuleAndTheDesktop()
    {
        QList<QUrl> Opened;
        // The shell opener, the updater and the command editor are replaced by counters. Each
        // command is triggered once and its counter checked, so nothing real is opened or run.
        SetShellOpenHook([&Opened](const QUrl& Url) {
            Opened << Url;
            return true;
        });
        int Checks = 0;
        struct TCounting : TUpdaterHook {
            int& Checks;
            explicit TCounting(int& C) : Checks(C) {}
            void CheckForUpdates() override { ++Checks; }
        };
        SetUpdaterFactory([&Checks](QObject*) { return std::make_unique<TCounting>(Checks); });
        int Editors = 0;
        SetCommandEditorHook([&Editors] { ++Editors; });
        {
            // The commands are exercised while a TdmMain object exists. It is destroyed at the end
            // of this block, before the hooks are reset.
            TdmMain Tray;
            NewWindow();
            W->acWebUpdate->trigger();
            QCOMPARE(Checks, 1);
            W->acWebSite->trigger();
            QCOMPARE(Opened.size(), 1);
            QCOMPARE(Opened.last(), QUrl(QLatin1String(OrvaneHomePage)));
            W->acCommandDB->trigger();
            QCOMPARE(Editors, 1);
            // The help button is expected to open a local file whose path contains "Doc".
            W->btHelp->click();
            QCOMPARE(Opened.size(), 2);
            QVERIFY(Opened.last().isLocalFile());
            QVERIFY(Opened.last().toLocalFile().contains(QStringLiteral("Doc")));
        }
        SetShellOpenHook(nullptr);
        SetUpdaterFactory(nullptr);
        SetCommandEditorHook(nullptr);
    }

    void actionEditorThroughItsFactory()
    {
        QPointer<TFakeEditorPage> Page;
        // The window calls the factory while it is being constructed. It expects the new page to
        // be parented to the configuration tab page, which the next checks confirm.
        SetActionEditorFactory([&Page](QWidget* Parent) {
            Page = new TFakeEditorPage(Parent);
            return new TmcActionEditorAdapter<TFakeEditorPage>(Page);
        });
        NewWindow();
        QVERIFY(Page);
        QCOMPARE(Page->parentWidget(), W->ProdForm()->atsConfiguration);
        ComPtr<IcvProduct> S = TFakeProduct::Make("Sorrel 7101", 0x7101, 5);
        W->HIDProductAdded(S.get());
        // Mask 2 has only bit 1 set, so the press selects the second button (index 1). The second
        // number in the recorded "ShowActions 1 1" is that index.
        W->HIDJSButtonEvent(S.get(), 2);
        W->UpdateActions();
        QVERIFY(W->acRestoreProfile->isEnabled());
        W->acRestoreProfile->trigger();
        // The close is refused because the fake page's ConfirmCloseProfile returns false.
        QVERIFY(!W->FormCloseQuery());
        // Each new device detaches the one before, even when there was none.
        QCOMPARE(Page->Calls, QStringList({"SetProduct(none)", "SetProduct(none)", "SetProduct",
                                           "ShowActions 1 1", "RestoreProfile", "ConfirmCloseProfile"}));
        // Destroying the window deletes the page it owns. QPointer then reads null, which proves
        // the ownership.
        W.reset();
        QVERIFY(!Page);
        SetActionEditorFactory(nullptr);
    }

    void captionFollowsTheNumberOfDevices()
    {
        TdmMain Tray;
        NewWindow();
        ComPtr<IcvProduct> A = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        ComPtr<IcvProduct> B = TFakeProduct::Make("Sorrel 7101", 0x7101, 2);
        // Trace of the caption: adding A shows A's name plus " Configuration Program", and adding
        // B gives the generic caption. Removing A shows B's name, and removing B returns to the
        // generic caption. The tray's configure action copies each caption with "..." appended.
        W->HIDProductAdded(A.get());
        QCOMPARE(W->RibbonCaption(), QStringLiteral("Tabor 7203 Configuration Program"));
        QCOMPARE(Tray.acConfigure->text(), QStringLiteral("Tabor 7203 Configuration Program..."));
        W->HIDProductAdded(B.get());
        QCOMPARE(W->RibbonCaption(), QStringLiteral("Tarnvox"));
        QCOMPARE(Tray.acConfigure->text(), QStringLiteral("Tarnvox..."));
        W->HIDProductRemoved(A.get());
        QCOMPARE(W->RibbonCaption(), QStringLiteral("Sorrel 7101 Configuration Program"));
        W->HIDProductRemoved(B.get());
        QCOMPARE(W->RibbonCaption(), QStringLiteral("Tarnvox"));
    }

    void plugSelectsTheNewDeviceAndUnplugTheFirstAgain()
    {
        NewWindow();
        ComPtr<IcvProduct> A = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        ComPtr<IcvProduct> B = TFakeProduct::Make("Sorrel 7101", 0x7101, 2);
        // The first device is selected automatically. The button turns bold with its name,
        // firmware download is enabled, and that device's frame is shown.
        W->HIDProductAdded(A.get());
        QCOMPARE(W->GetSelectedProduct(), A.get());
        QCOMPARE(W->btProduct->text(), QStringLiteral("Tabor 7203"));
        QVERIFY(W->btProduct->font().bold());
        QVERIFY(W->acDownload->isEnabled());
        QCOMPARE(W->ProdForm()->ShownFrame()->objectName(), QStringLiteral("fmTabor"));

        // A newly plugged device takes the selection from the old one. Both the menu mark and the
        // product view follow it.
        W->HIDProductAdded(B.get());
        QCOMPARE(EntryTexts(W.get()), QStringList({"Tabor 7203", "Sorrel 7101*"}));
        QCOMPARE(W->GetSelectedProduct(), B.get());
        QCOMPARE(W->ProdForm()->Product(), B.get());
        // Only the second picture is left in the picture panel.
        QCOMPARE(W->ProdForm()->ShownFrame()->objectName(), QStringLiteral("fmSorrel"));
        QCOMPARE(W->ProdForm()->pnPicture->findChildren<TmcHIDProductFrame*>().size(), 1);

        // Unplugging the selected device moves the selection back to the first remaining entry,
        // and its frame returns.
        W->HIDProductRemoved(B.get());
        QCOMPARE(EntryTexts(W.get()), QStringList({"Tabor 7203*"}));
        QCOMPARE(W->GetSelectedProduct(), A.get());
        QCOMPARE(W->ProdForm()->ShownFrame()->objectName(), QStringLiteral("fmTabor"));
        QCOMPARE(W->Products().size(), 1);

        // Removing the last device restores the same empty state a window on no kit starts in.
        W->HIDProductRemoved(A.get());
        QVERIFY(W->popProducts->actions().isEmpty());
        QCOMPARE(W->btProduct->text(), QStringLiteral("No device connected"));
        QVERIFY(!W->btProduct->font().bold());
        QVERIFY(!W->ProdForm()->ShownFrame());
        QVERIFY(!W->ProdForm()->Product());
        QVERIFY(!W->acDownload->isEnabled());
    }

    void removingAnotherDeviceKeepsTheSelection()
    {
        NewWindow();
        ComPtr<IcvProduct> A = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        ComPtr<IcvProduct> B = TFakeProduct::Make("Sorrel 7101", 0x7101, 2);
        W->HIDProductAdded(A.get());
        W->HIDProductAdded(B.get());
        // Choosing the first menu entry selects it, so B is plugged but not selected when it is
        // removed.
        W->popProducts->actions().first()->trigger();
        QCOMPARE(EntryTexts(W.get()), QStringList({"Tabor 7203*", "Sorrel 7101"}));
        W->HIDProductRemoved(B.get());
        QCOMPARE(EntryTexts(W.get()), QStringList({"Tabor 7203*"}));
        QCOMPARE(W->GetSelectedProduct(), A.get());
    }

    void removalOfADeviceAlreadyGone()
    {
        NewWindow();
        ComPtr<IcvProduct> A = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        ComPtr<IcvProduct> B = TFakeProduct::Make("Sorrel 7101", 0x7101, 2);
        W->HIDProductAdded(A.get());
        W->HIDProductAdded(B.get());
        // The event's product no longer tells its UID: the entry of the
        // device that has gone goes all the same.
        TFakeProduct::Of(B)->Valid = false;
        // A separate object with an empty name and zero ids stands in for the removal event. Both
        // it and B report invalid, yet B's entry is expected to go and A to stay selected.
        ComPtr<IcvProduct> Event = TFakeProduct::Make("", 0, 0);
        TFakeProduct::Of(Event)->Valid = false;
        W->HIDProductRemoved(Event.get());
        QCOMPARE(EntryTexts(W.get()), QStringList({"Tabor 7203*"}));
        QCOMPARE(W->Products().size(), 1);
        QCOMPARE(W->GetSelectedProduct(), A.get());
    }

    void unsupportedDeviceIsListedButNotShown()
    {
        NewWindow();
        ComPtr<IcvProduct> A = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        // PID 0x7FFE gets no frame. The device is listed, but plugging it does not take the
        // selection.
        ComPtr<IcvProduct> Odd = TFakeProduct::Make("Prototype & Co", 0x7FFE, 7);
        W->HIDProductAdded(A.get());
        W->HIDProductAdded(Odd.get());
        // Plugging it does not select it.
        QCOMPARE(W->GetSelectedProduct(), A.get());
        QCOMPARE(W->popProducts->actions().size(), 2);
        // Selecting it from the menu changes the selected product and the button text. The product
        // view keeps the previous device and frame.
        W->popProducts->actions().last()->trigger();
        QCOMPARE(W->GetSelectedProduct(), Odd.get());
        // The "&" is doubled so the button shows a literal ampersand instead of taking it as a
        // mnemonic.
        QCOMPARE(W->btProduct->text(), QStringLiteral("Prototype && Co"));
        QCOMPARE(W->ProdForm()->Product(), A.get());
        QCOMPARE(W->ProdForm()->ShownFrame()->objectName(), QStringLiteral("fmTabor"));
    }

    void physicalButtonsSelectHotSpots_data()
    {
        // Bit n of Mask stands for the button at index n, and when several bits are set the lowest
        // wins: 0x0006 is bits 1 and 2, so button2 at index 1. An empty Selected means button1 is
        // unselected. "keep" means the earlier selection stays and the editor is not called.
        // -32768 is bit 15 of a 16-bit mask read as a signed value.
        QTest::addColumn<int>("Mask");
        QTest::addColumn<QString>("Selected");
        QTest::addColumn<int>("Index");
        QTest::newRow("button 1") << 0x0001 << "button1" << 0;
        QTest::newRow("buttons 2 and 3 together: the lower") << 0x0006 << "button2" << 1;
        QTest::newRow("button 3 on the box") << 0x0004 << "button3" << 2;
        QTest::newRow("index 4: stylus button, nothing") << 0x0010 << "" << -1;
        QTest::newRow("index 5: nothing") << 0x0020 << "" << -1;
        QTest::newRow("no bit") << 0x0000 << "keep" << -1;
        QTest::newRow("bit 15 reads negative: ignored") << -32768 << "keep" << -1;
    }

    void physicalButtonsSelectHotSpots()
    {
        QFETCH(int, Mask);
        QFETCH(QString, Selected);
        QFETCH(int, Index);
        NewWindow();
        ComPtr<IcvProduct> S = TFakeProduct::Make("Sorrel 7101", 0x7101, 5, "SOR1");
        W->HIDProductAdded(S.get());
        // A hot spot chosen before: only the press may change it.
        W->HIDJSButtonEvent(S.get(), 0x0001);
        QVERIFY(HotSpot(W.get(), "button1")->Selected());
        // The press posts the page turn. Processing events lets it happen before the editor log is
        // cleared and the view is turned back to tab 0, where a later turn becomes visible.
        QCoreApplication::processEvents(); // the page turn it posted
        Editor(W.get())->ShowActionsCalls.clear();
        W->ProdForm()->apcMain->setCurrentIndex(0);

        // The press comes with another product object for the same device.
        ComPtr<IcvProduct> Same = TFakeProduct::Make("Sorrel 7101", 0x7101, 5, "SOR1");
        W->HIDJSButtonEvent(Same.get(), Mask);
        QCoreApplication::processEvents();
        const QStringList Buttons{"button1", "button2", "button3", "button4", "button5"};
        QStringList Now;
        // Collects which of the five button hot spots are selected after the press, in name order.
        for (const QString& B : Buttons)
            if (HotSpot(W.get(), qPrintable(B))->Selected()) Now << B;
        const auto& Calls = Editor(W.get())->ShowActionsCalls;
        if (Selected == QLatin1String("keep")) {
            QCOMPARE(Now, QStringList({"button1"}));
            QVERIFY(Calls.isEmpty());
            return;
        }
        QCOMPARE(Now, Selected.isEmpty() ? QStringList() : QStringList({Selected}));
        QVERIFY(!Calls.isEmpty());
        if (Selected.isEmpty()) {
            // Unselecting button1 lists nothing; nothing is selected after.
            QCOMPARE(int(Calls.last().ObjectType), int(ot_none));
            QCOMPARE(Calls.last().ObjectIndex, -1);
            QCOMPARE(W->ProdForm()->apcMain->currentWidget(), W->ProdForm()->atsDevice);
        } else {
            QCOMPARE(int(Calls.last().ObjectType), int(ot_Button));
            QCOMPARE(Calls.last().ObjectIndex, Index);
            QCOMPARE(Calls.last().Hint, HotSpot(W.get(), qPrintable(Selected))->Hint());
            QCOMPARE(W->ProdForm()->apcMain->currentWidget(), W->ProdForm()->atsConfiguration);
        }
    }

    void pressesOnOtherDevicesChangeNothing_data()
    {
        QTest::addColumn<QString>("Serial");
        QTest::addColumn<int>("PID");
        QTest::addColumn<bool>("Bootloader");
        // Each row differs from the selected device in exactly one respect: serial number, PID, or
        // bootloader flag.
        QTest::newRow("other serial number") << "SOR2" << 0x7101 << false;
        QTest::newRow("other model") << "SOR1" << 0x7103 << false;
        QTest::newRow("bootloader") << "SOR1" << 0x7101 << true;
    }

    void pressesOnOtherDevicesChangeNothing()
    {
        QFETCH(QString, Serial);
        QFETCH(int, PID);
        QFETCH(bool, Bootloader);
        NewWindow();
        ComPtr<IcvProduct> S = TFakeProduct::Make("Sorrel 7101", 0x7101, 5, "SOR1");
        W->HIDProductAdded(S.get());
        ComPtr<IcvProduct> Other = TFakeProduct::Make("Sorrel", PID, 6, Serial.toStdString(), Bootloader);
        // Such a device must not count as the selected one. Its press, with mask 1, must select no
        // hot spot and reach no editor.
        QVERIFY(!W->IsSelectedProduct(Other.get()));
        W->HIDJSButtonEvent(Other.get(), 0x0001);
        QVERIFY(!HotSpot(W.get(), "button1")->Selected());
        QVERIFY(Editor(W.get())->ShowActionsCalls.isEmpty());
    }

    void hotSpotClicks_data()
    {
        QTest::addColumn<QString>("Name");
        QTest::addColumn<int>("PID");
        QTest::addColumn<QString>("HotSpot");
        QTest::addColumn<int>("Type");
        QTest::addColumn<int>("Index");
        // Connector and speaker hot spots map to ot_none with index -1. Others map to their part
        // type and zero-based index, so led2 is ot_LED index 1.
        QTest::newRow("Treadle ps2Conn") << "Treadle" << 0x7301 << "ps2Conn" << int(ot_none) << -1;
        QTest::newRow("Link7G spk1") << "Link 7G" << 0x7601 << "spk1" << int(ot_none) << -1;
        QTest::newRow("Treadle usbConn") << "Treadle" << 0x7301 << "usbConn" << int(ot_System) << 0;
        QTest::newRow("Tabor mic1") << "Tabor" << 0x7203 << "mic1" << int(ot_Mic) << 0;
        QTest::newRow("Sorrel led2") << "Sorrel" << 0x7101 << "led2" << int(ot_LED) << 1;
    }

    void hotSpotClicks()
    {
        QFETCH(QString, Name);
        QFETCH(int, PID);
        QFETCH(QString, HotSpot);
        QFETCH(int, Type);
        QFETCH(int, Index);
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make(Name.toStdString(), PID, 3);
        W->HIDProductAdded(P.get());
        THotSpot* Spot = ::HotSpot(W.get(), qPrintable(HotSpot));
        QVERIFY(Spot);
        // The click goes through the hot spot's owning image, the same entry point a mouse click
        // uses.
        Spot->Owner()->ClickHotSpot(Spot);
        const auto& Calls = Editor(W.get())->ShowActionsCalls;
        QCOMPARE(Calls.size(), 1);
        QCOMPARE(int(Calls.last().ObjectType), Type);
        QCOMPARE(Calls.last().ObjectIndex, Index);
        // Clicking it again unselects it and lists nothing.
        Spot->Owner()->ClickHotSpot(Spot);
        QCOMPARE(Calls.size(), 2);
        QCOMPARE(int(Calls.last().ObjectType), int(ot_none));
        QCOMPARE(Calls.last().ObjectIndex, -1);
        QCOMPARE(Calls.last().Hint, QString());
    }

    void bootloaderShowsTheNoticeWithInactiveHotSpots_data()
    {
        QTest::addColumn<int>("PID");
        QTest::addColumn<QString>("Frame");
        // Bootloader PIDs get their own frames. A normal PID flagged as bootloader keeps the
        // normal frame but still shows the notice.
        QTest::newRow("Sorrel bootloader") << 0x7102 << "fmSorrelBL";
        QTest::newRow("7G bootloader") << 0x7002 << "fmCorvel7GBL";
        QTest::newRow("Sorrel stuck in its bootloader") << 0x7101 << "fmSorrel";
    }

    void bootloaderShowsTheNoticeWithInactiveHotSpots()
    {
        QFETCH(int, PID);
        QFETCH(QString, Frame);
        NewWindow();
        // The window is shown because QWidget::isVisible is false for every child of a hidden
        // window, and the notice panel's visibility is checked.
        W->show();
        ComPtr<IcvProduct> B = TFakeProduct::Make("Bootloader", PID, 9, "BL1", true);
        W->HIDProductAdded(B.get());
        TfmProduct* View = W->ProdForm();
        QCOMPARE(View->ShownFrame()->objectName(), Frame);
        QVERIFY(View->pnBootloader->isVisible());
        QCOMPARE(View->lbBootloader->text(), QStringLiteral("Missing Firmware"));
        QVERIFY(View->lbBootloader->font().bold());
        QCOMPARE(View->lbBootloader->font().pixelSize(), 16);
        QVERIFY(!View->ShownFrame()->HotspotsEnabled());
        QVERIFY(!View->ShownFrame()->Picture()->isEnabled());
        // The details page gets it; the action editor and the properties do not.
        QCOMPARE(View->DetailsForm()->Product(), B.get());
        // Row 13 is "Is Bootloader" in the details grid's fixed row order, so it reads "True"
        // here.
        QCOMPARE(GridText(View->DetailsForm()->grProperties, 13, 1), QStringLiteral("True"));
        QVERIFY(!Editor(W.get())->Product);
        QVERIFY(!View->ProductProps()->Product());
        QVERIFY(!View->ProductProps()->grProps->isEnabled());
        // A press reaches no hot spot while they are disabled.
        W->HIDJSButtonEvent(B.get(), 1);
        QVERIFY(Editor(W.get())->ShowActionsCalls.isEmpty());

        // A device with firmware afterwards: notice gone, hot spots active.
        ComPtr<IcvProduct> T = TFakeProduct::Make("Tabor 7203", 0x7203, 10);
        // A newly added device takes the selection, so the view switches to it and drops the
        // notice.
        W->HIDProductAdded(T.get());
        QVERIFY(!View->pnBootloader->isVisible());
        QVERIFY(View->ShownFrame()->HotspotsEnabled());
    }

    void detailsGrid()
    {
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1, "TAB-77");
        W->HIDProductAdded(P.get());
        QTableWidget* Grid = W->ProdForm()->DetailsForm()->grProperties;
        QVERIFY(Grid->isEnabled());
        // The grid holds fourteen name/value rows in this fixed order, with no editing allowed.
        const QStringList Expected[] = {{"Product Name", "Tabor 7203"},
                                        {"Manufacturer", "Orvane Zorazo"},
                                        {"Serial Number", "TAB-77"},
                                        {"Vendor ID", "2958"},
                                        {"Product ID", "7203"},
                                        {"Firmware Version", "1.2.3"},
                                        {"Hardware Version", "2.0"},
                                        {"Bootloader Version", "1.1.7"},
                                        {"Configurable Parts", "6"},
                                        {"Buttons", "3"},
                                        {"Leds", "2"},
                                        {"Has Microphone", "True"},
                                        {"Has Speaker", "False"},
                                        {"Is Bootloader", "False"}};
        QCOMPARE(Grid->rowCount(), 14);
        for (int Row = 0; Row < 14; ++Row) {
            QCOMPARE(GridText(Grid, Row, 0), Expected[Row][0]);
            QCOMPARE(GridText(Grid, Row, 1), Expected[Row][1]);
        }
        QVERIFY(Grid->columnWidth(0) >= 120);
        QCOMPARE(Grid->editTriggers(), QAbstractItemView::NoEditTriggers);
        // A device that has gone empties the grid the next time it is filled.
        TFakeProduct::Of(P)->Valid = false;
        W->ProdForm()->DetailsForm()->ShowDeviceInfo();
        QCOMPARE(Grid->rowCount(), 1);
        QVERIFY(!Grid->isEnabled());
        QCOMPARE(GridText(Grid, 0, 0), QString());
    }

    void firmwareUpgrade_data()
    {
        QTest::addColumn<bool>("Device");
        QTest::addColumn<int>("Keys");
        QTest::addColumn<QString>("Expected");
        // With no device the command warns. With a device, no modifiers or Ctrl alone open the
        // update dialog, and only Ctrl+Shift together opens the basic dialog.
        QTest::newRow("no device") << false << 0 << "warning";
        QTest::newRow("update dialog") << true << 0 << "update";
        QTest::newRow("Ctrl only") << true << int(Qt::ControlModifier) << "update";
        QTest::newRow("Ctrl and Shift: basic dialog")
            << true << int(Qt::ControlModifier | Qt::ShiftModifier) << "basic";
    }

    void firmwareUpgrade()
    {
        QFETCH(bool, Device);
        QFETCH(int, Keys);
        QFETCH(QString, Expected);
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        if (Device) W->HIDProductAdded(P.get());
        QStringList Opened;
        IcvProduct* Given = nullptr;
        SetFirmwareDialogHooks({[&](IcvProduct* Product, QWidget*) {
                                    Opened << "update";
                                    Given = Product;
                                },
                                [&](IcvProduct* Product, QWidget*) {
                                    Opened << "basic";
                                    Given = Product;
                                }});
        // KeyboardModifiers is replaceable, so the result does not depend on which keys are really
        // held during the run.
        W->KeyboardModifiers = [Keys] { return Qt::KeyboardModifiers(Keys); };
        // The command is run even while disabled, as a shortcut would.
        W->acDownload->setEnabled(true);
        W->acDownload->trigger();
        if (Expected == QLatin1String("warning")) {
            QVERIFY(Opened.isEmpty());
            // Exactly one warning is expected and no dialog hook runs.
            QCOMPARE(Messages->Texts(), QStringList({"No product selected."}));
            QCOMPARE(Messages->Requests().front().Type, TMsgDlgType::mtWarning);
        } else {
            QCOMPARE(Opened, QStringList({Expected}));
            // The chosen hook must receive the selected product.
            QCOMPARE(Given, P.get());
        }
    }

    void firmwarePlaceholderDialogs()
    {
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        W->HIDProductAdded(P.get());
        // With the hooks left empty, as cleanup leaves them, real modal dialogs are expected. They
        // are identified by object name.
        for (auto [Keys, Name] : {std::pair{Qt::KeyboardModifiers(), "fmFirmwareUpdate"},
                                  std::pair{Qt::KeyboardModifiers(Qt::ControlModifier | Qt::ShiftModifier),
                                            "formFirmwareBasic"}}) {
            W->KeyboardModifiers = [Keys] { return Keys; };
            QString Seen;
            // The zero timer fires inside the modal dialog's own event loop. It records the active
            // modal dialog's name and rejects it, so trigger can return.
            QTimer::singleShot(0, [&Seen] {
                if (auto* D = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                    Seen = D->objectName();
                    D->reject();
                }
            });
            W->acDownload->trigger();
            QCOMPARE(Seen, QLatin1String(Name));
        }
    }

    void restoreFollowsTheEditorsProfile()
    {
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        W->HIDProductAdded(P.get());
        // With the placeholder's empty profile, restore stays disabled right after the device is
        // added.
        QVERIFY(!W->acRestoreProfile->isEnabled());
        Editor(W.get())->FCurrentProfile = QStringLiteral("Default");
        W->show();
        // Enabling is polled after show, so it does not have to happen synchronously with setting
        // the profile.
        QTRY_VERIFY(W->acRestoreProfile->isEnabled());
        W->acRestoreProfile->trigger();
        QCOMPARE(Editor(W.get())->RestoreCount, 1);
    }

    void closeAsksTheViewFirst()
    {
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        W->HIDProductAdded(P.get());
        W->show();
        // The close command asks the editor first. false keeps the window visible, and true lets
        // it hide.
        Editor(W.get())->ConfirmAnswer = false;
        W->acClose->trigger();
        QVERIFY(W->isVisible());
        Editor(W.get())->ConfirmAnswer = true;
        W->acClose->trigger();
        QVERIFY(!W->isVisible());
        // With nothing edited no properties question was asked.
        QVERIFY(Messages->Requests().empty());
        // Shown again with its state intact.
        W->show();
        // Closing only hides the window: the selection survives into the next show.
        QCOMPARE(W->GetSelectedProduct(), P.get());
    }

    void minimiseHides()
    {
        NewWindow();
        W->show();
        W->setWindowState(Qt::WindowMinimized);
        // Minimising is expected to hide the window and clear the minimised flag, so the next show
        // does not come back minimised.
        QTRY_VERIFY(!W->isVisible());
        QVERIFY(!(W->windowState() & Qt::WindowMinimized));
    }

    void changedPropertiesAreAskedAbout_data()
    {
        QTest::addColumn<int>("Answer");
        QTest::addColumn<bool>("Closes");
        QTest::addColumn<bool>("StillModified");
        // Yes saves and closes, clearing the modified flag. No closes but leaves the edits marked
        // modified. Cancel keeps the window open.
        QTest::newRow("Yes saves") << int(mrYes) << true << false;
        QTest::newRow("No discards") << int(mrNo) << true << true;
        QTest::newRow("Cancel stays") << int(mrCancel) << false << true;
    }

    void changedPropertiesAreAskedAbout()
    {
        QFETCH(int, Answer);
        QFETCH(bool, Closes);
        QFETCH(bool, StillModified);
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        W->HIDProductAdded(P.get());
        TfmProductProps* Props = W->ProdForm()->ProductProps();
        // The third button's properties are shown, and editing row 1 marks them modified.
        Props->ShowProperties(ot_Button, 2);
        Props->grPropsEditCellDone(1, QStringLiteral("Option0"));
        // Sets the answer that the next question will receive.
        Messages->SetNextAnswer(TModalResult(Answer));
        QCOMPARE(W->FormCloseQuery(), Closes);
        QCOMPARE(Messages->Texts(),
                 QStringList({"Device properties have been modified. Do you want to save changes?"}));
        QCOMPARE(Messages->Requests().front().Buttons, TMsgDlgButtons::mbYesNoCancel);
        QCOMPARE(Props->Props().AnyModified(), StillModified);
    }

    void formSizeRoundTrip()
    {
        NewWindow();
        // The size file is "fmcConfig.ini" in the application data folder.
        const QString File = W->FormSizeFile();
        QCOMPARE(File, QString::fromStdString(GetMCAppDataFolder(true)) + QStringLiteral("fmcConfig.ini"));
        W->show();
        W->setGeometry(40, 50, 800, 640);
        QTRY_COMPARE(W->size(), QSize(800, 640));
        // Hiding is expected to have written the width and height by the time the file is read
        // back.
        W->hide();
        {
            QSettings Ini(File, QSettings::IniFormat);
            QCOMPARE(Ini.value(QStringLiteral("fmConfig/Width")).toInt(), 800);
            QCOMPARE(Ini.value(QStringLiteral("fmConfig/Height")).toInt(), 640);
        }
        // The old window is destroyed before the next is built, so only one window exists when the
        // file is read.
        W.reset();
        NewWindow();
        QCOMPARE(W->size(), QSize(800, 640));
        // A size below the minimum comes back at the minimum.
        {
            QSettings Ini(File, QSettings::IniFormat);
            // A width of 100 is below the 760 minimum. The next window must come back at the
            // minimum width.
            Ini.setValue(QStringLiteral("fmConfig/Width"), 100);
        }
        W.reset();
        NewWindow();
        QCOMPARE(W->width(), 760);
    }

    void crashReportLines()
    {
        NewWindow();
        std::vector<std::string> Lines;
        // With no device the report adds nothing.
        W->CrashReportLines(Lines);
        QVERIFY(Lines.empty());
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1, "TAB-77");
        W->HIDProductAdded(P.get());
        W->CrashReportLines(Lines);
        // Eight lines, each label padded to 16 characters before the colon. "Product Name" is 12
        // characters plus 4 spaces, and "Bootloader Vers" is 15 plus 1. Their order differs from
        // the details grid.
        const std::vector<std::string> Expected{
            "Product Name    :Tabor 7203", "Manufacturer    :Orvane Zorazo",
            "Product ID      :7203",       "Vendor ID       :2958",
            "Serial Number   :TAB-77",     "Firmware Vers   :1.2.3",
            "Bootloader Vers :1.1.7",      "Hardware Vers   :2.0"};
        QCOMPARE(Lines, Expected);
    }

    void desktopWithoutTrayAndSecondCopyShowTheRealWindow()
    {
        // Registers the configuration window factory that the program uses. It is reset after the
        // block.
        InstallConfigWindow();
        TProgramHooks Hooks;
        Hooks.LaunchWorker = [](const std::string&) {};
        Hooks.StopWorker = [] {};
        // With no tray available, starting the program is expected to show the window at once.
        Hooks.TrayAvailable = [] { return false; };
        Hooks.SplashTime = 0;
        {
            TTarnvoxProgram Program(Hooks);
            QVERIFY(Program.Start());
            auto* Window = qobject_cast<TfmConfig*>(ExistingConfigWindow());
            QVERIFY(Window);
            QVERIFY(Window->isVisible());
            Window->close();
            QVERIFY(!Window->isVisible());
            // A second copy asks this one to show its window again.
            QVERIFY(TInstanceChannel::RequestShow(QLatin1String(SingleInstanceMutexName)));
            QTRY_VERIFY(Window->isVisible());
            QCOMPARE(fmConfig(), Window);
            // Finish is expected to destroy the window, so none exists afterwards.
            Program.Finish();
            QVERIFY(!ExistingConfigWindow());
        }
        SetConfigWindowFactory(nullptr);
    }

    void shownPictureStartsWithNothingSelected_data()
    {
        // How a device goes and comes back, as the kit reports it.
        QTest::addColumn<QStringList>("Steps");
        QTest::newRow("unplugged and plugged in again") << QStringList{"remove", "add"};
        QTest::newRow("firmware update: bootloader, then the new firmware")
            << QStringList{"remove", "add bootloader", "remove", "add"};
        QTest::newRow("factory restore: the device restarts") << QStringList{"remove", "add"};
        QTest::newRow("another device shown in between") << QStringList{"add other", "select first"};
    }

    void shownPictureStartsWithNothingSelected()
    {
        QFETCH(QStringList, Steps);
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make("Sorrel 7101", 0x7101, 5, "SOR1");
        W->HIDProductAdded(P.get());
        // The picture widget is kept so the test can check that the same image is reused once the
        // device returns.
        THotSpotImage* Picture = W->ProdForm()->ShownFrame()->Picture();
        Picture->ClickHotSpot(HotSpot(W.get(), "button2"));
        QVERIFY(HotSpot(W.get(), "button2")->Selected());

        // Starts at P's UID. Each re-added device then gets a new UID (6, 7, ...) but keeps the
        // serial "SOR1".
        LONG Uid = 5;
        ComPtr<IcvProduct> Other;
        for (const QString& Step : Steps) {
            if (Step == QLatin1String("remove")) {
                // Marked invalid before removal, as a device that has really gone would report.
                TFakeProduct::Of(P)->Valid = false;
                W->HIDProductRemoved(P.get());
            } else if (Step == QLatin1String("add other")) {
                Other = TFakeProduct::Make("Tabor 7203", 0x7203, 99, "TAB1");
                W->HIDProductAdded(Other.get());
            } else if (Step == QLatin1String("select first")) {
                W->popProducts->actions().first()->trigger();
            } else {
                P = TFakeProduct::Make("Sorrel 7101", 0x7101, ++Uid, "SOR1",
                                       Step == QLatin1String("add bootloader"));
                W->HIDProductAdded(P.get());
            }
        }
        QCOMPARE(W->ProdForm()->ShownFrame()->objectName(), QStringLiteral("fmSorrel"));
        QCOMPARE(W->ProdForm()->ShownFrame()->Picture(), Picture);
        // After any of the sequences, no hot spot on the reused picture may still be selected.
        const QStringList Names{"mic1", "led1", "button1", "button2", "button3", "init1", "led2"};
        for (const QString& Name : Names)
            QVERIFY2(!HotSpot(W.get(), qPrintable(Name))->Selected(), qPrintable(Name));
        // The first click chooses the part.
        Editor(W.get())->ShowActionsCalls.clear();
        // The first click then selects button2 and logs a single call: ot_Button at index 1.
        Picture->ClickHotSpot(HotSpot(W.get(), "button2"));
        QVERIFY(HotSpot(W.get(), "button2")->Selected());
        QCOMPARE(Editor(W.get())->ShowActionsCalls.size(), 1);
        QCOMPARE(int(Editor(W.get())->ShowActionsCalls.last().ObjectType), int(ot_Button));
        QCOMPARE(Editor(W.get())->ShowActionsCalls.last().ObjectIndex, 1);
    }

    void withoutATrayClosingTheWindowEndsTheProgram_data()
    {
        QTest::addColumn<bool>("Tray");
        QTest::addColumn<bool>("ProfileLeft");
        QTest::addColumn<bool>("Ends");
        // With a tray, closing only hides. Without one it ends the program, unless the profile
        // question is refused.
        QTest::newRow("with a tray it only hides") << true << true << false;
        QTest::newRow("without a tray it ends the program") << false << true << true;
        QTest::newRow("without a tray, Cancel on the profile question") << false << false << false;
    }

    void withoutATrayClosingTheWindowEndsTheProgram()
    {
        QFETCH(bool, Tray);
        QFETCH(bool, ProfileLeft);
        QFETCH(bool, Ends);
        InstallConfigWindow();
        TProgramHooks Hooks;
        Hooks.LaunchWorker = [](const std::string&) {};
        Hooks.StopWorker = [] {};
        Hooks.TrayAvailable = [Tray] { return Tray; };
        Hooks.SplashTime = 0;
        {
            TTarnvoxProgram Program(Hooks);
            QVERIFY(Program.Start());
            auto* Window = qobject_cast<TfmConfig*>(fmConfig());
            QVERIFY(Window);
            ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
            Window->HIDProductAdded(P.get());
            Editor(Window)->ConfirmAnswer = ProfileLeft;
            Window->show();
            bool Closed = false;
            // Queued so the close runs inside the loop that Program.Exec starts.
            QTimer::singleShot(0, Window, [&] {
                Window->acClose->trigger();
                Closed = true;
            });
            // A loop the close did not end ends here, with another code.
            QTimer::singleShot(1500, qApp, [] { QCoreApplication::exit(7); });
            const int Code = Program.Exec();
            QVERIFY(Closed);
            QCOMPARE(Code, Ends ? 0 : 7);
            // The window is hidden exactly when the profile question was accepted, and the
            // question is asked once.
            QCOMPARE(Window->isVisible(), !ProfileLeft);
            QCOMPARE(Editor(Window)->ConfirmCount, 1);
            // Minimising hides the window only where the tray can bring it back.
            if (!Ends) {
                Window->show();
                Window->setWindowState(Qt::WindowMinimized);
                QCoreApplication::processEvents();
                QTest::qWait(50);
                // The window disappears after minimising only when a tray exists.
                QCOMPARE(Window->isVisible(), !Tray);
            }
            Program.Finish();
        }
        SetConfigWindowFactory(nullptr);
    }

    void f1OpensTheHelp()
    {
        QList<QUrl> Opened;
        SetShellOpenHook([&Opened](const QUrl& Url) {
            Opened << Url;
            return true;
        });
        NewWindow();
        W->show();
        QApplication::setActiveWindow(W.get());
        QVERIFY(QTest::qWaitForWindowActive(W.get()));
        // Wherever the focus is in the window.
        W->ProdForm()->apcMain->setFocus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F1);
        SetShellOpenHook(nullptr);
        QCOMPARE(Opened.size(), 1);
        // Help opens the local help contents file.
        QCOMPARE(Opened.first(), QUrl::fromLocalFile(TdmMain::HelpContentsPath()));
    }

    void ribbonMnemonics_data()
    {
        QTest::addColumn<int>("Key");
        QTest::addColumn<QString>("Effect");
        QTest::newRow("Alt+F: firmware upgrade") << int(Qt::Key_F) << "firmware";
        QTest::newRow("Alt+R: restore factory settings") << int(Qt::Key_R) << "restore";
        QTest::newRow("Alt+V: voice commands") << int(Qt::Key_V) << "voice commands";
        QTest::newRow("Alt+O: web site") << int(Qt::Key_O) << "web site";
        QTest::newRow("Alt+U: update check") << int(Qt::Key_U) << "update check";
        QTest::newRow("Alt+L: close") << int(Qt::Key_L) << "close";
        QTest::newRow("Alt+X: exit asks first") << int(Qt::Key_X) << "exit";
        QTest::newRow("Alt+P: device chooser") << int(Qt::Key_P) << "chooser";
    }

    void ribbonMnemonics()
    {
        QFETCH(int, Key);
        QFETCH(QString, Effect);
        QStringList Seen;
        SetShellOpenHook([&Seen](const QUrl&) {
            Seen << QStringLiteral("web site");
            return true;
        });
        struct TCounting : TUpdaterHook {
            QStringList& Seen;
            explicit TCounting(QStringList& S) : Seen(S) {}
            void CheckForUpdates() override { Seen << QStringLiteral("update check"); }
        };
        SetUpdaterFactory([&Seen](QObject*) { return std::make_unique<TCounting>(Seen); });
        SetCommandEditorHook([&Seen] { Seen << QStringLiteral("voice commands"); });
        // Only the update dialog hook is set, because the mnemonic runs with no modifiers.
        TFirmwareDialogHooks Dialogs;
        Dialogs.ShowFirmwareUpdate = [&Seen](IcvProduct*, QWidget*) { Seen << QStringLiteral("firmware"); };
        SetFirmwareDialogHooks(Dialogs);
        {
            TdmMain Tray;
            NewWindow();
            ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
            W->HIDProductAdded(P.get());
            Editor(W.get())->FCurrentProfile = QStringLiteral("Default");
            // Exit asks and, answered Cancel, leaves the program running.
            Editor(W.get())->ConfirmAnswer = Effect != QLatin1String("exit");
            W->show();
            QApplication::setActiveWindow(W.get());
            QVERIFY(QTest::qWaitForWindowActive(W.get()));
            QTRY_VERIFY(W->acRestoreProfile->isEnabled());
            bool MenuShown = false;
            // The chooser's popup is closed from a zero timer so its event loop returns and the
            // test goes on.
            connect(W->popProducts, &QMenu::aboutToShow, this, [&] {
                MenuShown = true;
                QTimer::singleShot(0, W->popProducts, &QMenu::close);
            });
            // A mnemonic presses its button as a click would, a moment later.
            QTest::keyClick(W.get(), Qt::Key(Key), Qt::AltModifier);
            // Each effect is polled because the button press arrives a moment after the key.
            if (Effect == QLatin1String("restore"))
                QTRY_COMPARE(Editor(W.get())->RestoreCount, 1);
            else if (Effect == QLatin1String("close"))
                QTRY_VERIFY(!W->isVisible());
            else if (Effect == QLatin1String("exit"))
                QTRY_COMPARE(Editor(W.get())->ConfirmCount, 1);
            else if (Effect == QLatin1String("chooser"))
                QTRY_VERIFY(MenuShown);
            else
                QTRY_COMPARE(Seen, QStringList{Effect});
        }
        SetShellOpenHook(nullptr);
        SetUpdaterFactory(nullptr);
        SetCommandEditorHook(nullptr);
    }

    void mnemonicsOfTheWindowAreUnique()
    {
        NewWindow();
        ComPtr<IcvProduct> P = TFakeProduct::Make("Tabor 7203", 0x7203, 1);
        W->HIDProductAdded(P.get());
        W->show();
        // Every ribbon button that shows has a mnemonic; no two controls of
        // the window that show at the same time share one.
        QMap<QChar, QString> Owners;
        // Takes the character after the first "&", lowercased. It returns false when there is no
        // such character, or when another control already owns that key, in which case it warns
        // with both owners.
        const auto Take = [&](const QString& Text, const QString& Owner) {
            const qsizetype At = Text.indexOf(u'&');
            if (At < 0 || At + 1 >= Text.size()) return false;
            const QChar Key = Text.at(At + 1).toLower();
            if (Owners.contains(Key))
                qWarning("%s and %s share Alt+%s", qPrintable(Owners[Key]), qPrintable(Owner),
                         qPrintable(QString(Key)));
            const bool Unique = !Owners.contains(Key);
            Owners[Key] = Owner;
            return Unique;
        };
        for (QToolButton* B : W->atpTarnvox->findChildren<QToolButton*>()) {
            // Hidden buttons are skipped, and so is the product button, whose text is a device
            // name.
            if (!B->isVisible() || B == W->btProduct) continue;
            QVERIFY2(Take(B->text(), B->objectName()), qPrintable(B->objectName()));
        }
        QTabBar* Tabs = W->ProdForm()->apcMain->tabBar();
        for (int I = 0; I < Tabs->count(); ++I)
            if (Tabs->tabText(I).contains(u'&')) QVERIFY2(Take(Tabs->tabText(I), Tabs->tabText(I)), "tab");
        QVERIFY(!Owners.contains(u'p')); // Alt+P is the device chooser's
    }

    void maskToIndex_data()
    {
        QTest::addColumn<int>("Mask");
        QTest::addColumn<int>("Index");
        // The index is the lowest set bit plus one, or 0 when no bit is set. 0x28 has bits 3 and
        // 5, giving 4, and 0x8000 gives 16. 0x10000 sets only bit 16, which is outside the range
        // counted, so it gives 0.
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("bit 0") << 1 << 1;
        QTest::newRow("bits 3 and 5") << 0x28 << 4;
        QTest::newRow("bit 15") << 0x8000 << 16;
        QTest::newRow("bit 16 only is out of range") << 0x10000 << 0;
    }

    void maskToIndex()
    {
        QFETCH(int, Mask);
        QFETCH(int, Index);
        QCOMPARE(MaskToIndex(Mask), Index);
    }
};

// Runs each private slot as a test, with init before it and cleanup after it.
QTEST_MAIN(SettingsWindowTest)
#include "SettingsWindowTest.moc"
