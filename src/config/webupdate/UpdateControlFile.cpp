/*
 * Reads and verifies the signed update control file. SplitSignature cuts the bytes at the
 * [Signature] header, VerifyEd25519 checks the Ed25519 signature over everything before it through
 * OpenSSL, and only then does ParseControlFile run the content through a strict INI parser and
 * check the [Update] and [FileN] sections into a ControlFile. Every format error throws
 * EControlFile with a message naming the line or section. The file also supplies version
 * comparison, the file-name check, a strict base64 codec and an incremental SHA-256 over OpenSSL's
 * EVP digest.
 */
#include "UpdateControlFile.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <memory>

#include <openssl/evp.h>

namespace tvx::update {

namespace {

constexpr std::string_view kBlanks = " \t";

// Strips spaces and tabs only; an empty or all-blank view gives an empty view, so callers can test
// empty() for blank lines.
std::string_view Trim(std::string_view s)
{
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

// ASCII-only, independent of locale: bytes outside A to Z, including UTF-8, pass unchanged. This
// is how section and key names compare without regard to case.
std::string Lower(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return r;
}

bool IsComment(std::string_view line)
{
    // Expects a trimmed line, so blank lines also count as comments.
    return line.empty() || line[0] == ';' || line[0] == '#';
}

// One line of the file without its line end, and where the next one starts.
struct Line {
    std::string_view text;
    // Byte offset in the input where this line begins; SplitSignature uses it to cut the signed
    // content exactly at the [Signature] line.
    size_t start;
};

// Splits on '\n' and drops one trailing '\r' per line, so "a\r\nb" gives "a" at offset 0 and "b"
// at offset 3. A final "\n" adds no empty line, and empty input gives no lines.
std::vector<Line> SplitLines(std::string_view bytes)
{
    std::vector<Line> lines;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        size_t end = nl == std::string_view::npos ? bytes.size() : nl;
        std::string_view text = bytes.substr(pos, end - pos);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        lines.push_back({text, pos});
        pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    }
    return lines;
}

bool IsSectionHeader(std::string_view line, std::string_view& name)
{
    // Expects a trimmed line; the inner name is trimmed too, so "[ File1 ]" gives "File1". "[]"
    // counts as a header with an empty name, which ParseIni rejects.
    if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
    name = Trim(line.substr(1, line.size() - 2));
    return true;
}

using Section = std::map<std::string, std::string>;

struct IniFile {
    std::map<std::string, Section> sections; // by lower-case name
};

[[noreturn]] void Fail(size_t lineNo, const std::string& what)
{
    // lineNo is 1-based and counts every line, blanks and comments included.
    throw EControlFile("control file line " + std::to_string(lineNo) + ": " + what);
}

IniFile ParseIni(std::string_view text)
{
    IniFile ini;
    Section* current = nullptr;
    size_t lineNo = 0;
    // A duplicate section, a duplicate key within a section, a key before any section or a line
    // that is neither header nor key=value throws. The value is everything after the first '=',
    // trimmed, so "A = b=c" stores "b=c" under "a".
    for (const Line& l : SplitLines(text)) {
        ++lineNo;
        std::string_view line = Trim(l.text);
        if (IsComment(line)) continue;
        std::string_view name;
        if (IsSectionHeader(line, name)) {
            if (name.empty()) Fail(lineNo, "empty section name");
            // Names are lowered before insertion, so [update] after [Update] counts as a
            // duplicate.
            auto [it, fresh] = ini.sections.try_emplace(Lower(name));
            if (!fresh) Fail(lineNo, "section [" + std::string(name) + "] appears twice");
            current = &it->second;
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) Fail(lineNo, "expected key=value or [section]");
        if (!current) Fail(lineNo, "key outside a section");
        std::string_view key = Trim(line.substr(0, eq));
        if (key.empty()) Fail(lineNo, "empty key");
        if (!current->try_emplace(Lower(key), std::string(Trim(line.substr(eq + 1)))).second)
            Fail(lineNo, "key " + std::string(key) + " appears twice in its section");
    }
    return ini;
}

const std::string& Required(const Section& s, const std::string& section, const char* key)
{
    // The key is lowered here to match ParseIni's stored keys, so callers pass the name as
    // written, for messages. An empty value counts as missing.
    auto it = s.find(Lower(key));
    if (it == s.end() || it->second.empty())
        throw EControlFile("control file: [" + section + "] has no " + key);
    return it->second;
}

bool ParseUnsigned(std::string_view text, uint64_t& out)
{
    // Only ASCII digits: no sign, blanks or empty text; leading zeros are allowed. from_chars
    // reports overflow past uint64_t, so "18446744073709551616" fails.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

bool IsLeapYear(int y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool ParseIsoDate(std::string_view text, int& y, int& m, int& d)
{
    // Exactly YYYY-MM-DD; the day is checked against the month length, with 29 February only in
    // leap years: 2024-02-29 passes, 2023-02-29 and 2100-02-29 fail. Year 0000 is rejected.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    uint64_t yy, mm, dd;
    if (!ParseUnsigned(text.substr(0, 4), yy) || !ParseUnsigned(text.substr(5, 2), mm) ||
        !ParseUnsigned(text.substr(8, 2), dd))
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (yy < 1 || mm < 1 || mm > 12 || dd < 1) return false;
    int maxDay = kDays[mm - 1] + (mm == 2 && IsLeapYear(int(yy)) ? 1 : 0);
    if (dd > uint64_t(maxDay)) return false;
    y = int(yy), m = int(mm), d = int(dd);
    return true;
}

bool IsHexDigest(std::string_view s)
{
    // Accepts either case; ParseControlFile lowers the digest after this check.
    return s.size() == 64 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Used by EncodeBase64; Base64Value is its inverse.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

ControlFile ParseControlFile(std::string_view text)
{
    IniFile ini = ParseIni(text);
    // Section names were stored lowered, hence the lower-case lookup.
    auto upd = ini.sections.find("update");
    if (upd == ini.sections.end()) throw EControlFile("control file: no [Update] section");

    ControlFile cf;
    cf.product = Required(upd->second, "Update", "Product");
    cf.version = Required(upd->second, "Update", "Version");
    if (!IsValidVersion(cf.version)) throw EControlFile("control file: bad version \"" + cf.version + "\"");
    const std::string& date = Required(upd->second, "Update", "Date");
    if (!ParseIsoDate(date, cf.year, cf.month, cf.day))
        throw EControlFile("control file: bad date \"" + date + "\" (YYYY-MM-DD expected)");

    // Counts sections named "file" plus digits, then requires File1 to FileN to all exist: with
    // [File1] and [File3] the count is 2 and [File2] is reported missing. [File01] counts but is
    // never found under that name, so [File01] alone fails with [File1] missing.
    size_t fileSections = 0;
    for (const auto& [name, s] : ini.sections) {
        uint64_t n;
        if (name.size() > 4 && name.compare(0, 4, "file") == 0 && ParseUnsigned(name.substr(4), n))
            ++fileSections;
    }
    if (fileSections == 0) throw EControlFile("control file: no [File1] section");
    for (size_t i = 1; i <= fileSections; ++i) {
        std::string section = "File" + std::to_string(i);
        auto it = ini.sections.find(Lower(section));
        if (it == ini.sections.end())
            throw EControlFile("control file: file sections must be numbered 1 to " +
                               std::to_string(fileSections) + " without gaps; [" + section + "] is missing");
        const Section& s = it->second;
        UpdateFileEntry e;
        e.name = Required(s, section, "Name");
        if (!IsPlainFileName(e.name))
            throw EControlFile("control file: [" + section + "] name \"" + e.name +
                               "\" is not a plain file name");
        // Names are compared byte for byte against every earlier entry.
        for (const auto& other : cf.files)
            if (other.name == e.name)
                throw EControlFile("control file: file \"" + e.name + "\" is listed twice");
        const std::string& size = Required(s, section, "Size");
        // Digits only and at most kMaxFileSize, 2147483648 bytes, inclusive.
        if (!ParseUnsigned(size, e.size) || e.size > kMaxFileSize)
            throw EControlFile("control file: [" + section + "] bad size \"" + size + "\"");
        const std::string& digest = Required(s, section, "SHA256");
        if (!IsHexDigest(digest)) throw EControlFile("control file: [" + section + "] bad SHA256 digest");
        e.sha256 = Lower(digest);
        // Keys were stored lowered, so the lower-case name finds any spelling; absent leaves
        // executable false, and only the exact values "0" or "1" are allowed.
        auto ex = s.find("executable");
        if (ex != s.end()) {
            if (ex->second != "0" && ex->second != "1")
                throw EControlFile("control file: [" + section + "] Executable must be 0 or 1");
            e.executable = ex->second == "1";
        }
        cf.files.push_back(std::move(e));
    }
    return cf;
}

// Finds the first line that trims to a [Signature] header in any case. The signed content is every
// byte before that line's start, including the preceding line end. Each later non-comment line
// must be the single Ed25519= entry, so any following section or key throws, which keeps
// [Signature] last.
SignedParts SplitSignature(std::string_view bytes)
{
    std::vector<Line> lines = SplitLines(bytes);
    size_t i = 0;
    for (; i < lines.size(); ++i) {
        std::string_view name;
        if (IsSectionHeader(Trim(lines[i].text), name) && Lower(name) == "signature") break;
    }
    if (i == lines.size()) throw EControlFile("control file: no [Signature] section");

    // content is a view into bytes, so bytes must outlive the returned parts.
    SignedParts parts{bytes.substr(0, lines[i].start), {}};
    bool found = false;
    for (size_t j = i + 1; j < lines.size(); ++j) {
        std::string_view line = Trim(lines[j].text);
        if (IsComment(line)) continue;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos || Lower(Trim(line.substr(0, eq))) != "ed25519" || found)
            throw EControlFile("control file line " + std::to_string(j + 1) +
                               ": only one Ed25519= line may follow [Signature]");
        // 64 bytes encode as 88 base64 characters ending in "==".
        if (!DecodeBase64(Trim(line.substr(eq + 1)), parts.signature) || parts.signature.size() != 64)
            throw EControlFile("control file line " + std::to_string(j + 1) +
                               ": the signature is not 64 bytes of base64");
        found = true;
    }
    if (!found) throw EControlFile("control file: [Signature] has no Ed25519 signature");
    return parts;
}

ControlFile ReadControlFile(std::string_view bytes, const PublicKey& key)
{
    SignedParts parts = SplitSignature(bytes);
    // The signature is checked before any of the content is parsed; the product name is checked
    // only after parsing.
    if (!VerifyEd25519(key, parts.content, parts.signature))
        throw ESignature("control file: the signature does not match the update key");
    ControlFile cf = ParseControlFile(parts.content);
    if (cf.product != kProductName)
        throw EControlFile("control file: meant for product \"" + cf.product + "\", not " + kProductName);
    return cf;
}

// Builds an OpenSSL Ed25519 key from the 32 raw bytes and verifies in one call; Ed25519 takes no
// separate digest, hence the null digest arguments. Any setup failure reads as a mismatch, and the
// unique_ptr deleters free key and context on every path.
bool VerifyEd25519(const PublicKey& key, std::string_view message, std::string_view signature)
{
    if (signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pkey) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                            signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::vector<uint32_t> ParseVersion(std::string_view text)
{
    std::vector<uint32_t> parts;
    size_t pos = 0;
    while (true) {
        size_t dot = text.find('.', pos);
        std::string_view part =
            text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
        uint64_t n;
        if (part.size() > 9 || !ParseUnsigned(part, n) || parts.size() == 8)
            throw std::invalid_argument("not a version: \"" + std::string(text) + "\"");
        parts.push_back(uint32_t(n));
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return parts;
}

bool IsValidVersion(std::string_view text)
{
    try {
        ParseVersion(text);
        return true;
    } catch (const std::invalid_argument&) {
        return false;
    }
}

// Pads the shorter list with zeros and compares numerically part by part: "2.1" equals "2.1.0",
// and "2.10" is newer than "2.9". Invalid text throws std::invalid_argument.
int CompareVersions(std::string_view a, std::string_view b)
{
    std::vector<uint32_t> va = ParseVersion(a), vb = ParseVersion(b);
    size_t n = std::max(va.size(), vb.size());
    va.resize(n, 0);
    vb.resize(n, 0);
    for (size_t i = 0; i < n; ++i)
        if (va[i] != vb[i]) return va[i] < vb[i] ? -1 : 1;
    return 0;
}

bool IsPlainFileName(std::string_view name)
{
    // Rejects both separators, control bytes, DEL, ".", "..", empty names and names over 255
    // bytes; any other byte, including UTF-8, is allowed.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || u < 0x20 || u == 0x7F;
    });
}

bool DecodeBase64(std::string_view text, std::string& out)
{
    // Reads 4-character groups; '=' is accepted only as the third or fourth character of the last
    // group, and a non-padding character after a '=' fails, so "QQ==" gives one byte and "Q=Q="
    // fails. out may hold a partial result after a failure.
    out.clear();
    if (text.size() % 4 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            char c = text[i + k];
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return false; // data after padding
            v[k] = Base64Value(c);
            if (v[k] < 0) return false;
        }
        // Packs four 6-bit values into 24 bits; one '=' keeps the top two bytes, two keep only the
        // top byte.
        uint32_t w = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out.push_back(char(w >> 16));
        if (pad < 2) out.push_back(char(w >> 8 & 0xFF));
        if (pad < 1) out.push_back(char(w & 0xFF));
    }
    return true;
}

std::string EncodeBase64(std::string_view bytes)
{
    std::string out;
    // Each 3-byte group becomes 4 characters; a short final group is zero-filled and padded, so 1
    // byte gives two characters and "==", 2 bytes give three and "="; empty input gives an empty
    // string.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t w = 0;
        for (size_t k = 0; k < 3; ++k)
            w = w << 8 | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0);
        out.push_back(kBase64[w >> 18 & 63]);
        out.push_back(kBase64[w >> 12 & 63]);
        out.push_back(n > 1 ? kBase64[w >> 6 & 63] : '=');
        out.push_back(n > 2 ? kBase64[w & 63] : '=');
    }
    return out;
}

bool DecodePublicKey(std::string_view base64, PublicKey& out)
{
    std::string raw;
    // Blanks around the text are trimmed, and the result must be exactly 32 bytes.
    if (!DecodeBase64(Trim(base64), raw) || raw.size() != out.size()) return false;
    std::copy(raw.begin(), raw.end(), out.begin());
    return true;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new())
{
    // ctx_ is kept as void* so the header needs no OpenSSL include; every member casts it back.
    if (!ctx_ || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256: cannot set up the digest");
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::Update(const void* data, size_t size)
{
    if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, size) != 1)
        throw std::runtime_error("SHA-256: digest update failed");
}

std::string Sha256::Hex()
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), md, &len) != 1)
        throw std::runtime_error("SHA-256: digest end failed");
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    // Each of the 32 digest bytes becomes two lower-case hex digits, high nibble first, giving the
    // 64 characters IsHexDigest accepts.
    for (unsigned int i = 0; i < len; ++i) {
        hex.push_back(kHex[md[i] >> 4]);
        hex.push_back(kHex[md[i] & 15]);
    }
    return hex;
}

std::string Sha256Hex(std::string_view bytes)
{
    // One-shot form for bytes already in memory.
    Sha256 h;
    h.Update(bytes.data(), bytes.size());
    return h.Hex();
}

} // namespace tvx::update
