#pragma once
// Whole-file replacement that never leaves a half-written file: the bytes go
// to a temporary file in the same folder, are flushed to disk, and the
// temporary file is renamed over the target. On failure the target keeps its
// previous content and the temporary file is removed.
#include <filesystem>
#include <string_view>
#include <sys/types.h>

namespace tvx {

// Throws std::system_error naming the file and what failed.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// The process's umask, read without changing it (which would race with
// other threads creating files).
mode_t CurrentUmask();

} // namespace tvx
