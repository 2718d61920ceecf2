#include "shell/umcScreenshotHook.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTextStream>
#include <QThread>
#include <QTreeWidget>
#include <QTimer>

#include <cstdio>

#include "settings/TcvManager.h"
#include "help/fmcAbout.h"
#include "settings/fmcConfig.h"
#include "fwdialogs/fmcFirmwareUpdate.h"
#include "product/fmcProduct.h"
#include "speech/fmcSpeechProgram.h"
#include "settings/umcConfigWindow.h"
#include "product/umcHIDProductFrame.h"

namespace {

void Settle(int Ms)
{
    QDeadlineTimer Until(Ms);
    while (!Until.hasExpired()) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
}

bool Save(QWidget* Widget, const QDir& Dir, const QString& Name)
{
    const QString Path = Dir.filePath(Name);
    const bool Ok = Widget->grab().save(Path);
    std::fprintf(stderr, "screenshot: %s %s\n", Ok ? "saved" : "could not save", qPrintable(Path));
    return Ok;
}

QString FileWord(QString Text)
{
    for (QChar& C : Text)
        if (!C.isLetterOrNumber()) C = u'-';
    return Text;
}

void Run(const QDir& Dir, int Devices)
{
    ShowConfigWindow();
    auto* Config = qobject_cast<TfmConfig*>(fmConfig());
    if (!Config) {
        std::fprintf(stderr, "screenshot: the settings window is not the real one\n");
        QCoreApplication::exit(1);
        return;
    }
    QDeadlineTimer Until(20000);
    while (Config->Products().size() < Devices && !Until.hasExpired())
        Settle(100);
    Settle(300);

    int Index = 0;
    for (QAction* Entry : Config->popProducts->actions()) {
        Entry->trigger();
        Config->ProdForm()->apcMain->setCurrentIndex(0);
        Settle(300);
        const QString Model = Config->ProdForm()->ShownFrame()
                                  ? Config->ProdForm()->ShownFrame()->objectName().mid(2)
                                  : QStringLiteral("none");
        Save(Config, Dir, QStringLiteral("settings-%1-%2.png").arg(++Index).arg(FileWord(Model)));
        Save(Config->ProdForm()->apcMain, Dir,
             QStringLiteral("details-%1-%2.png").arg(Index).arg(FileWord(Model)));
        // The action editor on the first button, as a press of it would show.
        if (TmcHIDProductFrame* Frame = Config->ProdForm()->ShownFrame())
            for (int Button = 0; Button < 64; ++Button)
                if (Frame->GetHotSpot(Button)) {
                    Config->ProdForm()->PerformButtonClick(Button);
                    break;
                }
        Settle(500);
        Config->ProdForm()->apcMain->setCurrentIndex(1);
        Settle(300);
        Save(Config, Dir, QStringLiteral("actions-%1-%2.png").arg(Index).arg(FileWord(Model)));
        {
            TfmFirmwareUpdate Firmware(Config);
            Firmware.SetProduct(Config->GetSelectedProduct());
            Firmware.show();
            Settle(300);
            if (Firmware.lvFWList->topLevelItemCount() > 0)
                Firmware.lvFWList->setCurrentItem(Firmware.lvFWList->topLevelItem(0));
            Firmware.InitiateAction(); // what idle time does in a normal run
            Settle(300);
            Save(&Firmware, Dir, QStringLiteral("firmware-%1-%2.png").arg(Index).arg(FileWord(Model)));
        }
    }
    if (Index == 0) Save(Config, Dir, QStringLiteral("settings-no-device.png"));

    auto* About = new TfmAbout;
    About->show();
    Settle(300);
    Save(About, Dir, QStringLiteral("about.png"));
    delete About;

    // The dictation preset filled in, as a user sees it before OK.
    {
        TfmSpeechProgram Speech(Config);
        Speech.btApplyPreset->click();
        Speech.show();
        Settle(300);
        Save(&Speech, Dir, QStringLiteral("speech-program.png"));
    }
    QCoreApplication::exit(0);
}

} // namespace

bool ScreenshotsRequested()
{
    return !qEnvironmentVariable("TARNVOX_SCREENSHOT_DIR").isEmpty();
}

void StartScreenshots()
{
    const QString Folder = qEnvironmentVariable("TARNVOX_SCREENSHOT_DIR");
    if (Folder.isEmpty()) return;
    const int Devices = qEnvironmentVariableIsSet("TARNVOX_SCREENSHOT_DEVICES")
                            ? qEnvironmentVariableIntValue("TARNVOX_SCREENSHOT_DEVICES")
                            : 1;
    QDir().mkpath(Folder);
    QTimer::singleShot(0, qApp, [Folder, Devices] { Run(QDir(Folder), Devices); });
}
