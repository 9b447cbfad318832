#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glimmerly {

// The name under which one user's running copy makes itself known to a second
// start (a lock and a window on Windows). Copies with another home folder or
// another service port, as tests and development copies are, get another
// name and run beside it. Letters, digits and hyphens only, so it fits every
// kernel object namespace.
std::string instance_name(std::string_view user, const std::optional<std::filesystem::path>& home,
                          std::uint16_t service_port);

}  // namespace glimmerly
