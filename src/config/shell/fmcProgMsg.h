#pragma once
// The device layer's progress window in the Qt programs, shown while the
// link waits for a restarting device: a small tool window on top with a
// message and a smooth bar, closed when the link lets go of it.
#include <QDialog>

#include "device/umcDeviceUI.h"

class QLabel;
class QProgressBar;

class TfrmQtProgMsg : public QDialog, public TfrmProgMsg {
    Q_OBJECT
public:
    explicit TfrmQtProgMsg(QWidget* Parent = nullptr);

    void UpdateCaption(const std::string& Text) override;
    void UpdateText(const std::string& Text) override;
    // Advances the bar by its step (starting again when full) and lets the
    // program handle what is waiting, so windows stay painted.
    void Step() override;
    void Idle() override;

    QLabel* lblMessage;
    QProgressBar* pbProgress;

    static constexpr int StepSize = 1;

protected:
    // The window has no close box; the keyboard does not close it either.
    void reject() override {}
};
