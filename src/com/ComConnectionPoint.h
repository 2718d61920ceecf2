#pragma once
// Connection points for dispatch event interfaces: a connection point that
// accepts any number of sinks with a guarded sink list, the fan-out that
// calls every sink's Invoke, and the container's lookup and enumeration.
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "com/ComObject.h"

namespace tvxcom {

// One outgoing dispatch interface of a container object. It lives inside the
// container: AddRef and Release go to the container, so a client's reference
// to the connection point keeps the container alive.
class ConnectionPoint final : public IConnectionPoint {
public:
    ConnectionPoint(IConnectionPointContainer* owner, REFIID iid);
    ~ConnectionPoint();
    ConnectionPoint(const ConnectionPoint&) = delete;
    ConnectionPoint& operator=(const ConnectionPoint&) = delete;

    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetConnectionInterface(IID* pIID) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) override;
    // The sink must answer QueryInterface for the connection interface.
    HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) override;
    HRESULT Unadvise(DWORD dwCookie) override;
    HRESULT EnumConnections(IEnumConnections** ppEnum) override;

    REFIID Iid() const { return iid_; }
    size_t SinkCount() const;
    // Releases every sink (the container is going away).
    void UnadviseAll();

    // Calls Invoke(id, DISPATCH_METHOD) on each sink connected when the call
    // starts, in connection order, skipping any that is unadvised before its
    // turn comes (sinks advised meanwhile wait for the next event). makeArgs
    // fills one sink's arguments in declared order (it runs once per sink, so
    // each sink may get objects of its own). The first failing sink ends the
    // fan-out and its result is returned; S_OK when every sink succeeded or
    // none is connected.
    HRESULT Fire(DISPID id, const std::function<HRESULT(std::vector<Variant>& args)>& makeArgs);
    HRESULT Fire(DISPID id, const std::vector<Variant>& args);

private:
    struct Sink {
        DWORD cookie;
        ComPtr<IDispatch> sink;
    };
    std::vector<Sink> Snapshot() const;
    // The sink with this cookie while it is connected, else null.
    ComPtr<IDispatch> Connected(DWORD cookie) const;

    IConnectionPointContainer* owner_;
    IID iid_;
    mutable std::mutex mutex_;
    std::vector<Sink> sinks_;
    DWORD nextCookie_ = 1;
};

// The two methods of IConnectionPointContainer over a container's points.
HRESULT FindConnectionPoint(std::span<ConnectionPoint* const> points, REFIID riid, IConnectionPoint** ppCP);
HRESULT EnumConnectionPoints(std::span<ConnectionPoint* const> points, IEnumConnectionPoints** ppEnum);

// A client's sink for a dispatch event interface: it answers QueryInterface
// for that interface and IDispatch, and hands every call to the handler with
// the DispID and the arguments in declared order. The handler's result is
// Invoke's result. A new sink holds one reference.
class DispatchSink final : public ComObject<DispatchSink, IDispatch> {
public:
    using Handler = std::function<HRESULT(DISPID id, const std::vector<VARIANT>& args)>;
    DispatchSink(REFIID iid, Handler handler);
    void* QueryExtra(REFIID riid);
    HRESULT GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** pp) override;
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
    HRESULT Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   UINT*) override;

private:
    IID iid_;
    Handler handler_;
};

// Finds source's connection point for iid and connects sink (Advise), or
// disconnects the cookie again (Unadvise).
HRESULT ConnectSink(IUnknown* source, REFIID iid, IUnknown* sink, DWORD* cookie);
HRESULT DisconnectSink(IUnknown* source, REFIID iid, DWORD cookie);

// Invokes one dispatch method with arguments in declared order.
HRESULT InvokeMethod(IDispatch* target, DISPID id, std::vector<Variant>& args, VARIANT* result = nullptr);

} // namespace tvxcom
