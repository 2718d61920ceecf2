/*
 * A fake clock and a recording UI each install themselves as the device-wide hook for their
 * lifetime and put back the previous one on destruction. TSimRig keeps its emulated units in a
 * TState that it shares with the backends and channels it hands out. Enumeration first lets the
 * devices move on to the current fake time. Feature channels look their unit up again on every
 * exchange, and input channels read their own copy of the unit's pipe. Plugging, unplugging and
 * interface changes write to an eventfd, and draining that eventfd always asks for a rescan.
 */
#include "device/DeviceTestKit.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <unistd.h>

#include "devsim/DevsimModels.h"

using namespace tvx::devsim;
using namespace tvx::hid;

namespace tvxtest {

// ---------------------------------------------------------------------------

TFakeClock::TFakeClock(uint32_t start) : FStart(start), FPrevious(SetDeviceClock(this)) {}

TFakeClock::~TFakeClock()
{
    // Each clock restores the one it replaced, so nested clocks must be destroyed in the reverse
    // order of their creation.
    SetDeviceClock(FPrevious);
}

// Advance moves only FNow, so Slept counts sleeps alone and leaves out the 1 ms charged for each
// control transfer.
void TFakeClock::SleepMs(uint32_t ms)
{
    FNow += ms;
    FSlept += ms;
}

// ---------------------------------------------------------------------------

namespace {

// Appends to the owning UI's Calls through a reference, so that UI must outlive the window.
class TRecordingProgress : public TfrmProgMsg {
public:
    explicit TRecordingProgress(TRecordingUI& ui) : FUI(ui) {}
    // Destroying the window is what records "close", so resetting the returned pointer marks where
    // the progress ended.
    ~TRecordingProgress() override { FUI.Calls.push_back("close"); }
    void UpdateCaption(const std::string& t) override { FUI.Calls.push_back("caption " + t); }
    void UpdateText(const std::string& t) override { FUI.Calls.push_back("text " + t); }
    void Step() override
    {
        FUI.Calls.push_back("step");
        // OnStep runs after the line is recorded, so a test can change the bus in the middle of a
        // progress loop.
        if (FUI.OnStep) FUI.OnStep();
    }

private:
    TRecordingUI& FUI;
};

} // namespace

TRecordingUI::TRecordingUI() : FPrevious(SetDeviceUI(this)) {}

TRecordingUI::~TRecordingUI()
{
    SetDeviceUI(FPrevious);
}

std::unique_ptr<TfrmProgMsg> TRecordingUI::OpenProgress(const std::string& caption,
                                                        const std::string& message)
{
    // Caption and message are joined with "|" in a single line.
    Calls.push_back("open " + caption + "|" + message);
    return std::make_unique<TRecordingProgress>(*this);
}

void TRecordingUI::ShowMessage(const std::string& text)
{
    Calls.push_back("message " + text);
}

void TRecordingUI::SetBusyCursor(bool busy)
{
    Calls.push_back(busy ? "cursor on" : "cursor off");
}

int TRecordingUI::Steps() const
{
    int n = 0;
    for (auto& c : Calls)
        n += c == "step";
    return n;
}

std::vector<std::string> TRecordingUI::Messages() const
{
    std::vector<std::string> out;
    // rfind at position 0 tests for the prefix, and substr(8) cuts off the 8 characters of
    // "message ".
    for (auto& c : Calls)
        if (c.rfind("message ", 0) == 0) out.push_back(c.substr(8));
    return out;
}

// ---------------------------------------------------------------------------
// The rig

struct TSimRig::TState {
    struct TUnit {
        std::unique_ptr<TDevsimDevice> Dev;
        TRigPlug Plug;
        // Set by OpenPipe to the device generation that is current when the pipe is made.
        uint32_t Generation = 0; // the one whose pipe is open
        int InR = -1, InW = -1;  // input reports of the current generation
        size_t Sets = 0, Gets = 0;
    };
    // Ids come from NextId, which starts at 1 and only counts up, so an id is never reused, even
    // after Unplug.
    std::map<int, TUnit> Units;
    int NextId = 1;
    // Each write adds to the eventfd counter and makes it readable, which is how a manager polling
    // MonitorFd learns to rescan.
    int MonitorFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    TFakeClock* Clock = nullptr;
    // Cleared by the rig's destructor, after which feature exchanges fail with ENODEV and
    // enumeration throws.
    TSimRig* Rig = nullptr;

    ~TState()
    {
        for (auto& [id, u] : Units)
            ClosePipe(u);
        close(MonitorFd);
    }

    TTime Now() const { return TTime(std::chrono::milliseconds(Clock->Elapsed())); }

    void Poke()
    {
        uint64_t one = 1;
        ssize_t r = write(MonitorFd, &one, sizeof one);
        (void)r;
    }

    static void ClosePipe(TUnit& u)
    {
        if (u.InW >= 0) close(u.InW);
        if (u.InR >= 0) close(u.InR);
        u.InW = u.InR = -1;
    }

    // Closing the old write end gives end of file to readers of the previous generation once their
    // reads reach it.
    void OpenPipe(TUnit& u)
    {
        ClosePipe(u);
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("rig: pipe failed");
        u.InR = p[0];
        u.InW = p[1];
        u.Generation = u.Dev->Generation();
    }

    // Moves restarting devices on, as the fake time says.
    void Settle()
    {
        for (auto& [id, u] : Units) {
            for (;;) {
                // Tick is repeated until it reports nothing more, so several steps that are due at
                // the same fake time all happen in one Settle. A restart is one Left step, which
                // closes the pipe, followed by one Arrived step, which opens a pipe for the new
                // generation.
                TDevsimDevice::TStep s = u.Dev->Tick(Now());
                if (s == TDevsimDevice::TStep::None) break;
                if (s == TDevsimDevice::TStep::Left) ClosePipe(u);
                if (s == TDevsimDevice::TStep::Arrived) OpenPipe(u);
            }
            if (u.Dev->Link() == TDevsimDevice::TLink::Unplugged) ClosePipe(u);
        }
    }

    static bool OnBus(const TUnit& u)
    {
        auto l = u.Dev->Link();
        // A device that is leaving still enumerates and still answers.
        return l == TDevsimDevice::TLink::Connected || l == TDevsimDevice::TLink::Leaving;
    }

    static std::string InstanceId(int id, const TUnit& u, size_t index)
    {
        // For example, "rig:2:3:1" names interface 1 of unit 2 in its generation 3.
        return "rig:" + std::to_string(id) + ":" + std::to_string(u.Dev->Generation()) + ":" +
               std::to_string(index);
    }

    // The unit behind an instance id, if that enumeration is still on the bus.
    TUnit* Find(const std::string& instance, int* idOut = nullptr, size_t* index = nullptr)
    {
        int id = 0;
        unsigned gen = 0, idx = 0;
        if (std::sscanf(instance.c_str(), "rig:%d:%u:%u", &id, &gen, &idx) != 3) return nullptr;
        auto it = Units.find(id);
        // An id from an earlier generation, or from a device that is off the bus, finds nothing,
        // so handles opened before a restart stop working.
        if (it == Units.end() || it->second.Dev->Generation() != gen || !OnBus(it->second)) return nullptr;
        if (idOut) *idOut = id;
        if (index) *index = idx;
        return &it->second;
    }

    void Deliver(TUnit& u, const uint8_t* data, size_t n)
    {
        // With no open pipe, the report is dropped.
        if (u.InW < 0) return; // nobody on the bus to hear it
        std::vector<uint8_t> msg;
        // Each message is framed as a length byte of n + 1, a zero report-ID byte and then the
        // payload. An 8-byte payload therefore becomes 9, 0 and the 8 bytes.
        msg.push_back(uint8_t(n + 1));
        msg.push_back(0); // report ID
        msg.insert(msg.end(), data, data + n);
        ssize_t r = write(u.InW, msg.data(), msg.size());
        (void)r;
    }
};

namespace {

// Keeps only the instance id and looks it up on every exchange, so an unplug or restart makes
// later exchanges fail with ENODEV.
class TRigFeature : public THidChannel {
public:
    TRigFeature(std::shared_ptr<TSimRig::TState> st, std::string instance)
        : FState(std::move(st)), FInstance(std::move(instance))
    {
    }
    THidStatus SetFeature(const uint8_t* report, size_t length) override
    {
        // Casts away const so that one Exchange can serve both directions.
        return Exchange(true, const_cast<uint8_t*>(report), length);
    }
    THidStatus GetFeature(uint8_t* report, size_t length) override { return Exchange(false, report, length); }
    ssize_t ReadInput(uint8_t*, size_t, int) override { return -EINVAL; }

private:
    THidStatus Exchange(bool set, uint8_t* report, size_t length)
    {
        int id = 0;
        // A null Rig means the rig has been destroyed, and the exchange then fails as though the
        // device were gone.
        TSimRig::TState::TUnit* u = FState->Rig ? FState->Find(FInstance, &id) : nullptr;
        if (!u) return THidStatus::FromErrno(ENODEV);
        // A control transfer takes about a millisecond on the bus.
        FState->Clock->Advance(1);
        int err;
        if (set) {
            ++u->Sets;
            // The hook sees each report before the device acts on it.
            if (FState->Rig->OnSetFeature) FState->Rig->OnSetFeature(id, report, length);
            err = u->Dev->SetFeature(report, length, FState->Now());
        } else {
            ++u->Gets;
            err = u->Dev->GetFeature(report, length, FState->Now());
            // Replies are passed to the edit hook only when the get succeeded.
            if (!err && FState->Rig->OnGetReply) FState->Rig->OnGetReply(id, report, length);
        }
        // The device can unplug itself during an exchange. Closing the pipe then lets input
        // readers see end of file.
        if (u->Dev->Link() == TDevsimDevice::TLink::Unplugged) TSimRig::TState::ClosePipe(*u);
        return err ? THidStatus::FromErrno(err) : THidStatus{};
    }
    std::shared_ptr<TSimRig::TState> FState;
    std::string FInstance;
};

// Reads length-prefixed reports from its own copy of the generation's pipe;
// end of file is the device leaving.
class TRigInput : public THidChannel {
public:
    explicit TRigInput(int fd) : FFd(fd) {}
    ~TRigInput() override { close(FFd); }
    THidStatus SetFeature(const uint8_t*, size_t) override { return THidStatus::FromErrno(EINVAL); }
    THidStatus GetFeature(uint8_t*, size_t) override { return THidStatus::FromErrno(EINVAL); }
    ssize_t ReadInput(uint8_t* buf, size_t length, int stopFd) override
    {
        int w = WaitForInput(FFd, stopFd);
        // A non-positive result from the wait is passed on unchanged.
        if (w <= 0) return w;
        uint8_t n;
        // A failed read, including end of file after the write end is closed, is reported as the
        // device having gone.
        if (read(FFd, &n, 1) != 1) return -ENODEV;
        std::vector<uint8_t> tmp(n);
        if (n && read(FFd, tmp.data(), n) != n) return -ENODEV;
        // A report longer than the caller's buffer is cut to fit, and its remaining bytes are
        // lost.
        size_t k = std::min<size_t>(n, length);
        std::copy_n(tmp.begin(), k, buf);
        return ssize_t(k);
    }

private:
    int FFd;
};

class TRigBackend : public THidBackend {
public:
    explicit TRigBackend(std::shared_ptr<TSimRig::TState> st) : FState(std::move(st)) {}
    std::string Name() const override { return "rig"; }
    std::vector<THidAttributes> Enumerate() override
    {
        if (!FState->Rig || FState->Rig->FailEnumeration)
            throw EHidError("rig: enumeration fails on request", EIO);
        // Due restarts happen before the list is made, so the list matches the current fake time.
        FState->Settle();
        std::vector<THidAttributes> out;
        for (auto& [id, u] : FState->Units) {
            if (!TSimRig::TState::OnBus(u)) continue;
            auto ifs = u.Dev->Interfaces();
            for (size_t k = 0; k < ifs.size(); ++k) {
                if (u.Plug.OnlyInterface >= 0 && size_t(u.Plug.OnlyInterface) != k) continue;
                THidAttributes a;
                a.VendorID = MC_VENDOR_ID;
                a.ProductID = u.Dev->ProductID();
                a.ProductName = u.Plug.ProductName.empty() ? u.Dev->ProductName() : u.Plug.ProductName;
                // The serial is the plug's HidSerial override if one is set. Otherwise it is the
                // device's details serial when the UsbSerial option is set, and empty in every
                // other case.
                a.SerialNumber = u.Plug.HidSerial             ? *u.Plug.HidSerial
                                 : u.Dev->Options().UsbSerial ? u.Dev->Serial()
                                                              : std::string();
                a.Manufacturer = DevsimManufacturer;
                a.InputReportLength = ifs[k].InputLength;
                a.FeatureReportLength = ifs[k].FeatureLength;
                // A claimed length replaces only a non-zero one, so an interface without input
                // reports stays without them.
                if (a.InputReportLength && u.Plug.ReportedInputLength)
                    a.InputReportLength = u.Plug.ReportedInputLength;
                if (a.FeatureReportLength && u.Plug.ReportedFeatureLength)
                    a.FeatureReportLength = u.Plug.ReportedFeatureLength;
                a.InstanceId = TSimRig::TState::InstanceId(id, u, k);
                // All interfaces of a unit share this parent id, which groups them as one device.
                a.ParentId = u.Plug.Parent ? *u.Plug.Parent : "rig:" + std::to_string(id);
                out.push_back(a);
            }
        }
        return out;
    }
    int MonitorFd() override { return FState->MonitorFd; }
    THidMonitorNews DrainMonitor() override
    {
        uint64_t v;
        // Reading resets the eventfd counter, so a single drain answers any number of pokes.
        ssize_t r = read(FState->MonitorFd, &v, sizeof v);
        (void)r;
        THidMonitorNews n;
        n.Rescan = true;
        return n;
    }
    std::unique_ptr<THidChannel> OpenFeature(const THidAttributes& a) override
    {
        TSimRig::TState::TUnit* u = FState->Find(a.InstanceId);
        if (!u) throw EHidError("rig: " + a.InstanceId + " is gone", ENODEV);
        // An unknown or stale instance is reported as gone before OpenError is checked.
        if (u->Plug.OpenError) throw EHidError("rig: cannot open " + a.InstanceId, u->Plug.OpenError);
        return std::make_unique<TRigFeature>(FState, a.InstanceId);
    }
    std::unique_ptr<THidChannel> OpenInput(const THidAttributes& a) override
    {
        TSimRig::TState::TUnit* u = FState->Find(a.InstanceId);
        // Opening input also needs the current generation's pipe.
        if (!u || u->InR < 0) throw EHidError("rig: " + a.InstanceId + " is gone", ENODEV);
        if (u->Plug.OpenError)
            throw EHidError("rig: cannot open " + a.InstanceId + ": " + std::strerror(u->Plug.OpenError),
                            u->Plug.OpenError);
        // Each input channel gets its own duplicate, so closing the channel leaves InR open for
        // later opens.
        int fd = fcntl(u->InR, F_DUPFD_CLOEXEC, 0);
        if (fd < 0) throw EHidError("rig: dup failed", errno);
        return std::make_unique<TRigInput>(fd);
    }

private:
    std::shared_ptr<TSimRig::TState> FState;
};

} // namespace

TSimRig::TSimRig() : FState(std::make_shared<TState>())
{
    // FState is declared before FClock and so is built first. The pointers can only be filled in
    // here, once both exist.
    FState->Clock = &FClock;
    FState->Rig = this;
}

TSimRig::~TSimRig()
{
    FState->Rig = nullptr;
}

std::unique_ptr<THidBackend> TSimRig::Backend()
{
    return std::make_unique<TRigBackend>(FState);
}

int TSimRig::Plug(const std::string& model, const TRigPlug& plug)
{
    const TDevsimModel* m = FindDevsimModel(model);
    if (!m) throw std::runtime_error("rig: no model " + model);
    int id = FState->NextId++;
    // Units[id] default-constructs a fresh unit, which the next lines fill in.
    TState::TUnit& u = FState->Units[id];
    u.Plug = plug;
    // The device starts its life at the current fake time.
    u.Dev = std::make_unique<TDevsimDevice>(*m, plug.Options, FState->Now());
    FState->OpenPipe(u);
    FState->Poke();
    return id;
}

int TSimRig::Plug(const std::string& model, const TPlugOptions& options)
{
    TRigPlug p;
    p.Options = options;
    return Plug(model, p);
}

void TSimRig::Unplug(int id)
{
    // at throws for an unknown id, as it does in every per-id method below.
    TState::TUnit& u = FState->Units.at(id);
    u.Dev->Unplug();
    TState::ClosePipe(u);
    FState->Poke();
}

void TSimRig::ShowOnlyInterface(int id, int index)
{
    FState->Units.at(id).Plug.OnlyInterface = index;
    FState->Poke();
}

TDevsimDevice& TSimRig::Device(int id)
{
    return *FState->Units.at(id).Dev;
}

void TSimRig::Button(int id, TEventType event, uint8_t button)
{
    TState::TUnit& u = FState->Units.at(id);
    u.Dev->ButtonEvent(button, event);
    // Each input report the button event queues is delivered whole to the unit's pipe.
    for (auto& r : u.Dev->TakeInputReports())
        FState->Deliver(u, r.Bytes, sizeof r.Bytes);
}

void TSimRig::SendInput(int id, const std::vector<uint8_t>& data)
{
    FState->Deliver(FState->Units.at(id), data.data(), data.size());
}

size_t TSimRig::Sets(int id) const
{
    return FState->Units.at(id).Sets;
}

size_t TSimRig::Gets(int id) const
{
    return FState->Units.at(id).Gets;
}

void TSimRig::ResetCounts()
{
    // Clears both counters of every unit.
    for (auto& [id, u] : FState->Units)
        u.Sets = u.Gets = 0;
}

} // namespace tvxtest
