#pragma once
// Where firmware containers are looked for: the user's firmware folder
// (GetMCFirmwareFolder) and the folder of the containers installed with the
// program, which a package fills and a user cannot.
#include <string>
#include <vector>

// The containers shipped with the program: <prefix>/share/tarnvox/firmware
// for an executable in <prefix>/bin, or the build's firmware folder for an
// executable in the build's bin. Empty when there is no such folder.
std::string GetSystemFirmwareFolder(bool withDelimiter);

// The folders a container search covers, the user's first; a folder that is
// both (or missing) is named once (or not at all).
std::vector<std::string> GetFirmwareSearchFolders(bool withDelimiter);
