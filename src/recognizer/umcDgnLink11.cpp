/*
 * Release 11 link: it initializes on construction and hands a failing command's text to ShowError.
 */
#include "recognizer/umcDgnLink11.h"

TDgnLink11::TDgnLink11(TDgnLinkReports Reports) : TDgnLink(TRelease::Dragon11, std::move(Reports))
{
    InitializeEngine();
}

void TDgnLink11::CommandFailed(const std::exception& E)
{
    if (Reports().ShowError) Reports().ShowError(FailureText(E));
}
