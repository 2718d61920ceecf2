/*
 * Builds the entry object around a device manager it owns. It routes that manager's callbacks into
 * fan-outs on the IcvManagerEvents connection point and hands out product objects for the products
 * present now. Queued device events leave the device manager only when DispatchEvents calls
 * ProcessEvents on the creating thread. Each handler that AttachHandlers installs then calls
 * RaiseEvent, which bumps FRaised so DispatchEvents can report how many events it raised.
 * Destruction disconnects the sinks before the device manager goes.
 */
#include "devkit/ucvManager.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "devkit/cvkTypeLib.h"
#include "devkit/ucvProduct.h"
#include "devkit/ucvProducts.h"

namespace cvk {

TcvManager* TcvManager::Create()
{
    return new TcvManager(std::make_unique<TmcCorvelHIDManager>());
}

TcvManager* TcvManager::Create(std::unique_ptr<tvx::hid::THidBackend> backend)
{
    return new TcvManager(std::make_unique<TmcCorvelHIDManager>(std::move(backend)));
}

// The device manager has adopted the devices present now, without events:
// clients read them through Products.
TcvManager::TcvManager(std::unique_ptr<TmcCorvelHIDManager> devices)
    : DispatchObject(&Module()), FDevices(std::move(devices)), FEvents(this, IcvManagerEvents::iid),
      FThread(std::this_thread::get_id())
{
    // The handlers capture this, so they live inside FDevices; the destructor's reset of FDevices
    // ends them together with the object.
    AttachHandlers();
}

TcvManager::~TcvManager()
{
    // The sinks go first, then the devices (whose products tell their objects).
    FEvents.UnadviseAll();
    FDevices.reset();
}

void TcvManager::AttachHandlers()
{
    TmcCorvelHIDManager& d = *FDevices;
    d.OnProductAdded = [this](TmcHIDProduct* p) { RaiseEvent(DISPID_cvOnProductAdded, p, {}); };
    d.OnProductRemoved = [this](TmcHIDProduct* p) { RaiseEvent(DISPID_cvOnProductRemoved, p, {}); };
    d.OnButtonEvent = [this](TmcHIDProduct* p, TCmdButtonEventType event, int button) {
        // The event type is cut to its low byte before it widens to LONG, so 0x102 arrives as 2.
        RaiseEvent(DISPID_cvOnButtonEvent, p, {LONG(event & 0xFF), LONG(button)});
    };
    d.OnJSButtonEvent = [this](TmcHIDProduct* p, int mask) {
        RaiseEvent(DISPID_cvOnJSButtonEvent, p, {LONG(mask)});
    };
    d.OnVoiceCommandEvent = [this](TmcHIDProduct* p, int command, int data) {
        RaiseEvent(DISPID_cvOnVoiceCommand, p, {LONG(command), LONG(data)});
    };
    d.OnMicControlEvent = [this](TmcHIDProduct* p, TMicControlType action, int data) {
        // The mic action is read as a signed low byte, so 0xFF arrives as -1 and 0x7F as 127.
        RaiseEvent(DISPID_cvOnMicControl, p, {LONG(int8_t(uint8_t(action & 0xFF))), LONG(data)});
    };
}

const tvxcom::InterfaceInfo& TcvManager::TypeInfo()
{
    return IcvManagerInfo;
}

HRESULT TcvManager::InterfaceSupportsErrorInfo(REFIID riid)
{
    // Error information is claimed for the two interfaces whose members run inside Member.
    return riid == IcvManager::iid || riid == IcvEventQueue::iid ? S_OK : S_FALSE;
}

HRESULT TcvManager::get_Products(IcvProducts** Value)
{
    if (!Value) return E_POINTER;
    *Value = nullptr;
    return Member(IcvManager::iid, [&] {
        std::vector<tvxcom::ComPtr<IcvProduct>> items;
        // Each call builds fresh product objects; the vector adopts each new reference and hands
        // them all to the collection object.
        for (int i = 0; i < FDevices->ProductCount(); ++i)
            items.push_back(
                tvxcom::ComPtr<IcvProduct>::Adopt(TcvProduct::Create(this, FDevices->GetProduct(i))));
        *Value = TcvProducts::Create(this, std::move(items));
        return S_OK;
    });
}

HRESULT TcvManager::EnumConnectionPoints(IEnumConnectionPoints** ppEnum)
{
    tvxcom::ConnectionPoint* points[] = {&FEvents};
    return tvxcom::EnumConnectionPoints(points, ppEnum);
}

HRESULT TcvManager::FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP)
{
    tvxcom::ConnectionPoint* points[] = {&FEvents};
    return tvxcom::FindConnectionPoint(points, riid, ppCP);
}

HRESULT TcvManager::RaiseEvent(DISPID event, TmcHIDProduct* product, std::initializer_list<LONG> numbers)
{
    // The count goes up before the fan-out, even with no sinks or a failing sink, so
    // DispatchEvents counts events raised, not delivered.
    ++FRaised;
    // The builder makes a new TcvProduct for the argument list; a null product gives an object
    // whose IsValid is false.
    return FEvents.Fire(event, [&](std::vector<tvxcom::Variant>& args) {
        IcvProduct* object = TcvProduct::Create(this, product);
        args.push_back(tvxcom::Variant::Dispatch(object));
        object->Release(); // the argument holds it now
        for (LONG n : numbers)
            args.push_back(tvxcom::Variant::I4(n));
        return S_OK;
    });
}

HRESULT TcvManager::GetEventDescriptor(LONG* Fd)
{
    if (!Fd) return E_POINTER;
    *Fd = LONG(FDevices->EventFd());
    return S_OK;
}

HRESULT TcvManager::DispatchEvents(LONG* Dispatched)
{
    if (Dispatched) *Dispatched = 0;
    return Member(IcvEventQueue::iid, [&] {
        // The throw happens inside Member, so a call from another thread returns an error and
        // raises nothing off the creating thread.
        if (std::this_thread::get_id() != FThread)
            throw std::logic_error("DispatchEvents must be called on the thread that created the manager");
        // A sink may release the client's last reference while it runs.
        tvxcom::ComPtr<IcvManager> keep(this);
        // Nested calls (a sink dispatching again) count into the outer one.
        const uint64_t before = FRaised;
        // Raises the queued events synchronously here through the handlers, and each one adds to
        // FRaised.
        FDevices->ProcessEvents();
        // The difference is clamped to LONG_MAX. For example, 3 events raised here plus 2 raised
        // by a nested call report 5.
        if (Dispatched) *Dispatched = LONG(std::min<uint64_t>(FRaised - before, LONG_MAX));
        return S_OK;
    });
}

HRESULT TcvManager::GetDroppedEventCount(LONG* Dropped)
{
    if (!Dropped) return E_POINTER;
    // The controller's count is 64-bit; anything above LONG_MAX is reported as LONG_MAX.
    uint64_t n = FDevices->Controller().DroppedInputReports();
    *Dropped = LONG(std::min<uint64_t>(n, LONG_MAX));
    return S_OK;
}

} // namespace cvk
