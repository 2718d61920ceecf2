#pragma once
// What the worker's end-to-end test and its benchmark share: running
// tools, the emulated Tabor's stored command actions and the emulator
// state file that holds them, and polling with a deadline.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace workertest {

// Runs a tool to its end; its exit status.
int RunTool(const std::vector<std::string>& Args);

// Polls until Done() holds; false after the deadline.
bool WaitUntil(const std::function<bool()>& Done,
               std::chrono::milliseconds Deadline = std::chrono::seconds(20));

// The Tabor's stored table: pressing button n sends one command report.
//   0 mic on (1)          1 voice command 7      2 mic sleep (3)
//   3 voice command 0     4 voice command -1     5 voice command 99
//   6 mic code 0          7 mic code 4           8 a button event
//   9 voice command 12
// Releasing button 0 sends mic off (2), releasing button 1 voice command 13.
std::vector<uint8_t> ActionTable();

// Makes the emulator's state file: one Tabor, serial "E2E1", holding Table.
// Runs the devsim daemon once on Socket for it. Throws on failure.
void PrepareDevsimState(const std::string& Devsim, const std::string& Socket,
                        const std::filesystem::path& StateFile, const std::vector<uint8_t>& Table);

} // namespace workertest
