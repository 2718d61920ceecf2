// tarnvoxctl list | info | restore-factory | led | volume: connected devices,
// their facts, and what can be done to them at once.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <strings.h>

#include "actions/umcActions.h"
#include "ctl/CtlDevices.h"
#include "ctl/CtlDispatcher.h"
#include "device/umcDeviceUI.h"

namespace tvx::ctl {

namespace {

// A selector exists only when the argument count equals withSelector, and it is then always the
// first argument.
std::optional<std::string> OptionalSelector(TCtlArgs args, size_t withSelector)
{
    if (args.size() == withSelector) return args[0];
    return std::nullopt;
}

int ParseInt(const std::string& s, int min, int max, const char* what)
{
    size_t used = 0;
    int v = 0;
    try {
        // Base 10 only. stoi's exceptions are folded into used = 0, so "abc", an overflow and "5x"
        // all give the same usage error, as does "300" against a 0 to 255 range.
        v = std::stoi(s, &used, 10);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used != s.size() || s.empty() || v < min || v > max)
        throw ECtlUsageError(std::string(what) + " must be a number from " + std::to_string(min) + " to " +
                             std::to_string(max) + ", not \"" + s + "\"");
    return v;
}

const char* TrueFalse(bool b)
{
    return b ? "True" : "False";
}

std::string Pad(std::string s, size_t width)
{
    // Never truncates: a string wider than width is returned whole.
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// --- list -------------------------------------------------------------------

int List(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 0, 0);
    auto manager = OpenCtlManager();
    std::vector<TmcHIDProduct*> products = CtlProducts(*manager);
    std::vector<std::vector<std::string>> rows = {
        {"#", "Serial", "ID", "Description", "Firmware", "Bootloader", "Hardware", "Is Bootloader"}};
    for (size_t i = 0; i < products.size(); ++i) {
        TmcHIDProduct* p = products[i];
        std::string id = p->GetVendorIDStr() + ":" + p->GetProductIDStr();
        // A bootloader also shows the product ID of the application it belongs to.
        char app[16];
        // The numeric product ID is printed as four hex digits and compared with the ID string;
        // when they differ, both appear, as in "1234:ABCD (00AB)".
        std::snprintf(app, sizeof app, "%04X", p->GetProductID());
        if (p->GetProductIDStr() != app) id += std::string(" (") + app + ")";
        // The row index is the "#" column, counting from 0.
        rows.push_back({std::to_string(i), p->GetSerialNumber(), id, p->Description(),
                        p->GetFirmwareVersionStr(), p->GetBootloaderVersionStr(), p->GetHardwareVersionStr(),
                        TrueFalse(p->GetIsBootloader())});
    }
    // With no device the header is not printed, but the refused-device note below is still
    // written.
    if (products.empty()) {
        ctx.err << "tarnvoxctl: no device connected\n";
    } else {
        // Each column's width is its longest cell, header included. Every column but the last is
        // padded to that width plus two blanks; the last is left unpadded, so lines carry no
        // trailing blanks.
        std::vector<size_t> width(rows[0].size(), 0);
        for (auto& r : rows)
            for (size_t c = 0; c < r.size(); ++c)
                width[c] = std::max(width[c], r[c].size());
        for (auto& r : rows) {
            std::string line;
            for (size_t c = 0; c < r.size(); ++c)
                line += c + 1 < r.size() ? Pad(r[c], width[c] + 2) : r[c];
            ctx.out << line << "\n";
        }
    }
    std::string note = RefusedNote(*manager);
    if (!note.empty()) ctx.err << "tarnvoxctl: " << note;
    // Succeeds even when no device is connected.
    return ExitOK;
}

// --- info -------------------------------------------------------------------

int Info(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 0, 1);
    auto manager = OpenCtlManager();
    TmcHIDProduct& p = SelectProduct(*manager, OptionalSelector(args, 1), TCtlNeed::Facts);
    // The versions are asked now, strictly: a device that went meanwhile
    // must not be shown with fallbacks as if they were its facts.
    std::string firmware, bootloader;
    WithDevice(p, [&] {
        firmware = p.ReadFirmwareVersionStr();
        bootloader = p.ReadBootloaderVersionStr();
    });
    // The rows of the device details page.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"Product Name", p.Description()},
        {"Manufacturer", p.Manufacturer()},
        {"Serial Number", p.GetSerialNumber()},
        {"Vendor ID", p.GetVendorIDStr()},
        {"Product ID", p.GetProductIDStr()},
        {"Firmware Version", firmware},
        {"Hardware Version", p.GetHardwareVersionStr()},
        {"Bootloader Version", bootloader},
        {"Configurable Parts", std::to_string(p.GetConfigurablePartCount())},
        {"Buttons", std::to_string(p.GetButtonCount())},
        {"Leds", std::to_string(p.GetLedCount())},
        {"Has Microphone", TrueFalse(p.GetHasMicrophone())},
        {"Has Speaker", TrueFalse(p.GetHasSpeaker())},
        {"Is Bootloader", TrueFalse(p.GetIsBootloader())},
    };
    // Names are padded to 20 columns; the longest, "Bootloader Version" and "Configurable Parts",
    // have 18 characters.
    for (auto& [name, value] : rows)
        ctx.out << Pad(name, 20) << value << "\n";
    return ExitOK;
}

// --- restore-factory --------------------------------------------------------

int RestoreFactory(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 0, 1);
    auto manager = OpenCtlManager();
    TmcHIDProduct& p = SelectProduct(*manager, OptionalSelector(args, 1), TCtlNeed::Application);
    // Taken before the restore, so the error below can name the device; afterwards the returned
    // product, not p, is used.
    const std::string label = ProductLabel(p);
    TmcStderrDeviceUI ui;
    // The stderr UI is installed for the restore only; the previous one is put back whether the
    // restore succeeds or throws.
    TmcDeviceUI* previous = SetDeviceUI(&ui);
    TmcHIDProduct* back = nullptr;
    try {
        WithDevice(p, [&] { back = manager->RestoreFactoryActions(&p); });
    } catch (...) {
        SetDeviceUI(previous);
        throw;
    }
    SetDeviceUI(previous);
    // A null result means the device was not found again after the restore.
    if (!back)
        throw EHIDException(TDeviceErrorKind::Gone,
                            "device " + label + " did not come back after restoring its factory actions");
    ctx.out << "Factory actions restored on " << ProductLabel(*back) << ".\n";
    return ExitOK;
}

// --- led --------------------------------------------------------------------

int ParseColor(const std::string& s, bool namesOnly)
{
    // Names are matched case-insensitively against the eight LEDColorNames entries, giving their
    // index. With namesOnly, a non-name gives -1 instead of an error, so callers can test whether
    // an argument is a colour name.
    for (int c = 0; c < 8; ++c)
        if (strcasecmp(s.c_str(), std::string(LEDColorNames(c)).c_str()) == 0) return c;
    if (namesOnly) return -1;
    // Digits must match exactly: "07" and "8" fall through to the usage error.
    for (int c = 0; c < 8; ++c)
        if (s == std::to_string(c)) return c;
    throw ECtlUsageError(
        "COLOR must be off, blue, green, cyan, red, magenta, yellow, white or 0 to 7, not \"" + s + "\"");
}

int Led(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 2, 4);
    // With three arguments a colour name in second place means INDEX COLOR BLINK.
    size_t first = 0;
    std::optional<std::string> selector;
    // Four arguments always start with a selector. With three, "1 red 5" reads as INDEX COLOR
    // BLINK, and "dev 1 red" as SELECTOR INDEX COLOR. A digit colour makes "1 4 5" mean selector
    // 1, INDEX 4, COLOR 5.
    if (args.size() == 4 || (args.size() == 3 && ParseColor(args[1], true) < 0)) {
        selector = args[0];
        first = 1;
    }
    // INDEX is checked against 0 to 9 here, and against the device's LED count once the device is
    // selected.
    const int index = ParseInt(args[first], 0, 9, "INDEX");
    const int color = ParseColor(args[first + 1], false);
    // BLINK is 0 when absent.
    const int blink = args.size() > first + 2 ? ParseInt(args[first + 2], 0, 255, "BLINK") : 0;
    auto manager = OpenCtlManager();
    TmcHIDProduct& p = SelectProduct(*manager, selector, TCtlNeed::Application);
    // A device with 3 LEDs reports "LEDs 0 to 2"; one with none reports "no LED".
    if (index >= p.GetLedCount())
        throw EHIDException(
            TDeviceErrorKind::InvalidArgument,
            "device " + ProductLabel(p) + " has " +
            (p.GetLedCount() ? "LEDs 0 to " + std::to_string(p.GetLedCount() - 1) : "no LED"));
    WithDevice(p, [&] { p.UpdateLed(index, color, blink); });
    return ExitOK;
}

// --- volume -----------------------------------------------------------------

int Volume(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 2, 3);
    // Two arguments are PART WHAT; three add a selector in front.
    std::optional<std::string> selector = OptionalSelector(args, 3);
    const std::string& part = args[args.size() - 2];
    const std::string& what = args[args.size() - 1];
    if (part != "mic" && part != "speaker") throw ECtlUsageError("say mic or speaker, not \"" + part + "\"");
    const bool mic = part == "mic";
    auto manager = OpenCtlManager();
    TmcHIDProduct& p = SelectProduct(*manager, selector, TCtlNeed::Application);
    if (mic ? !p.GetHasMicrophone() : !p.GetHasSpeaker())
        throw EHIDException(TDeviceErrorKind::InvalidArgument,
                            "device " + ProductLabel(p) + " has no " + (mic ? "microphone" : "speaker"));
    std::function<void()> op;
    // Builds the closure for mute, unmute or toggle with the action copied in. p is captured by
    // reference, and the closure runs within this function.
    auto state = [&](uint8_t action) {
        return [&p, mic, action] { mic ? p.SetMicState(action) : p.SetSpeakerState(action); };
    };
    if (what == "mute")
        op = state(vtMute);
    else if (what == "unmute")
        op = state(vtUnmute);
    else if (what == "toggle")
        op = state(vtToggle);
    else if (!what.empty() && (what[0] == '+' || what[0] == '-')) {
        int steps = ParseInt(what.substr(1), 1, 255, "a step count");
        if (what[0] == '-') steps = -steps;
        op = [&p, mic, steps] { mic ? p.IncMicVolume(steps) : p.IncSpeakerVolume(steps); };
    } else {
        // Anything else is an absolute level from 0 to 100, such as "75".
        int level = ParseInt(what, 0, 100, "LEVEL");
        op = [&p, mic, level] { mic ? p.SetMicVolume(level) : p.SetSpeakerVolume(level); };
    }
    WithDevice(p, op);
    return ExitOK;
}

} // namespace

// These entry points only forward; the commands have no subcommands.
int RunListCommand(TCtlContext& ctx, TCtlArgs args)
{
    return List(ctx, args);
}

int RunInfoCommand(TCtlContext& ctx, TCtlArgs args)
{
    return Info(ctx, args);
}

int RunRestoreFactoryCommand(TCtlContext& ctx, TCtlArgs args)
{
    return RestoreFactory(ctx, args);
}

int RunLedCommand(TCtlContext& ctx, TCtlArgs args)
{
    return Led(ctx, args);
}

int RunVolumeCommand(TCtlContext& ctx, TCtlArgs args)
{
    return Volume(ctx, args);
}

} // namespace tvx::ctl
