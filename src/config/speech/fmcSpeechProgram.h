#pragma once
// The "Speech program" dialog: which programs the worker runs for the
// microphone switch and for voice commands, filled from a preset or by
// hand, each entry testable on the spot. OK saves the entries and makes the
// speech-program link the recognizer (or stops using it).
#include <QDialog>

#include <array>
#include <map>
#include <memory>

#include "recognizer/SpeechPrograms.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QSpinBox;

namespace tvx::speech {
class TProgramRunner;
}

class TfmSpeechProgram : public QDialog {
    Q_OBJECT
public:
    explicit TfmSpeechProgram(QWidget* Parent = nullptr);
    ~TfmSpeechProgram() override;

    // The entries as the fields show them.
    tvx::speech::TSpeechSettings Settings() const;
    void SetSettings(const tvx::speech::TSpeechSettings& Settings);

    // Runs the entry as its fields stand; the result lands in mmTestResult.
    void TestEntry(tvx::speech::TEntry Entry);
    // How long a test waits for a program without a time limit before it
    // ends it (seconds; tests shorten it).
    void SetTestWait(int Milliseconds) { FTestWaitMs = Milliseconds; }
    // Runs still going.
    size_t TestsRunning() const;

    void accept() override;

    QLabel* lbRecognizer;
    QCheckBox* cbUseLink;
    QComboBox* cbPreset;
    QLabel* lbPresetProgram;
    QLineEdit* edPresetProgram;
    QPushButton* btApplyPreset;
    std::array<QLineEdit*, tvx::speech::kEntryCount> edCommand;
    std::array<QSpinBox*, tvx::speech::kEntryCount> seTimeLimit;
    std::array<QPushButton*, tvx::speech::kEntryCount> btTest;
    QLineEdit* edTestName;
    QSpinBox* seTestID;
    QPlainTextEdit* mmTestResult;

private:
    void PresetChanged();
    void ApplyPreset();
    void TakeTestResults();
    void AddResultText(const QString& Text);

    std::unique_ptr<tvx::speech::TProgramRunner> FRunner;
    QSocketNotifier* FNotifier = nullptr;
    // Runs without a time limit that a test ended: said so in the result.
    std::map<uint64_t, bool> FTests;
    int FTestWaitMs = 10000;
};

// Shows the dialog modally.
void ShowSpeechProgramDialog(QWidget* Parent);
