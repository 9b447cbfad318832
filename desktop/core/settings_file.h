#pragma once

// Where the settings live, how they are read at start-up and how they are
// written after each change.

#include <filesystem>
#include <optional>
#include <string>

#include "error.h"
#include "service_config.h"

namespace glimmerly {

// <home>/.glimmerly-light/config.json; relative to the current folder when
// the home folder is unknown.
std::filesystem::path settings_folder(const std::optional<std::filesystem::path>& home);
std::filesystem::path settings_path(const std::optional<std::filesystem::path>& home);

// The file's exact text: two-space indentation, fixed member order, one
// final line feed.
Result<std::string> settings_text(const ServiceConfig& config);

// Parses and validates a settings text.
Result<ServiceConfig> parse_settings(std::string_view text);

// Never fails: a missing, unreadable or unusable file gives the defaults and
// is left as it is.
ServiceConfig load_settings(const std::filesystem::path& path);

// Replaces the whole file atomically; the error text is the system's.
Done write_config(const std::filesystem::path& path, const ServiceConfig& config);

}  // namespace glimmerly
