// The action list and action objects: binding by position, Invoke by DispID,
// the validity rules, range guards, failures and reference counts.
#include "cvkTestSupport.h"

#include <cstring>
#include <fstream>

#include "common/TestEnv.h"
#include "devkit/cvkTypeLib.h"
#include "devkit/ucvActions.h"

using namespace tvxcom;
using namespace cvk;

namespace {

// Each test starts with an empty list created for it.
class Actions : public KitObjects {
protected:
    void TearDown() override
    {
        // The fixture's list reference is released before the base teardown runs.
        list.reset();
        KitObjects::TearDown();
    }
    ComPtr<IcvAction> Add(CVOBJECTTYPE type = CVOB_BUTTON)
    {
        ComPtr<IcvAction> a;
        // Each Add appends one action and hands back a new object for it.
        EXPECT_EQ(list->Add(type, a.put()), S_OK);
        return a;
    }
    ComPtr<IcvAction> Item(LONG i)
    {
        ComPtr<IcvAction> a;
        // An index outside the list still returns S_OK, with a null object.
        EXPECT_EQ(list->get_Item(i, a.put()), S_OK);
        return a;
    }
    LONG Count()
    {
        // The -1 sentinel shows a call that failed to write the count.
        LONG n = -1;
        EXPECT_EQ(list->get_Count(&n), S_OK);
        return n;
    }
    static bool Valid(IcvAction* a)
    {
        // Seeded with 7, neither true nor false, so an unwritten value is not read as false.
        VARIANT_BOOL v = 7;
        EXPECT_EQ(a->get_IsValid(&v), S_OK);
        return v == VARIANT_TRUE;
    }
    static LONG Uid(IcvAction* a)
    {
        // 0 is a real answer for a gone action, so -1 marks an unwritten one.
        LONG v = -1;
        EXPECT_EQ(a->get_UID(&v), S_OK);
        return v;
    }
    static std::string AsString(IcvAction* a)
    {
        Bstr s;
        EXPECT_EQ(a->get_AsString(s.put()), S_OK);
        return s.utf8();
    }
    Variant Raw()
    {
        Variant v;
        EXPECT_EQ(list->GetRawData(&v), S_OK);
        return v;
    }
    static std::vector<uint8_t> Bytes(const VARIANT& v)
    {
        // Fails the test if the variant is not a byte array.
        std::vector<uint8_t> b;
        EXPECT_TRUE(BytesFromVariant(v, b));
        return b;
    }
    // Adopt takes the reference Create returns; the lifetime test shows the object count reaching
    // zero once all references go.
    ComPtr<IcvActions> list = ComPtr<IcvActions>::Adopt(TcvActions::Create());
};

} // namespace

// ---------------------------------------------------------------- positions

TEST_F(Actions, BindingByPositionReachesTheSpecifiedMembers)
{
    // IcvActions position 8 is Add; IcvAction position 37 is the put of
    // VolSpeakerIncrement, 36 its get, 50 the get of IsValid, 49 Delete.
    using AddFn = HRESULT (*)(void*, CVOBJECTTYPE, IcvAction**);
    using PutShort = HRESULT (*)(void*, SHORT);
    using GetShort = HRESULT (*)(void*, SHORT*);
    using GetBool = HRESULT (*)(void*, VARIANT_BOOL*);
    using Method = HRESULT (*)(void*);
    // Slots count the seven IUnknown and IDispatch entries first, and positions count from 1, so
    // position p is slot 7 + p − 1.
    IcvAction* raw = nullptr;
    // Calls Add through the vtable directly, proving that slot is Add and that it appends.
    ASSERT_EQ(Slot<AddFn>(list.get(), 7 + 8 - 1)(list.get(), CVOB_SPEAKER, &raw), S_OK);
    // Takes the reference Add returned, so the raw pointer is released with the ComPtr.
    auto a = ComPtr<IcvAction>::Adopt(raw);
    EXPECT_EQ(Count(), 1);

    // A value put through slot 43 reads back through the named getter and through slot 42, so both
    // slots hit the same field.
    ASSERT_EQ(Slot<PutShort>(raw, 7 + 37 - 1)(raw, -6), S_OK);
    SHORT inc = 0;
    ASSERT_EQ(a->get_VolSpeakerIncrement(&inc), S_OK);
    EXPECT_EQ(inc, -6);
    inc = 0;
    ASSERT_EQ(Slot<GetShort>(raw, 7 + 36 - 1)(raw, &inc), S_OK);
    EXPECT_EQ(inc, -6);

    VARIANT_BOOL valid = 0;
    ASSERT_EQ(Slot<GetBool>(raw, 7 + 50 - 1)(raw, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_TRUE);
    // The Delete slot removes the action from the list and turns IsValid false.
    ASSERT_EQ(Slot<Method>(raw, 7 + 49 - 1)(raw), S_OK);
    ASSERT_EQ(Slot<GetBool>(raw, 7 + 50 - 1)(raw, &valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    EXPECT_EQ(Count(), 0);
}

// ---------------------------------------------------------------- Invoke

TEST_F(Actions, InvokeEveryKindOfMember)
{
    Variant r;
    // Method with an enumeration argument and an object result.
    ASSERT_EQ(InvokeWith(list.get(), 209, DISPATCH_METHOD, {Variant::I4(CVOB_LED)}, &r), S_OK);
    ASSERT_EQ(r.vt, VT_DISPATCH);
    ComPtr<IcvAction> led;
    ASSERT_EQ(r.pdispVal->QueryInterface(IcvAction::iid, led.putVoid()), S_OK);
    IDispatch* a = led.get();

    // Property puts and gets of each type.
    ASSERT_EQ(InvokeWith(a, 205, DISPATCH_PROPERTYPUT, {Variant::I4(CVAC_LED)}), S_OK);
    ASSERT_EQ(InvokeWith(a, 206, DISPATCH_PROPERTYPUT, {Variant::UI1(2)}), S_OK);
    // Text is coerced to the property's integer type; 4 reads back as CVLC_RED.
    ASSERT_EQ(InvokeWith(a, 207, DISPATCH_PROPERTYPUT, {Variant::String("4")}), S_OK); // coerced text
    ASSERT_EQ(InvokeWith(a, 207, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I4);
    EXPECT_EQ(r.lVal, CVLC_RED);
    ASSERT_EQ(InvokeWith(a, 206, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_UI1);
    EXPECT_EQ(r.bVal, 2);
    ASSERT_EQ(InvokeWith(a, 223, DISPATCH_PROPERTYPUT, {Variant::I2(-3)}), S_OK);
    ASSERT_EQ(InvokeWith(a, 223, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_I2);
    EXPECT_EQ(r.iVal, -3);
    ASSERT_EQ(InvokeWith(a, 234, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BOOL);
    EXPECT_EQ(r.boolVal, VARIANT_TRUE);
    ASSERT_EQ(InvokeWith(a, 226, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    // AsString describes the action from the values put above.
    EXPECT_EQ(Utf8FromBstr(r.bstrVal), "Turn on LED 3 set color to Red");

    // Indexed property: index first, then the value.
    ASSERT_EQ(InvokeWith(a, 211, DISPATCH_PROPERTYPUT, {Variant::I4(5), Variant::UI1(0x2C)}), S_OK);
    ASSERT_EQ(InvokeWith(a, 211, DISPATCH_PROPERTYGET, {Variant::I4(5)}, &r), S_OK);
    EXPECT_EQ(r.bVal, 0x2C);

    // Text property.
    ComPtr<IcvAction> text = Add();
    ASSERT_EQ(InvokeWith(text.get(), 205, DISPATCH_PROPERTYPUT, {Variant::I4(CVAC_STRING)}), S_OK);
    // DispID 202 on an action is its text, once the action type is CVAC_STRING.
    ASSERT_EQ(InvokeWith(text.get(), 202, DISPATCH_PROPERTYPUT, {Variant::String("Hi there\n!")}), S_OK);
    ASSERT_EQ(InvokeWith(text.get(), 202, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(Utf8FromBstr(r.bstrVal), "Hi there!"); // the line feed has no code

    // Collection members, counts, raw data out and in.
    ASSERT_EQ(InvokeWith(list.get(), 201, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 2);
    ASSERT_EQ(InvokeWith(list.get(), 208, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 3); // the 9-character text takes two records
    ASSERT_EQ(InvokeWith(list.get(), 202, DISPATCH_PROPERTYGET, {Variant::I4(1)}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_DISPATCH);
    // DispID 206 on the list takes two positions and swaps them.
    ASSERT_EQ(InvokeWith(list.get(), 206, DISPATCH_METHOD, {Variant::I4(0), Variant::I4(1)}), S_OK);
    // DispID 210 returns the records as a byte array.
    ASSERT_EQ(InvokeWith(list.get(), 210, DISPATCH_METHOD, {}, &r), S_OK);
    ASSERT_EQ(r.vt, VT_ARRAY | VT_UI1);
    std::vector<uint8_t> raw = Bytes(r);
    EXPECT_EQ(raw.size(), size_t(2 * 12 + 12 + 2 * 12)); // the zero tail copies the first action's size
    EXPECT_EQ(raw[3], CVAC_STRING);                      // exchanged: the text action comes first

    auto other = ComPtr<IcvActions>::Adopt(TcvActions::Create());
    // DispID 211 loads a block into a second list, which then gives back the same bytes.
    ASSERT_EQ(InvokeWith(other.get(), 211, DISPATCH_METHOD, {Variant(r)}), S_OK);
    Variant back;
    ASSERT_EQ(other->GetRawData(&back), S_OK);
    EXPECT_EQ(Bytes(back), raw);
    ASSERT_EQ(InvokeWith(other.get(), 207, DISPATCH_METHOD, {}), S_OK); // Clear
    LONG n = -1;
    other->get_Count(&n);
    EXPECT_EQ(n, 0);

    // Files by name.
    tvxtest::TempDir dir;
    std::string file = (dir / "list.cpo").string();
    // 205 saves the list to a file by name and 204 loads it into the other list.
    ASSERT_EQ(InvokeWith(list.get(), 205, DISPATCH_METHOD, {Variant::String(file)}), S_OK);
    ASSERT_EQ(InvokeWith(other.get(), 204, DISPATCH_METHOD, {Variant::String(file)}), S_OK);
    back = Variant(); // an [out] VARIANT is written over, not cleared
    ASSERT_EQ(other->GetRawData(&back), S_OK);
    EXPECT_EQ(Bytes(back), raw);

    // Method without arguments.
    ASSERT_EQ(InvokeWith(a, 233, DISPATCH_METHOD, {}), S_OK);
    ASSERT_EQ(InvokeWith(a, 234, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.boolVal, VARIANT_FALSE);
}

TEST_F(Actions, InvokeRejectsWhatTheTableDoesNotAllow)
{
    ComPtr<IcvAction> a = Add();
    Variant r;
    UINT argErr = 99;
    for (IDispatch* d : {static_cast<IDispatch*>(list.get()), static_cast<IDispatch*>(a.get())}) {
        // DispID 0 and 240 are no members on either interface, for gets, puts and methods alike.
        EXPECT_EQ(InvokeWith(d, 0, DISPATCH_PROPERTYGET | DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(InvokeWith(d, 0, DISPATCH_PROPERTYPUT, {Variant::I4(1)}), DISP_E_MEMBERNOTFOUND);
        EXPECT_EQ(InvokeWith(d, 240, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
    }
    // 201 on an action has a get but no put.
    EXPECT_EQ(InvokeWith(a.get(), 201, DISPATCH_PROPERTYPUT, {Variant::I4(1)}),
              DISP_E_MEMBERNOTFOUND); // read only
    // Missing arguments give DISP_E_BADPARAMCOUNT: the indexed get needs an index, swapping needs
    // two positions and clearing takes none.
    EXPECT_EQ(InvokeWith(a.get(), 211, DISPATCH_PROPERTYGET, {}, &r), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(InvokeWith(list.get(), 206, DISPATCH_METHOD, {Variant::I4(0)}), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(InvokeWith(list.get(), 207, DISPATCH_METHOD, {Variant::I4(0)}), DISP_E_BADPARAMCOUNT);
    // 300 does not fit a byte, and argErr names the offending argument as index 0.
    EXPECT_EQ(InvokeWith(a.get(), 206, DISPATCH_PROPERTYPUT, {Variant::I4(300)}, nullptr, &argErr),
              DISP_E_OVERFLOW);
    EXPECT_EQ(argErr, 0u);
    EXPECT_EQ(InvokeWith(list.get(), 206, DISPATCH_METHOD, {Variant::String("one"), Variant::I4(0)}, nullptr,
                         &argErr),
              DISP_E_TYPEMISMATCH);
    // The string meant for the first position is rejected, with argErr reporting its place in
    // rgvarg.
    EXPECT_EQ(argErr, 1u); // the first argument sits last in rgvarg
    EXPECT_EQ(InvokeWith(list.get(), 209, DISPATCH_METHOD, {Variant::Bytes({1})}, &r), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(InvokeWith(list.get(), 204, DISPATCH_METHOD, {Variant::Null()}), DISP_E_TYPEMISMATCH);
    // None of the rejected calls changed the list: the one action from the start remains.
    EXPECT_EQ(Count(), 1);
}

TEST_F(Actions, NamesResolveToTheirDispIds)
{
    struct {
        IDispatch* d;
        const char16_t* name;
        DISPID id;
    } cases[] = {
        {list.get(), u"SetRawData", 211}, {list.get(), u"item", 202}, {list.get(), u"LoadFromFile", 204}};
    for (auto& c : cases) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
        DISPID id = 0;
        EXPECT_EQ(c.d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, c.id);
    }
    ComPtr<IcvAction> a = Add();
    const char16_t* actionNames[] = {u"UID", u"AsString", u"CmdButtonEvent", u"VolMicLevel",
                                     u"CmdButtonMask"};
    DISPID expected[] = {209, 231, 217, 220, 239};
    for (size_t i = 0; i < 5; ++i) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(actionNames[i])};
        DISPID id = 0;
        EXPECT_EQ(a->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
        EXPECT_EQ(id, expected[i]);
    }
}

// ---------------------------------------------------------------- list edge cases

TEST_F(Actions, ItemOutsideTheListGivesNoObject)
{
    Add();
    ComPtr<IcvAction> a;
    // Past the end, negative and far out all give S_OK with a null object rather than an error.
    for (LONG i : {1, -1, 1000}) {
        EXPECT_EQ(list->get_Item(i, a.put()), S_OK);
        EXPECT_EQ(a.get(), nullptr);
    }
    Variant r;
    ASSERT_EQ(InvokeWith(list.get(), 202, DISPATCH_PROPERTYGET, {Variant::I4(1)}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_DISPATCH);
    // Through Invoke the miss is a VT_DISPATCH holding null.
    EXPECT_EQ(r.pdispVal, nullptr);
}

TEST_F(Actions, NewObjectsPerRequestSameUidPerAction)
{
    ComPtr<IcvAction> a = Add(), b = Add();
    // Each request makes a new object, but objects for the same action share a non-zero UID.
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(Uid(a.get()), Uid(b.get()));
    ComPtr<IcvAction> first = Item(0), again = Item(0);
    EXPECT_NE(first.get(), again.get());
    EXPECT_EQ(Uid(first.get()), Uid(again.get()));
    EXPECT_EQ(Uid(first.get()), Uid(a.get()));
    EXPECT_NE(Uid(a.get()), 0);

    ComPtr<IcvActions> owner;
    // An action's owner is the very list object it came from.
    ASSERT_EQ(a->get_Actions(owner.put()), S_OK);
    EXPECT_EQ(owner.get(), list.get());
    LONG index = -1;
    ASSERT_EQ(b->get_Index(&index), S_OK);
    EXPECT_EQ(index, 1);
    // An object's index follows its action: after swapping positions 0 and 1, b reports 0 and
    // Item(0) has its UID.
    ASSERT_EQ(list->Exchange(0, 1), S_OK);
    ASSERT_EQ(b->get_Index(&index), S_OK);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(Uid(Item(0).get()), Uid(b.get()));
}

TEST_F(Actions, AddTakesTheLowByteOfTheObjectType)
{
    // Only the low byte is kept: 0x105 becomes 5, which is CVOB_SYSTEM, named "System".
    ComPtr<IcvAction> a = Add(CVOBJECTTYPE(0x105));
    CVOBJECTTYPE t = CVOB_NONE;
    ASSERT_EQ(a->get_ObjectType(&t), S_OK);
    EXPECT_EQ(t, CVOB_SYSTEM);
    Bstr name;
    ASSERT_EQ(a->get_ObjectName(name.put()), S_OK);
    EXPECT_EQ(name.utf8(), "System");
}

TEST_F(Actions, DeleteInvalidatesEveryObjectForTheAction)
{
    ComPtr<IcvAction> a = Add(), keep = Add();
    ComPtr<IcvAction> same = Item(0);
    // Deleting through one object invalidates every object for that action and zeroes their UID,
    // while other actions are untouched.
    ASSERT_EQ(same->Delete(), S_OK);
    EXPECT_FALSE(Valid(a.get()));
    EXPECT_FALSE(Valid(same.get()));
    EXPECT_TRUE(Valid(keep.get()));
    EXPECT_EQ(Count(), 1);
    EXPECT_EQ(Uid(a.get()), 0);
    // A second Delete on a gone action succeeds and removes nothing.
    EXPECT_EQ(a->Delete(), S_OK); // nothing left to delete
    EXPECT_EQ(Count(), 1);
}

// Every member of an action object that is gone: empty answers, no effect, success.
TEST_F(Actions, GoneActionAnswersEmptyAndSucceeds)
{
    // Values are set first, so the empty answers below come from the gone state, not from
    // defaults.
    ComPtr<IcvAction> a = Add(CVOB_LED);
    a->put_ActionType(CVAC_LED);
    a->put_LedColor(CVLC_BLUE);
    ASSERT_EQ(list->Clear(), S_OK);
    ASSERT_FALSE(Valid(a.get()));

    const InterfaceInfo& info = IcvActionInfo;
    // Walks every member in the interface's table, so a newly added member is covered too.
    for (const MemberInfo& m : info.members) {
        Variant r;
        std::vector<Variant> args;
        // Builds one argument per input parameter: BSTR gets "abc", UI1 gets 1, and every other
        // type gets I4 1.
        for (int k = 0; k < m.InCount(); ++k) {
            VARTYPE vt = m.params[size_t(k)].vt;
            args.push_back(vt == VT_BSTR  ? Variant::String("abc")
                           : vt == VT_UI1 ? Variant::UI1(1)
                                          : Variant::I4(1));
        }
        // Every member must succeed, including puts and methods, which do nothing.
        EXPECT_EQ(InvokeWith(a.get(), m.dispid, WORD(m.kind), std::move(args), &r), S_OK) << m.name;
        // Only property gets return a value to check.
        if (m.kind != MemberKind::PropGet) continue;
        switch (r.vt) {
        case VT_BSTR:
            EXPECT_EQ(SysStringLen(r.bstrVal), 0u) << m.name;
            break;
        case VT_I4:
            EXPECT_EQ(r.lVal, 0) << m.name;
            break;
        case VT_I2:
            EXPECT_EQ(r.iVal, 0) << m.name;
            break;
        case VT_UI1:
            EXPECT_EQ(r.bVal, 0) << m.name;
            break;
        case VT_BOOL:
            EXPECT_EQ(r.boolVal, VARIANT_FALSE) << m.name;
            break;
        case VT_DISPATCH:
            // The owner property still answers with the list, since the object keeps its list.
            EXPECT_EQ(r.pdispVal, static_cast<IDispatch*>(list.get())) << m.name;
            break;
        default:
            // Any other type means a getter answered with a type this loop does not expect.
            ADD_FAILURE() << m.name << " answered type " << r.vt;
        }
    }
    // Nothing the loop called added an action back to the list.
    EXPECT_EQ(Count(), 0);
}

TEST_F(Actions, ListChangesInvalidateItsActionObjects)
{
    // SetRawData with a block, with Null, with Empty; LoadFromFile.
    ComPtr<IcvAction> kb = Add(CVOB_BUTTON);
    kb->put_ActionType(CVAC_KEYBOARD);
    // The block comes from the current list, so reloading it keeps one action but still ends the
    // old object.
    Variant block = Raw();
    ASSERT_EQ(list->SetRawData(block), S_OK);
    EXPECT_FALSE(Valid(kb.get()));
    EXPECT_EQ(Count(), 1);

    kb = Item(0);
    // Null and, below, Empty both clear the list and invalidate its objects.
    ASSERT_EQ(list->SetRawData(Variant::Null()), S_OK);
    EXPECT_FALSE(Valid(kb.get()));
    EXPECT_EQ(Count(), 0);

    kb = Add();
    ASSERT_EQ(list->SetRawData(Variant()), S_OK);
    EXPECT_FALSE(Valid(kb.get()));
    EXPECT_EQ(Count(), 0);

    // Any other value leaves the list and its objects alone.
    kb = Add();
    // An integer or a string is accepted with S_OK but changes nothing.
    ASSERT_EQ(list->SetRawData(Variant::I4(12)), S_OK);
    ASSERT_EQ(list->SetRawData(Variant::String("abc")), S_OK);
    EXPECT_TRUE(Valid(kb.get()));
    EXPECT_EQ(Count(), 1);

    tvxtest::TempDir dir;
    Bstr file((dir / "one.cpo").string());
    ASSERT_EQ(list->SaveToFile(file.get()), S_OK);
    // Loading a file replaces the list, so even its own saved content invalidates the existing
    // object.
    ASSERT_EQ(list->LoadFromFile(file.get()), S_OK);
    EXPECT_FALSE(Valid(kb.get()));
    EXPECT_EQ(Count(), 1);
}

TEST_F(Actions, RawBlockRoundTripAndByReference)
{
    ComPtr<IcvAction> a = Add();
    a->put_ActionType(CVAC_KEYBOARD);
    a->put_KBLength(1);
    a->put_KBKeys(0, 0x04);
    std::vector<uint8_t> raw = Bytes(Raw());
    // One action is one 12-byte record plus a 12-byte zero tail: 24 bytes. Byte 0 is the object
    // type, byte 3 the action type, byte 5 the key count and byte 6 the first key.
    ASSERT_EQ(raw.size(), 24u);
    EXPECT_EQ(raw[0], CVOB_BUTTON);
    EXPECT_EQ(raw[3], CVAC_KEYBOARD);
    EXPECT_EQ(raw[5], 1);
    EXPECT_EQ(raw[6], 0x04);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 12, raw.end()), std::vector<uint8_t>(12, 0));
    LONG n = 0;
    // The tail is not counted: the device count is 1.
    list->get_DeviceActionCount(&n);
    EXPECT_EQ(n, 1);

    // A block handed by reference, as script hosts pass arrays.
    Variant block = Variant::Bytes(raw);
    VARIANT ref;
    VariantInit(&ref);
    ref.vt = VT_ARRAY | VT_UI1 | VT_BYREF;
    // The by-reference variant points at the array owned by block, which stays alive for the call.
    ref.pparray = &block.parray;
    auto other = ComPtr<IcvActions>::Adopt(TcvActions::Create());
    ASSERT_EQ(other->SetRawData(ref), S_OK);
    LONG count = 0;
    other->get_Count(&count);
    EXPECT_EQ(count, 1);

    list->Clear();
    // An empty list gives an empty array, with no zero tail.
    EXPECT_EQ(Bytes(Raw()).size(), 0u); // an empty list is an empty array
}

TEST_F(Actions, ArraysWithAnotherLowerBoundGiveTheirElements)
{
    // Counting from index 0 to the upper bound would read past the data of an
    // array whose lower bound is above 0; its elements are taken instead.
    ComPtr<IcvAction> a = Add(CVOB_MIC);
    a->put_ActionType(CVAC_MOUSE);
    std::vector<uint8_t> raw = Bytes(Raw());
    // The array's lower bound is 5, so its elements run from index 5 to 5 + size − 1.
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 5, ULONG(raw.size()));
    ASSERT_NE(psa, nullptr);
    // The bytes are written straight into the array's storage, so element 5 holds the first byte.
    std::memcpy(psa->pvData, raw.data(), raw.size());
    Variant shifted;
    shifted.vt = VT_ARRAY | VT_UI1;
    shifted.parray = psa;
    auto other = ComPtr<IcvActions>::Adopt(TcvActions::Create());
    ASSERT_EQ(other->SetRawData(shifted), S_OK);
    Variant back;
    ASSERT_EQ(other->GetRawData(&back), S_OK);
    // Every byte is read back, none skipped and none read past the end.
    EXPECT_EQ(Bytes(back), raw);
}

// ---------------------------------------------------------------- action members

TEST_F(Actions, RangeGuardsAndPassThroughOfCodes)
{
    ComPtr<IcvAction> a = Add();
    CVLEDCOLOR colour = CVLC_OFF;
    a->put_LedColor(CVLC_GREEN);
    // An out-of-range colour is accepted with S_OK and ignored: the earlier green remains.
    EXPECT_EQ(a->put_LedColor(CVLEDCOLOR(8)), S_OK);
    a->get_LedColor(&colour);
    EXPECT_EQ(colour, CVLC_GREEN); // 8 is no colour
    // 0x107 keeps its low byte, 7, which reads back as CVLC_WHITE.
    a->put_LedColor(CVLEDCOLOR(0x107));
    a->get_LedColor(&colour);
    EXPECT_EQ(colour, CVLC_WHITE);

    LONG mask = 0;
    SHORT index = 0;
    // Index 3 sets bit 2, giving mask 0x0004; -1 is ignored, leaving both mask and index.
    a->put_CmdButtonIndex(3);
    a->get_CmdButtonMask(&mask);
    EXPECT_EQ(mask, 0x0004);
    EXPECT_EQ(a->put_CmdButtonIndex(-1), S_OK);
    a->get_CmdButtonMask(&mask);
    EXPECT_EQ(mask, 0x0004);
    a->get_CmdButtonIndex(&index);
    EXPECT_EQ(index, 3);
    // The mask is kept as 16 bits and read back signed: 0x8001 gives -32767.
    a->put_CmdButtonMask(0x8001);
    a->get_CmdButtonMask(&mask);
    EXPECT_EQ(mask, -32767);

    std::string before = AsString(a.get());
    BYTE key = 9;
    // Key slot 6 is out of range: reading gives 0, and puts at 6 or -1 change nothing, as the
    // unchanged AsString shows.
    EXPECT_EQ(a->get_KBKeys(6, &key), S_OK);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(a->put_KBKeys(6, 0x1E), S_OK);
    EXPECT_EQ(a->put_KBKeys(-1, 0x1E), S_OK);
    EXPECT_EQ(AsString(a.get()), before);

    CVEVENTTYPE ev = CVEV_NONE;
    a->put_CmdButtonEvent(CVEV_HOLD);
    // Events 256 and -1 are ignored with S_OK; CVEV_HOLD stays.
    EXPECT_EQ(a->put_CmdButtonEvent(CVEVENTTYPE(256)), S_OK);
    EXPECT_EQ(a->put_CmdButtonEvent(CVEVENTTYPE(-1)), S_OK);
    a->get_CmdButtonEvent(&ev);
    EXPECT_EQ(ev, CVEV_HOLD);

    // Codes pass through unchanged: the record's 3 is toggle, whatever the enumeration calls it.
    CVVOLUMEACTION vol = CVVL_NONE;
    a->put_VolMicAction(CVVL_SETLEVEL);
    a->get_VolMicAction(&vol);
    EXPECT_EQ(vol, 3);
    CVCOMMANDTYPE cmd = CVCM_NONE;
    a->put_CmdType(CVCM_BUTTONEVENT);
    a->get_CmdType(&cmd);
    EXPECT_EQ(cmd, CVCM_BUTTONEVENT);
    // 0 reads back as CVCM_NONE, and the mic action 2 and voice ID -1 pass through unchanged.
    a->put_CmdType(CVCOMMANDTYPE(0));
    a->get_CmdType(&cmd);
    EXPECT_EQ(cmd, CVCM_NONE);
    CVMICACTIONTYPE mic = CVMA_NONE;
    a->put_CmdMicAction(CVMICACTIONTYPE(2));
    a->get_CmdMicAction(&mic);
    EXPECT_EQ(mic, 2);
    LONG voice = 0;
    a->put_CmdVoiceID(-1);
    a->get_CmdVoiceID(&voice);
    EXPECT_EQ(voice, -1);

    SHORT inc = 0;
    // Increments are signed and keep their sign: 7 and -3.
    a->put_VolSpeakerIncrement(7);
    a->get_VolSpeakerIncrement(&inc);
    EXPECT_EQ(inc, 7);
    a->put_VolMicIncrement(-3);
    a->get_VolMicIncrement(&inc);
    EXPECT_EQ(inc, -3);
    SHORT level = 0;
    a->put_VolSpeakerLevel(80);
    a->get_VolSpeakerLevel(&level);
    EXPECT_EQ(level, 80);
}

TEST_F(Actions, DescriptionsComeFromTheActionModel)
{
    ComPtr<IcvAction> a = Add(CVOB_LED);
    a->put_ObjectIndex(1);
    a->put_EventType(CVEV_PRESS);
    a->put_ActionType(CVAC_LED);
    Bstr s;
    a->get_ObjectName(s.put());
    EXPECT_EQ(s.utf8(), "LED1");
    a->get_ObjectDesc(s.put());
    EXPECT_EQ(s.utf8(), "LED");
    a->get_EventDesc(s.put());
    EXPECT_EQ(s.utf8(), "Press");
    a->get_ActionDesc(s.put());
    EXPECT_EQ(s.utf8(), "Led");
    a->get_ActionDetail(s.put());
    // The detail is worked out from the record; the LED colour was never set, so it reads as off.
    EXPECT_EQ(s.utf8(), "Turn LED1 off");
    // AsString is the 12-byte record in hex, two digits per byte, so the first pair is the object
    // type and the fourth the action type, as in the raw block.
    EXPECT_EQ(AsString(a.get()), "040101050000000000000000");
}

// ---------------------------------------------------------------- failures and lifetime

TEST_F(Actions, FailureGivesUnexpectedWithTheMessage)
{
    Add();
    Bstr missing("/nonexistent/folder/profile.cpo");
    // A failure returns E_UNEXPECTED and leaves a description naming the file, taken through
    // TakeErrorDescription.
    EXPECT_EQ(list->LoadFromFile(missing.get()), E_UNEXPECTED);
    std::string message = TakeErrorDescription();
    EXPECT_NE(message.find("profile.cpo"), std::string::npos) << message;
    EXPECT_EQ(Count(), 1); // the list is as it was and still usable
    EXPECT_EQ(list->SaveToFile(missing.get()), E_UNEXPECTED);
    EXPECT_FALSE(TakeErrorDescription().empty());

    EXCEPINFO ei{};
    std::vector<VARIANT> args{Variant::String("/nonexistent/folder/profile.cpo").release()};
    DISPPARAMS dp{args.data(), nullptr, 1, 0};
    // Through Invoke the same failure becomes DISP_E_EXCEPTION, with E_UNEXPECTED, the source
    // "cvk" and the message in the EXCEPINFO.
    EXPECT_EQ(list->Invoke(204, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, &ei, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(ei.scode, E_UNEXPECTED);
    EXPECT_EQ(Utf8FromBstr(ei.bstrSource), "cvk");
    EXPECT_NE(Utf8FromBstr(ei.bstrDescription).find("profile.cpo"), std::string::npos);
    // The caller owns the EXCEPINFO strings and must free them.
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrHelpFile);
    // The argument was released from its Variant wrapper, so it is cleared by hand.
    VariantClear(&args[0]);

    ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(list.As(sei), S_OK);
    // Error information is supported for the list interface only; the action interface answers
    // S_FALSE.
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IcvActions::iid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IcvAction::iid), S_FALSE);
}

TEST_F(Actions, ActionObjectsKeepTheirListAlive)
{
    ComPtr<IcvAction> a = Add();
    a->put_ActionType(CVAC_MOUSE);
    // The action object still holds the list, so the action stays valid and can reach its list
    // again.
    list.reset(); // the client lets go of the list
    EXPECT_TRUE(Valid(a.get()));
    ComPtr<IcvActions> back;
    ASSERT_EQ(a->get_Actions(back.put()), S_OK);
    LONG n = 0;
    back->get_Count(&n);
    EXPECT_EQ(n, 1);
    back.reset();
    // With the client's list references gone, two objects remain: the action object and the list
    // it holds.
    EXPECT_EQ(Module().Objects(), 2);
    a.reset(); // the last reference ends the action object and then the list
    // Releasing the action also frees the list, leaving no objects.
    EXPECT_EQ(Module().Objects(), 0);
}
