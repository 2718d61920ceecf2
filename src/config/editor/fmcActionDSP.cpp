/*
 * Builds the DSP action page: named, titled, and given only the help panel.
 */
#include "editor/fmcActionDSP.h"

TfmActionDSP::TfmActionDSP(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionDSP"));
    setWindowTitle(QStringLiteral("DSP action"));
    PlugInHelp();
}
