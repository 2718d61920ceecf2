/*
 * Keeps one token bucket per uid that holds up to FBurst tokens and earns one per FInterval on the
 * injected clock. Take refills every bucket, forgets full ones with no ignored events, then spends
 * a token or counts the event as ignored.
 */
#include "DevsweepRateLimit.h"

#include <algorithm>

// Clamped so a burst of 0 still admits one event and a zero interval cannot divide by zero.
TDevsweepRateLimit::TDevsweepRateLimit(unsigned Burst, std::chrono::milliseconds Interval,
                                       std::function<Clock::time_point()> Now)
    : FBurst(std::max(Burst, 1u)), FInterval(std::max(Interval, std::chrono::milliseconds(1))), FNow(std::move(Now))
{
}

void TDevsweepRateLimit::Refill(TBucket& b, Clock::time_point now) const
{
    if (now <= b.updated) return;
    // Fractional tokens accrue: with a 1000 ms interval, 2.5 s elapsed earns 2.5.
    const double earned = std::chrono::duration<double>(now - b.updated) / FInterval;
    b.tokens = std::min(double(FBurst), b.tokens + earned);
    b.updated = now;
}

TDevsweepRateLimit::TVerdict TDevsweepRateLimit::Take(uid_t Uid)
{
    const Clock::time_point now = FNow();
    // Users whose buckets are full again need no memory; this keeps the map
    // as small as the number of users being limited.
    for (auto it = FBuckets.begin(); it != FBuckets.end();) {
        Refill(it->second, now);
        if (it->second.tokens >= FBurst && it->second.ignored == 0)
            it = FBuckets.erase(it);
        else
            ++it;
    }
    // A user without a bucket starts full.
    TBucket& b = FBuckets.try_emplace(Uid, TBucket{double(FBurst), now}).first->second;
    TVerdict v;
    if (b.tokens >= 1.0) {
        b.tokens -= 1.0;
        v.IgnoredBefore = b.ignored;
        b.ignored = 0;
    } else {
        v.Admit = false;
        v.FirstIgnored = b.ignored == 0;
        ++b.ignored;
    }
    return v;
}
