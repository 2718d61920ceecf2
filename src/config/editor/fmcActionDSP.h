#pragma once
// The page of a DSP action: no settings, only the help panel.
#include "editor/fmcActionFrame.h"

class TfmActionDSP : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionDSP(QWidget* Parent = nullptr);
};
