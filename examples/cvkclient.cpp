// cvkclient: a small client of the Corvel Development Kit (libcvk.so).
//
//   cvkclient                          list the devices, then print every event until Ctrl+C
//   cvkclient --list                   list the devices and stop
//   cvkclient --write FILE.cpo [SERIAL]
//                                      write the action table of a profile file to the
//                                      device with that serial number (or the first one)
//
// It uses nothing but the kit's header and the COM layer it includes. The
// kit must be registered first (tarnvox-regsvr libcvk.so): objects are
// created by ProgID through the registry, as any client would.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>

#include "cvk.h"

using tvxcom::Bstr;
using tvxcom::ComPtr;
using tvxcom::Variant;

namespace {

// A failed call: its result and the kit's error information.
bool Failed(HRESULT hr, const char* what)
{
    if (SUCCEEDED(hr)) return false;
    std::string why = tvxcom::TakeErrorDescription();
    std::fprintf(stderr, "cvkclient: %s failed (0x%08X)%s%s\n", what, unsigned(hr), why.empty() ? "" : ": ",
                 why.c_str());
    return true;
}

std::string Text(IcvProduct* p, HRESULT (IcvProduct::*get)(BSTR*))
{
    Bstr b;
    (p->*get)(b.put());
    return b.utf8();
}

LONG Number(IcvProduct* p, HRESULT (IcvProduct::*get)(LONG*))
{
    LONG n = 0;
    (p->*get)(&n);
    return n;
}

void PrintDevice(int index, IcvProduct* p)
{
    std::printf("%d: %s  serial %s  ID %s:%s  firmware %s  bootloader %s  hardware %s  buttons %d  LEDs %d  "
                "actions %d\n",
                index, Text(p, &IcvProduct::get_Description).c_str(),
                Text(p, &IcvProduct::get_SerialNumber).c_str(), Text(p, &IcvProduct::get_VendorIDStr).c_str(),
                Text(p, &IcvProduct::get_ProductIDStr).c_str(),
                Text(p, &IcvProduct::get_FirmwareVersionStr).c_str(),
                Text(p, &IcvProduct::get_BootloaderVersionStr).c_str(),
                Text(p, &IcvProduct::get_HardwareVersionStr).c_str(), Number(p, &IcvProduct::get_ButtonCount),
                Number(p, &IcvProduct::get_LedCount), Number(p, &IcvProduct::get_MaxActionCount));
}

// The sink for the manager's events: a dispatch object that answers the
// events interface. The kit calls Invoke with the event's DispID; the
// arguments come last to first, the product (VT_DISPATCH) first of all.
class EventPrinter final : public IDispatch {
public:
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IcvManagerEvents::iid) *ppv = this;
        if (!*ppv) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    HRESULT GetTypeInfoCount(UINT* n) override
    {
        *n = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* args, VARIANT*, EXCEPINFO*, UINT*) override
    {
        const UINT n = args->cArgs;
        ComPtr<IcvProduct> product;
        if (n == 0 || args->rgvarg[n - 1].vt != VT_DISPATCH || !args->rgvarg[n - 1].pdispVal ||
            FAILED(args->rgvarg[n - 1].pdispVal->QueryInterface(IcvProduct::iid, product.putVoid())))
            return E_INVALIDARG;
        auto arg = [&](UINT i) { return args->rgvarg[n - 1 - i].lVal; }; // i-th argument after the product
        std::string who = "\"" + Text(product.get(), &IcvProduct::get_Description) + "\" (serial " +
                          Text(product.get(), &IcvProduct::get_SerialNumber) + ")";
        switch (id) {
        case DISPID_cvOnProductAdded:
            std::printf("OnProductAdded %s\n", who.c_str());
            break;
        case DISPID_cvOnProductRemoved:
            std::printf("OnProductRemoved %s\n", who.c_str());
            break;
        case DISPID_cvOnButtonEvent:
            std::printf("OnButtonEvent %s Event=%d Button=%d\n", who.c_str(), arg(1), arg(2));
            break;
        case DISPID_cvOnVoiceCommand:
            std::printf("OnVoiceCommand %s CommandID=%d Data=%d\n", who.c_str(), arg(1), arg(2));
            break;
        case DISPID_cvOnMicControl:
            std::printf("OnMicControl %s MicAction=%d Data=%d\n", who.c_str(), arg(1), arg(2));
            break;
        case DISPID_cvOnJSButtonEvent:
            std::printf("OnJSButtonEvent %s BtnMask=%d\n", who.c_str(), arg(1));
            break;
        }
        std::fflush(stdout);
        return S_OK;
    }

private:
    ULONG refs_ = 1;
};

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

// Prints the events until SIGINT or SIGTERM. Events reach the sink only from
// DispatchEvents, on this thread, when the descriptor says work is waiting:
// this loop is the whole pump a client needs.
int PrintEvents(IcvManager* manager)
{
    ComPtr<IConnectionPointContainer> container;
    ComPtr<IConnectionPoint> point;
    if (Failed(manager->QueryInterface(IID_IConnectionPointContainer, container.putVoid()),
               "QueryInterface") ||
        Failed(container->FindConnectionPoint(IcvManagerEvents::iid, point.put()), "FindConnectionPoint"))
        return 1;
    auto* sink = new EventPrinter;
    DWORD cookie = 0;
    HRESULT hr = point->Advise(sink, &cookie);
    sink->Release(); // the connection point holds it now
    if (Failed(hr, "Advise")) return 1;

    // The manager's event queue: a custom interface next to IcvManager.
    ComPtr<IcvEventQueue> queue;
    LONG fd = -1;
    if (Failed(manager->QueryInterface(IcvEventQueue::iid, queue.putVoid()), "QueryInterface") ||
        Failed(queue->GetEventDescriptor(&fd), "GetEventDescriptor"))
        return 1;

    struct sigaction sa {};
    sa.sa_handler = OnSignal; // no SA_RESTART: poll() returns on a signal
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::printf("Waiting for events (Ctrl+C ends).\n");
    std::fflush(stdout);
    // Reports that wait undispatched beyond the queue's bound (4,096) are
    // dropped and counted; a client that keeps up never loses any.
    LONG dropped = 0;
    int result = 0;
    while (!g_stop) {
        pollfd p{int(fd), POLLIN, 0};
        int r = poll(&p, 1, -1);
        if (r < 0 && errno != EINTR) {
            std::fprintf(stderr, "cvkclient: poll failed: %s\n", std::strerror(errno));
            result = 1;
            break;
        }
        if (r <= 0) continue; // a signal: the loop condition decides
        if (Failed(queue->DispatchEvents(nullptr), "DispatchEvents")) {
            result = 1;
            break;
        }
        LONG now = 0;
        if (SUCCEEDED(queue->GetDroppedEventCount(&now)) && now != dropped) {
            std::fprintf(stderr,
                         "cvkclient: %d device reports were dropped (the events came faster than "
                         "they were printed)\n",
                         int(now - dropped));
            dropped = now;
        }
    }
    if (dropped) std::printf("%d events were dropped.\n", dropped);
    point->Unadvise(cookie);
    return result;
}

// The profile's table through an action list object, then to the device.
int WriteProfile(IcvProducts* products, const char* file, const char* serial)
{
    LONG count = 0;
    products->get_Count(&count);
    ComPtr<IcvProduct> device;
    for (LONG i = 0; i < count && !device; ++i) {
        ComPtr<IcvProduct> p;
        products->get_Item(i, p.put());
        if (!serial || Text(p.get(), &IcvProduct::get_SerialNumber) == serial) device = p;
    }
    if (!device) {
        std::fprintf(stderr, "cvkclient: no device%s%s\n", serial ? " with serial " : "",
                     serial ? serial : "");
        return 1;
    }
    ComPtr<IcvActions> actions;
    if (Failed(tvxcom::CreateInstance(cvkProgID_cvActions, actions), "creating cvk.cvActions")) return 1;
    Bstr name(file);
    Variant table;
    if (Failed(actions->LoadFromFile(name.get()), "LoadFromFile") ||
        Failed(actions->GetRawData(&table), "GetRawData") ||
        Failed(device->SetDeviceActionsData(table), "SetDeviceActionsData"))
        return 1;
    LONG n = 0;
    actions->get_Count(&n);
    std::printf("Wrote %d actions to %s.\n", n, Text(device.get(), &IcvProduct::get_SerialNumber).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!(argc == 1 || (argc == 2 && mode == "--list") || ((argc == 3 || argc == 4) && mode == "--write"))) {
        std::fprintf(stderr, "usage: cvkclient [--list | --write FILE.cpo [SERIAL]]\n");
        return 2;
    }
    int result = 1;
    {
        ComPtr<IcvManager> manager;
        if (Failed(tvxcom::CreateInstance(cvkProgID_cvManager, manager), "creating cvk.cvManager")) return 1;
        ComPtr<IcvProducts> products;
        if (Failed(manager->get_Products(products.put()), "Products")) return 1;
        if (mode == "--write") {
            result = WriteProfile(products.get(), argv[2], argc == 4 ? argv[3] : nullptr);
        } else {
            LONG count = 0;
            products->get_Count(&count);
            std::printf("Devices: %d\n", count);
            for (LONG i = 0; i < count; ++i) {
                ComPtr<IcvProduct> p;
                products->get_Item(i, p.put());
                PrintDevice(i, p.get());
            }
            std::fflush(stdout);
            result = mode == "--list" ? 0 : PrintEvents(manager.get());
        }
    }
    CoFreeUnusedLibraries(); // every object is released: the kit may go
    return result;
}
