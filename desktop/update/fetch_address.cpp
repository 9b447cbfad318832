#include "fetch_address.h"

#include <string>

namespace glimmerly {

bool is_loopback_host(std::string_view host) {
    if (host == "localhost" || host == "[::1]" || host == "::1") {
        return true;
    }
    if (!host.starts_with("127.")) {
        return false;
    }
    int dots = 0;
    for (char c : host) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

Done check_fetch_address(std::string_view scheme, std::string_view host, std::string_view url) {
    if (scheme == "https" && !host.empty()) {
        return {};
    }
    if (scheme == "http" && is_loopback_host(host)) {
        return {};
    }
    return fail("Updates are only fetched over HTTPS, not from " + std::string(url));
}

}  // namespace glimmerly
