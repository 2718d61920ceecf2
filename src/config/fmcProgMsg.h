#pragma once
// The device layer's progress window, shown while it waits for a restarting
// device: a small tool window on top with a message and a smooth bar.
#include <QDialog>

class QLabel;
class QProgressBar;

class TfrmProgMsg : public QDialog {
    Q_OBJECT
public:
    explicit TfrmProgMsg(QWidget* Parent = nullptr);

    void UpdateCaption(const QString& Text);
    void UpdateText(const QString& Text);
    // Advances the bar by its step (starting again when full) and lets the
    // program handle what is waiting, so windows stay painted.
    void Step();

    QLabel* lblMessage;
    QProgressBar* pbProgress;

    static constexpr int StepSize = 1;

protected:
    // The window has no close box; the keyboard does not close it either.
    void reject() override {}
};
