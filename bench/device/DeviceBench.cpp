// Device-link figures against the devsim daemon in a process of its own:
// a full 532-record action table (6,384 bytes) read and written through
// 65-byte and 265-byte feature reports. Every feature report is counted and
// must equal the protocol's minimum (one request and one reply per chunk,
// the device answering "done" at once); the time per exchange is printed as
// a ratio to the raw socket round trip of bench/hid, measured in this run,
// and each exchange is timed against a raw round trip made just before it
// (counters exchange_p50_us, raw_p50_us: the goal table's figure).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "../hid/ForkedDevsim.h"
#include "../hid/RawRoundTrip.h"
#include "device/umcHIDManager.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"

using namespace tvx::hid;

namespace {

std::string gSock;

using Clock = std::chrono::steady_clock;

struct TCounts {
    std::atomic<size_t> Sets{0}, Gets{0};
    // Each exchange's time (a set and the get after it), in microseconds.
    std::vector<double> ExchangeUs;
    // A raw round trip before each exchange, timed alone, with the timing of
    // the benchmark paused: the baseline under the same load at the same time.
    std::vector<double> RawUs;
    tvxbench::TEcho* Echo = nullptr;
    benchmark::State* State = nullptr;
};
TCounts gCounts;

// Counts and times the feature reports on their way to the sim backend.
class TCountingChannel : public THidChannel {
public:
    explicit TCountingChannel(std::unique_ptr<THidChannel> inner) : FInner(std::move(inner)) {}
    THidStatus SetFeature(const uint8_t* r, size_t n) override
    {
        ++gCounts.Sets;
        if (gCounts.Echo) {
            gCounts.State->PauseTiming();
            auto t0 = Clock::now();
            if (!tvxbench::RoundTripOnce(gCounts.Echo->Fd))
                gCounts.State->SkipWithError("echo round trip failed");
            gCounts.RawUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            gCounts.State->ResumeTiming();
        }
        auto t0 = Clock::now();
        THidStatus s = FInner->SetFeature(r, n);
        FSetUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        return s;
    }
    THidStatus GetFeature(uint8_t* r, size_t n) override
    {
        ++gCounts.Gets;
        auto t0 = Clock::now();
        THidStatus s = FInner->GetFeature(r, n);
        gCounts.ExchangeUs.push_back(FSetUs +
                                     std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        FSetUs = 0;
        return s;
    }
    ssize_t ReadInput(uint8_t* b, size_t n, int stop) override { return FInner->ReadInput(b, n, stop); }

private:
    std::unique_ptr<THidChannel> FInner;
    double FSetUs = 0;
};

using TCountingBackend = tvxbench::TWrappingBackend<TCountingChannel>;

// Feature reports per operation, by benchmark name.
std::map<std::string, double> gReports;

void TableTransfer(benchmark::State& state, const char* name, bool write, const char* serial,
                   uint16_t reportLength)
{
    TmcHIDManager m(std::make_unique<TCountingBackend>(CreateSimBackend(gSock)));
    TmcHIDProduct* p = nullptr;
    for (int i = 0; i < m.ProductCount(); ++i)
        if (m.GetProduct(i)->GetSerialNumber() == serial) p = m.GetProduct(i);
    if (!p || p->FeatureDevice()->FeatureReportSize() != reportLength) {
        state.SkipWithError("device missing");
        return;
    }
    const size_t chunk = reportLength - 9u;
    const size_t chunks = (MaxActionTableSize + chunk - 1) / chunk;
    const double minimum = 2.0 * double(chunks + (write ? 1 : 0)); // writing ends with the store command
    std::vector<uint8_t> table = p->GetActionsDataFromDevice();
    gCounts.Sets = gCounts.Gets = 0;
    gCounts.ExchangeUs.clear();
    gCounts.RawUs.clear();
    tvxbench::TEcho echo(SOCK_SEQPACKET);
    gCounts.Echo = &echo;
    gCounts.State = &state;
    for (auto _ : state) {
        if (write) {
            p->SetActionsDataToDevice(table);
        } else {
            std::vector<uint8_t> got = p->GetActionsDataFromDevice();
            if (got.size() != size_t(MaxActionTableSize)) state.SkipWithError("short table");
            benchmark::DoNotOptimize(got.data());
        }
    }
    gCounts.Echo = nullptr;
    gCounts.State = nullptr;
    const double reports = double(gCounts.Sets + gCounts.Gets) / double(state.iterations());
    state.counters["reports"] = reports;
    state.counters["minimum"] = minimum;
    state.counters["exchange_p50_us"] = tvxbench::MedianUs(gCounts.ExchangeUs);
    state.counters["raw_p50_us"] = tvxbench::MedianUs(gCounts.RawUs);
    gReports[std::string(name) + "/real_time"] = reports;
    // No error on a miss: the counters must reach the results for scripts/bench's table.
    if (reports != minimum)
        std::fprintf(stderr, "%s: %.0f feature reports, the protocol needs %.0f\n", name, reports, minimum);
}

void Baseline_RawSocketRoundTrip_Stream(benchmark::State& s)
{
    tvxbench::RawRoundTrip(s, SOCK_STREAM);
}
void Baseline_RawSocketRoundTrip_Seqpacket(benchmark::State& s)
{
    tvxbench::RawRoundTrip(s, SOCK_SEQPACKET);
}
void TableRead_65(benchmark::State& s)
{
    TableTransfer(s, "TableRead_65", false, "T65", 65);
}
void TableRead_265(benchmark::State& s)
{
    TableTransfer(s, "TableRead_265", false, "P265", 265);
}
void TableWrite_65(benchmark::State& s)
{
    TableTransfer(s, "TableWrite_65", true, "T65", 65);
}
void TableWrite_265(benchmark::State& s)
{
    TableTransfer(s, "TableWrite_265", true, "P265", 265);
}

BENCHMARK(Baseline_RawSocketRoundTrip_Stream)->UseRealTime();
BENCHMARK(Baseline_RawSocketRoundTrip_Seqpacket)->UseRealTime();
BENCHMARK(TableRead_65)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TableRead_265)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TableWrite_65)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(TableWrite_265)->UseRealTime()->Unit(benchmark::kMicrosecond);

class TRecorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (auto& r : runs)
            if (!r.error_occurred) Ns[r.benchmark_name()] = r.GetAdjustedRealTime() * Scale(r.time_unit);
        ConsoleReporter::ReportRuns(runs);
    }
    static double Scale(benchmark::TimeUnit u)
    {
        switch (u) {
        case benchmark::kMicrosecond:
            return 1e3;
        case benchmark::kMillisecond:
            return 1e6;
        case benchmark::kSecond:
            return 1e9;
        default:
            return 1;
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    tvxbench::TForkedDevsim daemon("tvxdevbench");
    if (!daemon.Started()) return 1;
    gSock = daemon.Socket();
    {
        tvx::devsim::TDevsimClient c(gSock);
        c.Plug("tabor", {"--serial", "T65", "--report", "65"});
        c.Plug("palmer", {"--serial", "P265", "--report", "265"});
    }

    benchmark::Initialize(&argc, argv);
    TRecorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);

    const double stream = rec.Ns["Baseline_RawSocketRoundTrip_Stream/real_time"];
    const double seqpacket = rec.Ns["Baseline_RawSocketRoundTrip_Seqpacket/real_time"];
    if (stream > 0 && seqpacket > 0) {
        std::printf("\nper exchange (one request and its reply) against the raw round trip "
                    "(stream %.2f us, seqpacket %.2f us):\n",
                    stream / 1000, seqpacket / 1000);
        for (auto& [name, ns] : rec.Ns) {
            if (name.rfind("Baseline_", 0) == 0 || !gReports.count(name)) continue;
            const double exchanges = gReports[name] / 2;
            const double per = ns / exchanges;
            std::printf(
                "  %-26s %4.0f reports %8.1f us/op %6.2f us/exchange  %5.2fx stream  %5.2fx seqpacket\n",
                name.c_str(), gReports[name], ns / 1000, per / 1000, per / stream, per / seqpacket);
        }
    }
    return 0;
}
