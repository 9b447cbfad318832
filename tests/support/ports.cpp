/*
 * Binds TCP sockets to loopback port 0, so the kernel assigns an unused port, and reads back the
 * number it chose. free_port closes its socket at once and returns only the number. SilentListener
 * keeps its socket listening but never accepts.
 */
#include "support/ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace glimmerly::test {

namespace {

int bound_socket(std::uint16_t& port) {
    // SOCK_CLOEXEC keeps child processes started by the tests from inheriting the socket and
    // holding the port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // getsockname reports the port the kernel assigned on bind; it is converted from network byte
    // order.
    port = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

std::uint16_t free_port() {
    std::uint16_t port = 0;
    int fd = bound_socket(port);
    ::close(fd);
    return port;
}

SilentListener::SilentListener() {
    fd_ = bound_socket(port_);
    // The kernel completes handshakes into the backlog; nobody ever reads.
    ::listen(fd_, 16);
}

SilentListener::~SilentListener() { ::close(fd_); }

}  // namespace glimmerly::test
