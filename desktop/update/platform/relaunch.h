#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace glimmerly::platform {

// Replaces the running process with a fresh start of `program` (no
// arguments, same environment). None of the running program's files or
// sockets pass to the new one, so it can bind the service port at once.
// Returns only on failure, with a text that contains "Update restart failed"
// and the code below.
Done relaunch_program(const std::filesystem::path& program);

inline constexpr std::string_view kRestartFailedCode = "update_restart_failed";

}  // namespace glimmerly::platform
