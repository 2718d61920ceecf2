#pragma once
// What the end-to-end tests of tarnvoxctl share: a devsim daemon in a
// process of its own on a private socket, a client to plug and fault its
// devices, and the built tarnvoxctl run against it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/DevsimDaemon.h"
#include "common/TestEnv.h"
#include "devsim/DevsimClient.h"

namespace tvxtest {

struct TCtlResult {
    int Status;
    std::string Out, Err;
};

class TCtlE2E : public ::testing::Test {
protected:
    void SetUp() override
    {
        Daemon = std::make_unique<TDevsimDaemon>(Dir.path());
        ASSERT_TRUE(Daemon->Started());
        Socket = Daemon->Socket();
        Client = &Daemon->Client();
    }
    void TearDown() override { Daemon.reset(); }
    static std::string Bin(const char* name) { return (BinDir() / name).string(); }
    // Runs tarnvoxctl with args to its end.
    TCtlResult Ctl(std::vector<std::string> args)
    {
        args.insert(args.begin(), Bin("tarnvoxctl"));
        TChildProcess p(args, TChildProcess::TStderr::Separate);
        TCtlResult r;
        r.Out = p.Rest();
        r.Err = p.RestErr();
        r.Status = p.Wait();
        return r;
    }

    TempDir Dir;
    std::string Socket;
    std::unique_ptr<TDevsimDaemon> Daemon;
    tvx::devsim::TDevsimClient* Client = nullptr;
};

inline bool Has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

} // namespace tvxtest
