/*
 * Parses and carries out the emulator's text commands against a TDevsimState. Run looks up the
 * first word in the static table, checks the word count and calls the member handler through its
 * pointer. Handlers validate their own arguments, then change a unit's model, its faults or the
 * state's settings, and return the reply text. Every rejection leaves through Fail as a
 * std::runtime_error carrying the message. Handlers that make a device run actions end with
 * AfterDeviceWork on that unit.
 */
#include "devsim/DevsimCommands.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace tvx::devsim {

namespace {

[[noreturn]] void Fail(const std::string& s)
{
    throw std::runtime_error(s);
}

int ToInt(const std::string& s, const std::string& what)
{
    try {
        size_t used = 0;
        // Base 0 accepts decimal, "0x"-prefixed hex and leading-0 octal: "0x10" gives 16 and "010"
        // gives 8.
        long v = std::stol(s, &used, 0);
        // Text left over after the number, as in "12ms", makes used stop short of the end and fall
        // through to the failure.
        if (used == s.size()) return int(v);
    } catch (...) {
    }
    // Reached for any stol exception or leftover text, so every bad input gets the same message
    // naming what was expected.
    Fail("not a number for " + what + ": " + s);
}

double ParseProbability(const std::string& s)
{
    try {
        size_t used = 0;
        double p = std::stod(s, &used);
        // Only a whole-string number in [0, 1] is accepted: "0.5" passes, while "1.5" and "0.5x"
        // fail.
        if (used == s.size() && p >= 0 && p <= 1) return p;
    } catch (...) {
    }
    Fail("random-busy takes a probability from 0 to 1: " + s);
}

// "046D", "0x7104": a 16-bit ID in hexadecimal.
uint16_t HexId(const std::string& s, const char* what)
{
    // The prefix is removed before the digit check, so "0x" on its own leaves an empty string and
    // fails.
    std::string h = s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? s.substr(2) : s;
    // At most four hex digits, so the value always fits in 16 bits: "12345" is rejected, not
    // truncated.
    if (h.empty() || h.size() > 4 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Fail(std::string("not a hexadecimal ") + what + ": " + s);
    return uint16_t(std::stoul(h, nullptr, 16));
}

// Walks "--name value" options; the handler returns false for an unknown one.
template <class F> void Options(const std::vector<std::string>& a, size_t from, F&& handle)
{
    // i is shared with the value lambda, which moves it past the value it consumes. A handler must
    // call value() exactly for the options that take one, or the value would be read as the next
    // option name.
    for (size_t i = from; i < a.size(); ++i) {
        const std::string& name = a[i];
        auto value = [&]() -> const std::string& {
            // Checked before the increment, so "--serial" as the last word fails instead of
            // reading past the end.
            if (i + 1 >= a.size()) Fail("option " + name + " needs a value");
            return a[++i];
        };
        handle(name, value);
    }
}

const std::map<std::string, TEventType>& ButtonEvents()
{
    // Its keys are exactly the names the table routes to Button, so Button's at() lookup always
    // finds its event.
    static const std::map<std::string, TEventType> events = {{"press", et_Press}, {"release", et_Release},
                                                             {"click", et_Click}, {"dblclick", et_DblClick},
                                                             {"hold", et_Hold},   {"holdend", et_Hold_End}};
    return events;
}

} // namespace

TDevsimCommands::TDevsimCommands(TDevsimState& state, std::function<void()> stop)
    : FState(state), FStop(std::move(stop))
{
}

const std::vector<TDevsimCommands::TCommand>& TDevsimCommands::Table()
{
    using C = TDevsimCommands;
    // Order matters. Run takes the first entry whose name matches, and Usage prints entries in
    // this order. MinArgs counts the command word itself, so "unplug ID" needs 2 words.
    static const std::vector<TCommand> table = {
        {"plug",
         "plug MODEL|PID [--serial S] [--no-usb-serial] [--interfaces one|two] [--input-first]\n"
         "       [--report 65|265] [--bootloader] [--blank] [--scrambled] [--capversion N] [--blbuild N]\n"
         "       [--extra keyboard|mouse]...\n"
         "  plug VID:PID [--name TEXT] [--serial S] [--report 0|N]",
         2, &C::Plug},
        {"unplug", "unplug ID", 2, &C::Unplug},
        {"restart", "restart ID", 2, &C::Restart},
        {"state", "state ID", 2, &C::State},
        {"list", "list", 1, &C::List},
        {"stats", "stats", 1, &C::Stats},
        {"press", "press|release|click|dblclick|hold|holdend ID BUTTON", 3, &C::Button},
        {"release", nullptr, 3, &C::Button},
        {"click", nullptr, 3, &C::Button},
        {"dblclick", nullptr, 3, &C::Button},
        {"hold", nullptr, 3, &C::Button},
        {"holdend", nullptr, 3, &C::Button},
        {"mic", "mic ID plug|unplug|mute|unmute", 3, &C::Mic},
        {"joystick", "joystick ID MASK   (joystick buttons held, bit 0 = button 1; 0 = none)", 3,
         &C::Joystick},
        {"execute", "execute ID HEX24", 3, &C::Execute},
        {"fault",
         "fault ID busy MS [COUNT] | status 2|3 [COUNT] | setfail N [ERRNO] | getfail N [ERRNO]\n"
         "           | badlength [COUNT] | endless on|off | unplug-after N | reenum MS|none | clear",
         3, &C::Fault},
        {"config", "config leave-delay|reenum-delay MS | random-busy P [MAXMS] | seed N", 3, &C::Config},
        {"ping", nullptr, 1, &C::Ping},
        {"shutdown", "shutdown", 1, &C::Shutdown},
    };
    return table;
}

std::string TDevsimCommands::Usage()
{
    std::string s;
    for (const TCommand& c : Table())
        if (c.Usage) s += std::string("  ") + c.Usage + "\n";
    return s;
}

std::string TDevsimCommands::Run(const TArgs& a)
{
    if (a.empty()) Fail("no command");
    for (const TCommand& c : Table()) {
        if (a[0] != c.Name) continue;
        // Example: "release 1" has 2 words, fewer than 3. Its own usage is null, so the message
        // borrows the press line, which is found through the shared Button handler.
        if (a.size() < c.MinArgs) {
            // The shared usage line of a family of commands (press, release ...).
            const char* usage = c.Usage;
            for (const TCommand& u : Table())
                if (!usage && u.Handler == c.Handler) usage = u.Usage;
            Fail(std::string("usage: ") + (usage ? usage : c.Name));
        }
        // Calls the table's member-function pointer on this object.
        return (this->*c.Handler)(a);
    }
    Fail("unknown command " + a[0] + " (see devsim help)");
}

TDevsimUnit& TDevsimCommands::Running(const std::string& key)
{
    TDevsimUnit& u = FState.Find(key);
    // The foreign check comes before the bootloader check, so a foreign unit always gets the first
    // message.
    if (u.Model->IsForeign()) Fail("device " + key + " is not of the family: it runs no actions");
    if (u.Model->InBootloader()) Fail("device " + u.Model->Serial() + " is not running its application");
    return u;
}

// ---------------------------------------------------------------------------

std::string TDevsimCommands::Plug(const TArgs& a)
{
    std::string key = a[1];
    // A colon means VID:PID. With the family's vendor ID and a known product, the key is cut to
    // the PID and plugged as a model. Any other pair, including a known PID under another vendor,
    // becomes a foreign device.
    if (size_t colon = key.find(':'); colon != std::string::npos) {
        uint16_t vid = HexId(key.substr(0, colon), "vendor ID");
        uint16_t pid = HexId(key.substr(colon + 1), "product ID");
        const TDevsimModel* m = vid == MC_VENDOR_ID ? FindDevsimModel(pid) : nullptr;
        if (!m) return PlugForeign(a);
        key = key.substr(colon + 1);
    }
    const TDevsimModel* model = FindDevsimModel(key);
    if (!model) {
        std::string hint;
        // Only a key that could be a hex number gets the hint toward the VID:PID form.
        if (key.size() <= 6 && key.find_first_not_of("0123456789abcdefABCDEFx") == std::string::npos)
            hint = " (a device no model has: plug 2958:" + key + ")";
        Fail("unknown model or product ID: " + a[1] + hint);
    }
    TPlugOptions o;
    // Plugging a bootloader's product ID gives a unit that sits in its bootloader.
    std::string hex = key.rfind("0x", 0) == 0 ? key.substr(2) : key;
    // Only a four-character key is parsed. When it equals the model's bootloader id, the unit
    // starts in its bootloader even without --bootloader.
    if (hex.size() == 4 && std::strtoul(hex.c_str(), nullptr, 16) == model->BootloaderID) o.Bootloader = true;
    // Options begin after the model word. Flags such as --bootloader or --blank must not call
    // value(), or they would swallow the next word.
    Options(a, 2, [&](const std::string& n, auto value) {
        if (n == "--serial")
            o.Serial = value();
        else if (n == "--interfaces") {
            const std::string& v = value();
            if (v != "one" && v != "two") Fail("--interfaces takes one or two");
            o.TwoInterfaces = v == "two";
        } else if (n == "--input-first")
            o.InputFirst = true;
        else if (n == "--report")
            o.FeatureReportLength = uint16_t(ToInt(value(), n));
        else if (n == "--no-usb-serial")
            o.UsbSerial = false;
        else if (n == "--bootloader")
            o.Bootloader = true;
        else if (n == "--blank")
            o.BlankFlash = true;
        else if (n == "--scrambled")
            o.Scrambled = true;
        else if (n == "--capversion")
            o.CapVersion = uint8_t(ToInt(value(), n));
        else if (n == "--blbuild")
            o.BLBuildNo = uint16_t(ToInt(value(), n));
        else if (n == "--extra") {
            const std::string& v = value();
            if (v == "keyboard")
                o.Extra.push_back(TExtraInterface::Keyboard);
            else if (v == "mouse")
                o.Extra.push_back(TExtraInterface::Mouse);
            else
                Fail("--extra takes keyboard or mouse");
        } else
            Fail("unknown plug option " + n);
    });
    // Checked once after the loop, on the narrowed value, whatever order the options came in.
    if (o.FeatureReportLength != 65 && o.FeatureReportLength != 265) Fail("--report takes 65 or 265");
    // The reply is the new unit's id as decimal text, which TDevsimClient::Plug reads back as a
    // number.
    return std::to_string(FState.Plug(*model, o));
}

std::string TDevsimCommands::PlugForeign(const TArgs& a)
{
    const std::string& key = a[1];
    // Reached only from Plug after it has found the colon, so colon is a valid position here.
    size_t colon = key.find(':');
    TForeignDevice f;
    f.VendorID = HexId(key.substr(0, colon), "vendor ID");
    f.ProductID = HexId(key.substr(colon + 1), "product ID");
    char name[48];
    // Builds a default name from the two ids, e.g. 1234:0ABC gives "HID Device 1234:0ABC"; --name
    // replaces it.
    std::snprintf(name, sizeof name, "HID Device %04X:%04X", f.VendorID, f.ProductID);
    f.Name = name;
    std::string serial;
    Options(a, 2, [&](const std::string& n, auto value) {
        if (n == "--serial")
            serial = value();
        else if (n == "--name")
            f.Name = value();
        else if (n == "--report") {
            int len = ToInt(value(), n);
            // 0 means the device has no feature report. Any other length must be 2 to 4096, so 1
            // and 5000 fail; the device constructor applies the same rule.
            if (len != 0 && (len < 2 || len > 4096))
                Fail("--report takes 0 (none) or 2..4096 for such a device");
            f.FeatureReportLength = uint16_t(len);
        } else
            Fail("unknown option " + n +
                 " for a device that is not of the family (--serial, --name, --report)");
    });
    return std::to_string(FState.PlugForeign(f, serial));
}

std::string TDevsimCommands::Button(const TArgs& a)
{
    // Find deals with an unknown key. ButtonEvent itself refuses foreign units, units in the
    // bootloader and buttons the model lacks.
    TDevsimUnit& u = FState.Find(a[1]);
    int button = ToInt(a[2], "button");
    // The range is checked before narrowing, so 256 fails here instead of becoming button 0.
    if (button < 0 || button > 255) Fail("no button " + a[2]);
    u.Model->ButtonEvent(uint8_t(button), ButtonEvents().at(a[0]));
    FState.AfterDeviceWork(u);
    return "ok";
}

std::string TDevsimCommands::Mic(const TArgs& a)
{
    static const std::map<std::string, TEventType> events = {
        {"plug", et_Plug}, {"unplug", et_Unplug}, {"mute", et_Mute}, {"unmute", et_UnMute}};
    TDevsimUnit& u = FState.Find(a[1]);
    auto e = events.find(a[2]);
    // Checked here so a wrong word gets this message before MicEvent runs.
    if (e == events.end()) Fail("mic takes plug, unplug, mute or unmute");
    u.Model->MicEvent(e->second);
    FState.AfterDeviceWork(u);
    return "ok";
}

// The command report a device sends for joystick buttons (command type 0,
// event 0): the host sees which of them are held.
std::string TDevsimCommands::Joystick(const TArgs& a)
{
    TDevsimUnit& u = Running(a[1]);
    int mask = ToInt(a[2], "the button mask");
    // Example: mask 5 holds buttons 1 and 3, since bit 0 is button 1. Values above 0xFFFF fail
    // because the mask fills a 16-bit word.
    if (mask < 0 || mask > 0xFFFF) Fail("the button mask takes 0 to 65535 (0xFFFF): " + a[2]);
    TmcDeviceActionRec r;
    r.ActionType = at_Command;
    // Word 4 carries the command type and word 10 the mask, the same positions FactoryTableOf uses
    // for its joystick-button records.
    r.SetWord(4, ct_JoystickButton);
    r.SetWord(10, uint16_t(mask));
    u.Model->RunAction(r);
    FState.AfterDeviceWork(u);
    return "ok";
}

std::string TDevsimCommands::Execute(const TArgs& a)
{
    TDevsimUnit& u = FState.Find(a[1]);
    // Only the foreign check is made here. Unlike Joystick, which goes through Running, a unit in
    // its bootloader is not refused.
    if (u.Model->IsForeign()) Fail("device " + a[1] + " is not of the family: it runs no actions");
    const std::string& h = a[2];
    if (h.size() != 24 || h.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        Fail("execute takes one 12-byte action record as 24 hexadecimal digits");
    uint8_t b[12];
    // Digit pairs become bytes in order: "0A1B…" gives b[0] = 0x0A and b[1] = 0x1B.
    for (int i = 0; i < 12; ++i)
        b[i] = uint8_t(std::stoul(h.substr(size_t(2 * i), 2), nullptr, 16));
    u.Model->RunAction(TmcDeviceActionRec::FromBytes(b));
    FState.AfterDeviceWork(u);
    return "ok";
}

std::string TDevsimCommands::Unplug(const TArgs& a)
{
    // The key is resolved through Find, so the removal goes by the unit's numeric id.
    FState.Remove(FState.Find(a[1]).Id);
    return "ok";
}

std::string TDevsimCommands::Restart(const TArgs& a)
{
    // Restart only schedules the leave. The unit goes away and comes back on later Ticks, after
    // the configured delays.
    FState.Find(a[1]).Model->Restart(TClock::now());
    return "ok";
}

std::string TDevsimCommands::State(const TArgs& a)
{
    TDevsimUnit& u = FState.Find(a[1]);
    return "id: " + std::to_string(u.Id) + "\n" + u.Model->Describe();
}

std::string TDevsimCommands::Fault(const TArgs& a)
{
    TFaults& f = FState.Find(a[1]).Model->Faults();
    const std::string& kind = a[2];
    // A missing argument at position i gives the default. A present one must be a number and is
    // reported against the fault kind.
    auto num = [&](size_t i, int dflt) { return a.size() > i ? ToInt(a[i], kind) : dflt; };
    if (kind == "busy") {
        f.BusyMs = uint32_t(num(3, 0));
        // A BusyCount of -1 (the default) never runs out, because SetFeature counts down only
        // positive values; BusyMs 0 turns busy replies off.
        f.BusyCount = num(4, -1);
    } else if (kind == "status") {
        // Defaults to status 3 for one request: "fault 1 status" makes the next processed request
        // report status 3 once.
        int s = num(3, 3);
        if (s != 2 && s != 3) Fail("status takes 2 or 3");
        f.Status = uint8_t(s);
        f.StatusCount = num(4, 1);
    } else if (kind == "setfail") {
        f.SetFail = num(3, 1);
        f.FailErrno = num(4, EIO);
    } else if (kind == "getfail") {
        f.GetFail = num(3, 1);
        f.FailErrno = num(4, EIO);
    } else if (kind == "badlength") {
        f.BadLength = num(3, 1);
    } else if (kind == "endless") {
        // Any word but "off", including no word at all, turns endless reads on.
        f.Endless = a.size() < 4 || a[3] != "off";
    } else if (kind == "unplug-after") {
        // 0 drops the link on the next admitted feature report, and Admit counts a positive value
        // down by one per report. The default of 0 therefore unplugs at once.
        f.UnplugAfter = num(3, 0);
    } else if (kind == "reenum") {
        if (a.size() > 3 && a[3] == "none") {
            f.NoReenum = true;
        } else {
            f.NoReenum = false;
            // -1, which also applies when no number is given, makes Tick fall back to the delay
            // set by SetDelays.
            f.ReenumMs = num(3, -1);
        }
    } else if (kind == "clear") {
        // Restores every fault to TFaults' defaults in one step.
        f = TFaults();
    } else {
        Fail("unknown fault " + kind);
    }
    return "ok";
}

std::string TDevsimCommands::Config(const TArgs& a)
{
    // Read first so that a setting changing one delay can pass the other one through unchanged.
    const TStateOptions& o = FState.Options();
    const std::string& what = a[1];
    // The delays take milliseconds. random-busy takes a probability and an optional maximum in ms,
    // raised to at least 1; without a maximum the current one stays.
    if (what == "leave-delay")
        FState.SetDelays(uint32_t(ToInt(a[2], what)), o.ReenumDelayMs);
    else if (what == "reenum-delay")
        FState.SetDelays(o.LeaveDelayMs, uint32_t(ToInt(a[2], what)));
    else if (what == "random-busy")
        FState.SetRandomBusy(ParseProbability(a[2]),
                             a.size() > 3 ? uint32_t(std::max(1, ToInt(a[3], what))) : o.RandomBusyMaxMs);
    else if (what == "seed")
        FState.SetSeed(uint64_t(ToInt(a[2], what)));
    else
        Fail("unknown setting " + what);
    return "ok";
}

std::string TDevsimCommands::List(const TArgs&)
{
    return FState.List();
}

std::string TDevsimCommands::Stats(const TArgs&)
{
    return FState.Stats();
}

std::string TDevsimCommands::Ping(const TArgs&)
{
    return "pong";
}

std::string TDevsimCommands::Shutdown(const TArgs&)
{
    // Without a stop callback, shutdown still replies "ok" and does nothing else.
    if (FStop) FStop();
    return "ok";
}

} // namespace tvx::devsim
