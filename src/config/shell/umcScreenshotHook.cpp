/*
 * Saves PNG screenshots of the program's windows when an environment variable names a folder, then
 * ends the program. StartScreenshots reads the folder, the device count and the palette, and
 * queues Run on the event loop. Run opens the settings window and waits for the devices. It then
 * shoots each device's pages, the action pages and dialogs, the firmware dialogs, the about box
 * and the speech-program dialog, and exits with 0, or with 1 when the settings window is not the
 * expected class. Each shot follows a Settle, so pending events have run first.
 */
#include "shell/umcScreenshotHook.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QMenu>
#include <QPushButton>
#include <QStyleFactory>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <functional>
#include <memory>

#include "editor/fCommandEditor.h"
#include "editor/fmcActionEditor.h"
#include "editor/fmcNewAction.h"
#include "fwdialogs/fmcFirmwareBasic.h"
#include "fwdialogs/fmcFirmwareUpdate.h"
#include "help/fmcAbout.h"
#include "product/fmcProduct.h"
#include "product/umcActionEditorHook.h"
#include "product/umcHIDProductFrame.h"
#include "settings/TcvManager.h"
#include "settings/fmcConfig.h"
#include "settings/umcConfigWindow.h"
#include "shell/umcColors.h"
#include "speech/fmcSpeechProgram.h"

namespace {

// Runs the event loop for Ms milliseconds. It waits for events in between,
// so the enabling rules that run when the loop idles have run too, as they
// would have for a user.
void Settle(int Ms)
{
    // A local loop quit by a single-shot timer; while it runs, queued events, timers and repaints
    // are processed as in normal use.
    QEventLoop Loop;
    QTimer::singleShot(Ms, &Loop, &QEventLoop::quit);
    Loop.exec();
}

bool Save(QWidget* Widget, const QDir& Dir, const QString& Name)
{
    const QString Path = Dir.filePath(Name + QStringLiteral(".png"));
    const bool Ok = Widget->grab().save(Path);
    // A failed save is only logged; the run goes on to the next picture.
    std::fprintf(stderr, "screenshot: %s %s\n", Ok ? "saved" : "could not save", qPrintable(Path));
    return Ok;
}

QString FileWord(QString Text)
{
    // Every character that is not a letter or digit becomes a dash, e.g. "X 5+" gives "X-5-".
    for (QChar& C : Text)
        if (!C.isLetterOrNumber()) C = u'-';
    return Text;
}

TfmActionEditor* Editor(TfmConfig* Config)
{
    TmcActionEditorIntf* Intf = Config->ProdForm()->ActionEditor();
    // Null when there is no action editor, or when its form is not the Qt action editor class.
    return Intf ? qobject_cast<TfmActionEditor*>(Intf->Form()) : nullptr;
}

// A part with actions on the picture, as a click on it shows it; the first
// of its actions selected.
void ShowPartWithActions(TfmConfig* Config)
{
    TfmActionEditor* E = Editor(Config);
    if (!E || !E->Product()) return;
    bool Clicked = false;
    // Clicks the first hot spot whose name begins with "button", as a user would; the loop stops
    // after that one click.
    if (TmcHIDProductFrame* Frame = Config->ProdForm()->ShownFrame())
        if (THotSpotImage* Picture = Frame->Picture())
            for (int I = 0; I < Picture->HotSpotCount() && !Clicked; ++I)
                if (Picture->HotSpot(I)->Name().startsWith(QLatin1String("button"))) {
                    Picture->ClickHotSpot(Picture->HotSpot(I));
                    Clicked = true;
                }
    // A picture without hot spots: the first button, as the list shows it.
    if (!Clicked) E->ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
    Settle(200);
    if (E->lvActions->topLevelItemCount() > 0) E->lvActions->setCurrentItem(E->lvActions->topLevelItem(0));
}

// Adds an action of the kind to the shown part and selects it, so that its
// page shows; Discard takes it back afterwards.
void ShowActionPage(TfmActionEditor* E, int ActionType, const std::function<void(IcvAction*)>& Set)
{
    tvxcom::ComPtr<IcvAction> Action;
    // Adds to the editor's action collection for the current object type; on failure or a null
    // result nothing is shown.
    if (FAILED(E->Actions()->Add(CVOBJECTTYPE(E->CurrentObj()), Action.put())) || !Action) return;
    Action->put_ObjectIndex(E->CurrentIdx());
    // The fixed event type and the given action type decide which page the editor shows; Set fills
    // the kind-specific fields before the refresh.
    Action->put_EventType(CVEVENTTYPE(et_DblClick));
    Action->put_ActionType(CVACTIONTYPE(ActionType));
    if (Set) Set(Action.get());
    E->RefreshActionList(Action.get());
}

void ShowModels(TfmConfig* Config, const QDir& Dir)
{
    int Index = 0;
    const QStringList Pages{QStringLiteral("device"), QStringLiteral("configuration"),
                            QStringLiteral("properties")};
    for (QAction* Entry : Config->popProducts->actions()) {
        Entry->trigger();
        Config->ProdForm()->apcMain->setCurrentIndex(0);
        Settle(300);
        // The shown frame's object name, less its first two characters, gives the model word for
        // the file names; with no frame shown it is "none".
        const QString Model = Config->ProdForm()->ShownFrame()
                                  ? Config->ProdForm()->ShownFrame()->objectName().mid(2)
                                  : QStringLiteral("none");
        const QString Name =
            QStringLiteral("settings-%1-%2").arg(++Index, 2, 10, QLatin1Char('0')).arg(FileWord(Model));
        for (int Page = 0; Page < Pages.size(); ++Page) {
            // Before the second page, a part with actions is chosen, so that page shows a filled
            // action list.
            if (Page == 1) ShowPartWithActions(Config);
            Config->ProdForm()->apcMain->setCurrentIndex(Page);
            Settle(300);
            Save(Config, Dir, Name + u'-' + Pages[Page]);
        }
    }
    // With no device entries at all, one picture of the empty window is still saved.
    if (Index == 0) Save(Config, Dir, QStringLiteral("settings-no-device"));
}

// The pages with the most controls, the New Action dialog and the voice-
// command editor, on the first device.
void ShowEditorPages(TfmConfig* Config, const QDir& Dir)
{
    QList<QAction*> Entries = Config->popProducts->actions();
    if (Entries.isEmpty()) return;
    Entries.first()->trigger();
    Settle(300);
    TfmActionEditor* E = Editor(Config);
    if (!E || !E->Product()) return;
    Config->ProdForm()->apcMain->setCurrentWidget(Config->ProdForm()->atsConfiguration);
    ShowPartWithActions(Config);
    // A keyboard action with a length of two and two key codes, so the page shows a non-empty key
    // list.
    ShowActionPage(E, at_Keyboard, [](IcvAction* A) {
        A->put_KBLength(2);
        A->put_KBKeys(0, 0xE0);
        A->put_KBKeys(1, 0x16);
    });
    Settle(300);
    Save(Config, Dir, QStringLiteral("page-keyboard"));
    ShowActionPage(E, at_Volume, [](IcvAction* A) { A->put_VolMicAction(CVVOLUMEACTION(vtToggle)); });
    Settle(300);
    Save(Config, Dir, QStringLiteral("page-volume"));
    ShowActionPage(E, at_Command, [](IcvAction* A) { A->put_CmdType(CVCOMMANDTYPE(ct_VoiceCommand)); });
    Settle(300);
    Save(Config, Dir, QStringLiteral("page-command"));

    // This action is never refreshed into the list; the dialog edits it directly, and it is
    // deleted after the shot.
    tvxcom::ComPtr<IcvAction> Action;
    if (SUCCEEDED(E->Actions()->Add(CVOBJECTTYPE(E->CurrentObj()), Action.put())) && Action) {
        Action->put_ObjectIndex(E->CurrentIdx());
        TfmNewAction Dialog(Config);
        Dialog.SetDevAction(Action.get());
        Dialog.show();
        Settle(300);
        Save(&Dialog, Dir, QStringLiteral("new-action"));
        Action->Delete();
    }
    // The pictures' actions leave with the profile's saved state.
    E->btDiscardChangesClick();

    TfmCommandEditor* Commands = fmCommandEditor();
    Commands->show();
    Settle(300);
    Save(Commands, Dir, QStringLiteral("command-editor"));
    Commands->hide();
}

void ShowFirmwareDialogs(TfmConfig* Config, const QDir& Dir)
{
    // The first device that firmware below the firmware folder fits.
    IcvProduct* Product = nullptr;
    for (QAction* Entry : Config->popProducts->actions()) {
        Entry->trigger();
        Settle(100);
        // A firmware dialog is built for each device in turn and dropped when its firmware list is
        // empty; the loop stops at the first device with entries.
        TfmFirmwareUpdate Firmware(Config);
        Firmware.SetProduct(Config->GetSelectedProduct());
        if (Firmware.lvFWList->topLevelItemCount() == 0) continue;
        Product = Config->GetSelectedProduct();
        Firmware.show();
        Settle(300);
        Firmware.lvFWList->setCurrentItem(Firmware.lvFWList->topLevelItem(0));
        Settle(300);
        Save(&Firmware, Dir, QStringLiteral("firmware-update"));
        break;
    }
    // Without a device that has firmware, the basic dialog uses the selected device; with no
    // selected device it is skipped.
    if (!Product) Product = Config->GetSelectedProduct();
    if (!Product) return;
    TformFirmwareBasic Basic(Config);
    Basic.SetProduct(Product);
    Basic.show();
    Settle(300);
    Save(&Basic, Dir, QStringLiteral("firmware-basic"));
}

void Run(const QDir& Dir, int Devices)
{
    ShowConfigWindow();
    // ShowConfigWindow must produce a TfmConfig; otherwise the run logs the problem and exits with
    // code 1.
    auto* Config = qobject_cast<TfmConfig*>(fmConfig());
    if (!Config) {
        std::fprintf(stderr, "screenshot: the settings window is not the real one\n");
        QCoreApplication::exit(1);
        return;
    }
    // Polls every 100 ms until the settings window lists at least Devices products or 20 s pass,
    // then carries on with whatever is listed.
    QDeadlineTimer Until(20000);
    while (Config->Products().size() < Devices && !Until.hasExpired())
        Settle(100);
    Settle(300);

    ShowModels(Config, Dir);
    ShowEditorPages(Config, Dir);
    ShowFirmwareDialogs(Config, Dir);

    auto About = std::make_unique<TfmAbout>();
    About->show();
    Settle(300);
    Save(About.get(), Dir, QStringLiteral("about"));
    About.reset();

    // The dictation preset filled in, as a user sees it before OK.
    {
        TfmSpeechProgram Speech(Config);
        // Apply fills the entries from the first preset in the list, with the program field empty,
        // as PresetChanged left it.
        Speech.btApplyPreset->click();
        Speech.show();
        Settle(300);
        Save(&Speech, Dir, QStringLiteral("speech-program"));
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
    // Defaults to one device; a set but non-numeric value reads as 0, so the run does not wait for
    // devices.
    const int Devices = qEnvironmentVariableIsSet("TARNVOX_SCREENSHOT_DEVICES")
                            ? qEnvironmentVariableIntValue("TARNVOX_SCREENSHOT_DEVICES")
                            : 1;
    // The colours of a light or dark desktop theme, as the user's desktop
    // would give them.
    const QString Palette = qEnvironmentVariable("TARNVOX_SCREENSHOT_PALETTE");
    if (!Palette.isEmpty()) {
        // Fusion takes the application palette as given; any value other than "dark" gets the
        // light palette.
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        QApplication::setPalette(Palette == QLatin1String("dark") ? DarkDesktopPalette() : LightDesktopPalette());
    }
    QDir().mkpath(Folder);
    // The zero-delay timer starts Run only once the caller's event loop processes timers.
    QTimer::singleShot(0, qApp, [Folder, Devices] { Run(QDir(Folder), Devices); });
}
