#pragma once
// Client of the driver-cleaning service: sends one request to remove the
// stale USB enumeration entries of a vendor ID and product-ID mask. There is
// no reply, and an absent service is not an error.
#include <cstdint>
#include <string>
#include <vector>

// The service's pipe; the socket file carries its name.
constexpr const char* DevsweepPipeName = "OrvaneDevsweep";
// Root-owned folder below /run (see the service), unless
// TARNVOX_DEVSWEEP_SOCKET names another socket.
constexpr const char* DevsweepSystemSocket = "/run/devsweep/OrvaneDevsweep";
std::string DevsweepSocketPath();

// The request text "%.4x&%s" of vendor ID and mask, as UTF-8 ...
std::string DevsweepRequestText(uint16_t VendorID, const std::string& AMask);
// ... and as sent: UTF-16LE, two bytes per character, no terminator.
std::vector<uint8_t> EncodeDevsweepRequest(uint16_t VendorID, const std::string& AMask);

class TDevsweep {
public:
    TDevsweep();
    explicit TDevsweep(std::string SocketPath);

    // Connects (waiting at most about a second), writes the whole request,
    // shuts down the sending side and closes, so the service reads the
    // complete message. False, without a word, when the service cannot be
    // reached or does not take the whole message.
    bool Call(uint16_t VendorID, const std::string& AMask);

private:
    std::string FSocketPath;
};
