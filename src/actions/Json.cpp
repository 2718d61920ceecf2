/*
 * Reads JSON text into JsonValue trees and writes them back as indented text. The JsonValue
 * factories set a kind and its payload, and objects keep their members as an ordered list of key
 * and value pairs. ParseJson runs a recursive-descent Parser that moves one cursor, p_, over a
 * string_view and throws JsonError with a line and column on the first problem. It refuses
 * duplicate keys, unescaped control characters, invalid UTF-8, unpaired surrogates and nesting
 * deeper than MaxDepth. WriteJson walks the tree with two spaces per level and writes numbers so
 * that reading them back keeps integers apart from fractions.
 */
#include "actions/Json.h"

#include "platform/Utf8.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_set>

namespace tvx {

JsonValue JsonValue::Boolean(bool b)
{
    JsonValue v;
    v.FKind = Kind::Bool;
    v.FBool = b;
    return v;
}

// FIsInteger marks numbers that were whole and fit in 64 bits, so the writer prints them with
// std::to_string and no fraction.
JsonValue JsonValue::Integer(int64_t i)
{
    JsonValue v;
    v.FKind = Kind::Number;
    v.FIsInteger = true;
    v.FInteger = i;
    return v;
}

// Holds fractions, exponents and whole numbers beyond 64 bits; the writer always gives these a
// fraction or exponent form.
JsonValue JsonValue::Number(double d)
{
    JsonValue v;
    v.FKind = Kind::Number;
    v.FDouble = d;
    return v;
}

JsonValue JsonValue::String(std::string s)
{
    JsonValue v;
    v.FKind = Kind::String;
    v.FString = std::move(s);
    return v;
}

JsonValue JsonValue::Array()
{
    JsonValue v;
    v.FKind = Kind::Array;
    return v;
}

JsonValue JsonValue::Object()
{
    JsonValue v;
    v.FKind = Kind::Object;
    return v;
}

// Linear search in document order; nullptr when no member has the key.
const JsonValue* JsonValue::Find(std::string_view key) const
{
    for (auto& [k, v] : FMembers)
        if (k == key) return &v;
    return nullptr;
}

JsonValue& JsonValue::Append(JsonValue v)
{
    FItems.push_back(std::move(v));
    return FItems.back();
}

// An existing key keeps its position and only its value is replaced, so Set never makes a
// duplicate; a new key is appended at the end.
JsonValue& JsonValue::Set(std::string key, JsonValue v)
{
    for (auto& [k, old] : FMembers)
        if (k == key) return old = std::move(v);
    return AddMember(std::move(key), std::move(v));
}

// Does not look for an existing key; the parser calls it only after its own key set has refused
// duplicates.
JsonValue& JsonValue::AddMember(std::string key, JsonValue v)
{
    FMembers.emplace_back(std::move(key), std::move(v));
    return FMembers.back().second;
}

// ---------------------------------------------------------------------------
// Reader

namespace {

// ParseValue fails once depth exceeds 64 and the top value is depth 0, so 65 nested '[' parse and
// 66 do not, which bounds the recursion.
constexpr int MaxDepth = 64;

class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    JsonValue ParseDocument()
    {
        SkipSpace();
        JsonValue v = ParseValue(0);
        SkipSpace();
        // Anything but whitespace after the first value is refused, e.g. "1 2" fails at the '2'.
        if (p_ < s_.size()) Fail("end of input after the value");
        return v;
    }

private:
    [[noreturn]] void FailMsg(const std::string& msg)
    {
        int line = 1, col = 1;
        for (size_t i = 0; i < p_ && i < s_.size(); ++i) {
            if (s_[i] == '\n') {
                ++line;
                col = 1;
            } else {
                ++col;
            }
        }
        throw JsonError("line " + std::to_string(line) + ", column " + std::to_string(col) + ": " + msg);
    }

    // Names what was found at p_: the end of input, a printable ASCII character in quotes, or any
    // other byte in hexadecimal.
    [[noreturn]] void Fail(const std::string& expected)
    {
        std::string found;
        if (p_ >= s_.size())
            found = "end of input";
        else if (uint8_t(s_[p_]) >= 32 && uint8_t(s_[p_]) < 127)
            found = std::string("'") + s_[p_] + "'";
        else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "byte 0x%02X", unsigned(uint8_t(s_[p_])));
            found = buf;
        }
        FailMsg("expected " + expected + ", found " + found);
    }

    void SkipSpace()
    {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r'))
            ++p_;
    }

    // substr clamps at the end of the text, so a short tail just mismatches; p_ moves only on a
    // full match.
    bool Literal(std::string_view word)
    {
        if (s_.substr(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    JsonValue ParseValue(int depth)
    {
        if (depth > MaxDepth) FailMsg("nesting deeper than " + std::to_string(MaxDepth) + " levels");
        if (p_ >= s_.size()) Fail("a value");
        char c = s_[p_];
        if (c == '{') return ParseObject(depth);
        if (c == '[') return ParseArray(depth);
        if (c == '"') return JsonValue::String(ParseString());
        // A '-' or a digit commits to a number, so "-x" is reported by ParseNumber as a missing
        // digit.
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
        if (Literal("true")) return JsonValue::Boolean(true);
        if (Literal("false")) return JsonValue::Boolean(false);
        // null is the default-constructed JsonValue.
        if (Literal("null")) return JsonValue();
        Fail("a value");
    }

    JsonValue ParseObject(int depth)
    {
        ++p_;
        JsonValue obj = JsonValue::Object();
        // The set serves only to detect duplicates; the object itself keeps the document's order.
        std::unordered_set<std::string> keys;
        SkipSpace();
        if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            return obj;
        }
        for (;;) {
            SkipSpace();
            // Also reached after a ',', so a trailing comma as in {"a":1,} fails here, expecting a
            // string key.
            if (p_ >= s_.size() || s_[p_] != '"') Fail("a string key");
            size_t keyPos = p_;
            std::string key = ParseString();
            if (!keys.insert(key).second) {
                // The cursor goes back to the key's opening quote, so the reported position points
                // at the duplicate rather than past it.
                p_ = keyPos;
                FailMsg("duplicate key \"" + key + "\"");
            }
            SkipSpace();
            if (p_ >= s_.size() || s_[p_] != ':') Fail("':' after the key");
            ++p_;
            SkipSpace();
            JsonValue v = ParseValue(depth + 1);
            obj.AddMember(std::move(key), std::move(v));
            SkipSpace();
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < s_.size() && s_[p_] == '}') {
                ++p_;
                return obj;
            }
            Fail("',' or '}'");
        }
    }

    JsonValue ParseArray(int depth)
    {
        ++p_;
        JsonValue arr = JsonValue::Array();
        SkipSpace();
        if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            return arr;
        }
        for (;;) {
            SkipSpace();
            // After a ',' a value is required, so [1,] fails with "expected a value".
            arr.Append(ParseValue(depth + 1));
            SkipSpace();
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < s_.size() && s_[p_] == ']') {
                ++p_;
                return arr;
            }
            Fail("',' or ']'");
        }
    }

    // Exactly four hexadecimal digits of either case, e.g. "00E9" gives 0xE9.
    uint32_t Hex4()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            if (p_ >= s_.size()) Fail("four hexadecimal digits after \\u");
            char c = s_[p_];
            int d = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
            if (d < 0) Fail("four hexadecimal digits after \\u");
            v = v * 16 + uint32_t(d);
            ++p_;
        }
        return v;
    }

    std::string ParseString()
    {
        ++p_; // opening quote
        std::string out;
        for (;;) {
            if (p_ >= s_.size()) Fail("'\"' to close the string");
            char c = s_[p_];
            if (c == '"') {
                ++p_;
                return out;
            }
            // Raw bytes below 0x20, tab and newline included, must be written as escapes.
            if (uint8_t(c) < 0x20) Fail("a character (control characters must be escaped)");
            // A non-ASCII byte must start a whole valid UTF-8 sequence; the sequence is copied
            // unchanged, not re-encoded.
            if (uint8_t(c) >= 0x80) {
                char32_t cp = 0;
                size_t len = DecodeUtf8At(s_, p_, cp);
                if (len == 0) FailMsg("invalid UTF-8 in a string");
                out.append(s_.substr(p_, len));
                p_ += len;
                continue;
            }
            ++p_;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (p_ >= s_.size()) Fail("an escape character after '\\'");
            char e = s_[p_++];
            switch (e) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                uint32_t cp = Hex4();
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    if (!Literal("\\u")) FailMsg("a high surrogate must be followed by a low surrogate");
                    uint32_t lo = Hex4();
                    if (lo < 0xDC00 || lo > 0xDFFF)
                        FailMsg("a high surrogate must be followed by a low surrogate");
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                    FailMsg("a low surrogate without a high surrogate");
                }
                AppendUtf8(out, char32_t(cp));
                break;
            }
            default:
                // Steps back so the error names the bad escape character itself.
                --p_;
                Fail("a valid escape character after '\\'");
            }
        }
    }

    // Follows the JSON number grammar: optional '-', a lone 0 or digits without a leading zero,
    // then an optional fraction and exponent. "01" stops after the 0, and the caller then fails on
    // the '1'.
    JsonValue ParseNumber()
    {
        size_t start = p_;
        bool integer = true;
        if (s_[p_] == '-') ++p_;
        if (p_ >= s_.size() || !(s_[p_] >= '0' && s_[p_] <= '9')) Fail("a digit");
        if (s_[p_] == '0')
            ++p_;
        else
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9')
                ++p_;
        if (p_ < s_.size() && s_[p_] == '.') {
            integer = false;
            ++p_;
            if (p_ >= s_.size() || !(s_[p_] >= '0' && s_[p_] <= '9')) Fail("a digit after '.'");
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9')
                ++p_;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            integer = false;
            ++p_;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (p_ >= s_.size() || !(s_[p_] >= '0' && s_[p_] <= '9')) Fail("a digit in the exponent");
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9')
                ++p_;
        }
        std::string_view t = s_.substr(start, p_ - start);
        if (integer) {
            int64_t v = 0;
            // A whole number too large for int64 fails here and falls through to the double path,
            // e.g. 9223372036854775808 becomes a Number.
            auto r = std::from_chars(t.data(), t.data() + t.size(), v);
            if (r.ec == std::errc() && r.ptr == t.data() + t.size()) return JsonValue::Integer(v);
        }
        // Outside 64 bits or with fraction or exponent.
        double d = 0;
        auto r = std::from_chars(t.data(), t.data() + t.size(), d);
        if (r.ec != std::errc() && r.ec != std::errc::result_out_of_range) {
            p_ = start;
            Fail("a number");
        }
        if (!std::isfinite(d)) d = t[0] == '-' ? -HUGE_VAL : HUGE_VAL;
        return JsonValue::Number(d);
    }

    std::string_view s_;
    size_t p_ = 0;
};

void WriteString(std::string& out, const std::string& s)
{
    out.push_back('"');
    for (char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (uint8_t(c) < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(uint8_t(c)));
                out += buf;
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

// indent is the nesting level: members go at indent + 1 and the closing bracket at indent, so at
// level 1 members get four spaces and the bracket two.
void WriteValue(std::string& out, const JsonValue& v, int indent)
{
    const std::string pad(size_t(indent + 1) * 2, ' ');
    const std::string closePad(size_t(indent) * 2, ' ');
    switch (v.GetKind()) {
    case JsonValue::Kind::Null:
        out += "null";
        break;
    case JsonValue::Kind::Bool:
        out += v.AsBool() ? "true" : "false";
        break;
    case JsonValue::Kind::Number:
        if (v.IsInteger()) {
            out += std::to_string(v.AsInteger());
        } else {
            // Keep it a fraction when read back (-0 would read as the
            // integer 0); infinities (from overflowing input) have no JSON
            // form, so they are written as a number that overflows again.
            double d = v.AsDouble();
            if (std::isinf(d)) {
                out += d < 0 ? "-1e999" : "1e999";
            } else if (std::isnan(d)) {
                // NaN has no JSON form and is written as null, so it reads back as null, not as a
                // number.
                out += "null";
            } else {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.17g", d);
                out += buf;
                // %.17g prints 2.0 as "2", which would read back as an integer, so ".0" is added;
                // a form like "1e+20" already reads as a fraction.
                if (std::string_view(buf).find_first_of(".en") == std::string_view::npos) out += ".0";
            }
        }
        break;
    case JsonValue::Kind::String:
        WriteString(out, v.AsString());
        break;
    case JsonValue::Kind::Array: {
        if (v.Items().empty()) {
            out += "[]";
            break;
        }
        // Short arrays of numbers stay on one line (key lists).
        bool flat = true;
        for (auto& item : v.Items())
            flat = flat && item.IsNumber();
        // Arrays whose items are all numbers go on one line, e.g. [1, 2, 3]; any other item puts
        // each element on its own line.
        if (flat) {
            out += "[";
            for (size_t i = 0; i < v.Items().size(); ++i) {
                if (i) out += ", ";
                WriteValue(out, v.Items()[i], indent + 1);
            }
            out += "]";
            break;
        }
        out += "[\n";
        for (size_t i = 0; i < v.Items().size(); ++i) {
            out += pad;
            WriteValue(out, v.Items()[i], indent + 1);
            out += i + 1 < v.Items().size() ? ",\n" : "\n";
        }
        out += closePad + "]";
        break;
    }
    case JsonValue::Kind::Object: {
        if (v.GetMembers().empty()) {
            out += "{}";
            break;
        }
        out += "{\n";
        const auto& m = v.GetMembers();
        for (size_t i = 0; i < m.size(); ++i) {
            out += pad;
            WriteString(out, m[i].first);
            out += ": ";
            WriteValue(out, m[i].second, indent + 1);
            out += i + 1 < m.size() ? ",\n" : "\n";
        }
        out += closePad + "}";
        break;
    }
    }
}

} // namespace

JsonValue ParseJson(std::string_view text)
{
    return Parser(text).ParseDocument();
}

std::string WriteJson(const JsonValue& value)
{
    std::string out;
    WriteValue(out, value, 0);
    // The final newline is whitespace to ParseDocument, so written text parses again without
    // error.
    out += "\n";
    return out;
}

} // namespace tvx
