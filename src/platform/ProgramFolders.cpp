/*
 * Builds the program's data folder paths below the user's data folder and creates each sub-folder
 * before returning its path.
 */
#include "platform/ProgramFolders.h"

#include "platform/Folders.h"

#include <filesystem>

namespace {

// Errors from create_directories are discarded, so the path is returned even when the folder could
// not be made.
std::string MakeFolder(const std::string& parent, const char* name, bool withDelimiter)
{
    std::string path = DoBackslash(DoBackslash(parent, true) + name, withDelimiter);
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return path;
}

} // namespace

std::string DoBackslash(const std::string& path, bool withDelimiter)
{
    // Only '/' is trimmed. For example, "/a//" trims to "/a" and becomes "/a/" with the delimiter,
    // while "///" holds nothing else and gives "/".
    size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return path.empty() ? path : "/";
    std::string trimmed = path.substr(0, end + 1);
    return withDelimiter ? trimmed + "/" : trimmed;
}

std::string GetAppDataFolder(bool withDelimiter)
{
    return DoBackslash(tvx::DataHomeFolder().string(), withDelimiter);
}

std::string GetMCAppDataFolder(bool withDelimiter)
{
    return MakeFolder(GetAppDataFolder(true), "Orvane Zorazo/Tarnvox", withDelimiter);
}

std::string GetMCProfilesFolder(bool withDelimiter)
{
    return MakeFolder(GetMCAppDataFolder(true), "Profiles", withDelimiter);
}

std::string GetMCFirmwareFolder(bool withDelimiter)
{
    return MakeFolder(GetMCAppDataFolder(true), "Firmware", withDelimiter);
}
