#pragma once

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace glimmerly::platform {

// fopen for a path of any characters (the narrow fopen of Windows takes the
// ANSI code page). Sets errno on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Puts `replacement` in the place of `target` in one step: readers see either
// the old or the new file, never none, and a failure leaves the old file as
// it was. Returns an empty text on success, else the system's error text.
std::string replace_file(const std::filesystem::path& replacement, const std::filesystem::path& target);

// Path of the running program's executable, if it can be told. Read it at
// start: once an update has replaced the file, the running image has no name.
std::optional<std::filesystem::path> current_program();

}  // namespace glimmerly::platform
