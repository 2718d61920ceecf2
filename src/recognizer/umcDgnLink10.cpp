#include "recognizer/umcDgnLink10.h"

TDgnLink10::TDgnLink10(TDgnLinkReports Reports) : TDgnLink(TRelease::Dragon10, std::move(Reports))
{
    InitializeEngine();
}

void TDgnLink10::CommandFailed(const std::exception&)
{
    // The release 10 link swallows the failure; the caller sees false.
}
