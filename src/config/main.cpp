// Tarnvox: the configuration program for the CorvelMic devices.
#include <cstdlib>

#include "TarnvoxProgram.h"
#include "umcApplication.h"
#include "umcConfigWindow.h"
#include "umcWebUpdateHook.h"

int main(int argc, char** argv)
{
    TTarnvoxApplication App(argc, argv);
    TProgramHooks Hooks;
    // Scripted runs (screenshots, end-to-end tests) shorten or skip the splash.
    if (const char* Splash = std::getenv("TARNVOX_SPLASH_MS")) Hooks.SplashTime = std::atoi(Splash);
    // The demo and scripted runs open the settings window once the program runs.
    if (qEnvironmentVariableIntValue("TARNVOX_SHOW_SETTINGS") == 1)
        Hooks.OnStep = [](const QString& Step) {
            if (Step == QLatin1String("MessageLoop")) ShowConfigWindow();
        };
    InstallWebUpdater();
    TTarnvoxProgram Program(std::move(Hooks));
    return Program.Run();
}
