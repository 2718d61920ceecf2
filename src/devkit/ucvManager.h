#pragma once
// TcvManager: the kit's entry object (IcvManager). It runs its own device
// manager, lists the connected devices as product objects (Products), and
// raises the events of IcvManagerEvents on every connected sink, each sink
// with a product object of its own.
//
// Threads: the object belongs to the thread that created it. Nothing runs on
// the HID layer's reading threads: plugs, unplugs and command reports wait
// in the device manager's queue until the client calls
// IcvEventQueue::DispatchEvents on the creating thread, which raises the
// events there in the order the device reported them. A sink that fails
// ends that event's fan-out; later events are delivered as usual.
#include <initializer_list>
#include <memory>
#include <thread>

#include "com/ComConnectionPoint.h"
#include "com/ComTypeInfo.h"
#include "devkit/cvkServer.h"
#include "device/umcCorvelHIDManager.h"

namespace cvk {

class TcvManager final : public tvxcom::DispatchObject<TcvManager, IcvManager, IConnectionPointContainer,
                                                       ISupportErrorInfo, IcvEventQueue> {
public:
    // A new object with one reference (the class factory's creation), whose
    // device manager uses the HID backend the environment names. Throws when
    // no HID backend can be set up.
    static TcvManager* Create();
    // The same on a given backend (tests).
    static TcvManager* Create(std::unique_ptr<tvx::hid::THidBackend> backend);
    static const tvxcom::InterfaceInfo& TypeInfo();

    HRESULT get_Products(IcvProducts** Value) override;

    HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;
    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

    HRESULT GetEventDescriptor(LONG* Fd) override;
    // Only on the creating thread; elsewhere E_UNEXPECTED with error information.
    HRESULT DispatchEvents(LONG* Dispatched) override;
    HRESULT GetDroppedEventCount(LONG* Dropped) override;

    TmcCorvelHIDManager& Devices() { return *FDevices; }
    size_t SinkCount() const { return FEvents.SinkCount(); }

    // Fan-out of one event to every connected sink, in connection order: each
    // sink gets a new product object for product (gone when null), then the
    // numbers as 32-bit integers. A failing sink ends the fan-out and its
    // result is returned.
    HRESULT RaiseEvent(DISPID event, TmcHIDProduct* product, std::initializer_list<LONG> numbers);

    ~TcvManager();

private:
    explicit TcvManager(std::unique_ptr<TmcCorvelHIDManager> devices);
    void AttachHandlers();

    std::unique_ptr<TmcCorvelHIDManager> FDevices;
    tvxcom::ConnectionPoint FEvents;
    const std::thread::id FThread;
    uint64_t FRaised = 0; // events raised so far
};

} // namespace cvk
