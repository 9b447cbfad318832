#pragma once

// Rewrites older hook commands in the agents' configuration files (Node
// scripts of earlier installs, the forwarder from another install location
// or with other quoting) to the one current forwarder command.

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "integration_paths.h"

namespace glimmerly {

// The resource folders where forwarders or legacy scripts may have lived:
// the macOS bundle, the standard Windows install, and the folder two levels
// above the installed forwarder.
std::vector<std::string> legacy_hook_roots(std::string_view installed_hook_path);

// The text with every recognised older command replaced by
// '<installed forwarder>' <agent argument>; equal to the input when nothing
// matched. Occurrences found in their JSON-escaped form get the command
// escaped the same way, so the string they stand in stays valid.
std::string migrate_legacy_hook_config_body(std::string_view text, std::string_view installed_hook_path,
                                            std::string_view agent_argument);

// Runs over Cursor's hooks.json, Claude Code's settings.json and Codex's
// config.toml and hooks.json. Unreadable files and files that no longer
// parse are skipped; a file is
// replaced atomically only when its text changed; a failed write gives one
// line on `errors` and the next file is processed.
void migrate_legacy_hook_configs(const Home& home, const std::optional<std::filesystem::path>& resource_folder,
                                 std::ostream& errors);

}  // namespace glimmerly
