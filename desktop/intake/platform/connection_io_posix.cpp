#include "connection_io.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace glimmerly::platform {

void prepare_listening_socket(SocketHandle socket) {
    int yes = 1;
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

namespace {

Wait wait_for(SocketHandle socket, short events, int timeout_ms) {
    pollfd fd{static_cast<int>(socket), events, 0};
    for (;;) {
        int n = ::poll(&fd, 1, timeout_ms);
        if (n > 0) {
            return (fd.revents & (events | POLLHUP | POLLERR)) != 0 ? Wait::ready : Wait::failed;
        }
        if (n == 0) {
            return Wait::timed_out;
        }
        if (errno != EINTR) {
            return Wait::failed;
        }
    }
}

}  // namespace

Wait wait_readable(SocketHandle socket, int timeout_ms) { return wait_for(socket, POLLIN, timeout_ms); }

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::recv(static_cast<int>(socket), buffer, size, 0);
        if (n >= 0 || errno != EINTR) {
            return static_cast<long>(n);
        }
    }
}

bool send_all(SocketHandle socket, const char* data, std::size_t size, int timeout_ms) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::send(static_cast<int>(socket), data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) &&
            wait_for(socket, POLLOUT, timeout_ms) == Wait::ready) {
            continue;
        }
        return false;
    }
    return true;
}

void close_connection(SocketHandle socket) {
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
    ::close(static_cast<int>(socket));
}

}  // namespace glimmerly::platform
