// Per-thread error information and GUID text.
#include "com/TvxCom.h"

#include <atomic>
#include <cstdio>
#include <new>

namespace {

// Error object with fixed content: the interface GUID, source and description given at
// construction, no help file and help context 0. It starts with one reference, owned by whoever
// created it.
class ErrorInfo final : public IErrorInfo {
public:
    ErrorInfo(REFIID iid, std::string_view source, std::string_view description)
        : iid_(iid), source_(source), description_(description)
    {
    }
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        // IUnknown and IErrorInfo return the same pointer, so both queries give the same identity.
        if (riid == IID_IUnknown || riid == IID_IErrorInfo) {
            *ppv = static_cast<IErrorInfo*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        // The returned count comes from the atomic decrement itself, so the value checked is the
        // one this call produced, even when other threads release at the same time.
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetGUID(GUID* pGUID) override
    {
        if (!pGUID) return E_POINTER;
        *pGUID = iid_;
        return S_OK;
    }
    HRESULT GetSource(BSTR* p) override { return Copy(source_, p); }
    HRESULT GetDescription(BSTR* p) override { return Copy(description_, p); }
    HRESULT GetHelpFile(BSTR* p) override { return Copy(tvxcom::Bstr(), p); }
    HRESULT GetHelpContext(DWORD* p) override
    {
        if (!p) return E_POINTER;
        *p = 0;
        return S_OK;
    }

private:
    static HRESULT Copy(const tvxcom::Bstr& from, BSTR* to)
    {
        if (!to) return E_POINTER;
        *to = SysAllocStringLen(from.get(), from.length());
        return *to ? S_OK : E_OUTOFMEMORY;
    }
    std::atomic<ULONG> refs_{1};
    GUID iid_;
    tvxcom::Bstr source_;
    tvxcom::Bstr description_;
};

// The error object of this thread; released when the thread ends.
struct ThreadErrorSlot {
    IErrorInfo* info = nullptr;
    ~ThreadErrorSlot()
    {
        if (info) info->Release();
    }
};
// Each thread has its own slot, and the destructor releases any error still stored when the thread
// ends.
thread_local ThreadErrorSlot t_error;

} // namespace

extern "C" HRESULT SetErrorInfo(ULONG, IErrorInfo* perrinfo)
{
    // The new object gets its reference before the old one is released. Passing the object already
    // stored therefore cannot drop its count to zero and free it in between.
    if (perrinfo) perrinfo->AddRef();
    IErrorInfo* old = std::exchange(t_error.info, perrinfo);
    if (old) old->Release();
    return S_OK;
}

extern "C" HRESULT GetErrorInfo(ULONG, IErrorInfo** pperrinfo)
{
    if (!pperrinfo) return E_POINTER;
    *pperrinfo = std::exchange(t_error.info, nullptr);
    return *pperrinfo ? S_OK : S_FALSE;
}

extern "C" int StringFromGUID2(REFGUID g, LPOLESTR lpsz, int cchMax)
{
    std::string s = tvxcom::GuidToString(g);
    // The text is always 38 characters, so cchMax must be at least 39 for the terminator.
    // Otherwise the call returns 0 and writes nothing. On success it returns 39.
    if (!lpsz || cchMax < int(s.size()) + 1) return 0;
    for (size_t i = 0; i < s.size(); ++i)
        lpsz[i] = char16_t(s[i]);
    lpsz[s.size()] = 0;
    return int(s.size()) + 1;
}

extern "C" HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid)
{
    if (!lpsz || !pclsid) return E_INVALIDARG;
    std::u16string_view v(lpsz);
    // Only the braced 38-character form is accepted here. GuidFromString checks the closing brace
    // and the rest.
    if (v.size() != 38 || v.front() != '{') return CO_E_CLASSSTRING;
    return tvxcom::GuidFromString(tvxcom::Utf16ToUtf8(v), pclsid) ? S_OK : CO_E_CLASSSTRING;
}

namespace tvxcom {

std::string GuidToString(REFGUID g)
{
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

bool GuidFromString(std::string_view s, GUID* out)
{
    // Both the braced 38-character form and the bare 36-character form are accepted. The braces
    // are stripped before parsing.
    if (s.size() == 38) {
        if (s.front() != '{' || s.back() != '}') return false;
        s = s.substr(1, 36);
    }
    if (s.size() != 36) return false;
    uint8_t bytes[16];
    size_t k = 0;
    for (size_t i = 0; i < 36;) {
        // Dashes sit at 8, 13, 18 and 23. The other 32 characters are read as pairs, which gives
        // exactly 16 bytes, so k never passes 15.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (s[i] != '-') return false;
            ++i;
            continue;
        }
        unsigned v = 0;
        for (int j = 0; j < 2; ++j) {
            char c = s[i + j];
            unsigned d;
            if (c >= '0' && c <= '9')
                d = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = unsigned(c - 'A' + 10);
            else
                return false;
            // Each pair builds one byte, high digit first. For example, "A3" gives 10*16+3 = 163.
            v = v * 16 + d;
        }
        bytes[k++] = uint8_t(v);
        i += 2;
    }
    // With a null out, the call only checks the text.
    if (!out) return true;
    // The first eight hex digits give Data1 most significant first, so "12345678" becomes
    // 0x12345678. Data4 keeps the bytes in text order.
    out->Data1 =
        (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
    out->Data2 = uint16_t((bytes[4] << 8) | bytes[5]);
    out->Data3 = uint16_t((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        out->Data4[i] = bytes[8 + i];
    return true;
}

void SetErrorDescription(REFIID iid, std::string_view source, std::string_view description)
{
    // If allocation fails, info is null and SetErrorInfo clears the thread's slot rather than
    // leaving an older error in it.
    auto* info = new (std::nothrow) ErrorInfo(iid, source, description);
    SetErrorInfo(0, info);
    // SetErrorInfo added its own reference, so dropping the creator's leaves the slot as the only
    // owner.
    if (info) info->Release();
}

std::string TakeErrorDescription()
{
    ComPtr<IErrorInfo> info;
    // Reading the error also clears it from this thread. With no error, or an unreadable
    // description, the result is an empty string.
    if (GetErrorInfo(0, info.put()) != S_OK || !info) return {};
    Bstr d;
    if (FAILED(info->GetDescription(d.put()))) return {};
    return d.utf8();
}

} // namespace tvxcom
