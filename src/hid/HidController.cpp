/*
 * Implements the controller and its interfaces around a shared core holding the backend, the
 * optional trace and a mutex-guarded queue. A reading thread per interface with a data handler
 * posts input reports and removals to that queue and signals an eventfd. That eventfd sits in the
 * controller's epoll set beside the backend's hotplug monitor descriptor. ProcessEvents on the
 * owning thread takes the whole queue, runs data handlers, turns removals into Remove calls, then
 * drains the monitor and rescans. Feature exchanges open their channel lazily under a
 * per-interface lock, and Close stops the reader before dropping that channel.
 */
#include "hid/HidController.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "hid/HidReplay.h"
#include "hid/HidTrace.h"

namespace tvx::hid {

THidStatus THidStatus::FromErrno(int err)
{
    THidStatus s;
    // A zero errno becomes EIO, so a status built from a failure never carries code 0.
    s.Code = err ? err : EIO;
    s.Text = std::strerror(s.Code);
    return s;
}

namespace detail {

// What the controller and its interfaces share: the backend, the trace and
// the queue that reading threads fill and the owning thread empties.
struct TControllerCore {
    // Input items carry the report with its ID byte first; Gone items carry no data. Intf is weak
    // so a queued item never keeps an interface alive. Id still identifies the interface after the
    // object is freed.
    struct TItem {
        enum Kind { Input, Gone } What;
        std::weak_ptr<THidInterface> Intf;
        std::string Id;
        std::vector<uint8_t> Data;
    };

    std::unique_ptr<THidBackend> Backend;
    std::unique_ptr<THidTrace> Trace;
    std::mutex Lock;
    std::deque<TItem> Queue;
    // Input reports in Queue, and the bound on them: an owner that stops
    // processing must not make the queue grow for ever. Removals always go in.
    size_t PendingInputs = 0;
    size_t InputLimit = THidController::DefaultInputQueueLimit;
    // Counts every input rejected by Post since creation; Take does not reset it.
    uint64_t DroppedInputs = 0;
    int EventFd = -1;

    explicit TControllerCore(std::unique_ptr<THidBackend> b) : Backend(std::move(b))
    {
        EventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (EventFd < 0)
            throw EHidError(std::string("HID controller: eventfd failed: ") + std::strerror(errno));
        Trace = THidTrace::FromEnvironment(Backend->Name());
    }
    ~TControllerCore() { close(EventFd); }

    // Only the post that finds the queue empty writes the eventfd; later posts rely on that
    // pending wake-up. Three reports arriving before the owner wakes give one write and one
    // readable event.
    void Post(TItem&& item)
    {
        bool wake;
        {
            std::lock_guard<std::mutex> g(Lock);
            if (item.What == TItem::Input) {
                if (PendingInputs >= InputLimit) {
                    ++DroppedInputs; // the queue is not empty, so a wake-up is pending already
                    return;
                }
                ++PendingInputs;
            }
            wake = Queue.empty();
            Queue.push_back(std::move(item));
        }
        // One wake-up per batch: the owner drains the whole queue at once.
        if (wake) {
            uint64_t one = 1;
            ssize_t r = write(EventFd, &one, sizeof one);
            (void)r;
        }
    }

    std::deque<TItem> Take()
    {
        uint64_t v;
        // If the counter were read after the swap, a Post landing between them would write to an
        // empty queue and then have its wake-up cleared, stranding its item.
        ssize_t r = read(EventFd, &v, sizeof v); // reset before taking: see Post
        (void)r;
        std::deque<TItem> out;
        std::lock_guard<std::mutex> g(Lock);
        out.swap(Queue);
        // Every queued input moved into out, so the bound starts again from zero.
        PendingInputs = 0;
        return out;
    }
};

} // namespace detail

// Per-interface state shared with the reading thread.
struct THidInterface::TState {
    // Serialises feature exchanges with each other and with Close's reset of Feature.
    std::mutex FeatureLock;
    std::unique_ptr<THidChannel> Feature;
    std::thread Reader;
    // Written once to make ReadInput return 0; -1 whenever no reader runs.
    int StopFd = -1;
    // Set once, by PostGone or Remove; feature calls then fail with ENODEV.
    std::atomic<bool> Gone{false};
    std::atomic<bool> Closed{false};
};

THidInterface::THidInterface(std::shared_ptr<detail::TControllerCore> core, THidAttributes attrs)
    : FCore(std::move(core)), FAttrs(std::move(attrs)), FState(std::make_shared<TState>())
{
}

THidInterface::~THidInterface()
{
    // The reader holds only a weak reference, so this can run while it is alive; Close joins it
    // first.
    Close();
}

// The reading thread's own copy of what it needs; it never touches the
// interface object, only posts to the queue with a weak reference.
static void PostGone(detail::TControllerCore& core, const std::weak_ptr<THidInterface>& intf,
                     THidInterface::TState& st, const std::string& id)
{
    // The exchange lets only the first of a reader failure, a feature failure or Remove queue a
    // removal.
    if (st.Gone.exchange(true)) return;
    if (core.Trace) core.Trace->Note(id, "GONE");
    core.Post({detail::TControllerCore::TItem::Gone, intf, id, {}});
}

THidStatus THidInterface::SetFeature(const uint8_t* report, size_t length)
{
    // Exchange takes one mutable pointer for both directions; the set path passes it only to the
    // channel's SetFeature.
    return Exchange(true, const_cast<uint8_t*>(report), length);
}

THidStatus THidInterface::GetFeature(uint8_t* report, size_t length)
{
    return Exchange(false, report, length);
}

THidStatus THidInterface::Exchange(bool set, uint8_t* report, size_t length)
{
    THidStatus st;
    // Tells the trace whether the call got past the closed/gone check to the channel.
    bool reached = false;
    {
        std::lock_guard<std::mutex> g(FState->FeatureLock);
        if (FState->Closed || FState->Gone) {
            st = THidStatus::FromErrno(ENODEV);
        } else {
            reached = true;
            // A failed open leaves Feature null, so the next exchange tries again; an error code
            // of 0 becomes ENODEV.
            if (!FState->Feature) {
                try {
                    FState->Feature = FCore->Backend->OpenFeature(FAttrs);
                } catch (const EHidError& e) {
                    st = THidStatus::FromErrno(e.Code() ? e.Code() : ENODEV);
                }
            }
            if (FState->Feature)
                st = set ? FState->Feature->SetFeature(report, length)
                         : FState->Feature->GetFeature(report, length);
        }
    }
    // Runs after the feature lock is released, so Post's core lock is never taken while it is
    // held.
    if (FCore->Trace) FCore->Trace->Feature(set, FAttrs.InstanceId, report, length, st, reached);
    if (ErrnoMeansGone(st.Code)) PostGone(*FCore, weak_from_this(), *FState, FAttrs.InstanceId);
    return st;
}

void THidInterface::SetDataHandler(DataHandler handler)
{
    FHandler = std::move(handler);
    // Clearing FHandler first makes ProcessEvents skip inputs still queued. The StopFd write wakes
    // ReadInput with 0 before the join, and StopFd is closed only after the thread has finished.
    if (!FHandler) {
        if (FState->Reader.joinable()) {
            uint64_t one = 1;
            ssize_t r = write(FState->StopFd, &one, sizeof one);
            (void)r;
            FState->Reader.join();
            close(FState->StopFd);
            FState->StopFd = -1;
        }
        return;
    }
    // At most one reader runs. A new non-empty handler only swaps FHandler while the running
    // reader continues. Interfaces without input reports, or closed or gone ones, get no reader.
    if (FState->Reader.joinable() || FAttrs.InputReportLength == 0 || FState->Closed || FState->Gone) return;

    std::shared_ptr<THidChannel> channel;
    try {
        channel = FCore->Backend->OpenInput(FAttrs);
    } catch (const EHidError& e) {
        if (FCore->Trace) FCore->Trace->ReadStarted(FAttrs.InstanceId, e.what());
        throw;
    }
    if (FCore->Trace) FCore->Trace->ReadStarted(FAttrs.InstanceId);
    // If eventfd fails, the local channel reference is the only one and closes the handle as it
    // goes out of scope.
    FState->StopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FState->StopFd < 0)
        throw EHidError("HID " + FAttrs.InstanceId + ": eventfd failed: " + std::strerror(errno));
    // The thread captures copies only: core and state shared, self weak, so the interface can be
    // destroyed while it runs.
    std::shared_ptr<detail::TControllerCore> core = FCore;
    std::shared_ptr<TState> st = FState;
    std::weak_ptr<THidInterface> self = weak_from_this();
    std::string id = FAttrs.InstanceId;
    size_t len = FAttrs.InputReportLength;
    int stopFd = FState->StopFd;
    FState->Reader = std::thread([core, st, self, id, len, stopFd, channel] {
        std::vector<uint8_t> buf(len);
        for (;;) {
            ssize_t n = channel->ReadInput(buf.data(), buf.size(), stopFd);
            if (n == 0) return; // asked to stop
            if (n < 0) {
                if (core->Trace) core->Trace->InputEnded(id, int(-n));
                PostGone(*core, self, *st, id);
                return;
            }
            if (core->Trace) core->Trace->Input(id, buf.data(), size_t(n));
            // Only the n bytes read are copied; buf is reused for the next report.
            core->Post({detail::TControllerCore::TItem::Input, self, id,
                        std::vector<uint8_t>(buf.begin(), buf.begin() + n)});
        }
    });
}

bool THidInterface::Reading() const
{
    // Stays true after the thread ended on its own (device gone) until an empty handler or Close
    // joins it.
    return FState->Reader.joinable();
}

bool THidInterface::IsGone() const
{
    return FState->Gone;
}

void THidInterface::Close()
{
    // The exchange makes Close idempotent; the destructor, Remove and the controller destructor
    // may all call it. Taking FeatureLock afterwards waits for an exchange in progress.
    if (FState->Closed.exchange(true)) return;
    DataHandler none;
    SetDataHandler(none);
    std::lock_guard<std::mutex> g(FState->FeatureLock);
    FState->Feature.reset();
}

// ---------------------------------------------------------------------------

THidController::THidController() : THidController(CreateBackendFromEnvironment()) {}

THidController::THidController(std::unique_ptr<THidBackend> backend)
{
    if (!backend) throw EHidError("HID controller: no backend");
    FCore = std::make_shared<detail::TControllerCore>(std::move(backend));
    // EventFd() hands out this epoll descriptor, readable when either the core eventfd or the
    // monitor is, so owners watch one fd.
    FEpollFd = epoll_create1(EPOLL_CLOEXEC);
    if (FEpollFd < 0)
        throw EHidError(std::string("HID controller: epoll_create1 failed: ") + std::strerror(errno));
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u32 = 0;
    epoll_ctl(FEpollFd, EPOLL_CTL_ADD, FCore->EventFd, &ev);
    SyncMonitor();
}

THidController::~THidController()
{
    // Closing before clearing joins every reader even when holders keep their pointers.
    for (auto& i : FInterfaces)
        i->Close();
    FInterfaces.clear();
    close(FEpollFd);
}

std::string THidController::BackendName() const
{
    return FCore->Backend->Name();
}

int THidController::EventFd() const
{
    return FEpollFd;
}

void THidController::SyncMonitor()
{
    // The backend may swap its monitor descriptor after Enumerate; this moves the epoll
    // registration along, and -1 means no monitor.
    int fd = FCore->Backend->MonitorFd();
    if (fd == FMonitorFd) return;
    if (FMonitorFd >= 0) epoll_ctl(FEpollFd, EPOLL_CTL_DEL, FMonitorFd, nullptr);
    FMonitorFd = fd;
    if (fd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u32 = 1;
        epoll_ctl(FEpollFd, EPOLL_CTL_ADD, fd, &ev);
    }
}

void THidController::SetInputQueueLimit(size_t limit)
{
    std::lock_guard<std::mutex> g(FCore->Lock);
    // Applies to later posts; a limit below the current count drops every new input until the next
    // Take.
    FCore->InputLimit = limit;
}

uint64_t THidController::DroppedInputReports() const
{
    std::lock_guard<std::mutex> g(FCore->Lock);
    return FCore->DroppedInputs;
}

std::vector<THidInterfacePtr> THidController::Interfaces() const
{
    return FInterfaces;
}

bool THidController::CheckOut(const THidInterfacePtr& intf)
{
    // A plain flag with no lock, so owning thread only.
    if (!intf || intf->FCheckedOut) return false;
    intf->FCheckedOut = true;
    return true;
}

void THidController::CheckIn(const THidInterfacePtr& intf)
{
    if (intf) intf->FCheckedOut = false;
}

void THidController::Enumerate()
{
    Rescan(false);
}

namespace {
// Runs every callback even when one throws, then rethrows the first failure.
struct TCallbackErrors {
    std::exception_ptr First;
    template <class F> void Run(F&& f)
    {
        try {
            f();
        } catch (...) {
            if (!First) First = std::current_exception();
        }
    }
    void Rethrow()
    {
        if (First) std::rethrow_exception(First);
    }
};
} // namespace

// On an enumeration failure from Enumerate() the error is rethrown and nothing is reported. From
// the monitor, the list counts as empty, so every known interface is removed.
void THidController::Rescan(bool fromMonitor)
{
    std::vector<THidAttributes> list;
    try {
        list = FCore->Backend->Enumerate();
        if (FCore->Trace) FCore->Trace->Enumerated(list);
    } catch (const EHidError& e) {
        if (FCore->Trace) FCore->Trace->EnumerateFailed(e);
        // Resynced before rethrowing because a failed Enumerate may still have replaced the
        // monitor descriptor.
        SyncMonitor();
        if (!fromMonitor) throw;
        list.clear();
    }
    SyncMonitor();

    auto listed = [&](const std::string& id) {
        return std::any_of(list.begin(), list.end(),
                           [&](const THidAttributes& a) { return a.InstanceId == id; });
    };
    // An id leaves FDead once the backend stops listing it, so a device that returns later arrives
    // anew.
    std::erase_if(FDead, [&](const std::string& id) { return !listed(id); });

    TCallbackErrors errors;
    std::vector<std::string> gone;
    // Ids are collected first because Remove erases from FInterfaces.
    for (auto& i : FInterfaces)
        if (!listed(i->InstanceId())) gone.push_back(i->InstanceId());
    for (auto& id : gone)
        errors.Run([&] { Remove(id); });

    std::vector<THidInterfacePtr> added;
    for (auto& a : list) {
        bool known = std::any_of(FInterfaces.begin(), FInterfaces.end(),
                                 [&](const THidInterfacePtr& i) { return i->InstanceId() == a.InstanceId; });
        // Still listed but marked dead: a reader or the monitor already saw it go, so it is not
        // re-added.
        bool dead = std::find(FDead.begin(), FDead.end(), a.InstanceId) != FDead.end();
        if (known || dead) continue;
        // The constructor is private to the friend controller, so make_shared cannot be used.
        THidInterfacePtr intf(new THidInterface(FCore, a));
        FInterfaces.push_back(intf);
        added.push_back(intf);
        if (FCore->Trace) FCore->Trace->Note(a.InstanceId, "ARRIVAL");
    }
    for (auto& intf : added)
        if (OnArrival && !intf->IsGone()) errors.Run([&] { OnArrival(intf); });
    errors.Rethrow();
}

void THidController::Remove(const std::string& instanceId)
{
    auto it = std::find_if(FInterfaces.begin(), FInterfaces.end(),
                           [&](const THidInterfacePtr& i) { return i->InstanceId() == instanceId; });
    if (it == FInterfaces.end()) return;
    THidInterfacePtr intf = *it;
    FInterfaces.erase(it);
    // Marked gone before OnRemoval runs, so feature calls from the callback fail with ENODEV.
    intf->FState->Gone = true;
    if (FCore->Trace) FCore->Trace->Note(instanceId, "REMOVAL");
    // Closes the interface even when OnRemoval throws.
    struct TCloser {
        THidInterfacePtr& I;
        ~TCloser() { I->Close(); }
    } closer{intf};
    if (OnRemoval) OnRemoval(intf);
}

void THidController::ProcessEvents()
{
    TCallbackErrors errors;
    auto items = FCore->Take();
    for (auto& item : items) {
        if (item.What == detail::TControllerCore::TItem::Gone) {
            bool known = std::any_of(FInterfaces.begin(), FInterfaces.end(),
                                     [&](const THidInterfacePtr& i) { return i->InstanceId() == item.Id; });
            // A Gone for an interface already removed is ignored. Otherwise the id is marked dead
            // so a rescan still listing it does not re-add it.
            if (known) {
                FDead.push_back(item.Id);
                errors.Run([&] { Remove(item.Id); });
            }
            continue;
        }
        THidInterfacePtr intf = item.Intf.lock();
        // Inputs for freed, closed or handler-less interfaces are dropped.
        if (!intf || intf->FState->Closed || !intf->FHandler) continue;
        // Data {0x05, a, b} gives id 5, data at a and size 2. Data {0x05} gives id 5, a null data
        // pointer and size 0.
        uint8_t id = item.Data.empty() ? 0 : item.Data[0];
        const uint8_t* data = item.Data.size() > 1 ? item.Data.data() + 1 : nullptr;
        size_t size = item.Data.empty() ? 0 : item.Data.size() - 1;
        // Copy the handler: it may replace itself while running.
        THidInterface::DataHandler h = intf->FHandler;
        errors.Run([&] { h(*intf, id, data, size); });
    }

    if (FMonitorFd >= 0) {
        // A zero-timeout poll checks the monitor on every call, since the epoll readiness does not
        // say which source fired.
        pollfd p{FMonitorFd, POLLIN, 0};
        if (poll(&p, 1, 0) > 0) {
            THidMonitorNews news = FCore->Backend->DrainMonitor();
            if (FCore->Trace) FCore->Trace->Monitor(news);
            // A reported removal stands even if a rescan still lists the
            // interface for a moment; an arrival of the same id lifts it.
            for (auto& id : news.Removed) {
                FDead.push_back(id);
                errors.Run([&] { Remove(id); });
            }
            for (auto& id : news.Added)
                std::erase(FDead, id);
            // Rescans only when told to or when something arrived; otherwise it only resyncs the
            // monitor registration.
            if (news.Rescan || !news.Added.empty())
                errors.Run([&] { Rescan(true); });
            else
                SyncMonitor();
        }
    }
    // Every item and the monitor step ran; only the first exception is rethrown.
    errors.Rethrow();
}

bool THidController::WaitAndProcess(int timeoutMs)
{
    pollfd p{FEpollFd, POLLIN, 0};
    int r;
    do {
        // An interrupted poll restarts with the full timeout.
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // Timeout or poll error: nothing is processed.
    if (r <= 0) return false;
    ProcessEvents();
    return true;
}

int WaitForInput(int fd, int stopFd)
{
    for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return -errno;
        }
        // Stop is checked first and wins when both are readable. POLLIN is checked before hang-up,
        // so pending data is read before -ENODEV.
        if (p[1].revents) return 0;
        if (p[0].revents & POLLIN) return 1;
        if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)) return -ENODEV;
    }
}

// Order of precedence: replay, then sim, then the test-run guard, then hidraw.
std::unique_ptr<THidBackend> CreateBackendFromEnvironment()
{
    // A recording played back stands in for any device, real or emulated.
    if (const char* replay = std::getenv("TARNVOX_HID_REPLAY"); replay && *replay)
        return CreateReplayBackendFromEnvironment(replay);
    const char* sock = std::getenv("TARNVOX_DEVSIM");
    if (sock && *sock) return CreateSimBackend(sock);
    // Test runs (tests/isolate sets TARNVOX_TEST_ROOT) must never reach the
    // machine's real devices: fail loudly unless umockdev stands in for them.
    const char* testRoot = std::getenv("TARNVOX_TEST_ROOT");
    const char* preload = std::getenv("LD_PRELOAD");
    if (testRoot && *testRoot && !(preload && std::strstr(preload, "umockdev")))
        throw EHidError(
            "HID controller: a test asked for real hidraw devices; set TARNVOX_DEVSIM to an emulator socket");
    return CreateHidrawBackend();
}

} // namespace tvx::hid
