#pragma once
// The driver-cleaning service: on request over its pipe it removes the USB
// enumeration keys of a vendor ID and product-ID mask from the local
// machine's registry tree "System\CurrentControlSet\Enum\USB\", and writes
// what it does to the system log.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DevsweepPipeServer.h"
#include "DevsweepRateLimit.h"

namespace tvx {
class SystemLog;
}

// The service's name in the system log.
constexpr const char* DevsweepServiceLogName = "DevsweepService";

// The only tree the service ever deletes from.
constexpr const char* DevsweepUsbEnumKey = "\\System\\CurrentControlSet\\Enum\\USB\\";

class TDevsweepService {
public:
    // A connection that has not delivered its whole request by then is dropped.
    static constexpr std::chrono::milliseconds RequestTimeout{3000};
    // What one user may make the service do (and log): this many requests
    // or failed connections at once, then one more per interval; the rest
    // are ignored and counted.
    static constexpr unsigned RequestBurst = 20;
    static constexpr std::chrono::milliseconds RequestInterval{1000};

    explicit TDevsweepService(std::string SocketPath,
                              std::function<TDevsweepRateLimit::Clock::time_point()> Now =
                                  TDevsweepRateLimit::Clock::now);
    ~TDevsweepService();

    // Opens the pipe and logs "Service started."; on failure logs "Could not
    // start service: ..." and gives false.
    bool ServiceStart();
    // Closes the pipe and logs "Service stopped.".
    void ServiceStop();
    // The pipe keeps serving while paused.
    void ServicePause();
    void ServiceContinue();
    // Serves requests until SIGTERM or SIGINT; SIGTSTP pauses and SIGCONT
    // continues. ServiceStart blocks these signals in the calling thread and
    // reads them through a signalfd, so run the service from a
    // single-threaded program.
    void ServiceExecute();

    // One pipe message from Peer: UTF-16LE text "%.4x&%s" of vendor ID and
    // mask. Ignored beyond the peer's share (RequestBurst, RequestInterval).
    void PipeServerMessage(const TDevsweepPeer& Peer, const std::vector<uint8_t>& Message);
    // A connection of Peer that ended without a request; logged within the
    // peer's share.
    void PipeServerError(const TDevsweepPeer& Peer, const std::string& Text);
    // Deletes every sub-key of the USB tree whose whole name matches
    // "VID_%.4x&<mask>"; failures are logged, never thrown.
    void CleanUsbDrivers(uint16_t VendorID, const std::string& AMask);

private:
    void OpenSignals();
    void CloseSignals();
    // Whether this peer's event is within its share; says in the log when a
    // peer starts being ignored and how much was ignored once it is heard again.
    bool Admit(const TDevsweepPeer& Peer);

    std::string FSocketPath;
    TDevsweepRateLimit FLimit;
    std::unique_ptr<tvx::SystemLog> FLog;
    std::unique_ptr<TDevsweepPipeServer> FPipeServer;
    int FSignalFd = -1;
    bool FSignalsBlocked = false;
    sigset_t FOldSignalMask{};
};
