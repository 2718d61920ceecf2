#pragma once
// Running the system's tools (dpkg, readelf, groff, ...) from the install tests.
#include <string>
#include <vector>

namespace tvxtest {

// The program's path from PATH, or empty.
std::string Which(const std::string& Name);

struct TRunResult {
    int Status;
    std::string Output; // standard output and error
};

// Runs Args to its end; Args[0] is looked up in PATH unless it is a path.
TRunResult RunTool(std::vector<std::string> Args);

} // namespace tvxtest
