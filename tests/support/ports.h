#pragma once

#include <cstdint>

namespace glimmerly::test {

// A loopback TCP port that was free a moment ago.
std::uint16_t free_port();

// A listener on a free loopback port that accepts connections and never
// answers; for time-out tests.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace glimmerly::test
