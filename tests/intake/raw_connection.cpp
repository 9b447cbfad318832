#include "raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace glimmerly::test {

RawConnection::RawConnection(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int yes = 1;
    if (fd_ >= 0) {
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool RawConnection::fill(std::chrono::steady_clock::time_point deadline) {
    if (ended_ || fd_ < 0) {
        return false;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
        return false;
    }
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<RawAnswer> RawConnection::read_answer(std::chrono::milliseconds timeout, bool without_body) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto end = received_.find("\r\n\r\n");
        if (end != std::string::npos) {
            RawAnswer answer;
            answer.head = received_.substr(0, end + 2);
            answer.status = std::atoi(answer.head.c_str() + 9);
            std::size_t length = 0;
            auto at = answer.head.find("Content-Length: ");
            if (at != std::string::npos) {
                length = std::strtoul(answer.head.c_str() + at + 16, nullptr, 10);
            }
            // Interim answers carry no body.
            if (answer.status == 100 || without_body) {
                length = 0;
            }
            if (received_.size() >= end + 4 + length) {
                answer.body = received_.substr(end + 4, length);
                received_.erase(0, end + 4 + length);
                return answer;
            }
        }
        if (!fill(deadline)) {
            return std::nullopt;
        }
    }
}

bool RawConnection::closed_within(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (fill(deadline)) {
    }
    return ended_;
}

void RawConnection::reset() {
    if (fd_ < 0) {
        return;
    }
    linger hard{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(fd_);
    fd_ = -1;
}

}  // namespace glimmerly::test
