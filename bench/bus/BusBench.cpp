// tarnvox-bus figures: a private dbus-daemon, the devsim daemon (forked) with
// a Tabor, whose factory table reports a button event for every press, and
// the real service. The client is GDBus, linked to nothing of the suite.
//   Baseline_PressRoundTrip   the emulator's press command, sent and answered
//   PressToBusSignal          press sent (without waiting for its answer) to
//                             the ButtonEvent signal arriving at the client
//   Baseline_DaemonSignal     a signal from a second connection of the client
//                             to the first, through the same dbus-daemon: what
//                             the bus itself costs, with no Tarnvox code on the way
// Each sample is one press; p50, p99 and max are counters in microseconds.
#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../hid/ForkedDevsim.h"
#include "../hid/PressLatency.h"
#include "devsim/DevsimClient.h"
#include "hid/SimProtocol.h"
#include "platform/Processes.h"

// posix_spawn is given environ, so the children inherit DBUS_SESSION_BUS_ADDRESS and
// TARNVOX_DEVSIM as main sets them.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A fixed number of presses gives each benchmark 1,000 samples for its percentiles.
constexpr int kPresses = 1000;
std::string gSock;
// gBus subscribes and makes calls; gSender, a second connection, only emits the Ping signal for
// Baseline_DaemonSignal.
GDBusConnection* gBus = nullptr;
GDBusConnection* gSender = nullptr;

// posix_spawn does not search PATH, so args[0] must be a full path; the result is -1 when the
// start fails.
pid_t Spawn(const std::vector<std::string>& args, int stdoutFd = -1)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // When stdoutFd is given, it becomes the child's standard output.
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, 1);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// A session bus of the benchmark's own; its address, empty when it did not start.
std::string StartBus(const std::string& dir, pid_t& pid)
{
    const std::string config = dir + "/session.conf";
    // The policy lets any connection own any name, send to any name and eavesdrop, so the service
    // can take its name and the client can subscribe; the socket lies in dir.
    std::ofstream(config)
        << "<busconfig><type>session</type><listen>unix:path=" << dir
        << "/bus</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (pipe(out) != 0) return "";
    // --print-address writes the bus address and a newline to standard output, which here is the
    // pipe.
    pid = Spawn({"/usr/bin/dbus-daemon", "--config-file=" + config, "--nofork", "--print-address"}, out[1]);
    // The parent closes its copy of the write end, so read() sees end of file if the daemon dies
    // or never starts; then address stays empty.
    close(out[1]);
    std::string address;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        address += c;
    close(out[0]);
    return address;
}

struct TSignalSeen {
    Clock::time_point T1;
    bool Got = false;
};

void OnButtonEvent(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   gpointer data)
{
    auto* seen = static_cast<TSignalSeen*>(data);
    // Only the first signal after a reset is timed, so a late signal cannot move T1.
    if (!seen->Got) {
        seen->T1 = Clock::now();
        seen->Got = true;
    }
}

// A new subscription reaches the bus daemon on its own time: sends until a
// signal comes through, then lets those of earlier sends drain. False when
// none comes through in 50 sends.
template <class Send> bool AwaitSubscription(TSignalSeen& seen, Send send)
{
    // Each send waits about 200 ms (200 turns of 1 ms), so with 50 sends the wait gives up after
    // roughly 10 s.
    for (int attempt = 0; !seen.Got; ++attempt) {
        if (attempt == 50) return false;
        send();
        for (int i = 0; i < 200 && !seen.Got; ++i) {
            g_main_context_iteration(nullptr, FALSE);
            usleep(1000);
        }
    }
    // About 100 ms more lets signals from the other warm-up sends arrive before timing starts, so
    // none of them can end a timed press early.
    for (int i = 0; i < 100; ++i) {
        g_main_context_iteration(nullptr, FALSE);
        usleep(1000);
    }
    return true;
}

void Baseline_PressRoundTrip(benchmark::State& state)
{
    tvx::devsim::TDevsimClient client(gSock);
    std::vector<double> us;
    for (auto _ : state) {
        auto t0 = Clock::now();
        client.Press(1, 0);
        double d = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        // With UseManualTime this time, in seconds, is what the benchmark reports.
        state.SetIterationTime(d / 1e6);
        us.push_back(d);
    }
    tvxbench::ReportLatencies(state, us);
}

void PressToBusSignal(benchmark::State& state)
{
    TSignalSeen seen;
    // The subscription matches the service's bus name, interface and member; the path and argument
    // filters are left open.
    guint id = g_dbus_connection_signal_subscribe(
        gBus, "com.orvanezorazo.Tarnvox1", "com.orvanezorazo.Tarnvox1.Product", "ButtonEvent", nullptr,
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnButtonEvent, &seen, nullptr);
    tvxbench::TPresser presser(gSock);
    // Each warm-up press also takes its answer, so no answer is left waiting when timing starts.
    if (!AwaitSubscription(seen, [&] {
            presser.Press();
            presser.TakeAnswer();
        })) {
        state.SkipWithError("no ButtonEvent signal arrives");
        g_dbus_connection_signal_unsubscribe(gBus, id);
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        seen.Got = false;
        auto t0 = presser.Press();
        // Passing TRUE makes each iteration block until an event arrives, so the loop does not
        // spin while it waits.
        while (!seen.Got)
            g_main_context_iteration(nullptr, TRUE);
        // The answer is taken after the signal, so reading it falls outside the span from t0 to
        // T1.
        presser.TakeAnswer();
        double d = std::chrono::duration<double, std::micro>(seen.T1 - t0).count();
        state.SetIterationTime(d / 1e6);
        us.push_back(d);
    }
    g_dbus_connection_signal_unsubscribe(gBus, id);
    tvxbench::ReportLatencies(state, us);
}

void Baseline_DaemonSignal(benchmark::State& state)
{
    TSignalSeen seen;
    // The sender is left open, because gSender owns no well-known name.
    guint id =
        g_dbus_connection_signal_subscribe(gBus, nullptr, "com.orvanezorazo.Bench", "Ping", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, OnButtonEvent, &seen, nullptr);
    if (!AwaitSubscription(seen, [] {
            // No destination is given, so the Ping goes out as a broadcast through the daemon to
            // gBus's match rule.
            g_dbus_connection_emit_signal(gSender, nullptr, "/bench", "com.orvanezorazo.Bench", "Ping",
                                          nullptr, nullptr);
        })) {
        state.SkipWithError("no Ping signal arrives");
        g_dbus_connection_signal_unsubscribe(gBus, id);
        return;
    }
    std::vector<double> us;
    for (auto _ : state) {
        seen.Got = false;
        auto t0 = Clock::now();
        g_dbus_connection_emit_signal(gSender, nullptr, "/bench", "com.orvanezorazo.Bench", "Ping", nullptr,
                                      nullptr);
        while (!seen.Got)
            g_main_context_iteration(nullptr, TRUE);
        double d = std::chrono::duration<double, std::micro>(seen.T1 - t0).count();
        state.SetIterationTime(d / 1e6);
        us.push_back(d);
    }
    g_dbus_connection_signal_unsubscribe(gBus, id);
    tvxbench::ReportLatencies(state, us);
}

BENCHMARK(Baseline_PressRoundTrip)->Iterations(kPresses)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(PressToBusSignal)->Iterations(kPresses)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Baseline_DaemonSignal)->Iterations(kPresses)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Only runs without an error are kept, so a skipped benchmark leaves its map empty and main prints
// no summary for it.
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
    // The forked devsim daemon's folder also holds the private bus's config and socket.
    tvxbench::TForkedDevsim daemon("tvxbusbench");
    if (!daemon.Started()) return 1;
    gSock = daemon.Socket();
    setenv("TARNVOX_DEVSIM", gSock.c_str(), 1);
    tvx::devsim::TDevsimClient(gSock).Plug("tabor"); // its factory table reports button presses

    pid_t busPid = -1, servicePid = -1;
    const std::string address = StartBus(daemon.Dir(), busPid);
    if (address.empty()) {
        std::fprintf(stderr, "bench_bus: dbus-daemon did not start\n");
        return 1;
    }
    // The service started below reads this address and so joins the private bus instead of the
    // user's own.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    GError* error = nullptr;
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus daemon and get a unique
    // name before signals or calls are used.
    gBus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (gBus)
        gSender = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    // The service program must sit in the same folder as this benchmark's executable.
    const fs::path service = fs::path(tvx::ExecutablePath()).parent_path() / "tarnvox-bus";
    if (gBus) servicePid = Spawn({service.string()});
    bool ready = false;
    // The loop asks the bus every 50 ms, up to 200 times (about 10 s), whether the service owns
    // its name; it never starts when a connection or the spawn failed.
    for (int i = 0; gBus && servicePid > 0 && i < 200 && !ready; ++i) {
        GVariant* r = g_dbus_connection_call_sync(
            gBus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "com.orvanezorazo.Tarnvox1"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            -1, nullptr, nullptr);
        if (r) {
            gboolean owned = FALSE;
            g_variant_get(r, "(b)", &owned);
            g_variant_unref(r);
            ready = owned;
        }
        if (!ready) usleep(50000);
    }

    int rc = 0;
    if (ready) {
        benchmark::Initialize(&argc, argv);
        TRecorder rec;
        benchmark::RunSpecifiedBenchmarks(&rec);
        // operator[] makes an empty map for a run that failed or did not run, and the empty()
        // checks below then skip its line.
        auto& base = rec.Counters["Baseline_PressRoundTrip"];
        auto& bus = rec.Counters["PressToBusSignal"];
        auto& daemonOnly = rec.Counters["Baseline_DaemonSignal"];
        if (!base.empty() && !bus.empty()) {
            std::printf(
                "\npress to bus signal (%d presses): p50 %.1f us, p99 %.1f us, max %.1f us (goal: p99 under "
                "1000 us)\n",
                kPresses, bus["p50_us"], bus["p99_us"], bus["max_us"]);
            std::printf("against the emulator's press round trip: p50 %.1f us (%.2fx), p99 %.1f us (%.2fx)\n",
                        base["p50_us"], bus["p50_us"] / base["p50_us"], base["p99_us"],
                        bus["p99_us"] / base["p99_us"]);
            if (!daemonOnly.empty())
                std::printf("a bare signal through the bus daemon: p50 %.1f us, p99 %.1f us\n",
                            daemonOnly["p50_us"], daemonOnly["p99_us"]);
        }
    } else {
        std::fprintf(stderr, "bench_bus: %s did not take its name on the bus\n", service.c_str());
        rc = 1;
    }
    // The service is stopped with SIGTERM and waited for, then the connections are released, and
    // the bus daemon is stopped last.
    if (servicePid > 0) {
        kill(servicePid, SIGTERM);
        waitpid(servicePid, nullptr, 0);
    }
    if (gSender) g_object_unref(gSender);
    if (gBus) g_object_unref(gBus);
    if (error) g_error_free(error);
    if (busPid > 0) {
        kill(busPid, SIGTERM);
        waitpid(busPid, nullptr, 0);
    }
    return rc;
}
