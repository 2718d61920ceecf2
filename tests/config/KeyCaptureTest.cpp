// Qt key events as the virtual-key codes the key map records by, and the
// held-key tracking of the key field: sides of modifiers from native key
// codes, physical digit and punctuation keys, and missed releases.
#include <QKeyEvent>
#include <QTest>

#include "editor/umcKeyCapture.h"
#include "editor/umcKeyMap.h"

Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class KeyCaptureTest : public QObject {
    Q_OBJECT
private slots:
    void translates_data();
    void translates();
    void punctuationFindsNoEntry();
    void tracksHeldKeys();
    void modifierStateOverrulesTrackedKeys();
};

void KeyCaptureTest::translates_data()
{
    QTest::addColumn<int>("Key");
    QTest::addColumn<Qt::KeyboardModifiers>("Modifiers");
    QTest::addColumn<uint>("Scan");
    QTest::addColumn<uint>("Keysym");
    QTest::addColumn<int>("VirtualKey");
    const Qt::KeyboardModifiers None;
    // Sides of the modifiers: by keysym, else by X key code, else left.
    QTest::newRow("left ctrl") << int(Qt::Key_Control) << None << 37u << 0xffe3u << 0xA2;
    QTest::newRow("right ctrl") << int(Qt::Key_Control) << None << 105u << 0xffe4u << 0xA3;
    QTest::newRow("right ctrl by scan code") << int(Qt::Key_Control) << None << 105u << 0u << 0xA3;
    QTest::newRow("ctrl without native codes") << int(Qt::Key_Control) << None << 0u << 0u << 0xA2;
    QTest::newRow("left shift") << int(Qt::Key_Shift) << None << 50u << 0xffe1u << 0xA0;
    QTest::newRow("right shift") << int(Qt::Key_Shift) << None << 62u << 0xffe2u << 0xA1;
    QTest::newRow("left alt") << int(Qt::Key_Alt) << None << 64u << 0xffe9u << 0xA4;
    QTest::newRow("right alt") << int(Qt::Key_Alt) << None << 108u << 0xffeau << 0xA5;
    QTest::newRow("alt gr") << int(Qt::Key_AltGr) << None << 108u << 0xfe03u << 0xA5;
    QTest::newRow("left win") << int(Qt::Key_Meta) << None << 133u << 0xffebu << 0x5B;
    QTest::newRow("right win") << int(Qt::Key_Super_R) << None << 134u << 0xffecu << 0x5C;
    QTest::newRow("application key") << int(Qt::Key_Menu) << None << 135u << 0xff67u << 0x5D;
    // A remapped key counts as what it was mapped to.
    QTest::newRow("caps lock mapped to ctrl") << int(Qt::Key_Control) << None << 66u << 0xffe3u << 0xA2;
    // Named keys.
    QTest::newRow("F5") << int(Qt::Key_F5) << None << 71u << 0xffc2u << 0x74;
    QTest::newRow("F24") << int(Qt::Key_F24) << None << 202u << 0u << 0x87;
    QTest::newRow("enter") << int(Qt::Key_Return) << None << 36u << 0u << 0x0D;
    QTest::newRow("keypad enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 104u
                                  << 0u << 0x0D;
    QTest::newRow("shift tab") << int(Qt::Key_Backtab) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 23u
                               << 0u << 0x09;
    QTest::newRow("space") << int(Qt::Key_Space) << None << 65u << 0u << 0x20;
    QTest::newRow("print screen") << int(Qt::Key_Print) << None << 107u << 0u << 0x2A;
    QTest::newRow("insert") << int(Qt::Key_Insert) << None << 118u << 0u << 0x2D;
    QTest::newRow("pause") << int(Qt::Key_Pause) << None << 127u << 0u << 0x13;
    // Letters follow the layout; digits and punctuation their physical key.
    QTest::newRow("letter") << int(Qt::Key_A) << None << 38u << 0u << int('A');
    QTest::newRow("letter elsewhere on the layout") << int(Qt::Key_Z) << None << 29u << 0u << int('Z');
    QTest::newRow("shift 1") << int(Qt::Key_Exclam) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 10u << 0u
                             << int('1');
    QTest::newRow("shift 1 without scan code")
        << int(Qt::Key_Exclam) << Qt::KeyboardModifiers(Qt::ShiftModifier) << 0u << 0u << int('1');
    QTest::newRow("digit 0") << int(Qt::Key_0) << None << 19u << 0u << int('0');
    QTest::newRow("minus") << int(Qt::Key_Minus) << None << 20u << 0u << 0xBD;
    QTest::newRow("minus without scan code") << int(Qt::Key_Minus) << None << 0u << 0u << 0xBD;
    QTest::newRow("bracket") << int(Qt::Key_BracketLeft) << None << 34u << 0u << 0xDB;
    // The keypad.
    QTest::newRow("keypad minus") << int(Qt::Key_Minus) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 82u
                                  << 0u << 0x6D;
    QTest::newRow("keypad 5") << int(Qt::Key_5) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 84u << 0u
                              << 0x65;
    QTest::newRow("keypad home") << int(Qt::Key_Home) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 79u
                                 << 0u << 0x24;
    // Keys Qt has no name for: by their place.
    QTest::newRow("key beside left shift") << int(Qt::Key_unknown) << None << 94u << 0u << 0xE2;
    QTest::newRow("nothing known") << int(Qt::Key_unknown) << None << 0u << 0u << 0;
}

void KeyCaptureTest::translates()
{
    QFETCH(int, Key);
    QFETCH(Qt::KeyboardModifiers, Modifiers);
    QFETCH(uint, Scan);
    QFETCH(uint, Keysym);
    QFETCH(int, VirtualKey);
    QKeyEvent Event(QEvent::KeyPress, Key, Modifiers, Scan, Keysym, 0);
    QCOMPARE(VirtualKeyOf(Event), VirtualKey);
}

void KeyCaptureTest::punctuationFindsNoEntry()
{
    for (int Key : {int(Qt::Key_Minus), int(Qt::Key_Equal), int(Qt::Key_Semicolon), int(Qt::Key_Comma),
                    int(Qt::Key_Period), int(Qt::Key_Slash), int(Qt::Key_Apostrophe), int(Qt::Key_QuoteLeft),
                    int(Qt::Key_BracketLeft), int(Qt::Key_BracketRight), int(Qt::Key_Backslash)}) {
        QKeyEvent Event(QEvent::KeyPress, Key, Qt::NoModifier);
        QCOMPARE(MapFromKey(VirtualKeyOf(Event)).Kind, kkNone);
    }
}

void KeyCaptureTest::tracksHeldKeys()
{
    TKeyStateTracker Keys;
    const Qt::KeyboardModifiers Ctrl(Qt::ControlModifier);
    Keys.Track(QKeyEvent(QEvent::KeyPress, Qt::Key_Control, Ctrl, 105, 0xffe4, 0));
    QVERIFY(Keys.IsDown(VK_RCONTROL, Ctrl));
    QVERIFY(!Keys.IsDown(VK_LCONTROL, Ctrl));
    // An auto-repeat release is no release.
    Keys.Track(QKeyEvent(QEvent::KeyRelease, Qt::Key_Control, Ctrl, 105, 0xffe4, 0, QString(), true));
    QVERIFY(Keys.IsDown(VK_RCONTROL, Ctrl));
    Keys.Track(QKeyEvent(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier, 105, 0xffe4, 0));
    QVERIFY(!Keys.IsDown(VK_RCONTROL, Ctrl));
    // The application key and AltGr carry no modifier flag: tracked is down.
    Keys.Track(VK_APPS, true);
    Keys.Track(VK_RMENU, true);
    QVERIFY(Keys.IsDown(VK_APPS, Qt::NoModifier));
    QVERIFY(Keys.IsDown(VK_RMENU, Qt::NoModifier));
}

void KeyCaptureTest::modifierStateOverrulesTrackedKeys()
{
    TKeyStateTracker Keys;
    // A release missed while another window had the focus.
    Keys.Track(VK_LSHIFT, true);
    QVERIFY(!Keys.IsDown(VK_LSHIFT, Qt::NoModifier));
    // Pressed before the field had the focus: the left key.
    Keys.Reset();
    QVERIFY(Keys.IsDown(VK_LCONTROL, Qt::ControlModifier));
    QVERIFY(!Keys.IsDown(VK_RCONTROL, Qt::ControlModifier));
    QVERIFY(Keys.IsDown(VK_LMENU, Qt::AltModifier));
    QVERIFY(Keys.IsDown(VK_LWIN, Qt::MetaModifier));
    // ... unless the right one is known to be down.
    Keys.Track(VK_RSHIFT, true);
    QVERIFY(!Keys.IsDown(VK_LSHIFT, Qt::ShiftModifier));
    QVERIFY(Keys.IsDown(VK_RSHIFT, Qt::ShiftModifier));
}

QTEST_GUILESS_MAIN(KeyCaptureTest)
#include "KeyCaptureTest.moc"
