/*
 * Builds the joystick page: one list holding a release entry followed by Button1 to Button16. The
 * position of the chosen entry is the action's CmdButtonIndex. Choosing an entry runs through
 * PerformEditorChange into SaveProperty, which writes that position, and LoadProperties selects
 * the stored position again.
 */
#include "editor/fmcActionJoystick.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLayout>

TfmActionJoystick::TfmActionJoystick(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionJoystick"));
    setWindowTitle(QStringLiteral("Joystick action"));

    gbJoystick = new QGroupBox(QStringLiteral("Joystick action"), this);
    gbJoystick->setObjectName(QStringLiteral("gbJoystick"));
    auto* Form = new QFormLayout(gbJoystick);
    cbButton = new QComboBox(gbJoystick);
    cbButton->setObjectName(QStringLiteral("cbButton"));
    cbButton->addItem(QStringLiteral("(release all)"));
    for (int I = 1; I <= 16; ++I)
        cbButton->addItem(QStringLiteral("Button%1").arg(I));
    Form->addRow(QStringLiteral("&Button:"), cbButton);
    layout()->addWidget(gbJoystick);

    connect(cbButton, &QComboBox::activated, this, [this] { PerformEditorChange(cbButton); });
    PlugInHelp();
}

void TfmActionJoystick::SaveProperty(QWidget*)
{
    // Entry 0 stores the mask 0: all buttons released.
    const int Index = cbButton->currentIndex();
    // The index is -1 only when nothing is selected, and then the action keeps its value; for
    // example, "Button3" is entry 3 and stores 3.
    if (Index >= 0) OleCheck(DevAction()->put_CmdButtonIndex(SHORT(Index)), "IcvAction.CmdButtonIndex");
}

void TfmActionJoystick::LoadProperties()
{
    // SetDeviceAction runs this with Loading set, and setCurrentIndex does not emit activated, so
    // filling the page writes nothing back.
    cbButton->setCurrentIndex(
        cv::Get(DevAction(), &IcvAction::get_CmdButtonIndex, "IcvAction.CmdButtonIndex"));
}
