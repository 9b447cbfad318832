#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace glimmerly::hook {

// One POST with "content-type: application/json"; the limit covers the whole
// exchange (resolving, connecting, sending, reading the status line). Gives
// the status code of the answer, or the transport failure's text.
std::expected<int, std::string> post_json(std::string_view url, std::string_view body,
                                          std::chrono::milliseconds limit);

}  // namespace glimmerly::hook
