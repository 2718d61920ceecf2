#pragma once
// The "New Action" dialog: the event and the action type of an action just
// added for a part of the device.
#include <QDialog>

#include <functional>

#include "editor/TcvActions.h"

class QGroupBox;
class QListWidget;
class QPushButton;

class TfmNewAction : public QDialog {
    Q_OBJECT
public:
    explicit TfmNewAction(QWidget* Owner = nullptr);

    // Fills both lists for the action's part and selects its current event
    // and action type where they are offered.
    void SetDevAction(IcvAction* Action);

    // Shows the dialog modally (or hands it to the hook in tests).
    int Execute();

    // OK: enabled with an action type chosen and either an event chosen or
    // a type that applies to all events (wildcard, DSP).
    void UpdateOk();

    QGroupBox* gbEvent;
    QListWidget* lsEvent;
    QGroupBox* gbAction;
    QListWidget* lsAction;
    QPushButton* btOK;
    QPushButton* btCancel;

    // While set, Execute calls the hook with the filled dialog instead of
    // showing it; the hook returns the result (tests).
    using TExecuteHook = std::function<int(TfmNewAction* Dialog)>;
    static void SetExecuteHook(TExecuteHook Hook);

public slots:
    void accept() override;

private:
    void ListDoubleClicked();

    tvxcom::ComPtr<IcvAction> FAction;
};
