// Tarnvox: the configuration program for the CorvelMic devices.
#include <cstdlib>

#include "TarnvoxProgram.h"
#include "fCommandEditor.h"
#include "umcApplication.h"
#include "umcWebUpdateHook.h"

int main(int argc, char** argv)
{
    TTarnvoxApplication App(argc, argv);
    TProgramHooks Hooks;
    // Scripted runs (screenshots, end-to-end tests) shorten or skip the splash.
    if (const char* Splash = std::getenv("TARNVOX_SPLASH_MS")) Hooks.SplashTime = std::atoi(Splash);
    InstallWebUpdater();
    InstallCommandEditor();
    TTarnvoxProgram Program(std::move(Hooks));
    return Program.Run();
}
