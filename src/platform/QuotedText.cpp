/*
 * Writes a text as one double-quoted, escaped token and reads such a token back off the front of a
 * line. TakeQuotedText accepts every escape QuoteText produces, so quoting and then taking gives
 * back the original bytes.
 */
#include "platform/QuotedText.h"

#include <cstdio>

namespace tvx {

std::string QuoteText(const std::string& text)
{
    std::string s = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            s += "\\\\";
            break;
        case '"':
            s += "\\\"";
            break;
        case '\n':
            s += "\\n";
            break;
        case '\r':
            s += "\\r";
            break;
        case '\t':
            s += "\\t";
            break;
        default:
            // Bytes from 0x80 up pass through unchanged because c is unsigned. Byte 0x01, for
            // example, becomes "\x01".
            if (c < 0x20 || c == 0x7F) {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02X", c);
                s += b;
            } else {
                s += char(c);
            }
        }
    }
    return s + "\"";
}

std::string TakeQuotedText(std::string& in)
{
    auto fail = [](const char* why) { throw std::invalid_argument(why); };
    // Leading spaces and tabs are skipped. On any failure `in` keeps its content, since it is
    // erased only on success.
    size_t i = in.find_first_not_of(" \t");
    if (i == std::string::npos || in[i] != '"') fail("a text in double quotes expected");
    std::string out;
    for (++i; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '"') {
            // Erases through the closing quote so the caller goes on with what follows. For
            // example, `  "a\tb" 5` yields a, tab, b and leaves " 5".
            in.erase(0, i + 1);
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character ends the loop and is reported as a missing closing
        // quote.
        if (++i >= in.size()) break;
        switch (in[i]) {
        case 'n':
            out += '\n';
            break;
        case 'r':
            out += '\r';
            break;
        case 't':
            out += '\t';
            break;
        case '\\':
        case '"':
            out += in[i];
            break;
        case 'x': {
            // Exactly two hex digits are consumed, so "\x4142" gives one byte followed by the
            // characters "42".
            const std::string h = in.substr(i + 1, 2);
            if (h.size() != 2 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                fail("a \\x escape needs two hexadecimal digits");
            out += char(std::stoi(h, nullptr, 16));
            i += 2;
            break;
        }
        default:
            fail("an unknown escape after a backslash");
        }
    }
    fail("a text without its closing double quote");
    return out;
}

} // namespace tvx
