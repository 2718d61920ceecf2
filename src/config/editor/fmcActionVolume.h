#pragma once
// The volume page: what happens to the microphone (mute, unmute, toggle or
// a volume level) and by how much its volume changes. The speaker tab is
// shown for devices with a speaker.
#include "editor/fmcActionFrame.h"

class QComboBox;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;
class QTabWidget;

class TfmActionVolume : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionVolume(QWidget* Parent = nullptr);

    QGroupBox* gbVolume;
    QTabWidget* pcVolume;
    QWidget* tsMicrophone;
    QWidget* tsSpeaker;
    QComboBox* cbMicAction;
    QGroupBox* rbMicVolume;
    QRadioButton* rbMicIncrement;
    QRadioButton* rbMicLevel;
    QSpinBox* edMicIncrement;
    QLabel* lbMicIncrementUnit;
    QSpinBox* edMicLevel;
    QLabel* lbMicLevelUnit;

    // The visibility and enabling rules of the microphone controls (run
    // whenever the application is idle, and before saving).
    void UpdateMicControls();

protected:
    void SaveProperty(QWidget* Control) override;
    void LoadProperties() override;
    void InitializeWithProduct(IcvProduct* Product) override;
};
