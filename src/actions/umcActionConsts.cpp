/*
 * Converts between button bit masks and 1-based button numbers, and maps the ASCII characters of
 * string actions to one-byte codes and back. The two-way table is built once, on first use, and
 * shared by both lookups. A lookup with no entry gives 0.
 */
#include "actions/umcActionConsts.h"

#include <array>

int MaskToIndex(uint32_t mask)
{
    // Only bits 0..15 count, so 0x10000 gives 0. Mask 0x6 has bit 1 as its lowest set bit and
    // gives 2.
    for (int bit = 0; bit < 16; ++bit)
        if (mask & (1u << bit)) return bit + 1;
    return 0;
}

uint16_t IndexToMask(int index)
{
    if (index < 1 || index > 16) return 0;
    return uint16_t(1u << (index - 1));
}

namespace {

struct StringTable {
    std::array<uint8_t, 128> toCode{};
    std::array<char32_t, 256> toChar{};

    void add(char c, uint8_t code)
    {
        // Each character writes both directions, so a code given twice would keep only the last
        // character in toChar.
        toCode[uint8_t(c)] = code;
        toChar[code] = char32_t(c);
    }

    StringTable()
    {
        for (int i = 0; i < 26; ++i) {
            add(char('a' + i), uint8_t(0x04 + i));
            add(char('A' + i), uint8_t(0x84 + i));
        }
        for (int i = 0; i < 9; ++i) add(char('1' + i), uint8_t(0x1E + i));
        add('0', 0x27);
        add('\r', 0x28);
        add('\t', 0x2B);
        add(' ', 0x2C);
        const char* plain = "-=[]\\";
        for (int i = 0; plain[i]; ++i) add(plain[i], uint8_t(0x2D + i));
        add(';', 0x33);
        add('\'', 0x34);
        add('`', 0x35);
        add(',', 0x36);
        add('.', 0x37);
        add('/', 0x38);
        const char* shiftedDigits = "!@#$%^&*()";
        for (int i = 0; shiftedDigits[i]; ++i) add(shiftedDigits[i], uint8_t(0x9E + i));
        add('_', 0xAD);
        add('+', 0xAE);
        add('{', 0xAF);
        add('}', 0xB0);
        add('|', 0xB1);
        add(':', 0xB3);
        add('"', 0xB4);
        add('~', 0xB5);
        add('<', 0xB6);
        add('>', 0xB7);
        add('?', 0xB8);
    }
};

const StringTable& Table()
{
    // Built on the first call; initialisation of a function-local static is thread-safe in C++11
    // and later.
    static const StringTable table;
    return table;
}

} // namespace

uint8_t CharToScanCode(char32_t ch)
{
    // toCode has 128 entries, so any character from 128 up has no code.
    if (ch >= 128) return 0;
    return Table().toCode[ch];
}

char32_t ScanCodeToChar(uint8_t code) { return Table().toChar[code]; }
