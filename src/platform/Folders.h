#pragma once
// The user's standard folders, from the environment as the XDG base
// directory rules give them (relative paths in the variables are ignored).
#include <filesystem>

namespace tvx {

// $HOME, else the password database's entry, else "/".
std::filesystem::path HomeFolder();
// $XDG_CONFIG_HOME, default ~/.config.
std::filesystem::path ConfigHomeFolder();
// $XDG_DATA_HOME, default ~/.local/share.
std::filesystem::path DataHomeFolder();
// $XDG_RUNTIME_DIR; empty when it is not set.
std::filesystem::path RuntimeFolder();

} // namespace tvx
