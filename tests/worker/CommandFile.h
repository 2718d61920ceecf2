#pragma once
// Writes the user's voice-command database "commands.dat" for the worker
// tests. A unit of its own: the database's header and the emulator's (device
// layer) headers cannot meet in one source file.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace workertest {

// Commands as (identifier, name); replaces the file.
void WriteCommands(const std::vector<std::pair<int, std::string>>& Commands);
std::filesystem::path CommandFile();

} // namespace workertest
