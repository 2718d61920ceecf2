#pragma once
// The emulator's devices and what it keeps of them: the plugged units by
// id, the memory of units that were unplugged, their re-enumeration timers,
// the random busy replies, and the state file that keeps it all across
// restarts of the daemon. Knows nothing of sockets: what the clients must
// hear (a device listed or gone, its reports) goes to a listener.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devsim/DevsimDevice.h"

namespace tvx::devsim {

struct TStateOptions {
    std::string StateFile;         // empty: device memory is not kept
    uint32_t LeaveDelayMs = 20;    // a restarting device drops off after this
    uint32_t ReenumDelayMs = 300;  // and comes back after this
    double RandomBusy = 0;         // probability of a busy reply after a command
    uint32_t RandomBusyMaxMs = 50; // such a reply stays busy 1..this many ms
    uint64_t Seed = 1;             // of the random busy replies
};

// One emulated unit as the daemon knows it.
struct TDevsimUnit {
    int Id = 0;
    std::unique_ptr<TDevsimDevice> Model;
    bool Announced = false; // its interfaces are listed
};

class TDevsimStateListener {
public:
    virtual ~TDevsimStateListener() = default;
    // The unit's interfaces are now listed (added) or gone.
    virtual void Announce(TDevsimUnit& unit, bool added) = 0;
    // Reports the unit produced, for the readers of its interfaces.
    virtual void Deliver(TDevsimUnit& unit, const std::vector<TJoystickReports>& reports,
                         const std::vector<TExtraReport>& extra) = 0;
};

class TDevsimState {
public:
    // Reads TARNVOX_DEVSIM_RANDOM_BUSY when options ask for no random busy
    // replies. Throws std::runtime_error when that variable is malformed.
    TDevsimState(TStateOptions options, TDevsimStateListener& listener);
    TDevsimState(const TDevsimState&) = delete;
    TDevsimState& operator=(const TDevsimState&) = delete;

    // Plugs a unit; a unit with the serial of one unplugged before gets its
    // memory back. Returns its id. Throws when the serial is taken.
    int Plug(const TDevsimModel& model, TPlugOptions options);
    int PlugForeign(const TForeignDevice& device, std::string serial);
    void Remove(int id);

    // By id or serial; throws naming the key when there is none.
    TDevsimUnit& Find(const std::string& idOrSerial);
    const std::map<int, std::unique_ptr<TDevsimUnit>>& Units() const { return FUnits; }

    // After the unit did something: its reports go out, and a unit that
    // pulled itself out (a fault) is removed.
    void AfterDeviceWork(TDevsimUnit& unit);

    // Re-enumeration steps and the delayed save of the state file.
    TTime NextDeadline() const;
    void Tick(TTime now);

    // Device memory changed: the state file is written soon.
    void MarkDirty();
    void SaveIfDirty();
    // Reads the state file and plugs the units that were plugged. Throws
    // std::runtime_error naming the file and line at fault.
    void Load();

    const TStateOptions& Options() const { return FOptions; }
    void SetDelays(uint32_t leaveMs, uint32_t reenumMs);
    void SetRandomBusy(double probability, uint32_t maxMs);
    void SetSeed(uint64_t seed);

    // "devices: ...", feature reports and busy replies since the start.
    std::string Stats() const;
    // One line per unit: id, product ID, serial, name, mode, link.
    std::string List() const;

    // The state file's text, and the reading of it (for tests).
    std::string SaveText() const;
    void LoadText(const std::string& text, const std::string& source);

private:
    TDevsimUnit& Add(std::unique_ptr<TDevsimDevice> model);
    void CheckSerialFree(const std::string& serial) const;
    void ApplySettings(TDevsimUnit& unit);
    void Save();
    void LoadVersion1(std::istream& in, const std::string& source);

    TStateOptions FOptions;
    TDevsimStateListener& FListener;
    std::map<int, std::unique_ptr<TDevsimUnit>> FUnits;
    std::map<std::string, std::string> FStored; // serial -> memory of unplugged units
    int FNextId = 1;
    uint64_t FGoneFeatureReports = 0, FGoneBusy = 0; // of units unplugged since the start
    bool FDirty = false;
    TTime FSaveAt{};
};

// The quoting of texts in the state file: double quotes, with backslash,
// double quote and bytes below 0x20 or 0x7F escaped (\\, \", \n, \t, \xHH).
std::string QuoteText(const std::string& text);
// Reads one quoted text from the start of `in` (leading blanks skipped) and
// removes it; throws std::runtime_error when `in` holds no well-formed one.
std::string TakeQuotedText(std::string& in);

} // namespace tvx::devsim
