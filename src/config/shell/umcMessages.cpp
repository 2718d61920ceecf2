/*
 * Shows modal message boxes through one entry point, MessageDlg. The ShowMessage, ShowWarning,
 * ShowInformation, Confirm and ConfirmCancel shortcuts call it with fixed types and buttons. When
 * a process-wide hook is set, it answers the request instead of a QMessageBox. TMessageRecorder
 * installs such a hook for its lifetime, records each request and answers from its queued replies.
 */
#include "shell/umcMessages.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>

namespace {

TMessageHook& Hook()
{
    static TMessageHook H;
    return H;
}

QMessageBox::Icon IconOf(TMsgDlgType Type)
{
    switch (Type) {
    case TMsgDlgType::mtWarning:
        return QMessageBox::Warning;
    case TMsgDlgType::mtError:
        return QMessageBox::Critical;
    case TMsgDlgType::mtInformation:
        return QMessageBox::Information;
    case TMsgDlgType::mtConfirmation:
        return QMessageBox::Question;
    case TMsgDlgType::mtPlain:
        break;
    }
    return QMessageBox::NoIcon;
}

TModalResult ShowBox(const TMessageRequest& Request, QWidget* Parent)
{
    // The title is the application display name; NoButton leaves the choice of buttons to the
    // switch below.
    QMessageBox Box(IconOf(Request.Type), QApplication::applicationDisplayName(), Request.Text,
                    QMessageBox::NoButton, Parent);
    switch (Request.Buttons) {
    case TMsgDlgButtons::mbOK:
        Box.setStandardButtons(QMessageBox::Ok);
        Box.setEscapeButton(QMessageBox::Ok);
        break;
    case TMsgDlgButtons::mbYesNo:
        Box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        Box.setDefaultButton(QMessageBox::Yes);
        Box.setEscapeButton(QMessageBox::No);
        break;
    case TMsgDlgButtons::mbYesNoCancel:
        Box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        Box.setDefaultButton(QMessageBox::Yes);
        Box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    // An mrYes, mrNo or mrCancel default replaces the Yes default chosen above; any other value
    // keeps it.
    switch (Request.Default) {
    case mrYes:
        Box.setDefaultButton(QMessageBox::Yes);
        break;
    case mrNo:
        Box.setDefaultButton(QMessageBox::No);
        break;
    case mrCancel:
        Box.setDefaultButton(QMessageBox::Cancel);
        break;
    default:
        break;
    }
    // Cancel and any other way of closing the box fall through to the last return, which gives
    // mrNo for mbYesNo, mrOk for mbOK and mrCancel for mbYesNoCancel.
    switch (Box.exec()) {
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    default:
        break;
    }
    return Request.Buttons == TMsgDlgButtons::mbYesNo ? mrNo
           : Request.Buttons == TMsgDlgButtons::mbOK  ? mrOk
                                                      : mrCancel;
}

} // namespace

TModalResult MessageDlg(const QString& Text, TMsgDlgType Type, TMsgDlgButtons Buttons, QWidget* Parent,
                        TModalResult Default)
{
    const TMessageRequest Request{Text, Type, Buttons, Default};
    // A set hook answers in place of any window and never receives Parent.
    if (Hook()) return Hook()(Request);
    return ShowBox(Request, Parent);
}

void ShowMessage(const QString& Text, QWidget* Parent)
{
    MessageDlg(Text, TMsgDlgType::mtPlain, TMsgDlgButtons::mbOK, Parent);
}

void ShowWarning(const QString& Text, QWidget* Parent)
{
    MessageDlg(Text, TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK, Parent);
}

void ShowInformation(const QString& Text, QWidget* Parent)
{
    MessageDlg(Text, TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK, Parent);
}

bool Confirm(const QString& Text, QWidget* Parent, TModalResult Default)
{
    // Any answer but mrYes, including a hook's mrCancel, counts as no.
    return MessageDlg(Text, TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNo, Parent, Default) == mrYes;
}

TModalResult ConfirmCancel(const QString& Text, QWidget* Parent, TModalResult Default)
{
    return MessageDlg(Text, TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbYesNoCancel, Parent, Default);
}

void SetMessageHook(TMessageHook NewHook)
{
    Hook() = std::move(NewHook);
}

TMessageRecorder::TMessageRecorder()
{
    // Every request is recorded. Queued answers are used in order, and once none are left the
    // recorder answers mrOk to mbOK requests and mrYes to the rest.
    SetMessageHook([this](const TMessageRequest& Request) {
        FRequests.push_back(Request);
        if (!FAnswers.empty()) {
            TModalResult Answer = FAnswers.front();
            FAnswers.pop_front();
            return Answer;
        }
        return Request.Buttons == TMsgDlgButtons::mbOK ? mrOk : mrYes;
    });
}

TMessageRecorder::~TMessageRecorder()
{
    // Clears the hook, whose lambda captures this, so no later message reaches a destroyed
    // recorder. A hook set before the recorder is not restored.
    SetMessageHook(nullptr);
}

QStringList TMessageRecorder::Texts() const
{
    QStringList List;
    for (const TMessageRequest& R : FRequests)
        List << R.Text;
    return List;
}
