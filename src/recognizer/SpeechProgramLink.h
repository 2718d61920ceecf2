#pragma once
// What the speech-program link (libspeechprogramlink.so) offers beside the
// recognizer's engine-control and microphone-button objects. Its engine
// object answers this interface too, so that a host that knows it (the
// worker) takes the reports of the programs it ran into its own log and
// ends them with itself. Hosts that do not ask lose nothing but the reports.
#include "com/TvxCom.h"

struct ISpeechProgramReports : IUnknown {
    static constexpr IID iid = tvxcom::MakeGuid("2078EDAC-25F0-4DE2-B020-FCCB6D20D524");
    // A descriptor that becomes readable when reports wait; it belongs to the
    // link and stays valid while the object lives.
    virtual HRESULT ReportEvent(LONG* Fd) = 0;
    // The waiting reports, one log line each, separated by LF (UTF-8); an
    // empty string when none wait.
    virtual HRESULT TakeReports(BSTR* Lines) = 0;
    // Ends every program still running and returns when they are gone;
    // their reports wait afterwards.
    virtual HRESULT EndPrograms() = 0;

protected:
    ~ISpeechProgramReports() = default;
};
