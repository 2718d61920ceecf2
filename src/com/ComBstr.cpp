// BSTR allocation and the UTF-8 / UTF-16 conversions.
#include "com/TvxCom.h"

#include "platform/Utf8.h"

#include <cstdlib>
#include <cstring>

namespace {

// Layout: 32-bit byte length, the text, one 0 code unit. The BSTR points at the text.
constexpr size_t kPrefix = sizeof(uint32_t);

// Steps back from the text pointer to the length prefix that SysAllocStringLen wrote in front of
// it.
uint32_t* Header(BSTR b)
{
    return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(b) - kPrefix);
}

} // namespace

extern "C" BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui)
{
    // Bounds ui so that prefix, text and terminator fit in 32 bits. With a two-byte OLECHAR that
    // limit is (4294967295 - 4 - 2) / 2 = 2147483644 code units.
    if (ui > (UINT32_MAX - kPrefix - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
    size_t bytes = size_t(ui) * sizeof(OLECHAR);
    auto* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    // The prefix counts bytes, not code units, e.g. ui 3 stores 6.
    uint32_t len = uint32_t(bytes);
    std::memcpy(block, &len, kPrefix);
    auto* text = reinterpret_cast<OLECHAR*>(block + kPrefix);
    // A null source gives a zero-filled string of the requested length.
    if (strIn)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    // The terminator is written after the text but not counted in the prefix.
    text[ui] = 0;
    return text;
}

extern "C" BSTR SysAllocString(const OLECHAR* psz)
{
    if (!psz) return nullptr;
    size_t n = 0;
    while (psz[n])
        ++n;
    if (n > UINT32_MAX) return nullptr;
    return SysAllocStringLen(psz, UINT(n));
}

extern "C" void SysFreeString(BSTR b)
{
    if (b) std::free(Header(b));
}

extern "C" UINT SysStringByteLen(BSTR b)
{
    // A null BSTR counts as an empty string, for both the byte and the unit length.
    return b ? *Header(b) : 0;
}

extern "C" UINT SysStringLen(BSTR b)
{
    return SysStringByteLen(b) / sizeof(OLECHAR);
}

namespace tvxcom {

std::u16string Utf8ToUtf16(std::string_view s)
{
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = 0xFFFD;
        size_t len = tvx::DecodeUtf8At(s, i, cp);
        i += len ? len : 1; // an invalid byte becomes one replacement character
        // Code points above U+FFFF become a surrogate pair. For U+1F600, subtracting 0x10000
        // leaves 0xF600, giving high 0xD800 + 0x3D = 0xD83D and low 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        // A high surrogate followed by a low one combines into one code point; a lone surrogate of
        // either kind becomes U+FFFD.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        tvx::AppendUtf8(out, cp);
    }
    return out;
}

BSTR BstrFromUtf16(std::u16string_view s)
{
    if (s.size() > UINT32_MAX) return nullptr;
    return SysAllocStringLen(s.data(), UINT(s.size()));
}

BSTR BstrFromUtf8(std::string_view s)
{
    return BstrFromUtf16(Utf8ToUtf16(s));
}

std::string Utf8FromBstr(BSTR b)
{
    return Utf16ToUtf8(BstrView(b));
}

} // namespace tvxcom
