#pragma once

// A client that writes whatever bytes a test wants, for requests no
// well-behaved HTTP client would send.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace glimmerly::test {

struct RawAnswer {
    int status = 0;
    std::string head;  // status line and header lines
    std::string body;
};

class RawConnection {
public:
    explicit RawConnection(std::uint16_t port);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // False when the server has gone away.
    bool send(std::string_view bytes);
    // The next whole answer, or nothing when the connection closed or the time ran out.
    // `without_body`: the answer to a HEAD request.
    std::optional<RawAnswer> read_answer(std::chrono::milliseconds timeout = std::chrono::seconds(5),
                                         bool without_body = false);
    // Whether the server closed the connection (end of stream or reset) in time;
    // whatever else arrives meanwhile is kept for read_answer.
    bool closed_within(std::chrono::milliseconds timeout);
    // Closes with a reset instead of an orderly end.
    void reset();

private:
    // Reads more; false at end of stream, reset or time-out.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string received_;
    bool ended_ = false;
};

}  // namespace glimmerly::test
