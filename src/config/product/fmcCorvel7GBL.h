#pragma once
// A device waiting in its bootloader for firmware: a bare circuit board and
// no parts to pick.
#include "product/umcHIDProductFrame.h"

class TfmCorvel7GBL : public TmcHIDProductFrame {
    Q_OBJECT
public:
    Q_INVOKABLE explicit TfmCorvel7GBL(QWidget* Parent = nullptr);
};
