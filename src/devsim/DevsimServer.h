#pragma once
// The device emulator daemon: emulated devices served over a Unix socket to
// any number of processes (protocol: hid/SimProtocol.h). Runs in the devsim
// executable, or in a test process on a thread of its own. This is the
// transport; the devices live in TDevsimState, the control commands in
// TDevsimCommands.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim/DevsimCommands.h"
#include "devsim/DevsimState.h"

namespace tvx::devsim {

struct TServerOptions : TStateOptions {
    std::string SocketPath; // required
};

class TDevsimServer : private TDevsimStateListener {
public:
    // Binds the socket (mode 0600) and loads the state file, re-plugging the
    // devices that were plugged. Throws std::runtime_error naming the socket
    // or file when that fails, or when another server answers on the socket.
    explicit TDevsimServer(TServerOptions options);
    ~TDevsimServer(); // saves the state file, removes the socket
    TDevsimServer(const TDevsimServer&) = delete;
    TDevsimServer& operator=(const TDevsimServer&) = delete;

    // Serves until Stop(). Call from one thread.
    void Run();
    // From any thread or a signal handler.
    void Stop();

    const std::string& SocketPath() const { return FSocketPath; }

    // One control command, as the command line gives it ("plug tabor
    // --serial X", "press 1 0", "fault 1 busy 200", "state 1", ...). Returns
    // the reply text; throws std::runtime_error with the reason. Only from
    // the thread that runs Run() (or before Run() starts).
    std::string Command(const std::vector<std::string>& args);

private:
    struct TConn;
    void Accept();
    void Serve(TConn& c);
    void Feature(TConn& c, const uint8_t* msg, size_t n);
    void Drop(int fd);
    int TimeoutMs() const;
    TDevsimUnit* FindByInstance(const std::string& instanceId, int& index);
    std::string InstanceId(const TDevsimUnit& u, size_t index) const;

    // TDevsimStateListener
    void Announce(TDevsimUnit& unit, bool added) override;
    void Deliver(TDevsimUnit& unit, const std::vector<TJoystickReports>& reports,
                 const std::vector<TExtraReport>& extra) override;

    std::string FSocketPath;
    int FListen = -1, FEpoll = -1, FStop = -1;
    bool FRunning = false;
    std::map<int, std::unique_ptr<TConn>> FConns;
    TDevsimState FState;
    TDevsimCommands FCommands;
    std::vector<uint8_t> FBuf;
};

// A server on its own thread, for tests and benchmarks: started by the
// constructor (socket ready when it returns), stopped and joined by the
// destructor.
class TDevsimServerThread {
public:
    explicit TDevsimServerThread(TServerOptions options);
    ~TDevsimServerThread();
    const std::string& SocketPath() const { return FServer->SocketPath(); }

private:
    std::unique_ptr<TDevsimServer> FServer;
    std::thread FThread;
};

} // namespace tvx::devsim
