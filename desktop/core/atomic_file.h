#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "error.h"

namespace glimmerly {

// Replaces `target` with `content` so that a crash or a full disk never
// leaves a truncated file: the text goes to a temporary file in the same
// folder, is flushed to disk, and is renamed over the target. An existing
// target's permission bits are kept, unless `permissions` names the ones the
// file must have (set before any byte is written). Missing parent folders are
// created.
Done write_file_atomic(const std::filesystem::path& target, std::string_view content,
                       std::optional<std::filesystem::perms> permissions = std::nullopt);

}  // namespace glimmerly
