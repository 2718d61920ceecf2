#pragma once
// Whole-file replacement that never leaves a half-written file: the bytes go
// to a temporary file in the same folder, are flushed to disk, and the
// temporary file is renamed over the target. On failure the target keeps its
// previous content and the temporary file is removed.
#include <filesystem>
#include <string_view>

namespace tvx {

// Throws std::system_error naming the file and what failed.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Its first half, for a caller that puts the file in place itself: the bytes
// in a new hidden file beside the target, flushed, with the target's
// permissions (or those a new file gets) and, when executable, execute
// where it may be read. Returns the file's path; throws std::system_error
// and leaves nothing behind on failure.
std::filesystem::path WriteFileBeside(const std::filesystem::path& target, std::string_view bytes,
                                      bool executable = false);

} // namespace tvx
