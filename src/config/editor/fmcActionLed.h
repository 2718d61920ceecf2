#pragma once
// The LED page: which LED, its colour and its blink rate.
#include "editor/fmcActionFrame.h"

class QComboBox;
class QGroupBox;
class QSpinBox;

class TfmActionLed : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionLed(QWidget* Parent = nullptr);

    QGroupBox* gbLed;
    QComboBox* cbLedNumber;
    QComboBox* cbLedColor;
    QSpinBox* edBlinkRate;

protected:
    void SaveProperty(QWidget* Control) override;
    void LoadProperties() override;
    void InitializeWithProduct(IcvProduct* Product) override;
};
