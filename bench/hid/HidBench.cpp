// HID layer figures, all measured in one run and printed as ratios against
// the baseline, a raw Unix-socket request/reply of a 65-byte message between
// two processes:
//   RawSocketRoundTrip   baseline (stream and seqpacket sockets)
//   SimSetGet            one set-feature + get-feature through the sim backend
//   HidrawSetGet         the same through the hidraw backend under umockdev
//   SimSetGetAgainstRaw  SimSetGet and the seqpacket round trip taking turns,
//                        medians of single samples (the goal table's figure)
// and the latency from the emulator's button press to the owning thread's
// input handler (p50, p99).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "ForkedDevsim.h"
#include "RawRoundTrip.h"
#include "device/umcConsts.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "hid/HidController.h"
#include "hid/SimProtocol.h"
#include "hid/UmockdevBed.h"

using namespace tvx::hid;
using namespace tvx::devsim;

namespace {

std::string gSock;

void RawSocketRoundTrip_Stream(benchmark::State& s)
{
    tvxbench::RawRoundTrip(s, SOCK_STREAM);
}
void RawSocketRoundTrip_Seqpacket(benchmark::State& s)
{
    tvxbench::RawRoundTrip(s, SOCK_SEQPACKET);
}

void SetGet(benchmark::State& state, THidInterface& i)
{
    std::vector<uint8_t> rep(i.FeatureReportLength(), 0);
    for (auto _ : state) {
        std::fill(rep.begin(), rep.end(), 0);
        rep[1] = cmdGetFirmwareVersion;
        if (!i.SetFeature(rep.data(), rep.size()).Ok() || !i.GetFeature(rep.data(), rep.size()).Ok()) {
            state.SkipWithError("feature exchange failed");
            return;
        }
        benchmark::DoNotOptimize(rep.data());
    }
}

void SimSetGet(benchmark::State& state)
{
    THidController hid(CreateSimBackend(gSock));
    hid.Enumerate();
    SetGet(state, *hid.Interfaces().at(0));
}

void HidrawSetGet(benchmark::State& state)
{
    const char* pre = std::getenv("LD_PRELOAD");
    if (!pre || !std::strstr(pre, "umockdev")) {
        state.SkipWithError("needs LD_PRELOAD=libumockdev-preload.so.0 (bench/hid/run)");
        return;
    }
    tvxtest::TUmockdevBed bed;
    // Vendor page, report ID 0: 8-byte input, 64-byte feature.
    bed.Add(0, "tabor", {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,
                         0x95, 0x08, 0x09, 0x02, 0x81, 0x02, 0x95, 0x40, 0x09, 0x03, 0xB1, 0x02, 0xC0});
    THidController hid(CreateHidrawBackend());
    hid.Enumerate();
    SetGet(state, *hid.Interfaces().at(0));
}

// The two taking turns, each sample timed on its own: set+get through the
// sim backend against a raw round trip on a seqpacket socket (the emulator's
// kind), so load from elsewhere falls on both alike. Counters: medians.
void SimSetGetAgainstRaw(benchmark::State& state)
{
    THidController hid(CreateSimBackend(gSock));
    hid.Enumerate();
    THidInterface& i = *hid.Interfaces().at(0);
    tvxbench::TEcho echo(SOCK_SEQPACKET);
    std::vector<uint8_t> rep(i.FeatureReportLength(), 0);
    std::vector<double> raw, sim;
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        auto t0 = Clock::now();
        if (!tvxbench::RoundTripOnce(echo.Fd)) {
            state.SkipWithError("echo round trip failed");
            return;
        }
        auto t1 = Clock::now();
        std::fill(rep.begin(), rep.end(), 0);
        rep[1] = cmdGetFirmwareVersion;
        if (!i.SetFeature(rep.data(), rep.size()).Ok() || !i.GetFeature(rep.data(), rep.size()).Ok()) {
            state.SkipWithError("feature exchange failed");
            return;
        }
        auto t2 = Clock::now();
        raw.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        sim.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count());
    }
    state.counters["raw_p50_us"] = tvxbench::MedianUs(raw);
    state.counters["sim_p50_us"] = tvxbench::MedianUs(sim);
}

BENCHMARK(RawSocketRoundTrip_Stream)->UseRealTime();
BENCHMARK(RawSocketRoundTrip_Seqpacket)->UseRealTime();
BENCHMARK(SimSetGet)->UseRealTime();
BENCHMARK(HidrawSetGet)->UseRealTime();
BENCHMARK(SimSetGetAgainstRaw)->Iterations(20000);

class TRecorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> Ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (auto& r : runs)
            if (!r.error_occurred) Ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

// Press (sent without waiting for its answer) to handler, in microseconds.
void Latency(int samples)
{
    THidController hid(CreateSimBackend(gSock));
    hid.Enumerate();
    auto i = hid.Interfaces().at(0);
    std::chrono::steady_clock::time_point t1;
    bool got = false;
    i->SetDataHandler([&](THidInterface&, uint8_t, const uint8_t*, size_t) {
        t1 = std::chrono::steady_clock::now();
        got = true;
    });
    int ctl = tvx::simwire::Connect(gSock);
    tvx::simwire::TWriter press(tvx::simwire::mControl);
    for (const char* a : {"press", "1", "0"})
        press.Bytes(a, std::strlen(a)).U8(0);
    std::vector<double> us;
    char reply[256];
    for (int k = 0; k < samples; ++k) {
        got = false;
        auto t0 = std::chrono::steady_clock::now();
        tvx::simwire::Send(ctl, press.Data());
        while (!got)
            hid.WaitAndProcess(1000);
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        tvx::simwire::Recv(ctl, reply, sizeof reply);
    }
    close(ctl);
    std::sort(us.begin(), us.end());
    std::printf(
        "\ninput report latency, press to handler (%d presses): p50 %.1f us, p99 %.1f us, max %.1f us\n",
        samples, us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

} // namespace

int main(int argc, char** argv)
{
    tvxbench::TForkedDevsim daemon("tvxbench");
    if (!daemon.Started()) return 1;
    gSock = daemon.Socket();
    TDevsimClient(gSock).Plug("tabor");

    benchmark::Initialize(&argc, argv);
    TRecorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);
    Latency(2000);

    double base = rec.Ns["RawSocketRoundTrip_Stream/real_time"];
    if (base > 0) {
        std::printf("\nratios against the raw stream-socket round trip (%.2f us):\n", base / 1000);
        for (auto& [name, ns] : rec.Ns)
            std::printf("  %-32s %8.2f us  %5.2fx\n", name.c_str(), ns / 1000, ns / base);
    }
    return 0;
}
