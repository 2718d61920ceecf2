// The key map: lookups by virtual-key code and by usage, the order that
// makes named keys win over characters, and the key text.
#include <gtest/gtest.h>

#include <string>

#include "editor/umcKeyMap.h"

namespace {

// One lookup case: the code handed to the lookup and the Name the entry it returns must carry; an
// empty Name marks a code the table gives no entry for.
struct TKeyCase {
    int Code;
    const char* Name;
};

class MapFromKeyTest : public ::testing::TestWithParam<TKeyCase> {};

TEST_P(MapFromKeyTest, FindsTheFirstEntryWithTheCode)
{
    EXPECT_EQ(MapFromKey(GetParam().Code).Name, GetParam().Name);
}

// Each code in the second group also matches a character entry of the table, so getting the named
// key back shows that the named entry sits earlier and the first match wins; -1 matches no entry
// at all.
INSTANTIATE_TEST_SUITE_P(
    Codes, MapFromKeyTest,
    ::testing::Values(TKeyCase{0x74, "F5"}, TKeyCase{0x0D, "Enter"}, TKeyCase{0x41, "A"}, TKeyCase{0x31, "1"},
                      TKeyCase{0x30, "0"}, TKeyCase{0xA2, "LCtrl"}, TKeyCase{0xA5, "RAlt"},
                      // Named keys come first: these codes are also characters of the table.
                      TKeyCase{0x2D, "Ins"}, TKeyCase{0x5B, "LWin"}, TKeyCase{0x5C, "RWin"},
                      TKeyCase{0x5D, "App"}, TKeyCase{0x27, "Right"}, TKeyCase{0x2E, "Del"},
                      TKeyCase{0x60, "NP0"}, TKeyCase{0x28, "Down"},
                      // Punctuation keys and letters' lower-case codes are in no entry.
                      TKeyCase{0xBD, ""}, TKeyCase{0xBA, ""}, TKeyCase{0xDB, ""}, TKeyCase{0xC0, ""},
                      TKeyCase{-1, ""}));

class MapFromScanTest : public ::testing::TestWithParam<TKeyCase> {};

TEST_P(MapFromScanTest, FindsTheFirstEntryWithTheUsage)
{
    EXPECT_EQ(MapFromScan(GetParam().Code).Name, GetParam().Name);
}

// Usages no entry carries (0x64, 0x00 and 0xE8 here) come back as an entry with an empty name, the
// same as unknown codes do.
INSTANTIATE_TEST_SUITE_P(Usages, MapFromScanTest,
                         ::testing::Values(TKeyCase{0xE0, "LCtrl"}, TKeyCase{0xE7, "RWin"},
                                           TKeyCase{0x3E, "F5"}, TKeyCase{0x04, "A"}, TKeyCase{0x1E, "1"},
                                           TKeyCase{0x2D, "-"}, TKeyCase{0x48, "Break"},
                                           TKeyCase{0x59, "NP1"}, TKeyCase{0x65, "App"}, TKeyCase{0x64, ""},
                                           TKeyCase{0x00, ""}, TKeyCase{0xE8, ""}));

TEST(KeyMap, HasItsEntriesInPlace)
{
    ASSERT_EQ(KeyMap().size(), 165u);
    // Comparing addresses requires EmptyKeyMap to return a reference to slot 70 of the table
    // itself, so moving that slot breaks this check.
    EXPECT_EQ(&EmptyKeyMap(), &KeyMap()[70]);
    EXPECT_EQ(EmptyKeyMap().Kind, kkNone);
    const char* Modifiers[] = {"LCtrl", "LShift", "LAlt", "LWin", "RCtrl", "RShift", "RAlt", "RWin"};
    for (int I = 0; I < 8; ++I) {
        EXPECT_EQ(KeyMap()[size_t(62 + I)].Name, Modifiers[I]);
        EXPECT_EQ(KeyMap()[size_t(62 + I)].Scan, 0xE0 + I);
        EXPECT_EQ(KeyMap()[size_t(62 + I)].Kind, kkNotFinal);
    }
    EXPECT_EQ(KeyMap()[49].Name, "App");
    EXPECT_EQ(KeyMap()[49].Kind, kkNotFinal);
    int NotFinal = 0;
    for (const TKeyMap& Entry : KeyMap())
        NotFinal += Entry.Kind == kkNotFinal;
    // Nine is the eight modifiers checked above plus App, so no other entry may be kkNotFinal.
    EXPECT_EQ(NotFinal, 9);
    EXPECT_EQ(KeyMap()[164].Name, "?");
    EXPECT_EQ(KeyMap()[164].Scan, 0x38);
}

TEST(KeyMap, MapKeyUsesTheCharacterWhenTheCodeIsZero)
{
    // Entries 71 and 147 have a code of zero and yield their character; entry 0 has a code of its
    // own (0x0D) and yields that.
    EXPECT_EQ(MapKey(KeyMap()[71]), 'A');
    EXPECT_EQ(MapKey(KeyMap()[147]), '[');
    EXPECT_EQ(MapKey(KeyMap()[0]), 0x0D);
    EXPECT_EQ(MapKey(KeyMap()[97]), -1); // "a" is never matched by code
}

TEST(KeyMap, EveryUsageOfTheTableLeadsBackToAnEntryWithIt)
{
    for (const TKeyMap& Entry : KeyMap()) {
        if (Entry.Kind == kkNone) continue;
        const TKeyMap& Found = MapFromScan(Entry.Scan);
        EXPECT_EQ(Found.Scan, Entry.Scan) << Entry.Name;
        // The match may lie before Entry: where two entries share a usage, MapFromScan returns the
        // first of them.
        EXPECT_LE(&Found, &Entry) << Entry.Name;
    }
}

TEST(KeyBoardAction, KeepsAtMostSixKeys)
{
    TKeyBoardAction Action;
    for (int I = 0; I < 7; ++I)
        Action.AddActionKey(KeyMap()[size_t(62 + I)]);
    // Seven modifiers were offered, and the seventh (usage 0xE6) is dropped: the action holds six
    // keys at most.
    EXPECT_EQ(Action.Length, 6);
    for (int I = 0; I < 6; ++I)
        EXPECT_EQ(Action.Keys[I], 0xE0 + I);
    Action.Clear();
    EXPECT_EQ(Action.Length, 0);
    // Clear resets the stored keys as well as Length, as the zeroed first key shows.
    EXPECT_EQ(Action.Keys[0], 0);
}

struct TTextCase {
    std::vector<uint8_t> Keys;
    std::string Text;
};

class KeyTextTest : public ::testing::TestWithParam<TTextCase> {};

TEST_P(KeyTextTest, NamesTheKeysThatHaveAnEntry)
{
    TKeyBoardAction Action;
    // Length takes the full count of the case, even above six, while the loop below copies six
    // keys at most, so BuildKeyStr itself must stop at six.
    Action.Length = uint8_t(GetParam().Keys.size());
    for (size_t I = 0; I < GetParam().Keys.size() && I < 6; ++I)
        Action.Keys[I] = GetParam().Keys[I];
    EXPECT_EQ(BuildKeyStr(Action), GetParam().Text);
}

// A key with no entry adds nothing, not even a separator: {0xE0, 0x64} gives "LCtrl", and {0x64,
// 0x04} gives "A".
INSTANTIATE_TEST_SUITE_P(Texts, KeyTextTest,
                         ::testing::Values(TTextCase{{0xE0, 0xE1, 0x3E}, "LCtrl+LShift+F5"},
                                           TTextCase{{}, ""}, TTextCase{{0x64}, ""},
                                           TTextCase{{0xE0, 0x64}, "LCtrl"}, TTextCase{{0x64, 0x04}, "A"},
                                           TTextCase{{0x2D, 0x2F, 0x59}, "-+[+NP1"},
                                           // A length past the six places there are reads six keys.
                                           TTextCase{{0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0, 0xE0},
                                                     "LCtrl+LCtrl+LCtrl+LCtrl+LCtrl+LCtrl"}));

TEST(KeyText, ALengthPastSixReadsNoMoreThanSixKeys)
{
    TKeyBoardAction Action;
    // Length 200 with all six slots set to 0x04 ("A") shows that the text reads six keys, not
    // Length keys.
    Action.Length = 200;
    for (uint8_t& Key : Action.Keys)
        Key = 0x04;
    EXPECT_EQ(BuildKeyStr(Action), "A+A+A+A+A+A");
}

} // namespace
