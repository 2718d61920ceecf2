#include "editor/fmcActionFrame.h"

#include <QComboBox>
#include <QVBoxLayout>

#include "help/fmcHelp.h"

TmcActionFrame::TmcActionFrame(QWidget* Parent) : QWidget(Parent)
{
    auto* Layout = new QVBoxLayout(this);
    Layout->setContentsMargins(4, 4, 4, 4);
}

void TmcActionFrame::SetDeviceAction(IcvProduct* Product, IcvAction* Action)
{
    FProduct = tvxcom::ComPtr<IcvProduct>(Product);
    FAction = tvxcom::ComPtr<IcvAction>(Action);
    FLoading = true;
    struct TClearLoading {
        bool& Flag;
        ~TClearLoading() { Flag = false; }
    } Clear{FLoading};
    InitializeWithProduct(Product);
    LoadProperties();
}

void TmcActionFrame::PerformEditorChange(QWidget* Control)
{
    if (FLoading || !FAction) return;
    const QString Before = ActionText();
    SaveProperty(Control);
    if (ActionText() != Before) SetModified();
}

void TmcActionFrame::SaveProperty(QWidget*) {}

void TmcActionFrame::LoadProperties() {}

void TmcActionFrame::InitializeWithProduct(IcvProduct*) {}

void TmcActionFrame::SetModified()
{
    if (OnModified) OnModified(this);
}

void TmcActionFrame::PlugInHelp()
{
    if (FHelpForm) return;
    FHelpForm = TfmHelp::PlugIn(this, alClient);
    // The page's controls keep their room; the help takes what is left.
    FHelpForm->setMinimumHeight(0);
    // Lists whose entries come from the device or the voice commands (long
    // LED descriptions, command names) must not widen the page: they show
    // a long entry shortened and the whole of it when opened.
    for (QComboBox* List : findChildren<QComboBox*>()) {
        List->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        List->setMinimumContentsLength(qMax(List->minimumContentsLength(), 24));
    }
}

QString TmcActionFrame::ActionText() const
{
    return cv::GetStr(FAction.get(), &IcvAction::get_AsString, "IcvAction.AsString");
}
