/*
 * Lets the user choose the event and action type of an action, then writes both to the action on
 * OK. SetDevAction fills the two lists from the action's object type and preselects the current
 * values. UpdateOk gates the OK button on every selection change, and accept writes the action
 * type before the event. Execute either shows the dialog modally or passes it to a process-wide
 * hook set through SetExecuteHook.
 */
#include "editor/fmcNewAction.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "shell/umcColors.h"
#include "actions/umcActions.h"

namespace {

TfmNewAction::TExecuteHook& Hook()
{
    // One hook shared by every dialog; the function-local static is built on first use.
    static TfmNewAction::TExecuteHook H;
    return H;
}

bool AppliesToAllEvents(int ActionType)
{
    return ActionType == at_WildCard || ActionType == at_DSP;
}

QListWidget* ValueList(const char* Name, QWidget* Parent)
{
    auto* List = new QListWidget(Parent);
    List->setObjectName(QLatin1String(Name));
    List->setSelectionMode(QAbstractItemView::SingleSelection);
    return List;
}

int SelectedValue(QListWidget* List)
{
    const QList<QListWidgetItem*> Selected = List->selectedItems();
    // Each item carries its numeric value in Qt::UserRole; -1 means nothing is selected.
    return Selected.isEmpty() ? -1 : Selected.first()->data(Qt::UserRole).toInt();
}

void SelectValue(QListWidget* List, int Value)
{
    // A value without an item leaves the selection untouched.
    for (int I = 0; I < List->count(); ++I)
        if (List->item(I)->data(Qt::UserRole).toInt() == Value) {
            List->setCurrentRow(I);
            return;
        }
}

} // namespace

TfmNewAction::TfmNewAction(QWidget* Owner) : QDialog(Owner)
{
    setObjectName(QStringLiteral("fmNewAction"));
    setWindowTitle(QStringLiteral("New Action"));

    auto* Lists = new QHBoxLayout;
    gbEvent = new QGroupBox(QStringLiteral("&Event"), this);
    gbEvent->setObjectName(QStringLiteral("gbEvent"));
    lsEvent = ValueList("lsEvent", gbEvent);
    (new QVBoxLayout(gbEvent))->addWidget(lsEvent);
    gbAction = new QGroupBox(QStringLiteral("&Action"), this);
    gbAction->setObjectName(QStringLiteral("gbAction"));
    lsAction = ValueList("lsAction", gbAction);
    KeepSelectionReadable(lsEvent);
    KeepSelectionReadable(lsAction);
    (new QVBoxLayout(gbAction))->addWidget(lsAction);
    Lists->addWidget(gbEvent);
    Lists->addWidget(gbAction);

    btOK = new QPushButton(QStringLiteral("OK"), this);
    btOK->setObjectName(QStringLiteral("btOK"));
    btOK->setDefault(true);
    btCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    auto* Buttons = new QHBoxLayout;
    Buttons->addStretch(1);
    Buttons->addWidget(btOK);
    Buttons->addWidget(btCancel);

    auto* Layout = new QVBoxLayout(this);
    Layout->addLayout(Lists, 1);
    Layout->addLayout(Buttons);

    connect(btOK, &QPushButton::clicked, this, &TfmNewAction::accept);
    connect(btCancel, &QPushButton::clicked, this, &TfmNewAction::reject);
    connect(lsEvent, &QListWidget::itemSelectionChanged, this, &TfmNewAction::UpdateOk);
    connect(lsAction, &QListWidget::itemSelectionChanged, this, &TfmNewAction::UpdateOk);
    connect(lsEvent, &QListWidget::itemDoubleClicked, this, &TfmNewAction::ListDoubleClicked);
    connect(lsAction, &QListWidget::itemDoubleClicked, this, &TfmNewAction::ListDoubleClicked);
    UpdateOk();
}

void TfmNewAction::SetDevAction(IcvAction* Action)
{
    FAction = tvxcom::ComPtr<IcvAction>(Action);
    setWindowTitle(QStringLiteral("New action for %1")
                       .arg(cv::GetStr(Action, &IcvAction::get_ObjectName, "IcvAction.ObjectName")));
    const int ObjectType = cv::Get(Action, &IcvAction::get_ObjectType, "IcvAction.ObjectType");
    const int Event = cv::Get(Action, &IcvAction::get_EventType, "IcvAction.EventType");
    const int Type = cv::Get(Action, &IcvAction::get_ActionType, "IcvAction.ActionType");

    lsEvent->clear();
    const std::vector<TEventType>& Events = ObjectEventTypes(ObjectType);
    // Items appear in ascending value order, not the order of Events, and only values 0 to 255 can
    // be offered.
    for (int Value = 0; Value <= 255; ++Value)
        if (std::find(Events.begin(), Events.end(), Value) != Events.end()) {
            auto* Item = new QListWidgetItem(QString::fromUtf8(EventTypeNames(Value)), lsEvent);
            Item->setData(Qt::UserRole, Value);
        }
    SelectValue(lsEvent, Event);

    lsAction->clear();
    const std::vector<TActionType>& Types = ObjectActionTypes(ObjectType);
    // Likewise only action types 0 to 20 can appear.
    for (int Value = 0; Value <= 20; ++Value)
        if (std::find(Types.begin(), Types.end(), Value) != Types.end()) {
            auto* Item = new QListWidgetItem(QString::fromUtf8(ActionTypeNames(Value)), lsAction);
            Item->setData(Qt::UserRole, Value);
        }
    SelectValue(lsAction, Type);
    UpdateOk();
}

void TfmNewAction::UpdateOk()
{
    const int Type = SelectedValue(lsAction);
    // Example: a wildcard type with no event chosen enables OK; any other type needs an event too.
    btOK->setEnabled(Type >= 0 && (SelectedValue(lsEvent) >= 0 || AppliesToAllEvents(Type)));
}

void TfmNewAction::ListDoubleClicked()
{
    UpdateOk();
    // click emits clicked, which the constructor connects to accept.
    if (btOK->isEnabled()) btOK->click();
}

void TfmNewAction::accept()
{
    UpdateOk();
    // UpdateOk runs again so the check uses the current selections; without an action there is
    // nothing to write.
    if (!btOK->isEnabled() || !FAction) return; // Enter with nothing chosen
    const int Type = SelectedValue(lsAction);
    OleCheck(FAction->put_ActionType(CVACTIONTYPE(Type)), "IcvAction.ActionType");
    // Types that apply to all events store et_All, whatever the event list shows.
    const int Event = AppliesToAllEvents(Type) ? et_All : SelectedValue(lsEvent);
    OleCheck(FAction->put_EventType(CVEVENTTYPE(Event)), "IcvAction.EventType");
    QDialog::accept();
}

int TfmNewAction::Execute()
{
    // The hook's return value becomes Execute's result in place of exec's.
    if (Hook()) return Hook()(this);
    return exec();
}

void TfmNewAction::SetExecuteHook(TExecuteHook NewHook)
{
    // Passing an empty function makes Execute show the dialog again.
    Hook() = std::move(NewHook);
}
