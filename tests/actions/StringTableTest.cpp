/*
 * Checks the map between ASCII characters and scan codes, which must cover exactly 97 characters
 * one to one, and the conversions between a button index and its bit in a button mask.
 */
#include <gtest/gtest.h>

#include "actions/umcActionConsts.h"

TEST(StringTable, HasNinetySevenEntriesEachOneToOne)
{
    int entries = 0;
    for (char32_t ch = 0; ch < 128; ++ch) {
        uint8_t code = CharToScanCode(ch);
        if (code == 0) continue;
        ++entries;
        EXPECT_EQ(ScanCodeToChar(code), ch) << "character " << int(ch);
    }
    EXPECT_EQ(entries, 97);
    int codes = 0;
    for (int code = 0; code < 256; ++code)
        if (ScanCodeToChar(uint8_t(code)) != 0) ++codes;
    EXPECT_EQ(codes, 97);
}

TEST(StringTable, KnownCodes)
{
    EXPECT_EQ(CharToScanCode('{'), 0xAF);
    EXPECT_EQ(CharToScanCode('\''), 0x34);
    EXPECT_EQ(CharToScanCode('\r'), 0x28);
    // Only carriage return has a code; line feed and non-ASCII characters have none.
    EXPECT_EQ(CharToScanCode('\n'), 0);
    EXPECT_EQ(CharToScanCode(U'é'), 0);
    EXPECT_EQ(ScanCodeToChar(0x01), 0u);
}

TEST(ButtonMask, IndexAndMask)
{
    EXPECT_EQ(MaskToIndex(0x0006), 2);
    EXPECT_EQ(MaskToIndex(0), 0);
    EXPECT_EQ(MaskToIndex(0x10000), 0);
    // Indexes are one-based: index 3 is bit 2, 0x0004. Index 0, index 17 and the mask 0x10000 all
    // give 0.
    EXPECT_EQ(IndexToMask(3), 0x0004);
    EXPECT_EQ(IndexToMask(17), 0);
    EXPECT_EQ(IndexToMask(0), 0);
}
