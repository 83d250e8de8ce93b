#pragma once
// Encoders for the picture and the file writer shared by both save commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panes/bitmap.h"

namespace kv {

// 24 bits per pixel, bottom-up rows padded to 4 bytes, 14-byte file header, 40-byte info header.
std::vector<uint8_t> EncodeBmp(const Bitmap& bitmap);
// A lossless 8-bit RGB PNG.
std::vector<uint8_t> EncodePng(const Bitmap& bitmap);

inline constexpr const char* kCannotCreateFile = "Cannot create file %s";
inline constexpr const char* kStreamWriteError = "Stream write error";

// Creates or empties the file and writes the bytes in place. nullopt on success, otherwise the
// message: "Cannot create file <absolute path>" when it cannot be opened for writing,
// "Stream write error" when a write fails part-way (what was written stays).
std::optional<std::string> WriteFileBytes(const std::string& path, const void* data, size_t size);

}  // namespace kv
