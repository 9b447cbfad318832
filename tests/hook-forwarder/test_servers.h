#pragma once

// Loopback servers that the real glimmerly-hook binary posts to.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace glimmerly::test {

struct RecordedRequest {
    std::string method;
    std::string target;  // raw, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // Every value of the header, matched case-insensitively.
    std::vector<std::string> header_values(std::string_view name) const;
};

// Records every request and answers it with the chosen status.
class RecordingServer {
public:
    explicit RecordingServer(int status = 200);
    ~RecordingServer();
    RecordingServer(const RecordingServer&) = delete;
    RecordingServer& operator=(const RecordingServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(std::string_view target) const;
    // Runs inside the request handler, before the answer goes out.
    void on_request(std::function<void()> hook);
    std::vector<RecordedRequest> requests() const;

private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    std::uint16_t port_ = 0;
    int status_;
    mutable std::mutex mutex_;
    std::function<void()> hook_;
    std::vector<RecordedRequest> requests_;
};

// Accepts one connection, reads the request and then dribbles out a valid
// status line one byte per interval: each read succeeds quickly, only the
// whole answer is slow.
class TricklingServer {
public:
    explicit TricklingServer(std::chrono::milliseconds interval);
    ~TricklingServer();
    TricklingServer(const TricklingServer&) = delete;
    TricklingServer& operator=(const TricklingServer&) = delete;

    std::uint16_t port() const { return port_; }

private:
    bool readable(int fd) const;
    bool stopped_within(std::chrono::milliseconds time) const;
    void serve(std::chrono::milliseconds interval);

    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace glimmerly::test
