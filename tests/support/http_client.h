#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace glimmerly::test {

struct HttpAnswer {
    int status = 0;  // 0 when no answer came
    std::string body;
    std::string content_type;
};

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Sends one request to 127.0.0.1:port with a raw target, on a fresh connection.
HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body = {}, const HeaderList& headers = {});

inline HttpAnswer http_get(std::uint16_t port, const std::string& target) {
    return http_request(port, "GET", target);
}
inline HttpAnswer http_post(std::uint16_t port, const std::string& target, const std::string& body) {
    return http_request(port, "POST", target, body, {{"Content-Type", "application/json"}});
}

// Waits until something answers GET /health on the port.
bool wait_for_service(std::uint16_t port, int timeout_ms = 5000);

}  // namespace glimmerly::test
