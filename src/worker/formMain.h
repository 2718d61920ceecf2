#pragma once
// The worker's main window, never shown: it owns the device manager, the
// voice-command database, the log and the recognizer link, and turns the
// devices' voice-command and microphone-control reports into recognizer
// calls. Everything runs on the main thread; device reports arrive through
// the manager's event descriptor.
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "recognizer/SpeechProgramLink.h"
#include "recognizer/umcDgnLink.h"
#include "worker/WorkerCommands.h"

class QAction;
class QMenu;
class QSocketNotifier;
class TCESLogFile;
class TDgnLink10;
class TDgnLink11;
class TmcHIDDevice;
class TmcHIDManager;
class TmcHIDProduct;
struct TJoystickReports;

// "Tarnvox Dragon Interface": the single-instance lock, the application
// title and the window caption.
inline constexpr const char* WorkerTitle = "Tarnvox Dragon Interface";

struct TWorkerOptions {
    // The folder of the log; empty: beside the executable.
    std::filesystem::path LogFolder;
    // Whether failures may be shown in a message box; unset: when the program
    // has a real display (not the offscreen or minimal platform).
    std::optional<bool> DisplayAvailable;
};

class TformMain : public QWidget {
    Q_OBJECT
public:
    // FormCreate: log, device manager, command database, recognizer detection.
    explicit TformMain(TWorkerOptions Options = {}, QWidget* Parent = nullptr);
    // FormDestroy.
    ~TformMain() override;

    // The device manager's OnInput handler (only the report is used).
    void DeviceInput(TmcHIDProduct* AProduct, TmcHIDDevice* ADevice, const TJoystickReports& InputReport,
                     uint16_t Size);
    void DoVoiceCommand(int CommandID);
    void DoMicCommand(TZorazoRecEngMicModes Mode);
    // Finds the recognizer unless a link is set: release 11 first (tried a
    // second time after about 1.1 s), then release 10.
    void DetectDragon();

    TDgnLink11* DNSLink11() const { return FDNSLink11.get(); }
    TDgnLink10* DNSLink10() const { return FDNSLink10.get(); }
    TmcHIDManager* Manager() const { return FManager.get(); }

    // Action list alTray and pop-up menu pmTray.
    QAction* acCommandDB;
    QAction* acCheckforUpdates;
    QAction* acForum;
    QAction* acTarnvox;
    QAction* acOrvaneHome;
    QAction* acHelpContents;
    QAction* acAbout;
    QAction* acExit;
    QMenu* pmTray;

private:
    void FormCreate();
    void FormDestroy();
    void CreateActions();
    // StdErrorMsg and OWCStdErrorMsg; a log that cannot be written is
    // reported once and the work goes on.
    void WriteLog(const std::string& Text);
    void LogProblem(const std::exception& E);
    TDgnLinkReports LinkReports();
    bool DisplayAvailable() const;
    // A recognizer that reports on programs it runs (the speech-program
    // link) has its reports taken into the log as they come.
    void ConnectProgramReports(TDgnLink& Link);
    void TakeProgramReports();

    TWorkerOptions FOptions;
    std::unique_ptr<TCESLogFile> CesLogFile;
    std::unique_ptr<TmcHIDManager> FManager;
    QSocketNotifier* FNotifier = nullptr;
    TCommandDBPtr FCmdDB;
    std::unique_ptr<TDgnLink11> FDNSLink11;
    std::unique_ptr<TDgnLink10> FDNSLink10;
    tvxcom::ComPtr<ISpeechProgramReports> FProgramReports;
    QSocketNotifier* FReportNotifier = nullptr;
    bool FLogProblemReported = false;
};
