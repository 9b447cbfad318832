#pragma once

// Whole-file reads of agent configuration files as UTF-8 text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace glimmerly {

struct ConfigReadError {
    bool missing = false;  // the file does not exist: the normal "not set up" case
    std::string text;      // the platform's error text
};

std::expected<std::string, ConfigReadError> read_config_text(const std::filesystem::path& path);

}  // namespace glimmerly
