/*
 * Builds the program's version from the four TARNVOX_VERSION_* macros and formats it as dotted
 * numbers, for example 1.2.3.45.
 */
#include "platform/Version.h"

namespace tvx {

FileVersion ProgramVersion()
{
    return {TARNVOX_VERSION_MAJOR, TARNVOX_VERSION_MINOR, TARNVOX_VERSION_PATCH, TARNVOX_VERSION_BUILD};
}

std::string ProgramVersionString()
{
    FileVersion v = ProgramVersion();
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch) + "." +
           std::to_string(v.build);
}

} // namespace tvx
