// tarnvoxctl actions read | write: a device's action table to and from the
// screen and profile files (.cpo).
#include <limits>
#include <ostream>

#include "actions/umcActions.h"
#include "ctl/CtlDevices.h"
#include "ctl/CtlDispatcher.h"
#include "actions/ProfileJson.h"

namespace tvx::ctl {

namespace {

// Reads the whole action table from the device, decodes it, prints one line per action and, with
// -o, saves the decoded table as a profile. The first plain argument is the selector; any further
// one is a usage error, raised before a device is opened.
int Read(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    std::optional<std::string> selector, outFile;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "-o") {
            if (i + 1 == args.size()) throw ECtlUsageError("-o needs a file name");
            outFile = args[++i];
        } else if (!selector) {
            selector = args[i];
        } else {
            throw ECtlUsageError("unexpected argument '" + args[i] + "'");
        }
    }
    auto manager = OpenCtlManager();
    TmcHIDProduct& p = SelectProduct(*manager, selector, TCtlNeed::Application);
    std::vector<uint8_t> block;
    // The device call runs inside WithDevice; the raw block is filled there and decoded
    // afterwards.
    WithDevice(p, [&] { block = p.GetActionsDataFromDevice(); });
    TmcDeviceActions actions;
    actions.LoadFromBuffer(block.data(), block.size());
    for (int i = 0; i < actions.Count(); ++i)
        ctx.out << ActionShowLine(*actions.Items(i)) << "\n";
    if (outFile) actions.SaveToFile(*outFile);
    return ExitOK;
}

int Write(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    // One argument is the file; with two, the first is the selector.
    ExpectArgCount(args, 1, 2);
    std::optional<std::string> selector;
    if (args.size() == 2) selector = args[0];
    const std::string& file = args.back();
    TmcDeviceActions actions;
    // The record count is measured against the device below, in its terms.
    actions.LoadFromFileChecked(file, std::numeric_limits<int>::max());

    auto manager = OpenCtlManager();
    TmcHIDProduct& p = SelectProduct(*manager, selector, TCtlNeed::Application);
    // Counted in device records, which may differ from actions.Count(); the output shows both.
    const int records = actions.DeviceActionCount();
    if (records > p.GetMaxActionCount())
        throw EHIDException(TDeviceErrorKind::InvalidArgument,
                            file + " needs " + std::to_string(records) + " action records; device " +
                                ProductLabel(p) + " holds " + std::to_string(p.GetMaxActionCount()));
    std::vector<uint8_t> block = actions.SaveToBuffer();
    // A full table needs no end mark: the zero tail may be cut to the table's size.
    if (block.size() > size_t(p.MaxActionTableSize())) block.resize(size_t(p.MaxActionTableSize()));
    // Only the possibly shortened block is sent.
    WithDevice(p, [&] { p.SetActionsDataToDevice(block); });
    ctx.out << "Wrote " << actions.Count() << " actions (" << records << " records) to " << ProductLabel(p)
            << ".\n";
    return ExitOK;
}

} // namespace

// Dispatches "read" or "write" through the table.
int RunActionsCommand(TCtlContext& ctx, TCtlArgs args)
{
    static const TCtlCommand table[] = {
        {"read", "[SELECTOR] [-o FILE.cpo]", "show the device's action table, and save it with -o", Read},
        {"write", "[SELECTOR] FILE.cpo", "send a profile to the device and store it there", Write},
    };
    return RunSubcommands(ctx, args, table);
}

} // namespace tvx::ctl
