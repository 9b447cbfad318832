#include "probe.h"

#include <array>
#include <thread>

#include "serial_protocol.h"

namespace glimmerly {

namespace {

constexpr std::size_t kReadChunk = 256;
constexpr std::chrono::milliseconds kReadRetryPause{30};
constexpr std::chrono::milliseconds kLinePause{20};

}  // namespace

std::optional<DeviceInfo> probe_device_info(const std::string& path, std::chrono::milliseconds window) {
    auto port = open_serial_port(path, kProbeIoTimeout);
    if (!port) {
        return std::nullopt;
    }
    // A lost greeting is not fatal: a device that has just booted may still
    // announce itself.
    (void)write_serial_line(**port, kHelloCommand);
    const auto deadline = std::chrono::steady_clock::now() + window;
    HelloReplyScanner scanner;
    std::array<char, kReadChunk> buffer{};
    while (std::chrono::steady_clock::now() < deadline) {
        auto got = (*port)->read(buffer);
        if (!got || *got == 0) {
            std::this_thread::sleep_for(kReadRetryPause);
            continue;
        }
        if (auto device = scanner.feed(std::string_view(buffer.data(), *got))) {
            return device;
        }
    }
    return std::nullopt;
}

void write_serial_deactivate(SerialPort& port) {
    (void)write_serial_line(port, kDeactivateConfigCommand);
    std::this_thread::sleep_for(kLinePause);
    (void)write_serial_line(port, kDeactivateStateCommand);
    std::this_thread::sleep_for(kLinePause);
}

}  // namespace glimmerly
