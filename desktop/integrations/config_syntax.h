#pragma once

// Whether an agent's configuration file still parses. An agent ignores the
// hooks of a file it cannot read, so a broken file that names the forwarder
// must not pass for a working set-up.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace glimmerly {

enum class ConfigFormat { json, toml };

// By the file's extension: ".toml" is TOML, everything else JSON.
ConfigFormat config_format(const std::filesystem::path& path);

// The parser's complaint, or nothing when the text parses. JSON may carry
// comments: Gemini CLI and Qwen Code allow them in their settings.
std::optional<std::string> config_syntax_error(std::string_view text, ConfigFormat format);

}  // namespace glimmerly
