// GetIDsOfNames and Invoke driven by a member table, and the produced text.
#include <gtest/gtest.h>

#include "com/ComTypeInfo.h"

using namespace tvxcom;

namespace {

// Every Sample is built against this module, so its object count tells TearDown whether each
// reference handed out during a test was released again.
ServerModule g_module;

// Declaration order matters here: each method's vtable position follows from it, and the member
// table below must list the same methods in the same order.
struct ISample : IDispatch {
    static constexpr IID iid = MakeGuid("6F1D6A52-3C43-4E0B-9B7E-0C1A2B3C4D5E");
    virtual HRESULT get_Number(LONG* Value) = 0;
    virtual HRESULT put_Number(LONG value) = 0;
    virtual HRESULT get_Name(BSTR* Value) = 0;
    virtual HRESULT put_Name(BSTR value) = 0;
    virtual HRESULT get_Level(BYTE* Value) = 0;
    virtual HRESULT put_Level(BYTE value) = 0;
    virtual HRESULT Combine(SHORT A, LONG B, LONG* Value) = 0;
    virtual HRESULT get_Flag(VARIANT_BOOL* Value) = 0;
    virtual HRESULT GetBytes(VARIANT* Data) = 0;
    virtual HRESULT SetBytes(VARIANT Data) = 0;
    virtual HRESULT Fail() = 0;
    virtual HRESULT get_Cell(LONG Index, SHORT* Value) = 0;
    virtual HRESULT put_Cell(LONG Index, SHORT value) = 0;
    virtual HRESULT get_Self(ISample** Value) = 0;

protected:
    ~ISample() = default;
};

// Entries run in the order of ISample's methods, which the vtable slot test checks. A getter and
// its setter share one dispid (Number is 101 for both) and differ only in kind. The parameter
// names are what GetIDsOfNames matches after a member name. Ret marks the value returned through
// the last pointer. The type strings are printed as they stand in the library text.
constexpr MemberInfo kSample[] = {
    Bind<&ISample::get_Number>("Number", 101, MemberKind::PropGet, {Ret(VT_I4, "long*")}),
    Bind<&ISample::put_Number>("Number", 101, MemberKind::PropPut, {In("value", VT_I4, "long")}),
    Bind<&ISample::get_Name>("Name", 102, MemberKind::PropGet, {Ret(VT_BSTR, "BSTR*")}),
    Bind<&ISample::put_Name>("Name", 102, MemberKind::PropPut, {In("value", VT_BSTR, "BSTR")}),
    Bind<&ISample::get_Level>("Level", 103, MemberKind::PropGet, {Ret(VT_UI1, "unsigned char*")}),
    Bind<&ISample::put_Level>("Level", 103, MemberKind::PropPut, {In("value", VT_UI1, "unsigned char")}),
    Bind<&ISample::Combine>("Combine", 104, MemberKind::Method,
                            {In("A", VT_I2, "short"), In("B", VT_I4, "long"), Ret(VT_I4, "long*")}),
    Bind<&ISample::get_Flag>("Flag", 105, MemberKind::PropGet, {Ret(VT_BOOL, "VARIANT_BOOL*")}),
    Bind<&ISample::GetBytes>("GetBytes", 106, MemberKind::Method, {Ret(VT_VARIANT, "VARIANT*", "Data")}),
    Bind<&ISample::SetBytes>("SetBytes", 107, MemberKind::Method, {In("Data", VT_VARIANT, "VARIANT")}),
    Bind<&ISample::Fail>("Fail", 108, MemberKind::Method, {}),
    Bind<&ISample::get_Cell>("Cell", 109, MemberKind::PropGet,
                             {In("Index", VT_I4, "long"), Ret(VT_I2, "short*")}),
    Bind<&ISample::put_Cell>("Cell", 109, MemberKind::PropPut,
                             {In("Index", VT_I4, "long"), In("value", VT_I2, "short")}),
    Bind<&ISample::get_Self>("Self", 110, MemberKind::PropGet, {Ret(VT_DISPATCH, "ISample**")}),
};

// Ties the name, iid and member table into the description that Sample returns from TypeInfo and
// that FormatTypeLibrary prints.
const InterfaceInfo kSampleInfo{"ISample", ISample::iid, "A sample", InterfaceKind::Dual, kSample};

// Each member stores or reads a plain field, so a test can check what Invoke passed in by looking
// at that field directly.
class Sample final : public DispatchObject<Sample, ISample> {
public:
    Sample() : DispatchObject(&g_module) {}
    static const InterfaceInfo& TypeInfo() { return kSampleInfo; }

    // The comma operator does the assignment first and then yields S_OK, a pattern most members
    // below share.
    HRESULT get_Number(LONG* v) override { return *v = number, S_OK; }
    HRESULT put_Number(LONG v) override { return number = v, S_OK; }
    // The text is kept as UTF-8 and turned into a fresh BSTR on each read, so "Grüße" must survive
    // both conversions.
    HRESULT get_Name(BSTR* v) override { return *v = BstrFromUtf8(name), S_OK; }
    HRESULT put_Name(BSTR v) override { return name = Utf8FromBstr(v), S_OK; }
    HRESULT get_Level(BYTE* v) override { return *v = level, S_OK; }
    HRESULT put_Level(BYTE v) override { return level = v, S_OK; }
    // A is weighted by 1000 so the result shows which argument reached which parameter: A=3 and
    // B=4 give 3004, while swapped arguments would give 4003.
    HRESULT Combine(SHORT a, LONG b, LONG* v) override { return *v = a * 1000 + b, S_OK; }
    HRESULT get_Flag(VARIANT_BOOL* v) override { return *v = VARIANT_TRUE, S_OK; }
    HRESULT GetBytes(VARIANT* v) override { return MakeByteArrayVariant(bytes.data(), bytes.size(), v); }
    HRESULT SetBytes(VARIANT v) override { return BytesFromVariant(v, bytes) ? S_OK : E_INVALIDARG; }
    HRESULT Fail() override
    {
        // The thrown exception becomes an error result plus per-thread error text with "sample" as
        // its source, which the exception test reads back.
        return Guarded(ISample::iid, "sample", []() -> HRESULT { throw std::runtime_error("no device"); });
    }
    // Masking with 3 keeps any index inside the four cells, so index 6 reads cell 2 and a negative
    // index never leaves the array.
    HRESULT get_Cell(LONG i, SHORT* v) override { return *v = cells[size_t(i & 3)], S_OK; }
    HRESULT put_Cell(LONG i, SHORT v) override { return cells[size_t(i & 3)] = v, S_OK; }
    // The returned pointer carries its own reference, so the receiver must release it or the
    // module count stays above zero.
    HRESULT get_Self(ISample** v) override { return *v = this, AddRef(), S_OK; }

    LONG number = 0;
    std::string name;
    BYTE level = 0;
    std::vector<uint8_t> bytes;
    SHORT cells[4]{};
};

// Fixture that holds one Sample for each test and calls Invoke the way a client would.
class Dispatch : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Dropping the fixture's reference should destroy the last Sample; a nonzero count means a
        // result variant or out pointer kept one alive.
        obj.reset();
        EXPECT_EQ(g_module.Objects(), 0);
    }
    // Takes the arguments in declared order. putNamed adds the single DISPID_PROPERTYPUT name that
    // property puts require, and argErr and ei let a test see which argument failed and read the
    // exception details.
    HRESULT Call(DISPID id, WORD flags, std::vector<Variant> args, VARIANT* result = nullptr,
                 bool putNamed = false, UINT* argErr = nullptr, EXCEPINFO* ei = nullptr)
    {
        if (result) VariantClear(result); // Invoke writes the result without clearing it
        // DISPPARAMS lists arguments last first, so a call written as (A, B) becomes {B, A}; the
        // Variants in args keep owning the values until Invoke returns.
        std::vector<VARIANT> rev(args.rbegin(), args.rend());
        // Named arguments sit at the front of rgvarg, so naming DISPID_PROPERTYPUT marks the last
        // given argument, the value, for a put.
        DISPID named = DISPID_PROPERTYPUT;
        // An empty argument list is passed as a null array with a count of zero.
        DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), putNamed ? &named : nullptr, UINT(rev.size()),
                      putNamed ? 1u : 0u};
        return obj->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &dp, result, ei, argErr);
    }
    HRESULT Put(DISPID id, std::vector<Variant> args)
    {
        // No result variant is passed, since a put has nothing to return.
        return Call(id, DISPATCH_PROPERTYPUT, std::move(args), nullptr, true);
    }
    ComPtr<Sample> obj = ComPtr<Sample>::Adopt(new Sample);
};

} // namespace

// IUnknown's three methods and IDispatch's four fill the first seven slots, so the first entry
// must sit in slot 7 and each later entry in the next slot.
TEST(MemberTable, EntriesSitInTheirVtableSlots)
{
    for (size_t i = 0; i < std::size(kSample); ++i)
        EXPECT_EQ(kSample[i].vtableSlot(), ptrdiff_t(7 + i)) << i;
}

TEST_F(Dispatch, GetIDsOfNamesIgnoresCaseAndNamesParameters)
{
    // After the member name, the remaining names are its parameters, matched without regard to
    // case.
    LPOLESTR names[] = {const_cast<LPOLESTR>(u"combine"), const_cast<LPOLESTR>(u"B"),
                        const_cast<LPOLESTR>(u"a")};
    DISPID ids[3];
    ASSERT_EQ(obj->GetIDsOfNames(IID_NULL, names, 3, 0, ids), S_OK);
    EXPECT_EQ(ids[0], 104);
    // Parameter names map to their declared position: B is Combine's second parameter, so it gets
    // 1, and A gets 0.
    EXPECT_EQ(ids[1], 1);
    EXPECT_EQ(ids[2], 0);

    LPOLESTR bad[] = {const_cast<LPOLESTR>(u"Number"), const_cast<LPOLESTR>(u"Nope")};
    // One unknown name fails the whole call, yet the known names are still resolved and only the
    // unknown one gets DISPID_UNKNOWN.
    EXPECT_EQ(obj->GetIDsOfNames(IID_NULL, bad, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 101);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
    LPOLESTR missing[] = {const_cast<LPOLESTR>(u"Missing")};
    EXPECT_EQ(obj->GetIDsOfNames(IID_NULL, missing, 1, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
    // The interface argument must be IID_NULL; any other value is refused.
    EXPECT_EQ(obj->GetIDsOfNames(IID_IDispatch, missing, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(Dispatch, PutAndGetEveryKind)
{
    Variant r;
    ASSERT_EQ(Put(101, {Variant::I4(-7)}), S_OK);
    ASSERT_EQ(Call(101, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, -7);

    ASSERT_EQ(Put(102, {Variant::String("Grüße")}), S_OK);
    // Combining the get and method flags still reads the property.
    ASSERT_EQ(Call(102, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(Utf8FromBstr(r.bstrVal), "Grüße");

    ASSERT_EQ(Put(103, {Variant::String("200")}), S_OK); // coerced from text
    // The stored byte shows that the text 200 became the number 200, which lies inside UI1's range
    // of 0 to 255.
    EXPECT_EQ(obj->level, 200);
    ASSERT_EQ(Call(103, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_UI1);

    // The arguments go in as I4 then I2 and are coerced to Combine's short A and long B.
    ASSERT_EQ(Call(104, DISPATCH_METHOD, {Variant::I4(3), Variant::I2(4)}, &r), S_OK);
    EXPECT_EQ(r.lVal, 3004); // declared order: A then B

    ASSERT_EQ(Call(105, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);

    ASSERT_EQ(Call(107, DISPATCH_METHOD, {Variant::Bytes({5, 6, 7})}), S_OK);
    ASSERT_EQ(Call(106, DISPATCH_METHOD, {}, &r), S_OK);
    ASSERT_EQ(r.vt, VT_ARRAY | VT_UI1);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(BytesFromVariant(r, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{5, 6, 7}));

    ASSERT_EQ(Put(109, {Variant::I4(2), Variant::I2(-9)}), S_OK); // indexed put: index, then the value
    EXPECT_EQ(obj->cells[2], -9);
    ASSERT_EQ(Call(109, DISPATCH_PROPERTYGET, {Variant::I4(2)}, &r), S_OK);
    EXPECT_EQ(r.iVal, -9);

    // Self returns the object itself as VT_DISPATCH, with a reference added.
    ASSERT_EQ(Call(110, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_DISPATCH);
    EXPECT_EQ(r.pdispVal, static_cast<IDispatch*>(obj.get()));
    // Clearing r releases that reference so that TearDown's count can reach zero.
    r = Variant();

    ASSERT_EQ(Call(101, DISPATCH_PROPERTYGET, {}, nullptr), S_OK); // no place for the result: dropped
}

// One refused Invoke. The arguments come from a function so each test gets fresh Variants;
// putNamed works as in Call, and ~0u in argErr means the failing position is not checked.
struct BadCall {
    const char* name;
    DISPID id;
    WORD flags;
    std::vector<Variant> (*args)();
    bool putNamed;
    HRESULT hr;
    UINT argErr; // checked when not ~0u
};

class DispatchErrors : public Dispatch, public ::testing::WithParamInterface<BadCall> {};

TEST_P(DispatchErrors, FailWithTheStandardCode)
{
    const BadCall& c = GetParam();
    UINT argErr = ~0u;
    Variant r;
    EXPECT_EQ(Call(c.id, c.flags, c.args(), &r, c.putNamed, &argErr), c.hr);
    if (c.argErr != ~0u) {
        EXPECT_EQ(argErr, c.argErr);
    }
    // A failed Invoke must leave the result variant untouched as VT_EMPTY.
    EXPECT_EQ(r.vt, VT_EMPTY);
}

// Dispids 0 and 999 have no table entry, and Flag has no put. Number is a property, so a bare
// method flag misses it. Combine needs two arguments and Number's get takes none. 256 is one past
// a byte's range, Null is not turned into text, and the put cases report 0, the value's position.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchErrors,
    ::testing::Values(
        BadCall{"DispIdZero", 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD,
                [] { return std::vector<Variant>{}; }, false, DISP_E_MEMBERNOTFOUND, ~0u},
        BadCall{"UnknownDispId", 999, DISPATCH_METHOD, [] { return std::vector<Variant>{}; }, false,
                DISP_E_MEMBERNOTFOUND, ~0u},
        BadCall{"PutOfReadOnly", 105, DISPATCH_PROPERTYPUT,
                [] { return std::vector<Variant>{Variant::I4(1)}; }, true, DISP_E_MEMBERNOTFOUND, ~0u},
        BadCall{"MethodFlagOnProperty", 101, DISPATCH_METHOD, [] { return std::vector<Variant>{}; }, false,
                DISP_E_MEMBERNOTFOUND, ~0u},
        BadCall{"TooFewArguments", 104, DISPATCH_METHOD, [] { return std::vector<Variant>{Variant::I4(1)}; },
                false, DISP_E_BADPARAMCOUNT, ~0u},
        BadCall{"TooManyArguments", 101, DISPATCH_PROPERTYGET,
                [] { return std::vector<Variant>{Variant::I4(1)}; }, false, DISP_E_BADPARAMCOUNT, ~0u},
        BadCall{"TextForNumber", 104, DISPATCH_METHOD,
                [] {
                    // Reversed, this becomes {1, "x"}, so the bad text for A is reported at rgvarg
                    // index 1.
                    return std::vector<Variant>{Variant::String("x"), Variant::I4(1)};
                },
                false, DISP_E_TYPEMISMATCH, 1u},
        BadCall{"ByteOverflow", 103, DISPATCH_PROPERTYPUT,
                [] { return std::vector<Variant>{Variant::I4(256)}; }, true, DISP_E_OVERFLOW, 0u},
        BadCall{"NullForText", 102, DISPATCH_PROPERTYPUT,
                [] { return std::vector<Variant>{Variant::Null()}; }, true, DISP_E_TYPEMISMATCH, 0u},
        BadCall{"PutWithoutNamedValue", 101, DISPATCH_PROPERTYPUT,
                [] { return std::vector<Variant>{Variant::I4(1)}; }, false, DISP_E_PARAMNOTFOUND, 0u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dispatch, NamedArgumentsOnlyForPuts)
{
    Variant arg = Variant::I4(1);
    // Naming argument 0 on a get is refused, because only a put's DISPID_PROPERTYPUT may be named.
    DISPID named = 0;
    DISPPARAMS dp{&arg, &named, 1, 1};
    EXPECT_EQ(obj->Invoke(109, IID_NULL, 0, DISPATCH_PROPERTYGET, &dp, nullptr, nullptr, nullptr),
              DISP_E_NONAMEDARGS);
    // The interface check fails here even though no DISPPARAMS is given at all.
    EXPECT_EQ(obj->Invoke(101, IID_IUnknown, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
}

TEST_F(Dispatch, FailingMemberFillsExceptionInfo)
{
    EXCEPINFO ei;
    // When an EXCEPINFO is supplied, the member's failure is reported as DISP_E_EXCEPTION and the
    // member's own code moves into scode.
    ASSERT_EQ(Call(108, DISPATCH_METHOD, {}, nullptr, false, nullptr, &ei), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, E_UNEXPECTED);
    EXPECT_EQ(Utf8FromBstr(ei.bstrDescription), "no device");
    EXPECT_EQ(Utf8FromBstr(ei.bstrSource), "sample");
    // The strings in EXCEPINFO belong to the caller, so the test frees all three.
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);

    // Without a place for it the member's own result comes back and the error information stays.
    EXPECT_EQ(Call(108, DISPATCH_METHOD, {}), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "no device");
}

TEST_F(Dispatch, QueryInterfaceGivesOneIdentity)
{
    ComPtr<IUnknown> a, b;
    ComPtr<IDispatch> d;
    // Asking for IUnknown directly and asking through the IDispatch pointer must give the same
    // pointer.
    ASSERT_EQ(obj->QueryInterface(IID_IUnknown, a.putVoid()), S_OK);
    ASSERT_EQ(obj.As(d), S_OK);
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, b.putVoid()), S_OK);
    EXPECT_EQ(a.get(), b.get());
    ComPtr<IClassFactory> none;
    // A failed query leaves the out pointer null.
    EXPECT_EQ(obj.As(none), E_NOINTERFACE);
    EXPECT_EQ(none.get(), nullptr);
    // The queries add references to the one Sample but create no new object.
    EXPECT_EQ(g_module.Objects(), 1);
}

TEST(TypeLibraryText, DescribesInterfacesEnumsAndClasses)
{
    static constexpr EnumValue values[] = {{"SAMPLE_A", 0}, {"SAMPLE_B", 100}};
    static constexpr EnumInfo enums[] = {{"SAMPLEKIND", values}};
    static const InterfaceInfo* const itfs[] = {&kSampleInfo};
    static const CoClassInterface parts[] = {{&kSampleInfo, true, false}};
    static const CoClassInfo classes[] = {
        {"Sample", MakeGuid("11111111-2222-3333-4444-555555555555"), "Sample Object", false, parts}};
    TypeLibInfo lib{"samplelib",
                    MakeGuid("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"),
                    "Sample Library",
                    1,
                    0,
                    0x409,
                    "stdole2.tlb",
                    enums,
                    itfs,
                    classes};
    // The checks look for fragments of the generated text, so indentation and line breaks are part
    // of what is tested.
    std::string text = FormatTypeLibrary(lib);
    EXPECT_NE(text.find("uuid(AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE),\n  version(1.0),\n  lcid(0x409)"),
              std::string::npos);
    EXPECT_NE(text.find("library samplelib\n{\n  importlib(\"stdole2.tlb\");"), std::string::npos);
    EXPECT_NE(text.find("    SAMPLE_B = 100\n  } SAMPLEKIND;"), std::string::npos);
    EXPECT_NE(text.find("interface ISample : IDispatch"), std::string::npos);
    // Dispid 101 is printed as eight hex digits, 0x00000065.
    EXPECT_NE(text.find("[propput, id(0x00000065)]\n    HRESULT Number([in] long value);"),
              std::string::npos);
    EXPECT_NE(text.find("HRESULT Combine([in] short A, [in] long B, [out, retval] long* Value);"),
              std::string::npos);
    // The false flag in the class entry appears as noncreatable, and the interface entry appears
    // as the default interface.
    EXPECT_NE(text.find("    noncreatable,\n    helpstring(\"Sample Object\")\n  ]\n  coclass Sample\n  {\n"
                        "    [default] interface ISample;"),
              std::string::npos);
}
