#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace glimmerly::platform {

// fopen for a path of any characters (the narrow fopen of Windows takes the
// ANSI code page). Sets errno on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Puts `replacement` in the place of `target` in one step: readers see either
// the old or the new file, never none, and a failure leaves the old file as
// it was. Returns an empty text on success, else the system's error text.
std::string replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target);

}  // namespace glimmerly::platform
