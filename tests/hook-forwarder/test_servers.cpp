#include "test_servers.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

namespace glimmerly::test {

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() && ::strncasecmp(key.c_str(), name.data(), name.size()) == 0) {
            values.push_back(value);
        }
    }
    return values;
}

RecordingServer::RecordingServer(int status) : server_(std::make_unique<httplib::Server>()), status_(status) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            RecordedRequest recorded{request.method, request.target, {}, request.body};
            for (const auto& [key, value] : request.headers) {
                // httplib adds these itself; they did not come over the wire.
                if (key != "REMOTE_ADDR" && key != "REMOTE_PORT" && key != "LOCAL_ADDR" && key != "LOCAL_PORT") {
                    recorded.headers.emplace_back(key, value);
                }
            }
            requests_.push_back(std::move(recorded));
            hook = hook_;
        }
        if (hook) {
            hook();
        }
        response.status = status_;
        response.set_content(R"({"ok":true})", "application/json");
    };
    server_->Post(".*", handler);
    server_->Get(".*", handler);
    server_->Put(".*", handler);
    const int port = server_->bind_to_any_port("127.0.0.1");
    if (port <= 0) {
        throw std::runtime_error("cannot bind the recording server");
    }
    port_ = static_cast<std::uint16_t>(port);
    // Bound and listening already: connections queue until the loop runs.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

RecordingServer::~RecordingServer() {
    server_->stop();
    thread_.join();
}

std::string RecordingServer::url(std::string_view target) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void RecordingServer::on_request(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<RecordedRequest> RecordingServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

TricklingServer::TricklingServer(std::chrono::milliseconds interval) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 4) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe(wake_fds_) != 0) {
        throw std::runtime_error("cannot set up the trickling server");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, interval] { serve(interval); });
}

// Every wait also watches the wake pipe, so the destructor can end the
// thread at any point.
bool TricklingServer::readable(int fd) const {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
    return ::poll(fds, 2, -1) > 0 && fds[1].revents == 0;
}

bool TricklingServer::stopped_within(std::chrono::milliseconds time) const {
    pollfd wake{wake_fds_[0], POLLIN, 0};
    return ::poll(&wake, 1, static_cast<int>(time.count())) > 0;
}

void TricklingServer::serve(std::chrono::milliseconds interval) {
    if (!readable(listen_fd_)) {
        return;
    }
    const int client = ::accept(listen_fd_, nullptr, nullptr);
    if (client < 0) {
        return;
    }
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && readable(client)) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    for (const char c : std::string_view("HTTP/1.1 200 OK\r\ncontent-length: 0\r\n\r\n")) {
        if (::send(client, &c, 1, MSG_NOSIGNAL) != 1 || stopped_within(interval)) {
            break;
        }
    }
    ::close(client);
}

TricklingServer::~TricklingServer() {
    const char stop = 1;
    (void)!::write(wake_fds_[1], &stop, 1);
    thread_.join();
    ::close(wake_fds_[0]);
    ::close(wake_fds_[1]);
    ::close(listen_fd_);
}

}  // namespace glimmerly::test
