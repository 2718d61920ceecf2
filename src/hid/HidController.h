#pragma once
// HID access layer: a controller that enumerates HID interfaces, reports
// arrivals and removals, and hands out interfaces; per interface the
// attributes, set/get feature and a reading thread for input reports.
//
// Threads. A controller belongs to the thread that uses it (the owning
// thread). Reading threads and the hotplug monitor never run callbacks: they
// queue work, EventFd() becomes readable, and ProcessEvents() delivers input
// reports, arrivals and removals on the owning thread in the order they
// happened. Qt programs put a QSocketNotifier on EventFd(); others poll it.
//
// Lifetime. Interfaces are shared: the controller and every holder keep them
// alive, and a reading thread holds only the interface's handle, never the
// object, so no callback ever reaches a freed object. A device that goes away
// while it is read or written gives an error status and, on the next
// ProcessEvents(), a removal.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hid/HidBackend.h"
#include "hid/HidTypes.h"

namespace tvx::hid {

namespace detail {
struct TControllerCore;
}

class THidInterface;
using THidInterfacePtr = std::shared_ptr<THidInterface>;

class THidInterface : public std::enable_shared_from_this<THidInterface> {
public:
    // Runs on the owning thread from ProcessEvents(). data points after the
    // report-ID byte; size counts the bytes after it.
    using DataHandler =
        std::function<void(THidInterface& intf, uint8_t reportId, const uint8_t* data, size_t size)>;

    ~THidInterface(); // stops and joins the reading thread, closes the handles

    const THidAttributes& Attributes() const { return FAttrs; }
    uint16_t VendorID() const { return FAttrs.VendorID; }
    uint16_t ProductID() const { return FAttrs.ProductID; }
    const std::string& ProductName() const { return FAttrs.ProductName; }
    const std::string& SerialNumber() const { return FAttrs.SerialNumber; }
    const std::string& Manufacturer() const { return FAttrs.Manufacturer; }
    uint16_t InputReportLength() const { return FAttrs.InputReportLength; }
    uint16_t FeatureReportLength() const { return FAttrs.FeatureReportLength; }
    const std::string& InstanceId() const { return FAttrs.InstanceId; }

    // Send one feature report; report[0] is the report ID (0). Blocks the
    // calling thread until the device took it. Opens the interface on first
    // use. Never throws: failures come back as errno code and text (ENODEV
    // once the device is gone, which also queues its removal).
    THidStatus SetFeature(const uint8_t* report, size_t length);
    // Read one feature report into report[0..length); report[0] holds the
    // report ID (0) on entry. Same blocking and error behaviour as SetFeature.
    THidStatus GetFeature(uint8_t* report, size_t length);

    // A handler starts the reading thread (when the interface has input
    // reports); an empty handler stops it and joins it. Owning thread only.
    // Throws EHidError when the interface cannot be opened for reading.
    void SetDataHandler(DataHandler handler);
    bool Reading() const;

    // True once the device was seen gone (removal queued or delivered).
    bool IsGone() const;
    bool IsCheckedOut() const { return FCheckedOut; }

    // Stop reading and close the handles; later feature calls fail with ENODEV.
    void Close();

    struct TState; // internal, shared with the reading thread

private:
    friend class THidController;
    friend struct detail::TControllerCore;
    THidInterface(std::shared_ptr<detail::TControllerCore> core, THidAttributes attrs);
    THidStatus Exchange(bool set, uint8_t* report, size_t length);

    std::shared_ptr<detail::TControllerCore> FCore;
    THidAttributes FAttrs;
    std::shared_ptr<TState> FState; // shared with the reading thread
    DataHandler FHandler;
    bool FCheckedOut = false;
};

class THidController {
public:
    using DeviceEvent = std::function<void(const THidInterfacePtr& intf)>;

    // Backend from the environment (TARNVOX_DEVSIM names an emulator socket:
    // sim; otherwise hidraw). Enumerates nothing yet. Throws EHidError when
    // the backend cannot be set up at all.
    THidController();
    explicit THidController(std::unique_ptr<THidBackend> backend);
    // Closes every interface it knows (reading threads are joined). Holders
    // may keep their interface objects; they then fail with ENODEV.
    ~THidController();
    THidController(const THidController&) = delete;
    THidController& operator=(const THidController&) = delete;

    // Called on the owning thread, from Enumerate() or ProcessEvents().
    DeviceEvent OnArrival;
    DeviceEvent OnRemoval;

    // Enumerate again now: reports every removal, then every arrival, before
    // it returns. Throws EHidError when the backend cannot enumerate (nothing
    // is reported then).
    void Enumerate();

    // Readable while work is pending. Never closed before the controller is.
    int EventFd() const;
    // Delivers queued input reports, removals and arrivals (owning thread).
    // Never throws for device trouble: a failed re-enumeration after a hotplug
    // notice counts as "no interfaces present".
    void ProcessEvents();
    // Waits up to timeoutMs (-1 = for ever) for EventFd() to become readable,
    // then ProcessEvents(). Returns whether anything was pending.
    bool WaitAndProcess(int timeoutMs);

    // Input reports wait for ProcessEvents() in a queue of at most this many;
    // reports beyond it are dropped and counted, so an owner that stops
    // processing costs bounded memory. Removals are never dropped.
    static constexpr size_t DefaultInputQueueLimit = 4096;
    void SetInputQueueLimit(size_t limit);
    // Input reports dropped because the queue was full, since creation.
    uint64_t DroppedInputReports() const;

    // Interfaces present now, in arrival order.
    std::vector<THidInterfacePtr> Interfaces() const;
    // Check-out: an interface is taken by one user; false when it already is.
    bool CheckOut(const THidInterfacePtr& intf);
    void CheckIn(const THidInterfacePtr& intf);

    std::string BackendName() const;

private:
    void Rescan(bool fromMonitor);
    void Remove(const std::string& instanceId);
    void SyncMonitor();

    std::shared_ptr<detail::TControllerCore> FCore;
    std::vector<THidInterfacePtr> FInterfaces;
    std::vector<std::string> FDead; // gone per reader, still listed by the backend
    int FEpollFd = -1;
    int FMonitorFd = -1;
};

} // namespace tvx::hid
