// The action editor against the development kit's action lists and a
// stand-in device: the list of a part's actions with add, remove and move,
// the "New Action" dialog, the enabling rules, and the profiles with the
// transfers to and from the device.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

#include "EditorTestSupport.h"
#include "editor/TcvActions.h"
#include "common/TestEnv.h"
#include "device/umcUtils.h"
#include "editor/fmcActionEditor.h"
#include "editor/fmcActionFrame.h"
#include "help/fmcHelp.h"
#include "editor/fmcNewAction.h"
#include "editor/umcInputQuery.h"
#include "shell/umcMessages.h"

using edtest::RunIdle;
using edtest::TFakeProduct;
using edtest::TTableBuilder;
using tvxcom::ComPtr;

namespace {

// Product ID given to the fake device in most slots. It also picks the profile file names and the
// last-used entries that init resets.
constexpr uint16_t Pid = 0x1234;

// Texts of the combo entries in order, so a whole profile list can be checked with one QCOMPARE.
QStringList ComboItems(QComboBox* Combo)
{
    QStringList Items;
    for (int I = 0; I < Combo->count(); ++I)
        Items << Combo->itemText(I);
    return Items;
}

// Reads the UIDs stored under Qt::UserRole on the visible rows, top to bottom. Rows hold only the
// shown part's actions, so the result is a subsequence of ListUIDs.
QList<LONG> RowUIDs(TfmActionEditor& E)
{
    QList<LONG> UIDs;
    for (int I = 0; I < E.lvActions->topLevelItemCount(); ++I)
        UIDs << E.lvActions->topLevelItem(I)->data(0, Qt::UserRole).value<LONG>();
    return UIDs;
}

// UIDs of the whole action list in stored order. Moves are checked against every part's actions,
// not just the rows on screen.
QList<LONG> ListUIDs(IcvActions* Actions)
{
    QList<LONG> UIDs;
    for (LONG I = 0; I < cv::Count(Actions); ++I)
        UIDs << cv::UID(cv::Item(Actions, I).get());
    return UIDs;
}

// Returns 0 when nothing is selected, so a test can compare against a missing selection without a
// null check.
LONG SelectedUID(TfmActionEditor& E)
{
    const QList<QTreeWidgetItem*> S = E.lvActions->selectedItems();
    return S.isEmpty() ? 0 : S.first()->data(0, Qt::UserRole).value<LONG>();
}

// The slots rely on this making the row selected, which is what opens the row's action page in the
// editor.
void SelectRow(TfmActionEditor& E, int Row)
{
    E.lvActions->setCurrentItem(E.lvActions->topLevelItem(Row));
}

// Returns an empty array when the file cannot be opened, so a missing profile compares unequal to
// a saved copy instead of aborting the slot.
QByteArray FileBytes(const QString& Path)
{
    QFile F(Path);
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

// A click on a toolbar button once the enabling rules have run, as they do
// whenever the application is idle.
void Press(TfmActionEditor& E, QToolButton* Button)
{
    // Runs the enabling rules first, so the button's state matches what a user would see. A
    // disabled button fails the slot with its object name. QAbstractButton::click on a disabled
    // button would otherwise do nothing silently.
    E.UpdateActions();
    QVERIFY2(Button->isEnabled(), qPrintable(Button->objectName()));
    Button->click();
}

void SelectListValue(QListWidget* List, const QString& Text)
{
    // Fails the slot with the wanted text when no item matches exactly, rather than leaving the
    // previous selection in place.
    const QList<QListWidgetItem*> Found = List->findItems(Text, Qt::MatchExactly);
    QVERIFY2(!Found.isEmpty(), qPrintable(Text));
    List->setCurrentItem(Found.first());
}

// Answers the "New Action" dialog: picks the event and type and presses OK
// (or Cancel with empty texts), and remembers what it saw.
struct TNewActionAnswer {
    // The event and type to pick. An empty Type makes the hook answer Rejected without pressing
    // OK.
    QString Event;
    QString Type;
    // Counts dialog runs. Events, Types, Title and OkEnabled describe only the most recent run.
    int Calls = 0;
    QStringList Events;
    QStringList Types;
    QString Title;
    // Read after the picks and before OK is clicked, so it shows whether the chosen combination
    // enables OK.
    bool OkEnabled = false;
    TNewActionAnswer()
    {
        // The hook stands in for the dialog's modal run, so no slot blocks. It copies the offered
        // lists before selecting anything.
        TfmNewAction::SetExecuteHook([this](TfmNewAction* D) {
            ++Calls;
            Title = D->windowTitle();
            Events.clear();
            Types.clear();
            for (int I = 0; I < D->lsEvent->count(); ++I)
                Events << D->lsEvent->item(I)->text();
            for (int I = 0; I < D->lsAction->count(); ++I)
                Types << D->lsAction->item(I)->text();
            if (!Event.isEmpty()) SelectListValue(D->lsEvent, Event);
            if (!Type.isEmpty()) SelectListValue(D->lsAction, Type);
            OkEnabled = D->btOK->isEnabled();
            // No type means Cancel. OK is never clicked, so the dialog's own result is not
            // consulted.
            if (Type.isEmpty()) return int(QDialog::Rejected);
            D->btOK->click();
            // The dialog's own result decides the return value. If OK stayed disabled, the click
            // has no effect and the result stays rejected.
            return D->result();
        });
    }
    // Clears the hook before this object, whose this pointer the lambda captures, goes away.
    ~TNewActionAnswer() { TfmNewAction::SetExecuteHook(nullptr); }
};

// Answers the input box from a list of names; Cancel once they run out.
struct TInputAnswers {
    // Answers are used front to back. Proposed records the value the box offered on each call.
    // Captions records caption and prompt joined by '|'.
    QStringList Answers;
    QStringList Proposed;
    QStringList Captions;
    TInputAnswers()
    {
        SetInputQueryHook([this](const QString& Caption, const QString& Prompt, QString& Value) {
            Captions << Caption + QLatin1Char('|') + Prompt;
            Proposed << Value;
            // Out of answers: returns false as Cancel and leaves Value as offered.
            if (Answers.isEmpty()) return false;
            Value = Answers.takeFirst();
            return true;
        });
    }
    // Clears the hook before the captured this pointer dangles.
    ~TInputAnswers() { SetInputQueryHook(nullptr); }
};

} // namespace

// Each slot builds a fresh TFakeProduct and editor through Open. init empties the profiles folder
// and resets the last-used profiles beforehand. cleanup drops the editor, then the device.
class ActionEditorTest : public QObject {
    Q_OBJECT

    ComPtr<TFakeProduct> Device;
    // Owned here so that cleanup can destroy it before Device, and so Open can replace it for each
    // slot.
    std::unique_ptr<TfmActionEditor> Editor;

    // A device with this table and an editor showing it.
    TfmActionEditor& Open(const std::vector<uint8_t>& Table, uint16_t ProductID = Pid)
    {
        // Replaces any earlier fake. The table is set before SetProduct so that a first read of
        // the device sees it.
        Device = TFakeProduct::Make(ProductID);
        Device->SetTable(Table);
        Editor = std::make_unique<TfmActionEditor>();
        // SetProduct loads the model's profile. It reads the device table only when the model has
        // no profile yet, as the FGetCalls checks below show.
        Editor->SetProduct(Device.get());
        return *Editor;
    }
    static QString ProfilePath(const QString& Name, uint16_t ProductID = Pid)
    {
        // The file name is 2958, then the product ID as four upper-case hex digits, then the name
        // and .cpo. For example, Pid 0x1234 with "Default" gives 29581234Default.cpo in the
        // profiles folder.
        return QString::fromStdString(GetMCProfilesFolder(true)) +
               QString::asprintf("2958%04X", unsigned(ProductID)) + Name + QStringLiteral(".cpo");
    }
    // A profile file with this table for the model.
    static void WriteProfile(const QString& Name, const std::vector<uint8_t>& Table, uint16_t ProductID = Pid)
    {
        // Going through TmcDeviceActions gives the file the layout the editor itself writes, not
        // just raw table bytes.
        TmcDeviceActions List;
        List.LoadFromBuffer(Table.data(), Table.size());
        List.SaveToFile(ProfilePath(Name, ProductID).toStdString());
    }
    // Four actions. Button 0 has press at position 0, release at 2 and click at 3; button 1's
    // press sits at position 1. Button 0's rows are therefore not adjacent in the list, which the
    // move and row tests depend on.
    static std::vector<uint8_t> ButtonTable()
    {
        TTableBuilder T;
        T.Add(ot_Button, 0, et_Press, at_Keyboard, {0, 1, 0x3E});
        T.Add(ot_Button, 1, et_Press, at_Mouse, {1});
        T.Add(ot_Button, 0, et_Release, at_LED, {0, 4});
        T.Add(ot_Button, 0, et_Click, at_Joystick, {0, 0, 0, 0, 0, 0, 4, 0});
        return T.Bytes();
    }

private slots:
    void initTestCase()
    {
        // Called once, before any slot creates an editor or a fake product.
        edtest::RegisterKit();
        // Modal boxes would wait for a user.
        SetInputQueryHook([](const QString&, const QString&, QString&) { return false; });
    }
    void init()
    {
        // Every profile file is deleted before each slot. The first SetProduct of a model
        // therefore finds no profile and creates Default from the device.
        QDir Profiles(QString::fromStdString(GetMCProfilesFolder(false)));
        for (const QString& F : Profiles.entryList(QDir::Files))
            Profiles.remove(F);
        // Both product IDs used here start each slot with Default as their last-used profile.
        for (uint16_t P : {Pid, uint16_t(0x5678)})
            MCRegistry().SetLastUsedProfile(0x2958, P, "Default");
    }
    void cleanup()
    {
        // The editor goes first, so it lets go of its product while the fake is still held here.
        Editor.reset();
        Device.reset();
    }

    void firstSightCreatesAndSelectsDefault()
    {
        TfmActionEditor& E = Open(ButtonTable());
        QCOMPARE(ComboItems(E.cbProfiles), QStringList{"Default"});
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Default"));
        // A model seen with no profile gets a Default file written from the device table.
        QVERIFY(QFile::exists(ProfilePath("Default")));
        QCOMPARE(cv::GetRawData(E.Actions()), Device->Table());
        QVERIFY(!E.Modified());
        QCOMPARE(MCRegistry().GetLastUsedProfile(0x2958, Pid), std::string("Default"));
        QCOMPARE(Device->FGetCalls.load(), 1);

        // The model has its profile now: the device is not read again.
        TfmActionEditor Second;
        Second.SetProduct(Device.get());
        QCOMPARE(Device->FGetCalls.load(), 1);
        QCOMPARE(Second.CurrentProfile(), QStringLiteral("Default"));
    }

    void listsTheSelectedPartsActions()
    {
        TfmActionEditor& E = Open(ButtonTable());
        QCOMPARE(E.gbActions->title(), QStringLiteral("&Action List"));
        QCOMPARE(E.lvActions->topLevelItemCount(), 0);
        E.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        QCOMPARE(E.gbActions->title(), QStringLiteral("&Actions for Button 1"));
        // Button 0 owns three of ButtonTable's four actions.
        QCOMPARE(E.lvActions->topLevelItemCount(), 3);
        // Rows carry the UID of their action, in list order.
        const QList<LONG> All = ListUIDs(E.Actions());
        // List positions 0, 2 and 3 belong to button 0. Position 1, button 1's press, is skipped.
        QCOMPARE(RowUIDs(E), (QList<LONG>{All[0], All[2], All[3]}));
        QTreeWidgetItem* First = E.lvActions->topLevelItem(0);
        QCOMPARE(First->text(0), QStringLiteral("Press"));
        QCOMPARE(First->text(1), QStringLiteral("Keyboard"));
        QCOMPARE(First->text(2), QStringLiteral("Keyboard Action"));
        QCOMPARE(E.lvActions->topLevelItem(2)->text(2), QStringLiteral("Send button3 click msg to host"));
        // Nothing selected: no page, the help panel instead.
        E.UpdateActions();
        QVERIFY(!E.ActionFrameVisible());
        QVERIFY(!E.HelpForm()->isHidden());
        QCOMPARE(E.HelpForm()->gbHelp->title(), QStringLiteral("Device Actions Help"));

        // A part without actions: an empty list and the help panel.
        E.ShowActions(ot_LED, 1, QStringLiteral("LED 2"));
        QCOMPARE(E.lvActions->topLevelItemCount(), 0);
        E.UpdateActions();
        QVERIFY(!E.HelpForm()->isHidden());
        // A hint without a part keeps the plain caption.
        E.ShowActions(ot_none, -1, QStringLiteral("ignored"));
        QCOMPARE(E.gbActions->title(), QStringLiteral("&Action List"));
    }

    void selectionShowsTheActionsPage()
    {
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        SelectRow(E, 0);
        QVERIFY(E.ActionFrameVisible());
        QCOMPARE(E.ActionFrame()->objectName(), QStringLiteral("fmActionKeyboard"));
        E.UpdateActions();
        QVERIFY(E.HelpForm()->isHidden());
        TmcActionFrame* Led = nullptr;
        SelectRow(E, 1);
        Led = E.ActionFrame();
        QCOMPARE(Led->objectName(), QStringLiteral("fmActionLed"));
        // While shown, the page is placed inside pnAction.
        QCOMPARE(Led->parentWidget(), E.pnAction);
        SelectRow(E, 2);
        QCOMPARE(E.ActionFrame()->objectName(), QStringLiteral("fmActionJoystick"));
        // No selection: the page is taken off and kept for reuse.
        E.lvActions->clearSelection();
        QVERIFY(!E.ActionFrameVisible());
        QVERIFY(E.ActionFrame());
        QCOMPARE(E.ActionFrame()->parentWidget(), nullptr);
        E.UpdateActions();
        QVERIFY(!E.HelpForm()->isHidden());
        SelectRow(E, 2);
        QVERIFY(E.ActionFrameVisible());
        // Opening and switching pages does not mark the profile modified.
        QVERIFY(!E.Modified());
    }

    void pageChangesMarkTheProfileAndTheRow()
    {
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        SelectRow(E, 1); // the LED action
        QVERIFY(!E.Modified());
        auto* Colour = E.ActionFrame()->findChild<QComboBox*>(QStringLiteral("cbLedColor"));
        QVERIFY(Colour);
        QCOMPARE(Colour->currentText(), QStringLiteral("Red"));
        Colour->setCurrentIndex(2);
        // setCurrentIndex does not emit activated. The explicit emit stands in for a user's pick,
        // and it is what reaches the editor and marks the profile.
        emit Colour->activated(2);
        QVERIFY(E.Modified());
        // The row's description is refreshed from the edited action in place.
        QCOMPARE(E.lvActions->topLevelItem(1)->text(2), QStringLiteral("Turn on LED 1 set color to Green"));
    }

    void unknownActionTypeGetsTheUnknownPage()
    {
        TTableBuilder T;
        // The raw type 7 has no page of its own, so the editor falls back to the unknown page.
        T.Add(ot_Button, 0, et_Press, 7, {1});
        TfmActionEditor& E = Open(T.Bytes());
        E.ShowActions(ot_Button, 0, QStringLiteral("B"));
        SelectRow(E, 0);
        QCOMPARE(E.ActionFrame()->objectName(), QStringLiteral("fmActionNone"));
        QCOMPARE(E.ActionFrame()->windowTitle(), QStringLiteral("Unknown action"));
    }

    void addsThroughTheNewActionDialog()
    {
        TfmActionEditor& E = Open(ButtonTable());
        // Button index 2 has no actions in ButtonTable, so the new action becomes its only row.
        E.ShowActions(ot_Button, 2, QStringLiteral("Button 3"));
        TNewActionAnswer Answer;
        Answer.Event = QStringLiteral("Double click");
        Answer.Type = QStringLiteral("Voice Command");
        Press(E, E.btAddAction);
        QCOMPARE(Answer.Calls, 1);
        // The title names the part its own way for index 2, not with the caption passed to
        // ShowActions.
        QCOMPARE(Answer.Title, QStringLiteral("New action for Button2"));
        QCOMPARE(Answer.Events,
                 (QStringList{"Press", "Release", "Double click", "Click", "Hold", "Hold End"}));
        QCOMPARE(Answer.Types,
                 (QStringList{"Keyboard", "Mouse", "Joystick", "String", "Led", "Volume", "Voice Command"}));
        // The new action is appended to the list: ButtonTable's four plus one gives five, at
        // position 4.
        QCOMPARE(cv::Count(E.Actions()), 5);
        QVERIFY(E.Modified());
        // The new action's row is selected and its page open.
        QCOMPARE(E.lvActions->topLevelItemCount(), 1);
        QCOMPARE(SelectedUID(E), cv::UID(cv::Item(E.Actions(), 4).get()));
        QCOMPARE(E.lvActions->topLevelItem(0)->text(0), QStringLiteral("Double click"));
        // A Voice Command action opens the macro page.
        QCOMPARE(E.ActionFrame()->objectName(), QStringLiteral("fmActionMacro"));
        const std::vector<uint8_t> Rec = edtest::RecordOf(cv::Item(E.Actions(), 4).get());
        // The first four record bytes hold part type, part index, event and action type, in that
        // order.
        QCOMPARE(Rec[0], uint8_t(ot_Button));
        QCOMPARE(Rec[1], uint8_t(2));
        QCOMPARE(Rec[2], uint8_t(et_DblClick));
        QCOMPARE(Rec[3], uint8_t(at_Command));
    }

    void cancelledNewActionLeavesNothing()
    {
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        TNewActionAnswer Answer; // no type: Cancel
        Press(E, E.btAddAction);
        QCOMPARE(Answer.Calls, 1);
        // Cancel keeps ButtonTable's four actions, the three rows and the unmodified state.
        QCOMPARE(cv::Count(E.Actions()), 4);
        QCOMPARE(E.lvActions->topLevelItemCount(), 3);
        QVERIFY(!E.Modified());
    }

    void systemPartOffersNoEventSoOkStaysDisabled()
    {
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_System, 0, QStringLiteral("Start-up"));
        TNewActionAnswer Answer;
        Answer.Type = QStringLiteral("Keyboard");
        // Replaces the hook TNewActionAnswer installed. The object's destructor still clears it at
        // the end of the slot.
        TfmNewAction::SetExecuteHook([&](TfmNewAction* D) {
            ++Answer.Calls;
            Answer.Title = D->windowTitle();
            SelectListValue(D->lsAction, QStringLiteral("Keyboard"));
            Answer.OkEnabled = D->btOK->isEnabled();
            // Events here holds the event list's length as text. A system part is expected to
            // offer zero events.
            Answer.Events << QString::number(D->lsEvent->count());
            // Neither a double click nor OK gets past the disabled button.
            emit D->lsAction->itemDoubleClicked(D->lsAction->currentItem());
            D->accept();
            return D->result() == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
        Press(E, E.btAddAction);
        QCOMPARE(Answer.Calls, 1);
        QCOMPARE(Answer.Title, QStringLiteral("New action for System"));
        QCOMPARE(Answer.Events, QStringList{"0"});
        QVERIFY(!Answer.OkEnabled);
        QCOMPARE(cv::Count(E.Actions()), 4);
        QVERIFY(!E.Modified());
    }

    void dspForTheMicrophoneAppliesToAllEvents()
    {
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_Mic, 0, QStringLiteral("Microphone"));
        TNewActionAnswer Answer;
        Answer.Type = QStringLiteral("DSP");
        Press(E, E.btAddAction);
        QVERIFY(Answer.OkEnabled);
        QVERIFY(Answer.Types.contains(QStringLiteral("DSP")));
        QCOMPARE(E.lvActions->topLevelItemCount(), 1);
        // A DSP action is stored with event et_All, which its row shows as All.
        QCOMPARE(E.lvActions->topLevelItem(0)->text(0), QStringLiteral("All"));
        QCOMPARE(E.lvActions->topLevelItem(0)->text(1), QStringLiteral("DSP"));
        QCOMPARE(edtest::RecordOf(cv::Item(E.Actions(), 4).get())[2], uint8_t(et_All));
        QCOMPARE(E.ActionFrame()->objectName(), QStringLiteral("fmActionDSP"));
    }

    void newActionDialogDoubleClickPressesOk()
    {
        // A standalone list and action, with no editor, so the dialog is tested on its own.
        ComPtr<IcvActions> List = TcvActions::Create();
        ComPtr<IcvAction> Action;
        QCOMPARE(List->Add(CVOB_BUTTON, Action.put()), S_OK);
        TfmNewAction D;
        D.SetDevAction(Action.get());
        QVERIFY(!D.btOK->isEnabled());
        SelectListValue(D.lsAction, QStringLiteral("Mouse"));
        // Choosing a type alone is not enough to enable OK; an event is needed as well.
        QVERIFY(!D.btOK->isEnabled()); // no event yet
        SelectListValue(D.lsEvent, QStringLiteral("Hold"));
        QVERIFY(D.btOK->isEnabled());
        // Once both lists have a choice, a double click on an event item accepts the dialog as OK
        // would.
        emit D.lsEvent->itemDoubleClicked(D.lsEvent->currentItem());
        QCOMPARE(D.result(), int(QDialog::Accepted));
        const std::vector<uint8_t> Rec = edtest::RecordOf(Action.get());
        QCOMPARE(Rec[2], uint8_t(et_Hold));
        QCOMPARE(Rec[3], uint8_t(at_Mouse));
    }

    void addIsRefusedWhenTheTableIsFull_data()
    {
        QTest::addColumn<int>("Plain");
        QTest::addColumn<QString>("Text");
        QTest::addColumn<bool>("Refused");
        // 530 records and a string of 8 characters (two records): full.
        QTest::newRow("string takes two records") << 530 << QStringLiteral("abcdefgh") << true;
        // Seven characters fit one record: 530 + 1 = 531, one short of the limit, so the dialog
        // opens.
        QTest::newRow("one record left") << 530 << QStringLiteral("abcdefg") << false;
        // 532 single records reach the limit with no string at all.
        QTest::newRow("plain records only") << 532 << QString() << true;
    }
    void addIsRefusedWhenTheTableIsFull()
    {
        QFETCH(int, Plain);
        QFETCH(QString, Text);
        QFETCH(bool, Refused);
        TTableBuilder T;
        for (int I = 0; I < Plain; ++I)
            T.Add(ot_Button, 1, et_Press, at_Keyboard, {0, 1, 4});
        // The string goes on button 1's release. It counts toward the table size but not toward
        // the shown part's rows.
        if (!Text.isEmpty()) T.AddString(ot_Button, 1, et_Release, Text.toStdString());
        TfmActionEditor& E = Open(T.Bytes());
        const LONG Before = cv::Count(E.Actions());
        E.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        TMessageRecorder Messages;
        TNewActionAnswer Answer; // Cancel
        // Called directly rather than through Press, so no enabling check runs before the handler.
        E.btAddActionClick();
        if (Refused) {
            // The limit is checked before the dialog opens, which is why the dialog's call count
            // stays at zero on refusal.
            QCOMPARE(Messages.Texts(), QStringList{"Cannot insert new action. Maximum limit: 532 items."});
            QCOMPARE(Messages.Requests().front().Type, TMsgDlgType::mtWarning);
            QCOMPARE(Answer.Calls, 0);
        } else {
            QVERIFY(Messages.Texts().isEmpty());
            QCOMPARE(Answer.Calls, 1);
        }
        // Nothing is added either way: refused by the limit, or cancelled by the answer object.
        QCOMPARE(cv::Count(E.Actions()), Before);
    }

    void removeSelectsTheNeighbourRow()
    {
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        const QList<LONG> Rows = RowUIDs(E);
        TMessageRecorder Messages;

        // No keeps the action.
        Messages.SetNextAnswer(mrNo);
        SelectRow(E, 2);
        // Only this question is answered No. The later presses in this slot are confirmed.
        Press(E, E.btDeleteAction);
        QCOMPARE(Messages.Texts(), QStringList{"Remove selected action?"});
        QCOMPARE(RowUIDs(E), Rows);
        QVERIFY(!E.Modified());

        // The last row: the row above is selected.
        Press(E, E.btDeleteAction);
        QCOMPARE(RowUIDs(E), (QList<LONG>{Rows[0], Rows[1]}));
        // Deleting the last of three rows selects the new last row, Rows[1].
        QCOMPARE(SelectedUID(E), Rows[1]);
        QVERIFY(E.Modified());
        QCOMPARE(cv::Count(E.Actions()), 3);

        // Any other row: the row below.
        SelectRow(E, 0);
        Press(E, E.btDeleteAction);
        QCOMPARE(RowUIDs(E), QList<LONG>{Rows[1]});
        QCOMPARE(SelectedUID(E), Rows[1]);
        // Rows[1] is the LED action, so its page opens once it becomes the selected row.
        QCOMPARE(E.ActionFrame()->objectName(), QStringLiteral("fmActionLed"));

        // The only row: nothing is left to select.
        Press(E, E.btDeleteAction);
        QCOMPARE(E.lvActions->topLevelItemCount(), 0);
        // With no row left to select, no page is shown.
        QVERIFY(!E.ActionFrameVisible());
    }

    void moveSwapsTheTwoPositionsOnly()
    {
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        const QList<LONG> List = ListUIDs(E.Actions()); // B0 press, B1, B0 release, B0 click
        SelectRow(E, 1);                                // B0 release, list position 2
        E.UpdateActions();
        QVERIFY(E.btActionUp->isEnabled());
        QVERIFY(E.btActionDown->isEnabled());
        // Up swaps the action with the previous row of the same part, at list position 0. It does
        // not swap with list position 1, which belongs to button 1.
        Press(E, E.btActionUp);
        // Positions 2 and 0 swapped; the other part's action stays between them.
        QCOMPARE(ListUIDs(E.Actions()), (QList<LONG>{List[2], List[1], List[0], List[3]}));
        QCOMPARE(RowUIDs(E), (QList<LONG>{List[2], List[0], List[3]}));
        QCOMPARE(SelectedUID(E), List[2]);
        QVERIFY(E.Modified());
        E.UpdateActions();
        QVERIFY(!E.btActionUp->isEnabled()); // now the first row
        QVERIFY(E.btActionDown->isEnabled());

        SelectRow(E, 2);
        E.UpdateActions();
        QVERIFY(!E.btActionDown->isEnabled());
        Press(E, E.btActionUp);
        // Row 2 is List[3], at position 3. Up swaps it with List[0] at position 2, the previous
        // row of button 0.
        QCOMPARE(ListUIDs(E.Actions()), (QList<LONG>{List[2], List[1], List[3], List[0]}));
        QCOMPARE(SelectedUID(E), List[3]);
        // Down swaps the same two positions back, and the selection follows the moved action.
        Press(E, E.btActionDown);
        QCOMPARE(ListUIDs(E.Actions()), (QList<LONG>{List[2], List[1], List[0], List[3]}));
        QCOMPARE(SelectedUID(E), List[3]);
    }

    void enablingRules()
    {
        TfmActionEditor Empty;
        // An editor that never got a product has every control disabled.
        Empty.UpdateActions();
        QVERIFY(!Empty.btAddAction->isEnabled());
        QVERIFY(!Empty.cbProfiles->isEnabled());
        QVERIFY(!Empty.btNewProfile->isEnabled());
        QVERIFY(!Empty.btSaveToDevice->isEnabled());
        QVERIFY(Empty.HelpForm()->isHidden()); // no profile loaded

        TfmActionEditor& E = Open(ButtonTable());
        E.UpdateActions();
        QVERIFY(!E.btAddAction->isEnabled()); // no part selected
        QVERIFY(E.btNewProfile->isEnabled());
        QVERIFY(E.btLoadFromDevice->isEnabled());
        QVERIFY(E.btSaveToDevice->isEnabled());
        QVERIFY(!E.btSaveProfile->isEnabled());
        QVERIFY(!E.btDiscardChanges->isEnabled());
        QVERIFY(!E.btDeleteProfile->isEnabled()); // "Default" cannot be deleted
        E.ShowActions(ot_Button, 0, QStringLiteral("Button 1"));
        E.UpdateActions();
        QVERIFY(E.btAddAction->isEnabled());
        QVERIFY(!E.btDeleteAction->isEnabled());
        QVERIFY(!E.btActionUp->isEnabled());
        QVERIFY(!E.btActionDown->isEnabled());
        SelectRow(E, 0);
        E.UpdateActions();
        QVERIFY(E.btDeleteAction->isEnabled());
        QVERIFY(!E.btActionUp->isEnabled());
        QVERIFY(E.btActionDown->isEnabled());
        // The move marks the profile modified, which later enables save and discard.
        Press(E, E.btActionDown);
        // The rules also run by themselves when the application is idle.
        RunIdle();
        QVERIFY(E.btSaveProfile->isEnabled());
        QVERIFY(E.btDiscardChanges->isEnabled());
        WriteProfile(QStringLiteral("Other"), ButtonTable());
        // The combo is refilled so the file just written appears in it.
        E.FillProfilesCombo();
        E.SelectProfile(QStringLiteral("Other"));
        RunIdle();
        QVERIFY(E.btDeleteProfile->isEnabled());
        // Other is unmodified, so save is disabled again. Other is not Default, so delete is
        // enabled.
        QVERIFY(!E.btSaveProfile->isEnabled());
    }

    void newProfileProposesTheFirstFreeNumber()
    {
        WriteProfile(QStringLiteral("Profile1"), ButtonTable());
        WriteProfile(QStringLiteral("Profile3"), ButtonTable());
        TfmActionEditor& E = Open(ButtonTable());
        // Profiles already exist for the model, so no Default is created and the device is not
        // read.
        QCOMPARE(ComboItems(E.cbProfiles), (QStringList{"Profile1", "Profile3"}));
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Profile1")); // no "Default": the first
        TInputAnswers Input;                                      // Cancel
        Press(E, E.btNewProfile);
        // Profile2 is the lowest number not yet taken, given Profile1 and Profile3.
        QCOMPARE(Input.Proposed, QStringList{"Profile2"});
        QCOMPARE(Input.Captions, QStringList{"New Profile|Select the name for the new profile"});
        QCOMPARE(ComboItems(E.cbProfiles), (QStringList{"Profile1", "Profile3"}));
    }

    void newProfileRefusesInvalidAndDuplicateNames()
    {
        WriteProfile(QStringLiteral("Profile1"), ButtonTable());
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_Button, 0, QStringLiteral("B"));
        SelectRow(E, 0);
        Press(E, E.btActionDown); // unsaved change, copied into the new profile
        const std::vector<uint8_t> Edited = cv::GetRawData(E.Actions());
        TInputAnswers Input;
        // Four names with characters other than letters and digits, then a duplicate differing
        // only in case, then a valid name.
        Input.Answers = QStringList{"1abc", "my profile", "my-profile", "../Evil", "profile1", "New_One"};
        TMessageRecorder Messages;
        Press(E, E.btNewProfile);
        const QString Invalid = QStringLiteral("Invalid profile name. Use only alphanumeric characters.");
        // profile1 is refused because Profile1 exists, so names are compared without regard to
        // case.
        QCOMPARE(Messages.Texts(), (QStringList{Invalid, Invalid, Invalid, Invalid,
                                                "A profile with name \"profile1\" already exists."}));
        // Each refusal asks again with the refused text.
        QCOMPARE(Input.Proposed,
                 (QStringList{"Profile2", "1abc", "my profile", "my-profile", "../Evil", "profile1"}));
        QVERIFY(QFile::exists(ProfilePath("New_One")));
        // ../Evil was refused, so nothing was written above the profiles folder.
        QVERIFY(!QFile::exists(QString::fromStdString(GetMCAppDataFolder(true)) + "Evil.cpo"));
        QCOMPARE(E.CurrentProfile(), QStringLiteral("New_One"));
        QCOMPARE(ComboItems(E.cbProfiles), (QStringList{"New_One", "Profile1"}));
        QCOMPARE(E.cbProfiles->currentText(), QStringLiteral("New_One"));
        QCOMPARE(cv::GetRawData(E.Actions()), Edited);
        // The new profile is written with the unsaved edits, so the editor is no longer modified.
        QVERIFY(!E.Modified());
        QCOMPARE(MCRegistry().GetLastUsedProfile(0x2958, Pid), std::string("New_One"));
    }

    void deleteFallsBackToLastUsedThenDefaultThenTheFirst()
    {
        TTableBuilder A, B;
        A.Add(ot_Button, 0, et_Press, at_Mouse, {1});
        B.Add(ot_Button, 0, et_Press, at_Mouse, {2});
        WriteProfile(QStringLiteral("Alpha"), A.Bytes());
        WriteProfile(QStringLiteral("Beta"), B.Bytes());
        WriteProfile(QStringLiteral("Default"), ButtonTable());
        // Beta is made the last-used profile, so opening selects it over Default.
        MCRegistry().SetLastUsedProfile(0x2958, Pid, "Beta");
        TfmActionEditor& E = Open(ButtonTable());
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Beta"));
        TMessageRecorder Messages;

        // No keeps it.
        Messages.SetNextAnswer(mrNo);
        Press(E, E.btDeleteProfile);
        QCOMPARE(Messages.Texts(), QStringList{"Are you sure you want to delete profile \"Beta\"?"});
        QCOMPARE(Messages.Requests().front().Default, mrNo);
        QVERIFY(QFile::exists(ProfilePath("Beta")));

        // The last-used profile when it still exists.
        MCRegistry().SetLastUsedProfile(0x2958, Pid, "Alpha");
        Press(E, E.btDeleteProfile);
        QVERIFY(!QFile::exists(ProfilePath("Beta")));
        QCOMPARE(ComboItems(E.cbProfiles), (QStringList{"Alpha", "Default"}));
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Alpha"));
        QCOMPARE(cv::GetRawData(E.Actions()), A.Bytes());

        // The deleted one was the last used: "Default".
        Press(E, E.btDeleteProfile);
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Default"));
        QCOMPARE(E.cbProfiles->currentText(), QStringLiteral("Default"));

        // Without "Default": the first profile.
        WriteProfile(QStringLiteral("Zeta"), B.Bytes());
        WriteProfile(QStringLiteral("Gamma"), A.Bytes());
        // Default is removed from disk, so the fallback cannot choose it.
        QFile::remove(ProfilePath("Default"));
        E.FillProfilesCombo();
        E.SelectProfile(QStringLiteral("Zeta"));
        Press(E, E.btDeleteProfile);
        // Alpha and Beta were deleted above and Default removed, so after Zeta goes Gamma is the
        // only profile left.
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Gamma"));
        QCOMPARE(Device->FGetCalls.load(), 0); // profiles exist: no new "Default"
    }

    void devicesOfOneModelShareProfiles()
    {
        TfmActionEditor& E = Open(ButtonTable());
        TInputAnswers Input;
        Input.Answers = QStringList{"Shared"};
        Press(E, E.btNewProfile);
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Shared"));

        // A second device with the same product ID and a different serial.
        ComPtr<TFakeProduct> Twin = TFakeProduct::Make(Pid);
        Twin->FSerial = "S2";
        TfmActionEditor Other;
        Other.SetProduct(Twin.get());
        // Profiles are found by product ID, so the twin sees the Shared profile made by the first
        // editor.
        QCOMPARE(ComboItems(Other.cbProfiles), (QStringList{"Default", "Shared"}));
        QCOMPARE(Other.CurrentProfile(), QStringLiteral("Shared")); // last used of the model
        QCOMPARE(Twin->FGetCalls.load(), 0);

        // A different product ID has no profiles yet, so its own Default is created from its
        // table.
        ComPtr<TFakeProduct> Stranger = TFakeProduct::Make(0x5678);
        TTableBuilder T;
        T.Add(ot_Mic, 0, et_Mute, at_Volume, {1});
        Stranger->SetTable(T.Bytes());
        TfmActionEditor Third;
        Third.SetProduct(Stranger.get());
        QCOMPARE(ComboItems(Third.cbProfiles), QStringList{"Default"});
        QCOMPARE(cv::GetRawData(Third.Actions()), T.Bytes());
        QVERIFY(QFile::exists(ProfilePath("Default", 0x5678)));
        // The first model's default is its own still.
        Other.SelectProfile(QStringLiteral("Default"));
        // Each model keeps its own Default file. The first model's file still holds ButtonTable.
        QCOMPARE(cv::GetRawData(Other.Actions()), ButtonTable());
    }

    void saveToDeviceKeepsTheModifiedState()
    {
        TfmActionEditor& E = Open(ButtonTable());
        // File bytes from before the edit, to show that saving to the device leaves the profile
        // file alone.
        const QByteArray File = FileBytes(ProfilePath("Default"));
        E.ShowActions(ot_Button, 0, QStringLiteral("B"));
        SelectRow(E, 0);
        Press(E, E.btActionDown);
        QVERIFY(E.Modified());
        TMessageRecorder Messages;
        Press(E, E.btSaveToDevice);
        QCOMPARE(Messages.Texts(), QStringList{"Device updated."});
        // Exactly one write to the device, carrying the editor's edited table.
        QCOMPARE(Device->FSetCalls.load(), 1);
        QCOMPARE(Device->Table(), cv::GetRawData(E.Actions()));
        QVERIFY(Device->Table() != ButtonTable());
        QVERIFY(E.Modified());
        QCOMPARE(FileBytes(ProfilePath("Default")), File);
    }

    void saveToDeviceRefusesATableTheDeviceCannotHold()
    {
        TTableBuilder T;
        for (int I = 0; I < 12; ++I)
            T.Add(ot_Button, 0, et_Press, at_Mouse, {1});
        // The profile is written first, so SetProduct loads its 12 actions from file without
        // reading the device.
        WriteProfile(QStringLiteral("Default"), T.Bytes());
        Device = TFakeProduct::Make(Pid);
        // The fake reports room for 10 actions, fewer than the profile's 12.
        Device->FMaxActionCount = 10;
        Editor = std::make_unique<TfmActionEditor>();
        Editor->SetProduct(Device.get());
        TMessageRecorder Messages;
        Editor->btSaveToDeviceClick();
        QCOMPARE(Messages.Texts(), QStringList{"Cannot save actions to device. Maximum limit: 10 items."});
        // The refusal comes before any write to the device.
        QCOMPARE(Device->FSetCalls.load(), 0);
    }

    void loadFromDeviceMarksModifiedWithoutWritingTheFile()
    {
        TfmActionEditor& E = Open(ButtonTable());
        const QByteArray File = FileBytes(ProfilePath("Default"));
        TTableBuilder Now;
        // Two actions through chained Add calls, the second a string. Both are on button 0, so
        // both show as rows.
        Now.Add(ot_Button, 0, et_Hold, at_String).AddString(ot_Button, 0, et_Click, "hello world");
        Device->SetTable(Now.Bytes());
        E.ShowActions(ot_Button, 0, QStringLiteral("B"));
        TMessageRecorder Messages;
        Press(E, E.btLoadFromDevice);
        QVERIFY(Messages.Texts().isEmpty()); // nothing to lose: no question
        QCOMPARE(cv::GetRawData(E.Actions()), Now.Bytes());
        QVERIFY(E.Modified());
        QCOMPARE(E.lvActions->topLevelItemCount(), 2);
        QCOMPARE(FileBytes(ProfilePath("Default")), File);

        // Modified: asked first, No the default; No keeps the list.
        Device->SetTable(ButtonTable());
        Messages.SetNextAnswer(mrNo);
        Press(E, E.btLoadFromDevice);
        QCOMPARE(
            Messages.Texts(),
            QStringList{"Do you want to discard current configuration and load the settings from device?"});
        QCOMPARE(Messages.Requests().front().Default, mrNo);
        // Answering No keeps the list loaded earlier, not the table now on the device.
        QCOMPARE(cv::GetRawData(E.Actions()), Now.Bytes());
    }

    void loadFromAGoneDeviceKeepsTheProfile()
    {
        TfmActionEditor& E = Open(ButtonTable());
        Device->FValid = false; // unplugged: the kit answers Null
        TMessageRecorder Messages;
        E.btLoadFromDeviceClick();
        QCOMPARE(Messages.Texts(), QStringList{"Could not read the actions from the device."});
        // The failed read leaves the list and the unmodified state as they were.
        QCOMPARE(cv::GetRawData(E.Actions()), ButtonTable());
        QVERIFY(!E.Modified());
    }

    void deviceFailuresReachTheCaller()
    {
        TfmActionEditor& E = Open(ButtonTable());
        // This exact text is expected to come back to the caller as an EOleException from the
        // load.
        Device->FFailNext = "GET FEATURE ERROR: Broken pipe (20)";
        try {
            E.btLoadFromDeviceClick();
            QFAIL("no error raised");
        } catch (const EOleException& Error) {
            QCOMPARE(QString::fromStdString(Error.what()),
                     QStringLiteral("GET FEATURE ERROR: Broken pipe (20)"));
        }
        QVERIFY(!E.Modified());
        QCOMPARE(cv::GetRawData(E.Actions()), ButtonTable());
    }

    void confirmCloseProfile_data()
    {
        QTest::addColumn<int>("Answer");
        QTest::addColumn<bool>("Result");
        QTest::addColumn<bool>("Saved");
        QTest::newRow("yes saves") << int(mrYes) << true << true;
        QTest::newRow("no leaves") << int(mrNo) << true << false;
        QTest::newRow("cancel stays") << int(mrCancel) << false << false;
    }
    void confirmCloseProfile()
    {
        QFETCH(int, Answer);
        QFETCH(bool, Result);
        QFETCH(bool, Saved);
        TfmActionEditor& E = Open(ButtonTable());
        TMessageRecorder Messages;
        QVERIFY(E.ConfirmCloseProfile()); // not modified: no question
        QVERIFY(Messages.Texts().isEmpty());
        E.ShowActions(ot_Button, 0, QStringLiteral("B"));
        SelectRow(E, 0);
        Press(E, E.btActionDown);
        Messages.SetNextAnswer(TModalResult(Answer));
        // Yes and No both allow closing the profile; only Cancel returns false.
        QCOMPARE(E.ConfirmCloseProfile(), Result);
        QCOMPARE(Messages.Texts(),
                 QStringList{"Profile \"Default\" has been modified. Do you want to save changes?"});
        QCOMPARE(Messages.Requests().front().Buttons, TMsgDlgButtons::mbYesNoCancel);
        QCOMPARE(Messages.Requests().front().Default, mrCancel);
        TmcDeviceActions Stored;
        Stored.LoadFromFile(ProfilePath("Default").toStdString());
        // Yes writes the file, so it matches the editor's list. No and Cancel leave the stored
        // file at ButtonTable.
        QCOMPARE(Stored.SaveToBuffer() == cv::GetRawData(E.Actions()), Saved);
        QCOMPARE(E.Modified(), !Saved);
    }

    void choosingAnotherProfileAsksFirst()
    {
        WriteProfile(QStringLiteral("Default"), ButtonTable());
        WriteProfile(QStringLiteral("Other"), ButtonTable());
        TfmActionEditor& E = Open(ButtonTable());
        E.SelectProfile(QStringLiteral("Default"));
        E.ShowActions(ot_Button, 0, QStringLiteral("B"));
        SelectRow(E, 0);
        Press(E, E.btActionDown);
        TMessageRecorder Messages;
        Messages.SetNextAnswer(mrCancel);
        const int Other = E.cbProfiles->findText(QStringLiteral("Other"));
        // As with the LED colour, the emit of activated stands in for a user's pick;
        // setCurrentIndex alone would not reach the editor.
        E.cbProfiles->setCurrentIndex(Other);
        emit E.cbProfiles->activated(Other);
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Default"));
        // Cancel also puts the combo back on the current profile.
        QCOMPARE(E.cbProfiles->currentText(), QStringLiteral("Default"));
        QVERIFY(E.Modified());

        Messages.SetNextAnswer(mrNo);
        E.cbProfiles->setCurrentIndex(Other);
        emit E.cbProfiles->activated(Other);
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Other"));
        // No drops the edits and loads Other unmodified.
        QVERIFY(!E.Modified());
        // The part stays selected across the change.
        QCOMPARE(E.lvActions->topLevelItemCount(), 3);
        QCOMPARE(Messages.Texts().size(), 2);
    }

    void saveAndDiscardProfile()
    {
        TfmActionEditor& E = Open(ButtonTable());
        E.ShowActions(ot_Button, 0, QStringLiteral("B"));
        SelectRow(E, 0);
        Press(E, E.btActionDown);
        const std::vector<uint8_t> Edited = cv::GetRawData(E.Actions());
        TMessageRecorder Messages;
        Messages.SetNextAnswer(mrNo);
        Press(E, E.btDiscardChanges);
        QCOMPARE(Messages.Texts(),
                 QStringList{"Are you sure you want to discard current changes and reload profile?"});
        QCOMPARE(Messages.Requests().front().Default, mrNo);
        QCOMPARE(cv::GetRawData(E.Actions()), Edited);
        // No answer set this time, so the question is confirmed and the profile is reloaded from
        // its file.
        Press(E, E.btDiscardChanges); // Yes
        QCOMPARE(cv::GetRawData(E.Actions()), ButtonTable());
        QVERIFY(!E.Modified());
        QCOMPARE(E.lvActions->topLevelItemCount(), 3);

        SelectRow(E, 0);
        Press(E, E.btActionDown);
        // Save writes the edited list to the Default file and clears the modified state.
        Press(E, E.btSaveProfile);
        QVERIFY(!E.Modified());
        TmcDeviceActions Stored;
        Stored.LoadFromFile(ProfilePath("Default").toStdString());
        QCOMPARE(Stored.SaveToBuffer(), cv::GetRawData(E.Actions()));
    }

    void missingProfileFileIsReported()
    {
        WriteProfile(QStringLiteral("Gone"), ButtonTable());
        TfmActionEditor& E = Open(ButtonTable());
        TTableBuilder Before;
        Before.Add(ot_LED, 0, et_Press, at_LED, {0, 1});
        // The list is replaced in memory, so a wrong load would be visible.
        cv::SetRawData(E.Actions(), Before.Bytes());
        QFile::remove(ProfilePath("Gone"));
        TMessageRecorder Messages;
        E.SelectProfile(QStringLiteral("Gone"));
        QCOMPARE(Messages.Texts(),
                 QStringList{QStringLiteral("File not found: \"%1\"").arg(ProfilePath("Gone"))});
        QCOMPARE(Messages.Requests().front().Type, TMsgDlgType::mtError);
        QCOMPARE(cv::GetRawData(E.Actions()), Before.Bytes());
        // The current profile becomes Gone even though its file could not be loaded, while the
        // list stays as it was.
        QCOMPARE(E.CurrentProfile(), QStringLiteral("Gone"));
    }

    void restoreFactorySettings()
    {
        TfmActionEditor& E = Open(ButtonTable());
        TTableBuilder Factory;
        Factory.Add(ot_Button, 0, et_Press, at_Keyboard, {0, 1, 4});
        Device->FFactoryTable = Factory.Bytes();
        E.ShowActions(ot_Button, 0, QStringLiteral("B"));
        SelectRow(E, 0);
        Press(E, E.btActionDown);
        const std::vector<uint8_t> Edited = cv::GetRawData(E.Actions());
        const QByteArray File = FileBytes(ProfilePath("Default"));
        TMessageRecorder Messages;
        Messages.SetNextAnswer(mrNo);
        // Answered No: no restore reaches the device.
        E.RestoreProfile();
        QCOMPARE(Device->FRestoreCalls.load(), 0);
        // Confirmed this time. The device restores and comes back as a new product object.
        E.RestoreProfile();
        QCOMPARE(Messages.Texts(),
                 (QStringList{"Are you sure you want to restore profile \"Default\" to factory settings?",
                              "Are you sure you want to restore profile \"Default\" to factory settings?"}));
        QCOMPARE(Device->FRestoreCalls.load(), 1);
        // The device came back as another product object.
        QVERIFY(E.Product() != static_cast<IcvProduct*>(Device.get()));
        QVERIFY(cv::IsValid(E.Product()));
        QVERIFY(!E.Modified());
        // The editor's list, its profile file and its three rows are unchanged, and the state is
        // unmodified.
        QCOMPARE(cv::GetRawData(E.Actions()), Edited);
        QCOMPARE(FileBytes(ProfilePath("Default")), File);
        QCOMPARE(E.lvActions->topLevelItemCount(), 3);
    }

    void bootloaderDeviceIsNotKept()
    {
        Device = TFakeProduct::Make(Pid);
        Device->FBootloader = true;
        Editor = std::make_unique<TfmActionEditor>();
        Editor->SetProduct(Device.get());
        // A device in bootloader mode is not kept: no product, no profiles and no device read.
        QVERIFY(!Editor->Product());
        QCOMPARE(Editor->cbProfiles->count(), 0);
        QVERIFY(Editor->CurrentProfile().isEmpty());
        QCOMPARE(Device->FGetCalls.load(), 0);
        // No device at all.
        Editor->SetProduct(nullptr);
        QVERIFY(Editor->CurrentProfile().isEmpty());
        QCOMPARE(Editor->lvActions->topLevelItemCount(), 0);
    }
};

// Builds main to run the private slots in declaration order, with init and cleanup around each
// test slot.
QTEST_MAIN(ActionEditorTest)
#include "ActionEditorTest.moc"
