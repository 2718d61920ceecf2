#pragma once
// Link to release 11 of the recognizer. It refuses an engine that has exactly
// one item unless it reports major version 11, and shows a failing command to
// the user.
#include "recognizer/umcDgnLink.h"

class TDgnLink11 : public TDgnLink {
public:
    // Creating the link initializes it; see EngineInitialized.
    explicit TDgnLink11(TDgnLinkReports Reports = {});

protected:
    void CommandFailed(const std::exception& E) override;
};
