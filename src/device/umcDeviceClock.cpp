#include "device/umcDeviceClock.h"

#include <atomic>
#include <chrono>
#include <thread>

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

TSteadyClock gSteady;
std::atomic<TmcDeviceClock*> gClock{nullptr};

} // namespace

TmcDeviceClock& DeviceClock()
{
    TmcDeviceClock* c = gClock.load();
    return c ? *c : gSteady;
}

TmcDeviceClock* SetDeviceClock(TmcDeviceClock* clock)
{
    return gClock.exchange(clock);
}
