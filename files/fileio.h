#pragma once
// The file writer behind every save (report, BMP, PNG).
#include <cstddef>
#include <optional>
#include <string>

namespace kv {

inline constexpr const char* kCannotCreateFile = "Cannot create file %s";
inline constexpr const char* kStreamWriteError = "Stream write error";

// Writes `size` bytes to the file `path` names. nullopt on success, otherwise the message
// (without its period): "Cannot create file <absolute path>" when the file cannot be made or
// opened for writing, "Stream write error" when writing it fails.
//
// An existing file is replaced only by a complete new one: the bytes go to a temporary file in
// the same folder, which is flushed to the disk, takes the old file's permission bits (and owner
// where the process may set it) and is then renamed over the old name. On any failure the old
// file is left as it was and the temporary file is removed. A symbolic link is followed: the
// file it names is replaced and the link stays. A file with several hard links, a file in a
// folder that takes no new file, and a device are written in place (what was written before a
// failure stays). A FIFO or a socket is refused without being opened; nothing blocks.
std::optional<std::string> WriteFileBytes(const std::string& path, const void* data, size_t size);

}  // namespace kv
