#pragma once
// The seam between the controller and the platform: hidraw (libudev and
// hidraw ioctls), sim (the device emulator over a Unix socket) or replay (a
// recorded trace played back, hid/HidReplay.h). Tests may plug in a backend
// of their own.
#include <cstddef>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "hid/HidTypes.h"

namespace tvx::hid {

// One opened interface handle. Feature calls and ReadInput may run on
// different threads at the same time; each kind is used by one thread at a time.
class THidChannel {
public:
    virtual ~THidChannel() = default;
    virtual THidStatus SetFeature(const uint8_t* report, size_t length) = 0;
    virtual THidStatus GetFeature(uint8_t* report, size_t length) = 0;
    // Waits for one input report. Returns its length (> 0) with byte 0 the
    // report ID, 0 when stopFd became readable, -errno when the device is
    // gone or failed for good. A transient "nothing yet" loops inside.
    virtual ssize_t ReadInput(uint8_t* buf, size_t length, int stopFd) = 0;
};

// What the hotplug monitor saw since it was last drained.
struct THidMonitorNews {
    std::vector<std::string> Removed; // instance ids reported gone
    std::vector<std::string> Added;   // instance ids reported new
    bool Rescan = false;              // enumerate again to learn the rest
};

class THidBackend {
public:
    virtual ~THidBackend() = default;
    virtual std::string Name() const = 0;
    // Every interface present now. Throws EHidError when enumeration fails.
    virtual std::vector<THidAttributes> Enumerate() = 0;
    // Descriptor readable when hotplug news is pending, or -1. May change
    // after Enumerate (a backend may reconnect its monitor there).
    virtual int MonitorFd() = 0;
    // Non-blocking; called on the owning thread when MonitorFd is readable.
    virtual THidMonitorNews DrainMonitor() = 0;
    // Open an interface for feature exchanges or for input reading.
    // Throws EHidError (with the errno text) when the interface cannot be opened.
    virtual std::unique_ptr<THidChannel> OpenFeature(const THidAttributes& attrs) = 0;
    virtual std::unique_ptr<THidChannel> OpenInput(const THidAttributes& attrs) = 0;
};

// Waits until fd is readable (1), stopFd is readable (0), or fd hung up or
// failed (-ENODEV / -errno). Used by the backends' ReadInput.
int WaitForInput(int fd, int stopFd);

// TARNVOX_HID_REPLAY set and not empty: the replay of that trace; else
// TARNVOX_DEVSIM set and not empty: sim backend on that socket; else hidraw.
std::unique_ptr<THidBackend> CreateBackendFromEnvironment();
std::unique_ptr<THidBackend> CreateHidrawBackend();
std::unique_ptr<THidBackend> CreateSimBackend(const std::string& socketPath);

} // namespace tvx::hid
