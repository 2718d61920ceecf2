// Latency from a press on an emulated device to the recognizer call: the
// emulator daemon, the real TarnvoxDI and the simulated recognizer run as
// they would for a user; the recognizer stamps every call with the monotonic
// clock, so the figure is press sent -> RecognitionMimic received, with an
// unchanged voice-command file. Run bench/worker/run.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "actions/uCommandDB.h"
#include "common/ChildProcess.h"
#include "devsim/DevsimClient.h"
#include "platform/Processes.h"
#include "platform/Registry.h"
#include "recognizer/SimRecognizerSettings.h"
#include "worker/WorkerE2ESupport.h"

namespace fs = std::filesystem;
using tvxtest::TChildProcess;

namespace {

// Nanoseconds on CLOCK_MONOTONIC, so a start taken here and the stamp read back from the journal
// subtract directly; the cast keeps the product in 64 bits (12 s and 5 ns give 12000000005).
int64_t NowNs()
{
    timespec T{};
    clock_gettime(CLOCK_MONOTONIC, &T);
    return int64_t(T.tv_sec) * 1000000000 + T.tv_nsec;
}

// Reads the lines appended to the journal since the last call.
class TJournalTail {
public:
    explicit TJournalTail(fs::path File) : FFile(std::move(File)) {}
    ~TJournalTail()
    {
        if (FFd >= 0) close(FFd);
    }
    // The descriptor stays open between calls, so each read continues where the last stopped and
    // returns only appended text; a trailing partial line waits in FPending until its newline
    // arrives.
    std::vector<std::string> NewLines()
    {
        std::vector<std::string> Lines;
        // Opened lazily: until the recognizer creates the journal this returns nothing and tries
        // again next call.
        if (FFd < 0) FFd = open(FFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (FFd < 0) return Lines;
        char Buffer[4096];
        ssize_t N;
        while ((N = read(FFd, Buffer, sizeof Buffer)) > 0)
            FPending.append(Buffer, size_t(N));
        size_t End;
        // Example: pending "1500 abc\n16" yields "1500 abc" and keeps "16" for the next call.
        while ((End = FPending.find('\n')) != std::string::npos) {
            Lines.push_back(FPending.substr(0, End));
            FPending.erase(0, End + 1);
        }
        return Lines;
    }

private:
    fs::path FFile;
    int FFd = -1;
    std::string FPending;
};

struct TWorld {
    fs::path Root, Bin, Lib;
    std::string Socket;
    std::unique_ptr<TChildProcess> Devsim, Worker;
    std::unique_ptr<tvx::devsim::TDevsimClient> Client;
    std::unique_ptr<TJournalTail> Journal;

    // Waits for the stamped RecognitionMimic line of the next press of button 1.
    int64_t WaitForMimic()
    {
        // Journal lines are "<stamp> <call>"; only an exact match of everything after the first
        // space counts, so other calls and arguments are skipped.
        const std::string Call = "RecognitionMimic(\"next field\", 7)";
        for (;;) {
            for (const std::string& L : Journal->NewLines()) {
                size_t Space = L.find(' ');
                // For "1500 RecognitionMimic(\"next field\", 7)" Space is 4, the rest matches, and
                // stoll returns 1500.
                if (Space != std::string::npos && L.compare(Space + 1, std::string::npos, Call) == 0)
                    return std::stoll(L.substr(0, Space));
            }
            // Polls every 100 microseconds until a matching line appears.
            usleep(100);
        }
    }
};

// Set only once SetUpWorld has finished; the benchmarks dereference it unchecked.
TWorld* World = nullptr;

void SetUpWorld()
{
    auto* W = new TWorld;
    const char* Base = std::getenv("TARNVOX_TEST_ROOT");
    W->Root = fs::path(Base ? Base : "/tmp") / "bench_worker";
    // The root is wiped first so a journal or state left by an earlier run cannot feed stale
    // lines.
    fs::remove_all(W->Root);
    fs::create_directories(W->Root / "bin");
    W->Bin = fs::path(tvx::ExecutablePath()).parent_path();
    W->Lib = W->Bin.parent_path() / "lib";
    W->Socket = (W->Root / "devsim.sock").string();
    // Set before the worker is started, so it reaches this daemon's socket.
    setenv("TARNVOX_DEVSIM", W->Socket.c_str(), 1);

    const fs::path State = W->Root / "devsim.state";
    workertest::PrepareDevsimState((W->Bin / "devsim").string(), W->Socket, State, workertest::ActionTable());
    W->Devsim = std::make_unique<TChildProcess>(std::vector<std::string>{
        (W->Bin / "devsim").string(), "--socket", W->Socket, "serve", "--state", State.string()});
    if (!tvx::devsim::WaitForDevsim(W->Socket, 20000)) throw std::runtime_error("devsim did not start");

    if (workertest::RunTool(
            {(W->Bin / "tarnvox-regsvr").string(), (W->Lib / "libsimrecognizer.so").string()}) != 0)
        throw std::runtime_error("cannot register the simulated recognizer");
    // Points the simulated recognizer's journal into the root and turns on the time stamps that
    // WaitForMimic parses.
    TRegistry Reg(RegRoot::CurrentUser);
    Reg.OpenKey(simrec::kSettingsKey, true);
    Reg.WriteString(simrec::kJournal, (W->Root / "journal.txt").string());
    Reg.WriteString(simrec::kJournalTimes, "1");

    TCommandDB Db;
    // Command 7 is the id that appears in the awaited RecognitionMimic call.
    for (auto [Id, Name] : {std::pair{7, "Next Field"}, std::pair{12, "Dictation Mode"}}) {
        TDeviceCommand* C = Db.Commands().AddItem();
        C->CommandID = Id;
        C->CommandName = Name;
    }
    Db.SaveToDisk();

    fs::copy_file(W->Bin / "TarnvoxDI", W->Root / "bin" / "TarnvoxDI");
    W->Worker =
        std::make_unique<TChildProcess>(std::vector<std::string>{(W->Root / "bin" / "TarnvoxDI").string()});
    W->Client = std::make_unique<tvx::devsim::TDevsimClient>(W->Socket);
    W->Journal = std::make_unique<TJournalTail>(W->Root / "journal.txt");
    // Presses reach the worker once it has the device open.
    bool Ready = workertest::WaitUntil(
        [&] {
            W->Client->Press(1, 1);
            return workertest::WaitUntil(
                [&] {
                    for (const std::string& L : W->Journal->NewLines())
                        if (L.find("RecognitionMimic") != std::string::npos) return true;
                    return false;
                },
                std::chrono::milliseconds(1500));
        },
        std::chrono::seconds(60));
    if (!Ready) throw std::runtime_error("the worker routes no presses");
    // Let presses made while waiting drain.
    usleep(500000);
    W->Journal->NewLines();
    World = W;
}

double Percentile(std::vector<double> V, double P)
{
    std::sort(V.begin(), V.end());
    // Index is P% of the count, clamped to the last: with 1000 samples, P 99 picks index 990 and P
    // 100 clamps 1000 to 999, the maximum.
    size_t I = std::min(V.size() - 1, size_t(P / 100.0 * double(V.size())));
    return V[I];
}

// The press command's round trip to the daemon alone (button 8 sends a
// button event, which the worker ignores).
void Baseline_PressRoundTrip(benchmark::State& State)
{
    std::vector<double> Us;
    // max_iterations is the fixed 1000 from Iterations(1000).
    Us.reserve(size_t(State.max_iterations));
    for (auto _ : State) {
        int64_t T0 = NowNs();
        World->Client->Press(1, 8);
        const int64_t T1 = NowNs();
        Us.push_back(double(T1 - T0) / 1e3);
        // With UseManualTime the reported time is this span alone, in seconds, not the loop's own
        // overhead.
        State.SetIterationTime(double(T1 - T0) / 1e9);
    }
    State.counters["p50_us"] = Percentile(Us, 50);
    State.counters["p99_us"] = Percentile(Us, 99);
}
BENCHMARK(Baseline_PressRoundTrip)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

void BM_PressToRecognitionMimic(benchmark::State& State)
{
    std::vector<double> Us;
    Us.reserve(size_t(State.max_iterations));
    for (auto _ : State) {
        int64_t T0 = NowNs();
        World->Client->Press(1, 1);
        // The end point is the recognizer's stamp, not a local clock read, so the span stops when
        // the call was received rather than when the journal was read.
        int64_t T1 = World->WaitForMimic();
        Us.push_back(double(T1 - T0) / 1e3);
        State.SetIterationTime(double(T1 - T0) / 1e9);
    }
    State.counters["p50_us"] = Percentile(Us, 50);
    State.counters["p99_us"] = Percentile(Us, 99);
    State.counters["max_us"] = Percentile(Us, 100);
}
BENCHMARK(BM_PressToRecognitionMimic)->UseManualTime()->Iterations(1000)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Initialize runs first so benchmark flags are consumed; a failed setup exits with 1 before
    // any benchmark runs.
    benchmark::Initialize(&argc, argv);
    try {
        SetUpWorld();
    } catch (const std::exception& E) {
        std::fprintf(stderr, "bench_worker: %s\n", E.what());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    // The worker is stopped before the daemon it is connected to, then the world is freed.
    World->Worker.reset();
    World->Devsim.reset();
    delete World;
    benchmark::Shutdown();
    return 0;
}
