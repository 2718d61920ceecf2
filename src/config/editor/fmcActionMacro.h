#pragma once
// The command page: a voice command of the voice-command database, a
// microphone control for the speech recognizer, or (for actions set so
// through the automation interface) a button event.
#include "editor/fmcActionFrame.h"

class QComboBox;
class QGroupBox;
class QLabel;

class TfmActionMacro : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionMacro(QWidget* Parent = nullptr);

    QGroupBox* gbCommand;
    QComboBox* cbCommand;
    QWidget* pnVoiceCmd;
    QComboBox* cbVoiceCmd;
    QWidget* pnMicCmd;
    QComboBox* cbMicCmd;
    QWidget* pnButtonEvent;
    QComboBox* cbButton;
    QLabel* lbEvent;
    QComboBox* cbEvent;

    // Which panel shows, by the action's command type (run whenever the
    // application is idle).
    void UpdatePanels();

protected:
    void SaveProperty(QWidget* Control) override;
    void LoadProperties() override;
    void InitializeWithProduct(IcvProduct* Product) override;
};
