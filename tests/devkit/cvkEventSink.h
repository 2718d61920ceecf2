#pragma once
// A client's sink for IcvManagerEvents that records every call (with what
// the product object answered at that moment), and the loop that waits on
// the manager's event descriptor and dispatches. Uses only the kit header.
#include <gtest/gtest.h>

#include <functional>
#include <poll.h>
#include <string>
#include <thread>
#include <vector>

#include "com/ComConnectionPoint.h"
#include "devkit/cvk.h"

struct KitEvent {
    std::string sink;
    DISPID id = 0;
    tvxcom::ComPtr<IcvProduct> product; // the object the sink was given
    LONG uid = -1;
    bool valid = false;
    std::string description;
    std::vector<LONG> numbers;
    std::thread::id thread;
};

class KitSink final : public tvxcom::ComObject<KitSink, IDispatch> {
public:
    // Appends to log; the first failCalls calls answer E_FAIL.
    KitSink(std::vector<KitEvent>* log, std::string name = "", int failCalls = 0)
        : ComObject(nullptr), log_(log), name_(std::move(name)), fail_(failCalls)
    {
    }
    void* QueryExtra(REFIID riid)
    {
        return riid == IcvManagerEvents::iid ? static_cast<IDispatch*>(this) : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* dp, VARIANT*, EXCEPINFO*, UINT*) override
    {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        KitEvent e;
        e.sink = name_;
        e.id = id;
        e.thread = std::this_thread::get_id();
        VARIANT& first = dp->rgvarg[dp->cArgs - 1];
        EXPECT_EQ(first.vt, VT_DISPATCH);
        if (first.pdispVal &&
            SUCCEEDED(first.pdispVal->QueryInterface(IcvProduct::iid, e.product.putVoid()))) {
            e.product->get_UID(&e.uid);
            VARIANT_BOOL v = VARIANT_FALSE;
            e.product->get_IsValid(&v);
            e.valid = v == VARIANT_TRUE;
            tvxcom::Bstr d;
            e.product->get_Description(d.put());
            e.description = d.utf8();
        }
        for (UINT i = dp->cArgs - 1; i-- > 0;) {
            EXPECT_EQ(dp->rgvarg[i].vt, VT_I4);
            e.numbers.push_back(dp->rgvarg[i].lVal);
        }
        log_->push_back(std::move(e));
        if (After) After();
        if (fail_ > 0) {
            --fail_;
            return E_FAIL;
        }
        return S_OK;
    }

    // Runs after each call was logged.
    std::function<void()> After;

private:
    std::vector<KitEvent>* log_;
    std::string name_;
    int fail_;
};

// Connects a new sink to the manager; returns its cookie (0 on failure).
inline DWORD Connect(IUnknown* manager, std::vector<KitEvent>* log, std::string name = "", int failCalls = 0)
{
    auto* sink = new KitSink(log, std::move(name), failCalls);
    DWORD cookie = 0;
    EXPECT_EQ(tvxcom::ConnectSink(manager, IcvManagerEvents::iid, sink->Identity(), &cookie), S_OK);
    sink->Release();
    return cookie;
}

// Waits on the event descriptor and dispatches until done() holds (at most
// about timeoutMs); returns done().
inline bool DispatchUntil(IcvEventQueue* queue, const std::function<bool()>& done, int timeoutMs = 10000)
{
    LONG fd = -1;
    EXPECT_EQ(queue->GetEventDescriptor(&fd), S_OK);
    for (int waited = 0; !done() && waited < timeoutMs; waited += 20) {
        pollfd p{int(fd), POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            EXPECT_EQ(queue->DispatchEvents(nullptr), S_OK);
        }
    }
    return done();
}
