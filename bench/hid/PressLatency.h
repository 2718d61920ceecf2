#pragma once
// What the press-latency benchmarks share: a press sent to the devsim daemon
// without waiting for its answer, and the counters every one of them reports.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "hid/SimProtocol.h"

namespace tvxbench {

// Sends "press 1 0" on the control connection without waiting for the answer.
class TPresser {
public:
    explicit TPresser(const std::string& Socket)
        : FFd(tvx::simwire::Connect(Socket)), FMsg(tvx::simwire::mControl)
    {
        for (const char* a : {"press", "1", "0"})
            FMsg.Bytes(a, std::strlen(a)).U8(0);
    }
    ~TPresser() { close(FFd); }
    TPresser(const TPresser&) = delete;
    TPresser& operator=(const TPresser&) = delete;

    std::chrono::steady_clock::time_point Press()
    {
        auto t0 = std::chrono::steady_clock::now();
        tvx::simwire::Send(FFd, FMsg.Data());
        return t0;
    }
    void TakeAnswer()
    {
        char reply[256];
        tvx::simwire::Recv(FFd, reply, sizeof reply);
    }

private:
    int FFd;
    tvx::simwire::TWriter FMsg;
};

// p50, p99 and max of the samples (microseconds) as the benchmark's counters.
inline void ReportLatencies(benchmark::State& state, std::vector<double> us)
{
    std::sort(us.begin(), us.end());
    state.counters["p50_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
    state.counters["max_us"] = us.back();
}

} // namespace tvxbench
