#include "editor/umcKeyCapture.h"

#include <QKeyEvent>

#include <unordered_map>

namespace {

// X key codes (evdev code + 8) of a US keyboard and their virtual keys.
const std::unordered_map<quint32, int>& PhysicalKeys()
{
    static const std::unordered_map<quint32, int> Map = [] {
        std::unordered_map<quint32, int> M{
            {9, 0x1B},   {20, 0xBD},  {21, 0xBB},  {22, 0x08},  {23, 0x09},  {34, 0xDB},  {35, 0xDD},
            {36, 0x0D},  {37, 0xA2},  {47, 0xBA},  {48, 0xDE},  {49, 0xC0},  {50, 0xA0},  {51, 0xDC},
            {59, 0xBC},  {60, 0xBE},  {61, 0xBF},  {62, 0xA1},  {63, 0x6A},  {64, 0xA4},  {65, 0x20},
            {66, 0x14},  {77, 0x90},  {78, 0x91},  {79, 0x67},  {80, 0x68},  {81, 0x69},  {82, 0x6D},
            {83, 0x64},  {84, 0x65},  {85, 0x66},  {86, 0x6B},  {87, 0x61},  {88, 0x62},  {89, 0x63},
            {90, 0x60},  {91, 0x6E},  {94, 0xE2},  {95, 0x7A},  {96, 0x7B},  {104, 0x0D}, {105, 0xA3},
            {106, 0x6F}, {107, 0x2A}, {108, 0xA5}, {110, 0x24}, {111, 0x26}, {112, 0x21}, {113, 0x25},
            {114, 0x27}, {115, 0x23}, {116, 0x28}, {117, 0x22}, {118, 0x2D}, {119, 0x2E}, {127, 0x13},
            {133, 0x5B}, {134, 0x5C}, {135, 0x5D},
        };
        // Digit row "1" to "9", "0".
        for (quint32 Code = 10; Code <= 18; ++Code)
            M[Code] = int(0x31 + (Code - 10));
        M[19] = 0x30;
        // Letter rows.
        const char* Rows[] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
        const quint32 First[] = {24, 38, 52};
        for (int R = 0; R < 3; ++R)
            for (quint32 I = 0; Rows[R][I]; ++I)
                M[First[R] + I] = Rows[R][I];
        for (quint32 I = 0; I < 10; ++I)
            M[67 + I] = int(0x70 + I); // F1 to F10
        for (quint32 I = 0; I < 12; ++I)
            M[191 + I] = int(0x7C + I); // F13 to F24
        return M;
    }();
    return Map;
}

// X keysyms of the modifiers and their sides.
int ModifierFromKeysym(quint32 Keysym)
{
    switch (Keysym) {
    case 0xffe3: // Control_L
        return VK_LCONTROL;
    case 0xffe4: // Control_R
        return VK_RCONTROL;
    case 0xffe1: // Shift_L
        return VK_LSHIFT;
    case 0xffe2: // Shift_R
        return VK_RSHIFT;
    case 0xffe9: // Alt_L
    case 0xffe7: // Meta_L
        return VK_LMENU;
    case 0xffea: // Alt_R
    case 0xffe8: // Meta_R
    case 0xfe03: // ISO_Level3_Shift (AltGr)
        return VK_RMENU;
    case 0xffeb: // Super_L
        return VK_LWIN;
    case 0xffec: // Super_R
        return VK_RWIN;
    case 0xff67: // Menu
        return VK_APPS;
    default:
        return 0;
    }
}

bool IsModifierVK(int VK)
{
    switch (VK) {
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_APPS:
        return true;
    default:
        return false;
    }
}

int ModifierKey(int QtKey, quint32 Scan, quint32 Keysym)
{
    int Default;
    switch (QtKey) {
    case Qt::Key_Control:
        Default = VK_LCONTROL;
        break;
    case Qt::Key_Shift:
        Default = VK_LSHIFT;
        break;
    case Qt::Key_Alt:
        Default = VK_LMENU;
        break;
    case Qt::Key_AltGr:
        Default = VK_RMENU;
        break;
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
        Default = VK_LWIN;
        break;
    case Qt::Key_Super_R:
        Default = VK_RWIN;
        break;
    case Qt::Key_Menu:
        return VK_APPS;
    default:
        return 0;
    }
    if (int VK = ModifierFromKeysym(Keysym)) return VK;
    const auto& Physical = PhysicalKeys();
    if (auto It = Physical.find(Scan); It != Physical.end() && IsModifierVK(It->second)) return It->second;
    return Default;
}

int KeypadKey(int QtKey)
{
    if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return 0x60 + (QtKey - Qt::Key_0);
    switch (QtKey) {
    case Qt::Key_Asterisk:
        return 0x6A;
    case Qt::Key_Plus:
        return 0x6B;
    case Qt::Key_Minus:
        return 0x6D;
    case Qt::Key_Period:
    case Qt::Key_Comma:
        return 0x6E;
    case Qt::Key_Slash:
        return 0x6F;
    default:
        return 0;
    }
}

// Keys Qt names, and the ones whose code is their Windows code.
int NamedKey(int QtKey)
{
    if (QtKey >= Qt::Key_F1 && QtKey <= Qt::Key_F24) return 0x70 + (QtKey - Qt::Key_F1);
    switch (QtKey) {
    case Qt::Key_Escape:
        return 0x1B;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return 0x09;
    case Qt::Key_Backspace:
        return 0x08;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return 0x0D;
    case Qt::Key_Space:
        return 0x20;
    case Qt::Key_CapsLock:
        return 0x14;
    case Qt::Key_NumLock:
        return 0x90;
    case Qt::Key_ScrollLock:
        return 0x91;
    case Qt::Key_Print:
        return 0x2A; // the key map's code for PrtScn
    case Qt::Key_Pause:
        return 0x13;
    case Qt::Key_Insert:
        return 0x2D;
    case Qt::Key_Delete:
        return 0x2E;
    case Qt::Key_Home:
        return 0x24;
    case Qt::Key_End:
        return 0x23;
    case Qt::Key_PageUp:
        return 0x21;
    case Qt::Key_PageDown:
        return 0x22;
    case Qt::Key_Left:
        return 0x25;
    case Qt::Key_Up:
        return 0x26;
    case Qt::Key_Right:
        return 0x27;
    case Qt::Key_Down:
        return 0x28;
    default:
        return 0;
    }
}

// Digits and punctuation by the character Qt reports, for events without a
// scan code; shifted characters count as their key on a US keyboard.
int CharacterKey(int QtKey)
{
    if (QtKey >= Qt::Key_0 && QtKey <= Qt::Key_9) return QtKey; // '0'..'9' are their codes
    switch (QtKey) {
    case Qt::Key_Exclam:
        return '1';
    case Qt::Key_At:
        return '2';
    case Qt::Key_NumberSign:
        return '3';
    case Qt::Key_Dollar:
        return '4';
    case Qt::Key_Percent:
        return '5';
    case Qt::Key_AsciiCircum:
        return '6';
    case Qt::Key_Ampersand:
        return '7';
    case Qt::Key_Asterisk:
        return '8';
    case Qt::Key_ParenLeft:
        return '9';
    case Qt::Key_ParenRight:
        return '0';
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
        return 0xBA;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
        return 0xBB;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return 0xBC;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return 0xBD;
    case Qt::Key_Period:
    case Qt::Key_Greater:
        return 0xBE;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return 0xBF;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
        return 0xC0;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
        return 0xDB;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return 0xDC;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
        return 0xDD;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
        return 0xDE;
    default:
        return 0;
    }
}

} // namespace

int VirtualKeyOf(int QtKey, Qt::KeyboardModifiers Modifiers, quint32 NativeScanCode, quint32 NativeVirtualKey)
{
    if (int VK = ModifierKey(QtKey, NativeScanCode, NativeVirtualKey)) return VK;
    if (QtKey >= Qt::Key_A && QtKey <= Qt::Key_Z) return QtKey; // 'A'..'Z' are their codes
    if (Modifiers.testFlag(Qt::KeypadModifier))
        if (int VK = KeypadKey(QtKey)) return VK;
    if (int VK = NamedKey(QtKey)) return VK;
    const auto& Physical = PhysicalKeys();
    const auto It = Physical.find(NativeScanCode);
    const bool Character = QtKey > 0 && QtKey < Qt::Key_Escape;
    if (Character) return It != Physical.end() ? It->second : CharacterKey(QtKey);
    // Keys Qt has no name for: by their place on the keyboard.
    return It != Physical.end() ? It->second : 0;
}

int VirtualKeyOf(const QKeyEvent& Event)
{
    return VirtualKeyOf(Event.key(), Event.modifiers(), Event.nativeScanCode(), Event.nativeVirtualKey());
}

void TKeyStateTracker::Track(const QKeyEvent& Event)
{
    if (Event.isAutoRepeat()) return;
    if (Event.type() != QEvent::KeyPress && Event.type() != QEvent::KeyRelease) return;
    Track(VirtualKeyOf(Event), Event.type() == QEvent::KeyPress);
}

void TKeyStateTracker::Track(int VirtualKey, bool Pressed)
{
    if (VirtualKey == 0) return;
    if (Pressed)
        FDown.insert(VirtualKey);
    else
        FDown.erase(VirtualKey);
}

bool TKeyStateTracker::IsDown(int VirtualKey, Qt::KeyboardModifiers Current) const
{
    const bool Tracked = FDown.count(VirtualKey) != 0;
    // The modifier flag that says whether a key of this kind is down, and
    // the key of the other side.
    Qt::KeyboardModifier Flag;
    int Other;
    bool Left;
    switch (VirtualKey) {
    case VK_LCONTROL:
    case VK_RCONTROL:
        Flag = Qt::ControlModifier;
        Left = VirtualKey == VK_LCONTROL;
        Other = Left ? VK_RCONTROL : VK_LCONTROL;
        break;
    case VK_LSHIFT:
    case VK_RSHIFT:
        Flag = Qt::ShiftModifier;
        Left = VirtualKey == VK_LSHIFT;
        Other = Left ? VK_RSHIFT : VK_LSHIFT;
        break;
    case VK_LWIN:
    case VK_RWIN:
        Flag = Qt::MetaModifier;
        Left = VirtualKey == VK_LWIN;
        Other = Left ? VK_RWIN : VK_LWIN;
        break;
    case VK_LMENU:
        Flag = Qt::AltModifier;
        Left = true;
        Other = VK_RMENU;
        break;
    default:
        // AltGr sets no modifier flag of its own on every platform, and the
        // application key is no modifier at all: what was tracked counts.
        return Tracked;
    }
    if (!Current.testFlag(Flag)) return false;
    if (Tracked) return true;
    // Down without a press seen here (pressed before the field had the
    // focus): the left key, unless the other side is known to be down.
    return Left && FDown.count(Other) == 0;
}
