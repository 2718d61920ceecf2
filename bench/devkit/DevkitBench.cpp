// Kit figures against the devsim daemon in a process of its own: the time
// from a button press (a command action reporting a button event, sent to
// the daemon without waiting for its answer) to
//   Baseline_PressToHidHandler  the HID layer's input handler on the owning thread
//   PressToSinkInvoke           Invoke of a sink connected to a cvManager object
//                               created through the registry, the client
//                               waiting in poll() on the event descriptor
// Each sample is one press; p50, p99 and max are counters in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../hid/ForkedDevsim.h"
#include "../hid/PressLatency.h"
#include "com/ComConnectionPoint.h"
#include "devkit/cvk.h"
#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "hid/HidController.h"
#include "hid/SimProtocol.h"

using namespace tvx::hid;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPresses = 1000;
std::string gSock;

void Baseline_PressToHidHandler(benchmark::State& state)
{
    THidController hid(CreateSimBackend(gSock));
    hid.Enumerate();
    Clock::time_point t1;
    bool got = false;
    hid.Interfaces().at(0)->SetDataHandler([&](THidInterface&, uint8_t, const uint8_t*, size_t) {
        t1 = Clock::now();
        got = true;
    });
    tvxbench::TPresser presser(gSock);
    std::vector<double> us;
    for (auto _ : state) {
        got = false;
        auto t0 = presser.Press();
        while (!got)
            hid.WaitAndProcess(1000);
        presser.TakeAnswer();
        double d = std::chrono::duration<double, std::micro>(t1 - t0).count();
        state.SetIterationTime(d / 1e6);
        us.push_back(d);
    }
    tvxbench::ReportLatencies(state, us);
}

// Notes the time of the first call after each reset.
class TTimingSink final : public tvxcom::ComObject<TTimingSink, IDispatch> {
public:
    TTimingSink() : ComObject(nullptr) {}
    void* QueryExtra(REFIID riid)
    {
        return riid == IcvManagerEvents::iid ? static_cast<IDispatch*>(this) : nullptr;
    }
    HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        if (id == DISPID_cvOnButtonEvent && !Got) {
            T1 = Clock::now();
            Got = true;
        }
        return S_OK;
    }
    Clock::time_point T1;
    bool Got = false;
};

void PressToSinkInvoke(benchmark::State& state)
{
    tvxcom::ComPtr<IcvManager> manager;
    tvxcom::ComPtr<IcvEventQueue> queue;
    if (FAILED(tvxcom::CreateInstance(cvkProgID_cvManager, manager)) || FAILED(manager.As(queue))) {
        state.SkipWithError("cannot create cvk.cvManager");
        return;
    }
    auto* sink = new TTimingSink;
    DWORD cookie = 0;
    tvxcom::ConnectSink(manager.get(), IcvManagerEvents::iid, sink->Identity(), &cookie);
    LONG fd = -1;
    queue->GetEventDescriptor(&fd);
    tvxbench::TPresser presser(gSock);
    std::vector<double> us;
    for (auto _ : state) {
        sink->Got = false;
        auto t0 = presser.Press();
        while (!sink->Got) {
            pollfd p{int(fd), POLLIN, 0};
            if (poll(&p, 1, 1000) > 0) queue->DispatchEvents(nullptr);
        }
        presser.TakeAnswer();
        double d = std::chrono::duration<double, std::micro>(sink->T1 - t0).count();
        state.SetIterationTime(d / 1e6);
        us.push_back(d);
    }
    tvxcom::DisconnectSink(manager.get(), IcvManagerEvents::iid, cookie);
    sink->Release();
    tvxbench::ReportLatencies(state, us);
}

BENCHMARK(Baseline_PressToHidHandler)->Iterations(kPresses)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PressToSinkInvoke)->Iterations(kPresses)->UseManualTime()->Unit(benchmark::kMicrosecond);

class TRecorder : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<std::string, double>> Counters;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (auto& r : runs)
            if (!r.error_occurred)
                for (auto& [k, c] : r.counters)
                    Counters[r.run_name.function_name][k] = c.value;
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    tvxbench::TForkedDevsim daemon("tvxkitbench");
    if (!daemon.Started()) return 1;
    gSock = daemon.Socket();
    // A private registry for the kit's registration; the kit finds the daemon.
    setenv("TARNVOX_REGISTRY_ROOT", (daemon.Dir() + "/registry").c_str(), 1);
    setenv("TARNVOX_DEVSIM", gSock.c_str(), 1);
    tvx::devsim::TDevsimClient(gSock).Plug("tabor"); // its factory table reports button presses
    void* lib = dlopen(CVK_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    auto reg = lib ? reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer")) : nullptr;
    if (!reg || FAILED(reg())) {
        std::fprintf(stderr, "bench_devkit: cannot register %s\n", CVK_LIBRARY);
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    TRecorder rec;
    benchmark::RunSpecifiedBenchmarks(&rec);

    auto& base = rec.Counters["Baseline_PressToHidHandler"];
    auto& kit = rec.Counters["PressToSinkInvoke"];
    if (!base.empty() && !kit.empty()) {
        std::printf(
            "\npress to sink Invoke (%d presses): p50 %.1f us, p99 %.1f us, max %.1f us (goal: p99 under "
            "1000 us)\n",
            kPresses, kit["p50_us"], kit["p99_us"], kit["max_us"]);
        std::printf("against press to HID handler: p50 %.1f us (%.2fx), p99 %.1f us (%.2fx)\n",
                    base["p50_us"], kit["p50_us"] / base["p50_us"], base["p99_us"],
                    kit["p99_us"] / base["p99_us"]);
    }
    return 0;
}
