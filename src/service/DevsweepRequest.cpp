/*
 * Turns raw pipe bytes into a request and matches it. DecodeDevsweepMessage converts UTF-16LE to
 * UTF-8. ParseDevsweepRequest reads four hex digits as the vendor ID and takes the text after the
 * fifth character as the mask. MatchesMask compares a key name with a pattern; parsing and
 * matching both step over whole UTF-8 characters.
 */
#include "DevsweepRequest.h"

#include <cstdio>

namespace {

// Standard UTF-8 lengths by range; U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Index of the character after the one at i: a UTF-8 lead byte and the
// continuation bytes that follow it.
size_t NextChar(const std::string& s, size_t i)
{
    // Skips continuation bytes, so a multibyte character is stepped over whole; at the end it
    // returns s.size().
    ++i;
    while (i < s.size() && (uint8_t(s[i]) & 0xC0) == 0x80)
        ++i;
    return i;
}

char Fold(char c)
{
    // Only ASCII letters are folded; other bytes must match exactly.
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

std::string DecodeDevsweepMessage(const std::vector<uint8_t>& message)
{
    // The size limit is checked before any decoding work.
    if (message.size() > DevsweepMaxRequestBytes)
        throw EDevsweepRequest("request is larger than " + std::to_string(DevsweepMaxRequestBytes) +
                               " bytes");
    if (message.size() % 2 != 0)
        throw EDevsweepRequest("request of " + std::to_string(message.size()) +
                               " bytes is not UTF-16 text (odd number of bytes)");
    std::string out;
    for (size_t i = 0; i < message.size(); i += 2) {
        // Low byte first: bytes 0x41 0x00 give 'A'.
        char32_t unit = char32_t(message[i] | (message[i + 1] << 8));
        // A high surrogate followed by a low one forms one code point: 0xD83D 0xDE00 gives
        // 0x1F600.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < message.size()) {
            char32_t low = char32_t(message[i + 2] | (message[i + 3] << 8));
            if (low >= 0xDC00 && low <= 0xDFFF) {
                AppendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                i += 2;
                continue;
            }
        }
        // A lone high surrogate, or a low one without a high before it, is refused with its byte
        // offset.
        if (unit >= 0xD800 && unit <= 0xDFFF)
            throw EDevsweepRequest("request is not UTF-16 text (unpaired surrogate at byte " +
                                   std::to_string(i) + ")");
        AppendUtf8(out, unit);
    }
    return out;
}

TDevsweepRequest ParseDevsweepRequest(const std::string& text)
{
    TDevsweepRequest req;
    unsigned value = 0;
    // Text shorter than four bytes fails without reading it.
    bool ok = text.size() >= 4;
    for (size_t i = 0; ok && i < 4; ++i) {
        int d = HexDigit(text[i]);
        ok = d >= 0;
        value = value * 16 + unsigned(d);
    }
    if (!ok) {
        // The error shows at most the first four characters, cut at a character boundary so the
        // UTF-8 stays whole.
        size_t end = 0;
        for (int i = 0; i < 4 && end < text.size(); ++i)
            end = NextChar(text, end);
        std::string head = text.substr(0, end);
        throw EDevsweepRequest("'" + head + "' is not a hexadecimal vendor ID");
    }
    req.VendorID = uint16_t(value);
    // Characters 1-4 are ASCII here; character 5 may take several bytes.
    if (text.size() > 4) req.Mask = text.substr(NextChar(text, 4));
    return req;
}

bool MatchesMask(const std::string& name, const std::string& pattern)
{
    // Works on UTF-8 bytes: "?" takes one whole character, and the match only
    // ever restarts at a character boundary. One back-track point keeps it
    // linear in practice and never exponential, whatever the request holds.
    const std::string& n = name;
    const std::string& p = pattern;
    // starP is the last star seen and starN the name position where that star's run currently
    // ends.
    size_t ni = 0, pi = 0, starP = std::string::npos, starN = 0;
    while (ni < n.size()) {
        if (pi < p.size() && p[pi] == '*') {
            starP = pi++;
            starN = ni;
        } else if (pi < p.size() && p[pi] == '?') {
            ++pi;
            ni = NextChar(n, ni);
        } else if (pi < p.size() && Fold(p[pi]) == Fold(n[ni])) {
            ++pi;
            ++ni;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            ni = starN = NextChar(n, starN);
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name.
    while (pi < p.size() && p[pi] == '*')
        ++pi;
    return pi == p.size();
}
