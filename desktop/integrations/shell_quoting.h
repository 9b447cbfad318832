#pragma once

// The ways a forwarder or script path appears inside agent configuration
// files: quoted for a POSIX shell, double-quoted, and those forms once more
// as they read inside a JSON string or a TOML basic string.

#include <string>
#include <string_view>

namespace glimmerly {

// Every occurrence of `from` replaced by `to`, scanning left to right.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// 'P' with each ' written as '\''.
std::string single_quoted(std::string_view path);
// "P" with each " written as \".
std::string double_quoted(std::string_view path);
// Every backslash doubled and every double quote preceded by a backslash:
// how a text reads inside a JSON string.
std::string json_string_escaped(std::string_view text);
// \"P\" with P escaped as in a JSON string.
std::string escaped_double_quoted(std::string_view path);
// P with every backslash doubled.
std::string escaped_bare(std::string_view path);

}  // namespace glimmerly
