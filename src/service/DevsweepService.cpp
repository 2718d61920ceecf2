/*
 * ServiceStart blocks the control signals, opens a signalfd and starts the pipe server with its
 * callbacks. ServiceExecute runs the server with the signalfd as its control descriptor, and
 * ServiceStop closes the server and restores the signal mask. Every message or failed connection
 * from a peer passes the per-user rate limit before it is logged. Admitted messages are decoded,
 * parsed and turned into deletions below the USB enumeration tree.
 */
#include "DevsweepService.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/signalfd.h>
#include <unistd.h>

#include "DevsweepRequest.h"
#include "platform/Registry.h"
#include "platform/SystemLog.h"

namespace {

// SIGTERM and SIGINT end Run; SIGTSTP and SIGCONT only log.
const int ControlSignals[] = {SIGTERM, SIGINT, SIGTSTP, SIGCONT};

} // namespace

TDevsweepService::TDevsweepService(std::string SocketPath,
                                   std::function<TDevsweepRateLimit::Clock::time_point()> Now)
    : FSocketPath(std::move(SocketPath)), FLimit(RequestBurst, RequestInterval, std::move(Now)),
      FLog(std::make_unique<tvx::SystemLog>(DevsweepServiceLogName, LOG_DAEMON))
{
}

TDevsweepService::~TDevsweepService()
{
    CloseSignals();
}

bool TDevsweepService::ServiceStart()
{
    // The server is stored only after Open succeeds, so after a failed start FPipeServer stays
    // empty and ServiceExecute returns at once.
    try {
        OpenSignals();
        auto server =
            std::make_unique<TDevsweepPipeServer>(FSocketPath, DevsweepMaxRequestBytes, RequestTimeout);
        server->OnMessage = [this](const TDevsweepPeer& peer, const std::vector<uint8_t>& m) {
            PipeServerMessage(peer, m);
        };
        server->OnError = [this](const TDevsweepPeer& peer, const std::string& text) {
            PipeServerError(peer, text);
        };
        server->Open();
        FPipeServer = std::move(server);
        FLog->Information("Service started.");
        return true;
    } catch (const std::exception& e) {
        // Restores the signal mask if opening the server failed after the signals were blocked.
        CloseSignals();
        FLog->Error(std::string("Could not start service: ") + e.what());
        return false;
    }
}

void TDevsweepService::ServiceStop()
{
    if (FPipeServer) FPipeServer->Close();
    FPipeServer.reset();
    CloseSignals();
    FLog->Information("Service stopped.");
}

void TDevsweepService::ServicePause()
{
    FLog->Information("Service paused.");
}

void TDevsweepService::ServiceContinue()
{
    FLog->Information("Service continued.");
}

// The control signals are blocked from the start, so one that comes before
// ServiceExecute waits for it instead of ending the process.
void TDevsweepService::OpenSignals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ControlSignals)
        sigaddset(&set, sig);
    // The previous mask is kept for CloseSignals to put back.
    if (sigprocmask(SIG_BLOCK, &set, &FOldSignalMask) != 0)
        throw std::runtime_error(std::string("cannot block control signals: ") + std::strerror(errno));
    // Set before signalfd is created, so a signalfd failure still lets CloseSignals restore the
    // mask.
    FSignalsBlocked = true;
    FSignalFd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (FSignalFd < 0)
        throw std::runtime_error(std::string("cannot receive control signals: ") + std::strerror(errno));
}

void TDevsweepService::CloseSignals()
{
    if (FSignalFd >= 0) close(FSignalFd);
    FSignalFd = -1;
    if (FSignalsBlocked) sigprocmask(SIG_SETMASK, &FOldSignalMask, nullptr);
    FSignalsBlocked = false;
}

void TDevsweepService::ServiceExecute()
{
    if (!FPipeServer || FSignalFd < 0) return;
    FPipeServer->Run(FSignalFd, [this] {
        signalfd_siginfo si;
        // The signalfd is nonblocking, so this drains every queued signal and stops when read
        // fails on an empty queue.
        while (read(FSignalFd, &si, sizeof si) == ssize_t(sizeof si)) {
            switch (si.ssi_signo) {
            case SIGTSTP:
                ServicePause();
                break;
            case SIGCONT:
                ServiceContinue();
                break;
            default:
                // SIGTERM or SIGINT makes Run return.
                return false;
            }
        }
        return true;
    });
}

bool TDevsweepService::Admit(const TDevsweepPeer& Peer)
{
    // Messages and failed connections draw from the same bucket.
    const TDevsweepRateLimit::TVerdict v = FLimit.Take(Peer.Uid);
    const std::string user = "user " + std::to_string(Peer.Uid);
    if (v.FirstIgnored)
        FLog->Warning("Too many requests from " + user + "; further requests are ignored for a while.");
    if (v.IgnoredBefore > 0)
        FLog->Warning("Ignored " + std::to_string(v.IgnoredBefore) + " requests from " + user + ".");
    return v.Admit;
}

void TDevsweepService::PipeServerError(const TDevsweepPeer& Peer, const std::string& Text)
{
    if (Admit(Peer)) FLog->Error("Error processing request: " + Text);
}

void TDevsweepService::PipeServerMessage(const TDevsweepPeer& Peer, const std::vector<uint8_t>& Message)
{
    // A client that connected and closed without writing is ignored without spending a token.
    if (Message.empty()) return;
    if (!Admit(Peer)) return;
    try {
        std::string text = DecodeDevsweepMessage(Message);
        // Logged before parsing, so the text appears even when parsing fails.
        FLog->Information("Received request: " + text);
        TDevsweepRequest req = ParseDevsweepRequest(text);
        CleanUsbDrivers(req.VendorID, req.Mask);
    } catch (const std::exception& e) {
        FLog->Error(std::string("Error processing request: ") + e.what());
    }
}

void TDevsweepService::CleanUsbDrivers(uint16_t VendorID, const std::string& AMask)
{
    char head[64];
    // Lowercase four-digit hex, e.g. 0x1A2B gives "1a2b"; MatchesMask ignores case, so
    // "VID_1a2b&..." still matches "VID_1A2B&...".
    std::snprintf(head, sizeof head, "%.4x", VendorID);
    FLog->Information("Clean USB drivers (" + std::string(head) + " " + AMask + ")");
    // stage names the current step for the log line if an exception escapes.
    std::string stage = "opening registry key";
    try {
        const std::string pattern = "VID_" + std::string(head) + "&" + AMask;
        TRegistry reg(RegRoot::LocalMachine);
        if (!reg.OpenKey(DevsweepUsbEnumKey, false)) throw std::runtime_error("Cannot open registry key.");

        stage = "getting USB registry keys";
        std::vector<std::string> names = reg.GetKeyNames();

        stage = "checking keys to be removed";
        // Walks backwards so erasing does not shift entries not yet checked.
        for (size_t i = names.size(); i-- > 0;)
            if (!MatchesMask(names[i], pattern)) names.erase(names.begin() + std::ptrdiff_t(i));

        stage = "removing USB registry keys";
        // Every name that matches starts with "VID_", so each path names a
        // key strictly below the USB tree.
        for (const std::string& name : names) {
            bool removed = false;
            // Per-key failures are caught so one key that cannot be removed does not stop the
            // rest.
            try {
                removed = reg.DeleteKey(DevsweepUsbEnumKey + name);
            } catch (const std::exception&) {
                removed = false;
            }
            if (removed)
                FLog->Success("Key removed: " + name);
            else
                FLog->Error("Cannot remove key: " + name);
        }
        reg.CloseKey();
        FLog->Success("Done.");
    } catch (const std::exception& e) {
        FLog->Error("Error " + stage + ": " + e.what());
    }
}
