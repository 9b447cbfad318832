#include "mqtt/platform/host_name.h"

#include <unistd.h>

#include <array>

namespace glimmerly::platform {

std::string host_name() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return {};
    }
    return std::string(name.data());
}

}  // namespace glimmerly::platform
