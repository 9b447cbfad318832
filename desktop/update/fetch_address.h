#pragma once

#include <string_view>

#include "core/error.h"

namespace glimmerly {

// 127.0.0.0/8 as a dotted quad, ::1 (bracketed or not) and "localhost".
bool is_loopback_host(std::string_view host);

// The updater's address rule, over an address already split by the
// platform's URL parser: HTTPS anywhere, plain HTTP only to the loopback
// interface (development and tests). `url` is only named in the error.
Done check_fetch_address(std::string_view scheme, std::string_view host, std::string_view url);

}  // namespace glimmerly
