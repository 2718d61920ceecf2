// VARIANT, SAFEARRAY of bytes and the argument coercions of Invoke.
#include "com/TvxCom.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

// ---------------------------------------------------------------- SAFEARRAY

extern "C" SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    // Only one-dimensional byte vectors are supported, so any other element type yields null
    // rather than an array; calloc leaves cLocks and fFeatures at zero.
    if (vt != VT_UI1) return nullptr;
    auto* psa = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!psa) return nullptr;
    psa->cDims = 1;
    psa->cbElements = 1;
    psa->rgsabound[0].cElements = cElements;
    psa->rgsabound[0].lLbound = lLbound;
    // At least one byte is allocated, so pvData is non-null even for a zero-element vector and the
    // failure check below means only out of memory.
    psa->pvData = std::calloc(cElements ? cElements : 1, 1);
    if (!psa->pvData) {
        std::free(psa);
        return nullptr;
    }
    return psa;
}

extern "C" HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (!psa) return S_OK;
    // An array still held through SafeArrayAccessData cannot be freed; each access must be paired
    // with SafeArrayUnaccessData first.
    if (psa->cLocks) return DISP_E_ARRAYISLOCKED;
    std::free(psa->pvData);
    std::free(psa);
    return S_OK;
}

extern "C" UINT SafeArrayGetDim(SAFEARRAY* psa)
{
    return psa ? psa->cDims : 0;
}

extern "C" UINT SafeArrayGetElemsize(SAFEARRAY* psa)
{
    return psa ? psa->cbElements : 0;
}

extern "C" HRESULT SafeArrayGetLBound(SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (!psa || !plLbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[nDim - 1].lLbound;
    return S_OK;
}

extern "C" HRESULT SafeArrayGetUBound(SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (!psa || !plUbound) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[nDim - 1];
    *plUbound = LONG(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
    return S_OK;
}

extern "C" HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (!psa || !ppvData) return E_INVALIDARG;
    // Each access raises the lock count that SafeArrayDestroy checks, so the data pointer stays
    // valid until the matching unaccess.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

extern "C" HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (!psa) return E_INVALIDARG;
    // An unbalanced unaccess is refused instead of wrapping the unsigned count below zero.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

extern "C" HRESULT SafeArrayCopy(SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (!ppsaOut) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (!psa) return S_OK;
    // Only arrays shaped like the ones SafeArrayCreateVector makes can be copied: one dimension of
    // one-byte elements.
    if (psa->cDims != 1 || psa->cbElements != 1) return E_INVALIDARG;
    SAFEARRAY* copy = SafeArrayCreateVector(VT_UI1, psa->rgsabound[0].lLbound, psa->rgsabound[0].cElements);
    if (!copy) return E_OUTOFMEMORY;
    if (psa->rgsabound[0].cElements) std::memcpy(copy->pvData, psa->pvData, psa->rgsabound[0].cElements);
    *ppsaOut = copy;
    return S_OK;
}

// ---------------------------------------------------------------- VARIANT

extern "C" void VariantInit(VARIANT* pvarg)
{
    if (!pvarg) return;
    // Zeroing the whole record also nulls the reserved words and every union pointer, so a later
    // VariantClear of an untouched variant frees nothing.
    std::memset(pvarg, 0, sizeof *pvarg);
    pvarg->vt = VT_EMPTY;
}

extern "C" HRESULT VariantClear(VARIANT* pvarg)
{
    if (!pvarg) return E_INVALIDARG;
    HRESULT hr = S_OK;
    // A by-reference variant does not own its target, so nothing is freed for it; only the tag and
    // value are reset.
    if (!(pvarg->vt & VT_BYREF)) {
        if (pvarg->vt & VT_ARRAY) {
            hr = SafeArrayDestroy(pvarg->parray);
            // A locked array makes the clear fail and leaves the variant unchanged, still holding
            // the array.
            if (FAILED(hr)) return hr;
        } else {
            switch (pvarg->vt) {
            case VT_BSTR:
                SysFreeString(pvarg->bstrVal);
                break;
            case VT_DISPATCH:
            case VT_UNKNOWN:
                if (pvarg->punkVal) pvarg->punkVal->Release();
                break;
            default:
                break;
            }
        }
    }
    VariantInit(pvarg);
    return hr;
}

extern "C" HRESULT VariantCopy(VARIANT* pvargDest, const VARIANT* pvargSrc)
{
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    // Copying a variant onto itself would clear the source before reading it, so it is a no-op.
    if (pvargDest == pvargSrc) return S_OK;
    // The shallow copy is made first and its owned parts are then replaced one by one. Any failure
    // returns before the destination is touched, so the destination keeps its old value.
    VARIANT copy = *pvargSrc;
    if (!(copy.vt & VT_BYREF)) {
        if (copy.vt & VT_ARRAY) {
            HRESULT hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
            if (FAILED(hr)) return hr;
        } else if (copy.vt == VT_BSTR && copy.bstrVal) {
            // The length is passed explicitly so embedded zero code units survive. A null BSTR is
            // skipped by the condition above and stays null.
            copy.bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
            if (!copy.bstrVal) return E_OUTOFMEMORY;
        } else if ((copy.vt == VT_DISPATCH || copy.vt == VT_UNKNOWN) && copy.punkVal) {
            copy.punkVal->AddRef();
        }
    }
    // The destination is cleared only once the new content is complete. This releases what it held
    // before taking the copy.
    VariantClear(pvargDest);
    *pvargDest = copy;
    return S_OK;
}

namespace {

// A shallow, non-owning view of a by-reference variant's target.
HRESULT Dereference(const VARIANT* src, VARIANT& view)
{
    if (!(src->vt & VT_BYREF)) {
        view = *src;
        return S_OK;
    }
    // The union's pointers share storage, so this single test covers every by-reference kind.
    if (!src->byref) return E_INVALIDARG;
    VariantInit(&view);
    VARTYPE base = VARTYPE(src->vt & ~VT_BYREF);
    if (base == VT_VARIANT) {
        // Only one level of indirection is followed; a reference to a variant that is itself by
        // reference is rejected.
        if (src->pvarVal->vt & VT_BYREF) return DISP_E_BADVARTYPE;
        view = *src->pvarVal;
        return S_OK;
    }
    view.vt = base;
    if (base & VT_ARRAY) {
        // For an array by reference, the view borrows the array pointer; neither side is copied.
        view.parray = *src->pparray;
        return S_OK;
    }
    switch (base) {
    case VT_I2:
        view.iVal = *src->piVal;
        break;
    case VT_I4:
        view.lVal = *src->plVal;
        break;
    case VT_UI1:
        view.bVal = *src->pbVal;
        break;
    case VT_BOOL:
        view.boolVal = *src->pboolVal;
        break;
    case VT_BSTR:
        view.bstrVal = *src->pbstrVal;
        break;
    case VT_DISPATCH:
        view.pdispVal = *src->ppdispVal;
        break;
    case VT_UNKNOWN:
        view.punkVal = *src->ppunkVal;
        break;
    default:
        return DISP_E_BADVARTYPE;
    }
    return S_OK;
}

// Only ASCII capitals in a are folded, so b must already be lowercase, as in the "true" and
// "false" literals.
bool AsciiEqualNoCase(std::u16string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i];
        if (x >= 'A' && x <= 'Z') x = char16_t(x - 'A' + 'a');
        if (x != char16_t(b[i])) return false;
    }
    return true;
}

// Only spaces and tabs are stripped; other whitespace makes ParseInteger report a mismatch.
std::u16string_view Trim(std::u16string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A decimal integer from text; DISP_E_TYPEMISMATCH for anything else.
HRESULT ParseInteger(BSTR b, int64_t& out)
{
    std::u16string_view s = Trim(tvxcom::BstrView(b));
    std::string ascii;
    for (char16_t c : s) {
        // Any non-ASCII code unit rejects the text, so non-ASCII digit forms are never parsed as
        // numbers.
        if (c > 0x7F) return DISP_E_TYPEMISMATCH;
        ascii.push_back(char(c));
    }
    // from_chars accepts a leading minus but not a plus, so the plus is removed here. For example,
    // " +42 " becomes "42" and yields 42.
    if (!ascii.empty() && ascii[0] == '+') ascii.erase(0, 1);
    if (ascii.empty()) return DISP_E_TYPEMISMATCH;
    auto [end, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), out);
    // This check comes before the range check. Trailing characters as in "12x", and text with no
    // digits such as "-", both leave end short of the end of the text. A too-large value such as
    // "99999999999999999999" consumes every digit and reaches the overflow case.
    if (end != ascii.data() + ascii.size()) return DISP_E_TYPEMISMATCH;
    if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    if (ec != std::errc()) return DISP_E_TYPEMISMATCH;
    return S_OK;
}

HRESULT ToInteger(const VARIANT& s, int64_t& out)
{
    switch (s.vt) {
    case VT_EMPTY:
        out = 0;
        return S_OK;
    case VT_I2:
        out = s.iVal;
        return S_OK;
    case VT_I4:
        out = s.lVal;
        return S_OK;
    case VT_UI1:
        out = s.bVal;
        return S_OK;
    case VT_BOOL:
        // True maps to -1, matching VARIANT_TRUE, so a true BOOL converted to I2 or I4 gives -1.
        out = s.boolVal ? -1 : 0;
        return S_OK;
    case VT_BSTR:
        return ParseInteger(s.bstrVal, out);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

HRESULT NewBstr(std::string_view text, VARIANT& out)
{
    // vt is set only after the allocation succeeds, so on failure out stays VT_EMPTY.
    out.bstrVal = tvxcom::BstrFromUtf8(text);
    if (!out.bstrVal) return E_OUTOFMEMORY;
    out.vt = VT_BSTR;
    return S_OK;
}

// Converts a non-reference variant into a new owned one.
HRESULT Convert(const VARIANT& s, VARTYPE vt, VARIANT& out)
{
    // Starting empty means every early return leaves out owning nothing.
    VariantInit(&out);
    if (s.vt == VT_NULL && vt != VT_NULL && vt != VT_VARIANT) return DISP_E_TYPEMISMATCH;
    if (vt == (VT_ARRAY | VT_UI1)) {
        if (s.vt != (VT_ARRAY | VT_UI1)) return DISP_E_TYPEMISMATCH;
        HRESULT hr = SafeArrayCopy(s.parray, &out.parray);
        if (SUCCEEDED(hr)) out.vt = vt;
        return hr;
    }
    // Arrays other than the byte case above convert only to VT_VARIANT, by full copy.
    if (s.vt & VT_ARRAY) return vt == VT_VARIANT ? VariantCopy(&out, &s) : DISP_E_TYPEMISMATCH;
    int64_t n = 0;
    HRESULT hr = S_OK;
    switch (vt) {
    case VT_EMPTY:
        // An empty target yields an empty result whatever the source, except the NULL and array
        // cases already handled.
        return S_OK;
    case VT_NULL:
        if (s.vt != VT_NULL) return DISP_E_TYPEMISMATCH;
        out.vt = VT_NULL;
        return S_OK;
    case VT_VARIANT:
        return VariantCopy(&out, &s);
    case VT_I2:
        if (FAILED(hr = ToInteger(s, n))) return hr;
        // For example, 40000 from a string or I4 exceeds 32767 and fails with DISP_E_OVERFLOW.
        if (n < INT16_MIN || n > INT16_MAX) return DISP_E_OVERFLOW;
        out.vt = VT_I2;
        out.iVal = SHORT(n);
        return S_OK;
    case VT_I4:
        if (FAILED(hr = ToInteger(s, n))) return hr;
        if (n < INT32_MIN || n > INT32_MAX) return DISP_E_OVERFLOW;
        out.vt = VT_I4;
        out.lVal = LONG(n);
        return S_OK;
    case VT_UI1:
        if (FAILED(hr = ToInteger(s, n))) return hr;
        // Masking turns a true BOOL (-1) into 255 and false into 0, so a BOOL never overflows a
        // byte.
        if (s.vt == VT_BOOL) n &= 0xFF; // true is all bits set
        if (n < 0 || n > 255) return DISP_E_OVERFLOW;
        out.vt = VT_UI1;
        out.bVal = BYTE(n);
        return S_OK;
    case VT_BOOL:
        if (s.vt == VT_BSTR) {
            std::u16string_view t = Trim(tvxcom::BstrView(s.bstrVal));
            // Text is tried as True or False case-insensitively first, then as an integer where
            // any nonzero value is true. For example, "0" gives false and "7" gives true.
            if (AsciiEqualNoCase(t, "true"))
                n = 1;
            else if (AsciiEqualNoCase(t, "false"))
                n = 0;
            else if (FAILED(hr = ParseInteger(s.bstrVal, n)))
                return hr;
        } else if (FAILED(hr = ToInteger(s, n))) {
            return hr;
        }
        out.vt = VT_BOOL;
        out.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    case VT_BSTR:
        switch (s.vt) {
        case VT_EMPTY:
            return NewBstr("", out);
        case VT_BSTR:
            out.bstrVal = SysAllocStringLen(s.bstrVal, SysStringLen(s.bstrVal));
            if (!out.bstrVal) return E_OUTOFMEMORY;
            out.vt = VT_BSTR;
            return S_OK;
        case VT_BOOL:
            // These spellings are the ones the VT_BOOL case above reads back.
            return NewBstr(s.boolVal ? "True" : "False", out);
        case VT_I2:
        case VT_I4:
        case VT_UI1:
            // The result is not checked because the three source types handled here always
            // convert. For example, I2 -5 becomes "-5".
            ToInteger(s, n);
            return NewBstr(std::to_string(n), out);
        default:
            return DISP_E_TYPEMISMATCH;
        }
    case VT_DISPATCH:
        if (s.vt == VT_DISPATCH) {
            out.vt = VT_DISPATCH;
            out.pdispVal = s.pdispVal;
            if (out.pdispVal) out.pdispVal->AddRef();
            return S_OK;
        }
        if (s.vt == VT_UNKNOWN) {
            IDispatch* d = nullptr;
            // A null IUnknown converts to a null IDispatch. Otherwise, the reference from
            // QueryInterface becomes the one owned by out.
            if (s.punkVal && FAILED(s.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
                return DISP_E_TYPEMISMATCH;
            out.vt = VT_DISPATCH;
            out.pdispVal = d;
            return S_OK;
        }
        return DISP_E_TYPEMISMATCH;
    case VT_UNKNOWN:
        // IDispatch derives from IUnknown, so a dispatch pointer serves unchanged as the unknown
        // value after its own AddRef.
        if (s.vt != VT_UNKNOWN && s.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        out.vt = VT_UNKNOWN;
        out.punkVal = s.punkVal;
        if (out.punkVal) out.punkVal->AddRef();
        return S_OK;
    default:
        // Any target type outside the ones handled above fails with DISP_E_BADVARTYPE.
        return DISP_E_BADVARTYPE;
    }
}

} // namespace

// The flags argument is ignored.
extern "C" HRESULT VariantChangeType(VARIANT* pvargDest, const VARIANT* pvarSrc, USHORT, VARTYPE vt)
{
    if (!pvargDest || !pvarSrc) return E_INVALIDARG;
    VARIANT view;
    // view borrows from pvarSrc and is never cleared; Convert builds an owned result from it.
    HRESULT hr = Dereference(pvarSrc, view);
    if (FAILED(hr)) return hr;
    VARIANT result;
    hr = Convert(view, vt, result);
    if (FAILED(hr)) return hr;
    // The result is complete before the destination is cleared, so pvargDest may be pvarSrc.
    VariantClear(pvargDest);
    *pvargDest = result;
    return S_OK;
}

// ---------------------------------------------------------------- C++ helpers

namespace tvxcom {

Variant Variant::I2(SHORT v)
{
    // Each factory starts from the empty variant made by the default constructor, then sets the
    // tag and the matching union member.
    Variant r;
    r.vt = VT_I2;
    r.iVal = v;
    return r;
}

Variant Variant::I4(LONG v)
{
    Variant r;
    r.vt = VT_I4;
    r.lVal = v;
    return r;
}

Variant Variant::UI1(BYTE v)
{
    Variant r;
    r.vt = VT_UI1;
    r.bVal = v;
    return r;
}

Variant Variant::Bool(bool v)
{
    Variant r;
    r.vt = VT_BOOL;
    r.boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
    return r;
}

Variant Variant::Null()
{
    Variant r;
    r.vt = VT_NULL;
    return r;
}

Variant Variant::String(std::string_view utf8)
{
    Variant r;
    r.bstrVal = BstrFromUtf8(utf8);
    // A factory returning a Variant cannot report an HRESULT, so allocation failure becomes an
    // exception.
    if (!r.bstrVal) throw std::bad_alloc();
    r.vt = VT_BSTR;
    return r;
}

Variant Variant::Dispatch(IDispatch* p)
{
    Variant r;
    r.vt = VT_DISPATCH;
    r.pdispVal = p;
    // The caller keeps its own reference; the variant's reference is dropped by VariantClear in
    // the destructor.
    if (p) p->AddRef();
    return r;
}

Variant Variant::Unknown(IUnknown* p)
{
    Variant r;
    r.vt = VT_UNKNOWN;
    r.punkVal = p;
    if (p) p->AddRef();
    return r;
}

Variant Variant::Bytes(const uint8_t* data, size_t size)
{
    Variant r;
    // Any failure, including a size too large for LONG, is reported as bad_alloc.
    if (FAILED(MakeByteArrayVariant(data, size, &r))) throw std::bad_alloc();
    return r;
}

HRESULT MakeByteArrayVariant(const uint8_t* data, size_t size, VARIANT* out)
{
    if (!out) return E_POINTER;
    // Initialising out first means it is empty on every failure path below.
    VariantInit(out);
    // Sizes above LONG's maximum are refused so the count fits ULONG and the upper bound fits
    // LONG.
    if (size > std::numeric_limits<LONG>::max()) return E_INVALIDARG;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, ULONG(size));
    if (!psa) return E_OUTOFMEMORY;
    if (size) std::memcpy(psa->pvData, data, size);
    out->vt = VT_ARRAY | VT_UI1;
    out->parray = psa;
    return S_OK;
}

bool BytesFromVariant(const VARIANT& v, std::vector<uint8_t>& out)
{
    VARIANT view;
    if (FAILED(Dereference(&v, view))) return false;
    // A null array pointer, for example one reached through a by-reference view, is treated as not
    // an array.
    if (!(view.vt & VT_ARRAY) || !view.parray) return false;
    SAFEARRAY* psa = view.parray;
    if (psa->cDims != 1 || psa->cbElements != 1) return false;
    const auto* p = static_cast<const uint8_t*>(psa->pvData);
    // Exactly cElements bytes are copied from the start of the data; the lower bound does not
    // change which bytes are taken.
    out.assign(p, p + psa->rgsabound[0].cElements);
    return true;
}

} // namespace tvxcom
