// The device layer's Qt user interface: the progress window of the restart
// waits, the failed-restart box and the busy cursor, on their own and as the
// device manager uses them on the emulator.
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "common/TestEnv.h"
#include "device/umcDeviceClock.h"
#include "device/umcHIDManager.h"
#include "devsim/DevsimServer.h"
#include "shell/fmcProgMsg.h"
#include "hid/HidBackend.h"
#include "shell/umcMessages.h"
#include "shell/umcQtDeviceUI.h"

namespace {

// Passes of the waits take no real time; each sleep lets the test look at
// the progress window.
class TFastClock : public TmcDeviceClock {
public:
    // Fake millisecond time, which only SleepMs moves forward.
    uint32_t Now = 0;
    std::function<void()> OnSleep;
    uint32_t TickMs() override { return Now; }
    // Adds Ms to Now and then runs OnSleep. A wait's timeout therefore passes after enough sleeps,
    // with no real delay.
    void SleepMs(uint32_t Ms) override
    {
        Now += Ms;
        if (OnSleep) OnSleep();
    }
};

} // namespace

class DeviceUITest : public QObject {
    Q_OBJECT

private slots:
    // Runs after every test, so no test leaves the Qt device UI installed for the next.
    void cleanup() { UninstallDeviceUIHook(); }

    void progressWindowLooksAsDesigned()
    {
        TfrmQtProgMsg Window;
        QCOMPARE(Window.objectName(), QStringLiteral("frmProgMsg"));
        QCOMPARE(Window.windowTitle(), QStringLiteral("Progress..."));
        // The window keeps its fixed size of 181 by 73.
        QCOMPARE(Window.size(), QSize(181, 73));
        const Qt::WindowFlags Flags = Window.windowFlags();
        QVERIFY(Flags & Qt::WindowStaysOnTopHint);
        // The masked window type must be exactly Tool, not merely have the Tool bits set.
        QVERIFY((Flags & Qt::WindowType_Mask) == Qt::Tool);
        QVERIFY(!(Flags & Qt::WindowCloseButtonHint));
        QVERIFY(Window.lblMessage->alignment() & Qt::AlignHCenter);
        QVERIFY(!Window.pbProgress->isTextVisible());
        Window.UpdateCaption("Waiting");
        Window.UpdateText("Restoring Factory Defaults.");
        QCOMPARE(Window.windowTitle(), QStringLiteral("Waiting"));
        QCOMPARE(Window.lblMessage->text(), QStringLiteral("Restoring Factory Defaults."));
    }

    void stepMovesTheBarAndRunsWaitingEvents()
    {
        TfrmQtProgMsg Window;
        bool Ran = false;
        QTimer::singleShot(0, [&Ran] { Ran = true; });
        const int Before = Window.pbProgress->value();
        // Step first handles pending events, so the zero-delay timer has run, and then moves the
        // bar forward by StepSize.
        Window.Step();
        QVERIFY(Ran);
        QCOMPARE(Window.pbProgress->value(), Before + TfrmQtProgMsg::StepSize);
        // A full bar starts again rather than stopping.
        Window.pbProgress->setValue(Window.pbProgress->maximum());
        Window.Step();
        // At the maximum, a step wraps the bar back to its minimum.
        QCOMPARE(Window.pbProgress->value(), Window.pbProgress->minimum());
        // Escape does not close it.
        Window.show();
        QTest::keyClick(&Window, Qt::Key_Escape);
        QVERIFY(Window.isVisible());
    }

    void installingServesTheDeviceLayer()
    {
        InstallDeviceUIHook();
        // A second install is accepted, and DeviceUI() then returns the Qt object.
        InstallDeviceUIHook();
        QVERIFY(QtDeviceUI());
        QCOMPARE(&DeviceUI(), static_cast<TmcDeviceUI*>(QtDeviceUI()));
        {
            // OpenProgress hands back an owning pointer. Leaving the block destroys the window,
            // which the check below relies on.
            std::unique_ptr<TfrmProgMsg> Window = DeviceUI().OpenProgress("Waiting", "Restarting.");
            auto* Qt = dynamic_cast<TfrmQtProgMsg*>(Window.get());
            QVERIFY(Qt);
            QVERIFY(Qt->isVisible());
            QCOMPARE(Qt->windowTitle(), QStringLiteral("Waiting"));
            QCOMPARE(Qt->lblMessage->text(), QStringLiteral("Restarting."));
        }
        // Once that pointer is gone, no top-level widget named frmProgMsg may remain.
        QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* W) { return W->objectName() == QLatin1String("frmProgMsg"); }));
        UninstallDeviceUIHook();
        QVERIFY(!QtDeviceUI());
    }

    void busyCursorNests()
    {
        InstallDeviceUIHook();
        TmcDeviceUI& UI = DeviceUI();
        // The device UI's busy cursor and a TmcBusyCursor nest. Ending the inner one leaves the
        // outer override in place until SetBusyCursor(false).
        UI.SetBusyCursor(true);
        {
            TmcBusyCursor Inner;
            QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        }
        QVERIFY(QGuiApplication::overrideCursor());
        UI.SetBusyCursor(false);
        QVERIFY(!QGuiApplication::overrideCursor());
        UI.SetBusyCursor(false); // one too many changes nothing
        QVERIFY(!QGuiApplication::overrideCursor());
    }

    // A device that never comes back: the manager's wait shows the window
    // with its message, steps its bar, and ends with the message box.
    void failedWaitOnTheEmulator()
    {
        tvxtest::TempDir Dir;
        tvx::devsim::TServerOptions Options;
        // The emulator listens on a socket inside the temporary folder, and the simulated backend
        // connects to that same path.
        Options.SocketPath = (Dir / "devsim.sock").string();
        tvx::devsim::TDevsimServerThread Server(Options);
        InstallDeviceUIHook();
        TMessageRecorder Messages;
        TFastClock Clock;
        QStringList Seen;
        // At each fake sleep, records every distinct "title|message" of a visible progress window.
        // A repeated line is stored only once.
        Clock.OnSleep = [&Seen] {
            for (QWidget* W : QApplication::topLevelWidgets())
                if (auto* Window = qobject_cast<TfrmQtProgMsg*>(W); Window && Window->isVisible()) {
                    const QString Line = Window->windowTitle() + u'|' + Window->lblMessage->text();
                    if (!Seen.contains(Line)) Seen << Line;
                }
        };
        // SetDeviceClock returns the clock it replaces, and the test restores it once the manager
        // is gone.
        TmcDeviceClock* Before = SetDeviceClock(&Clock);
        {
            TmcHIDManager Manager(tvx::hid::CreateSimBackend(Options.SocketPath));
            // No device with product 0x7203 ever arrives, so the wait gives up and reports false.
            QVERIFY(!Manager.WaitProductArrival(0x7203, "Restoring Factory Defaults.", 2));
        }
        SetDeviceClock(Before);
        // Exactly one caption and message pair was shown during the whole wait.
        QCOMPARE(Seen, QStringList({"Waiting|Restoring Factory Defaults."}));
        QCOMPARE(Messages.Texts(), QStringList({"Could not restart device."}));
        // The failed restart is reported as a warning.
        QCOMPARE(Messages.Requests().front().Type, TMsgDlgType::mtWarning);
    }
};

QTEST_MAIN(DeviceUITest)
#include "DeviceUITest.moc"
