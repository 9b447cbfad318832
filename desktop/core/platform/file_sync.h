#pragma once

#include <cstdio>

namespace glimmerly::platform {

// Pushes a stdio stream's written data down to the storage device.
// Returns 0 or an errno value.
int sync_file(std::FILE* file);

}  // namespace glimmerly::platform
