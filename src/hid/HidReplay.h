#pragma once
// Playing a HID trace (hid/HidTrace.h) back to a program: a backend that
// answers from the recording instead of a device. The program must ask for
// exactly what it asked for when the trace was recorded; the first exchange
// that differs ends the replay with a message that shows both.
//
// What the recording holds is played in its order: an enumeration gives the
// interfaces the recorded one found, a feature exchange the recorded reply
// and status, hotplug news and input reports come when everything recorded
// before them was played. Exchanges of different interfaces may interleave
// differently (programs serve devices on threads of their own); those of one
// interface must come as recorded.
//
// While a replay runs, the device link's clock follows the recording (see
// ReplayTickMs), so busy waits and time-outs end as they did, and retry
// pauses and restart waits take no real time.
//
// TARNVOX_HID_REPLAY=FILE makes a program replay the first run of a
// program of its own name in FILE. If the replay differs or the program ends
// before the recording does, it says so on standard error and the program's
// exit status becomes ReplayFailedStatus.
#include <memory>
#include <string>

#include "hid/HidBackend.h"

namespace tvx::hid {

inline constexpr int ReplayFailedStatus = 70;

class THidReplay {
public:
    virtual ~THidReplay() = default;
    // Empty while everything the program did matched the recording;
    // otherwise the first difference, in words, with the trace line.
    virtual std::string Difference() const = 0;
    // Empty when the program did all the recording holds; otherwise the
    // difference, or what of the recording was not played.
    virtual std::string Verdict() const = 0;
    // Exchanges played and recorded, for messages and tests.
    virtual size_t Played() const = 0;
    virtual size_t Recorded() const = 0;
};

// Reads a trace and picks the run of `program` (empty: the first run in the
// file). Throws EHidError naming the file and line at fault.
std::shared_ptr<THidReplay> LoadHidReplay(const std::string& path, const std::string& program = {});

// A backend for the next controller of the recorded run (the n-th call
// plays the n-th controller's part).
std::unique_ptr<THidBackend> CreateReplayBackend(const std::shared_ptr<THidReplay>& replay);

// The replay whose time the device link's clock follows, or null. Set by
// the TARNVOX_HID_REPLAY backend; tests may set their own.
void SetCurrentHidReplay(std::shared_ptr<THidReplay> replay);
bool ReplayTimeActive();
// Milliseconds of the recording's time: the time of the last event played,
// plus what the program slept since.
uint32_t ReplayTickMs();
void ReplaySleepMs(uint32_t ms);

// TARNVOX_HID_REPLAY: the backend of this process's replay (loaded once,
// shared by its controllers), which also arranges the verdict at exit.
std::unique_ptr<THidBackend> CreateReplayBackendFromEnvironment(const std::string& path);

} // namespace tvx::hid
