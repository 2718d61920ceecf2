#pragma once
// What the two recognizer links share: the engine-control and
// microphone-button objects, their set-up, the recognition mimic and the
// microphone state. TDgnLink11 and TDgnLink10 differ only where the two
// releases' links differ (umcDgnLink11.h, umcDgnLink10.h).
#include <functional>
#include <memory>
#include <string>

#include "recognizer/umcDgnTools.h"

// Microphone modes as the recognizer numbers them.
enum TZorazoRecEngMicModes : int {
    sreUnknown = 0,
    sreMicOff = 1,
    sreMicOn = 2,
    sreMicSleeping = 3,
};

// How a link tells its owner about failures it contains.
struct TDgnLinkReports {
    // A failure the user should see (the release 11 link's command failure).
    std::function<void(const std::string& Text)> ShowError;
    // A line for the owner's log (a failed microphone state call).
    std::function<void(const std::string& Text)> Log;
};

class TDgnLink {
public:
    // Destroy: detaches and releases the recognizer objects.
    virtual ~TDgnLink();
    TDgnLink(const TDgnLink&) = delete;
    TDgnLink& operator=(const TDgnLink&) = delete;

    // Connects to the recognizer's engine; every failure is contained and
    // leaves the engine not initialized.
    void InitializeEngine();
    bool EngineInitialized() const { return DgnEngCtl != nullptr; }
    // Has the recognizer execute Cmd (UTF-8) as if it had been spoken, with
    // Param as its parameter. False when the engine cannot be reached or the
    // call failed.
    bool SendDNSCommand(const std::string& Cmd, int Param);
    // Sets the microphone state for modes 1 to 3 when the microphone object is
    // there; other modes make no call. A failing call is reported through
    // Reports.Log ("Mic Command failed: ...") and gives false.
    bool SetDgnMode(int NewMicMode);

    // Whether the microphone-button object is attached.
    bool MicButtonAttached() const { return DgnMicBtn != nullptr; }
    // The engine object while the engine is initialized, for what a
    // recognizer offers beside the engine's interfaces.
    IUnknown* EngineObject() const { return DgnEngCtl ? DgnEngCtl->Interface() : nullptr; }

    // "Exception class name = ...", CR LF, "Exception message = ...".
    static std::string FailureText(const std::exception& E);

protected:
    enum class TRelease { Dragon10, Dragon11 };
    TDgnLink(TRelease Release, TDgnLinkReports Reports);

    // How a failing recognition mimic is handled.
    virtual void CommandFailed(const std::exception& E) = 0;

    const TDgnLinkReports& Reports() const { return FReports; }

private:
    void InitializeMicButton();

    TRelease FRelease;
    TDgnLinkReports FReports;
    // The objects the link owns; the fields below point at them only while
    // they are usable.
    std::unique_ptr<TDgnEngineControl> FEngineObject;
    std::unique_ptr<TDgnMicBtn> FMicObject;
    TDgnEngineControl* DgnEngCtl = nullptr;
    TDgnMicBtn* DgnMicBtn = nullptr;
};
