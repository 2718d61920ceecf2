// Connection points, their enumerators and the event fan-out.
#include "com/ComConnectionPoint.h"

#include <algorithm>
#include <iterator>

namespace tvxcom {

namespace {

using ConnectionItem = std::pair<DWORD, ComPtr<IUnknown>>;

void CopyOut(const ConnectionItem& from, CONNECTDATA& to)
{
    to.dwCookie = from.first;
    from.second.CopyTo(&to.pUnk);
}

void CopyOut(const ComPtr<IConnectionPoint>& from, IConnectionPoint*& to)
{
    from.CopyTo(&to);
}

// IEnumConnections and IEnumConnectionPoints over a snapshot taken at creation.
template <class Itf, class Item, class Out>
class SnapshotEnum final : public ComObject<SnapshotEnum<Itf, Item, Out>, Itf> {
public:
    // The snapshot is held by value, so connections made or broken later do not change what it
    // yields; Clone passes pos so the copy resumes at the same place.
    SnapshotEnum(std::vector<Item> items, size_t pos = 0)
        : ComObject<SnapshotEnum, Itf>(nullptr), items_(std::move(items)), pos_(pos)
    {
    }
    HRESULT Next(ULONG count, Out* out, ULONG* fetched) override
    {
        // fetched may be null only when one item is requested. For example, count 3 with two items
        // left writes two, sets fetched to 2 and returns S_FALSE.
        if (!out || (count > 1 && !fetched)) return E_POINTER;
        ULONG n = 0;
        while (n < count && pos_ < items_.size())
            CopyOut(items_[pos_++], out[n++]);
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override
    {
        // Skipping past the end stops at the end and reports S_FALSE, e.g. with 5 items left, a
        // count of 7 moves pos to the end.
        size_t left = items_.size() - pos_;
        pos_ += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT Reset() override
    {
        pos_ = 0;
        return S_OK;
    }
    HRESULT Clone(Itf** pp) override
    {
        if (!pp) return E_POINTER;
        *pp = new (std::nothrow) SnapshotEnum(items_, pos_);
        return *pp ? S_OK : E_OUTOFMEMORY;
    }

private:
    std::vector<Item> items_;
    size_t pos_;
};

using ConnectionEnum = SnapshotEnum<IEnumConnections, ConnectionItem, CONNECTDATA>;
using PointEnum = SnapshotEnum<IEnumConnectionPoints, ComPtr<IConnectionPoint>, IConnectionPoint*>;

} // namespace

// owner_ is stored without AddRef; AddRef and Release below forward to it, so any count they
// return is the container's.
ConnectionPoint::ConnectionPoint(IConnectionPointContainer* owner, REFIID iid) : owner_(owner), iid_(iid) {}

ConnectionPoint::~ConnectionPoint()
{
    UnadviseAll();
}

HRESULT ConnectionPoint::QueryInterface(REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG ConnectionPoint::AddRef()
{
    return owner_->AddRef();
}

ULONG ConnectionPoint::Release()
{
    return owner_->Release();
}

HRESULT ConnectionPoint::GetConnectionInterface(IID* pIID)
{
    if (!pIID) return E_POINTER;
    *pIID = iid_;
    return S_OK;
}

HRESULT ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** ppCPC)
{
    if (!ppCPC) return E_POINTER;
    *ppCPC = owner_;
    owner_->AddRef();
    return S_OK;
}

HRESULT ConnectionPoint::Advise(IUnknown* pUnkSink, DWORD* pdwCookie)
{
    if (!pUnkSink || !pdwCookie) return E_POINTER;
    *pdwCookie = 0;
    ComPtr<IDispatch> sink;
    // The sink is kept as the pointer QueryInterface returned for iid_, held as IDispatch; Fire
    // calls Invoke on it.
    if (FAILED(pUnkSink->QueryInterface(iid_, sink.putVoid())) || !sink) return CONNECT_E_CANNOTCONNECT;
    try {
        std::lock_guard lock(mutex_);
        if (nextCookie_ == 0) return CONNECT_E_ADVISELIMIT; // cookies wrapped after 2^32 connections
        // Appending with ever-growing cookies keeps sinks_ sorted, which the binary search in
        // Connected relies on.
        sinks_.push_back({nextCookie_, std::move(sink)});
        *pdwCookie = nextCookie_++;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ConnectionPoint::Unadvise(DWORD dwCookie)
{
    ComPtr<IDispatch> gone; // released outside the lock: a sink's destructor may call back
    {
        std::lock_guard lock(mutex_);
        auto it =
            std::find_if(sinks_.begin(), sinks_.end(), [&](const Sink& s) { return s.cookie == dwCookie; });
        if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
        gone = std::move(it->sink);
        sinks_.erase(it);
    }
    return S_OK;
}

HRESULT ConnectionPoint::EnumConnections(IEnumConnections** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        std::vector<ConnectionItem> items;
        // Works on a copy taken under the lock, so the enumerator is built without holding mutex_.
        for (Sink& s : Snapshot())
            items.emplace_back(s.cookie, ComPtr<IUnknown>(s.sink.get()));
        *ppEnum = new ConnectionEnum(std::move(items));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

size_t ConnectionPoint::SinkCount() const
{
    std::lock_guard lock(mutex_);
    return sinks_.size();
}

// The sinks move into a local under the lock and are released when it goes out of scope, after the
// lock is dropped, for the same reason as in Unadvise.
void ConnectionPoint::UnadviseAll()
{
    std::vector<Sink> gone;
    {
        std::lock_guard lock(mutex_);
        gone.swap(sinks_);
    }
}

std::vector<ConnectionPoint::Sink> ConnectionPoint::Snapshot() const
{
    std::lock_guard lock(mutex_);
    return sinks_;
}

ComPtr<IDispatch> ConnectionPoint::Connected(DWORD cookie) const
{
    std::lock_guard lock(mutex_);
    // Cookies grow with every Advise, so the list stays sorted by them.
    auto it = std::lower_bound(sinks_.begin(), sinks_.end(), cookie,
                               [](const Sink& s, DWORD c) { return s.cookie < c; });
    // The sink is returned as its own ComPtr, so the caller can keep using it even if it is
    // unadvised meanwhile.
    return it != sinks_.end() && it->cookie == cookie ? it->sink : ComPtr<IDispatch>();
}

HRESULT ConnectionPoint::Fire(DISPID id, const std::function<HRESULT(std::vector<Variant>& args)>& makeArgs)
{
    try {
        // The sinks connected when the event starts, each looked up again
        // just before its call: a sink that an earlier one unadvised must not
        // be called, since its owner may free it once Unadvise succeeded.
        std::vector<DWORD> cookies;
        {
            std::lock_guard lock(mutex_);
            cookies.reserve(sinks_.size());
            for (const Sink& s : sinks_)
                cookies.push_back(s.cookie);
        }
        for (DWORD cookie : cookies) {
            // Held for the call: a sink may unadvise itself while it runs.
            ComPtr<IDispatch> sink = Connected(cookie);
            if (!sink) continue;
            std::vector<Variant> args;
            // makeArgs runs once for each sink that is called, not for skipped ones; a failure
            // here stops the fan-out before that sink is called.
            HRESULT hr = makeArgs(args);
            if (FAILED(hr)) return hr;
            hr = InvokeMethod(sink.get(), id, args);
            if (FAILED(hr)) return hr;
        }
    } catch (const std::bad_alloc&) {
        // Only bad_alloc is caught; other exceptions from makeArgs or a sink pass to the caller.
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT ConnectionPoint::Fire(DISPID id, const std::vector<Variant>& args)
{
    return Fire(id, [&](std::vector<Variant>& out) {
        // Each sink receives its own copy of args.
        out = args;
        return S_OK;
    });
}

HRESULT InvokeMethod(IDispatch* target, DISPID id, std::vector<Variant>& args, VARIANT* result)
{
    if (!target) return E_POINTER;
    // Invoke wants the arguments last to first.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    // No named arguments are passed, so the second and fourth fields stay null and 0.
    DISPPARAMS dp{reversed.empty() ? nullptr : reversed.data(), nullptr, UINT(reversed.size()), 0};
    // The interface must be IID_NULL, and neither EXCEPINFO nor the index of a bad argument is
    // requested.
    return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
}

HRESULT FindConnectionPoint(std::span<ConnectionPoint* const> points, REFIID riid, IConnectionPoint** ppCP)
{
    if (!ppCP) return E_POINTER;
    *ppCP = nullptr;
    // Matches the exact IID; the first matching point wins.
    for (ConnectionPoint* p : points)
        if (p->Iid() == riid) {
            *ppCP = p;
            p->AddRef();
            return S_OK;
        }
    return CONNECT_E_NOCONNECTION;
}

HRESULT EnumConnectionPoints(std::span<ConnectionPoint* const> points, IEnumConnectionPoints** ppEnum)
{
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    try {
        std::vector<ComPtr<IConnectionPoint>> items;
        for (ConnectionPoint* p : points)
            items.emplace_back(p);
        *ppEnum = new PointEnum(std::move(items));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

DispatchSink::DispatchSink(REFIID iid, Handler handler)
    : ComObject(nullptr), iid_(iid), handler_(std::move(handler))
{
}

void* DispatchSink::QueryExtra(REFIID riid)
{
    // Adds only the event interface iid_, mapped to the IDispatch part, to what ComObject answers
    // itself.
    return riid == iid_ ? static_cast<IDispatch*>(this) : nullptr;
}

HRESULT DispatchSink::GetTypeInfoCount(UINT* pctinfo)
{
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}

HRESULT DispatchSink::GetTypeInfo(UINT, LCID, ITypeInfo** pp)
{
    if (pp) *pp = nullptr;
    return E_NOTIMPL;
}

HRESULT DispatchSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT DispatchSink::Invoke(DISPID id, REFIID riid, LCID, WORD, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO*, UINT*)
{
    if (!(riid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (result) VariantInit(result);
    try {
        std::vector<VARIANT> args;
        // rgvarg holds the arguments last to first; reading it backwards restores declared order,
        // e.g. [c, b, a] gives (a, b, c).
        if (params && params->rgvarg)
            args.assign(std::make_reverse_iterator(params->rgvarg + params->cArgs),
                        std::make_reverse_iterator(params->rgvarg));
        // Without a handler, every event is accepted with S_OK.
        return handler_ ? handler_(id, args) : S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL; // a handler's failure stays on this side
    }
}

HRESULT ConnectSink(IUnknown* source, REFIID iid, IUnknown* sink, DWORD* cookie)
{
    if (!source || !sink || !cookie) return E_POINTER;
    ComPtr<IConnectionPointContainer> cpc;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> cp;
    hr = cpc->FindConnectionPoint(iid, cp.put());
    if (FAILED(hr)) return hr;
    // The cookie written by Advise is the one DisconnectSink needs later.
    return cp->Advise(sink, cookie);
}

HRESULT DisconnectSink(IUnknown* source, REFIID iid, DWORD cookie)
{
    if (!source) return E_POINTER;
    ComPtr<IConnectionPointContainer> cpc;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, cpc.putVoid());
    if (FAILED(hr)) return hr;
    ComPtr<IConnectionPoint> cp;
    hr = cpc->FindConnectionPoint(iid, cp.put());
    if (FAILED(hr)) return hr;
    // Returns CONNECT_E_NOCONNECTION when the cookie is not connected at this point.
    return cp->Unadvise(cookie);
}

} // namespace tvxcom
