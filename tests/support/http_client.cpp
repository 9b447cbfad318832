/*
 * Sends one blocking HTTP request per call, through cpp-httplib, to a fresh loopback connection.
 * It returns the status, body and Content-Type, and gives status 0 when no answer came.
 * wait_for_service repeats GET /health on top of this.
 */
#include "support/http_client.h"

#include <chrono>
#include <thread>

#include <httplib.h>

namespace glimmerly::test {

HttpAnswer http_request(std::uint16_t port, const std::string& method, const std::string& target,
                        const std::string& body, const HeaderList& headers) {
    httplib::Client client("127.0.0.1", port);
    // Each attempt is bounded: 2 s to connect and 5 s to read.
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(5, 0);
    httplib::Request request;
    request.method = method;
    request.path = target;
    for (const auto& [name, value] : headers) {
        request.set_header(name, value);
    }
    request.body = body;
    // A body with no Content-Type of its own is sent as JSON.
    if (!body.empty() && !request.has_header("Content-Type")) {
        request.set_header("Content-Type", "application/json");
    }
    auto result = client.send(request);
    HttpAnswer answer;
    // When the transport fails, the answer keeps its defaults: status 0 and empty strings.
    if (result) {
        answer.status = result->status;
        answer.body = result->body;
        answer.content_type = result->get_header_value("Content-Type");
    }
    return answer;
}

// Polls every 20 ms, and only status 200 counts. A service that answers anything else counts as
// not up until timeout_ms passes.
bool wait_for_service(std::uint16_t port, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (http_get(port, "/health").status == 200) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace glimmerly::test
