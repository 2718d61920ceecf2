#pragma once
// The program's folders below the user's data folder. The device link, the
// action model and the programs all keep their files here, so this sits
// below all of them.
#include <string>

// `path` with exactly one trailing "/" when withDelimiter, without any otherwise
// ("/" itself stays "/"; an empty path stays empty).
std::string DoBackslash(const std::string& path, bool withDelimiter);

// $XDG_DATA_HOME (default ~/.local/share). Not created.
std::string GetAppDataFolder(bool withDelimiter);
// These create the folder and its parents before returning (a folder that
// cannot be created shows up as an error when a file is written there).
// GetAppDataFolder + "Orvane Zorazo/Tarnvox".
std::string GetMCAppDataFolder(bool withDelimiter);
// GetMCAppDataFolder + "Profiles".
std::string GetMCProfilesFolder(bool withDelimiter);
// GetMCAppDataFolder + "Firmware".
std::string GetMCFirmwareFolder(bool withDelimiter);
