#include "request_guard.h"

#include <array>
#include <string>
#include <string_view>

namespace glimmerly {

namespace {

constexpr std::array<std::string_view, 3> kLoopbackNames{"127.0.0.1", "localhost", "[::1]"};

bool is_loopback_authority(std::string_view authority, std::uint16_t port) {
    const std::string suffix = ":" + std::to_string(port);
    for (auto name : kLoopbackNames) {
        if (authority.size() == name.size() + suffix.size() && authority.starts_with(name) &&
            authority.ends_with(suffix)) {
            return true;
        }
    }
    return false;
}

}  // namespace

bool is_request_allowed(const HttpRequest& request, std::uint16_t port) {
    if (request.host && !is_loopback_authority(*request.host, port)) {
        return false;
    }
    if (request.origin) {
        constexpr std::string_view scheme = "http://";
        std::string_view origin = *request.origin;
        if (!origin.starts_with(scheme) || !is_loopback_authority(origin.substr(scheme.size()), port)) {
            return false;
        }
    }
    return true;
}

}  // namespace glimmerly
