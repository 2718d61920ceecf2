#include "device/umcDeviceClock.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "hid/HidReplay.h"

namespace {

class TSteadyClock : public TmcDeviceClock {
public:
    uint32_t TickMs() override
    {
        using namespace std::chrono;
        return uint32_t(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void SleepMs(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// A replayed HID trace keeps the time of its recording: busy waits end as
// they did, pauses take no real time.
class TReplayClock : public TmcDeviceClock {
public:
    uint32_t TickMs() override { return tvx::hid::ReplayTickMs(); }
    void SleepMs(uint32_t ms) override { tvx::hid::ReplaySleepMs(ms); }
};

TSteadyClock gSteady;
TReplayClock gReplay;
std::atomic<TmcDeviceClock*> gClock{nullptr};

} // namespace

TmcDeviceClock& DeviceClock()
{
    TmcDeviceClock* c = gClock.load();
    if (c) return *c;
    return tvx::hid::ReplayTimeActive() ? static_cast<TmcDeviceClock&>(gReplay) : gSteady;
}

TmcDeviceClock* SetDeviceClock(TmcDeviceClock* clock)
{
    return gClock.exchange(clock);
}
