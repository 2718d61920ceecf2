/*
 * Keeps the device command list and stores it as a text file of nested object blocks, property
 * lines and item collections. Reader scans the text lazily with one token of lookahead in tok_. It
 * parses only the Commands collection of the root TCommandDB object and skips every other property
 * and nested object under a depth limit. SaveToString writes the same notation back and quotes
 * strings through WriteStringValue. TCommandDB parses into a fresh list before replacing its own,
 * records a file stamp on disk loads, and ReloadIfNeeded compares that stamp with the file's
 * current one to decide whether to read the file again.
 */
#include "actions/uCommandDB.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "platform/Utf8.h"
#include "platform/ProgramFolders.h"
#include "platform/AtomicFile.h"

std::string_view DeviceCommandNames(int value)
{
    // Display names are indexed by command type. A value outside the table yields an empty view
    // rather than throwing.
    static constexpr std::string_view names[] = {"Heardword", "Keystrokes", "Script", "String"};
    return value >= 0 && value < int(std::size(names)) ? names[value] : std::string_view();
}

// Value names as the file stores them.
static std::string_view DeviceCommandTypeIdent(int value)
{
    // SaveToString writes these and ExpectCommandType matches them case-insensitively; both index
    // them by the command type value.
    static constexpr std::string_view idents[] = {"ctHeardword", "ctKeystrokes", "ctScript", "ctString"};
    return value >= 0 && value < int(std::size(idents)) ? idents[value] : std::string_view();
}

void TDeviceCommand::Assign(const TDeviceCommand& source)
{
    CommandText = source.CommandText;
    CommandName = source.CommandName;
    Description = source.Description;
    CommandID = source.CommandID;
    CommandType = source.CommandType;
    CommandWindow = source.CommandWindow;
}

// ---------------------------------------------------------------------------
// TDeviceCommands

TDeviceCommand* TDeviceCommands::Add()
{
    // A new ID is one above the highest present: an empty list gives 1, and IDs 3 and 7 give 8.
    // Starting at 0 means negative IDs never lower the result.
    int maxID = 0;
    for (auto& c : FItems)
        maxID = std::max(maxID, c->CommandID);
    TDeviceCommand* c = AddItem();
    // At INT_MAX the ID stays INT_MAX instead of overflowing.
    c->CommandID = maxID == INT_MAX ? INT_MAX : maxID + 1;
    return c;
}

TDeviceCommand* TDeviceCommands::AddItem()
{
    // The list owns each command. A returned pointer stays valid while that item remains in the
    // list; Delete and Assign destroy items.
    FItems.push_back(std::make_unique<TDeviceCommand>());
    return FItems.back().get();
}

// Returns the first command with that ID; IDs read from a file are not checked for uniqueness.
TDeviceCommand* TDeviceCommands::FindByID(int id) const
{
    for (auto& c : FItems)
        if (c->CommandID == id) return c.get();
    return nullptr;
}

TDeviceCommand* TDeviceCommands::Items(int index) const
{
    if (index < 0 || index >= Count())
        throw std::out_of_range("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[size_t(index)].get();
}

int TDeviceCommands::IndexOf(const TDeviceCommand* command) const
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == command) return int(i);
    return -1;
}

void TDeviceCommands::Delete(int index)
{
    // Items throws out_of_range for a bad index before erase can run on it.
    Items(index); // range check
    FItems.erase(FItems.begin() + index);
}

void TDeviceCommands::Assign(const TDeviceCommands& other)
{
    if (this == &other) return;
    // Deep copies go into a separate vector that is swapped in only after all of them are built,
    // so a throwing copy leaves this list unchanged. Pointers into the old items become invalid.
    std::vector<std::unique_ptr<TDeviceCommand>> items;
    items.reserve(other.FItems.size());
    for (auto& c : other.FItems)
        items.push_back(std::make_unique<TDeviceCommand>(*c));
    FItems.swap(items);
}

// ---------------------------------------------------------------------------
// Textual object notation: reader

namespace {

// Deeper nesting than this is not a stored database but damage or an attack
// on the reader's stack.
constexpr int MaxNesting = 32;

// String tokens carry no text: the lexer stops at the opening quote or '#', and ReadString
// consumes the pieces.
enum class Tok { End, Ident, Number, String, Symbol };

struct Token {
    Tok kind = Tok::End;
    // Views into the reader's source text, so they are valid only as long as that text.
    std::string_view text; // identifier, number or symbol as written
    // The line where the token starts, used in error messages.
    int line = 1;
};

bool IsIdentStart(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool IsIdentChar(char c)
{
    // Dots count as identifier characters, so a dotted property name lexes as one token.
    return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '.';
}
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Case folding covers ASCII letters only; bytes above 127 must match exactly.
bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Token text is cut to 40 bytes and non-printable bytes become '?', so an error message stays one
// readable line.
std::string Describe(const Token& t)
{
    switch (t.kind) {
    case Tok::End:
        return "end of file";
    case Tok::String:
        return "a string";
    default: {
        std::string s;
        for (char c : t.text.substr(0, 40))
            s.push_back(uint8_t(c) >= 32 && uint8_t(c) < 127 ? c : '?');
        return "'" + s + "'";
    }
    }
}

class Reader {
public:
    // Loads the first token at once. From here on tok_ always holds the next token not yet
    // consumed.
    Reader(std::string_view text, std::string_view source) : src_(text), source_(source) { Advance(); }

    void ReadDatabase(TDeviceCommands& out)
    {
        // 'inherited' and 'inline' are accepted as the header keyword too.
        if (!IsObjectKeyword(tok_)) Fail("'object'");
        Advance();
        // "object Class" or "object Name: Class"
        int clsLine = tok_.line;
        std::string_view cls = ExpectIdent("the class name after 'object'");
        if (IsSymbol(':')) {
            Advance();
            clsLine = tok_.line;
            cls = ExpectIdent("the class name after ':'");
        }
        // The class name is compared case-insensitively, and the error points at the line of the
        // class name, not of the header.
        if (!EqualsNoCase(cls, "TCommandDB"))
            FailAt(clsLine,
                   "expected an object of class TCommandDB, found '" + std::string(cls.substr(0, 40)) + "'");
        SkipIndexSuffix();
        // Depth 1 is the root body; every property other than Commands is skipped.
        ReadBody(1, [&](std::string_view name) {
            if (EqualsNoCase(name, "Commands"))
                ReadCommands(out);
            else
                SkipValue(1);
        });
        // Text after the root's 'end' is rejected rather than ignored.
        if (tok_.kind != Tok::End) Fail("end of file after the final 'end'");
    }

private:
    // --- lexer -----------------------------------------------------------
    void SkipSpace()
    {
        // Newlines are counted into line_ here. Apart from this loop, only the binary-data scan in
        // SkipValue advances line_.
        while (pos_ < src_.size()) {
            char c = src_[pos_];
            if (c == '\n')
                ++line_;
            else if (!(c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'))
                break;
            ++pos_;
        }
    }

    void Advance()
    {
        SkipSpace();
        tok_ = Token{};
        // The line is taken after the white space, so it is the line the token itself starts on.
        tok_.line = line_;
        if (pos_ >= src_.size()) return;
        size_t start = pos_;
        char c = src_[pos_];
        if (IsIdentStart(c)) {
            while (pos_ < src_.size() && IsIdentChar(src_[pos_]))
                ++pos_;
            tok_.kind = Tok::Ident;
        } else if (IsDigit(c) || c == '$' ||
                   ((c == '-' || c == '+') && pos_ + 1 < src_.size() &&
                    (IsDigit(src_[pos_ + 1]) || src_[pos_ + 1] == '$'))) {
            // A sign starts a number only when a digit or '$' follows, as tested above; otherwise
            // '-' and '+' become one-character symbols.
            if (c == '-' || c == '+') ++pos_;
            if (pos_ < src_.size() && src_[pos_] == '$') {
                // '$' introduces hex digits. With no digits after it the token is still a Number,
                // which ExpectInteger then rejects.
                ++pos_;
                while (pos_ < src_.size() && IsHex(src_[pos_]))
                    ++pos_;
            } else {
                while (pos_ < src_.size() && IsDigit(src_[pos_]))
                    ++pos_;
                // A fraction needs a digit after the dot, so "1." lexes as the number 1 followed
                // by the symbol '.'.
                if (pos_ + 1 < src_.size() && src_[pos_] == '.' && IsDigit(src_[pos_ + 1])) {
                    ++pos_;
                    while (pos_ < src_.size() && IsDigit(src_[pos_]))
                        ++pos_;
                }
                if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
                    size_t p = pos_ + 1;
                    if (p < src_.size() && (src_[p] == '+' || src_[p] == '-')) ++p;
                    // The exponent is taken only when digits follow it, so in "2e" the 'e' starts
                    // a separate identifier.
                    if (p < src_.size() && IsDigit(src_[p])) {
                        pos_ = p;
                        while (pos_ < src_.size() && IsDigit(src_[pos_]))
                            ++pos_;
                    }
                }
                // Currency and single/extended suffixes of stored floats.
                if (pos_ < src_.size() && std::strchr("scdSCD", src_[pos_]) && src_[pos_] != '\0') ++pos_;
            }
            tok_.kind = Tok::Number;
        } else if (c == '\'' || c == '#') {
            tok_.kind = Tok::String;
            // pos_ stays on the quote or '#', and tok_.text stays empty.
            return; // pieces are read by ReadString
        } else {
            // Any other byte, including non-ASCII ones, becomes a one-byte symbol, which the
            // parser then reports.
            ++pos_;
            tok_.kind = Tok::Symbol;
        }
        tok_.text = src_.substr(start, pos_ - start);
    }

    // Reads a string value: quoted runs and #codes, joined directly or with
    // '+' between pieces (also across lines). The current token is String.
    std::string ReadString()
    {
        // Code points are collected first so that '#' codes and Latin-1 bytes can be joined before
        // surrogate pairs are merged.
        std::u32string chars;
        for (;;) {
            // Each pass starts on a quote or '#': the String token guarantees this at entry, and
            // the continue checks guarantee it afterward.
            char c = src_[pos_];
            if (c == '\'') {
                ++pos_;
                for (;;) {
                    // A quoted run must close on its own line. The message uses line_, the line
                    // the run is on.
                    if (pos_ >= src_.size() || src_[pos_] == '\n' || src_[pos_] == '\r')
                        FailAt(line_, "unterminated quoted string (missing closing apostrophe)");
                    char q = src_[pos_++];
                    if (q == '\'') {
                        // Two apostrophes inside a run stand for one, so 'it''s' reads as it's.
                        if (pos_ < src_.size() && src_[pos_] == '\'') {
                            chars.push_back(U'\'');
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                    // 8-bit characters of the file are Latin-1.
                    chars.push_back(char32_t(uint8_t(q)));
                }
            } else {
                ++pos_; // '#'
                chars.push_back(ReadCharCode());
            }
            // The next piece follows directly on the same line, or after a
            // '+' anywhere (the line may break after it).
            while (pos_ < src_.size() && (src_[pos_] == ' ' || src_[pos_] == '\t'))
                ++pos_;
            // Pieces directly next to each other join, so 'Line'#13#10'two' is one value made of
            // four pieces.
            if (pos_ < src_.size() && (src_[pos_] == '\'' || src_[pos_] == '#')) continue;
            if (pos_ < src_.size() && src_[pos_] == '+') {
                ++pos_;
                SkipSpace();
                if (pos_ < src_.size() && (src_[pos_] == '\'' || src_[pos_] == '#')) continue;
                // Loads the offending token so that the error names it and its line.
                Advance();
                Fail("a string piece after '+'");
            }
            break;
        }
        // Loads the token after the string, keeping tok_ one token ahead.
        Advance();
        return ToUtf8(chars);
    }

    char32_t ReadCharCode()
    {
        uint32_t v = 0;
        size_t digits = 0;
        // #65 and #$41 both give 65.
        bool hex = pos_ < src_.size() && src_[pos_] == '$';
        if (hex) ++pos_;
        while (pos_ < src_.size() && (hex ? IsHex(src_[pos_]) : IsDigit(src_[pos_]))) {
            char d = src_[pos_++];
            uint32_t dv = IsDigit(d) ? uint32_t(d - '0') : uint32_t((d | 0x20) - 'a' + 10);
            v = v * (hex ? 16 : 10) + dv;
            // Checked after every digit, so v cannot wrap: the largest value before a check is
            // 0x10FFFF * 16 + 15.
            if (v > 0x10FFFF) FailAt(line_, "character code after '#' is out of range");
            ++digits;
        }
        if (digits == 0) FailAt(line_, "expected a character code after '#'");
        return char32_t(v);
    }

    // Surrogate pairs (as a UTF-16 writer stores characters beyond the basic
    // plane) are joined; a lone surrogate becomes U+FFFD.
    static std::string ToUtf8(const std::u32string& chars)
    {
        std::string out;
        out.reserve(chars.size());
        for (size_t i = 0; i < chars.size(); ++i) {
            char32_t cp = chars[i];
            if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < chars.size() && chars[i + 1] >= 0xDC00 &&
                chars[i + 1] <= 0xDFFF) {
                // For #55357#56832 the pair 0xD83D, 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
                ++i;
            } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                // A high surrogate without a low one after it, or a low one on its own, becomes
                // U+FFFD.
                cp = 0xFFFD;
            }
            tvx::AppendUtf8(out, cp);
        }
        return out;
    }

    // --- parser ----------------------------------------------------------
    [[noreturn]] void FailAt(int line, const std::string& what)
    {
        // Every parse error reads "source: line N: text".
        throw ECommandDBError(std::string(source_) + ": line " + std::to_string(line) + ": " + what);
    }
    [[noreturn]] void Fail(const std::string& expected)
    {
        FailAt(tok_.line, "expected " + expected + ", found " + Describe(tok_));
    }

    bool IsSymbol(char c) const
    {
        return tok_.kind == Tok::Symbol && tok_.text.size() == 1 && tok_.text[0] == c;
    }
    bool IsIdent(std::string_view word) const
    {
        return tok_.kind == Tok::Ident && EqualsNoCase(tok_.text, word);
    }
    bool IsObjectKeyword(const Token& t) const
    {
        return t.kind == Tok::Ident && (EqualsNoCase(t.text, "object") || EqualsNoCase(t.text, "inherited") ||
                                        EqualsNoCase(t.text, "inline"));
    }

    std::string_view ExpectIdent(const std::string& what)
    {
        if (tok_.kind != Tok::Ident) Fail(what);
        std::string_view s = tok_.text;
        Advance();
        return s;
    }

    void ExpectSymbol(char c, const std::string& what)
    {
        if (!IsSymbol(c)) Fail(what);
        Advance();
    }

    // "[n]" after an object header or an item (creation order of inherited
    // components).
    void SkipIndexSuffix()
    {
        // The index is only checked to be a number; its value is not used.
        if (!IsSymbol('[')) return;
        Advance();
        if (tok_.kind != Tok::Number) Fail("an index after '['");
        Advance();
        ExpectSymbol(']', "']' after the index");
    }

    // Property lines until "end"; nested objects are skipped.
    template <class OnProperty> void ReadBody(int depth, OnProperty onProperty)
    {
        for (;;) {
            if (IsIdent("end")) {
                Advance();
                return;
            }
            // A nested object block inside a body is skipped whatever it holds.
            if (IsObjectKeyword(tok_)) {
                SkipObject(depth + 1);
                continue;
            }
            if (tok_.kind != Tok::Ident) Fail("a property name or 'end'");
            std::string_view name = tok_.text;
            Advance();
            // The callback must consume exactly one value so that the loop resumes at the next
            // property name.
            ExpectSymbol('=', "'=' after property name '" + std::string(name) + "'");
            onProperty(name);
        }
    }

    void CheckDepth(int depth)
    {
        // The limit applies to recursion through nested objects, lists and collections alike.
        if (depth > MaxNesting)
            FailAt(tok_.line, "nesting deeper than " + std::to_string(MaxNesting) + " levels");
    }

    void SkipObject(int depth)
    {
        CheckDepth(depth);
        Advance(); // object / inherited / inline
        // Accepts both "object Name" and "object Name: Class".
        ExpectIdent("a name or class after 'object'");
        if (IsSymbol(':')) {
            Advance();
            ExpectIdent("the class name after ':'");
        }
        SkipIndexSuffix();
        ReadBody(depth, [&](std::string_view) { SkipValue(depth); });
    }

    void SkipValue(int depth)
    {
        CheckDepth(depth);
        switch (tok_.kind) {
        case Tok::String:
            ReadString();
            return;
        case Tok::Number:
        case Tok::Ident:
            Advance();
            return;
        case Tok::End:
            // Fail does not return, so the End case never reaches the symbol handling below.
            Fail("a property value");
        case Tok::Symbol:
            break;
        }
        // An empty set [] is accepted, and so is a trailing comma before ']'.
        if (IsSymbol('[')) { // set
            Advance();
            while (!IsSymbol(']')) {
                if (tok_.kind != Tok::Ident && tok_.kind != Tok::Number) Fail("a set element or ']'");
                Advance();
                if (IsSymbol(','))
                    Advance();
                else if (!IsSymbol(']'))
                    Fail("',' or ']' in a set");
            }
            Advance();
        } else if (IsSymbol('(')) { // list of values
            Advance();
            // List elements have no separators; each is skipped one level deeper.
            while (!IsSymbol(')'))
                SkipValue(depth + 1);
            Advance();
        } else if (IsSymbol('<')) { // collection
            // Item values are skipped at depth + 2: one level for the collection and one for the
            // item body.
            ReadItems(
                depth, [] {}, [&](std::string_view) { SkipValue(depth + 2); });
        } else if (IsSymbol('{')) { // binary data
            // The lexer has already stepped past '{'. The content is scanned straight from src_
            // rather than as tokens, and only hex digits and white space are allowed up to '}'.
            int startLine = tok_.line;
            while (pos_ < src_.size() && src_[pos_] != '}') {
                char c = src_[pos_];
                if (c == '\n')
                    ++line_;
                else if (!IsHex(c) && c != ' ' && c != '\t' && c != '\r')
                    FailAt(line_, "unexpected character in binary data started on line " +
                                      std::to_string(startLine));
                ++pos_;
            }
            if (pos_ >= src_.size()) FailAt(startLine, "binary data is not closed with '}'");
            ++pos_;
            Advance();
        } else {
            Fail("a property value");
        }
    }

    // "<" then "item" blocks, each ended by "end", then ">".
    template <class OnItem, class OnProperty> void ReadItems(int depth, OnItem onItem, OnProperty onProperty)
    {
        // Checked at depth + 1 because item bodies lie one level below the collection.
        CheckDepth(depth + 1);
        ExpectSymbol('<', "'<'");
        while (!IsSymbol('>')) {
            if (!IsIdent("item")) Fail("'item' or '>'");
            Advance();
            SkipIndexSuffix();
            // onItem runs before the body, so the properties have a target.
            onItem();
            ReadBody(depth + 1, onProperty);
        }
        Advance();
    }

    void ReadCommands(TDeviceCommands& out)
    {
        if (!IsSymbol('<')) Fail("'<' to start the Commands collection");
        // out is cleared before reading, so after a parse error it holds a partial list;
        // LoadFromString reads into a temporary for this reason.
        out.Clear();
        TDeviceCommand* cur = nullptr;
        ReadItems(
            1, [&] { cur = out.AddItem(); },
            [&](std::string_view name) {
                if (EqualsNoCase(name, "CommandName"))
                    cur->CommandName = ExpectString(name);
                else if (EqualsNoCase(name, "Description"))
                    cur->Description = ExpectString(name);
                else if (EqualsNoCase(name, "CommandText"))
                    cur->CommandText = ExpectString(name);
                else if (EqualsNoCase(name, "CommandWindow"))
                    cur->CommandWindow = ExpectString(name);
                else if (EqualsNoCase(name, "CommandID"))
                    cur->CommandID = ExpectInteger(name);
                else if (EqualsNoCase(name, "CommandType"))
                    cur->CommandType = ExpectCommandType(name);
                else
                    SkipValue(2);
            });
    }

    std::string ExpectString(std::string_view name)
    {
        if (tok_.kind != Tok::String) Fail("a string value for " + std::string(name));
        return ReadString();
    }

    int ExpectInteger(std::string_view name)
    {
        // The lexer also makes Number tokens with fractions, exponents and suffixes; the digit
        // loop below rejects those.
        if (tok_.kind != Tok::Number) Fail("an integer value for " + std::string(name));
        std::string_view t = tok_.text;
        bool neg = false;
        size_t i = 0;
        if (t[0] == '-' || t[0] == '+') {
            neg = t[0] == '-';
            ++i;
        }
        bool hex = i < t.size() && t[i] == '$';
        if (hex) ++i;
        if (i >= t.size()) Fail("an integer value for " + std::string(name));
        int64_t v = 0;
        for (; i < t.size(); ++i) {
            char d = t[i];
            if (!(hex ? IsHex(d) : IsDigit(d))) Fail("an integer value for " + std::string(name));
            v = v * (hex ? 16 : 10) + (IsDigit(d) ? d - '0' : (d | 0x20) - 'a' + 10);
            // The cap is checked after each digit, so v never overflows int64_t.
            if (v > int64_t(UINT32_MAX))
                FailAt(tok_.line, "integer value for " + std::string(name) + " is out of range");
        }
        if (neg) v = -v;
        // Hexadecimal values are 32-bit patterns.
        if (hex && v > INT32_MAX) v -= int64_t(1) << 32;
        if (v < INT32_MIN || v > INT32_MAX)
            FailAt(tok_.line, "integer value for " + std::string(name) + " is out of range");
        Advance();
        return int(v);
    }

    int ExpectCommandType(std::string_view name)
    {
        // A plain number is accepted as well, which is how SaveToString writes a type that has no
        // identifier.
        if (tok_.kind == Tok::Number) return ExpectInteger(name);
        if (tok_.kind != Tok::Ident) Fail("a command type (ctHeardword, ctKeystrokes, ctScript or ctString)");
        // Identifiers are matched against the ident table from ctHeardword to ctString.
        for (int v = ctHeardword; v <= ctString; ++v) {
            if (EqualsNoCase(tok_.text, DeviceCommandTypeIdent(v))) {
                Advance();
                return v;
            }
        }
        Fail("a command type (ctHeardword, ctKeystrokes, ctScript or ctString)");
    }

    std::string_view src_;
    std::string_view source_;
    size_t pos_ = 0;
    int line_ = 1;
    Token tok_;
};

// ---------------------------------------------------------------------------
// Textual object notation: writer

// Decodes UTF-8; a byte that does not start a valid sequence stands for the
// Latin-1 character of that value, so nothing is lost.
std::u32string DecodeUtf8(std::string_view s)
{
    std::u32string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0;
        // A length of 0 means no valid sequence starts at i.
        size_t len = tvx::DecodeUtf8At(s, i, cp);
        if (len == 0) {
            out.push_back(char32_t(uint8_t(s[i])));
            ++i;
        } else {
            out.push_back(cp);
            i += len;
        }
    }
    return out;
}

// The line width aimed at for string-value text, quotes and codes included; a single piece may
// still exceed it.
constexpr size_t MaxLineValue = 64;

void WriteStringValue(std::string& out, std::string_view value, const std::string& contIndent)
{
    std::u32string chars = DecodeUtf8(value);
    size_t lineLen = 0;
    auto piece = [&](const std::string& p) {
        // A line break is inserted before a piece only when the line already holds something, so
        // an over-long piece is never split.
        if (lineLen > 0 && lineLen + p.size() > MaxLineValue) {
            out += " +\n";
            out += contIndent;
            lineLen = 0;
        }
        out += p;
        lineLen += p.size();
    };
    size_t i = 0;
    while (i < chars.size()) {
        char32_t c = chars[i];
        if (c >= 32 && c <= 126) {
            std::string run = "'";
            size_t n = 0;
            // A run holds at most 62 characters so that, with its quotes, it fits in 64; doubled
            // apostrophes can still make it longer.
            while (i < chars.size() && chars[i] >= 32 && chars[i] <= 126 && n < MaxLineValue - 2) {
                if (chars[i] == '\'')
                    run += "''";
                else
                    run.push_back(char(chars[i]));
                ++i;
                ++n;
            }
            run += "'";
            piece(run);
        } else {
            // Everything else, including tab and non-ASCII characters, is written as a decimal
            // code; é becomes #233.
            piece("#" + std::to_string(uint32_t(c)));
            ++i;
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// TCommandDB

TCommandDB::TCommandDB() = default;

TCommandDB::TCommandDB(std::filesystem::path fileName) : FFileName(std::move(fileName)) {}

std::filesystem::path TCommandDB::GetCommandDBFileName()
{
    return std::filesystem::path(GetMCAppDataFolder(true)) / "commands.dat";
}

const std::filesystem::path& TCommandDB::FileName()
{
    // Falls back to the default location on first use and keeps that path from then on.
    if (FFileName.empty()) FFileName = GetCommandDBFileName();
    return FFileName;
}

std::string TCommandDB::SaveToString() const
{
    std::string out = "object TCommandDB\n";
    if (FCommands.Count() == 0) {
        // An empty collection is written as "<>", which ReadItems accepts directly.
        out += "  Commands = <>\n";
    } else {
        out += "  Commands = <\n";
        for (int i = 0; i < FCommands.Count(); ++i) {
            const TDeviceCommand& c = *FCommands.Items(i);
            out += "    item\n";
            auto str = [&](const char* name, const std::string& v) {
                // Empty strings are left out, so on reading those fields keep the values AddItem
                // gave them.
                if (v.empty()) return;
                out += "      ";
                out += name;
                out += " = ";
                WriteStringValue(out, v, "        ");
                out += "\n";
            };
            str("CommandName", c.CommandName);
            // CommandID is always written, even when it is 0.
            out += "      CommandID = " + std::to_string(c.CommandID) + "\n";
            str("Description", c.Description);
            str("CommandText", c.CommandText);
            str("CommandWindow", c.CommandWindow);
            std::string_view type = DeviceCommandTypeIdent(c.CommandType);
            out +=
                "      CommandType = " + (type.empty() ? std::to_string(c.CommandType) : std::string(type)) +
                "\n";
            // The last item closes with "end>". The lexer splits this into 'end' and '>', since
            // '>' is not an identifier character.
            out += i + 1 < FCommands.Count() ? "    end\n" : "    end>\n";
        }
    }
    out += "end\n";
    return out;
}

void TCommandDB::LoadFromString(std::string_view text, std::string_view sourceName)
{
    // Parsed into a temporary, so on a parse error FCommands and FModified stay as they were.
    TDeviceCommands commands;
    Reader(text, sourceName).ReadDatabase(commands);
    FCommands = std::move(commands);
    // The list now matches its source, so there is nothing unsaved.
    FModified = false;
}

void TCommandDB::LoadFile(const std::filesystem::path& fileName, FileStamp& stamp)
{
    // Reset first so that the stamp stays invalid on every early exit.
    stamp = FileStamp{};
    int fd;
    // An open interrupted by a signal is retried.
    do
        fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // A missing file counts as an empty database rather than an error, and its stamp stays
        // invalid.
        if (errno == ENOENT) {
            FCommands.Clear();
            FModified = false;
            return;
        }
        // Any other open error throws and leaves the loaded commands unchanged.
        throw std::system_error(errno, std::generic_category(), "cannot open " + fileName.string());
    }
    // Closes the descriptor on every exit, including exceptions from read and from parsing.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat st {};
    // If fstat fails the stamp stays invalid, but reading goes on.
    if (fstat(fd, &st) == 0) {
        stamp.valid = true;
        stamp.mtime = st.st_mtim;
        stamp.size = st.st_size;
        stamp.dev = st.st_dev;
        stamp.ino = st.st_ino;
    }
    std::string text;
    // st_size is used as a length hint only for regular files.
    if (stamp.valid && S_ISREG(st.st_mode)) text.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "cannot read " + fileName.string());
        }
        if (n == 0) break;
        text.append(buf, size_t(n));
    }
    // The path serves as the source name in parse error messages.
    LoadFromString(text, fileName.string());
}

void TCommandDB::LoadFromFile(const std::filesystem::path& fileName)
{
    FileStamp ignored;
    LoadFile(fileName, ignored);
}

void TCommandDB::LoadFromDisk()
{
    FileStamp stamp;
    LoadFile(FileName(), stamp);
    // A missing file or a failed fstat leaves FLastFileAge as it was.
    if (stamp.valid) FLastFileAge = stamp;
}

bool TCommandDB::ReloadIfNeeded()
{
    struct stat st {};
    // When stat fails, for example because the file is gone, the database is reloaded on every
    // call, and LoadFile then empties it.
    if (::stat(FileName().c_str(), &st) == 0) {
        FileStamp now;
        now.valid = true;
        now.mtime = st.st_mtim;
        now.size = st.st_size;
        now.dev = st.st_dev;
        now.ino = st.st_ino;
        // The stamp matches the last disk load, so nothing is read.
        if (now == FLastFileAge) return false;
    }
    // Returns true after any reload, even when the content turns out the same.
    LoadFromDisk();
    return true;
}

void TCommandDB::SaveToFile(const std::filesystem::path& fileName)
{
    tvx::WriteFileAtomically(fileName, SaveToString());
    // FModified clears only after the write returns. FLastFileAge is not updated here, so a later
    // ReloadIfNeeded compares against the stamp of the last load.
    FModified = false;
}

void TCommandDB::SaveToDisk()
{
    SaveToFile(FileName());
}
