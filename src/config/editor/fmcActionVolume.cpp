/*
 * Edits what an action does to the microphone. A combo box chooses the action, and two radio
 * buttons with their spin boxes choose between a volume step and a volume level. UpdateMicControls
 * derives what is visible and enabled from the chosen action. It runs on idle, after loading and
 * at the start of SaveProperty, so saved values follow its rules. The speaker tab holds no
 * controls and is only shown or hidden by InitializeWithProduct.
 */
#include "editor/fmcActionVolume.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "actions/umcActionConsts.h"
#include "shell/umcIdle.h"

TfmActionVolume::TfmActionVolume(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionVolume"));
    setWindowTitle(QStringLiteral("Volume Action"));

    gbVolume = new QGroupBox(QStringLiteral("Volume Action"), this);
    gbVolume->setObjectName(QStringLiteral("gbVolume"));
    auto* Box = new QVBoxLayout(gbVolume);
    pcVolume = new QTabWidget(gbVolume);
    pcVolume->setObjectName(QStringLiteral("pcVolume"));
    Box->addWidget(pcVolume);

    // The tab pages are created without a parent; addTab reparents them to the tab widget.
    tsMicrophone = new QWidget;
    tsMicrophone->setObjectName(QStringLiteral("tsMicrophone"));
    tsSpeaker = new QWidget;
    tsSpeaker->setObjectName(QStringLiteral("tsSpeaker"));
    pcVolume->addTab(tsMicrophone, QStringLiteral("Microphone"));
    pcVolume->addTab(tsSpeaker, QStringLiteral("Speaker"));

    auto* Mic = new QVBoxLayout(tsMicrophone);
    auto* ActionRow = new QHBoxLayout;
    auto* lbMicAction = new QLabel(QStringLiteral("Action:"), tsMicrophone);
    cbMicAction = new QComboBox(tsMicrophone);
    cbMicAction->setObjectName(QStringLiteral("cbMicAction"));
    // Item positions must equal the vt constants: UpdateMicControls compares the current index
    // with vtUnmute, vtToggle and vtSetLevel, and SaveProperty casts it to CVVOLUMEACTION.
    cbMicAction->addItems({QStringLiteral("None"), QStringLiteral("Mute"), QStringLiteral("Unmute"),
                           QStringLiteral("Toggle mute/unmute"), QStringLiteral("Set volume level")});
    lbMicAction->setBuddy(cbMicAction);
    ActionRow->addWidget(lbMicAction);
    ActionRow->addWidget(cbMicAction, 1);
    Mic->addLayout(ActionRow);

    rbMicVolume = new QGroupBox(QStringLiteral("Volume change "), tsMicrophone);
    rbMicVolume->setObjectName(QStringLiteral("rbMicVolume"));
    auto* Grid = new QGridLayout(rbMicVolume);
    rbMicIncrement = new QRadioButton(QStringLiteral("Increase/decrease by"), rbMicVolume);
    rbMicIncrement->setObjectName(QStringLiteral("rbMicIncrement"));
    rbMicLevel = new QRadioButton(QStringLiteral("Set volume to"), rbMicVolume);
    rbMicLevel->setObjectName(QStringLiteral("rbMicLevel"));
    edMicIncrement = new QSpinBox(rbMicVolume);
    edMicIncrement->setObjectName(QStringLiteral("edMicIncrement"));
    // A step in units of 0.5 dB, so 10 means 5 dB.
    edMicIncrement->setRange(-255, 255);
    lbMicIncrementUnit = new QLabel(QStringLiteral("0.5 dB"), rbMicVolume);
    lbMicIncrementUnit->setObjectName(QStringLiteral("lbMicIncrementUnit"));
    edMicLevel = new QSpinBox(rbMicVolume);
    edMicLevel->setObjectName(QStringLiteral("edMicLevel"));
    edMicLevel->setRange(0, 100);
    lbMicLevelUnit = new QLabel(QStringLiteral("%"), rbMicVolume);
    lbMicLevelUnit->setObjectName(QStringLiteral("lbMicLevelUnit"));
    Grid->addWidget(rbMicIncrement, 0, 0);
    Grid->addWidget(edMicIncrement, 0, 1);
    Grid->addWidget(lbMicIncrementUnit, 0, 2);
    Grid->addWidget(rbMicLevel, 1, 0);
    Grid->addWidget(edMicLevel, 1, 1);
    Grid->addWidget(lbMicLevelUnit, 1, 2);
    Grid->setColumnStretch(3, 1);
    Mic->addWidget(rbMicVolume);
    Mic->addStretch(1);
    layout()->addWidget(gbVolume);

    connect(cbMicAction, &QComboBox::activated, this, [this] { PerformEditorChange(cbMicAction); });
    connect(rbMicIncrement, &QRadioButton::clicked, this, [this] { PerformEditorChange(rbMicIncrement); });
    connect(rbMicLevel, &QRadioButton::clicked, this, [this] { PerformEditorChange(rbMicLevel); });
    // valueChanged also fires for the setValue calls in LoadProperties, so loading reaches
    // PerformEditorChange too.
    connect(edMicIncrement, &QSpinBox::valueChanged, this, [this] { PerformEditorChange(edMicIncrement); });
    connect(edMicLevel, &QSpinBox::valueChanged, this, [this] { PerformEditorChange(edMicLevel); });
    OnApplicationIdle(this, [this] { UpdateMicControls(); });
    // Run once now so the page starts in the state of the first item, None, instead of waiting for
    // the first idle.
    UpdateMicControls();
    PlugInHelp();
}

void TfmActionVolume::UpdateMicControls()
{
    // Any index outside the three cases, including None, Mute and -1, hides the volume group and
    // disables both radios.
    switch (cbMicAction->currentIndex()) {
    case vtUnmute:
    case vtToggle:
        rbMicVolume->setVisible(true);
        rbMicIncrement->setEnabled(true);
        rbMicLevel->setEnabled(true);
        break;
    case vtSetLevel:
        rbMicVolume->setVisible(true);
        // Setting a level leaves no choice: the level radio is checked, which unchecks the step
        // radio in the same group, and the step radio is disabled.
        rbMicLevel->setChecked(true);
        rbMicLevel->setEnabled(true);
        rbMicIncrement->setEnabled(false);
        break;
    default:
        rbMicVolume->setVisible(false);
        rbMicIncrement->setEnabled(false);
        rbMicLevel->setEnabled(false);
        break;
    }
    // A spin box and its unit label show only beside a radio that is both enabled and checked, so
    // at most one pair is visible.
    const bool Increment = rbMicIncrement->isEnabled() && rbMicIncrement->isChecked();
    const bool Level = rbMicLevel->isEnabled() && rbMicLevel->isChecked();
    edMicIncrement->setVisible(Increment);
    lbMicIncrementUnit->setVisible(Increment);
    edMicLevel->setVisible(Level);
    lbMicLevelUnit->setVisible(Level);
}

void TfmActionVolume::InitializeWithProduct(IcvProduct* Product)
{
    // Defaults for the page: no action and the step radio chosen; LoadProperties reads no radio
    // state, so the radios keep this choice or the user's.
    cbMicAction->setCurrentIndex(vtNone);
    rbMicIncrement->setChecked(true);
    const bool Speaker =
        Product && cv::GetBool(Product, &IcvProduct::get_HasSpeaker, "IcvProduct.HasSpeaker");
    pcVolume->setTabVisible(pcVolume->indexOf(tsSpeaker), Speaker);
}

void TfmActionVolume::LoadProperties()
{
    IcvAction* Action = DevAction();
    const int MicAction = cv::Get(Action, &IcvAction::get_VolMicAction, "IcvAction.VolMicAction");
    // An action value past the list clears the selection; SaveProperty then leaves the stored
    // action unchanged.
    cbMicAction->setCurrentIndex(MicAction < cbMicAction->count() ? MicAction : -1);
    edMicIncrement->setValue(cv::Get(Action, &IcvAction::get_VolMicIncrement, "IcvAction.VolMicIncrement"));
    edMicLevel->setValue(cv::Get(Action, &IcvAction::get_VolMicLevel, "IcvAction.VolMicLevel"));
    UpdateMicControls();
}

void TfmActionVolume::SaveProperty(QWidget*)
{
    // The rules first, so a just chosen action saves with the controls it shows.
    UpdateMicControls();
    IcvAction* Action = DevAction();
    if (cbMicAction->currentIndex() >= 0)
        OleCheck(Action->put_VolMicAction(CVVOLUMEACTION(cbMicAction->currentIndex())),
                 "IcvAction.VolMicAction");
    const bool Increment = rbMicIncrement->isEnabled() && rbMicIncrement->isChecked();
    const bool Level = rbMicLevel->isEnabled() && rbMicLevel->isChecked();
    // All three properties are written on every save, whichever control changed, and a value whose
    // radio is disabled or unchecked is written as 0. Example: Set volume level with 40 writes
    // increment 0 and level 40.
    OleCheck(Action->put_VolMicIncrement(SHORT(Increment ? edMicIncrement->value() : 0)),
             "IcvAction.VolMicIncrement");
    OleCheck(Action->put_VolMicLevel(SHORT(Level ? edMicLevel->value() : 0)), "IcvAction.VolMicLevel");
}
