#pragma once
// The mouse page: the button and the movement in X, Y and Z.
#include "editor/fmcActionFrame.h"

class QComboBox;
class QGroupBox;
class QSpinBox;

class TfmActionMouse : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionMouse(QWidget* Parent = nullptr);

    QGroupBox* gbMouse;
    QComboBox* cbMouseButton;
    QSpinBox* edX;
    QSpinBox* edY;
    QSpinBox* edZ;

protected:
    void SaveProperty(QWidget* Control) override;
    void LoadProperties() override;
};
