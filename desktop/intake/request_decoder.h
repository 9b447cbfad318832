#pragma once

// HTTP/1.1 on one connection without the socket: bytes in, whole requests
// out, and the bytes of an answer. The service feeds it what it reads; the
// fuzz target feeds it anything.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "http_types.h"

namespace glimmerly {

// Where glimmerly-hook says the agent runs, next to the agent's payload.
inline constexpr std::string_view kMachineHeader = "X-Glimmerly-Machine";
// The agent's process, sent only by a forwarder on this machine.
inline constexpr std::string_view kAgentPidHeader = "X-Glimmerly-Agent-Pid";
inline constexpr std::string_view kAgentStartHeader = "X-Glimmerly-Agent-Start";

struct RequestLimits {
    // The request line and all header lines together.
    std::size_t max_header_bytes = 8 * 1024;
    // A Claude Code payload carrying a large file edit stays far below this.
    std::size_t max_body_bytes = 16 * 1024 * 1024;
};

struct DecodedRequest {
    HttpRequest request;
    bool keep_alive = true;
    bool head = false;     // the answer goes without its body
    unsigned version = 11;  // 10 or 11
};

class RequestDecoder {
public:
    enum class Event {
        need_more,        // nothing complete yet
        expect_continue,  // the client waits for "100 Continue" before sending its body
        request,          // `request` holds a whole request
        rejected,         // `rejection` is the last answer; close afterwards
    };
    struct Step {
        Event event = Event::need_more;
        DecodedRequest request;
        HttpResponse rejection;
    };

    explicit RequestDecoder(RequestLimits limits = {});
    ~RequestDecoder();
    RequestDecoder(RequestDecoder&&) noexcept;
    RequestDecoder& operator=(RequestDecoder&&) noexcept;

    // Takes more bytes (possibly none) and parses as far as they go. After
    // `request`, call again (with no bytes) for a pipelined request that may
    // already be buffered. After `rejected`, the decoder takes nothing more.
    Step feed(std::string_view bytes);

    // Some byte of the next request has come (a connection is not idle).
    bool in_request() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One answer as it goes on the wire: status line, content type, length,
// connection header where needed, body (left out for HEAD).
// The status line and the fields, up to and with the blank line.
std::string format_answer_head(const HttpResponse& answer, bool keep_alive, unsigned version);
std::string format_answer(const HttpResponse& answer, bool keep_alive, bool head, unsigned version);

inline constexpr std::string_view kContinueAnswer = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace glimmerly
