/*
 * Edits an action's mouse button and its X, Y and Z movement. The constructor builds one combo box
 * and three spin boxes and hands every edit to PerformEditorChange with the changed control.
 * SaveProperty writes only the property of that control, and LoadProperties fills all four
 * controls from the action.
 */
#include "editor/fmcActionMouse.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QSpinBox>

#include <climits>

namespace {

QSpinBox* Movement(const char* Name, QWidget* Parent)
{
    auto* Spin = new QSpinBox(Parent);
    Spin->setObjectName(QLatin1String(Name));
    // No limits: the low byte is stored, so -1 becomes 255.
    Spin->setRange(INT_MIN, INT_MAX);
    return Spin;
}

} // namespace

TfmActionMouse::TfmActionMouse(QWidget* Parent) : TmcActionFrame(Parent)
{
    setObjectName(QStringLiteral("fmActionMouse"));
    setWindowTitle(QStringLiteral("Mouse Action"));

    gbMouse = new QGroupBox(QStringLiteral("&Mouse Action"), this);
    gbMouse->setObjectName(QStringLiteral("gbMouse"));
    auto* Form = new QFormLayout(gbMouse);
    cbMouseButton = new QComboBox(gbMouse);
    cbMouseButton->setObjectName(QStringLiteral("cbMouseButton"));
    // The item order is the button value order: SaveProperty casts the index straight to
    // CVMOUSEBUTTON, so None is 0 and Right is 3.
    cbMouseButton->addItems(
        {QStringLiteral("None"), QStringLiteral("Left"), QStringLiteral("Center"), QStringLiteral("Right")});
    edX = Movement("edX", gbMouse);
    edY = Movement("edY", gbMouse);
    edZ = Movement("edZ", gbMouse);
    Form->addRow(QStringLiteral("&Button:"), cbMouseButton);
    Form->addRow(QStringLiteral("X:"), edX);
    Form->addRow(QStringLiteral("Y:"), edY);
    Form->addRow(QStringLiteral("Z:"), edZ);
    layout()->addWidget(gbMouse);

    connect(cbMouseButton, &QComboBox::activated, this, [this] { PerformEditorChange(cbMouseButton); });
    // valueChanged fires for programmatic setValue too, so the setValue calls in LoadProperties
    // also reach PerformEditorChange; the button combo uses activated, which fires only on a user
    // choice.
    for (QSpinBox* Spin : {edX, edY, edZ})
        connect(Spin, &QSpinBox::valueChanged, this, [this, Spin] { PerformEditorChange(Spin); });
    PlugInHelp();
}

void TfmActionMouse::SaveProperty(QWidget* Control)
{
    IcvAction* Action = DevAction();
    if (Control == cbMouseButton) {
        // An index of -1, which LoadProperties leaves for a button value past the list, writes
        // nothing, so that value stays on the action.
        if (cbMouseButton->currentIndex() >= 0)
            OleCheck(Action->put_MouseButton(CVMOUSEBUTTON(cbMouseButton->currentIndex())),
                     "IcvAction.MouseButton");
    } else if (Control == edX) {
        // Only the low byte survives the mask: 300 is stored as 44.
        OleCheck(Action->put_MouseX(BYTE(edX->value() & 0xFF)), "IcvAction.MouseX");
    } else if (Control == edY) {
        OleCheck(Action->put_MouseY(BYTE(edY->value() & 0xFF)), "IcvAction.MouseY");
    } else if (Control == edZ) {
        OleCheck(Action->put_MouseZ(BYTE(edZ->value() & 0xFF)), "IcvAction.MouseZ");
    }
}

void TfmActionMouse::LoadProperties()
{
    IcvAction* Action = DevAction();
    const int Button = cv::Get(Action, &IcvAction::get_MouseButton, "IcvAction.MouseButton");
    cbMouseButton->setCurrentIndex(Button < cbMouseButton->count() ? Button : -1);
    edX->setValue(cv::Get(Action, &IcvAction::get_MouseX, "IcvAction.MouseX"));
    edY->setValue(cv::Get(Action, &IcvAction::get_MouseY, "IcvAction.MouseY"));
    edZ->setValue(cv::Get(Action, &IcvAction::get_MouseZ, "IcvAction.MouseZ"));
}
