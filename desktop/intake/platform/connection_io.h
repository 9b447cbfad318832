#pragma once

#include <cstddef>
#include <cstdint>

namespace glimmerly::platform {

// A connected stream socket, as the HTTP server library hands it over.
using SocketHandle = std::intptr_t;

// Options for the listening socket: reuse of a port left in TIME_WAIT, but
// never two live listeners on one port (a second copy of the program must
// fail to bind, not silently share the port).
void prepare_listening_socket(SocketHandle socket);

enum class Wait { ready, timed_out, failed };

Wait wait_readable(SocketHandle socket, int timeout_ms);

// Reads what is there (at most `size` bytes); 0 at the peer's end, -1 on error.
long receive_some(SocketHandle socket, char* buffer, std::size_t size);

// Sends everything, waiting at most `timeout_ms` for room each time;
// false when the peer is gone or too slow.
bool send_all(SocketHandle socket, const char* data, std::size_t size, int timeout_ms);

void close_connection(SocketHandle socket);

}  // namespace glimmerly::platform
