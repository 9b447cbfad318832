#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"

namespace glimmerly::platform {

struct FileTail {
    std::uint64_t length = 0;  // the file's length when it was opened
    std::string bytes;         // from the offset to that length; empty when offset >= length
};

// Reads a file from `offset` to its end, opened so that the writer may keep
// writing, renaming or deleting it meanwhile.
Result<FileTail> read_file_tail(const std::filesystem::path& path, std::uint64_t offset);

// The file's current length, or nothing when it cannot be read. On Windows
// this opens the file: the length a folder listing or stat reports can lag
// behind for a file that another process keeps open and appends to.
std::optional<std::uint64_t> file_length(const std::filesystem::path& path);

}  // namespace glimmerly::platform
