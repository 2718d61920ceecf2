#pragma once
// The clock behind the device link's pauses and time-outs: the 500 ms pause
// between retried feature reports, the 5000 ms busy wait and the 50 ms
// sleeps of the restart waits. Tests install a clock of their own so a
// 50-second retry run or a 500-pass wait takes no real time.
#include <cstdint>

class TmcDeviceClock {
public:
    virtual ~TmcDeviceClock() = default;
    // Millisecond tick count. It wraps like a 32-bit counter; the busy wait
    // treats a tick lower than its start as timed out.
    virtual uint32_t TickMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};

// The clock in use: the real one unless a test installed another.
TmcDeviceClock& DeviceClock();
// Installs clock process-wide (nullptr: the real clock again) and returns
// the one installed before. The caller keeps ownership.
TmcDeviceClock* SetDeviceClock(TmcDeviceClock* clock);
