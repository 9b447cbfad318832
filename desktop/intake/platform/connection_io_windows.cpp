#include "connection_io.h"

#include <winsock2.h>

namespace glimmerly::platform {

void prepare_listening_socket(SocketHandle socket) {
    BOOL yes = TRUE;
    ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
                 sizeof yes);
}

namespace {

Wait wait_for(SocketHandle socket, short events, int timeout_ms) {
    WSAPOLLFD fd{static_cast<SOCKET>(socket), events, 0};
    int n = ::WSAPoll(&fd, 1, timeout_ms);
    if (n > 0) {
        return (fd.revents & (events | POLLHUP | POLLERR)) != 0 ? Wait::ready : Wait::failed;
    }
    return n == 0 ? Wait::timed_out : Wait::failed;
}

}  // namespace

Wait wait_readable(SocketHandle socket, int timeout_ms) { return wait_for(socket, POLLRDNORM, timeout_ms); }

long receive_some(SocketHandle socket, char* buffer, std::size_t size) {
    return ::recv(static_cast<SOCKET>(socket), buffer, static_cast<int>(size), 0);
}

bool send_all(SocketHandle socket, const char* data, std::size_t size, int timeout_ms) {
    std::size_t done = 0;
    while (done < size) {
        if (wait_for(socket, POLLWRNORM, timeout_ms) != Wait::ready) {
            return false;
        }
        int n = ::send(static_cast<SOCKET>(socket), data + done, static_cast<int>(size - done), 0);
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

void close_connection(SocketHandle socket) {
    ::shutdown(static_cast<SOCKET>(socket), SD_BOTH);
    ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace glimmerly::platform
