// The settings window on the real kit (libcvk.so registered in the test's
// registry) and emulated devices: devices present at start, plug and unplug,
// a joystick-button press on a Sorrel, a device in its bootloader.
#include <QAction>
#include <QMenu>
#include <QProcess>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

#include <memory>

#include "settings/TcvManager.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "settings/fmcConfig.h"
#include "product/fmcProduct.h"
#include "product/fmcProductDetails.h"
#include "product/fmcProductProps.h"
#include "product/umcActionEditorHook.h"
#include "shell/umcApplication.h"
#include "product/umcHIDProductFrame.h"
#include "shell/umcMessages.h"

using namespace tvx::devsim;

namespace {

// Milliseconds the QTRY_ checks wait for device events such as plugs, unplugs and reports to reach
// the window.
constexpr int Patience = 15000;

// Lists the chooser's entries in menu order and marks the checked one with "*", so one comparison
// covers both the entries and the selection.
QStringList EntryTexts(TfmConfig* W)
{
    QStringList Texts;
    for (QAction* A : W->popProducts->actions())
        Texts << A->text() + (A->isChecked() ? QStringLiteral("*") : QString());
    return Texts;
}

// Name of the product frame now shown, or an empty string when none is shown.
QString ShownFrame(TfmConfig* W)
{
    TmcHIDProductFrame* Frame = W->ProdForm()->ShownFrame();
    return Frame ? Frame->objectName() : QString();
}

// True only when a frame is shown, it has a hot spot of that name, and that hot spot is selected.
bool Selected(TfmConfig* W, const char* HotSpot)
{
    TmcHIDProductFrame* Frame = W->ProdForm()->ShownFrame();
    THotSpot* Spot = Frame ? Frame->Picture()->FindHotSpot(QLatin1String(HotSpot)) : nullptr;
    return Spot && Spot->Selected();
}

// An action record the device carries out at once: a command report of the
// joystick-button kind (payload word 0) with the given button mask.
std::string JoystickButtonRecord(int Mask)
{
    // Twenty-four hex digits plus the terminating null fill the buffer exactly. The mask goes low
    // byte first, e.g. 0x0010 makes the last six digits "001000".
    char Hex[25];
    std::snprintf(Hex, sizeof Hex, "010001090000000000%02X%02X%02X", 0, Mask & 0xFF, (Mask >> 8) & 0xFF);
    return Hex;
}

} // namespace

class SettingsKitTest : public QObject {
    Q_OBJECT

    std::unique_ptr<tvxtest::TempDir> Dir;
    // Device emulator running on its own thread and listening on a socket inside Dir.
    std::unique_ptr<TDevsimServerThread> Server;
    // Client on the same socket that plugs, unplugs and sends commands to emulated devices.
    std::unique_ptr<TDevsimClient> Devices;
    std::unique_ptr<TMessageRecorder> Messages;
    std::unique_ptr<TfmConfig> W;
    // Ids of devices still plugged, so cleanup can unplug whatever a test left behind.
    std::vector<int> Plugged;

    int Plug(const std::string& Model, const std::vector<std::string>& Options)
    {
        const int Id = Devices->Plug(Model, Options);
        Plugged.push_back(Id);
        return Id;
    }
    void Unplug(int Id)
    {
        Devices->Unplug(Id);
        // std::erase removes every occurrence of Id from the list.
        std::erase(Plugged, Id);
    }

private slots:
    void initTestCase()
    {
        Dir = std::make_unique<tvxtest::TempDir>();
        TServerOptions Options;
        Options.SocketPath = (Dir->path() / "devsim.sock").string();
        // Departure and re-enumeration delays for the emulated devices, in milliseconds.
        Options.LeaveDelayMs = 5;
        Options.ReenumDelayMs = 20;
        Server = std::make_unique<TDevsimServerThread>(Options);
        Devices = std::make_unique<TDevsimClient>(Options.SocketPath);
        // Exported here, once, so it is already set when each test creates its window.
        qputenv("TARNVOX_DEVSIM", QByteArray::fromStdString(Options.SocketPath));

        // Registers libcvk.so with tarnvox-regsvr. The whole case fails if registration does not
        // finish within 10 s or exits non-zero.
        QProcess Register;
        Register.start(QString::fromStdString((tvxtest::BinDir() / "tarnvox-regsvr").string()),
                       {QString::fromStdString((tvxtest::LibDir() / "libcvk.so").string())});
        QVERIFY(Register.waitForFinished(10000));
        QCOMPARE(Register.exitCode(), 0);
    }

    // A fresh recorder for each test, so message checks see only that test's messages.
    void init() { Messages = std::make_unique<TMessageRecorder>(); }

    void cleanup()
    {
        // The window goes first, so the unplug events below never reach a window from the finished
        // test.
        W.reset();
        // Iterates over a copy because Unplug erases from Plugged.
        for (int Id : std::vector<int>(Plugged))
            Unplug(Id);
        Messages.reset();
        UninstallErrorHandler();
    }

    void cleanupTestCase()
    {
        // The client is dropped before the server thread it talks to.
        Devices.reset();
        Server.reset();
    }

    void registeredKitWithoutDevices()
    {
        W = std::make_unique<TfmConfig>();
        QVERIFY2(Messages->Requests().empty(), qPrintable(Messages->Texts().join(u'\n')));
        // Even with no devices, the kit is connected and the window shows the placeholder name and
        // caption, with download and restore disabled.
        QVERIFY(W->HID()->Connected());
        QCOMPARE(W->btProduct->text(), QStringLiteral("No device connected"));
        QCOMPARE(W->RibbonCaption(), QStringLiteral("Zurovade 7G Settings"));
        QVERIFY(!W->acDownload->isEnabled());
        QVERIFY(!W->acRestoreProfile->isEnabled());
    }

    void devicePresentAtStart()
    {
        Plug("tabor", {"--serial", "TAB1"});
        W = std::make_unique<TfmConfig>();
        QVERIFY2(Messages->Requests().empty(), qPrintable(Messages->Texts().join(u'\n')));
        QCOMPARE(W->Products().size(), 1);
        const QString Name = cv::Description(W->Products().first().get());
        QVERIFY(!Name.isEmpty());
        QCOMPARE(EntryTexts(W.get()), QStringList({Name + u'*'}));
        QCOMPARE(W->RibbonCaption(), Name + QStringLiteral(" Configuration Program"));
        QCOMPARE(W->btProduct->text(), Name);
        QCOMPARE(ShownFrame(W.get()), QStringLiteral("fmTabor"));
        QVERIFY(W->acDownload->isEnabled());
        QTableWidget* Grid = W->ProdForm()->DetailsForm()->grProperties;
        // The details grid has 14 rows. Row 2 holds the serial and row 13 a True/False flag that
        // reads "True" for a bootloader unit in bootloaderDevice.
        QCOMPARE(Grid->rowCount(), 14);
        QCOMPARE(Grid->item(0, 1)->text(), Name);
        QCOMPARE(Grid->item(2, 1)->text(), QStringLiteral("TAB1"));
        QCOMPARE(Grid->item(3, 1)->text(), QStringLiteral("2958"));
        QCOMPARE(Grid->item(13, 1)->text(), QStringLiteral("False"));
    }

    void plugSelectsAndUnplugReturnsToTheFirst()
    {
        Plug("tabor", {"--serial", "TAB1"});
        W = std::make_unique<TfmConfig>();
        const QString Tabor = W->btProduct->text();
        const int Sorrel = Plug("sorrel", {"--serial", "SOR1"});
        // A newly plugged device is added and selected. With two devices the caption falls back to
        // the bare program name.
        QTRY_COMPARE_WITH_TIMEOUT(W->Products().size(), 2, Patience);
        QTRY_COMPARE_WITH_TIMEOUT(ShownFrame(W.get()), QStringLiteral("fmSorrel"), Patience);
        QCOMPARE(EntryTexts(W.get()).size(), 2);
        QVERIFY(EntryTexts(W.get()).last().endsWith(u'*'));
        QCOMPARE(W->RibbonCaption(), QStringLiteral("Tarnvox"));

        Unplug(Sorrel);
        // After the unplug, the remaining device is the only entry and is checked again, and its
        // caption returns.
        QTRY_COMPARE_WITH_TIMEOUT(EntryTexts(W.get()), QStringList({Tabor + u'*'}), Patience);
        QCOMPARE(ShownFrame(W.get()), QStringLiteral("fmTabor"));
        QCOMPARE(W->RibbonCaption(), Tabor + QStringLiteral(" Configuration Program"));
        QVERIFY2(Messages->Requests().empty(), qPrintable(Messages->Texts().join(u'\n')));
    }

    // Mended: a second unit of one model joined the first one's product, so
    // the chooser had one entry for both and the second could not be chosen.
    void twoUnitsOfOneModelAreTwoEntries()
    {
        Plug("tabor", {"--serial", "TAB1", "--no-usb-serial"});
        W = std::make_unique<TfmConfig>();
        const QString Name = W->btProduct->text();
        Plug("tabor", {"--serial", "TAB2", "--no-usb-serial"});
        QTRY_COMPARE_WITH_TIMEOUT(W->Products().size(), 2, Patience);
        // With two units of one model, each entry carries its serial in parentheses, and the
        // newest unit is checked.
        QCOMPARE(EntryTexts(W.get()),
                 QStringList({Name + QStringLiteral(" (TAB1)"), Name + QStringLiteral(" (TAB2)*")}));
        QCOMPARE(W->btProduct->text(), Name + QStringLiteral(" (TAB2)"));
        QTableWidget* Grid = W->ProdForm()->DetailsForm()->grProperties;
        QCOMPARE(Grid->item(2, 1)->text(), QStringLiteral("TAB2"));

        // Choosing the first entry moves the check mark and refreshes the same details grid to
        // TAB1.
        W->popProducts->actions().first()->trigger();
        QCOMPARE(EntryTexts(W.get()),
                 QStringList({Name + QStringLiteral(" (TAB1)*"), Name + QStringLiteral(" (TAB2)")}));
        QCOMPARE(W->btProduct->text(), Name + QStringLiteral(" (TAB1)"));
        QCOMPARE(Grid->item(2, 1)->text(), QStringLiteral("TAB1"));

        // The other unit goes: the one left needs no serial number to be told apart.
        Unplug(Plugged.back());
        QTRY_COMPARE_WITH_TIMEOUT(EntryTexts(W.get()), QStringList({Name + u'*'}), Patience);
        QCOMPARE(W->btProduct->text(), Name);
        QVERIFY2(Messages->Requests().empty(), qPrintable(Messages->Texts().join(u'\n')));
    }

    void pressOnTheSorrelSelectsItsButton()
    {
        const int Sorrel = Plug("sorrel", {"--serial", "SOR1"});
        W = std::make_unique<TfmConfig>();
        QCOMPARE(ShownFrame(W.get()), QStringLiteral("fmSorrel"));
        auto* Editor = dynamic_cast<TfmActionEditorPlaceholder*>(W->ProdForm()->ActionEditor());
        QVERIFY(Editor);

        // The "execute" command makes the emulated Sorrel carry out the record. Mask 0x0001 sets
        // bit 0, which maps to hot spot "button1" and button index 0.
        Devices->Command({"execute", std::to_string(Sorrel), JoystickButtonRecord(0x0001)});
        QTRY_VERIFY_WITH_TIMEOUT(Selected(W.get(), "button1"), Patience);
        // Selecting a button also switches the main pages to the configuration tab.
        QTRY_COMPARE(W->ProdForm()->apcMain->currentWidget(), W->ProdForm()->atsConfiguration);
        QCOMPARE(int(Editor->ShowActionsCalls.last().ObjectType), int(ot_Button));
        QCOMPARE(Editor->ShowActionsCalls.last().ObjectIndex, 0);

        // Index 4 is the stylus's own button: the selection is cleared.
        Devices->Command({"execute", std::to_string(Sorrel), JoystickButtonRecord(0x0010)});
        // Mask 0x0010 sets bit 4; the editor is then asked for actions of ot_none.
        QTRY_VERIFY_WITH_TIMEOUT(!Selected(W.get(), "button1"), Patience);
        QCOMPARE(int(Editor->ShowActionsCalls.last().ObjectType), int(ot_none));
        for (const char* Spot : {"button1", "button2", "button3", "button4", "button5"})
            QVERIFY(!Selected(W.get(), Spot));
    }

    void handlerErrorsReachTheErrorHandler()
    {
        Plug("tabor", {"--serial", "TAB1"});
        W = std::make_unique<TfmConfig>();
        // The throwing handler makes the exception leave the event handler. It must come back as
        // exactly one error message, and the product list must stay at one.
        W->HID()->OnProductAdded = [](IcvProduct*) { throw std::runtime_error("device list is full"); };
        const int Sorrel = Plug("sorrel", {"--serial", "SOR1"});
        QTRY_VERIFY_WITH_TIMEOUT(!Messages->Requests().empty(), Patience);
        QCOMPARE(Messages->Texts(), QStringList({"Tarnvox Error Message:device list is full"}));
        QCOMPARE(W->Products().size(), 1);
        // Later events still arrive.
        Unplug(Sorrel);
        // Routes additions to the window again. The next plug then proves that events still arrive
        // after the earlier exception.
        W->HID()->OnProductAdded = [this](IcvProduct* P) { W->HIDProductAdded(P); };
        Plug("sorrel", {"--serial", "SOR2"});
        QTRY_COMPARE_WITH_TIMEOUT(W->Products().size(), 2, Patience);
    }

    // Every row expects its model's own frame, the bootloader panel visible, hot spots disabled
    // and details row 13 "True".
    void bootloaderDevice_data()
    {
        QTest::addColumn<QString>("Model");
        QTest::addColumn<bool>("Bootloader");
        QTest::addColumn<QString>("Frame");
        // A unit in its bootloader tells the product ID of its application
        // from its stored details: its own model's picture, marked.
        QTest::newRow("Sorrel bootloader's ID") << "7102" << false << "fmSorrel";
        QTest::newRow("Sorrel sitting in its bootloader") << "sorrel" << true << "fmSorrel";
        QTest::newRow("Tabor sitting in its bootloader") << "7203" << true << "fmTabor";
    }

    void bootloaderDevice()
    {
        QFETCH(QString, Model);
        QFETCH(bool, Bootloader);
        QFETCH(QString, Frame);
        // The serial is built from the model name, with "-B" added for bootloader rows, e.g.
        // "BL-sorrel-B". Only those rows pass "--bootloader".
        std::vector<std::string> Options{"--serial", "BL-" + Model.toStdString() + (Bootloader ? "-B" : "")};
        if (Bootloader) Options.push_back("--bootloader");
        Plug(Model.toStdString(), Options);
        W = std::make_unique<TfmConfig>();
        QCOMPARE(W->Products().size(), 1);
        QCOMPARE(ShownFrame(W.get()), Frame);
        QVERIFY(!W->ProdForm()->pnBootloader->isHidden());
        QVERIFY(!W->ProdForm()->ShownFrame()->HotspotsEnabled());
        QTableWidget* Grid = W->ProdForm()->DetailsForm()->grProperties;
        QCOMPARE(Grid->rowCount(), 14);
        QCOMPARE(Grid->item(13, 1)->text(), QStringLiteral("True"));
        auto* Editor = dynamic_cast<TfmActionEditorPlaceholder*>(W->ProdForm()->ActionEditor());
        // A bootloader unit gives neither the action editor nor the properties panel a product.
        QVERIFY(!Editor->Product);
        QVERIFY(!W->ProdForm()->ProductProps()->Product());
    }
};

// Errors that leave event handlers are the application object's to show.
int main(int argc, char** argv)
{
    // Built before the test object, because QTEST_MAIN would create a plain application instead of
    // a TTarnvoxApplication.
    TTarnvoxApplication App(argc, argv);
    SettingsKitTest Test;
    return QTest::qExec(&Test, argc, argv);
}
#include "SettingsKitTest.moc"
