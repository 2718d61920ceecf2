#pragma once
// The device emulator daemon: emulated devices served over a Unix socket to
// any number of processes (protocol: hid/SimProtocol.h). Runs in the devsim
// executable, or in a test process on a thread of its own.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devsim/DevsimDevice.h"

namespace tvx::devsim {

struct TServerOptions {
    std::string SocketPath;        // required
    std::string StateFile;         // empty: device memory is not kept
    uint32_t LeaveDelayMs = 20;    // a restarting device drops off after this
    uint32_t ReenumDelayMs = 300;  // and comes back after this
    double RandomBusy = 0;         // probability of a busy reply after a command
    uint32_t RandomBusyMaxMs = 50; // such a reply stays busy 1..this many ms
    uint64_t Seed = 1;             // of the random busy replies
};

class TDevsimServer {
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

    const std::string& SocketPath() const { return FOptions.SocketPath; }

    // One control command, as the command line gives it ("plug tabor
    // --serial X", "press 1 0", "fault 1 busy 200", "state 1", ...). Returns
    // the reply text; throws std::runtime_error with the reason. Only from
    // the thread that runs Run() (or before Run() starts).
    std::string Command(const std::vector<std::string>& args);

private:
    struct TDev;
    struct TConn;
    void Accept();
    void Serve(TConn& c);
    void Feature(TConn& c, const uint8_t* msg, size_t n);
    void Drop(int fd);
    void AfterDeviceWork(TDev& d);
    void Announce(TDev& d, bool added);
    void Remove(int id);
    void Timers();
    int TimeoutMs() const;
    TDev& Find(const std::string& idOrSerial);
    TDev* FindByInstance(const std::string& instanceId, int& index);
    std::string InstanceId(const TDev& d, size_t index) const;
    std::string Plug(const std::vector<std::string>& args);
    std::string List() const;
    std::string Fault(TDev& d, const std::vector<std::string>& args);
    std::string PlugForeign(const std::vector<std::string>& args);
    std::string Stats() const;
    void ApplyRandomBusy(TDev& d);
    void MarkDirty();
    void SaveState();
    void LoadState();

    TServerOptions FOptions;
    int FListen = -1, FEpoll = -1, FStop = -1;
    bool FRunning = false;
    std::map<int, std::unique_ptr<TConn>> FConns;
    std::map<int, std::unique_ptr<TDev>> FDevs;
    std::map<std::string, std::string> FStored; // serial -> memory of unplugged devices
    int FNextId = 1;
    uint64_t FGoneFeatureReports = 0, FGoneBusy = 0; // of devices unplugged since the start
    bool FDirty = false;
    TTime FSaveAt{};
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
