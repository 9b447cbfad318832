#pragma once

#include <filesystem>
#include <optional>

namespace glimmerly::platform {

// The folder holding the program's resources (hooks/, integrations/,
// assets/), found relative to the running executable; nothing when neither
// the installed nor the build-tree layout is there.
std::optional<std::filesystem::path> resource_folder();

}  // namespace glimmerly::platform
