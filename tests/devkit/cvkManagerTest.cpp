// The manager object: products list, connection point, event fan-out and the
// decoding of command reports; the product object without a device; the
// type library's tables and text.
#include "cvkTestSupport.h"

#include "common/TestEnv.h"
#include "devkit/cvkTypeLib.h"
#include "devkit/ucvManager.h"
#include "devkit/ucvProduct.h"
#include "devkit/ucvProducts.h"

using namespace tvxcom;
using namespace cvk;

namespace {

struct Event {
    DISPID id;
    ComPtr<IDispatch> product;
    LONG uid;
    std::vector<LONG> numbers;
};

// A client's sink for IcvManagerEvents.
class EventSink final : public ComObject<EventSink, IDispatch> {
public:
    explicit EventSink(std::vector<Event>* log, HRESULT result = S_OK)
        : ComObject(nullptr), log_(log), result_(result)
    {
    }
    void* QueryExtra(REFIID riid)
    {
        return riid == IcvManagerEvents::iid ? static_cast<IDispatch*>(this) : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override
    {
        Event e{id, nullptr, -1, {}};
        VARIANT& first = dp->rgvarg[dp->cArgs - 1];
        EXPECT_EQ(first.vt, VT_DISPATCH);
        e.product = ComPtr<IDispatch>(first.pdispVal);
        ComPtr<IcvProduct> p;
        if (first.pdispVal && SUCCEEDED(first.pdispVal->QueryInterface(IcvProduct::iid, p.putVoid()))) {
            p->get_UID(&e.uid);
        }
        for (UINT i = dp->cArgs - 1; i-- > 0;) {
            EXPECT_EQ(dp->rgvarg[i].vt, VT_I4);
            e.numbers.push_back(dp->rgvarg[i].lVal);
        }
        log_->push_back(e);
        return result_;
    }

private:
    std::vector<Event>* log_;
    HRESULT result_;
};

class Manager : public KitObjects {
protected:
    void TearDown() override
    {
        for (DWORD c : cookies)
            cp->Unadvise(c);
        log.clear();
        cp.reset();
        manager.reset();
        KitObjects::TearDown();
    }
    void Connect(HRESULT result = S_OK)
    {
        if (!cp) {
            ASSERT_EQ(manager->FindConnectionPoint(IcvManagerEvents::iid, cp.put()), S_OK);
        }
        auto* sink = new EventSink(&log, result);
        DWORD cookie = 0;
        ASSERT_EQ(cp->Advise(sink->Identity(), &cookie), S_OK);
        sink->Release();
        cookies.push_back(cookie);
    }
    TcvManager::ProductMaker Products()
    {
        return [this] { return static_cast<IcvProduct*>(TcvProduct::Create(manager.get(), nullptr)); };
    }
    static TJoystickReports Report(uint16_t type, uint16_t payload, uint16_t mask)
    {
        TJoystickReports r;
        r.SetCmdType(type);
        r.SetPayload(payload);
        r.SetBtnMask(mask);
        return r;
    }
    ComPtr<TcvManager> manager = ComPtr<TcvManager>::Adopt(TcvManager::Create());
    ComPtr<IConnectionPoint> cp;
    std::vector<DWORD> cookies;
    std::vector<Event> log;
};

} // namespace

struct ReportCase {
    const char* name;
    uint16_t type, payload, mask;
    DISPID event; // 0: none
    std::vector<LONG> numbers;
};

class CommandReports : public ::testing::TestWithParam<ReportCase> {};

TEST_P(CommandReports, DecodeIntoEventArguments)
{
    const ReportCase& c = GetParam();
    TJoystickReports r;
    r.SetCmdType(c.type);
    r.SetPayload(c.payload);
    r.SetReserved(0x5555);
    r.SetBtnMask(c.mask);
    std::optional<TcvReportEvent> e = DecodeCommandReport(r);
    if (c.event == 0) {
        EXPECT_FALSE(e.has_value());
        return;
    }
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->Event, c.event);
    std::vector<LONG> numbers{e->Arg1, e->Arg2};
    numbers.resize(size_t(e->Count));
    EXPECT_EQ(numbers, c.numbers);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandReports,
    ::testing::Values(
        ReportCase{"ButtonEvent", 0, 0x0102, 0x0004, DISPID_cvOnButtonEvent, {2, 3}},
        ReportCase{"ButtonEventWithoutButton", 0, 0x0001, 0x0000, DISPID_cvOnButtonEvent, {1, 0}},
        ReportCase{"ButtonEventLowestBitWins", 0, 0x00FF, 0x8006, DISPID_cvOnButtonEvent, {255, 2}},
        ReportCase{"JoystickButtons", 0, 0, 0x8001, DISPID_cvOnJSButtonEvent, {-32767}},
        ReportCase{"JoystickReleased", 0, 0, 0, DISPID_cvOnJSButtonEvent, {0}},
        ReportCase{"VoiceCommandNegative", 1, 0xFFFF, 0, DISPID_cvOnVoiceCommand, {-1, 0}},
        ReportCase{"VoiceCommand", 1, 7, 0x0003, DISPID_cvOnVoiceCommand, {7, 0}},
        ReportCase{"MicSleep", 2, 3, 0, DISPID_cvOnMicControl, {3, 0}},
        ReportCase{"MicLowByteSigned", 2, 0x01FF, 0, DISPID_cvOnMicControl, {-1, 0}},
        ReportCase{"UnknownType", 3, 1, 1, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Manager, NoSinkRaisesNothing)
{
    EXPECT_EQ(manager->RaiseReport(Report(0, 0x0102, 4), Products()), S_OK);
    EXPECT_TRUE(log.empty());
}

TEST_F(Manager, EverySinkGetsItsOwnProductObject)
{
    Connect();
    Connect();
    ASSERT_EQ(manager->RaiseReport(Report(0, 0x0102, 0x0004), Products()), S_OK);
    ASSERT_EQ(log.size(), 2u);
    for (const Event& e : log) {
        EXPECT_EQ(e.id, DISPID_cvOnButtonEvent);
        EXPECT_EQ(e.numbers, (std::vector<LONG>{2, 3}));
    }
    EXPECT_NE(log[0].product.get(), log[1].product.get());
    EXPECT_EQ(log[0].uid, log[1].uid);

    log.clear();
    ASSERT_EQ(manager->RaiseEvent(DISPID_cvOnProductAdded, Products(), {}), S_OK);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(log[0].numbers.empty());
}

TEST_F(Manager, FailingSinkEndsThatEventOnly)
{
    Connect(E_FAIL);
    Connect();
    EXPECT_EQ(manager->RaiseReport(Report(1, 5, 0), Products()), E_FAIL);
    EXPECT_EQ(log.size(), 1u); // the second sink missed this one
    log.clear();
    manager->RaiseReport(Report(2, 1, 0), Products());
    EXPECT_EQ(log.size(), 1u); // and the failing sink ends the next one too, as it fails again

    cp->Unadvise(cookies.front());
    cookies.erase(cookies.begin());
    log.clear();
    EXPECT_EQ(manager->RaiseReport(Report(2, 1, 0), Products()), S_OK);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].id, DISPID_cvOnMicControl);
}

TEST_F(Manager, ProductsIsAListOfTheDevicesAtThatTime)
{
    ComPtr<IcvProducts> products;
    ASSERT_EQ(manager->get_Products(products.put()), S_OK);
    LONG count = -1;
    ASSERT_EQ(products->get_Count(&count), S_OK);
    EXPECT_EQ(count, 0); // no device link yet
    ComPtr<IcvManager> back;
    ASSERT_EQ(products->get_Manager(back.put()), S_OK);
    EXPECT_EQ(back.get(), static_cast<IcvManager*>(manager.get()));

    // Item outside 0 to Count-1 fails with a list index error.
    ComPtr<IcvProduct> p;
    EXPECT_EQ(products->get_Item(0, p.put()), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "List index out of bounds (0)");
    ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(products.As(sei), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IcvProducts::iid), S_OK);

    Variant r;
    ASSERT_EQ(InvokeWith(products.get(), 201, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 0);
    EXPECT_EQ(InvokeWith(products.get(), 202, DISPATCH_PROPERTYGET, {Variant::I4(-1)}, &r), E_UNEXPECTED);
}

TEST_F(Manager, ProductListKeepsItsProducts)
{
    std::vector<ComPtr<IcvProduct>> items;
    items.push_back(ComPtr<IcvProduct>::Adopt(TcvProduct::Create(manager.get(), nullptr)));
    items.push_back(ComPtr<IcvProduct>::Adopt(TcvProduct::Create(manager.get(), nullptr)));
    IcvProduct* second = items[1].get();
    auto list = ComPtr<IcvProducts>::Adopt(TcvProducts::Create(manager.get(), std::move(items)));
    LONG count = 0;
    list->get_Count(&count);
    EXPECT_EQ(count, 2);
    ComPtr<IcvProduct> p;
    ASSERT_EQ(list->get_Item(1, p.put()), S_OK);
    EXPECT_EQ(p.get(), second);
    EXPECT_EQ(list->get_Item(2, p.put()), E_UNEXPECTED);
}

TEST_F(Manager, ConnectionPointQueries)
{
    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(manager.As(cpc), S_OK);
    ComPtr<IConnectionPoint> other;
    EXPECT_EQ(cpc->FindConnectionPoint(IcvManager::iid, other.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(IcvManagerEvents::iid, other.put()), S_OK);
    DWORD cookie = 0;
    ComPtr<IDispatch> notASink;
    ASSERT_EQ(manager.As(notASink), S_OK);
    EXPECT_EQ(other->Advise(notASink.get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(other->Unadvise(42), CONNECT_E_NOCONNECTION);
}

// A product object whose device is gone (every product object, until the device link is built in).
TEST_F(Manager, ProductWithoutDeviceAnswersEmptyAndSucceeds)
{
    auto product = ComPtr<IcvProduct>::Adopt(TcvProduct::Create(manager.get(), nullptr));
    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(product->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    Bstr text;
    EXPECT_EQ(product->get_Description(text.put()), S_OK);
    EXPECT_EQ(text.length(), 0u);
    ASSERT_NE(text.get(), nullptr);
    for (LONG index : {-1, 0, 10}) {
        EXPECT_EQ(product->get_LedDescription(index, text.put()), S_OK);
        EXPECT_EQ(text.utf8(), "");
    }
    LONG n = -1;
    EXPECT_EQ(product->get_ProductID(&n), S_OK);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(product->get_UID(&n), S_OK);
    EXPECT_EQ(n, 0);
    Variant data;
    EXPECT_EQ(product->GetDeviceActionsData(&data), S_OK);
    EXPECT_EQ(data.vt, VT_NULL);
    EXPECT_EQ(product->SetDeviceActionsData(Variant::Bytes({1, 2, 3})), S_OK);
    EXPECT_EQ(product->SetDeviceActionsData(Variant::I4(1)), S_OK);
    EXPECT_EQ(product->UpdateLed(0, CVLC_RED, 0x1FF), S_OK);
    ComPtr<IcvProduct> restored;
    EXPECT_EQ(product->RestoreFactoryActions(restored.put()), S_OK);
    EXPECT_EQ(restored.get(), nullptr);
    ComPtr<IcvManager> m;
    EXPECT_EQ(product->get_Manager(m.put()), S_OK);
    EXPECT_EQ(m.get(), static_cast<IcvManager*>(manager.get()));

    Variant r;
    ASSERT_EQ(InvokeWith(product.get(), 220, DISPATCH_METHOD, {}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_NULL);
    ASSERT_EQ(InvokeWith(product.get(), 213, DISPATCH_PROPERTYGET, {Variant::I4(10)}, &r), S_OK);
    EXPECT_EQ(r.vt, VT_BSTR);
    EXPECT_EQ(
        InvokeWith(product.get(), 225, DISPATCH_METHOD, {Variant::I4(0), Variant::I4(4), Variant::I4(1)}),
        S_OK);
}

// ---------------------------------------------------------------- type library

TEST(TypeLibrary, DualMembersSitAtTheirPositions)
{
    for (const InterfaceInfo* itf : TypeLibrary().interfaces) {
        if (itf->kind != InterfaceKind::Dual) continue;
        for (size_t i = 0; i < itf->members.size(); ++i)
            EXPECT_EQ(itf->members[i].vtableSlot(), ptrdiff_t(7 + i))
                << itf->name << " " << itf->members[i].name;
    }
}

TEST(TypeLibrary, DispIdsStartAt201AndNoneIsTheDefault)
{
    for (const InterfaceInfo* itf : TypeLibrary().interfaces) {
        DISPID lowest = 1000;
        for (const MemberInfo& m : itf->members) {
            EXPECT_NE(m.dispid, 0) << itf->name;
            lowest = std::min(lowest, m.dispid);
            for (const MemberInfo& o : itf->members) { // one get, one put, or one method per DispID
                if (&o != &m && o.dispid == m.dispid) {
                    EXPECT_NE(o.kind, m.kind) << itf->name << " " << m.name;
                }
            }
        }
        EXPECT_EQ(lowest, 201) << itf->name;
    }
}

TEST(TypeLibrary, TextMatchesTheGoldenFile)
{
    std::string golden = tvxtest::ReadFile(tvxtest::Fixture("../devkit/cvk.idl"));
    EXPECT_EQ(TypeLibText(), golden);
    EXPECT_STREQ(DllGetTypeLibResource(1), golden.c_str());
    EXPECT_EQ(DllGetTypeLibResource(2), nullptr);
}

TEST(TypeLibrary, NonConsecutiveEnumerationsKeepTheirValues)
{
    EXPECT_EQ(CVAC_WILDCARD, 18);
    EXPECT_EQ(CVAC_DSP, 19);
    EXPECT_EQ(CVCM_BUTTONEVENT, 100);
    EXPECT_EQ(CVVL_SETLEVEL, 3);
    EXPECT_EQ(CVVL_TOGGLE, 4);
    static_assert(sizeof(CVOBJECTTYPE) == 4 && sizeof(CVLEDCOLOR) == 4);
}
