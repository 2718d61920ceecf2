#pragma once
// The configuration program's run: start-up, message loop and end. main()
// only makes the application object and runs this.
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace tvx {
class NamedMutex;
}
class TdmMain;
class TfmAbout;
class TfmMain;
class TInstanceChannel;

inline constexpr const char* ApplicationTitle = "Tarnvox";
inline constexpr const char* SingleInstanceMutexName = "Tarnvox Application";
// The worker's file in the program's folder, and the text its process name
// is recognised by (letter case ignored).
inline constexpr const char* WorkerFileName = "TarnvoxDI";
inline constexpr const char* WorkerProcessText = "TARNVOXDI";
inline constexpr int SplashTime = 2500;

// What the run does through the outside world; tests replace parts.
struct TProgramHooks {
    // Each start-up step by name, as it begins.
    std::function<void(const QString& Step)> OnStep;
    // Starts the worker file; default: a detached process. May throw.
    std::function<void(const std::string& Path)> LaunchWorker;
    // Ends the worker at exit; default: StopDragonInf().
    std::function<void()> StopWorker;
    // Whether the desktop shows tray icons; default: ask Qt.
    std::function<bool()> TrayAvailable;
    // Called with the splash picture once it is shown.
    std::function<void(TfmAbout*)> OnSplashShown;
    // How long the splash shows at most, in milliseconds; 0 or less: none.
    int SplashTime = ::SplashTime;
};

// Launches the worker from the program's folder. A launch that throws shows
// "TarnvoxDI problem"; one that merely fails says nothing.
void StartDragonInf(const std::function<void(const std::string& Path)>& Launch);
// Ends the first process of this user whose upper-cased executable name
// contains Text. True if one was found and signalled.
bool StopDragonInf(const std::string& Text = WorkerProcessText);

enum class TSplashEnd { Clicked, TimedOut };
// Shows the about box as splash picture until it is clicked away or
// TimeMs has passed, then frees it.
TSplashEnd ShowSplashScreen(int TimeMs, const std::function<void(TfmAbout*)>& OnShown = {});

class TTarnvoxProgram {
public:
    explicit TTarnvoxProgram(TProgramHooks Hooks = {});
    ~TTarnvoxProgram();

    // Start-up up to the message loop. False when another copy already runs:
    // the user has been told, that copy asked to show itself, and this one
    // must end at once.
    bool Start();
    // The message loop; returns the exit code.
    int Exec();
    // Releases the lock, stops the worker and frees the windows.
    void Finish();
    // All of it, with the crash reporter installed first and termination
    // signals ending the loop; main()'s result.
    int Run();

    TfmMain* fmMain() const;
    TdmMain* dmMain() const;
    TInstanceChannel* InstanceChannel() const;

private:
    void Step(const char* Name);

    TProgramHooks FHooks;
    std::unique_ptr<tvx::NamedMutex> FMutex;
    QPointer<TfmMain> FMainForm;
    QPointer<TdmMain> FDataModule;
    QPointer<TInstanceChannel> FChannel;
    bool FFinished = false;
};
