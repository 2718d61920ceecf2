// Every window of the configuration program at its default size, on a
// desktop of 1920 by 1080 (logical) pixels, with nothing cut and every button
// named for screen readers: the settings
// window of every model the emulator offers on each of its pages, each
// action-type page, the New Action dialog, the voice-command editor, both
// firmware dialogs, the update dialog in each of its states, the speech-
// program dialog and the about box. CTest runs it at scale 1 and 2 (QT_SCALE_FACTOR), and at a fractional
// scale with a larger font, as many desktops are set up.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "EditorTestSupport.h"
#include "FakeFetcher.h"
#include "LayoutCheck.h"
#include "UpdateTestKit.h"
#include "WebUpdate.h"
#include "common/TestEnv.h"
#include "device/umcUtils.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimModels.h"
#include "devsim/DevsimServer.h"
#include "editor/fCommandEditor.h"
#include "editor/fmcActionEditor.h"
#include "editor/fmcNewAction.h"
#include "fmcWebUpdate.h"
#include "fwdialogs/fmcFirmwareBasic.h"
#include "fwdialogs/fmcFirmwareUpdate.h"
#include "help/fmcAbout.h"
#include "product/fmcProduct.h"
#include "product/umcActionEditorHook.h"
#include "product/umcHIDProductFrame.h"
#include "settings/TcvManager.h"
#include "settings/fmcConfig.h"
#include "speech/fmcSpeechProgram.h"
#include "shell/umcApplication.h"
#include "shell/umcMessages.h"

using namespace tvx::devsim;
using tvxcom::ComPtr;

namespace {

constexpr int Patience = 15000;

// Lets the event loop run until it has nothing left to do, so that the
// enabling rules that run when it idles have run too.
void Idle(int Ms = 30)
{
    for (int Turn = 0; Turn < 3; ++Turn) {
        QEventLoop Loop;
        QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
        Loop.exec();
    }
}

QString Report(const QString& Where, const QStringList& Faults)
{
    return Where + QStringLiteral(":\n  ") + Faults.join(QStringLiteral("\n  "));
}

// Help texts may be longer than their panel: it scrolls.
const tvxtest::TLayoutRules Rules{{QStringLiteral("sbHelp")}};

// Collects the faults of each state a test walks through.
struct TFoundFaults {
    QStringList Lines;
    void Check(QWidget* Window, const QString& Where)
    {
        const QStringList Found = tvxtest::LayoutFaults(Window, Rules) + tvxtest::UnnamedButtons(Window);
        if (Found.isEmpty()) return;
        Lines << Report(Where, Found);
        // QTest cuts long messages: the whole list goes to the log.
        std::fprintf(stderr, "%s\n", qPrintable(Lines.last()));
    }
    QString Text() const
    {
        return QStringLiteral("%1 states show cut controls (listed above)").arg(Lines.size());
    }
};


} // namespace

class LayoutTest : public QObject {
    Q_OBJECT

    std::unique_ptr<tvxtest::TempDir> Dir;
    std::unique_ptr<TDevsimServerThread> Server;
    std::unique_ptr<TDevsimClient> Devices;
    std::unique_ptr<TMessageRecorder> Messages;

    void CheckPages(TfmConfig& W, const QString& Model, TFoundFaults& Faults)
    {
        for (int Page = 0; Page < W.ProdForm()->apcMain->count(); ++Page) {
            W.ProdForm()->apcMain->setCurrentIndex(Page);
            Idle();
            Faults.Check(&W, Model + QStringLiteral(", page ") + W.ProdForm()->apcMain->tabText(Page));
        }
    }

    // Each action-type page, shown for an action of the selected part.
    void CheckActionPages(TfmConfig& W, TfmActionEditor& E, const QString& Model, TFoundFaults& Faults)
    {
        W.ProdForm()->apcMain->setCurrentWidget(W.ProdForm()->atsConfiguration);
        // The picture's first button when it has one, else button 0 as a
        // press of it would show.
        E.ShowActions(ot_Button, 0, QStringLiteral("Push Button"));
        if (TmcHIDProductFrame* Frame = W.ProdForm()->ShownFrame())
            if (THotSpotImage* Picture = Frame->Picture())
                for (int I = 0; I < Picture->HotSpotCount(); ++I)
                    if (Picture->HotSpot(I)->Name().startsWith(QLatin1String("button"))) {
                        Picture->ClickHotSpot(Picture->HotSpot(I));
                        break;
                    }
        Idle();
        struct TPage {
            const char* Name;
            int Type;
            int Detail; // command type, or microphone volume action
        };
        const TPage Pages[] = {
            {"keyboard", at_Keyboard, 0},   {"mouse", at_Mouse, 0},
            {"joystick", at_Joystick, 0},   {"string", at_String, 0},
            {"LED", at_LED, 0},             {"volume", at_Volume, vtToggle},
            {"volume level", at_Volume, vtSetLevel},
            {"voice command", at_Command, ct_VoiceCommand},
            {"mic control", at_Command, ct_MicControl},
            {"button event", at_Command, ct_ButtonEvent},
            {"wildcard", at_WildCard, 0},   {"DSP", at_DSP, 0},
            {"unknown", 7, 0},
        };
        for (const TPage& Page : Pages) {
            ComPtr<IcvAction> Action;
            QCOMPARE(E.Actions()->Add(CVOBJECTTYPE(E.CurrentObj()), Action.put()), S_OK);
            QCOMPARE(Action->put_ObjectIndex(E.CurrentIdx()), S_OK);
            // The longest event name the list shows.
            QCOMPARE(Action->put_EventType(CVEVENTTYPE(et_DblClick)), S_OK);
            QCOMPARE(Action->put_ActionType(CVACTIONTYPE(Page.Type)), S_OK);
            if (Page.Type == at_Command)
                QCOMPARE(Action->put_CmdType(CVCOMMANDTYPE(Page.Detail)), S_OK);
            if (Page.Type == at_Volume)
                QCOMPARE(Action->put_VolMicAction(CVVOLUMEACTION(Page.Detail)), S_OK);
            if (Page.Type == at_Command && Page.Detail == ct_ButtonEvent)
                QCOMPARE(Action->put_CmdButtonIndex(1), S_OK);
            E.RefreshActionList(Action.get());
            Idle();
            QVERIFY2(E.ActionFrameVisible(), Page.Name);
            Faults.Check(&W, Model + QStringLiteral(", %1 page").arg(QLatin1String(Page.Name)));
        }

        // The New Action dialog for the part.
        ComPtr<IcvAction> Action;
        QCOMPARE(E.Actions()->Add(CVOBJECTTYPE(E.CurrentObj()), Action.put()), S_OK);
        TfmNewAction Dialog(&W);
        Dialog.SetDevAction(Action.get());
        Dialog.show();
        Idle();
        Faults.Check(&Dialog, Model + QStringLiteral(", New Action"));
        Dialog.close();
        Action->Delete();
    }

private slots:
    void initTestCase()
    {
        Dir = std::make_unique<tvxtest::TempDir>();
        TServerOptions Options;
        Options.SocketPath = (Dir->path() / "devsim.sock").string();
        Options.LeaveDelayMs = 5;
        Options.ReenumDelayMs = 20;
        Server = std::make_unique<TDevsimServerThread>(Options);
        Devices = std::make_unique<TDevsimClient>(Options.SocketPath);
        qputenv("TARNVOX_DEVSIM", QByteArray::fromStdString(Options.SocketPath));
        edtest::RegisterKit();
        SetActionEditorFactory([](QWidget* Parent) -> TmcActionEditorIntf* {
            return new TmcActionEditorAdapter<TfmActionEditor>(new TfmActionEditor(Parent));
        });
        // The shipped container, so that the firmware dialog lists a release
        // with its history.
        const std::filesystem::path Firmware = GetMCFirmwareFolder(true);
        std::filesystem::copy_file(SHIPPED_CONTAINER, Firmware / "CorvelFWF.cfw",
                                   std::filesystem::copy_options::overwrite_existing);
        Messages = std::make_unique<TMessageRecorder>();
    }

    void cleanupTestCase()
    {
        Messages.reset();
        Devices.reset();
        Server.reset();
    }

    void settingsWindow_data()
    {
        QTest::addColumn<QString>("Model");
        QTest::addColumn<QStringList>("Options");
        // One unit of each model (the product IDs of a model share their
        // picture), and units in their bootloaders, with and without the
        // details that name their model.
        std::set<std::string> Seen;
        for (const TDevsimModel& M : DevsimModels())
            if (Seen.insert(M.Family).second)
                QTest::newRow(M.ProductName().c_str())
                    << QString::asprintf("%04X", M.ProductID) << QStringList{"--serial", "L1"};
        QTest::newRow("Sorrel in its bootloader") << "7101" << QStringList{"--serial", "L1", "--bootloader"};
        QTest::newRow("Tabor in its bootloader") << "7203" << QStringList{"--serial", "L1", "--bootloader"};
        QTest::newRow("Sorrel bootloader, blank")
            << "7101" << QStringList{"--serial", "L1", "--bootloader", "--blank"};
        QTest::newRow("Corvel 7G bootloader, blank")
            << "7203" << QStringList{"--serial", "L1", "--bootloader", "--blank"};
    }

    void settingsWindow()
    {
        QFETCH(QString, Model);
        QFETCH(QStringList, Options);
        std::vector<std::string> Plug;
        for (const QString& O : Options)
            Plug.push_back(O.toStdString());
        const int Id = Devices->Plug(Model.toStdString(), Plug);
        struct TUnplug {
            TDevsimClient& Devices;
            int Id;
            ~TUnplug() { Devices.Unplug(Id); }
        } Unplug{*Devices, Id};

        TFoundFaults Faults;
        {
            TfmConfig W;
            W.show();
            QVERIFY(QTest::qWaitForWindowExposed(&W));
            // The unit of the row before may still be on its way out.
            QTRY_VERIFY_WITH_TIMEOUT(W.Products().size() == 1 && W.ProdForm()->ShownFrame(), Patience);
            Idle();
            const QString Name = QString::fromLatin1(QTest::currentDataTag());
            CheckPages(W, Name, Faults);
            if (auto* E = qobject_cast<TfmActionEditor*>(W.ProdForm()->ActionEditor()->Form()))
                if (E->Product() && !E->CurrentProfile().isEmpty()) CheckActionPages(W, *E, Name, Faults);
            if (QTest::currentTestFailed()) return;

            TfmFirmwareUpdate Firmware(&W);
            Firmware.SetProduct(W.GetSelectedProduct());
            Firmware.show();
            Idle();
            if (Firmware.lvFWList->topLevelItemCount() > 0)
                Firmware.lvFWList->setCurrentItem(Firmware.lvFWList->topLevelItem(0));
            Idle();
            Faults.Check(&Firmware, Name + QStringLiteral(", Firmware Update"));
            Firmware.close();
            // Nothing is to be saved.
            if (auto* E = qobject_cast<TfmActionEditor*>(W.ProdForm()->ActionEditor()->Form()))
                E->btDiscardChangesClick();
        }
        QVERIFY2(Faults.Lines.isEmpty(), qPrintable(Faults.Text()));
    }

    void noDevice()
    {
        TFoundFaults Faults;
        TfmConfig W;
        W.show();
        QVERIFY(QTest::qWaitForWindowExposed(&W));
        Idle();
        CheckPages(W, QStringLiteral("no device"), Faults);
        QVERIFY2(Faults.Lines.isEmpty(), qPrintable(Faults.Text()));
    }

    void firmwareBasic()
    {
        const int Id = Devices->Plug("sorrel", {"--serial", "L2"});
        TFoundFaults Faults;
        {
            TfmConfig W;
            QTRY_VERIFY_WITH_TIMEOUT(W.GetSelectedProduct(), Patience);
            TformFirmwareBasic Basic(&W);
            Basic.SetProduct(W.GetSelectedProduct());
            Basic.show();
            Idle();
            Faults.Check(&Basic, QStringLiteral("Firmware Upgrade"));
        }
        Devices->Unplug(Id);
        QVERIFY2(Faults.Lines.isEmpty(), qPrintable(Faults.Text()));
    }

    void commandEditor()
    {
        TFoundFaults Faults;
        TfmCommandEditor Editor;
        Editor.show();
        Idle();
        Faults.Check(&Editor, QStringLiteral("Command Database, empty"));
        Editor.btAddCommand->click();
        Idle();
        Faults.Check(&Editor, QStringLiteral("Command Database, one command"));
        QVERIFY2(Faults.Lines.isEmpty(), qPrintable(Faults.Text()));
        Editor.close();
    }

    void speechProgram()
    {
        TFoundFaults Faults;
        TfmSpeechProgram Speech;
        Speech.show();
        Idle();
        Faults.Check(&Speech, QStringLiteral("Speech program"));
        Speech.btApplyPreset->click();
        Idle();
        Faults.Check(&Speech, QStringLiteral("Speech program, preset applied"));
        QVERIFY2(Faults.Lines.isEmpty(), qPrintable(Faults.Text()));
    }

    void aboutBox()
    {
        TFoundFaults Faults;
        TfmAbout About;
        About.show();
        Idle();
        Faults.Check(&About, QStringLiteral("About"));
        QVERIFY2(Faults.Lines.isEmpty(), qPrintable(Faults.Text()));
    }

    void updateDialog()
    {
        TFoundFaults Faults;
        const tvxtest::TestKey Key = tvxtest::MakeKey();
        const std::string File = "Tarnvox";
        const std::string Content(2000, 'x');
        const std::string Control = tvxtest::SignControl(
            Key, tvxtest::ControlText("2.2.0.20", "2024-05-01", {{File, Content, true}}));
        auto Fetcher = std::make_shared<TFakeFetcher>();
        Fetcher->Files[QStringLiteral("tvxcm.inf")] = QByteArray::fromStdString(Control);
        Fetcher->Files[QString::fromStdString(File)] = QByteArray::fromStdString(Content);
        tvxtest::TempDir Program;

        const auto Component = [&] {
            auto C = std::make_unique<TWebUpdate>();
            C->SetURL(QStringLiteral("https://updates.invalid/tvxcm.inf"));
            C->SetPublicKey(QString::fromStdString(Key.PublicBase64()));
            C->SetProgramFolder(QString::fromStdString(Program.path().string()));
            C->SetCurrentVersion(QStringLiteral("2.1.0.17"));
            C->SetStagingFolder(QString::fromStdString((Program.path() / "staging").string()));
            C->SetFetcher(Fetcher);
            C->SetRestartHandler([](const QString&) {});
            return C;
        };

        {
            // The offer, the download under way and the finished download.
            auto C = Component();
            QCOMPARE(C->StartConnection(), 0);
            TfmWebUpdateForm Form;
            Form.SetWebUpdate(C.get());
            Form.show();
            Idle();
            Faults.Check(&Form, QStringLiteral("update offered"));
            Fetcher->WhileFetching = [&] { Faults.Check(&Form, QStringLiteral("update downloading")); };
            Form.btAction->click();
            Fetcher->WhileFetching = nullptr;
            QVERIFY(C->AppNeedsRestart());
            Idle();
            Faults.Check(&Form, QStringLiteral("update done, restart offered"));
        }
        {
            // Checked, but the program folder cannot be written.
            auto C = Component();
            C->SetWritableCheck([](const QString&) { return false; });
            QCOMPARE(C->StartConnection(), 0);
            TfmWebUpdateForm Form;
            Form.SetWebUpdate(C.get());
            Form.show();
            Form.btAction->click();
            Idle();
            QVERIFY(C->FilesStaged());
            Faults.Check(&Form, QStringLiteral("update staged"));
        }
        for (bool Ok : {true, false}) {
            // The result boxes are modal: looked at while they are up.
            TfmWebUpdateForm Form;
            QTimer::singleShot(0, &Form, [&] {
                Idle();
                Faults.Check(&Form, Ok ? QStringLiteral("no update") : QStringLiteral("update error"));
                Form.close();
            });
            if (Ok)
                Form.ShowUpdateOk();
            else
                Form.ShowUpdateError(QStringLiteral("Error code: 404"));
        }
        QVERIFY2(Faults.Lines.isEmpty(), qPrintable(Faults.Text()));
    }
};

int main(int argc, char** argv)
{
    // A desktop of 1920 by 1080 logical pixels at the scale of the run.
    const double Scale = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                             ? qEnvironmentVariable("QT_SCALE_FACTOR").toDouble()
                             : 1.0;
    QTemporaryFile Screens(QDir::tempPath() + QStringLiteral("/tvxscreens.XXXXXX.json"));
    if (!Screens.open()) return 2;
    Screens.write(QStringLiteral("{\"screens\": [{\"name\": \"desk\", \"x\": 0, \"y\": 0, \"width\": %1, "
                                 "\"height\": %2, \"logicalDpi\": 96, \"logicalBaseDpi\": 96}]}")
                      .arg(qRound(1920 * Scale))
                      .arg(qRound(1080 * Scale))
                      .toUtf8());
    Screens.flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + Screens.fileName().toLocal8Bit());
    TTarnvoxApplication App(argc, argv);
    // A desktop whose font is larger than Qt's own default.
    if (const int Points = qEnvironmentVariableIntValue("LAYOUT_FONT_POINTS")) {
        QFont Font = QApplication::font();
        Font.setPointSize(Points);
        QApplication::setFont(Font);
    }
    LayoutTest Test;
    return QTest::qExec(&Test, argc, argv);
}
#include "LayoutTest.moc"
