// Firmware update figures against the devsim daemon in a process of its
// own: a full update of the shipped release (43,226 bytes) and of the
// largest image a device takes (114,174 bytes), split into the time spent
// writing pages and the time spent in the two restart waits, with the page
// commands counted (they must equal the pages the rule says to send: every
// page of the lower half, and the upper-half pages that hold anything but
// 0xFF). Page writes alone are measured against the raw socket round trip
// of bench/hid.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

#include "../hid/ForkedDevsim.h"
#include "../hid/RawRoundTrip.h"
#include "device/umcDeviceUI.h"
#include "device/umcHIDManager.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "firmware/umcFirmwareUpdate.h"

using namespace tvx::hid;
using TSteady = std::chrono::steady_clock;

namespace {

std::string gSock;
std::atomic<size_t> gPageCommands{0};

double Seconds(TSteady::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// Counts the page commands (13) on their way to the sim backend.
class TCountingChannel : public THidChannel {
public:
    explicit TCountingChannel(std::unique_ptr<THidChannel> inner) : FInner(std::move(inner)) {}
    THidStatus SetFeature(const uint8_t* r, size_t n) override
    {
        if (n > 1 && r[1] == cmdWriteFirmwarePage) ++gPageCommands;
        return FInner->SetFeature(r, n);
    }
    THidStatus GetFeature(uint8_t* r, size_t n) override { return FInner->GetFeature(r, n); }
    ssize_t ReadInput(uint8_t* b, size_t n, int stop) override { return FInner->ReadInput(b, n, stop); }

private:
    std::unique_ptr<THidChannel> FInner;
};

using TCountingBackend = tvxbench::TWrappingBackend<TCountingChannel>;

// Times the restart waits: each opens the progress window and closes it.
class TWaitClock : public TmcDeviceUI {
public:
    TSteady::duration Waited{};
    std::unique_ptr<TfrmProgMsg> OpenProgress(const std::string&, const std::string&) override
    {
        return std::make_unique<TWindow>(*this);
    }
    void ShowMessage(const std::string& text) override
    {
        std::fprintf(stderr, "message: %s\n", text.c_str());
    }
    void SetBusyCursor(bool) override {}

private:
    struct TWindow : TfrmProgMsg {
        explicit TWindow(TWaitClock& c) : Clock(c), Start(TSteady::now()) {}
        ~TWindow() override { Clock.Waited += TSteady::now() - Start; }
        void UpdateCaption(const std::string&) override {}
        void UpdateText(const std::string&) override {}
        void Step() override {}
        TWaitClock& Clock;
        TSteady::time_point Start;
    };
};

TmcHIDProduct* BySerial(TmcHIDManager& m, const char* serial)
{
    for (int i = 0; i < m.ProductCount(); ++i)
        if (m.GetProduct(i)->GetSerialNumber() == serial) return m.GetProduct(i);
    return nullptr;
}

// Expected page commands, by benchmark.
const std::map<std::string, size_t> gRulePages = {{"FullUpdate_Shipped", 192}, {"FullUpdate_Largest", 446}};

struct TSplit {
    double Write = 0, Wait = 0, Total = 0;
    size_t Pages = 0;
};
std::map<std::string, TSplit> gSplits;

void FullUpdate(benchmark::State& state, const char* name, const char* container, const char* serial)
{
    TWaitClock waits;
    TmcDeviceUI* previous = SetDeviceUI(&waits);
    TmcHIDManager m(std::make_unique<TCountingBackend>(CreateSimBackend(gSock)));
    TmcFirmware fw;
    TmcFirmwareUpdate update(m, fw);
    update.DriverCleaner = [](uint16_t, const std::string&) {};
    TSteady::time_point writeStart{};
    TSteady::duration writing{};
    update.OnStage = [&](TFirmwareUpdateStage s, const std::string&) {
        if (s == fusWriting) writeStart = TSteady::now();
        if (s == fusValidating) writing += TSteady::now() - writeStart;
    };
    TSteady::duration total{};
    gPageCommands = 0;
    for (auto _ : state) {
        TmcHIDProduct* p = BySerial(m, serial);
        if (!p) {
            state.SkipWithError("device missing");
            break;
        }
        const TSteady::time_point start = TSteady::now();
        TFirmwareUpdateOutcome r = update.DownloadFirmware(p, container);
        total += TSteady::now() - start;
        if (r.Result != furOK) {
            state.SkipWithError(r.Message.c_str());
            break;
        }
    }
    SetDeviceUI(previous);
    const double n = double(state.iterations());
    if (n == 0) return;
    TSplit split{Seconds(writing) / n, Seconds(waits.Waited) / n, Seconds(total) / n,
                 size_t(double(gPageCommands) / n)};
    gSplits[name] = split;
    state.counters["page_cmds"] = double(split.Pages);
    state.counters["write_s"] = split.Write;
    state.counters["wait_s"] = split.Wait;
    if (split.Pages != gRulePages.at(name)) state.SkipWithError("page commands differ from the rule");
}

// Command 12 and the page writes alone, on a device kept in its bootloader.
// It is plugged only meanwhile: bootloaders share one product name, and the
// manager would take two of them for one device.
void PageWrites(benchmark::State& state)
{
    tvx::devsim::TDevsimClient client(gSock);
    const int id = client.Plug("tabor", {"--serial", "BL", "--bootloader"});
    struct TUnplug {
        tvx::devsim::TDevsimClient& C;
        int Id;
        ~TUnplug() { C.Unplug(Id); }
    } unplug{client, id};
    TmcHIDManager m(std::make_unique<TCountingBackend>(CreateSimBackend(gSock)));
    TmcHIDProduct* bl = BySerial(m, "BL");
    if (!bl || !bl->GetIsBootloader()) {
        state.SkipWithError("bootloader missing");
        return;
    }
    TmcFirmware fw;
    if (!fw.OpenFirmwareFile(SHIPPED_CONTAINER)) {
        state.SkipWithError("container missing");
        return;
    }
    std::vector<uint8_t> stream;
    fw.GetFirmwareStream(stream);
    TFirmwareBounds b;
    bl->GetFirmwareBounds(b);
    TmcFirmware::PrepareFirmware(b, stream);
    gPageCommands = 0;
    for (auto _ : state) {
        TParamRec rec;
        rec.SetCommand(cmdBeginFirmwareWrite);
        bl->FeatureDevice()->DeviceSendFeature(rec, true);
        fw.WriteFirmwareToDev(bl, b, stream);
    }
    state.counters["page_cmds"] = double(gPageCommands) / double(state.iterations());
}

void Baseline_RawSocketRoundTrip_Stream(benchmark::State& s)
{
    tvxbench::RawRoundTrip(s, SOCK_STREAM);
}
void FullUpdate_Shipped(benchmark::State& s)
{
    FullUpdate(s, "FullUpdate_Shipped", SHIPPED_CONTAINER, "S1");
}
void FullUpdate_Largest(benchmark::State& s)
{
    FullUpdate(s, "FullUpdate_Largest", LARGEST_CONTAINER, "S1");
}

BENCHMARK(Baseline_RawSocketRoundTrip_Stream)->UseRealTime();
BENCHMARK(PageWrites)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FullUpdate_Shipped)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(FullUpdate_Largest)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Keeps the baseline's time per round trip for the summary.
class TRecorder : public benchmark::ConsoleReporter {
public:
    TRecorder() : ConsoleReporter(OO_Tabular) {} // no colour codes in logs
    double RoundTripNs = 0;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (auto& r : runs)
            if (!r.error_occurred && r.benchmark_name().rfind("Baseline_RawSocketRoundTrip_Stream", 0) == 0)
                RoundTripNs = r.GetAdjustedRealTime(); // nanoseconds: the benchmark's default unit
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    tvxbench::TForkedDevsim daemon("tvxfwbench");
    if (!daemon.Started()) return 1;
    gSock = daemon.Socket();
    {
        tvx::devsim::TDevsimClient c(gSock);
        c.Plug("7107", {"--serial", "S1"});
    }

    benchmark::Initialize(&argc, argv);
    TRecorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);

    if (!gSplits.empty()) {
        std::printf("\nfull update, per run (daemon delays: leave 20 ms, re-enumerate 300 ms; each wait "
                    "pass sleeps 1 s before it looks):\n");
        for (auto& [name, s] : gSplits) {
            std::printf(
                "  %-20s %3zu page commands (rule: %3zu)  total %6.3f s  page writes %6.3f s (%4.1f%%)"
                "  waits %6.3f s (%4.1f%%)  other %6.3f s\n",
                name.c_str(), s.Pages, gRulePages.at(name), s.Total, s.Write, 100 * s.Write / s.Total, s.Wait,
                100 * s.Wait / s.Total, s.Total - s.Write - s.Wait);
            if (rec.RoundTripNs > 0 && s.Pages > 0) {
                const double perPage = s.Write * 1e9 / double(s.Pages + 1); // the pages and command 12
                std::printf("  %-20s %.1f us per command, %.2fx the raw socket round trip (%.1f us)\n", "",
                            perPage / 1000, perPage / rec.RoundTripNs, rec.RoundTripNs / 1000);
            }
        }
    }
    return 0;
}
