#pragma once
// The joystick page: which joystick button the device reports, or that all
// buttons are released.
#include "editor/fmcActionFrame.h"

class QComboBox;
class QGroupBox;

class TfmActionJoystick : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionJoystick(QWidget* Parent = nullptr);

    QGroupBox* gbJoystick;
    QComboBox* cbButton;

protected:
    void SaveProperty(QWidget* Control) override;
    void LoadProperties() override;
};
