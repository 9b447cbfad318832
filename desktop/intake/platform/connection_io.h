#pragma once

#include <cstdint>

namespace glimmerly::platform {

// A socket as the operating system names it (a descriptor or a SOCKET).
using SocketHandle = std::intptr_t;

// Options for the listening socket: reuse of a port left in TIME_WAIT, but
// never two live listeners on one port (a second copy of the program must
// fail to bind, not silently share the port).
void prepare_listening_socket(SocketHandle socket);

// Lets the process hold at least `wanted` open descriptors where the system
// allows it (each connection of the service takes one).
void allow_open_descriptors(std::uint64_t wanted);

}  // namespace glimmerly::platform
