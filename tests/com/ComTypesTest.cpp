// BSTR, VARIANT and SAFEARRAY handling, GUID text and per-thread error information.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "com/ComObject.h"

using namespace tvxcom;

namespace {

// Counts references so tests can see what VARIANT handling adds and releases.
class Counted final : public ComObject<Counted, IDispatch> {
public:
    // Built with no module, so nothing counts this object except its own references.
    Counted() : ComObject(nullptr) {}
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }
    // AddRef followed by Release leaves the count unchanged and returns it, so a test can read the
    // current count.
    ULONG Refs()
    {
        AddRef();
        return Release();
    }
};

} // namespace

TEST(Bstr, LengthPrefixAndTerminator)
{
    BSTR b = SysAllocString(u"Tarnvox");
    ASSERT_NE(b, nullptr);
    uint32_t prefix;
    // The four bytes just before the pointer hold the length in bytes: 7 characters of two bytes
    // each give 14.
    std::memcpy(&prefix, reinterpret_cast<const char*>(b) - 4, 4);
    EXPECT_EQ(prefix, 14u); // bytes, not characters
    EXPECT_EQ(SysStringLen(b), 7u);
    EXPECT_EQ(SysStringByteLen(b), 14u);
    // A terminator follows the counted characters, though the length does not include it.
    EXPECT_EQ(b[7], 0);
    SysFreeString(b);
}

TEST(Bstr, EmbeddedZerosNullAndEmpty)
{
    const char16_t text[] = {u'a', 0, u'b'};
    // With an explicit length, zeros inside the text are kept and counted, so the length is 3, not
    // 1.
    BSTR b = SysAllocStringLen(text, 3);
    EXPECT_EQ(SysStringLen(b), 3u);
    EXPECT_EQ(b[2], u'b');
    SysFreeString(b);

    // A null source with a length gives an allocated string of that many units; the test checks
    // that the first unit is zero.
    BSTR zeros = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(zeros, nullptr);
    EXPECT_EQ(SysStringLen(zeros), 4u);
    EXPECT_EQ(zeros[0], 0);
    SysFreeString(zeros);

    // A null BSTR behaves as an empty string in each call below, and freeing it does nothing.
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    EXPECT_EQ(Utf8FromBstr(nullptr), "");
}

TEST(Bstr, Utf8RoundTripAndRepair)
{
    std::string text = "Grüße \xF0\x9F\x8E\xA4 ok"; // a letter with umlaut and a character outside the BMP
    // Counting code units: five letters, two spaces, two for the character outside the BMP and two
    // for "ok" make 11.
    Bstr b(text);
    EXPECT_EQ(b.length(), 11u); // the microphone takes two code units
    EXPECT_EQ(b.utf8(), text);
    // Bad input is replaced, not rejected: a stray byte, a sequence cut short and a lone surrogate
    // each come out as the same three-byte sequence.
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("a\xFF"
                                      "b")),
              "a\xEF\xBF\xBD"
              "b");                                                              // invalid byte
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("\xC3")), "\xEF\xBF\xBD");                 // cut sequence
    EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD"); // lone surrogate
}

TEST(Guid, TextRoundTrip)
{
    constexpr GUID g = MakeGuid("B196B284-BAB4-101A-B69C-00AA00341D07");
    EXPECT_EQ(GuidToString(g), "{B196B284-BAB4-101A-B69C-00AA00341D07}");
    GUID back{};
    // Parsing accepts lower-case digits here and, in the next check, a string without braces.
    ASSERT_TRUE(GuidFromString("{b196b284-bab4-101a-b69c-00aa00341d07}", &back));
    EXPECT_TRUE(back == g);
    ASSERT_TRUE(GuidFromString("B196B284-BAB4-101A-B69C-00AA00341D07", &back));
    EXPECT_TRUE(back == g);

    OLECHAR buf[39];
    // The 38 characters plus a terminator need 39 units; a buffer one unit short gives 0 and no
    // text.
    EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
    EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
    CLSID c{};
    EXPECT_EQ(CLSIDFromString(buf, &c), S_OK);
    EXPECT_TRUE(c == g);
    // Each of these strings is refused: the last group is one digit short, then a plus is used as
    // a separator, then the digits are not hex.
    EXPECT_EQ(CLSIDFromString(u"{B196B284-BAB4-101A-B69C-00AA00341D0}", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{B196B284+BAB4-101A-B69C-00AA00341D07}", &c), CO_E_CLASSSTRING);
    EXPECT_EQ(CLSIDFromString(u"{B196B284-BAB4-101A-B69C-00AA00341DXY}", &c), CO_E_CLASSSTRING);
}

TEST(SafeArray, VectorOfBytes)
{
    // A one-dimensional byte vector with lower bound 0 and 5 elements, so its upper bound is 0 + 5
    // - 1 = 4.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 5);
    ASSERT_NE(psa, nullptr);
    LONG lb = -1, ub = -1;
    EXPECT_EQ(SafeArrayGetDim(psa), 1u);
    EXPECT_EQ(SafeArrayGetLBound(psa, 1, &lb), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(psa, 1, &ub), S_OK);
    EXPECT_EQ(lb, 0);
    EXPECT_EQ(ub, 4);
    // Dimensions count from 1, so dimension 2 of a vector is out of range.
    EXPECT_EQ(SafeArrayGetUBound(psa, 2, &ub), DISP_E_BADINDEX);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
    static_cast<uint8_t*>(data)[4] = 0xAB;
    EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED); // still accessed
    EXPECT_EQ(SafeArrayUnaccessData(psa), S_OK);
    // Access is counted, so a second unaccess without a matching access is refused.
    EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(psa, &copy), S_OK);
    // The copy has its own buffer holding the same bytes, and each array must be destroyed on its
    // own.
    EXPECT_NE(copy->pvData, psa->pvData);
    EXPECT_EQ(static_cast<uint8_t*>(copy->pvData)[4], 0xAB);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
    EXPECT_EQ(SafeArrayDestroy(psa), S_OK);

    SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
    EXPECT_EQ(SafeArrayGetUBound(empty, 1, &ub), S_OK);
    // With no elements, the upper bound falls below the lower bound: 0 + 0 - 1 = -1.
    EXPECT_EQ(ub, -1);
    SafeArrayDestroy(empty);
    EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 3), nullptr); // only bytes
}

TEST(Variant, CopyIsDeepAndClearReleases)
{
    // The count starts at 1; the test owns that reference and releases it at the end.
    auto* obj = new Counted;
    {
        Variant s = Variant::String("abc");
        Variant c(s);
        // Copying text allocates a new BSTR instead of sharing the pointer.
        EXPECT_NE(c.bstrVal, s.bstrVal);
        EXPECT_EQ(Utf8FromBstr(c.bstrVal), "abc");

        Variant bytes = Variant::Bytes({1, 2, 3});
        Variant bytesCopy(bytes);
        EXPECT_NE(bytesCopy.parray, bytes.parray);
        std::vector<uint8_t> out;
        ASSERT_TRUE(BytesFromVariant(bytesCopy, out));
        EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));

        Variant d = Variant::Dispatch(obj);
        Variant d2(d);
        // The test's own reference plus one for each variant holding the object makes 3.
        EXPECT_EQ(obj->Refs(), 3u);
        d2 = Variant::I4(5); // assignment clears what was there
        EXPECT_EQ(obj->Refs(), 2u);
    }
    // Leaving the scope cleared both variants, so only the test's reference remains.
    EXPECT_EQ(obj->Refs(), 1u);
    obj->Release();
}

TEST(Variant, BytesFromVariantAcceptsReferencesOnly)
{
    Variant arr = Variant::Bytes({9, 8});
    // A by-reference variant that points at arr's array pointer; arr still owns the array and
    // frees it.
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    ref.pparray = &arr.parray;
    std::vector<uint8_t> out;
    EXPECT_TRUE(BytesFromVariant(ref, out));
    EXPECT_EQ(out.size(), 2u);
    // Neither a number nor Null yields bytes.
    EXPECT_FALSE(BytesFromVariant(Variant::I4(1), out));
    EXPECT_FALSE(BytesFromVariant(Variant::Null(), out));
}

// One conversion case. value is compared for numeric and boolean targets and text for VT_BSTR;
// neither is compared when hr is a failure.
struct Coercion {
    const char* name;
    Variant (*make)();
    VARTYPE to;
    HRESULT hr;
    LONG value; // numbers and booleans
    const char* text;
};

class VariantCoercion : public ::testing::TestWithParam<Coercion> {};

TEST_P(VariantCoercion, ChangeType)
{
    const Coercion& c = GetParam();
    Variant src = c.make();
    Variant dst;
    HRESULT hr = VariantChangeType(&dst, &src, 0, c.to);
    ASSERT_EQ(hr, c.hr);
    // On failure the destination is left empty rather than half converted.
    if (FAILED(hr)) {
        EXPECT_EQ(dst.vt, VT_EMPTY);
        return;
    }
    ASSERT_EQ(dst.vt, c.to);
    switch (c.to) {
    case VT_I2:
        EXPECT_EQ(dst.iVal, c.value);
        break;
    case VT_I4:
        EXPECT_EQ(dst.lVal, c.value);
        break;
    case VT_UI1:
        EXPECT_EQ(dst.bVal, c.value);
        break;
    case VT_BOOL:
        EXPECT_EQ(dst.boolVal, c.value);
        break;
    case VT_BSTR:
        EXPECT_EQ(Utf8FromBstr(dst.bstrVal), c.text);
        break;
    default:
        break;
    }
}

// -32768 is the lowest I2 value and 40000 lies above the highest. true becomes -1 as I4 and 255 as
// UI1, the bits of VARIANT_TRUE. Text is trimmed of spaces, and "99999999999" is beyond a LONG.
// Empty becomes 0 or "". Null, arrays, and text to dispatch are type mismatches.
INSTANTIATE_TEST_SUITE_P(
    Table, VariantCoercion,
    ::testing::Values(
        Coercion{"I4ToI2", [] { return Variant::I4(-32768); }, VT_I2, S_OK, -32768, nullptr},
        Coercion{"I4ToI2Overflow", [] { return Variant::I4(40000); }, VT_I2, DISP_E_OVERFLOW, 0, nullptr},
        Coercion{"I4ToUI1", [] { return Variant::I4(255); }, VT_UI1, S_OK, 255, nullptr},
        Coercion{"I4ToUI1Overflow", [] { return Variant::I4(256); }, VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
        Coercion{"NegativeToUI1", [] { return Variant::I2(-1); }, VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
        Coercion{"BoolToI4", [] { return Variant::Bool(true); }, VT_I4, S_OK, -1, nullptr},
        Coercion{"BoolToUI1", [] { return Variant::Bool(true); }, VT_UI1, S_OK, 255, nullptr},
        Coercion{"EmptyToI4", [] { return Variant(); }, VT_I4, S_OK, 0, nullptr},
        Coercion{"NullToI4", [] { return Variant::Null(); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        Coercion{"TextToI4", [] { return Variant::String(" -17 "); }, VT_I4, S_OK, -17, nullptr},
        Coercion{"WordToI4", [] { return Variant::String("abc"); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        Coercion{"HugeTextToI4", [] { return Variant::String("99999999999"); }, VT_I4, DISP_E_OVERFLOW, 0,
                 nullptr},
        Coercion{"TextToBool", [] { return Variant::String("TRUE"); }, VT_BOOL, S_OK, -1, nullptr},
        Coercion{"ZeroToBool", [] { return Variant::I4(0); }, VT_BOOL, S_OK, 0, nullptr},
        Coercion{"NumberToText", [] { return Variant::I2(-5); }, VT_BSTR, S_OK, 0, "-5"},
        Coercion{"BoolToText", [] { return Variant::Bool(false); }, VT_BSTR, S_OK, 0, "False"},
        Coercion{"EmptyToText", [] { return Variant(); }, VT_BSTR, S_OK, 0, ""},
        Coercion{"ArrayToI4", [] { return Variant::Bytes({1}); }, VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        Coercion{"I4ToArray", [] { return Variant::I4(1); }, VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, 0,
                 nullptr},
        Coercion{"TextToDispatch", [] { return Variant::String("x"); }, VT_DISPATCH, DISP_E_TYPEMISMATCH, 0,
                 nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Variant, ChangeTypeThroughReferenceAndInPlace)
{
    LONG n = 300;
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_I4 | VT_BYREF;
    ref.plVal = &n;
    Variant out;
    // The conversion follows the reference to n, and 300 fits in a SHORT.
    EXPECT_EQ(VariantChangeType(&out, &ref, 0, VT_I2), S_OK);
    EXPECT_EQ(out.iVal, 300);

    Variant v = Variant::String("42");
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK); // frees the text, no leak
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 42);

    auto* obj = new Counted;
    Variant unk = Variant::Unknown(obj);
    Variant disp;
    // Converting from IUnknown to IDispatch queries the object, which adds a reference held by
    // disp.
    EXPECT_EQ(VariantChangeType(&disp, &unk, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(disp.pdispVal, static_cast<IDispatch*>(obj));
    // The test's reference, unk's and disp's make 3.
    EXPECT_EQ(obj->Refs(), 3u);
    // Both variants are cleared before the test's own release, so that release drops the last
    // reference.
    disp = Variant();
    unk = Variant();
    obj->Release();
}

TEST(ErrorInfo, PerThreadAndHandedOverOnce)
{
    SetErrorDescription(IID_IDispatch, "test", "first failure");
    std::string other = "unset";
    std::thread([&] { other = TakeErrorDescription(); }).join();
    EXPECT_EQ(other, ""); // another thread has its own slot

    ComPtr<IErrorInfo> info;
    // Taking the error info empties this thread's slot, so the next call reports S_FALSE and gives
    // a null pointer.
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    Bstr source, description;
    GUID g{};
    info->GetSource(source.put());
    info->GetDescription(description.put());
    info->GetGUID(&g);
    EXPECT_EQ(source.utf8(), "test");
    EXPECT_EQ(description.utf8(), "first failure");
    EXPECT_TRUE(g == IID_IDispatch);
    EXPECT_EQ(GetErrorInfo(0, info.put()), S_FALSE);
    EXPECT_EQ(info.get(), nullptr);

    SetErrorDescription(IID_IDispatch, "test", "dropped");
    // Setting null discards the pending description, so nothing is left to take.
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(TakeErrorDescription(), "");
}

TEST(ErrorInfo, GuardedMapsExceptions)
{
    // A result from the body passes through unchanged, even a success code other than S_OK.
    EXPECT_EQ(Guarded(IID_IDispatch, "src", [] { return S_FALSE; }), S_FALSE);
    EXPECT_EQ(Guarded(IID_IDispatch, "src",
                      []() -> HRESULT { throw std::runtime_error("device stopped answering"); }),
              E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "device stopped answering");
    // An allocation failure maps to E_OUTOFMEMORY.
    EXPECT_EQ(Guarded(IID_IDispatch, "src", []() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
}
