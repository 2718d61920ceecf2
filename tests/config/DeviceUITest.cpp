// The device layer's Qt user interface: the progress window of the restart
// waits, the failed-restart box and the busy cursor.
#include <QLabel>
#include <QProgressBar>
#include <QTest>
#include <QTimer>

#include "fmcProgMsg.h"
#include "umcDeviceUI.h"
#include "umcMessages.h"

class DeviceUITest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { UninstallDeviceUIHook(); }

    void progressWindowLooksAsDesigned()
    {
        TfrmProgMsg Window;
        QCOMPARE(Window.windowTitle(), QStringLiteral("Progress..."));
        QCOMPARE(Window.size(), QSize(181, 73));
        const Qt::WindowFlags Flags = Window.windowFlags();
        QVERIFY(Flags & Qt::WindowStaysOnTopHint);
        QVERIFY((Flags & Qt::WindowType_Mask) == Qt::Tool);
        QVERIFY(!(Flags & Qt::WindowCloseButtonHint));
        QVERIFY(Window.lblMessage->alignment() & Qt::AlignHCenter);
        QVERIFY(!Window.pbProgress->isTextVisible());
        Window.UpdateCaption(QStringLiteral("Waiting"));
        Window.UpdateText(QStringLiteral("Restoring Factory Defaults."));
        QCOMPARE(Window.windowTitle(), QStringLiteral("Waiting"));
        QCOMPARE(Window.lblMessage->text(), QStringLiteral("Restoring Factory Defaults."));
    }

    void stepMovesTheBarAndRunsWaitingEvents()
    {
        TfrmProgMsg Window;
        bool Ran = false;
        QTimer::singleShot(0, [&Ran] { Ran = true; });
        const int Before = Window.pbProgress->value();
        Window.Step();
        QVERIFY(Ran);
        QCOMPARE(Window.pbProgress->value(), Before + TfrmProgMsg::StepSize);
        // A full bar starts again rather than stopping.
        Window.pbProgress->setValue(Window.pbProgress->maximum());
        Window.Step();
        QCOMPARE(Window.pbProgress->value(), Window.pbProgress->minimum());
        // Escape does not close it.
        Window.show();
        QTest::keyClick(&Window, Qt::Key_Escape);
        QVERIFY(Window.isVisible());
    }

    void hookShowsTheWaitAndTheFailure()
    {
        InstallDeviceUIHook();
        InstallDeviceUIHook();
        TQtDeviceUI* UI = DeviceUI();
        QVERIFY(UI);
        UI->BeginProgress(QStringLiteral("Waiting"), QStringLiteral("Restarting."));
        QVERIFY(UI->ProgressWindow());
        QVERIFY(UI->ProgressWindow()->isVisible());
        QCOMPARE(UI->ProgressWindow()->windowTitle(), QStringLiteral("Waiting"));
        UI->StepProgress();
        UI->EndProgress();
        QVERIFY(!UI->ProgressWindow());

        TMessageRecorder Messages;
        UI->ShowRestartFailed();
        QCOMPARE(Messages.Texts(), QStringList({"Could not restart device."}));
    }

    void busyCursorNests()
    {
        InstallDeviceUIHook();
        TQtDeviceUI* UI = DeviceUI();
        UI->SetBusy(true);
        UI->SetBusy(true);
        QVERIFY(QGuiApplication::overrideCursor());
        QCOMPARE(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        UI->SetBusy(false);
        QVERIFY(QGuiApplication::overrideCursor());
        UI->SetBusy(false);
        QVERIFY(!QGuiApplication::overrideCursor());
        UI->SetBusy(false); // one too many changes nothing
        QVERIFY(!QGuiApplication::overrideCursor());
    }
};

QTEST_MAIN(DeviceUITest)
#include "DeviceUITest.moc"
