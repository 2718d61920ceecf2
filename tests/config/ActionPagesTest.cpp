// The action-type pages: each fills its controls without marking the action
// changed and writes back only what its changed control stands for; the
// string page's text and bound; the keyboard page's key capture; the
// on-screen keyboard.
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>

#include <functional>
#include <memory>

#include "EditorTestSupport.h"
#include "editor/TcvActions.h"
#include "actions/uCommandDB.h"
#include "editor/fmcActionDSP.h"
#include "editor/fmcActionJoystick.h"
#include "editor/fmcActionKeyboard.h"
#include "editor/fmcActionLed.h"
#include "editor/fmcActionMacro.h"
#include "editor/fmcActionMouse.h"
#include "editor/fmcActionNone.h"
#include "editor/fmcActionString.h"
#include "editor/fmcActionVolume.h"
#include "editor/fmcActionWildCard.h"
#include "help/fmcHelp.h"
#include "editor/umcTouchKeyboard.h"

using edtest::TFakeProduct;
using edtest::TTableBuilder;
using tvxcom::ComPtr;

namespace {

// Maps an action type to the page class that edits it and hands ownership of the new page to the
// caller, which holds it in a unique_ptr. Any type not listed falls to the default branch, so the
// type 16 used in pagesPlugInTheirHelp gets a TfmActionNone page.
TmcActionFrame* MakePage(int ActionType)
{
    switch (ActionType) {
    case at_Keyboard:
        return new TfmActionKeyboard;
    case at_Mouse:
        return new TfmActionMouse;
    case at_Joystick:
        return new TfmActionJoystick;
    case at_String:
        return new TfmActionString;
    case at_LED:
        return new TfmActionLed;
    case at_Volume:
        return new TfmActionVolume;
    case at_Command:
        return new TfmActionMacro;
    case at_WildCard:
        return new TfmActionWildCard;
    case at_DSP:
        return new TfmActionDSP;
    default:
        return new TfmActionNone;
    }
}

// Searches the page's whole widget tree for a child of type T with this object name. A missing
// control ends the whole test run through qFatal instead of returning null, so callers can
// dereference the result without checking it.
template <class T> T* Child(QWidget* Page, const char* Name)
{
    T* W = Page->findChild<T*>(QLatin1String(Name));
    if (!W) qFatal("no %s", Name);
    return W;
}

// Acts as a user picking an entry. setCurrentIndex alone raises currentIndexChanged but not
// activated, so the page gets both signals that a pick from the list would give.
void Choose(QComboBox* Combo, int Index)
{
    Combo->setCurrentIndex(Index);
    emit Combo->activated(Index);
}

// Drops the first four bytes of the action's record and keeps the eight data bytes that the cases
// compare. The loop in stringStoresEnterAfterEveryLine reads the same split, with a 4-byte head
// and 8 data bytes in each 12-byte record.
std::vector<uint8_t> Payload(IcvAction* Action)
{
    const std::vector<uint8_t> R = edtest::RecordOf(Action);
    return std::vector<uint8_t>(R.begin() + 4, R.end());
}

// One page with one action of a list of the kit, and the changes it reports.
struct TPageRig {
    // The fake device the page is bound to. Some tests change its fields, such as FHasSpeaker or
    // FMaxActionCount, and then call SetDeviceAction again so the page reads them.
    ComPtr<TFakeProduct> Device = TFakeProduct::Make();
    ComPtr<IcvActions> List = TcvActions::Create();
    ComPtr<IcvAction> Action;
    std::unique_ptr<TmcActionFrame> Page;
    // Counts OnModified callbacks. The tests expect 0 after loading and exactly 1 after one
    // change, so a page that reports while it fills its controls, or that reports twice, fails.
    int Modified = 0;

    // Builds a table with a single record for button 0 on press, holding the given type and data
    // bytes.
    TPageRig(int ActionType, const std::vector<uint8_t>& Bytes)
    {
        TTableBuilder T;
        T.Add(ot_Button, 0, et_Press, ActionType, Bytes);
        Load(ActionType, T);
    }
    // Used when the table needs several records or a string record from AddString.
    TPageRig(int ActionType, const TTableBuilder& T) { Load(ActionType, T); }
    // The lambda set below captures this, so the rig must stay at the same address for as long as
    // the page lives.
    void Load(int ActionType, const TTableBuilder& T)
    {
        cv::SetRawData(List.get(), T.Bytes());
        // Picks the last record, so in stringNeverOutgrowsTheTable the page edits the string
        // action and not the keyboard action added before it.
        Action = cv::Item(List.get(), cv::Count(List.get()) - 1);
        Page.reset(MakePage(ActionType));
        // The handler is installed before SetDeviceAction, so any report made while loading is
        // counted and caught by the Modified == 0 checks.
        Page->OnModified = [this](TmcActionFrame*) { ++Modified; };
        Page->SetDeviceAction(Device.get(), Action.get());
    }
    template <class T> T* Get(const char* Name) { return Child<T>(Page.get(), Name); }
};

// One data-driven page case. CheckLoaded may be nullptr and is then skipped. Change is always
// called. Expected holds the eight data bytes after the change, and any byte the change must not
// touch keeps its value from Bytes, often the 0xAA filler.
struct TPageCase {
    const char* Name;
    int ActionType;
    std::vector<uint8_t> Bytes;
    std::function<void(TPageRig&)> CheckLoaded;
    std::function<void(TPageRig&)> Change;
    std::vector<uint8_t> Expected;
};

// A function-local static, so the _data function and the test function index the same vector,
// which is built once.
const std::vector<TPageCase>& PageCases()
{
    static const std::vector<TPageCase> Cases{
        {"mouse X -1 stores 255",
         at_Mouse,
         {1, 0x10, 0x20, 0x30, 0xAA, 0xAA, 0xAA, 0xAA},
         [](TPageRig& R) {
             // Byte 0 value 1 shows as "Left", and bytes 1 and 3 feed X and Z (0x10 is 16, 0x30 is
             // 48). Setting X to -1 stores 0xFF, the low byte in two's complement, and the other
             // seven bytes stay as they were.
             QCOMPARE(R.Get<QComboBox>("cbMouseButton")->currentText(), QStringLiteral("Left"));
             QCOMPARE(R.Get<QSpinBox>("edX")->value(), 16);
             QCOMPARE(R.Get<QSpinBox>("edZ")->value(), 48);
         },
         [](TPageRig& R) { R.Get<QSpinBox>("edX")->setValue(-1); },
         {1, 0xFF, 0x20, 0x30, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"mouse button",
         at_Mouse,
         {1, 0x10, 0x20, 0x30, 0xAA, 0xAA, 0xAA, 0xAA},
         nullptr,
         [](TPageRig& R) { Choose(R.Get<QComboBox>("cbMouseButton"), 3); },
         {3, 0x10, 0x20, 0x30, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"joystick to release all",
         at_Joystick,
         {0x34, 0x12, 0, 0, 0, 0, 0x04, 0},
         [](TPageRig& R) {
             // Bytes 6 and 7 as 04 00 show "Button3". Choosing index 0, "(release all)", clears
             // both bytes and leaves 34 12 in bytes 0 and 1.
             QCOMPARE(R.Get<QComboBox>("cbButton")->currentText(), QStringLiteral("Button3"));
         },
         [](TPageRig& R) { Choose(R.Get<QComboBox>("cbButton"), 0); },
         {0x34, 0x12, 0, 0, 0, 0, 0, 0}},
        {"joystick from release all",
         at_Joystick,
         {0x34, 0x12, 0, 0, 0, 0, 0, 0},
         [](TPageRig& R) {
             // From all zeros, choosing index 16 writes 00 80 into bytes 6 and 7.
             QCOMPARE(R.Get<QComboBox>("cbButton")->currentText(), QStringLiteral("(release all)"));
         },
         [](TPageRig& R) { Choose(R.Get<QComboBox>("cbButton"), 16); },
         {0x34, 0x12, 0, 0, 0, 0, 0x00, 0x80}},
        {"led colour",
         at_LED,
         {1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
         [](TPageRig& R) {
             // Byte 0 (1) shows as "2 - Green" in the number list, byte 1 is the colour and byte 2
             // the blink rate. The colour list has eight entries and its index equals the stored
             // value, so index 5 stores 5. A colour of 9 matches no entry and leaves the index at
             // -1, and changing only the blink rate writes that 9 back unchanged.
             QCOMPARE(R.Get<QComboBox>("cbLedNumber")->currentText(), QStringLiteral("2 - Green"));
             QCOMPARE(R.Get<QComboBox>("cbLedColor")->currentText(), QStringLiteral("Green"));
             QCOMPARE(R.Get<QComboBox>("cbLedColor")->count(), 8);
             QCOMPARE(R.Get<QSpinBox>("edBlinkRate")->value(), 3);
         },
         [](TPageRig& R) { Choose(R.Get<QComboBox>("cbLedColor"), 5); },
         {1, 5, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"led number",
         at_LED,
         {1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
         nullptr,
         [](TPageRig& R) { Choose(R.Get<QComboBox>("cbLedNumber"), 0); },
         {0, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"led blink rate",
         at_LED,
         {1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
         nullptr,
         [](TPageRig& R) { R.Get<QSpinBox>("edBlinkRate")->setValue(200); },
         {1, 2, 200, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
        {"led colour unknown to the list is kept",
         at_LED,
         {1, 9, 3, 0, 0, 0, 0, 0},
         [](TPageRig& R) { QCOMPARE(R.Get<QComboBox>("cbLedColor")->currentIndex(), -1); },
         [](TPageRig& R) { R.Get<QSpinBox>("edBlinkRate")->setValue(4); },
         {1, 9, 4, 0, 0, 0, 0, 0}},
        // The modifier byte (4) is never written.
        {"keyboard from the on-screen keyboard",
         at_Keyboard,
         {0x5A, 1, 0x3E, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA},
         [](TPageRig& R) { QCOMPARE(R.Get<QLineEdit>("edKeyScans")->text(), QStringLiteral("F5")); },
         [](TPageRig& R) {
             // The loaded key 0x3E shows as "F5". Clicking "A" is called directly, without a mouse
             // event. It writes count 1 and code 0x04 and zeroes the remaining key bytes (bytes 3
             // to 7), while byte 0, 0x5A, stays.
             auto* Kb = R.Get<TMCTouchKeyboard>("TouchKeyboard");
             Kb->TouchKeyboardOnKeyClick(Kb->FindKey(QStringLiteral("A")));
         },
         {0x5A, 1, 0x04, 0, 0, 0, 0, 0}},
        {"volume set level",
         at_Volume,
         {2, 3, 3, 0, 5, 0, 40, 60},
         [](TPageRig& R) {
             // Byte 0 value 2 shows "Unmute", and byte 1 feeds the increment spin box, which shows
             // 3. In increment mode the level spin box is hidden.
             auto* Page = static_cast<TfmActionVolume*>(R.Page.get());
             QCOMPARE(Page->cbMicAction->currentText(), QStringLiteral("Unmute"));
             QCOMPARE(Page->edMicIncrement->value(), 3);
             QVERIFY(!Page->rbMicVolume->isHidden());
             QVERIFY(!Page->edMicIncrement->isHidden());
             QVERIFY(Page->edMicLevel->isHidden());
         },
         [](TPageRig& R) {
             // Index 4 switches to level mode. The level radio is checked and the increment radio
             // disabled. The stored result sets byte 0 to 4 and clears byte 2, while bytes 1 and 4
             // to 7 stay.
             auto* Page = static_cast<TfmActionVolume*>(R.Page.get());
             Choose(Page->cbMicAction, 4);
             QVERIFY(Page->rbMicLevel->isChecked());
             QVERIFY(!Page->rbMicIncrement->isEnabled());
             QVERIFY(Page->edMicIncrement->isHidden());
             QVERIFY(!Page->edMicLevel->isHidden());
         },
         {4, 3, 0, 0, 5, 0, 40, 60}},
        {"volume mute",
         at_Volume,
         {2, 3, 3, 0, 5, 0, 40, 60},
         nullptr,
         [](TPageRig& R) {
             // Index 1 hides the volume radio and stores 1 in byte 0. It clears bytes 2 and 6 and
             // keeps byte 1 (3), byte 4 (5) and byte 7 (60).
             auto* Page = static_cast<TfmActionVolume*>(R.Page.get());
             Choose(Page->cbMicAction, 1);
             QVERIFY(Page->rbMicVolume->isHidden());
         },
         {1, 3, 0, 0, 5, 0, 0, 60}},
        {"command voice",
         at_Command,
         {1, 0, 2, 0, 0, 0, 0, 0},
         [](TPageRig& R) {
             // Byte 0 value 1 is "Voice command" and byte 2 numbers a command from 1, taken from
             // the database written in initTestCase. So 2 shows "2 - Second" and the list holds
             // exactly those two commands. Only the voice panel is visible, and choosing index 0
             // stores 1.
             auto* Page = static_cast<TfmActionMacro*>(R.Page.get());
             QCOMPARE(Page->cbCommand->currentText(), QStringLiteral("Voice command"));
             QCOMPARE(Page->cbVoiceCmd->count(), 2);
             QCOMPARE(Page->cbVoiceCmd->currentText(), QStringLiteral("2 - Second"));
             QCOMPARE(Page->cbMicCmd->currentIndex(), -1);
             QVERIFY(!Page->pnVoiceCmd->isHidden());
             QVERIFY(Page->pnMicCmd->isHidden());
             QVERIFY(Page->pnButtonEvent->isHidden());
         },
         [](TPageRig& R) { Choose(Child<QComboBox>(R.Page.get(), "cbVoiceCmd"), 0); },
         {1, 0, 1, 0, 0, 0, 0, 0}},
        {"command voice naming no command",
         at_Command,
         {1, 0, 9, 0, 0, 0, 0, 0},
         [](TPageRig& R) { QCOMPARE(R.Get<QComboBox>("cbVoiceCmd")->currentIndex(), -1); },
         [](TPageRig& R) { Choose(R.Get<QComboBox>("cbVoiceCmd"), 1); },
         {1, 0, 2, 0, 0, 0, 0, 0}},
        // Microphone codes: 1 on, 2 off, 3 sleep.
        {"command mic control",
         at_Command,
         {2, 0, 3, 0, 0, 0, 0, 0},
         [](TPageRig& R) {
             // Byte 0 value 2 is "Mic Control". Byte 2 carries the microphone code, and choosing
             // the first entry stores 1.
             auto* Page = static_cast<TfmActionMacro*>(R.Page.get());
             QCOMPARE(Page->cbCommand->currentText(), QStringLiteral("Mic Control"));
             QCOMPARE(Page->cbMicCmd->currentText(), QStringLiteral("Sleep"));
             QVERIFY(!Page->pnMicCmd->isHidden());
             QVERIFY(Page->pnVoiceCmd->isHidden());
         },
         [](TPageRig& R) { Choose(R.Get<QComboBox>("cbMicCmd"), 0); },
         {2, 0, 1, 0, 0, 0, 0, 0}},
        {"command switched to mic control",
         at_Command,
         {1, 0, 2, 0, 0, 0, 0, 0},
         nullptr,
         [](TPageRig& R) {
             // Switching the command kind to index 1 stores kind 2 and resets byte 2 from 2 to 0.
             auto* Page = static_cast<TfmActionMacro*>(R.Page.get());
             Choose(Page->cbCommand, 1);
             QVERIFY(!Page->pnMicCmd->isHidden());
         },
         {2, 0, 0, 0, 0, 0, 0, 0}},
        {"command button event",
         at_Command,
         {100, 0, 11, 0, 0, 0, 4, 0},
         [](TPageRig& R) {
             // Kind 100 is not an entry of the command list, yet it shows the button-event panel.
             // Byte 6 (4) selects "3" in a list of five, and byte 2 (11) shows "Hold". Choosing
             // the event list's first entry stores 9 in byte 2.
             auto* Page = static_cast<TfmActionMacro*>(R.Page.get());
             QCOMPARE(Page->cbCommand->currentIndex(), -1); // not offered
             QVERIFY(!Page->pnButtonEvent->isHidden());
             QCOMPARE(Page->cbButton->count(), 5); // "(none)" and the device's 4 buttons
             QCOMPARE(Page->cbButton->currentText(), QStringLiteral("3"));
             QCOMPARE(Page->cbEvent->currentText(), QStringLiteral("Hold"));
             QVERIFY(!Page->cbEvent->isHidden());
         },
         [](TPageRig& R) { Choose(R.Get<QComboBox>("cbEvent"), 0); },
         {100, 0, 9, 0, 0, 0, 4, 0}},
        {"command button event without button",
         at_Command,
         {100, 0, 11, 0, 0, 0, 4, 0},
         nullptr,
         [](TPageRig& R) {
             // Choosing "(none)" clears byte 6 and hides the event list, while byte 2 keeps 11.
             auto* Page = static_cast<TfmActionMacro*>(R.Page.get());
             Choose(Page->cbButton, 0);
             QVERIFY(Page->cbEvent->isHidden());
         },
         {100, 0, 11, 0, 0, 0, 0, 0}},
    };
    return Cases;
}

// Renders bytes as space-separated lowercase hex, such as "04 05 28", so failed comparisons print
// readable bytes. An empty vector gives an empty string.
QString Hex(const std::vector<uint8_t>& Bytes)
{
    return QByteArray(reinterpret_cast<const char*>(Bytes.data()), qsizetype(Bytes.size())).toHex(' ');
}

// One key event: press or release, Qt key, modifiers after the event, X key
// code and keysym.
struct TKey {
    bool Press;
    int Key;
    Qt::KeyboardModifiers Modifiers;
    // Native key codes tell left from right, as in 37 for left Ctrl against 105 for right Ctrl,
    // which Qt::Key_Control alone cannot do.
    quint32 Scan;
    quint32 Keysym;
};

// Modifier states as they stand after each modifier press in the sequences below.
constexpr Qt::KeyboardModifiers NoMods{};
constexpr Qt::KeyboardModifiers Ctrl{Qt::ControlModifier};
constexpr Qt::KeyboardModifiers CtrlShift{Qt::ControlModifier | Qt::ShiftModifier};
constexpr Qt::KeyboardModifiers CtrlShiftAlt{Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier};

// The right-hand keys carry CtrlShiftAlt because in the six-modifier case they are pressed after
// all three left-hand modifiers.
const TKey LCtrl{true, Qt::Key_Control, Ctrl, 37, 0xffe3};
const TKey LShift{true, Qt::Key_Shift, CtrlShift, 50, 0xffe1};
const TKey LAlt{true, Qt::Key_Alt, CtrlShiftAlt, 64, 0xffe9};
const TKey RCtrl{true, Qt::Key_Control, CtrlShiftAlt, 105, 0xffe4};
const TKey RShift{true, Qt::Key_Shift, CtrlShiftAlt, 62, 0xffe2};
const TKey RAlt{true, Qt::Key_Alt, CtrlShiftAlt, 108, 0xffea};

struct TCaptureCase {
    const char* Name;
    std::vector<TKey> Keys;
    QString Text;
    // Codes expected from payload byte 2 on, with their count in byte 1.
    std::vector<uint8_t> Usages; // empty: the action is unchanged
};

const std::vector<TCaptureCase>& CaptureCases()
{
    // With six modifiers held, the six key slots are full and F5 is not stored. A lone modifier,
    // bare punctuation and punctuation with Ctrl all leave the field at the loaded "Esc" and the
    // action unchanged. Shift with "!" stores the key 1 and is named "LShift+1".
    static const std::vector<TCaptureCase> Cases{
        {"left ctrl + left shift + F5",
         {LCtrl, LShift, {true, Qt::Key_F5, CtrlShift, 71, 0xffc2}},
         "LCtrl+LShift+F5",
         {0xE0, 0xE1, 0x3E}},
        {"six modifiers keep no room for the key",
         {LCtrl, LShift, LAlt, RCtrl, RShift, RAlt, {true, Qt::Key_F5, CtrlShiftAlt, 71, 0xffc2}},
         "LCtrl+LShift+LAlt+RCtrl+RShift+RAlt",
         {0xE0, 0xE1, 0xE2, 0xE4, 0xE5, 0xE6}},
        {"modifier alone", {LCtrl, {false, Qt::Key_Control, NoMods, 37, 0xffe3}}, "Esc", {}},
        {"punctuation", {{true, Qt::Key_Minus, NoMods, 20, 0x2d}}, "Esc", {}},
        {"punctuation with a modifier", {LCtrl, {true, Qt::Key_BracketLeft, Ctrl, 34, 0x5b}}, "Esc", {}},
        {"right ctrl + A",
         {{true, Qt::Key_Control, Ctrl, 105, 0xffe4}, {true, Qt::Key_A, Ctrl, 38, 0x61}},
         "RCtrl+A",
         {0xE4, 0x04}},
        {"shift + 1 is the key 1",
         {{true, Qt::Key_Shift, Qt::ShiftModifier, 50, 0xffe1},
          {true, Qt::Key_Exclam, Qt::ShiftModifier, 10, 0x21}},
         "LShift+1",
         {0xE1, 0x1E}},
        {"released modifier is not held",
         {LCtrl, {false, Qt::Key_Control, NoMods, 37, 0xffe3}, {true, Qt::Key_F5, NoMods, 71, 0xffc2}},
         "F5",
         {0x3E}},
        {"application key is held like a modifier",
         {{true, Qt::Key_Menu, NoMods, 135, 0xff67}, {true, Qt::Key_Home, NoMods, 110, 0xff50}},
         "App+Home",
         {0x65, 0x4A}},
        {"insert is not minus", {{true, Qt::Key_Insert, NoMods, 118, 0xff63}}, "Ins", {0x49}},
    };
    return Cases;
}

} // namespace

class ActionPagesTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before any test, so the kit is registered and the two-command database is on disk
    // before any page is built. The command cases expect exactly "First" and "Second".
    void initTestCase()
    {
        edtest::RegisterKit();
        TCommandDB Database;
        TDeviceCommand* First = Database.Commands().Add();
        First->CommandName = "First";
        TDeviceCommand* Second = Database.Commands().Add();
        Second->CommandName = "Second";
        Database.SaveToDisk();
    }

    void pageLoadsQuietlyAndSavesOnlyItsControl_data()
    {
        // Rows carry only an index, because a plain int needs no Qt metatype registration while
        // TPageCase with its std::function members would.
        QTest::addColumn<int>("Case");
        for (size_t I = 0; I < PageCases().size(); ++I)
            QTest::newRow(PageCases()[I].Name) << int(I);
    }
    // Loading must report nothing and read back the input bytes unchanged. One change must report
    // once, store the expected bytes and leave the record's 4-byte head untouched.
    void pageLoadsQuietlyAndSavesOnlyItsControl()
    {
        QFETCH(int, Case);
        const TPageCase& C = PageCases()[size_t(Case)];
        TPageRig Rig(C.ActionType, C.Bytes);
        QCOMPARE(Rig.Modified, 0);
        QCOMPARE(Hex(Payload(Rig.Action.get())), Hex(C.Bytes));
        if (C.CheckLoaded) C.CheckLoaded(Rig);
        // A failed QCOMPARE inside a case lambda returns only from that lambda, so the test stops
        // here instead of going on with a failed state.
        if (QTest::currentTestFailed()) return;
        // Taken after CheckLoaded, so the head is the one the page has after loading.
        const std::vector<uint8_t> Head = edtest::RecordOf(Rig.Action.get());
        C.Change(Rig);
        if (QTest::currentTestFailed()) return;
        QCOMPARE(Rig.Modified, 1);
        QCOMPARE(Hex(Payload(Rig.Action.get())), Hex(C.Expected));
        const std::vector<uint8_t> After = edtest::RecordOf(Rig.Action.get());
        QCOMPARE(Hex({After.begin(), After.begin() + 4}), Hex({Head.begin(), Head.begin() + 4}));
    }

    // The colour already stored is 2, so choosing index 2 again must report nothing. Index 3
    // differs and reports once.
    void sameValueAgainIsNoChange()
    {
        TPageRig Rig(at_LED, {1, 2, 3, 0, 0, 0, 0, 0});
        Choose(Rig.Get<QComboBox>("cbLedColor"), 2);
        QCOMPARE(Rig.Modified, 0);
        Choose(Rig.Get<QComboBox>("cbLedColor"), 3);
        QCOMPARE(Rig.Modified, 1);
    }

    // Columns are the page's type, its object name and its window title. The help box title is
    // expected to be the caption followed by " Help".
    void pagesPlugInTheirHelp_data()
    {
        QTest::addColumn<int>("Type");
        QTest::addColumn<QString>("Name");
        QTest::addColumn<QString>("Caption");
        QTest::newRow("keyboard") << int(at_Keyboard) << "fmActionKeyboard"
                                  << "Keyboard Action";
        QTest::newRow("mouse") << int(at_Mouse) << "fmActionMouse"
                               << "Mouse Action";
        QTest::newRow("joystick") << int(at_Joystick) << "fmActionJoystick"
                                  << "Joystick action";
        QTest::newRow("string") << int(at_String) << "fmActionString"
                                << "String action";
        QTest::newRow("led") << int(at_LED) << "fmActionLed"
                             << "Led Action";
        QTest::newRow("volume") << int(at_Volume) << "fmActionVolume"
                                << "Volume Action";
        QTest::newRow("command") << int(at_Command) << "fmActionMacro"
                                 << "Command Action";
        QTest::newRow("wildcard") << int(at_WildCard) << "fmActionWildCard"
                                  << "Wildcard action";
        QTest::newRow("dsp") << int(at_DSP) << "fmActionDSP"
                             << "DSP action";
        QTest::newRow("other") << 16 << "fmActionNone"
                               << "Unknown action";
    }
    void pagesPlugInTheirHelp()
    {
        QFETCH(int, Type);
        QFETCH(QString, Name);
        QFETCH(QString, Caption);
        // Each page must own its help form as a direct child widget.
        std::unique_ptr<TmcActionFrame> Page(MakePage(Type));
        QCOMPARE(Page->objectName(), Name);
        QCOMPARE(Page->windowTitle(), Caption);
        QVERIFY(Page->HelpForm());
        QCOMPARE(Page->HelpForm()->parentWidget(), Page.get());
        QCOMPARE(Page->HelpForm()->gbHelp->title(), Caption + QStringLiteral(" Help"));
    }

    // The fake device has a speaker at first, so tab 1, "Speaker", is visible. Clearing
    // FHasSpeaker and binding again must hide that tab.
    void volumeShowsTheSpeakerTabOnlyWithASpeaker()
    {
        TPageRig Rig(at_Volume, {0, 0, 0, 0, 0, 0, 0, 0});
        auto* Page = static_cast<TfmActionVolume*>(Rig.Page.get());
        QVERIFY(Page->pcVolume->isTabVisible(1));
        QCOMPARE(Page->pcVolume->tabText(1), QStringLiteral("Speaker"));
        Rig.Device->FHasSpeaker = false;
        Page->SetDeviceAction(Rig.Device.get(), Rig.Action.get());
        QVERIFY(!Page->pcVolume->isTabVisible(1));
        // "None": no volume controls.
        QCOMPARE(Page->cbMicAction->currentText(), QStringLiteral("None"));
        QVERIFY(Page->rbMicVolume->isHidden());
        QVERIFY(!Page->rbMicIncrement->isEnabled());
    }

    void idleRulesFollowTheActionsCommandType()
    {
        TPageRig Rig(at_Command, {1, 0, 1, 0, 0, 0, 0, 0});
        auto* Page = static_cast<TfmActionMacro*>(Rig.Page.get());
        // The command kind is changed through the action itself, not through the page. RunIdle
        // then lets the page's idle update switch the panels to mic control.
        QCOMPARE(Rig.Action->put_CmdType(CVCM_MICCONTROL), S_OK);
        edtest::RunIdle();
        QVERIFY(!Page->pnMicCmd->isHidden());
        QVERIFY(Page->pnVoiceCmd->isHidden());
    }

    void stringStoresEnterAfterEveryLine_data()
    {
        QTest::addColumn<QString>("Memo");
        QTest::addColumn<QString>("Records");
        // Each line's codes are followed by 28. Line feeds are not stored as codes, and a
        // character with no code, here é, is dropped. Data is spread over as many 8-byte records
        // as needed, and the last record is padded with zeros.
        QTest::newRow("ab") << "ab"
                            << "04 05 28 00 00 00 00 00";
        QTest::newRow("two lines") << "ab\ncd"
                                   << "04 05 28 06 07 28 00 00";
        QTest::newRow("line feeds and unknown characters dropped")
            << QStringLiteral("a\u00e9b") << "04 05 28 00 00 00 00 00";
        // Seven letters plus 28 fill the first record exactly, so "h" and its 28 start a second
        // record, padded with six zeros.
        QTest::newRow("eight with enter") << "abcdefg\nh"
                                          << "04 05 06 07 08 09 0a 28 0b 28 00 00 00 00 00 00";
    }
    void stringStoresEnterAfterEveryLine()
    {
        QFETCH(QString, Memo);
        QFETCH(QString, Records);
        TTableBuilder T;
        T.AddString(ot_Button, 0, et_Press, "");
        TPageRig Rig(at_String, T);
        auto* Page = static_cast<TfmActionString*>(Rig.Page.get());
        Page->meString->setPlainText(Memo);
        // One edit reports once, even when it spreads over several records.
        QCOMPARE(Rig.Modified, 1);
        std::vector<uint8_t> Raw = cv::GetRawData(Rig.List.get());
        std::vector<uint8_t> Codes;
        // Walks the raw table in 12-byte records until the end or an ot_none record, and joins
        // each record's bytes 4 to 11.
        for (size_t R = 0; R + 12 <= Raw.size() && Raw[R] != ot_none; R += 12)
            Codes.insert(Codes.end(), Raw.begin() + long(R) + 4, Raw.begin() + long(R) + 12);
        QCOMPARE(Hex(Codes), Records);
    }

    void stringLoadsLinesFromCarriageReturns()
    {
        TTableBuilder T;
        // Carriage returns in the stored string become line breaks, and the trailing one leaves no
        // empty last line.
        T.AddString(ot_Button, 0, et_Press, "ab\rcd\r");
        TPageRig Rig(at_String, T);
        auto* Page = static_cast<TfmActionString*>(Rig.Page.get());
        QCOMPARE(Page->meString->toPlainText(), QStringLiteral("ab\ncd"));
        QCOMPARE(Rig.Modified, 0);
        Page->meString->setPlainText(QStringLiteral("ab\ncd"));
        QCOMPARE(Rig.Modified, 0); // the same text stores the same action
    }

    void stringNeverOutgrowsTheTable()
    {
        TTableBuilder T;
        // Another action, on button 1, takes one record of the table.
        T.Add(ot_Button, 1, et_Press, at_Keyboard, {0, 1, 4});
        T.AddString(ot_Button, 0, et_Press, "");
        TPageRig Rig(at_String, T);
        // Three records on the device, one used by another action.
        Rig.Device->FMaxActionCount = 3;
        // Binding again makes the page read the new FMaxActionCount.
        Rig.Page->SetDeviceAction(Rig.Device.get(), Rig.Action.get());
        auto* Page = static_cast<TfmActionString*>(Rig.Page.get());
        // Three records on the device minus the one in use leaves 2. The label counts 14
        // characters for them, and the count drops by one per character typed, so "abc" leaves 11.
        QCOMPARE(Page->MaxRecords(), 2);
        QCOMPARE(Page->lbStringRoom->text(),
                 QStringLiteral("Room left in the device's action table: 14 characters."));
        Page->meString->setPlainText(QStringLiteral("abcdefghijklmn")); // 14 + Enter = two records
        QCOMPARE(cv::GetStr(Rig.Action.get(), &IcvAction::get_DataStr, "DataStr"),
                 QStringLiteral("abcdefghijklmn\r"));
        // The caret is moved to the end so the insert lands after the 14 letters and goes over the
        // room.
        QTextCursor Cursor = Page->meString->textCursor();
        Cursor.movePosition(QTextCursor::End);
        Page->meString->setTextCursor(Cursor);
        Page->meString->insertPlainText(QStringLiteral("o"));
        // The edit that goes over is refused. The text, the stored string and the device's action
        // count of 3 all stay as they were.
        QCOMPARE(Page->meString->toPlainText(), QStringLiteral("abcdefghijklmn"));
        QCOMPARE(Page->lbStringRoom->text(),
                 QStringLiteral("The device's action table is full: the text cannot be longer."));
        QCOMPARE(cv::Get(Rig.List.get(), &IcvActions::get_DeviceActionCount, "DeviceActionCount"), 3);
        // A new line needs room too; removing characters is always possible.
        Page->meString->insertPlainText(QStringLiteral("\n"));
        QCOMPARE(Page->meString->toPlainText(), QStringLiteral("abcdefghijklmn"));
        Page->meString->setPlainText(QStringLiteral("abc"));
        QCOMPARE(cv::GetStr(Rig.Action.get(), &IcvAction::get_DataStr, "DataStr"), QStringLiteral("abc\r"));
        QCOMPARE(Page->lbStringRoom->text(),
                 QStringLiteral("Room left in the device's action table: 11 characters."));
    }

    void keyCapture_data()
    {
        QTest::addColumn<int>("Case");
        for (size_t I = 0; I < CaptureCases().size(); ++I)
            QTest::newRow(CaptureCases()[I].Name) << int(I);
    }
    void keyCapture()
    {
        QFETCH(int, Case);
        const TCaptureCase& C = CaptureCases()[size_t(Case)];
        // Loads the single key 0x29, which shows as "Esc". The three given bytes read back as
        // eight, padded with zeros.
        TPageRig Rig(at_Keyboard, {0, 1, 0x29});
        auto* Page = static_cast<TfmActionKeyboard*>(Rig.Page.get());
        Page->show();
        // Focus, and so capturing, needs an active window. QTRY_VERIFY waits because the focus
        // change may arrive later.
        QVERIFY(QTest::qWaitForWindowActive(Page));
        Page->edKeyScans->setFocus();
        QTRY_VERIFY(Page->Capturing());
        QCOMPARE(Page->edKeyScans->text(), QStringLiteral("Esc"));
        for (const TKey& K : C.Keys) {
            QKeyEvent Event(K.Press ? QEvent::KeyPress : QEvent::KeyRelease, K.Key, K.Modifiers, K.Scan,
                            K.Keysym, 0);
            // sendEvent delivers at once, so the field and the action are settled when the loop
            // ends.
            QApplication::sendEvent(Page->edKeyScans, &Event);
        }
        QCOMPARE(Page->edKeyScans->text(), C.Text);
        if (C.Usages.empty()) {
            QCOMPARE(Rig.Modified, 0);
            QCOMPARE(Hex(Payload(Rig.Action.get())), Hex({0, 1, 0x29, 0, 0, 0, 0, 0}));
            return;
        }
        QCOMPARE(Rig.Modified, 1);
        // Byte 0 stays 0, byte 1 gets the count and the codes follow, padded to 8 bytes. For
        // "right ctrl + A" that gives 00 02 e4 04 00 00 00 00.
        std::vector<uint8_t> Expected{0, uint8_t(C.Usages.size())};
        Expected.insert(Expected.end(), C.Usages.begin(), C.Usages.end());
        Expected.resize(8, 0);
        QCOMPARE(Hex(Payload(Rig.Action.get())), Hex(Expected));
        // The on-screen keyboard shows the keys it has.
        const TKeyBoardAction& Shown = Page->TouchKeyboard->KeyboardAction();
        QCOMPARE(int(Shown.Length), int(C.Usages.size()));
    }

    void capturedKeysReachNoOtherControl()
    {
        TPageRig Rig(at_Keyboard, {0, 1, 0x29});
        QWidget Window;
        auto* Layout = new QVBoxLayout(&Window);
        auto* Other = new QLineEdit(&Window);
        Layout->addWidget(Other);
        // Ownership moves to the window's widget tree. Window is declared after Rig, so it is
        // destroyed first and deletes the page, while the rig's emptied unique_ptr deletes
        // nothing.
        auto* Page = static_cast<TfmActionKeyboard*>(Rig.Page.release()); // the window owns it
        Layout->addWidget(Page);
        QAction Shortcut(&Window);
        // A window-wide F5 shortcut, to prove that captured keys never reach it.
        Shortcut.setShortcut(QKeySequence(Qt::Key_F5));
        Window.addAction(&Shortcut);
        int Triggered = 0;
        connect(&Shortcut, &QAction::triggered, [&] { ++Triggered; });
        Window.show();
        QVERIFY(QTest::qWaitForWindowActive(&Window));

        Page->edKeyScans->setFocus();
        QTRY_VERIFY(Page->Capturing());
        // While capturing, F5 is recorded and the shortcut stays silent.
        QTest::keyClick(Page->edKeyScans, Qt::Key_F5);
        QCOMPARE(Triggered, 0);
        QCOMPARE(Page->edKeyScans->text(), QStringLiteral("F5"));
        QTest::keyClicks(Page->edKeyScans, QStringLiteral("x"));
        QCOMPARE(Page->edKeyScans->text(), QStringLiteral("X")); // recorded, not typed
        QVERIFY(Other->text().isEmpty());

        // Elsewhere the keyboard works as always.
        Other->setFocus();
        // Once focus moves away, capturing stops. The shortcut and normal typing work again, and
        // the captured field keeps "X".
        QTRY_VERIFY(!Page->Capturing());
        QTest::keyClick(Other, Qt::Key_F5);
        QCOMPARE(Triggered, 1);
        QTest::keyClicks(Other, QStringLiteral("x"));
        QCOMPARE(Other->text(), QStringLiteral("x"));
        QCOMPARE(Page->edKeyScans->text(), QStringLiteral("X"));
    }

    void touchKeyboardLayout()
    {
        TMCTouchKeyboard Kb;
        QCOMPARE(Kb.size(), QSize(447, 159));
        // Looks up the N-th key with this caption, counting from 0, so "Win" with 1 is the second
        // Win key.
        auto Key = [&](const char* Caption, int N = 0) {
            return Kb.Keys()[size_t(Kb.FindKey(QLatin1String(Caption), N))];
        };
        QCOMPARE(Key("Esc").Rect, QRect(1, 1, 24, 24));
        // Colours are given in blue-green-red order and converted by ColorFromBGR.
        QCOMPARE(Key("Esc").Color, ColorFromBGR(0xA0A0A0));
        QCOMPARE(Key("F1").Rect.x(), 49);
        QCOMPARE(Key("F5").Rect.x(), 157);
        QCOMPARE(Key("`").Rect.topLeft(), QPoint(1, 37));
        QCOMPARE(Key("Q").Color, ColorFromBGR(0xC0C0C0));
        QCOMPARE(Key("Up").Rect.topLeft(), QPoint(397, 109));
        QCOMPARE(Key("Space").Rect.width(), 150);
        QCOMPARE(Key("->").Rect.topLeft(), QPoint(421, 133));
        // Single characters stand for their character entries, the others for their codes.
        QCOMPARE(Key("[").Entry->Scan, 0x2F);
        QCOMPARE(Key("-").Entry->Scan, 0x2D);
        QCOMPARE(Key("Ins").Entry->Scan, 0x49);
        QCOMPARE(Key("Win").Entry->Scan, 0xE3);
        QCOMPARE(Key("Win", 1).Entry->Scan, 0xE7);
        QCOMPARE(Key("Alt Gr").Entry->Scan, 0xE6);
        QCOMPARE(Key("Ctrl", 1).Entry->Scan, 0xE4);
        QCOMPARE(Key("App").Entry->Scan, 0x65);
        QCOMPARE(Key("Prn Scr").Entry->Scan, 0x46);
        // Every key must have an entry whose kind is not kkNone.
        for (const TMCTouchKeyboard::TKey& K : Kb.Keys())
            QVERIFY2(K.Entry->Kind != kkNone, qPrintable(K.Caption));
    }

    void touchKeyboardClicks_data()
    {
        QTest::addColumn<QStringList>("Clicks");
        QTest::addColumn<QString>("Usages");
        QTest::newRow("ctrl shift F5") << QStringList{"Ctrl", "Shift", "F5"} << "e0 e1 3e";
        // "Shift#1" means the second key captioned Shift. Clicking the same key twice keeps it
        // twice. Of the seven keys clicked before F5, only the first six are stored, and F5 is
        // dropped.
        QTest::newRow("ctrl twice") << QStringList{"Ctrl", "Ctrl", "F5"} << "e0 e0 3e";
        QTest::newRow("seven keys") << QStringList{"Ctrl",   "Shift", "Alt",     "Win",
                                                   "Alt Gr", "App",   "Shift#1", "F5"}
                                    << "e0 e1 e2 e3 e6 65";
        QTest::newRow("a single key") << QStringList{"A"} << "04";
    }
    void touchKeyboardClicks()
    {
        QFETCH(QStringList, Clicks);
        QFETCH(QString, Usages);
        TMCTouchKeyboard Kb;
        TKeyBoardAction Start;
        // A modifier byte is set so the test can check that the keyboard passes it through
        // unchanged.
        Start.Modifier = 0x5A;
        Kb.SetKeyboardAction(Start);
        int Handed = 0;
        TKeyBoardAction Got;
        Kb.OnSelectKeys = [&](TMCTouchKeyboard*, const TKeyBoardAction& A) {
            ++Handed;
            Got = A;
        };
        for (const QString& Click : Clicks) {
            const QStringList Parts = Click.split(u'#');
            const int Index = Kb.FindKey(Parts[0], Parts.size() > 1 ? Parts[1].toInt() : 0);
            QVERIFY(Index >= 0);
            // Clicked with the mouse, on the key's middle.
            QTest::mouseClick(&Kb, Qt::LeftButton, {}, Kb.Keys()[size_t(Index)].Rect.center());
            // Compares addresses. The range-for binds each element of the const list, so this
            // holds only for the last one. Before the last click nothing may be handed on, and the
            // clicked key shows IncompleteColor.
            if (&Click != &Clicks.last()) {
                QCOMPARE(Handed, 0);
                QCOMPARE(Kb.Keys()[size_t(Index)].Color, ColorFromBGR(TMCTouchKeyboard::IncompleteColor));
            }
        }
        QCOMPARE(Handed, 1);
        QVERIFY(Kb.ValidKeys());
        std::vector<uint8_t> Keys(Got.Keys, Got.Keys + Got.Length);
        QCOMPARE(Hex(Keys), Usages);
        QCOMPARE(int(Got.Modifier), 0x5A); // handed on unchanged
        for (const TMCTouchKeyboard::TKeyColor& S : Kb.SelectedKeys())
            QCOMPARE(Kb.Keys()[size_t(S.Index)].Color, ColorFromBGR(TMCTouchKeyboard::CompleteColor));
    }

    void touchKeyboardStartsAgainAfterACombination()
    {
        TMCTouchKeyboard Kb;
        Kb.OnSelectKeys = [](TMCTouchKeyboard*, const TKeyBoardAction&) {};
        const int Ctrl = Kb.FindKey(QStringLiteral("Ctrl"));
        // Ctrl is clicked twice, then F5 ends the combination. Clicking A then starts a new one,
        // in which only 0x04 is selected.
        Kb.TouchKeyboardOnKeyClick(Ctrl);
        Kb.TouchKeyboardOnKeyClick(Ctrl);
        Kb.TouchKeyboardOnKeyClick(Kb.FindKey(QStringLiteral("F5")));
        Kb.TouchKeyboardOnKeyClick(Kb.FindKey(QStringLiteral("A")));
        // A key selected twice gets back the colour it had before.
        QCOMPARE(Kb.Keys()[size_t(Ctrl)].Color, ColorFromBGR(TMCTouchKeyboard::SpecialKeyColor));
        QCOMPARE(Kb.Keys()[size_t(Kb.FindKey(QStringLiteral("F5")))].Color,
                 ColorFromBGR(TMCTouchKeyboard::KeyColor));
        QCOMPARE(Kb.SelectedKeys().size(), size_t(1));
        QCOMPARE(Kb.KeyboardAction().Keys[0], uint8_t(0x04));
    }

    void touchKeyboardShowsOnlyKeysItHas()
    {
        TMCTouchKeyboard Kb;
        TKeyBoardAction Keypad;
        // 0x59 is not a key this keyboard shows, so nothing is selected and ValidKeys is false.
        Keypad.Length = 1;
        Keypad.Keys[0] = 0x59; // NP1
        Kb.SetKeyboardAction(Keypad);
        QVERIFY(Kb.SelectedKeys().empty());
        QVERIFY(!Kb.ValidKeys());
        TKeyBoardAction Mixed;
        Mixed.Length = 3;
        Mixed.Keys[0] = 0xE0;
        Mixed.Keys[1] = 0x59;
        Mixed.Keys[2] = 0x3E;
        // Of 0xE0, 0x59 and 0x3E, only the keys the keyboard has are selected, in their order:
        // Ctrl, then F5.
        Kb.SetKeyboardAction(Mixed);
        QCOMPARE(Kb.SelectedKeys().size(), size_t(2));
        QCOMPARE(Kb.SelectedKeys()[0].Index, Kb.FindKey(QStringLiteral("Ctrl")));
        QCOMPARE(Kb.SelectedKeys()[1].Index, Kb.FindKey(QStringLiteral("F5")));
        QVERIFY(Kb.ValidKeys());
        QCOMPARE(Kb.Keys()[size_t(Kb.FindKey(QStringLiteral("F5")))].Color,
                 ColorFromBGR(TMCTouchKeyboard::CompleteColor));
        // Nothing was clicked: nothing is handed over.
        int Handed = 0;
        Kb.OnSelectKeys = [&](TMCTouchKeyboard*, const TKeyBoardAction&) { ++Handed; };
        // Setting an action by code never calls OnSelectKeys. Only clicks do.
        Kb.SetKeyboardAction(Mixed);
        QCOMPARE(Handed, 0);
    }
};

// Supplies main and the application object that the widgets need.
QTEST_MAIN(ActionPagesTest)
#include "ActionPagesTest.moc"
