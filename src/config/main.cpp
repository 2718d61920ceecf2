// Tarnvox: the configuration program for the CorvelMic devices.
#include <cstdlib>

#include "TarnvoxProgram.h"
#include "fmcConfig.h"
#include "fCommandEditor.h"
#include "fmcActionEditor.h"
#include "fmcFirmwareUpdate.h"
#include "umcActionEditorHook.h"
#include "umcApplication.h"
#include "umcConfigWindow.h"
#include "umcQtDeviceUI.h"
#include "umcScreenshotHook.h"
#include "umcWebUpdateHook.h"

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
