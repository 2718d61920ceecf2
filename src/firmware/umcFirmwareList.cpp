/*
 * Finds firmware containers on disk and keeps those that fit a device. FindFiles walks a folder
 * tree and hands each matching path to a callback. ListFirmwareFiles runs every "*.cfw" through
 * the ownership check, opens it with the shared TmcFirmware reader and asks FirmwareFitsProduct
 * whether its IDs match. It closes each container that opened again before the next file, then
 * sorts the rows by version text, larger first. The reader is therefore reused for every file and
 * must not hold a container the caller still needs.
 */
#include "umcFirmwareList.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fnmatch.h>
#include <sys/stat.h>

#include "device/umcHIDInterface.h"
#include "firmware/umcFirmwareUpdate.h"

namespace fs = std::filesystem;

std::string FirmwareDateText(TDateTime Date)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    tvx::DateTimeParts p = tvx::DecodeDateTime(Date);
    char buf[32];
    // A month outside 1..12 is clamped so the table index stays in range: month 0 prints as Jan
    // and month 13 as Dec.
    std::snprintf(buf, sizeof buf, "%02d %s, %d", p.day, months[std::clamp(p.month, 1, 12) - 1], p.year);
    return buf;
}

void FindFiles(const std::string& Folder, const std::string& Mask,
               const std::function<void(const std::string& FileName)>& Found)
{
    std::error_code ec;
    std::vector<fs::path> files, folders;
    // Any error opening or advancing the folder ends the loop quietly, so an unreadable folder
    // yields only what was listed before the error.
    for (fs::directory_iterator it(Folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& path = it->path();
        std::error_code sec;
        // A link is classed by its target. A link to a folder is neither searched nor matched as a
        // file, while a plain entry is classed by itself.
        if (it->is_symlink(sec) ? fs::is_directory(path, sec) : it->is_directory(sec)) {
            if (!it->is_symlink(sec)) folders.push_back(path);
        } else if (fnmatch(Mask.c_str(), path.filename().c_str(), 0) == 0) {
            files.push_back(path);
        }
    }
    std::sort(files.begin(), files.end());
    std::sort(folders.begin(), folders.end());
    // All matching files of a folder are reported before any sub-folder is entered, each group in
    // path order.
    for (auto& f : files)
        Found(f.string());
    for (auto& d : folders)
        FindFiles(d.string(), Mask, Found);
}

bool FirmwareFitsProduct(const TmcFirmware& AFirmware, TmcHIDProduct& AProduct)
{
    const TmcFirmwareInformation& info = AFirmware.Information();
    return AFirmware.IsOpen() && info.FVID == AProduct.VendorID() &&
           info.FPID == TmcFirmwareUpdate::ApplicationProductID(AProduct);
}

std::vector<TmcFirmwareListItem> ListFirmwareFiles(
    TmcFirmware& AFirmware, TmcHIDProduct& AProduct, const std::string& Folder,
    const std::function<void(const std::string& FileName, const std::string& Why)>& Refused)
{
    std::vector<TmcFirmwareListItem> items;
    FindFiles(Folder, "*.cfw", [&](const std::string& file) {
        // Checked before anything of the file runs, even confined.
        struct stat st {};
        if (stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (std::string why = CheckTrustedContainer(st.st_uid, st.st_mode); !why.empty()) {
                if (Refused) Refused(file, "the file " + why);
                return;
            }
        }
        // A container that does not open is passed over silently, without a Refused call.
        if (!AFirmware.OpenFirmwareFile(file, true)) return;
        if (FirmwareFitsProduct(AFirmware, AProduct)) {
            const TmcFirmwareInformation& info = AFirmware.Information();
            items.push_back({info.FVersion, FirmwareDateText(info.FReleaseDate), file});
        }
        AFirmware.CloseFirmwareFile();
    });
    // Versions compare byte by byte, so "9.0" is listed above "10.0" because '9' is greater than
    // '1'.
    SortByCaptionDescending(items,
                            [](const TmcFirmwareListItem& i) -> const std::string& { return i.Version; });
    return items;
}
