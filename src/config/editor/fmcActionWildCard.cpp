/*
 * Names the wildcard page, titles it and calls PlugInHelp; nothing loads or saves.
 */
#include "editor/fmcActionWildCard.h"

TfmActionWildCard::TfmActionWildCard(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionWildCard"));
    setWindowTitle(QStringLiteral("Wildcard action"));
    PlugInHelp();
}
