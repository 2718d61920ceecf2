/*
 * Finds the containers shipped with the program and builds the list of folders to search. The
 * user's folder always comes first. The shipped folder is added only when it exists and is not the
 * same directory.
 */
#include "firmware/umcFirmwareFolders.h"

#include <filesystem>
#include <system_error>

#include "device/umcUtils.h"
#include "platform/Processes.h"

namespace fs = std::filesystem;

std::string GetSystemFirmwareFolder(bool withDelimiter)
{
    const fs::path bin = fs::path(tvx::ExecutablePath()).parent_path();
    for (const char* relative : {TARNVOX_FIRMWARE_FROM_BIN, TARNVOX_BUILD_FIRMWARE_FROM_BIN}) {
        std::error_code ec;
        const fs::path folder = (bin / relative).lexically_normal();
        // The first candidate that is a directory wins; the error_code turns lookup failures into
        // "not a directory".
        if (fs::is_directory(folder, ec)) return DoBackslash(folder.string(), withDelimiter);
    }
    return {};
}

std::vector<std::string> GetFirmwareSearchFolders(bool withDelimiter)
{
    std::vector<std::string> folders{GetMCFirmwareFolder(withDelimiter)};
    const std::string system = GetSystemFirmwareFolder(withDelimiter);
    std::error_code ec;
    // If either folder cannot be compared, for example because it is missing, equivalent gives
    // false and the shipped folder is still added.
    if (!system.empty() && !fs::equivalent(folders.front(), system, ec)) folders.push_back(system);
    return folders;
}
