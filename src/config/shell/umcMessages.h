#pragma once
// The program's message boxes: warnings with OK, questions with Yes/No or
// Yes/No/Cancel, information and plain messages. Every box goes through one
// hook so tests can read the text and answer the question instead of a user.
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

enum class TMsgDlgType { mtPlain, mtWarning, mtError, mtInformation, mtConfirmation };
enum class TMsgDlgButtons { mbOK, mbYesNo, mbYesNoCancel };
enum TModalResult { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

struct TMessageRequest {
    QString Text;
    TMsgDlgType Type;
    TMsgDlgButtons Buttons;
    // The button Enter presses; mrNone: the first one.
    TModalResult Default = mrNone;
};

// Shows a box (modal) and returns the button pressed. Closing a question
// box without choosing counts as mrCancel with Cancel, mrNo without it.
TModalResult MessageDlg(const QString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons,
                        QWidget* Parent = nullptr, TModalResult Default = mrNone);

// A plain box with the text and OK.
void ShowMessage(const QString& Text, QWidget* Parent = nullptr);
void ShowWarning(const QString& Text, QWidget* Parent = nullptr);
void ShowInformation(const QString& Text, QWidget* Parent = nullptr);
// Yes or No; Default is the button Enter presses (questions that destroy
// something default to No).
bool Confirm(const QString& Text, QWidget* Parent = nullptr, TModalResult Default = mrYes);
// mrYes, mrNo or mrCancel.
TModalResult ConfirmCancel(const QString& Text, QWidget* Parent = nullptr, TModalResult Default = mrYes);

// Replaces the real boxes while set; an empty hook restores them.
using TMessageHook = std::function<TModalResult(const TMessageRequest&)>;
void SetMessageHook(TMessageHook Hook);

// For tests: while it lives, boxes are recorded instead of shown and answered
// from the queue of next answers; with the queue empty the first button
// answers (OK or Yes).
class TMessageRecorder {
public:
    TMessageRecorder();
    ~TMessageRecorder();
    TMessageRecorder(const TMessageRecorder&) = delete;
    TMessageRecorder& operator=(const TMessageRecorder&) = delete;

    void SetNextAnswer(TModalResult Answer) { FAnswers.push_back(Answer); }
    const std::vector<TMessageRequest>& Requests() const { return FRequests; }
    QStringList Texts() const;
    void Clear() { FRequests.clear(); }

private:
    std::vector<TMessageRequest> FRequests;
    std::deque<TModalResult> FAnswers;
};
