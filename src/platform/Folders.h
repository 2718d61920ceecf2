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

// Where the user's locks and sockets live, a folder no other user can touch:
// $XDG_RUNTIME_DIR when it is a real folder of this user that others cannot
// write to; otherwise "$TMPDIR/tarnvox-<uid>" (TMPDIR defaults to /tmp),
// created 0700 when missing and checked after creation: a real folder (no
// link), owned by this user, open to nobody else. Throws std::runtime_error
// that says why when no such folder can be had; it never hands out an
// unsafe one.
std::filesystem::path PrivateRuntimeFolder();

} // namespace tvx
