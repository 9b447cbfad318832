#pragma once

// The thread that keeps the light in step with the store: finds the device,
// sends the animation batch and the state whenever their text changes, lets
// go when the device vanishes or another one is made active. While a device
// is connected, a change in the store starts a pass at once; the timed pass
// keeps watching for vanished ports and a new device choice.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/event_sink.h"
#include "core/app_runtime.h"
#include "core/owned_thread.h"
#include "core/serial_devices.h"
#include "port_discovery.h"
#include "probe.h"
#include "platform/serial_port.h"

namespace glimmerly {

inline constexpr std::chrono::milliseconds kBridgePassPause{500};
inline constexpr std::chrono::milliseconds kBatchLinePause{20};
inline constexpr std::chrono::seconds kStatusFileRefresh{2};
inline constexpr std::string_view kDeviceVanishedText = "serial device disconnected";
inline constexpr std::string_view kDeviceChangedText = "active device changed; reconnecting";

struct SerialBridgeOptions {
    std::filesystem::path status_file;
    PortLister list_ports = list_serial_ports;
    DeviceProber probe = probe_device_info;
    // Between timed passes; tests lengthen it to see that changes do not wait for it.
    std::chrono::milliseconds pass_pause = kBridgePassPause;
};

class SerialBridge {
public:
    SerialBridge(std::shared_ptr<EventSink> app, std::shared_ptr<AppRuntime> runtime, SerialBridgeOptions options);

    // Passes until asked to stop.
    void run(std::stop_token stop);

private:
    void disconnected_pass(std::stop_token stop);
    void connected_pass();
    void let_go();
    void handle_write_failure(const Error& error);
    void publish(SerialStatus status);
    void restart();

    std::shared_ptr<EventSink> app_;
    std::shared_ptr<AppRuntime> runtime_;
    SerialBridgeOptions options_;

    std::unique_ptr<SerialPort> port_;
    std::optional<std::string> current_path_;
    std::optional<DeviceInfo> current_device_;
    // The serial status last given to the store.
    std::optional<SerialStatus> published_;
    std::string last_batch_;
    std::string last_state_;
    std::chrono::steady_clock::time_point status_written_{};
};

// Owns the bridge's thread: asks it to stop and joins it when destroyed.
class SerialBridgeThread {
public:
    explicit SerialBridgeThread(std::shared_ptr<SerialBridge> bridge);

    // Asks the thread to stop without waiting for it; destruction joins it.
    void request_stop() { thread_.request_stop(); }

private:
    std::shared_ptr<SerialBridge> bridge_;
    OwnedThread thread_;
};

// Starts the bridge thread; throws when no thread can be made.
[[nodiscard]] std::unique_ptr<SerialBridgeThread> start_serial_bridge(std::shared_ptr<EventSink> app,
                                                                      std::shared_ptr<AppRuntime> runtime,
                                                                      SerialBridgeOptions options);

}  // namespace glimmerly
