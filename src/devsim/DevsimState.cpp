/*
 * Keeps the plugged emulated units, each an id with a TDevsimDevice, plus the saved memory of
 * unplugged units keyed by serial, so plugging a serial again resumes its memory. Plugging,
 * removal and device ticks report to the listener. AfterDeviceWork drains reports after any device
 * activity and removes units that unplugged themselves. Each change marks the state dirty and
 * schedules one save 200 ms later, reached through NextDeadline and Tick. SaveText writes a
 * line-based state file, and LoadText reads it back, also accepting the older version-1 layout;
 * quoted texts go through QuoteText and TakeQuotedText.
 */
#include "devsim/DevsimState.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/AtomicFile.h"

namespace tvx::devsim {

namespace {

[[noreturn]] void Fail(const std::string& s)
{
    throw std::runtime_error(s);
}

std::string Hex4(uint16_t v)
{
    char b[8];
    // Four upper-case hex digits, zero-padded: 0x46D becomes "046D".
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

const char* YesNo(bool b)
{
    return b ? "yes" : "no";
}

const char* ExtraName(TExtraInterface e)
{
    // Any value other than Keyboard prints as "mouse".
    return e == TExtraInterface::Keyboard ? "keyboard" : "mouse";
}

// The memory lines of a unit (TDevsimDevice::SaveMemory) are "key hex";
// these are the keys that describe how it was plugged.
bool IsOptionKey(const std::string& key)
{
    // Any other key in a device block is treated as device memory and handed to LoadMemory. In a
    // foreign block it is rejected.
    static const char* const keys[] = {"serial",    "usb-serial", "interfaces", "input-first", "report",
                                       "scrambled", "capversion", "blbuild",    "extra",       "name"};
    return std::find_if(std::begin(keys), std::end(keys), [&](const char* k) { return key == k; }) !=
           std::end(keys);
}

} // namespace

// Escapes backslash, double quote, newline and tab by name, and other control bytes and DEL as
// \xHH. Bytes from 0x80 up pass through unchanged, so a"b plus a newline becomes "a\"b\n" in
// quotes.
std::string QuoteText(const std::string& text)
{
    std::string s = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            s += "\\\\";
            break;
        case '"':
            s += "\\\"";
            break;
        case '\n':
            s += "\\n";
            break;
        case '\t':
            s += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char b[8];
                std::snprintf(b, sizeof b, "\\x%02X", c);
                s += b;
            } else {
                s += char(c);
            }
        }
    }
    return s + "\"";
}

// Inverse of QuoteText. Skips leading blanks and tabs, decodes one quoted text, and erases it from
// in, closing quote included. Given ` "A\x41" x` it returns "AA" and leaves " x".
std::string TakeQuotedText(std::string& in)
{
    size_t i = in.find_first_not_of(" \t");
    if (i == std::string::npos || in[i] != '"') Fail("a text in double quotes expected");
    std::string out;
    for (++i; i < in.size(); ++i) {
        char c = in[i];
        if (c == '"') {
            in.erase(0, i + 1);
            return out;
        }
        if (c != '\\') {
            out += c;
            continue;
        }
        // A backslash as the last character ends the scan and falls through to the missing-quote
        // failure.
        if (++i >= in.size()) break;
        switch (in[i]) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'x': {
            // substr stops at the end of the string, so fewer than two characters left gives a
            // string shorter than two and fails.
            const std::string h = in.substr(i + 1, 2);
            if (h.size() != 2 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                Fail("a \\x escape needs two hexadecimal digits");
            out += char(std::stoi(h, nullptr, 16));
            i += 2;
            break;
        }
        case '\\':
        case '"':
            out += in[i];
            break;
        default:
            Fail(std::string("unknown escape \\") + in[i]);
        }
    }
    Fail("a text without its closing double quote");
}

TDevsimState::TDevsimState(TStateOptions options, TDevsimStateListener& listener)
    : FOptions(std::move(options)), FListener(listener)
{
    // "P[:MAXMS[:SEED]]": random busy replies for every emulator of a run
    // (a whole test suite, say) that does not ask for them itself.
    if (const char* env = std::getenv("TARNVOX_DEVSIM_RANDOM_BUSY");
        env && *env && FOptions.RandomBusy == 0) {
        unsigned long maxMs = FOptions.RandomBusyMaxMs;
        unsigned long long seed = FOptions.Seed;
        double p = 0;
        // sscanf fills only the fields present, so "0.05" keeps MAXMS and SEED from the options,
        // and "0.05:300:7" sets all three. The negated range test also rejects NaN, and a MAXMS of
        // 0 from either source fails.
        if (std::sscanf(env, "%lf:%lu:%llu", &p, &maxMs, &seed) < 1 || !(p >= 0 && p <= 1) || maxMs == 0)
            Fail(std::string("device emulator: TARNVOX_DEVSIM_RANDOM_BUSY is not P[:MAXMS[:SEED]]: ") + env);
        FOptions.RandomBusy = p;
        FOptions.RandomBusyMaxMs = uint32_t(maxMs);
        FOptions.Seed = seed;
    }
}

// ---------------------------------------------------------------------------
// Units

void TDevsimState::CheckSerialFree(const std::string& serial) const
{
    // Only plugged units count, foreign ones included; serials of stored, unplugged units are
    // free.
    for (auto& [id, u] : FUnits)
        if (u->Model->Serial() == serial) Fail("a device with serial " + serial + " is already plugged");
}

void TDevsimState::ApplySettings(TDevsimUnit& u)
{
    u.Model->SetDelays(FOptions.LeaveDelayMs, FOptions.ReenumDelayMs);
    // Each unit its own sequence, the same in every run with this seed.
    u.Model->SetRandomBusy(FOptions.RandomBusy, FOptions.RandomBusyMaxMs,
                           FOptions.Seed * 1000003u + uint64_t(u.Id));
}

TDevsimUnit& TDevsimState::Add(std::unique_ptr<TDevsimDevice> model)
{
    auto u = std::make_unique<TDevsimUnit>();
    // Ids come from a counter that only grows, so an id is never reused while the process runs.
    // The returned reference lives in the map until Remove.
    u->Id = FNextId++;
    u->Model = std::move(model);
    TDevsimUnit& ref = *u;
    FUnits[ref.Id] = std::move(u);
    return ref;
}

int TDevsimState::Plug(const TDevsimModel& model, TPlugOptions o)
{
    if (o.Serial.empty()) {
        char b[16];
        // FNextId is read before Add increments it, so the serial carries the unit's own id:
        // product 0x7203 as unit 1 gives "D720300001".
        std::snprintf(b, sizeof b, "D%04X%05d", model.ProductID, FNextId % 100000);
        o.Serial = b;
    }
    CheckSerialFree(o.Serial);
    auto device = std::make_unique<TDevsimDevice>(model, o);
    // Stored memory is consumed here; the next Remove stores it again.
    if (auto stored = FStored.find(o.Serial); stored != FStored.end()) {
        device->LoadMemory(stored->second); // the same unit plugged in again
        FStored.erase(stored);
    }
    TDevsimUnit& u = Add(std::move(device));
    ApplySettings(u);
    u.Announced = true;
    FListener.Announce(u, true);
    // Reports produced by plugging are delivered now. If the device already reports itself
    // unplugged, the unit is removed and the returned id no longer exists.
    AfterDeviceWork(u);
    MarkDirty();
    return u.Id;
}

int TDevsimState::PlugForeign(const TForeignDevice& f, std::string serial)
{
    if (serial.empty()) {
        char b[24];
        // For example, 046D:C52B as unit 4 gives "F046DC52B00004".
        std::snprintf(b, sizeof b, "F%04X%04X%05d", f.VendorID, f.ProductID, FNextId % 100000);
        serial = b;
    }
    CheckSerialFree(serial);
    TDevsimUnit& u = Add(std::make_unique<TDevsimDevice>(f, serial));
    u.Announced = true;
    FListener.Announce(u, true);
    MarkDirty();
    return u.Id;
}

// An unknown id does nothing. The unit's counters are added to the running totals so Stats keeps
// counting after it is gone.
void TDevsimState::Remove(int id)
{
    auto it = FUnits.find(id);
    if (it == FUnits.end()) return;
    TDevsimUnit& u = *it->second;
    if (u.Announced) {
        u.Announced = false;
        FListener.Announce(u, false);
    }
    const TDevsimDevice& m = *u.Model;
    FGoneFeatureReports += m.FeatureReportCount();
    FGoneBusy += m.RandomBusyCount();
    // Only vendor devices keep memory for a later replug; foreign units are forgotten.
    if (!m.IsForeign()) FStored[m.Serial()] = m.SaveMemory();
    FUnits.erase(it);
    MarkDirty();
}

TDevsimUnit& TDevsimState::Find(const std::string& key)
{
    // Each unit is checked against both its decimal id and its serial in id order, so key "2"
    // finds whichever of unit 2 or a unit with serial "2" comes first.
    for (auto& [id, u] : FUnits)
        if (std::to_string(id) == key || u->Model->Serial() == key) return *u;
    Fail("no device " + key + " (see devsim list)");
}

void TDevsimState::AfterDeviceWork(TDevsimUnit& u)
{
    // Reports are always taken, but delivered only while the unit is announced, so reports made
    // while it is away are discarded.
    auto reports = u.Model->TakeInputReports();
    auto extra = u.Model->TakeExtraReports();
    if ((!reports.empty() || !extra.empty()) && u.Announced) FListener.Deliver(u, reports, extra);
    // Remove destroys the unit, so callers must not use u after this returns.
    if (u.Model->Link() == TDevsimDevice::TLink::Unplugged) Remove(u.Id);
}

TTime TDevsimState::NextDeadline() const
{
    TTime next = TTime::max();
    for (auto& [id, u] : FUnits)
        next = std::min(next, u->Model->NextDeadline());
    // With no unit deadline and nothing to save, the result stays TTime::max, which the server
    // turns into an endless wait.
    if (FDirty) next = std::min(next, FSaveAt);
    return next;
}

void TDevsimState::Tick(TTime now)
{
    // Ids are copied first because a step can remove units and invalidate map iterators; the find
    // below skips those already gone.
    std::vector<int> ids;
    for (auto& [id, u] : FUnits)
        ids.push_back(id);
    for (int id : ids) {
        auto it = FUnits.find(id);
        if (it == FUnits.end()) continue;
        TDevsimUnit& u = *it->second;
        if (u.Model->NextDeadline() > now) continue;
        switch (u.Model->Tick(now)) {
        // A unit that left stays in the table, listed as away, until it arrives again or is
        // removed.
        case TDevsimDevice::TStep::Left:
            if (u.Announced) {
                u.Announced = false;
                FListener.Announce(u, false);
            }
            break;
        case TDevsimDevice::TStep::Arrived:
            if (!u.Announced) {
                u.Announced = true;
                FListener.Announce(u, true);
            }
            AfterDeviceWork(u);
            MarkDirty();
            break;
        default:
            break;
        }
    }
    // The save runs here, once the delay set by MarkDirty has passed.
    if (FDirty && now >= FSaveAt) Save();
}

void TDevsimState::SetDelays(uint32_t leaveMs, uint32_t reenumMs)
{
    FOptions.LeaveDelayMs = leaveMs;
    FOptions.ReenumDelayMs = reenumMs;
    // Every unit gets the new delays, and its random sequence is reseeded from the current seed.
    for (auto& [id, u] : FUnits)
        ApplySettings(*u);
}

void TDevsimState::SetRandomBusy(double probability, uint32_t maxMs)
{
    FOptions.RandomBusy = probability;
    // A maximum of 0 becomes 1 ms.
    FOptions.RandomBusyMaxMs = std::max<uint32_t>(1, maxMs);
    for (auto& [id, u] : FUnits)
        ApplySettings(*u);
}

void TDevsimState::SetSeed(uint64_t seed)
{
    FOptions.Seed = seed;
    for (auto& [id, u] : FUnits)
        ApplySettings(*u);
}

// Totals include units already removed, through the counters Remove adds to.
std::string TDevsimState::Stats() const
{
    uint64_t reports = FGoneFeatureReports, busy = FGoneBusy;
    for (auto& [id, u] : FUnits) {
        reports += u->Model->FeatureReportCount();
        busy += u->Model->RandomBusyCount();
    }
    std::ostringstream s;
    s << "devices: " << FUnits.size() << "\nfeature reports: " << reports << "\nrandom busy replies: " << busy
      << " (probability " << FOptions.RandomBusy << ", up to " << FOptions.RandomBusyMaxMs << " ms, seed "
      << FOptions.Seed << ")\n";
    return s.str();
}

// One tab-separated line per unit: id, product ID (VID:PID for foreign), serial, name, mode, and
// whether it is connected or away.
std::string TDevsimState::List() const
{
    std::ostringstream s;
    for (auto& [id, u] : FUnits) {
        const TDevsimDevice& m = *u->Model;
        const std::string pid =
            m.IsForeign() ? Hex4(m.VendorID()) + ":" + Hex4(m.ProductID()) : Hex4(m.ProductID());
        s << id << "\t" << pid << "\t" << m.Serial() << "\t" << m.ProductName() << "\t"
          << (m.IsForeign()      ? "foreign"
              : m.InBootloader() ? "bootloader"
                                 : "application")
          << "\t" << (u->Announced ? "connected" : "away") << "\n";
    }
    return s.str();
}

// ---------------------------------------------------------------------------
// The state file
//
//   devsim-state 2
//   device 7203                one block per plugged unit of the family
//   serial "D720300001"        how it was plugged, one setting a line
//   ...
//   mode application           its memory (TDevsimDevice::SaveMemory)
//   ...
//   end
//   foreign 046D:C52B          a unit of another vendor: serial, name, report
//   stored "KEEP1"             the memory of a unit that was unplugged
//
// Every text is quoted (QuoteText), so a serial or name may hold anything.

void TDevsimState::MarkDirty()
{
    // Without a state file nothing is marked. Only the first change of a burst sets the save time,
    // so later changes do not postpone it, and a steady stream of changes still saves about every
    // 200 ms.
    if (FOptions.StateFile.empty() || FDirty) return;
    FDirty = true;
    FSaveAt = TClock::now() + std::chrono::milliseconds(200); // one write per burst of changes
}

void TDevsimState::SaveIfDirty()
{
    if (FDirty) Save();
}

std::string TDevsimState::SaveText() const
{
    std::ostringstream s;
    // Plugged units are written in id order, followed by the stored memories of unplugged serials.
    s << "devsim-state 2\n";
    for (auto& [id, u] : FUnits) {
        const TDevsimDevice& m = *u->Model;
        if (m.IsForeign()) {
            s << "foreign " << Hex4(m.VendorID()) << ":" << Hex4(m.ProductID()) << "\n"
              << "serial " << QuoteText(m.Serial()) << "\n"
              << "name " << QuoteText(m.ProductName()) << "\n"
              << "report " << m.FeatureReportLength() << "\nend\n";
            continue;
        }
        const TPlugOptions& o = m.Options();
        s << "device " << Hex4(m.Model().ProductID) << "\n"
          << "serial " << QuoteText(o.Serial) << "\n"
          << "usb-serial " << YesNo(o.UsbSerial) << "\n"
          << "interfaces " << (o.TwoInterfaces ? "two" : "one") << "\n"
          << "input-first " << YesNo(o.InputFirst) << "\n"
          << "report " << o.FeatureReportLength << "\n"
          << "scrambled " << YesNo(o.Scrambled) << "\n"
          << "capversion " << int(o.CapVersion) << "\n"
          << "blbuild " << o.BLBuildNo << "\n";
        for (TExtraInterface e : o.Extra)
            s << "extra " << ExtraName(e) << "\n";
        s << m.SaveMemory() << "end\n";
    }
    for (auto& [serial, mem] : FStored)
        s << "stored " << QuoteText(serial) << "\n" << mem << "end\n";
    return s.str();
}

void TDevsimState::Save()
{
    // The flag clears before the write, so a write that throws leaves the state clean until the
    // next change.
    FDirty = false;
    if (FOptions.StateFile.empty()) return;
    WriteFileAtomically(FOptions.StateFile, SaveText());
}

void TDevsimState::Load()
{
    if (FOptions.StateFile.empty()) return;
    std::ifstream in(FOptions.StateFile);
    // A missing or unreadable file is treated as a first start, with no devices.
    if (!in) return; // first start
    std::ostringstream text;
    text << in.rdbuf();
    LoadText(text.str(), FOptions.StateFile);
}

void TDevsimState::LoadText(const std::string& text, const std::string& source)
{
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || (line != "devsim-state 2" && line != "devsim-state 1"))
        Fail("device emulator: " + source + " is not a devsim state file");
    if (line == "devsim-state 1") {
        LoadVersion1(in, source);
        // Plug marks the state dirty, so the flag is cleared to avoid rewriting the file just
        // read.
        FDirty = false;
        return;
    }
    int lineNo = 1;
    auto fail = [&](const std::string& why) {
        Fail("device emulator: " + source + " line " + std::to_string(lineNo) + ": " + why);
    };
    auto yesNo = [&](const std::string& v) {
        if (v != "yes" && v != "no") fail("yes or no expected, not " + v);
        return v == "yes";
    };
    auto number = [&](const std::string& v, long lo, long hi) {
        char* end = nullptr;
        // Base 10 only. An empty value, trailing characters or an out-of-range value fails: "65"
        // passes, "65x" does not.
        long n = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || n < lo || n > hi)
            fail("a number from " + std::to_string(lo) + " to " + std::to_string(hi) + " expected, not " + v);
        return n;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.empty()) continue;
        // The kind runs up to the first space and rest follows it: "device 7203" gives "device"
        // and "7203".
        std::string kind = line.substr(0, line.find(' '));
        std::string rest = line.size() > kind.size() ? line.substr(kind.size() + 1) : std::string();
        try {
            if (kind == "stored") {
                std::string serial = TakeQuotedText(rest);
                std::string mem;
                // Memory lines are kept verbatim up to "end". A later stored entry with the same
                // serial replaces an earlier one.
                while (std::getline(in, line) && line != "end") {
                    ++lineNo;
                    mem += line + "\n";
                }
                ++lineNo;
                FStored[serial] = mem;
                continue;
            }
            if (kind != "device" && kind != "foreign") fail("unknown entry " + kind);
            const bool foreign = kind == "foreign";
            TPlugOptions o;
            TForeignDevice f;
            const TDevsimModel* model = nullptr;
            if (foreign) {
                unsigned vid = 0, pid = 0;
                // Reads two hex fields of up to four digits, as in "046D:C52B".
                if (std::sscanf(rest.c_str(), "%4x:%4x", &vid, &pid) != 2) fail("VID:PID expected");
                f.VendorID = uint16_t(vid);
                f.ProductID = uint16_t(pid);
            } else if (!(model = FindDevsimModel(rest))) {
                fail("unknown product ID " + rest);
            }
            std::string mem;
            bool ended = false;
            while (std::getline(in, line)) {
                ++lineNo;
                if (line == "end") {
                    ended = true;
                    break;
                }
                std::string key = line.substr(0, line.find(' '));
                std::string value = line.size() > key.size() ? line.substr(key.size() + 1) : std::string();
                if (!IsOptionKey(key)) {
                    if (foreign) fail("unknown setting " + key);
                    mem += line + "\n";
                } else if (key == "serial") {
                    o.Serial = TakeQuotedText(value);
                } else if (key == "name" && foreign) {
                    f.Name = TakeQuotedText(value);
                } else if (key == "report") {
                    long n = number(value, 0, 4096);
                    // A foreign report length may be anything from 0 to 4096; a vendor device
                    // takes only 65 or 265.
                    if (foreign)
                        f.FeatureReportLength = uint16_t(n);
                    else if (n != 65 && n != 265)
                        fail("report takes 65 or 265");
                    else
                        o.FeatureReportLength = uint16_t(n);
                } else if (foreign) {
                    fail("unknown setting " + key);
                } else if (key == "usb-serial") {
                    o.UsbSerial = yesNo(value);
                } else if (key == "interfaces") {
                    if (value != "one" && value != "two") fail("interfaces takes one or two");
                    o.TwoInterfaces = value == "two";
                } else if (key == "input-first") {
                    o.InputFirst = yesNo(value);
                } else if (key == "scrambled") {
                    o.Scrambled = yesNo(value);
                } else if (key == "capversion") {
                    o.CapVersion = uint8_t(number(value, 0, 255));
                } else if (key == "blbuild") {
                    o.BLBuildNo = uint16_t(number(value, 0, 65535));
                } else if (key == "extra") {
                    if (value != "keyboard" && value != "mouse") fail("extra takes keyboard or mouse");
                    o.Extra.push_back(value == "keyboard" ? TExtraInterface::Keyboard
                                                          : TExtraInterface::Mouse);
                } else {
                    fail("unknown setting " + key);
                }
            }
            if (!ended) fail("the entry has no end");
            if (foreign) {
                // An empty serial makes PlugForeign generate one.
                PlugForeign(f, o.Serial);
            } else {
                if (o.Serial.empty()) fail("the device has no serial");
                // The memory is staged under the serial so that Plug finds it, loads it into the
                // new device and erases it.
                FStored[o.Serial] = mem;
                Plug(*model, o);
            }
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            // Messages already carrying the prefix, such as those from fail, pass unchanged.
            // Others, such as a bad quote or a serial already plugged, are rethrown with the
            // source and line.
            if (what.rfind("device emulator: ", 0) == 0) throw;
            fail(what);
        }
    }
    FDirty = false;
}

// The first state files: "options" lines with positional values and the
// serial unquoted. Still read, never written.
void TDevsimState::LoadVersion1(std::istream& in, const std::string& source)
{
    // Each block's "options" line holds positional values: serial, two interfaces, input first,
    // report length, scrambled, capability version, bootloader build, then an optional USB-serial
    // flag and extra interface words. Kinds other than stored, foreign and device are skipped.
    auto bad = [&] { Fail("device emulator: bad options line in " + source); };
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        std::string kind, key;
        head >> kind >> key;
        std::string mem, options;
        while (std::getline(in, line) && line != "end") {
            if (line.rfind("options ", 0) == 0)
                options = line;
            else
                mem += line + "\n";
        }
        // Skips the 8 characters of "options "; min keeps substr valid when a block had no options
        // line.
        std::istringstream os(options.substr(std::min<size_t>(8, options.size())));
        if (kind == "stored") {
            FStored[key] = mem;
        } else if (kind == "foreign") {
            TForeignDevice f;
            unsigned vid = 0, pid = 0;
            if (std::sscanf(key.c_str(), "%4x:%4x", &vid, &pid) != 2) bad();
            f.VendorID = uint16_t(vid);
            f.ProductID = uint16_t(pid);
            std::string serial;
            int report = -1;
            os >> serial >> report;
            // The name is read last, up to the end of the line, because it may contain blanks.
            std::getline(os >> std::ws, f.Name); // last: it may hold blanks
            if (serial.empty() || report < 0) bad();
            f.FeatureReportLength = uint16_t(report);
            PlugForeign(f, serial);
        } else if (kind == "device") {
            const TDevsimModel* model = FindDevsimModel(key);
            if (!model) Fail("device emulator: unknown product ID " + key + " in " + source);
            TPlugOptions o;
            int cap = 1;
            os >> o.Serial >> o.TwoInterfaces >> o.InputFirst >> o.FeatureReportLength >> o.Scrambled >>
                cap >> o.BLBuildNo;
            if (!os) bad();
            int usbSerial = 1; // absent from the oldest files
            // A missing flag leaves the default of 1, so old files keep listing the serial.
            if (os >> usbSerial) o.UsbSerial = usbSerial != 0;
            o.CapVersion = uint8_t(cap);
            for (std::string extra; os >> extra;)
                o.Extra.push_back(extra == "mouse" ? TExtraInterface::Mouse : TExtraInterface::Keyboard);
            FStored[o.Serial] = mem;
            Plug(*model, o);
        }
    }
}

} // namespace tvx::devsim
