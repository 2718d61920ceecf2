#pragma once
// What the benchmarks against the devsim daemon share: the daemon in a
// process of its own (forked, as users run it apart from their programs) on
// a socket in a private temporary folder, and a HID backend that passes the
// feature channels it opens through a wrapper that counts or times them.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "devsim/DevsimClient.h"
#include "devsim/DevsimServer.h"
#include "hid/HidBackend.h"

namespace tvxbench {

class TForkedDevsim {
public:
    // Tag names the temporary folder (/tmp/<Tag>.XXXXXX).
    explicit TForkedDevsim(const std::string& Tag)
    {
        std::string dir = "/tmp/" + Tag + ".XXXXXX";
        if (!mkdtemp(dir.data())) return;
        FDir = dir;
        FSocket = dir + "/bench.sock";
        FPid = fork();
        if (FPid == 0) {
            tvx::devsim::TServerOptions o;
            o.SocketPath = FSocket;
            tvx::devsim::TDevsimServer server(o);
            server.Run();
            _exit(0);
        }
        FStarted = FPid > 0 && tvx::devsim::WaitForDevsim(FSocket, 5000);
    }
    ~TForkedDevsim()
    {
        if (FStarted) {
            try {
                tvx::devsim::TDevsimClient(FSocket).Command({"shutdown"});
            } catch (...) {
            }
        } else if (FPid > 0) {
            kill(FPid, SIGKILL);
        }
        if (FPid > 0) waitpid(FPid, nullptr, 0);
        if (!FDir.empty()) std::filesystem::remove_all(FDir); // the daemon leaves its socket behind
    }
    TForkedDevsim(const TForkedDevsim&) = delete;
    TForkedDevsim& operator=(const TForkedDevsim&) = delete;

    bool Started() const { return FStarted; }
    const std::string& Socket() const { return FSocket; }
    const std::string& Dir() const { return FDir; }

private:
    std::string FDir, FSocket;
    pid_t FPid = -1;
    bool FStarted = false;
};

// A backend whose feature channels are wrapped in TChannel (constructed
// from the channel it wraps); everything else goes to the inner backend.
template <class TChannel> class TWrappingBackend : public tvx::hid::THidBackend {
public:
    explicit TWrappingBackend(std::unique_ptr<tvx::hid::THidBackend> inner) : FInner(std::move(inner)) {}
    std::string Name() const override { return "counting " + FInner->Name(); }
    std::vector<tvx::hid::THidAttributes> Enumerate() override { return FInner->Enumerate(); }
    int MonitorFd() override { return FInner->MonitorFd(); }
    tvx::hid::THidMonitorNews DrainMonitor() override { return FInner->DrainMonitor(); }
    std::unique_ptr<tvx::hid::THidChannel> OpenFeature(const tvx::hid::THidAttributes& a) override
    {
        return std::make_unique<TChannel>(FInner->OpenFeature(a));
    }
    std::unique_ptr<tvx::hid::THidChannel> OpenInput(const tvx::hid::THidAttributes& a) override
    {
        return FInner->OpenInput(a);
    }

private:
    std::unique_ptr<tvx::hid::THidBackend> FInner;
};

} // namespace tvxbench
