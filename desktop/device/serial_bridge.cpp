#include "serial_bridge.h"

#include <exception>
#include <thread>

#include "bridge_status_file.h"
#include "core/stop_pause.h"
#include "probe.h"
#include "serial_protocol.h"

namespace glimmerly {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

SerialBridge::SerialBridge(std::shared_ptr<EventSink> app, std::shared_ptr<AppRuntime> runtime,
                           SerialBridgeOptions options)
    : app_(std::move(app)), runtime_(std::move(runtime)), options_(std::move(options)) {}

void SerialBridge::run(std::stop_token stop) {
    restart();
    const ChangeSignal& changes = runtime_->changes();
    while (!stop.stop_requested()) {
        // Read before the pass's snapshot: a change the pass may have missed
        // then ends the wait below.
        const auto seen = changes.generation();
        try {
            if (!port_) {
                disconnected_pass(stop);
            }
            if (port_ && !stop.stop_requested()) {
                connected_pass();
            }
        } catch (...) {
            // A pass that went wrong is skipped; the next one starts afresh.
        }
        if (port_) {
            changes.wait_for_change(seen, options_.pass_pause, stop);
        } else {
            // Without a device a change has nowhere to go; selection (listing
            // and probing ports) keeps its pace.
            pause_for(stop, options_.pass_pause);
        }
    }
}

void SerialBridge::restart() {
    last_batch_.clear();
    last_state_.clear();
}

// Only what changed: without a device every pass finds the same nothing.
void SerialBridge::publish(SerialStatus status) {
    if (published_ == status) {
        return;
    }
    published_ = status;
    emit_status(*app_, runtime_->set_serial_status(std::move(status)));
}

void SerialBridge::disconnected_pass(std::stop_token stop) {
    AppStatus snapshot = runtime_->snapshot();
    auto selected = select_serial_device(snapshot.config->serial_devices.active_device_id, options_.list_ports,
                                         options_.probe);
    if (stop.stop_requested()) {
        return;
    }
    if (!selected) {
        SerialStatus status;
        status.error = selected.error().message;
        publish(std::move(status));
        return;
    }
    current_path_ = selected->path;
    current_device_ = selected->device;
    auto opened = open_serial_port(*current_path_, kBridgeIoTimeout);
    if (!opened) {
        SerialStatus status;
        status.path = current_path_;
        status.error = opened.error().message;
        publish(std::move(status));
        return;
    }
    port_ = std::move(*opened);
    (void)write_serial_line(*port_, kHelloCommand);
    (void)write_bridge_status(options_.status_file, *current_path_, *current_device_);
    status_written_ = Clock::now();
    auto activated = runtime_->activate_connected_device(*current_device_);
    if (activated && *activated) {
        emit_status(*app_, **activated);
    }
    SerialStatus status;
    status.connected = true;
    status.path = current_path_;
    status.device_id = current_device_->id;
    status.board_type = current_device_->board_type;
    status.firmware_version = current_device_->firmware_version;
    publish(std::move(status));
    restart();
}

void SerialBridge::connected_pass() {
    AppStatus snapshot = runtime_->snapshot();

    if (serial_path_missing(*current_path_)) {
        port_.reset();
        SerialStatus status;
        status.path = current_path_;
        status.error = std::string(kDeviceVanishedText);
        current_path_.reset();
        current_device_.reset();
        publish(std::move(status));
        restart();
        return;
    }

    const auto& active = snapshot.config->serial_devices.active_device_id;
    if (!active || *active != current_device_->id) {
        let_go();
        return;
    }
    if (Clock::now() - status_written_ >= kStatusFileRefresh) {
        (void)write_bridge_status(options_.status_file, *current_path_, *current_device_);
        status_written_ = Clock::now();
    }

    auto batch = serial_animation_config_commands(snapshot.config->device_animation_config.animations);
    std::string batch_text = join_lines(batch);
    if (batch_text != last_batch_) {
        for (const auto& line : batch) {
            if (auto written = write_serial_line(*port_, line); !written) {
                handle_write_failure(written.error());
                return;
            }
            std::this_thread::sleep_for(kBatchLinePause);
        }
        last_batch_ = std::move(batch_text);
        // A batch resets the device's animation; show the state again.
        last_state_.clear();
    }

    std::string state_line = serial_state_command_for_status(snapshot);
    if (state_line != last_state_) {
        if (auto written = write_serial_line(*port_, state_line); !written) {
            handle_write_failure(written.error());
            return;
        }
        last_state_ = std::move(state_line);
    }
}

void SerialBridge::let_go() {
    write_serial_deactivate(*port_);
    port_.reset();
    current_path_.reset();
    current_device_.reset();
    SerialStatus status;
    status.error = std::string(kDeviceChangedText);
    publish(std::move(status));
    restart();
}

void SerialBridge::handle_write_failure(const Error& error) {
    port_.reset();
    current_device_.reset();
    SerialStatus status;
    status.path = current_path_;
    status.error = error.message;
    publish(std::move(status));
    restart();
}

SerialBridgeThread::SerialBridgeThread(std::shared_ptr<SerialBridge> bridge)
    : bridge_(std::move(bridge)), thread_([bridge = bridge_](std::stop_token stop) { bridge->run(stop); }, kBridgePassPause) {}

std::unique_ptr<SerialBridgeThread> start_serial_bridge(std::shared_ptr<EventSink> app,
                                                        std::shared_ptr<AppRuntime> runtime,
                                                        SerialBridgeOptions options) {
    return std::make_unique<SerialBridgeThread>(
        std::make_shared<SerialBridge>(std::move(app), std::move(runtime), std::move(options)));
}

}  // namespace glimmerly
