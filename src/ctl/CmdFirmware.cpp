// tarnvoxctl firmware info | list | update: firmware containers, the ones
// installed for a device, and the update through the device's bootloader.
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ostream>
#include <unistd.h>

#include "ctl/CtlDevices.h"
#include "ctl/CtlDispatcher.h"
#include "device/umcDeviceUI.h"
#include "device/umcUtils.h"
#include "firmware/umcFirmwareFolders.h"
#include "firmware/umcFirmwareList.h"
#include "firmware/umcFirmwareUpdate.h"

namespace tvx::ctl {

namespace {

std::string Hex4(uint16_t v)
{
    char b[8];
    // Four upper-case hex digits, zero-filled: 0x1A2 gives "01A2".
    std::snprintf(b, sizeof b, "%04X", v);
    return b;
}

std::string Pad(std::string s, size_t width)
{
    if (s.size() < width) s.append(width - s.size(), ' ');
    return s;
}

// Containers are loaded by absolute path only.
std::string AbsolutePath(const std::string& file)
{
    std::error_code ec;
    std::filesystem::path p = std::filesystem::absolute(file, ec);
    // On error the name is returned unchanged; otherwise it is made absolute and normalised, so
    // "fw/../a.cfw" becomes the working folder plus "/a.cfw".
    return ec ? file : p.lexically_normal().string();
}

void OpenContainer(TmcFirmware& fw, const std::string& file)
{
    // Existence is checked first to give a plain message; otherwise OpenFirmwareFile's own error
    // is reported.
    if (!std::filesystem::exists(file))
        throw std::runtime_error("Invalid file name or file does not exist. (" + file + ")");
    if (!fw.OpenFirmwareFile(file))
        throw std::runtime_error("cannot open firmware container " + fw.LastError());
}

// --- info -------------------------------------------------------------------

int Info(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 1, 1);
    const std::string file = AbsolutePath(args[0]);
    TmcFirmware fw;
    OpenContainer(fw, file);
    TFWVersionRec rec;
    fw.GetFirmwareInfo(rec);
    const TmcFirmwareInformation& info = fw.Information();
    // Copied so the history can be sorted by version caption, highest first, without touching the
    // container.
    std::vector<TmcFirmwareRevHistoryItem> history(fw.GetRevisionHistory().begin(),
                                                   fw.GetRevisionHistory().end());
    SortByCaptionDescending(
        history, [](const TmcFirmwareRevHistoryItem& i) -> const std::string& { return i.FVersion; });
    std::vector<uint8_t> image;
    // The image is read only to report its size.
    fw.GetFirmwareStream(image);

    ctx.out << Pad("File", 14) << file << "\n"
            << Pad("Version", 14) << info.FVersion << "\n"
            << Pad("Vendor ID", 14) << Hex4(info.FVID) << "\n"
            << Pad("Product ID", 14) << Hex4(info.FPID) << "\n"
            << Pad("Bootloader ID", 14) << Hex4(rec.BootloaderID()) << "\n"
            << Pad("Release date", 14) << FirmwareDateText(info.FReleaseDate) << "\n"
            << Pad("Image", 14) << image.size() << " bytes\n"
            << "Revision history:\n";
    // The version column is as wide as the longest version plus two blanks.
    size_t width = 0;
    for (auto& h : history)
        width = std::max(width, h.FVersion.size());
    for (auto& h : history)
        ctx.out << "  " << Pad(h.FVersion, width + 2) << h.FMsg << "\n";
    return ExitOK;
}

// --- list -------------------------------------------------------------------

int List(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    ExpectArgCount(args, 0, 1);
    auto manager = OpenCtlManager();
    // No argument means no selector.
    TmcHIDProduct& p = SelectProduct(
        *manager, args.empty() ? std::nullopt : std::optional<std::string>(args[0]), TCtlNeed::Facts);
    // The user's folder and the one the package fills.
    TmcFirmware fw;
    std::vector<TmcFirmwareListItem> items;
    std::string folders;
    // Each search folder is listed in turn, and skipped files are reported on stderr with their
    // reason. The results of all folders are merged before sorting.
    for (const std::string& folder : GetFirmwareSearchFolders(true)) {
        std::vector<TmcFirmwareListItem> found =
            ListFirmwareFiles(fw, p, folder, [&](const std::string& file, const std::string& why) {
                ctx.err << "tarnvoxctl: not listed: " << file << ": " << why << "\n";
            });
        items.insert(items.end(), found.begin(), found.end());
        // Collects the folder names for the message below, as "A or B".
        folders += (folders.empty() ? "" : " or ") + folder;
    }
    SortByCaptionDescending(items,
                            [](const TmcFirmwareListItem& i) -> const std::string& { return i.Version; });
    // Finding no matching container is not an error, so the exit status stays OK.
    if (items.empty()) {
        ctx.err << "tarnvoxctl: no firmware for " << ProductLabel(p) << " (product ID "
                << Hex4(TmcFirmwareUpdate::ApplicationProductID(p)) << ") below " << folders << "\n";
        return ExitOK;
    }
    // The minimum widths are those of the headers: 7 for "Version" and 4 for "Date".
    size_t vw = 7, dw = 4;
    for (auto& i : items) {
        vw = std::max(vw, i.Version.size());
        dw = std::max(dw, i.Date.size());
    }
    ctx.out << Pad("Version", vw + 2) << Pad("Date", dw + 2) << "File Name\n";
    for (auto& i : items)
        ctx.out << Pad(i.Version, vw + 2) << Pad(i.Date, dw + 2) << i.FileName << "\n";
    return ExitOK;
}

// --- update -------------------------------------------------------------------

std::atomic<TmcFirmwareUpdate*> gRunning{nullptr};

// The first Ctrl+C asks the update to stop between pages; a second one ends
// the program at once.
void OnInterrupt(int)
{
    // On the first interrupt while an update runs, the handler requests the abort once. The note
    // is written with write(), which may be called from a signal handler where streams may not.
    if (TmcFirmwareUpdate* u = gRunning.load(); u && !u->AbortRequested()) {
        u->RequestAbort();
        static const char note[] = "\nAbort requested: the update stops at its next safe point, after the "
                                   "current page while pages are written (Ctrl+C again quits at once).\n";
        ssize_t r = write(STDERR_FILENO, note, sizeof note - 1);
        (void)r;
        return;
    }
    // With the abort already requested or no update running, the default action is restored and
    // the signal raised again, so the process ends as killed by SIGINT.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
}

// Installs OnInterrupt and publishes the update for the guard's lifetime only. On exit it restores
// the previous SIGINT action and clears gRunning, so Ctrl+C outside the download keeps its old
// effect.
class TInterruptAborts {
public:
    explicit TInterruptAborts(TmcFirmwareUpdate& u)
    {
        gRunning = &u;
        struct sigaction sa {};
        sa.sa_handler = OnInterrupt;
        sigemptyset(&sa.sa_mask);
        // SA_RESTART makes system calls cut by the signal resume instead of failing with EINTR.
        sa.sa_flags = SA_RESTART;
        sigaction(SIGINT, &sa, &FOld);
    }
    ~TInterruptAborts()
    {
        sigaction(SIGINT, &FOld, nullptr);
        gRunning = nullptr;
    }

private:
    struct sigaction FOld {};
};

// A bar redrawn in place on a terminal; elsewhere one line per tenth.
class TProgressBar {
public:
    TProgressBar(std::ostream& out, bool terminal) : FOut(out), FTerminal(terminal) {}
    ~TProgressBar() { End(); }
    void Show(int percent)
    {
        percent = std::clamp(percent, 0, 100);
        if (FTerminal) {
            // On a terminal, only a changed percentage redraws the line, with "\r" returning to
            // its start.
            if (percent == FLast) return;
            FOut << "\r" << Bar(percent) << std::flush;
            FOpen = true;
        } else {
            // Elsewhere, a line is written only when the tens digit changes, so a log gets at most
            // eleven lines. FLast >= 0 is needed because -1 / 10 is 0, which would otherwise
            // suppress the first line below 10%.
            if (percent / 10 == FLast / 10 && FLast >= 0) return;
            FOut << Bar(percent) << "\n" << std::flush;
        }
        FLast = percent;
    }
    void End()
    {
        // Ends an in-place bar with a newline so later output starts on its own line; calling it
        // again does nothing.
        if (FOpen) FOut << "\n" << std::flush;
        FOpen = false;
    }

private:
    static std::string Bar(int percent)
    {
        // Forty cells: 37% fills 37 * 40 / 100 = 14 with '#' and 26 with '.', then "]  37%".
        const int filled = percent * 40 / 100;
        char tail[8];
        std::snprintf(tail, sizeof tail, "] %3d%%", percent);
        return "[" + std::string(size_t(filled), '#') + std::string(size_t(40 - filled), '.') + tail;
    }
    std::ostream& FOut;
    bool FTerminal;
    bool FOpen = false;
    int FLast = -1;
};

int Update(TCtlContext& ctx, TCtlArgs args)
{
    if (WantsHelp(args)) return PrintCommandHelp(ctx);
    std::vector<std::string> positional;
    bool force = false;
    // --force may appear anywhere; the remaining arguments are [SELECTOR] FILE.
    for (auto& a : args) {
        if (a == "--force")
            force = true;
        else
            positional.push_back(a);
    }
    ExpectArgCount(positional, 1, 2);
    const std::string file = AbsolutePath(positional.back());
    std::optional<std::string> selector;
    if (positional.size() == 2) selector = positional[0];

    auto manager = OpenCtlManager();
    TmcHIDProduct& p = SelectProduct(*manager, selector, TCtlNeed::Facts);
    const std::string label = ProductLabel(p);
    TmcFirmware fw;
    OpenContainer(fw, file);
    // Copied because the container is closed below.
    const TmcFirmwareInformation info = fw.Information();
    // The dialog offers only the containers that fit the device; a file
    // named here is checked the same way unless the user insists.
    if (!FirmwareFitsProduct(fw, p) && !force)
        throw std::runtime_error("firmware " + info.FVersion + " is for " + Hex4(info.FVID) + ":" +
                                 Hex4(info.FPID) + ", not for device " + label + " (" + p.GetVendorIDStr() +
                                 ":" + Hex4(TmcFirmwareUpdate::ApplicationProductID(p)) +
                                 "); use --force to program it anyway");
    // Closed once its information is copied and the fit is checked; the update is given the path
    // again below.
    fw.CloseFirmwareFile();

    ctx.out << "Updating " << label << " from firmware " << p.GetFirmwareVersionStr() << " to "
            << info.FVersion << " (" << file << ").\n"
            << std::flush;

    TmcStderrDeviceUI ui;
    TmcDeviceUI* previous = SetDeviceUI(&ui);
    // Puts the previous UI back on every exit, including exceptions from the update.
    struct TRestoreUI {
        TmcDeviceUI* Previous;
        ~TRestoreUI() { SetDeviceUI(Previous); }
    } restoreUI{previous};

    // The bar is redrawn in place only when the error stream is the real stderr and that is a
    // terminal; a captured stream or a redirected stderr gets one line per tenth.
    const bool terminal = &ctx.err == &std::cerr && isatty(STDERR_FILENO);
    TProgressBar bar(ctx.err, terminal);
    TmcFirmwareUpdate update(*manager, fw);
    // Each stage message first ends the in-place bar, so the text does not land on the bar's line.
    update.OnStage = [&](TFirmwareUpdateStage, const std::string& text) {
        bar.End();
        ctx.out << text << "\n" << std::flush;
    };
    update.OnProgress = [&](int percent) { bar.Show(percent); };
    TFirmwareUpdateOutcome r;
    {
        // The inner block limits the Ctrl+C handling to the download itself.
        TInterruptAborts interrupts(update);
        r = update.DownloadFirmware(&p, file);
    }
    bar.End();

    switch (r.Result) {
    case furOK:
        ctx.out << r.Message << "\n"
                << "Device " << ProductLabel(*r.Product) << " runs firmware "
                << r.Product->GetFirmwareVersionStr() << " (" << r.Pages.PagesSent << " of "
                << r.Pages.PagesVisited << " pages sent).\n";
        return ExitOK;
    case furAborted:
        ctx.err << "tarnvoxctl: " << r.Message << "\n";
        // 130 is the usual shell status for a program ended by SIGINT (128 + 2).
        return 130;
    case furCancel:
    case furNotRestarted:
    case furError:
    case furNotStarted:
    default:
        ctx.err << "tarnvoxctl: " << r.Message << "\n";
        // Device errors map to their own exit status; any other failure gives ExitFailure.
        return r.DeviceError ? ExitStatusFor(*r.DeviceError) : ExitFailure;
    }
}

} // namespace

int RunFirmwareCommand(TCtlContext& ctx, TCtlArgs args)
{
    // Dispatches "info", "list" or "update" through the table.
    static const TCtlCommand table[] = {
        {"info", "FILE.cfw", "a firmware container's version, IDs, release date and revision history", Info},
        {"list", "[SELECTOR]", "the firmware containers below the firmware folders that fit a device", List},
        {"update", "[--force] [SELECTOR] FILE.cfw",
         "update a device's firmware through its bootloader (Ctrl+C stops between pages)", Update},
    };
    return RunSubcommands(ctx, args, table);
}

} // namespace tvx::ctl
