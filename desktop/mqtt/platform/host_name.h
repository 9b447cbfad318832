#pragma once

#include <string>

namespace glimmerly::platform {

// The machine's own name as the system gives it; empty when it cannot.
std::string host_name();

}  // namespace glimmerly::platform
