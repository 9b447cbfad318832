#include "app_runtime.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "clock.h"
#include "settings_file.h"
#include "state_rules.h"

namespace glimmerly {

// Holds the store's mutex for one method. If the method leaves by an
// exception, the store is marked broken and every later attempt to lock it
// fails loudly instead of working on a half-applied change.
class AppRuntime::Lock {
public:
    explicit Lock(const AppRuntime& runtime)
        : runtime_(runtime), guard_(runtime.mutex_), exceptions_(std::uncaught_exceptions()) {
        if (runtime_.poisoned_) {
            throw std::logic_error("runtime lock poisoned");
        }
    }
    ~Lock() {
        if (std::uncaught_exceptions() > exceptions_) {
            runtime_.poisoned_ = true;
        }
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    const AppRuntime& runtime_;
    std::lock_guard<std::mutex> guard_;
    int exceptions_;
};

namespace {

// Declared before the method's lock, so that waiters are woken once the lock
// is released and find the change in place.
class NotifyOnExit {
public:
    explicit NotifyOnExit(ChangeSignal& signal) : signal_(signal) {}
    ~NotifyOnExit() { signal_.notify(); }
    NotifyOnExit(const NotifyOnExit&) = delete;
    NotifyOnExit& operator=(const NotifyOnExit&) = delete;

private:
    ChangeSignal& signal_;
};

}  // namespace

AppRuntime::AppRuntime(std::filesystem::path config_path, ServiceConfig config) {
    inner_.config_path = std::move(config_path);
    inner_.message = idle_message(config.active_agent);
    inner_.config = std::move(config);
    inner_.updated_at = now_iso();
    inner_.state = AgentState::idle;
}

AppStatus AppRuntime::snapshot_locked() const {
    // Built in one go: a default status would first build default settings
    // only to throw them away.
    return AppStatus{
        .version = 1,
        .active_agent = inner_.config.active_agent,
        .state = inner_.state,
        .message = inner_.message,
        .updated_at = inner_.updated_at,
        .service_url = std::string(kServiceUrl),
        .serial = inner_.serial,
        .config = inner_.config,
    };
}

Done AppRuntime::persist_locked() const { return write_config(inner_.config_path, inner_.config); }

AppStatus AppRuntime::snapshot() const {
    Lock lock(*this);
    return snapshot_locked();
}

AppStatus AppRuntime::update_state(const StateUpdate& update) {
    NotifyOnExit notify(changes_);
    Lock lock(*this);
    apply_update_locked(update);
    return snapshot_locked();
}

void AppRuntime::apply_update_locked(const StateUpdate& update) {
    if (update_applies(inner_.config.active_agent, inner_.state, update)) {
        inner_.state = update.state;
        inner_.message = update.message;
        inner_.updated_at = now_iso();
    }
}

AgentUpdateResult AppRuntime::update_state_for_agent(AgentId agent, const StateUpdate& update) {
    // One lock for the check and the change: a switch of the active agent in
    // between would otherwise let the previous agent's event through.
    NotifyOnExit notify(changes_);
    Lock lock(*this);
    if (agent != inner_.config.active_agent) {
        return {snapshot_locked(), false};
    }
    apply_update_locked(update);
    return {snapshot_locked(), true};
}

Result<AppStatus> AppRuntime::set_active_agent(AgentId agent) {
    NotifyOnExit notify(changes_);
    Lock lock(*this);
    inner_.config.active_agent = agent;
    inner_.state = AgentState::idle;
    inner_.message = idle_message(agent);
    inner_.updated_at = now_iso();
    if (auto written = persist_locked(); !written) {
        return std::unexpected(written.error());
    }
    return snapshot_locked();
}

AppStatus AppRuntime::set_serial_status(SerialStatus status) {
    Lock lock(*this);
    inner_.serial = std::move(status);
    return snapshot_locked();
}

Result<AppStatus> AppRuntime::set_animation_config(DeviceAnimationConfig config) {
    if (auto valid = validate_animation_config(config); !valid) {
        return std::unexpected(valid.error());
    }
    NotifyOnExit notify(changes_);
    Lock lock(*this);
    inner_.config.device_animation_config = std::move(config);
    if (auto written = persist_locked(); !written) {
        return std::unexpected(written.error());
    }
    return snapshot_locked();
}

namespace {

Done validate_device_ids(const SerialDevicesConfig& devices) {
    for (const auto& id : devices.allow_list) {
        if (auto valid = validate_device_id(id); !valid) {
            return valid;
        }
    }
    if (devices.active_device_id) {
        if (auto valid = validate_device_id(*devices.active_device_id); !valid) {
            return valid;
        }
    }
    for (const auto& [key, device] : devices.devices) {
        if (auto valid = validate_device_id(key); !valid) {
            return valid;
        }
        if (auto valid = validate_device_id(device.hardware_id); !valid) {
            return valid;
        }
    }
    return {};
}

}  // namespace

Result<AppStatus> AppRuntime::set_serial_devices_config(SerialDevicesConfig devices) {
    if (auto valid = validate_device_ids(devices); !valid) {
        return std::unexpected(valid.error());
    }
    NotifyOnExit notify(changes_);
    Lock lock(*this);
    inner_.config.serial_devices = std::move(devices);
    if (auto written = persist_locked(); !written) {
        return std::unexpected(written.error());
    }
    return snapshot_locked();
}

Result<AppStatus> AppRuntime::set_active_device_id(const std::string& device_id) {
    if (auto valid = validate_device_id(device_id); !valid) {
        return std::unexpected(valid.error());
    }
    NotifyOnExit notify(changes_);
    Lock lock(*this);
    auto& known = inner_.config.serial_devices;
    known.active_device_id = device_id;
    if (std::find(known.allow_list.begin(), known.allow_list.end(), device_id) == known.allow_list.end()) {
        known.allow_list.push_back(device_id);
    }
    if (!known.devices.contains(device_id)) {
        SerialDeviceMetadata metadata;
        metadata.hardware_id = device_id;
        metadata.display_name = "Lumora Light " + device_id;
        metadata.last_seen_at = now_iso();
        known.devices[device_id] = std::move(metadata);
    }
    if (auto written = persist_locked(); !written) {
        return std::unexpected(written.error());
    }
    return snapshot_locked();
}

Result<std::optional<AppStatus>> AppRuntime::activate_connected_device(const DeviceInfo& device) {
    NotifyOnExit notify(changes_);
    Lock lock(*this);
    auto& known = inner_.config.serial_devices;
    if (known.active_device_id) {
        return std::optional<AppStatus>{};
    }
    known.active_device_id = device.id;
    if (std::find(known.allow_list.begin(), known.allow_list.end(), device.id) == known.allow_list.end()) {
        known.allow_list.push_back(device.id);
    }
    SerialDeviceMetadata metadata;
    metadata.hardware_id = device.id;
    metadata.display_name = "Lumora Light " + device.id;
    metadata.board_type = device.board_type;
    metadata.firmware_version = device.firmware_version;
    metadata.last_seen_at = now_iso();
    known.devices[device.id] = std::move(metadata);
    if (auto written = persist_locked(); !written) {
        return std::unexpected(written.error());
    }
    return std::optional<AppStatus>{snapshot_locked()};
}

}  // namespace glimmerly
