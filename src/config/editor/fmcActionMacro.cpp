/*
 * The command page shows one of three panels depending on the action's stored command type: a
 * voice command ID from the command database, a microphone action (on, off or sleep), or a device
 * button with its event. Entries carry the stored codes as item data, so SelectData and
 * currentData map between codes and rows. Every list change goes to SaveProperty, which writes the
 * type first and then reads it back from the action to decide which property to write.
 * UpdatePanels runs after loading, after saving and whenever the application is idle.
 */
#include "editor/fmcActionMacro.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "actions/uCommandDB.h"
#include "actions/umcActionConsts.h"
#include "shell/umcIdle.h"

namespace {

// Returns a holder widget without margins; Form comes back through the reference so the caller can
// add rows to it.
QWidget* Panel(const char* Name, QWidget* Parent, QFormLayout*& Form)
{
    auto* P = new QWidget(Parent);
    P->setObjectName(QLatin1String(Name));
    Form = new QFormLayout(P);
    Form->setContentsMargins(0, 0, 0, 0);
    return P;
}

QComboBox* List(const char* Name, QWidget* Parent)
{
    auto* Combo = new QComboBox(Parent);
    Combo->setObjectName(QLatin1String(Name));
    return Combo;
}

// findData gives -1 for a code that is not in the list, which leaves no entry selected.
void SelectData(QComboBox* Combo, int Value)
{
    Combo->setCurrentIndex(Combo->findData(Value));
}

} // namespace

TfmActionMacro::TfmActionMacro(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionMacro"));
    setWindowTitle(QStringLiteral("Command Action"));

    gbCommand = new QGroupBox(QStringLiteral("Command Action"), this);
    gbCommand->setObjectName(QStringLiteral("gbCommand"));
    auto* Box = new QVBoxLayout(gbCommand);
    auto* Top = new QFormLayout;
    cbCommand = List("cbCommand", gbCommand);
    // A stored type not among these entries loads with this list blank.
    cbCommand->addItem(QStringLiteral("Voice command"), int(ct_VoiceCommand));
    cbCommand->addItem(QStringLiteral("Mic Control"), int(ct_MicControl));
    Top->addRow(QStringLiteral("Command:"), cbCommand);
    Box->addLayout(Top);

    QFormLayout* Form;
    pnVoiceCmd = Panel("pnVoiceCmd", gbCommand, Form);
    cbVoiceCmd = List("cbVoiceCmd", pnVoiceCmd);
    Form->addRow(QStringLiteral("&Voice command:"), cbVoiceCmd);
    Box->addWidget(pnVoiceCmd);

    pnMicCmd = Panel("pnMicCmd", gbCommand, Form);
    cbMicCmd = List("cbMicCmd", pnMicCmd);
    // The suite's one numbering of microphone controls.
    cbMicCmd->addItem(QStringLiteral("On"), int(mct_MicOn));
    cbMicCmd->addItem(QStringLiteral("Off"), int(mct_MicOff));
    cbMicCmd->addItem(QStringLiteral("Sleep"), int(mct_MicSleeping));
    Form->addRow(QStringLiteral("&Engine mic action:"), cbMicCmd);
    Box->addWidget(pnMicCmd);

    pnButtonEvent = Panel("pnButtonEvent", gbCommand, Form);
    cbButton = List("cbButton", pnButtonEvent);
    cbEvent = List("cbEvent", pnButtonEvent);
    // The entries carry the event codes the device reports.
    cbEvent->addItem(QStringLiteral("Click"), int(be_Click));
    cbEvent->addItem(QStringLiteral("Double click"), int(be_DblClick));
    cbEvent->addItem(QStringLiteral("Hold"), int(be_Hold));
    cbEvent->addItem(QStringLiteral("Hold end"), int(be_Hold_End));
    lbEvent = new QLabel(QStringLiteral("&Event:"), pnButtonEvent);
    lbEvent->setObjectName(QStringLiteral("lbEvent"));
    lbEvent->setBuddy(cbEvent);
    Form->addRow(QStringLiteral("&Button:"), cbButton);
    Form->addRow(lbEvent, cbEvent);
    Box->addWidget(pnButtonEvent);
    layout()->addWidget(gbCommand);

    // Each lambda captures its own list by value, so it reports the control that actually changed.
    for (QComboBox* Combo : {cbCommand, cbVoiceCmd, cbMicCmd, cbButton, cbEvent})
        connect(Combo, &QComboBox::activated, this, [this, Combo] { PerformEditorChange(Combo); });
    // Running on each idle keeps the panels in step with the stored type without a call from every
    // path.
    OnApplicationIdle(this, [this] { UpdatePanels(); });
    UpdatePanels();
    PlugInHelp();
}

void TfmActionMacro::UpdatePanels()
{
    // Before SetDeviceAction there is no action; a type of -1 hides all three panels.
    const int Type =
        DevAction() ? int(cv::Get(DevAction(), &IcvAction::get_CmdType, "IcvAction.CmdType")) : -1;
    pnVoiceCmd->setVisible(Type == ct_VoiceCommand);
    pnMicCmd->setVisible(Type == ct_MicControl);
    pnButtonEvent->setVisible(Type == ct_ButtonEvent);
    // Entry 0 is "(none)", so the event list shows only once a real button is chosen.
    const bool Event = cbButton->currentIndex() > 0;
    lbEvent->setVisible(Event);
    cbEvent->setVisible(Event);
}

void TfmActionMacro::InitializeWithProduct(IcvProduct* Product)
{
    // The worker or another editor may have changed the database: a fresh one.
    cbVoiceCmd->clear();
    TCommandDB Database;
    Database.ReloadIfNeeded();
    const TDeviceCommands& Commands = Database.Commands();
    for (int I = 0; I < Commands.Count(); ++I) {
        const TDeviceCommand* Command = Commands.Items(I);
        cbVoiceCmd->addItem(QStringLiteral("%1 - %2")
                                .arg(Command->CommandID)
                                .arg(QString::fromStdString(Command->CommandName)),
                            Command->CommandID);
    }
    cbButton->clear();
    cbButton->addItem(QStringLiteral("(none)"));
    const LONG Buttons =
        Product ? cv::Get(Product, &IcvProduct::get_ButtonCount, "IcvProduct.ButtonCount") : 0;
    // At most 16 buttons are listed, and the row equals the button number; for example, row 3 is
    // button 3.
    for (LONG I = 1; I <= qMin<LONG>(Buttons, 16); ++I)
        cbButton->addItem(QString::number(I));
}

void TfmActionMacro::LoadProperties()
{
    IcvAction* Action = DevAction();
    const int Type = cv::Get(Action, &IcvAction::get_CmdType, "IcvAction.CmdType");
    SelectData(cbCommand, Type);
    // Both lists are cleared first so that no choice from an earlier action remains on a hidden
    // panel.
    cbVoiceCmd->setCurrentIndex(-1);
    cbMicCmd->setCurrentIndex(-1);
    if (Type == ct_ButtonEvent) {
        const int Button = cv::Get(Action, &IcvAction::get_CmdButtonIndex, "IcvAction.CmdButtonIndex");
        // Zero or an out-of-range index falls back to "(none)"; for example, a stored 20 with 16
        // buttons listed shows "(none)".
        cbButton->setCurrentIndex(Button >= 1 && Button < cbButton->count() ? Button : 0);
        SelectData(cbEvent, cv::Get(Action, &IcvAction::get_CmdButtonEvent, "IcvAction.CmdButtonEvent"));
    } else {
        // For the other types the button and event lists reset to their first entries.
        cbButton->setCurrentIndex(0);
        cbEvent->setCurrentIndex(0);
    }
    if (Type == ct_VoiceCommand)
        SelectData(cbVoiceCmd, cv::Get(Action, &IcvAction::get_CmdVoiceID, "IcvAction.CmdVoiceID"));
    else if (Type == ct_MicControl)
        SelectData(cbMicCmd, cv::Get(Action, &IcvAction::get_CmdMicAction, "IcvAction.CmdMicAction"));
    UpdatePanels();
}

void TfmActionMacro::SaveProperty(QWidget*)
{
    IcvAction* Action = DevAction();
    // The type is written first so that the branch below follows the type just chosen.
    if (cbCommand->currentIndex() >= 0)
        OleCheck(Action->put_CmdType(CVCOMMANDTYPE(cbCommand->currentData().toInt())), "IcvAction.CmdType");
    // The type is read back from the action, so with no type selected the stored type decides what
    // is written.
    const int Type = cv::Get(Action, &IcvAction::get_CmdType, "IcvAction.CmdType");
    if (Type == ct_VoiceCommand) {
        // With no voice command selected, ID 0 is written.
        const int Id = cbVoiceCmd->currentIndex() >= 0 ? cbVoiceCmd->currentData().toInt() : 0;
        OleCheck(Action->put_CmdVoiceID(Id), "IcvAction.CmdVoiceID");
    } else if (Type == ct_MicControl) {
        const int Code = cbMicCmd->currentIndex() >= 0 ? cbMicCmd->currentData().toInt() : 0;
        OleCheck(Action->put_CmdMicAction(CVMICACTIONTYPE(Code)), "IcvAction.CmdMicAction");
    } else if (Type == ct_ButtonEvent) {
        // qMax turns an empty selection of -1 into 0, the "(none)" entry.
        OleCheck(Action->put_CmdButtonIndex(SHORT(qMax(0, cbButton->currentIndex()))),
                 "IcvAction.CmdButtonIndex");
        if (cbEvent->currentIndex() >= 0)
            OleCheck(Action->put_CmdButtonEvent(CVEVENTTYPE(cbEvent->currentData().toInt())),
                     "IcvAction.CmdButtonEvent");
    }
    // Shows the panel for the type just written.
    UpdatePanels();
}
