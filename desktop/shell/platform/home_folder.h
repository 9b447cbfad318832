#pragma once

#include <filesystem>
#include <optional>

namespace glimmerly::platform {

// The current user's home (profile) folder, if it can be determined.
std::optional<std::filesystem::path> home_folder();

}  // namespace glimmerly::platform
