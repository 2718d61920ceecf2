#pragma once
// The page of an action type without a page of its own: no settings, only the help panel.
#include "editor/fmcActionFrame.h"

class TfmActionNone : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionNone(QWidget* Parent = nullptr);
};
