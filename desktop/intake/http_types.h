#pragma once

#include <optional>
#include <string>

namespace glimmerly {

// A request as the router sees it: the method, the raw request target (no
// decoding, no normalisation), the body, the two headers the loopback guard
// looks at, and the machine a forwarder names (hook routes only).
struct HttpRequest {
    std::string method;
    std::string target;
    std::string body;
    std::optional<std::string> host;
    std::optional<std::string> origin;
    std::optional<std::string> machine;
};

struct HttpResponse {
    int status = 200;
    std::string body;  // compact JSON

    bool operator==(const HttpResponse&) const = default;
};

}  // namespace glimmerly
