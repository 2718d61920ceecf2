// The controller with a scripted backend: arrival, removal, re-enumeration,
// check-out, input delivery on the owning thread and a reader whose device
// goes away in the middle of a read.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "hid/HidController.h"

using namespace tvx::hid;

namespace {

// A device's input pipe: the test writes reports, closing it is the device
// going away.
struct TPipe {
    int R = -1, W = -1;
    TPipe()
    {
        int p[2];
        // O_CLOEXEC keeps the pipe out of any child process, such as one the tests start.
        EXPECT_EQ(pipe2(p, O_CLOEXEC), 0);
        R = p[0];
        W = p[1];
    }
    ~TPipe()
    {
        if (R >= 0) close(R);
        if (W >= 0) close(W);
    }
    // Each report goes out as one length byte followed by its bytes, so a report holds at most 255
    // bytes. ReadInput reads the same framing.
    void Send(std::initializer_list<uint8_t> bytes)
    {
        std::vector<uint8_t> b(bytes);
        uint8_t n = uint8_t(b.size());
        ASSERT_EQ(write(W, &n, 1), 1);
        ASSERT_EQ(write(W, b.data(), b.size()), ssize_t(b.size()));
    }
    void Hangup()
    {
        // Closing the write end wakes the reader's poll, and its next read returns 0. ReadInput
        // turns that into -ENODEV, the device going away.
        close(W);
        W = -1;
    }
};

// Feature calls return the errno held in the shared FeatureErr, where zero is success. One
// assignment therefore switches failures for every channel opened on this script.
class TFakeChannel : public THidChannel {
public:
    TFakeChannel(int fd, std::atomic<int>* feature) : FFd(fd), FFeature(feature) {}
    THidStatus SetFeature(const uint8_t*, size_t) override
    {
        int e = FFeature->load();
        return e ? THidStatus::FromErrno(e) : THidStatus{};
    }
    // GetFeature gives the same result as SetFeature.
    THidStatus GetFeature(uint8_t* r, size_t n) override { return SetFeature(r, n); }
    ssize_t ReadInput(uint8_t* buf, size_t length, int stopFd) override
    {
        // Waits with no timeout for a report or the stop fd. If both are ready, stop wins and 0 is
        // returned.
        pollfd p[2] = {{FFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        poll(p, 2, -1);
        if (p[1].revents) return 0;
        uint8_t n;
        // End of file or a short read both mean the device is gone.
        if (read(FFd, &n, 1) != 1) return -ENODEV;
        std::vector<uint8_t> tmp(n);
        if (read(FFd, tmp.data(), n) != n) return -ENODEV;
        // A report longer than the caller's buffer is cut to its length.
        size_t k = std::min<size_t>(n, length);
        std::copy_n(tmp.begin(), k, buf);
        return ssize_t(k);
    }

private:
    int FFd;
    std::atomic<int>* FFeature;
};

// The script is the world the fake backend sees: the listed devices, one pipe per instance id, the
// shared feature error and the monitor's wake-up fd.
struct TScript {
    std::vector<THidAttributes> Present;
    std::map<std::string, std::unique_ptr<TPipe>> Pipes;
    // Atomic because channels read it from the controller's reader threads while the test writes
    // it.
    std::atomic<int> FeatureErr{0};
    // Non-blocking, so DrainMonitor's read returns at once when nothing is pending.
    int MonFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    THidMonitorNews News;
    ~TScript() { close(MonFd); }

    // The returned reference points into Present and stays valid only until the next Add. Adding
    // an id again replaces its pipe.
    THidAttributes& Add(const std::string& id, const std::string& name, uint16_t in, uint16_t feat)
    {
        THidAttributes a;
        a.InstanceId = id;
        a.VendorID = 0x2958;
        a.ProductID = 0x7203;
        a.ProductName = name;
        a.SerialNumber = "S-" + id;
        a.Manufacturer = "Orvane";
        a.InputReportLength = in;
        a.FeatureReportLength = feat;
        Present.push_back(a);
        Pipes[id] = std::make_unique<TPipe>();
        return Present.back();
    }
    void Drop(const std::string& id)
    {
        // Removes the device from the listing but keeps its pipe.
        std::erase_if(Present, [&](const THidAttributes& a) { return a.InstanceId == id; });
    }
    void Notify(THidMonitorNews n)
    {
        // The news is stored before the eventfd is bumped, so a controller woken by MonitorFd
        // always finds it.
        News = std::move(n);
        uint64_t one = 1;
        ASSERT_EQ(write(MonFd, &one, 8), 8);
    }
};

class TFakeBackend : public THidBackend {
public:
    explicit TFakeBackend(TScript& s) : S(s) {}
    std::string Name() const override { return "fake"; }
    std::vector<THidAttributes> Enumerate() override { return S.Present; }
    int MonitorFd() override { return S.MonFd; }
    THidMonitorNews DrainMonitor() override
    {
        uint64_t v;
        // Reading resets the eventfd counter. The result is ignored because the fd does not block.
        ssize_t r = read(S.MonFd, &v, 8);
        (void)r;
        // Hands the news over and leaves it empty, so the same news is not handled twice.
        return std::exchange(S.News, {});
    }
    std::unique_ptr<THidChannel> OpenFeature(const THidAttributes& a) override
    {
        // Feature and input channels both read the instance's pipe. at() throws for an id that Add
        // never created.
        return std::make_unique<TFakeChannel>(S.Pipes.at(a.InstanceId)->R, &S.FeatureErr);
    }
    std::unique_ptr<THidChannel> OpenInput(const THidAttributes& a) override { return OpenFeature(a); }

private:
    TScript& S;
};

struct TLog {
    std::vector<std::string> Events;
    void Attach(THidController& c)
    {
        c.OnArrival = [this](const THidInterfacePtr& i) { Events.push_back("+" + i->InstanceId()); };
        c.OnRemoval = [this](const THidInterfacePtr& i) { Events.push_back("-" + i->InstanceId()); };
    }
};

// A scripted backend, a controller on it and the log of its events.
struct TRig {
    TScript s;
    THidController c{std::make_unique<TFakeBackend>(s)};
    TLog log;
    TRig(std::initializer_list<std::string> ids)
    {
        for (auto& id : ids)
            s.Add(id, "X", 9, 65);
        log.Attach(c);
        c.Enumerate();
    }
};

// Up to 200 passes of 25 ms, about five seconds, then reports whether done became true.
bool Pump(THidController& c, const std::function<bool()>& done)
{
    for (int i = 0; i < 200 && !done(); ++i)
        c.WaitAndProcess(25);
    return done();
}

} // namespace

TEST(HidController, EnumerationReportsRemovalsThenArrivalsWithAttributes)
{
    TScript s;
    s.Add("a", "Tabor 7203", 9, 0);
    s.Add("b", "Tabor 7203", 0, 65);
    THidController c(std::make_unique<TFakeBackend>(s));
    TLog log;
    log.Attach(c);
    c.Enumerate();
    EXPECT_EQ(log.Events, (std::vector<std::string>{"+a", "+b"}));
    auto list = c.Interfaces();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->ProductName(), list[1]->ProductName());
    EXPECT_EQ(list[0]->InputReportLength(), 9);
    EXPECT_EQ(list[1]->FeatureReportLength(), 65);
    EXPECT_EQ(list[1]->SerialNumber(), "S-b");
    EXPECT_EQ(list[1]->Manufacturer(), "Orvane");

    s.Drop("a");
    s.Add("c", "Palmer 7701", 9, 65);
    log.Events.clear();
    c.Enumerate();
    // Removals come before arrivals in the same enumeration.
    EXPECT_EQ(log.Events, (std::vector<std::string>{"-a", "+c"}));
    c.Enumerate();
    // An unchanged listing gives no events.
    EXPECT_EQ(log.Events.size(), 2u); // nothing new
}

TEST(HidController, CheckOutIsExclusive)
{
    TScript s;
    s.Add("a", "X", 9, 65);
    THidController c(std::make_unique<TFakeBackend>(s));
    c.Enumerate();
    auto i = c.Interfaces().at(0);
    EXPECT_TRUE(c.CheckOut(i));
    EXPECT_FALSE(c.CheckOut(i));
    c.CheckIn(i);
    EXPECT_TRUE(c.CheckOut(i));
}

TEST(HidController, InputReportsArriveInOrderOnTheOwningThread)
{
    TScript s;
    s.Add("a", "X", 9, 65);
    THidController c(std::make_unique<TFakeBackend>(s));
    c.Enumerate();
    auto i = c.Interfaces().at(0);
    std::vector<uint8_t> seen;
    std::thread::id where;
    i->SetDataHandler([&](THidInterface& intf, uint8_t id, const uint8_t* data, size_t size) {
        EXPECT_EQ(&intf, i.get());
        EXPECT_EQ(id, 0);
        EXPECT_EQ(size, 8u);
        seen.push_back(data[0]);
        where = std::this_thread::get_id();
    });
    for (uint8_t k = 1; k <= 20; ++k)
        s.Pipes["a"]->Send({0, k, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(Pump(c, [&] { return seen.size() == 20; }));
    for (uint8_t k = 0; k < 20; ++k)
        EXPECT_EQ(seen[k], k + 1);
    EXPECT_EQ(where, std::this_thread::get_id());
}

// An owner that does not process: reports beyond the bound are dropped and
// counted, the oldest ones stay, and the removal still gets through.
TEST(HidController, FullInputQueueDropsNewReportsButNotRemovals)
{
    TRig r{"a"};
    auto& [s, c, log] = r;
    // With a limit of 5 and 12 reports sent, 12 − 5 = 7 are dropped and reports 1 to 5 stay.
    c.SetInputQueueLimit(5);
    auto i = c.Interfaces().at(0);
    std::vector<uint8_t> seen;
    i->SetDataHandler([&](THidInterface&, uint8_t, const uint8_t* data, size_t) { seen.push_back(data[0]); });
    for (uint8_t k = 1; k <= 12; ++k)
        s.Pipes["a"]->Send({0, k, 0, 0, 0, 0, 0, 0, 0});
    s.Pipes["a"]->Hangup();
    // Polls from the test thread without processing events, up to 500 × 10 ms, until the reader
    // has marked the interface gone.
    for (int n = 0; n < 500 && !i->IsGone(); ++n)
        usleep(10000);
    ASSERT_TRUE(i->IsGone());
    EXPECT_EQ(c.DroppedInputReports(), 7u);
    c.ProcessEvents();
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(log.Events, (std::vector<std::string>{"+a", "-a"}));
}

TEST(HidController, ReaderWhoseDeviceGoesMidReadGivesOneRemoval)
{
    TRig r{"a"};
    auto& [s, c, log] = r;
    auto i = c.Interfaces().at(0);
    int reports = 0;
    i->SetDataHandler([&](THidInterface&, uint8_t, const uint8_t*, size_t) { ++reports; });
    s.Pipes["a"]->Send({0, 1, 2, 3, 4, 5, 6, 7, 8});
    s.Pipes["a"]->Hangup(); // the reader is inside its read when the device goes
    ASSERT_TRUE(Pump(c, [&] { return log.Events.size() == 2; }));
    EXPECT_EQ(reports, 1); // the report before the removal still arrives
    EXPECT_EQ(log.Events.back(), "-a");
    EXPECT_TRUE(i->IsGone());
    EXPECT_TRUE(c.Interfaces().empty());
    uint8_t rep[65] = {};
    // Feature calls on a removed interface fail with ENODEV.
    EXPECT_EQ(i->SetFeature(rep, sizeof rep).Code, ENODEV);
    // The backend still lists it for a moment: it must not come back.
    c.Enumerate();
    EXPECT_EQ(log.Events.size(), 2u);
    // Once the backend forgets it, the same id may arrive anew.
    s.Drop("a");
    // Enumerating while the device is unlisted makes the controller forget the id.
    c.Enumerate();
    s.Add("a", "X", 9, 65);
    c.Enumerate();
    EXPECT_EQ(log.Events.back(), "+a");
}

TEST(HidController, FeatureErrorsComeBackAsCodeAndTextAndGoneQueuesRemoval)
{
    TRig r{"a"};
    auto& [s, c, log] = r;
    auto i = c.Interfaces().at(0);
    uint8_t rep[65] = {};
    // EPIPE comes back as code and strerror text but does not mark the interface gone.
    s.FeatureErr = EPIPE;
    THidStatus st = i->SetFeature(rep, sizeof rep);
    EXPECT_EQ(st.Code, EPIPE);
    EXPECT_EQ(st.Text, "Broken pipe");
    EXPECT_FALSE(i->IsGone());
    // ENODEV marks the interface gone at once, and the removal is delivered at the next
    // ProcessEvents.
    s.FeatureErr = ENODEV;
    EXPECT_EQ(i->GetFeature(rep, sizeof rep).Code, ENODEV);
    EXPECT_TRUE(i->IsGone());
    c.ProcessEvents();
    EXPECT_EQ(log.Events.back(), "-a");
}

TEST(HidController, MonitorNewsAreHandledOnTheOwningThread)
{
    TRig r{"a"};
    auto& [s, c, log] = r;
    s.Add("b", "Y", 9, 65);
    s.Notify({{"a"}, {"b"}, false}); // a reported gone (still listed), b new
    ASSERT_TRUE(Pump(c, [&] { return log.Events.size() == 3; }));
    EXPECT_EQ(log.Events[1], "-a");
    EXPECT_EQ(log.Events[2], "+b");
}

TEST(HidController, InterfacesOutlivingTheControllerFailCleanly)
{
    TScript s;
    s.Add("a", "X", 9, 65);
    THidInterfacePtr keep;
    {
        THidController c(std::make_unique<TFakeBackend>(s));
        c.Enumerate();
        keep = c.Interfaces().at(0);
        keep->SetDataHandler([](THidInterface&, uint8_t, const uint8_t*, size_t) {});
        // Setting a data handler starts the interface's reader.
        EXPECT_TRUE(keep->Reading());
    } // joins the reader
    EXPECT_FALSE(keep->Reading());
    uint8_t rep[65] = {};
    EXPECT_EQ(keep->SetFeature(rep, sizeof rep).Code, ENODEV);
}

TEST(HidController, CallbackFailureDoesNotStopLaterArrivals)
{
    TScript s;
    s.Add("a", "X", 9, 65);
    s.Add("b", "Y", 9, 65);
    THidController c(std::make_unique<TFakeBackend>(s));
    std::vector<std::string> got;
    c.OnArrival = [&](const THidInterfacePtr& i) {
        got.push_back(i->InstanceId());
        if (i->InstanceId() == "a") throw std::runtime_error("handler failed");
    };
    // The arrival handler throws for "a", yet "b" is still added and reported before the exception
    // reaches the caller.
    EXPECT_THROW(c.Enumerate(), std::runtime_error);
    EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(c.Interfaces().size(), 2u);
}

TEST(HidController, TestsCannotReachRealDevices)
{
    // tests/isolate marks the run; without an emulator socket the default
    // backend refuses instead of opening /dev/hidraw*.
    ASSERT_NE(std::getenv("TARNVOX_TEST_ROOT"), nullptr);
    // Without the emulator variable, the default backend's constructor throws EHidError.
    unsetenv("TARNVOX_DEVSIM");
    EXPECT_THROW(THidController(), EHidError);
    // With the variable set, even to a path that does not exist, the controller is built on the
    // "sim" backend.
    setenv("TARNVOX_DEVSIM", "/nonexistent/devsim.sock", 1);
    THidController sim;
    EXPECT_EQ(sim.BackendName(), "sim");
    // Unset again so later tests do not inherit it.
    unsetenv("TARNVOX_DEVSIM");
}
