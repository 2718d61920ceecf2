#pragma once
// The page of a wildcard action: no settings, only the help panel.
#include "editor/fmcActionFrame.h"

class TfmActionWildCard : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionWildCard(QWidget* Parent = nullptr);
};
