#pragma once
// TmcActionFrame: the base of the action-type pages below the action
// editor's list. A page shows one action's properties in its controls and
// writes every change of a control straight into the action; the editor
// hears of changes through OnModified.
#include <QWidget>

#include <functional>

#include "editor/TcvActions.h"

class TfmHelp;
class TmcActionFrame;

using TmcActionFrameEvent = std::function<void(TmcActionFrame* Sender)>;

class TmcActionFrame : public QWidget {
    Q_OBJECT
public:
    explicit TmcActionFrame(QWidget* Parent = nullptr);

    // Stores both, then fills the page with Loading set:
    // InitializeWithProduct, then LoadProperties.
    void SetDeviceAction(IcvProduct* Product, IcvAction* Action);

    IcvAction* DevAction() const { return FAction.get(); }
    IcvProduct* Product() const { return FProduct.get(); }
    bool Loading() const { return FLoading; }
    TfmHelp* HelpForm() const { return FHelpForm; }

    TmcActionFrameEvent OnModified;

    // The change handler of every editable control: saves the control into
    // the action and reports a change when the action's AsString changed.
    void PerformEditorChange(QWidget* Control);

protected:
    // Writes the value of Control (or of all controls when it is null) into
    // the action.
    virtual void SaveProperty(QWidget* Control);
    // Fills the controls from the action.
    virtual void LoadProperties();
    // Prepares the lists that depend on the device.
    virtual void InitializeWithProduct(IcvProduct* Product);

    void SetModified();
    // Plugs the help panel into the page's free area; pages call this once
    // their caption, name and controls exist.
    void PlugInHelp();
    // The action's AsString.
    QString ActionText() const;

private:
    tvxcom::ComPtr<IcvAction> FAction;
    tvxcom::ComPtr<IcvProduct> FProduct;
    bool FLoading = false;
    TfmHelp* FHelpForm = nullptr;
};
