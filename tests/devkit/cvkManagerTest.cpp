// The manager object on emulated devices: the product snapshot, plug and
// unplug events, the decoding of command reports into events with their
// argument conversions, one product object per sink, failing sinks, the
// event queue (creating thread only, bounded) and the type library.
#include "cvkTestSupport.h"

#include <thread>
#include <unistd.h>

#include "common/TestEnv.h"
#include "cvkEventSink.h"
#include "device/DeviceTestKit.h"
#include "devkit/cvkTypeLib.h"
#include "devkit/ucvManager.h"

using namespace tvxcom;
using namespace cvk;
using tvxtest::TSimRig;

namespace {

class Manager : public KitObjects {
protected:
    void Create()
    {
        manager = ComPtr<TcvManager>::Adopt(TcvManager::Create(Rig.Backend()));
        ASSERT_EQ(manager.As(queue), S_OK);
    }
    void TearDown() override
    {
        log.clear();
        queue.reset();
        manager.reset();
        KitObjects::TearDown();
    }
    // Dispatches until the log has n events.
    bool Events(size_t n)
    {
        return DispatchUntil(queue.get(), [&] { return log.size() >= n; });
    }
    // Sends the 8 data bytes of a command report.
    void Report(int id, uint16_t type, uint16_t payload, uint16_t mask)
    {
        TJoystickReports r;
        r.SetCmdType(type);
        r.SetPayload(payload);
        r.SetReserved(0x5555);
        r.SetBtnMask(mask);
        Rig.SendInput(id, std::vector<uint8_t>(r.Bytes, r.Bytes + 8));
    }
    LONG DeviceUID(int index) { return LONG(manager->Devices().GetProduct(index)->UID()); }

    tvxtest::TRecordingUI UI;
    TSimRig Rig;
    ComPtr<TcvManager> manager;
    ComPtr<IcvEventQueue> queue;
    std::vector<KitEvent> log;
};

struct ReportCase {
    const char* name;
    uint16_t type, payload, mask;
    DISPID event; // 0: no event
    std::vector<LONG> numbers;
};

class CommandReports : public Manager, public ::testing::WithParamInterface<ReportCase> {};

} // namespace

// Each report is followed by a marker (voice command 77): a report that
// raises nothing leaves the marker alone in the log.
TEST_P(CommandReports, BecomeEventsWithConvertedArguments)
{
    const ReportCase& c = GetParam();
    int id = Rig.Plug("tabor");
    Create();
    Connect(manager->Identity(), &log);
    Report(id, c.type, c.payload, c.mask);
    Report(id, 1, 77, 0);
    ASSERT_TRUE(DispatchUntil(queue.get(), [&] { return !log.empty() && log.back().numbers.at(0) == 77; }));
    ASSERT_EQ(log.size(), c.event ? 2u : 1u);
    if (c.event) {
        EXPECT_EQ(log[0].id, c.event);
        EXPECT_EQ(log[0].numbers, c.numbers);
        EXPECT_EQ(log[0].uid, DeviceUID(0));
        EXPECT_TRUE(log[0].valid);
    }
    EXPECT_EQ(log.back().id, DISPID_cvOnVoiceCommand);
    EXPECT_EQ(log.back().numbers, (std::vector<LONG>{77, 0}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandReports,
    ::testing::Values(
        ReportCase{"ButtonEvent", 0, 0x0102, 0x0004, DISPID_cvOnButtonEvent, {2, 3}},
        ReportCase{"ButtonEventWithoutButton", 0, 0x0001, 0x0000, DISPID_cvOnButtonEvent, {1, 0}},
        ReportCase{"ButtonEventLowestBitWins", 0, 0x00FF, 0x8006, DISPID_cvOnButtonEvent, {255, 2}},
        ReportCase{"ButtonEventLowByteZero", 0, 0x0100, 0x8000, DISPID_cvOnButtonEvent, {0, 16}},
        ReportCase{"JoystickButtonsNegative", 0, 0, 0x8001, DISPID_cvOnJSButtonEvent, {-32767}},
        ReportCase{"JoystickReleased", 0, 0, 0, DISPID_cvOnJSButtonEvent, {0}},
        ReportCase{"VoiceCommandNegative", 1, 0xFFFF, 0, DISPID_cvOnVoiceCommand, {-1, 0}},
        ReportCase{"VoiceCommandIgnoresTheMask", 1, 7, 0x0003, DISPID_cvOnVoiceCommand, {7, 0}},
        ReportCase{"MicSleep", 2, 3, 0, DISPID_cvOnMicControl, {3, 0}},
        ReportCase{"MicLowByteSigned", 2, 0x01FF, 0, DISPID_cvOnMicControl, {-1, 0}},
        ReportCase{"UnknownType", 3, 1, 1, 0, {}},
        ReportCase{"ButtonEventTypeOfActionsIsNoReportType", 100, 1, 1, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Manager, DevicePresentAtCreationIsListedWithoutProductAdded)
{
    int id = Rig.Plug("tabor");
    Create();
    Connect(manager->Identity(), &log);
    Rig.Press(id, 0);
    ASSERT_TRUE(Events(1));
    EXPECT_EQ(log[0].id, DISPID_cvOnButtonEvent); // the first event: nothing announced the device

    ComPtr<IcvProducts> products;
    ASSERT_EQ(manager->get_Products(products.put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(products->get_Count(&count), S_OK);
    ASSERT_EQ(count, 1);
    ComPtr<IcvProduct> p;
    ASSERT_EQ(products->get_Item(0, p.put()), S_OK);
    Bstr d;
    p->get_Description(d.put());
    EXPECT_EQ(d.utf8(), "Tabor 7203");
    LONG uid = 0;
    p->get_UID(&uid);
    EXPECT_EQ(uid, DeviceUID(0));
}

TEST_F(Manager, PlugAndUnplugAreEventsAndTheRemovedProductAnswersDuringItsEvent)
{
    Create();
    Connect(manager->Identity(), &log);
    int id = Rig.Plug("treadle");
    ASSERT_TRUE(Events(1));
    EXPECT_EQ(log[0].id, DISPID_cvOnProductAdded);
    EXPECT_TRUE(log[0].numbers.empty());
    EXPECT_TRUE(log[0].valid);
    EXPECT_EQ(log[0].description, "Treadle 7301");
    ComPtr<IcvProduct> kept = log[0].product;

    Rig.Unplug(id);
    ASSERT_TRUE(Events(2));
    EXPECT_EQ(log[1].id, DISPID_cvOnProductRemoved);
    EXPECT_TRUE(log[1].valid); // the device layer's product still exists during the event
    EXPECT_EQ(log[1].description, "Treadle 7301");
    EXPECT_EQ(log[1].uid, log[0].uid);

    VARIANT_BOOL valid = VARIANT_TRUE;
    EXPECT_EQ(kept->get_IsValid(&valid), S_OK);
    EXPECT_EQ(valid, VARIANT_FALSE);
    LONG uid = -1;
    EXPECT_EQ(kept->get_UID(&uid), S_OK);
    EXPECT_EQ(uid, 0);
    EXPECT_EQ(manager->Devices().ProductCount(), 0);
}

TEST_F(Manager, EverySinkGetsItsOwnProductObjectWithTheSameUID)
{
    int id = Rig.Plug("tabor");
    Create();
    Connect(manager->Identity(), &log, "a");
    Connect(manager->Identity(), &log, "b");
    Rig.Press(id, 2); // the factory table reports a press of button 3
    ASSERT_TRUE(Events(2));
    for (const KitEvent& e : log) {
        EXPECT_EQ(e.id, DISPID_cvOnButtonEvent);
        EXPECT_EQ(e.numbers, (std::vector<LONG>{CVEV_PRESS, 3}));
        EXPECT_EQ(e.uid, DeviceUID(0));
        EXPECT_EQ(e.thread, std::this_thread::get_id()); // raised in DispatchEvents, never on a reader
    }
    EXPECT_EQ(log[0].sink, "a");
    EXPECT_EQ(log[1].sink, "b");
    EXPECT_NE(log[0].product.get(), log[1].product.get());
}

// Mended: a sink unadvised by another sink's handler while an event fanned
// out was still called for that event, after its client had let it go.
TEST_F(Manager, SinkUnadvisedDuringAnEventIsNotCalledForIt)
{
    int id = Rig.Plug("tabor");
    Create();
    auto* first = new KitSink(&log, "a");
    DWORD a = 0, b = 0;
    ASSERT_EQ(ConnectSink(manager->Identity(), IcvManagerEvents::iid, first->Identity(), &a), S_OK);
    first->Release();
    b = Connect(manager->Identity(), &log, "b");
    first->After = [&] {
        if (b) {
            EXPECT_EQ(DisconnectSink(manager->Identity(), IcvManagerEvents::iid, b), S_OK);
            b = 0;
        }
    };
    Report(id, 1, 5, 0);
    Report(id, 1, 6, 0);
    ASSERT_TRUE(Events(2));
    std::vector<std::string> seen;
    for (const KitEvent& e : log)
        seen.push_back(e.sink + " " + std::to_string(e.numbers.at(0)));
    EXPECT_EQ(seen, (std::vector<std::string>{"a 5", "a 6"}));
    EXPECT_EQ(manager->SinkCount(), 1u);
}

// The first sink fails the first event: the second sink misses that one
// event only, and the report after it reaches both.
TEST_F(Manager, FailingSinkEndsThatEventsFanOutOnly)
{
    int id = Rig.Plug("tabor");
    Create();
    Connect(manager->Identity(), &log, "failing", 1);
    Connect(manager->Identity(), &log, "good");
    Report(id, 0, 0, 1);
    Report(id, 0, 0, 2);
    ASSERT_TRUE(Events(3));
    std::vector<std::string> seen;
    for (const KitEvent& e : log)
        seen.push_back(e.sink + " " + std::to_string(e.numbers.at(0)));
    EXPECT_EQ(seen, (std::vector<std::string>{"failing 1", "failing 2", "good 2"}));
}

TEST_F(Manager, ProductsIsASnapshot)
{
    int t = Rig.Plug("tabor");
    Rig.Plug("bracer");
    Create();
    ComPtr<IcvProducts> before;
    ASSERT_EQ(manager->get_Products(before.put()), S_OK);
    Rig.Unplug(t);
    DispatchUntil(queue.get(), [&] { return manager->Devices().ProductCount() == 1; });

    LONG count = 0;
    before->get_Count(&count);
    EXPECT_EQ(count, 2); // unplugged devices stay, as invalid objects
    ComPtr<IcvProduct> first, second;
    ASSERT_EQ(before->get_Item(0, first.put()), S_OK);
    ASSERT_EQ(before->get_Item(1, second.put()), S_OK);
    VARIANT_BOOL valid = VARIANT_TRUE;
    first->get_IsValid(&valid);
    EXPECT_EQ(valid, VARIANT_FALSE);
    second->get_IsValid(&valid);
    EXPECT_EQ(valid, VARIANT_TRUE);
    ComPtr<IcvProduct> none;
    EXPECT_EQ(before->get_Item(2, none.put()), E_UNEXPECTED);
    EXPECT_EQ(TakeErrorDescription(), "List index out of bounds (2)");
    ComPtr<IcvManager> back;
    ASSERT_EQ(before->get_Manager(back.put()), S_OK);
    EXPECT_EQ(back.get(), static_cast<IcvManager*>(manager.get()));

    ComPtr<IcvProducts> after;
    ASSERT_EQ(manager->get_Products(after.put()), S_OK);
    after->get_Count(&count);
    EXPECT_EQ(count, 1);
    Variant r;
    ASSERT_EQ(InvokeWith(after.get(), 201, DISPATCH_PROPERTYGET, {}, &r), S_OK);
    EXPECT_EQ(r.lVal, 1);
    EXPECT_EQ(InvokeWith(after.get(), 202, DISPATCH_PROPERTYGET, {Variant::I4(-1)}, &r), E_UNEXPECTED);
}

// A client that never dispatches: the reports beyond the queue's bound are
// dropped and counted, the first ones are delivered in order.
TEST_F(Manager, EventQueueIsBoundedAndCountsWhatItDropped)
{
    int id = Rig.Plug("tabor");
    Create();
    manager->Devices().Controller().SetInputQueueLimit(8);
    Connect(manager->Identity(), &log);
    for (uint16_t mask = 1; mask <= 20; ++mask)
        Report(id, 0, 0, mask);
    LONG dropped = 0;
    for (int i = 0; i < 500 && dropped < 12; ++i) {
        usleep(10000);
        ASSERT_EQ(queue->GetDroppedEventCount(&dropped), S_OK);
    }
    EXPECT_EQ(dropped, 12);
    EXPECT_TRUE(log.empty());
    LONG dispatched = 0;
    ASSERT_EQ(queue->DispatchEvents(&dispatched), S_OK);
    EXPECT_EQ(dispatched, 8);
    ASSERT_EQ(log.size(), 8u);
    for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].numbers, (std::vector<LONG>{LONG(i + 1)}));
}

TEST_F(Manager, DispatchOnlyOnTheCreatingThread)
{
    int id = Rig.Plug("tabor");
    Create();
    Connect(manager->Identity(), &log);
    Rig.Press(id, 0);
    HRESULT elsewhere = S_OK;
    std::string message;
    std::thread([&] {
        elsewhere = queue->DispatchEvents(nullptr);
        message = TakeErrorDescription();
    }).join();
    EXPECT_EQ(elsewhere, E_UNEXPECTED);
    EXPECT_EQ(message, "DispatchEvents must be called on the thread that created the manager");
    ASSERT_TRUE(Events(1)); // still waiting for the right thread
    EXPECT_EQ(log[0].numbers, (std::vector<LONG>{CVEV_PRESS, 1}));
}

// The client lets go of the manager inside an event: the dispatch under
// way finishes on a live object, and the object ends after it.
TEST_F(Manager, ClientMayReleaseTheManagerInsideAnEvent)
{
    int id = Rig.Plug("tabor");
    Create();
    auto* sink = new KitSink(&log);
    sink->After = [&] {
        log.clear(); // the product objects of the event go too
        queue.reset();
        manager.reset();
    };
    DWORD cookie = 0;
    ASSERT_EQ(ConnectSink(manager->Identity(), IcvManagerEvents::iid, sink->Identity(), &cookie), S_OK);
    sink->Release();
    IcvEventQueue* q = queue.get();
    LONG fd = -1;
    q->GetEventDescriptor(&fd);
    Rig.Press(id, 0);
    Rig.Press(id, 1);
    while (manager) {
        pollfd p{int(fd), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
        EXPECT_EQ(q->DispatchEvents(nullptr), S_OK);
    }
    // The manager held the sink; both are gone now (checked by the fixture).
}

TEST_F(Manager, InterfacesOfTheManagerObject)
{
    Create();
    LONG fd = -1;
    ASSERT_EQ(queue->GetEventDescriptor(&fd), S_OK);
    EXPECT_EQ(fd, manager->Devices().EventFd());
    ComPtr<IcvManager> m;
    ASSERT_EQ(queue.As(m), S_OK);
    EXPECT_EQ(m.get(), static_cast<IcvManager*>(manager.get()));
    ComPtr<ISupportErrorInfo> sei;
    ASSERT_EQ(manager.As(sei), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IcvEventQueue::iid), S_OK);
    EXPECT_EQ(sei->InterfaceSupportsErrorInfo(IcvManager::iid), S_OK);

    ComPtr<IConnectionPointContainer> cpc;
    ASSERT_EQ(manager.As(cpc), S_OK);
    ComPtr<IConnectionPoint> cp;
    EXPECT_EQ(cpc->FindConnectionPoint(IcvManager::iid, cp.put()), CONNECT_E_NOCONNECTION);
    ASSERT_EQ(cpc->FindConnectionPoint(IcvManagerEvents::iid, cp.put()), S_OK);
    DWORD cookie = 0;
    ComPtr<IDispatch> notASink;
    ASSERT_EQ(manager.As(notASink), S_OK);
    EXPECT_EQ(cp->Advise(notASink.get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cp->Unadvise(42), CONNECT_E_NOCONNECTION);
}

// ---------------------------------------------------------------- type library

// Dual members follow IDispatch's seven methods, custom ones IUnknown's three.
TEST(TypeLibrary, MembersSitAtTheirPositions)
{
    for (const InterfaceInfo* itf : TypeLibrary().interfaces) {
        if (itf->kind == InterfaceKind::DispatchOnly) continue;
        const ptrdiff_t first = itf->kind == InterfaceKind::Dual ? 7 : 3;
        for (size_t i = 0; i < itf->members.size(); ++i)
            EXPECT_EQ(itf->members[i].vtableSlot(), first + ptrdiff_t(i))
                << itf->name << " " << itf->members[i].name;
    }
}

// Mended: the event queue, without which no event arrives, was missing from
// the library; a client written from it could not find its IID or slots.
TEST(TypeLibrary, PublishesTheEventQueue)
{
    const InterfaceInfo* queue = nullptr;
    for (const InterfaceInfo* itf : TypeLibrary().interfaces)
        if (std::string(itf->name) == "IcvEventQueue") queue = itf;
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(queue->iid == IcvEventQueue::iid);
    EXPECT_EQ(queue->kind, InterfaceKind::Custom);
    std::vector<std::string> names;
    for (const MemberInfo& m : queue->members)
        names.push_back(m.name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"GetEventDescriptor", "DispatchEvents", "GetDroppedEventCount"}));
    const std::string& text = TypeLibText();
    EXPECT_NE(text.find("uuid(7290207F-A508-4D70-8970-78C8593FD98E),\n"
                        "    helpstring(\"Event queue of cvManager Object\"),\n    object\n  ]\n"
                        "  interface IcvEventQueue : IUnknown\n"),
              std::string::npos);
    EXPECT_NE(text.find("  coclass cvManager\n  {\n    [default] interface IcvManager;\n"
                        "    [default, source] dispinterface IcvManagerEvents;\n"
                        "    interface IcvEventQueue;\n  };\n"),
              std::string::npos);
}

// Mended: the help page showed two of the queue's three members, neither
// its IID nor its slots, and a drop rule ("wait too long") the code lacks.
TEST(TypeLibrary, HelpPagePublishesTheEventQueue)
{
    const std::string page = tvxtest::ReadFile(tvxtest::Fixture("../../Doc/development-kit.html"));
    EXPECT_NE(page.find("IID <code>" + GuidToString(IcvEventQueue::iid) + "</code>"), std::string::npos);
    for (size_t i = 0; i < IcvEventQueueInfo.members.size(); ++i) {
        const MemberInfo& m = IcvEventQueueInfo.members[i];
        const std::string row = "<tr><td>" + std::to_string(m.vtableSlot()) + "</td><td><code>HRESULT " +
                                m.name + "(long* " + m.params[0].name + ")</code>";
        EXPECT_NE(page.find(row), std::string::npos) << row;
    }
    EXPECT_NE(page.find("At most 4,096 device reports"), std::string::npos);
    EXPECT_EQ(page.find("wait too long"), std::string::npos);
}

TEST(TypeLibrary, DispIdsStartAt201AndNoneIsTheDefault)
{
    for (const InterfaceInfo* itf : TypeLibrary().interfaces) {
        if (itf->kind == InterfaceKind::Custom) continue; // reached by position only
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
