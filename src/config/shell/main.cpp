// Tarnvox: the configuration program for the CorvelMic devices.
#include <cstdlib>

#include "shell/TarnvoxProgram.h"
#include "settings/fmcConfig.h"
#include "editor/fCommandEditor.h"
#include "editor/fmcActionEditor.h"
#include "fwdialogs/fmcFirmwareUpdate.h"
#include "product/umcActionEditorHook.h"
#include "shell/umcApplication.h"
#include "settings/umcConfigWindow.h"
#include "shell/umcQtDeviceUI.h"
#include "shell/umcScreenshotHook.h"
#include "shell/umcWebUpdateHook.h"

int main(int argc, char** argv)
{
    TTarnvoxApplication App(argc, argv);
    TProgramHooks Hooks;
    // Scripted runs (screenshots, end-to-end tests) shorten or skip the splash.
    if (const char* Splash = std::getenv("TARNVOX_SPLASH_MS")) Hooks.SplashTime = std::atoi(Splash);
    InstallDeviceUIHook();
    // The demo and scripted runs open the settings window once the program runs.
    if (qEnvironmentVariableIntValue("TARNVOX_SHOW_SETTINGS") == 1)
        Hooks.OnStep = [](const QString& Step) {
            if (Step == QLatin1String("MessageLoop")) ShowConfigWindow();
        };
    InstallWebUpdater();
    InstallConfigWindow();
    if (ScreenshotsRequested()) {
        // A picture run neither starts the worker nor ends one by name, which
        // could be another run's.
        Hooks.LaunchWorker = [](const std::string&) {};
        Hooks.StopWorker = [] {};
        Hooks.OnStep = [](const QString& Step) {
            if (Step == QLatin1String("MessageLoop")) StartScreenshots();
        };
    }
    InstallCommandEditor();
    InstallFirmwareDialogs();
    SetActionEditorFactory([](QWidget* Parent) -> TmcActionEditorIntf* {
        return new TmcActionEditorAdapter<TfmActionEditor>(new TfmActionEditor(Parent));
    });
    TTarnvoxProgram Program(std::move(Hooks));
    return Program.Run();
}
