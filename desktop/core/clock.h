#pragma once

#include <chrono>
#include <string>

namespace glimmerly {

// RFC 3339 in UTC with "+00:00": no fraction for whole seconds, otherwise
// 3, 6 or 9 digits, whichever is the shortest exact form.
std::string format_iso(std::chrono::system_clock::time_point time);

std::string now_iso();

}  // namespace glimmerly
