#pragma once

#include <string_view>

namespace glimmerly {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace glimmerly

namespace glimmerly {

// At most `max_bytes` of valid UTF-8 text, cut before a whole character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

}  // namespace glimmerly
