// Connection points: advise and unadvise, the fan-out and its failure rule.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "com/ComConnectionPoint.h"

using namespace tvxcom;

namespace {

constexpr IID DIID_Events = MakeGuid("0A0B0C0D-1111-2222-3333-444455556666");

// Counts the live objects made with it. TearDown expects zero, which catches any sink or point
// that is still referenced.
ServerModule g_cpModule;

// The container has one connection point. Each method builds its array on every call and hands it
// to the shared helpers, which do the search and the enumeration.
class Source final : public ComObject<Source, IConnectionPointContainer> {
public:
    Source() : ComObject(&g_cpModule), events(this, DIID_Events) {}
    HRESULT EnumConnectionPoints(IEnumConnectionPoints** pp) override
    {
        ConnectionPoint* points[] = {&events};
        return tvxcom::EnumConnectionPoints(points, pp);
    }
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** pp) override
    {
        ConnectionPoint* points[] = {&events};
        return tvxcom::FindConnectionPoint(points, riid, pp);
    }
    ConnectionPoint events;
};

// One Invoke as a sink saw it: which sink, the dispatch id, and the long arguments in declared
// order.
struct Call {
    int sink;
    DISPID id;
    std::vector<LONG> args;
};

class Sink final : public ComObject<Sink, IDispatch> {
public:
    Sink(int n, std::vector<Call>* log, bool answersEvents = true, HRESULT result = S_OK)
        : ComObject(&g_cpModule), n_(n), log_(log), answers_(answersEvents), result_(result)
    {
    }
    void* QueryExtra(REFIID riid)
    {
        // Advise asks the sink for the event interface. Returning nullptr here when answersEvents
        // is false lets a test see a sink refused.
        return answers_ && riid == DIID_Events ? static_cast<IDispatch*>(this) : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override
    {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        Call c{n_, id, {}};
        // rgvarg holds the arguments last-first, so the loop counts down. For Fire(203, {2, 3}),
        // rgvarg is {3, 2} and args ends up as {2, 3}.
        for (UINT i = dp->cArgs; i-- > 0;)
            c.args.push_back(dp->rgvarg[i].lVal); // back to declared order
        log_->push_back(c);
        // The returned HRESULT goes back to Fire, so a sink built with E_FAIL stops the fan-out.
        return result_;
    }

private:
    int n_;
    std::vector<Call>* log_;
    bool answers_;
    HRESULT result_;
};

class ConnectionPoints : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(source->FindConnectionPoint(DIID_Events, cp.put()), S_OK); }
    void TearDown() override
    {
        // The connection point is released before the source, and then both objects and all their
        // sinks must be gone.
        cp.reset();
        source.reset();
        EXPECT_EQ(g_cpModule.Objects(), 0);
    }
    DWORD Connect(Sink* s)
    {
        DWORD cookie = 0;
        // Advise takes a reference of its own. Dropping the creator's reference right after leaves
        // the connection point as the sole owner, so Unadvise frees the sink.
        EXPECT_EQ(cp->Advise(s->Identity(), &cookie), S_OK);
        s->Release();
        return cookie;
    }
    std::vector<Call> log;
    ComPtr<Source> source = ComPtr<Source>::Adopt(new Source);
    ComPtr<IConnectionPoint> cp;
};

} // namespace

TEST_F(ConnectionPoints, FindOnlyTheEventInterface)
{
    ComPtr<IConnectionPoint> other;
    // Only the event interface has a connection point. Any other IID, even IDispatch, gives
    // CONNECT_E_NOCONNECTION.
    EXPECT_EQ(source->FindConnectionPoint(IID_IDispatch, other.put()), CONNECT_E_NOCONNECTION);
    IID iid{};
    cp->GetConnectionInterface(&iid);
    EXPECT_TRUE(iid == DIID_Events);
    ComPtr<IConnectionPointContainer> back;
    ASSERT_EQ(cp->GetConnectionPointContainer(back.put()), S_OK);
    EXPECT_EQ(back.get(), static_cast<IConnectionPointContainer*>(source.get()));

    ComPtr<IEnumConnectionPoints> e;
    ASSERT_EQ(source->EnumConnectionPoints(e.put()), S_OK);
    IConnectionPoint* got[2] = {};
    ULONG fetched = 0;
    // Asking for 2 points when only one exists returns S_FALSE with fetched set to 1. The returned
    // pointer carries a reference, which is released at the end.
    EXPECT_EQ(e->Next(2, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 1u);
    EXPECT_EQ(got[0], cp.get());
    got[0]->Release();
}

TEST_F(ConnectionPoints, EverySinkInConnectionOrderUntilOneFails)
{
    Connect(new Sink(1, &log));
    DWORD second = Connect(new Sink(2, &log));
    Connect(new Sink(3, &log));
    EXPECT_EQ(source->events.SinkCount(), 3u);

    // Sinks are called in the order they were advised, and each one gets the same dispid and
    // arguments.
    ASSERT_EQ(source->events.Fire(203, {Variant::I4(2), Variant::I4(3)}), S_OK);
    ASSERT_EQ(log.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(log[size_t(i)].sink, i + 1);
        EXPECT_EQ(log[size_t(i)].id, 203);
        EXPECT_EQ(log[size_t(i)].args, (std::vector<LONG>{2, 3}));
    }

    EXPECT_EQ(cp->Unadvise(second), S_OK);
    // A cookie works only once; a second Unadvise of it reports no connection.
    EXPECT_EQ(cp->Unadvise(second), CONNECT_E_NOCONNECTION);
    log.clear();
    ASSERT_EQ(source->events.Fire(206, {Variant::I4(-1)}), S_OK);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].sink, 3);

    // A failing sink ends this event's fan-out; the next event reaches everybody again.
    Connect(new Sink(4, &log, true, E_FAIL));
    Connect(new Sink(5, &log));
    log.clear();
    // Sinks 1, 3 and 4 are called. Sink 4 returns E_FAIL, so sink 5 is not reached and Fire
    // returns the same E_FAIL.
    EXPECT_EQ(source->events.Fire(201, std::vector<Variant>{}), E_FAIL);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log.back().sink, 4);
    log.clear();
    source->events.Fire(201, std::vector<Variant>{});
    EXPECT_EQ(log.size(), 3u);
}

// What a sink's handler does to the connections while an event fans out.
struct ReentryCase {
    const char* name;
    int actor;                    // the sink (1 to 3) whose handler acts, on the first event only
    int unadvise;                 // the sink it unadvises (0: none)
    bool advise;                  // it connects a fourth sink
    std::vector<int> firstEvent;  // sinks called for the event during which it acted
    std::vector<int> secondEvent; // sinks called for the next event
};

class FanOutReentry : public ConnectionPoints, public ::testing::WithParamInterface<ReentryCase> {};

// Mended: the fan-out walked a copy of the sink list taken before it
// started, so a sink unadvised by an earlier sink's handler (S_OK) was still
// called for the same event, after its owner may have freed its state.
TEST_P(FanOutReentry, SinksUnadvisedDuringAnEventAreNotCalledForIt)
{
    const ReentryCase& c = GetParam();
    std::vector<int> calls;
    std::map<int, DWORD> cookies;
    bool acted = false;
    // make is a std::function so that a handler can call it and create sink 4 during the event.
    // The acted flag limits the action to the first call of the actor's handler.
    std::function<DispatchSink*(int)> make = [&](int n) {
        return new DispatchSink(DIID_Events, [&, n](DISPID, const std::vector<VARIANT>&) {
            calls.push_back(n);
            if (n == c.actor && !acted) {
                acted = true;
                if (c.unadvise) {
                    EXPECT_EQ(cp->Unadvise(cookies.at(c.unadvise)), S_OK);
                }
                if (c.advise) {
                    DispatchSink* late = make(4);
                    // cookies[4] is made by operator[], so Advise writes the new sink's cookie
                    // into the map.
                    EXPECT_EQ(cp->Advise(late->Identity(), &cookies[4]), S_OK);
                    late->Release();
                }
            }
            return S_OK;
        });
    };
    for (int n = 1; n <= 3; ++n) {
        DispatchSink* s = make(n);
        ASSERT_EQ(cp->Advise(s->Identity(), &cookies[n]), S_OK);
        s->Release(); // only the connection point holds it: an unadvised sink is freed at once
    }
    ASSERT_EQ(source->events.Fire(201, std::vector<Variant>{}), S_OK);
    // Exact call lists are checked, which also proves that no sink is called twice.
    EXPECT_EQ(calls, c.firstEvent);
    calls.clear();
    ASSERT_EQ(source->events.Fire(202, std::vector<Variant>{}), S_OK);
    EXPECT_EQ(calls, c.secondEvent);
}

// A sink unadvised before its turn is skipped for the current event. A sink unadvised after its
// turn, or by its own handler, keeps the call it already had. A sink advised during an event is
// first called for the next event.
INSTANTIATE_TEST_SUITE_P(
    Cases, FanOutReentry,
    ::testing::Values(ReentryCase{"FirstUnadvisesSecond", 1, 2, false, {1, 3}, {1, 3}},
                      ReentryCase{"FirstUnadvisesLast", 1, 3, false, {1, 2}, {1, 2}},
                      ReentryCase{"SecondUnadvisesItself", 2, 2, false, {1, 2, 3}, {1, 3}},
                      ReentryCase{"LastUnadvisesFirst", 3, 1, false, {1, 2, 3}, {2, 3}},
                      ReentryCase{"SecondAdvisesANewSink", 2, 0, true, {1, 2, 3}, {1, 2, 3, 4}},
                      ReentryCase{"FirstUnadvisesItselfAndAdvises", 1, 1, true, {1, 2, 3}, {2, 3, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionPoints, EachSinkGetsItsOwnArguments)
{
    Connect(new Sink(1, &log));
    Connect(new Sink(2, &log));
    LONG made = 0;
    // This Fire overload calls the builder once per sink, so each sink gets freshly made
    // arguments. Here made counts 1 and then 2.
    source->events.Fire(204, [&](std::vector<Variant>& args) {
        args.push_back(Variant::I4(++made));
        return S_OK;
    });
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].args[0], 1);
    EXPECT_EQ(log[1].args[0], 2);
}

TEST_F(ConnectionPoints, RefusesSinksWithoutTheInterface)
{
    auto* s = new Sink(1, &log, false);
    DWORD cookie = 7;
    // A refused Advise sets the cookie to 0, a null sink gives E_POINTER, and neither one adds a
    // connection.
    EXPECT_EQ(cp->Advise(s->Identity(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(cp->Advise(nullptr, &cookie), E_POINTER);
    s->Release();
    EXPECT_EQ(source->events.SinkCount(), 0u);
}

TEST_F(ConnectionPoints, EnumeratesConnections)
{
    DWORD a = Connect(new Sink(1, &log));
    DWORD b = Connect(new Sink(2, &log));
    ComPtr<IEnumConnections> e;
    ASSERT_EQ(cp->EnumConnections(e.put()), S_OK);
    CONNECTDATA cd[3]{};
    ULONG n = 0;
    // Connections are listed in advise order with their cookies. Each pUnk carries a reference,
    // which the loop releases.
    EXPECT_EQ(e->Next(3, cd, &n), S_FALSE);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(cd[0].dwCookie, a);
    EXPECT_EQ(cd[1].dwCookie, b);
    for (ULONG i = 0; i < n; ++i)
        cd[i].pUnk->Release();
}

TEST_F(ConnectionPoints, ConnectionPointKeepsItsContainerAlive)
{
    Connect(new Sink(1, &log));
    // detach keeps the connection point's reference without ComPtr releasing it, and
    // source.reset() drops the test's hold on the container.
    IConnectionPoint* raw = cp.detach();
    source.reset(); // the client still holds the connection point
    // Two objects remain: the container, kept alive by the connection point, and its sink.
    EXPECT_EQ(g_cpModule.Objects(), 2);
    raw->Release(); // the last reference ends the container and releases its sink
    EXPECT_EQ(g_cpModule.Objects(), 0);
}

TEST_F(ConnectionPoints, DispatchSinkHandsCallsToItsHandler)
{
    std::vector<std::pair<DISPID, std::vector<LONG>>> seen;
    auto* sink = new DispatchSink(DIID_Events, [&](DISPID id, const std::vector<VARIANT>& args) {
        std::vector<LONG> numbers;
        for (const VARIANT& v : args)
            numbers.push_back(v.lVal);
        seen.emplace_back(id, numbers);
        return id == 99 ? E_FAIL : S_OK;
    });
    DWORD cookie = 0;
    // ConnectSink finds the point through the container's IUnknown and advises on it. After that,
    // the handler's HRESULT is what Fire returns, so id 99 yields E_FAIL.
    ASSERT_EQ(ConnectSink(source->Identity(), DIID_Events, sink->Identity(), &cookie), S_OK);
    sink->Release();
    EXPECT_EQ(source->events.Fire(205, {Variant::I4(3), Variant::I4(0)}), S_OK);
    EXPECT_EQ(source->events.Fire(99, std::vector<Variant>{}), E_FAIL);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 205);
    EXPECT_EQ(seen[0].second, (std::vector<LONG>{3, 0}));
    // Asking for an interface with no connection point fails at the look-up, before any Advise
    // happens.
    EXPECT_EQ(ConnectSink(source->Identity(), IID_IDispatch, sink->Identity(), &cookie),
              CONNECT_E_NOCONNECTION);
    // DisconnectSink unadvises through the container using the cookie ConnectSink gave, which
    // leaves no sinks.
    EXPECT_EQ(DisconnectSink(source->Identity(), DIID_Events, cookie), S_OK);
    EXPECT_EQ(source->events.SinkCount(), 0u);
}
