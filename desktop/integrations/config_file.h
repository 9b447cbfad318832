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

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text);

}  // namespace glimmerly
