#pragma once
// A devsim daemon in a process of its own, serving a socket in a test's
// folder that the programs under test find through TARNVOX_DEVSIM, with a
// client to plug, press and fault its devices. Shut down and reaped with
// the object. Tests using it link devsimcore.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"

namespace tvxtest {

class TDevsimDaemon {
public:
    explicit TDevsimDaemon(const std::filesystem::path& Dir) : FSocket((Dir / "devsim.sock").string())
    {
        setenv("TARNVOX_DEVSIM", FSocket.c_str(), 1);
        FProcess = std::make_unique<TChildProcess>(
            std::vector<std::string>{(BinDir() / "devsim").string(), "serve"});
        if (tvx::devsim::WaitForDevsim(FSocket, 10000))
            FClient = std::make_unique<tvx::devsim::TDevsimClient>(FSocket);
    }
    ~TDevsimDaemon()
    {
        if (FClient) {
            try {
                FClient->Command({"shutdown"});
                FProcess->Wait();
            } catch (...) {
                // The process is killed with its object.
            }
        }
        unsetenv("TARNVOX_DEVSIM");
    }
    TDevsimDaemon(const TDevsimDaemon&) = delete;
    TDevsimDaemon& operator=(const TDevsimDaemon&) = delete;

    // False when the daemon did not listen in time; Client() is then unusable.
    bool Started() const { return FClient != nullptr; }
    const std::string& Socket() const { return FSocket; }
    tvx::devsim::TDevsimClient& Client() { return *FClient; }

private:
    std::string FSocket;
    std::unique_ptr<TChildProcess> FProcess;
    std::unique_ptr<tvx::devsim::TDevsimClient> FClient;
};

} // namespace tvxtest
