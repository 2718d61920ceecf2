#pragma once
// How much each local user may make the driver-cleaning service do and log:
// a bucket of requests per user that fills up again at a steady pace. A user
// who sends more is ignored until the bucket refills, so one user's flood
// costs the service little work and the log a few lines, and other users
// keep their own buckets.
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <sys/types.h>

class TDevsweepRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    // Burst events at once, then one more every Interval.
    TDevsweepRateLimit(unsigned Burst, std::chrono::milliseconds Interval,
                       std::function<Clock::time_point()> Now = Clock::now);

    struct TVerdict {
        bool Admit = true;
        // This event starts a run of ignored ones (say so once).
        bool FirstIgnored = false;
        // Admitted after this many were ignored (say how many).
        size_t IgnoredBefore = 0;
    };
    // Takes one event of this user.
    TVerdict Take(uid_t Uid);

private:
    struct TBucket {
        double tokens;
        Clock::time_point updated;
        size_t ignored = 0;
    };
    void Refill(TBucket& b, Clock::time_point now) const;

    unsigned FBurst;
    std::chrono::milliseconds FInterval;
    std::function<Clock::time_point()> FNow;
    std::map<uid_t, TBucket> FBuckets;
};
