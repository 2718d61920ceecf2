#pragma once
// Qt key events as the Windows virtual-key codes the key map records by, and
// which keys are held down at a given moment.
//
// Left and right modifiers are told apart by the event's native virtual key
// (the X keysym on X11 and Wayland) or else its native scan code (the X key
// code, evdev code + 8); an event without either counts as the left key.
// Digits and punctuation are taken by their physical key when the scan code
// is known, so Shift+1 is still the key "1" as on Windows; letters follow the
// keyboard layout, as Windows' letter codes do.
#include <Qt>
#include <QtGlobal>

#include <set>

class QKeyEvent;

// Virtual-key codes of the modifiers the key map knows.
enum : int {
    VK_APPS = 0x5D,
    VK_LWIN = 0x5B,
    VK_RWIN = 0x5C,
    VK_LSHIFT = 0xA0,
    VK_RSHIFT = 0xA1,
    VK_LCONTROL = 0xA2,
    VK_RCONTROL = 0xA3,
    VK_LMENU = 0xA4,
    VK_RMENU = 0xA5,
};

// The virtual-key code of a key, 0 when it has none.
int VirtualKeyOf(int QtKey, Qt::KeyboardModifiers Modifiers, quint32 NativeScanCode,
                 quint32 NativeVirtualKey);
int VirtualKeyOf(const QKeyEvent& Event);

// Keys held down, followed from press and release events. The modifier
// state an event carries is the final word on whether a kind of modifier is
// down at all (a release missed while another window had the focus does not
// leave a key stuck); the tracked keys say which side.
class TKeyStateTracker {
public:
    void Reset() { FDown.clear(); }
    // Key presses add, releases remove; auto-repeats change nothing.
    void Track(const QKeyEvent& Event);
    void Track(int VirtualKey, bool Pressed);
    // Is the key down, given the modifier state of the current event?
    bool IsDown(int VirtualKey, Qt::KeyboardModifiers Current) const;

private:
    std::set<int> FDown;
};
