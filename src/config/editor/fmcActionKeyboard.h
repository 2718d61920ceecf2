#pragma once
// The keyboard page: up to six keys, chosen by pressing them in the key
// field or by clicking them on the on-screen keyboard.
#include "editor/fmcActionFrame.h"
#include "editor/umcKeyCapture.h"
#include "editor/umcKeyMap.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class TMCTouchKeyboard;

class TfmActionKeyboard : public TmcActionFrame {
    Q_OBJECT
public:
    explicit TfmActionKeyboard(QWidget* Parent = nullptr);
    ~TfmActionKeyboard() override;

    QGroupBox* gbKeyboard;
    QLabel* lbKeyScans;
    QLineEdit* edKeyScans;
    QScrollArea* sbKeyboard;
    TMCTouchKeyboard* TouchKeyboard;

    const TKeyBoardAction& KeyAction() const { return FKeyAction; }
    // Is the key field intercepting the keyboard?
    bool Capturing() const { return FCapture != nullptr; }

protected:
    void SaveProperty(QWidget* Control) override;
    void LoadProperties() override;
    bool eventFilter(QObject* Watched, QEvent* Event) override;

private:
    class TKeyCapture;
    void TouchKeyboardSelectKeys(const TKeyBoardAction& Action);
    // The key field's text from the key action; the field's change saves it.
    void SetKeyText();
    void StartCapture();
    void StopCapture();
    // What the interception does with one of the application's events;
    // true when the event goes no further.
    bool AppOnMessage(QEvent* Event);

    TKeyBoardAction FKeyAction;
    TKeyStateTracker FKeysDown;
    TKeyCapture* FCapture = nullptr;
};
