#pragma once

#include <cstdint>
#include <filesystem>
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

}  // namespace glimmerly::platform
