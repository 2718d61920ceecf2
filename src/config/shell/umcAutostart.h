#pragma once
// "Start with the desktop session": the user's XDG autostart entry for
// Tarnvox, $XDG_CONFIG_HOME/autostart/tarnvox.desktop. The desktop starts
// every entry of that folder at login; an entry of the same name in a
// system folder ($XDG_CONFIG_DIRS, default /etc/xdg) counts unless the
// user's entry hides it.
#include <filesystem>
#include <string>

inline constexpr const char* AutostartEntryName = "tarnvox.desktop";

std::filesystem::path AutostartEntryPath();

// Whether the desktop session starts Tarnvox for this user.
bool IsAutostartEnabled();

// Writes the user's entry, starting Executable, or removes it; where a
// system entry would still start Tarnvox, writes an entry that hides it.
// Failures throw with the file and the reason.
void SetAutostartEnabled(bool Enabled, const std::string& Executable);

// The entry that starts Executable in the tray (the packaged autostart
// entry with its Exec line pointing at Executable).
std::string AutostartEntryText(const std::string& Executable);
