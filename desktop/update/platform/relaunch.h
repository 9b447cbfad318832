#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.h"

namespace glimmerly::platform {

// Replaces the running process with a fresh start of `program` (same
// environment). None of the running program's files or sockets pass to the
// new one. On Linux the process is replaced in place and this returns only
// on failure; on Windows the new program is started and, on success, the
// caller must end this process at once (the new one waits for it). A failure
// has a text that contains "Update restart failed" and the code below.
Done relaunch_program(const std::filesystem::path& program);

inline constexpr std::string_view kRestartFailedCode = "update_restart_failed";

}  // namespace glimmerly::platform
