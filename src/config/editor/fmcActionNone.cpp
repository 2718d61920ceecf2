/*
 * Names the page, titles it and calls PlugInHelp; nothing loads or saves.
 */
#include "editor/fmcActionNone.h"

TfmActionNone::TfmActionNone(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionNone"));
    setWindowTitle(QStringLiteral("Unknown action"));
    PlugInHelp();
}
