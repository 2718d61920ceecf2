#pragma once
#include <string>

namespace tvx {

// The version CMake compiles in; it stands in for a file version resource.
struct FileVersion {
    int major;
    int minor;
    int patch;
    int build;
};

FileVersion ProgramVersion();

// "major.minor.patch.build", as the about box shows it.
std::string ProgramVersionString();

} // namespace tvx
