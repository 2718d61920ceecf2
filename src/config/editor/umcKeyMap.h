#pragma once
// The key map: one table that links a key's display name, its Windows
// virtual-key code (the codes the keyboard page records by) and its HID
// keyboard usage. Shared by the keyboard page and the on-screen keyboard.
// No Qt here, so the table can be tested on its own.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

enum TKeyMapKind : uint8_t {
    kkNone = 0,
    kkFinal = 1,    // completes a combination
    kkNotFinal = 2, // a modifier held while the final key goes down
};

struct TKeyMap {
    std::string_view Name;
    // Windows virtual-key code; 0 = matched by the first character of Name;
    // -1 = never matched by code.
    int _Key;
    // HID usage of the Keyboard/Keypad page; -1 = none.
    int Scan;
    TKeyMapKind Kind;
};

inline constexpr int KeyMapCount = 165;

// All entries in index order.
std::span<const TKeyMap> KeyMap();
// The empty entry (index 70): no name, no code, no usage, kind none.
const TKeyMap& EmptyKeyMap();

// _Key if it is not 0, else the character code of Name's first character.
int MapKey(const TKeyMap& Entry);
// The first entry whose MapKey equals Code; the empty entry when none does.
const TKeyMap& MapFromKey(int Code);
// The first entry whose Scan equals Usage; the empty entry when none does.
const TKeyMap& MapFromScan(int Usage);

// The key part of a keyboard action (record bytes 4-11): the modifier byte,
// which is handed on as read, the number of keys used and six usages.
struct TKeyBoardAction {
    uint8_t Modifier = 0;
    uint8_t Length = 0;
    uint8_t Keys[6]{};

    void Clear()
    {
        Length = 0;
        for (uint8_t& K : Keys)
            K = 0;
    }
    // Stores the entry's usage at position Length and counts it while
    // Length is below 6; further keys are dropped.
    void AddActionKey(const TKeyMap& Entry);
    // Length, bounded by the six places there are.
    int UsedKeys() const { return Length < 6 ? Length : 6; }
    bool operator==(const TKeyBoardAction&) const = default;
};
static_assert(sizeof(TKeyBoardAction) == 8);

// The key text: the names of the used keys joined by "+", keys without an
// entry left out ("LCtrl+LShift+F5").
std::string BuildKeyStr(const TKeyBoardAction& Action);
