#pragma once
// What the end-to-end tests of tarnvoxctl share: a devsim daemon in a
// process of its own on a private socket, a client to plug and fault its
// devices, and the built tarnvoxctl run against it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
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
        Socket = (Dir / "devsim.sock").string();
        setenv("TARNVOX_DEVSIM", Socket.c_str(), 1);
        Daemon = std::make_unique<TChildProcess>(std::vector<std::string>{Bin("devsim"), "serve"});
        ASSERT_TRUE(tvx::devsim::WaitForDevsim(Socket, 10000));
        Client = std::make_unique<tvx::devsim::TDevsimClient>(Socket);
    }
    void TearDown() override
    {
        Client->Command({"shutdown"});
        Daemon->Wait();
        unsetenv("TARNVOX_DEVSIM");
    }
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
    std::unique_ptr<TChildProcess> Daemon;
    std::unique_ptr<tvx::devsim::TDevsimClient> Client;
};

inline bool Has(const std::string& s, const std::string& part)
{
    return s.find(part) != std::string::npos;
}

} // namespace tvxtest
