#pragma once
// Link to release 10 of the recognizer. It takes any engine that is
// available, sets up the microphone object even when the engine is not, and
// swallows a failing command.
#include "recognizer/umcDgnLink.h"

class TDgnLink10 : public TDgnLink {
public:
    // Creating the link initializes it; see EngineInitialized.
    explicit TDgnLink10(TDgnLinkReports Reports = {});

protected:
    void CommandFailed(const std::exception& E) override;
};
