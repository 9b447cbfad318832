#pragma once

// The one shared, locked store. Every change of state, settings or link
// status goes through these methods; every reader takes a snapshot. Each
// method holds the lock for its whole body (the settings write included)
// and never calls out to another part, so there is no lock order.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "agent.h"
#include "app_status.h"
#include "change_signal.h"
#include "error.h"
#include "service_config.h"

namespace glimmerly {

struct RuntimeInner {
    std::filesystem::path config_path;
    ServiceConfig config;
    std::string message;
    std::string updated_at;
    SerialStatus serial;
    AgentState state = AgentState::idle;
};

struct AgentUpdateResult {
    AppStatus status;
    bool changed = false;
};

class AppRuntime {
public:
    AppRuntime(std::filesystem::path config_path, ServiceConfig config);

    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    AppStatus snapshot() const;
    AppStatus update_state(const StateUpdate& update);
    AgentUpdateResult update_state_for_agent(AgentId agent, const StateUpdate& update);
    Result<AppStatus> set_active_agent(AgentId agent);
    AppStatus set_serial_status(SerialStatus status);
    Result<AppStatus> set_animation_config(DeviceAnimationConfig config);
    Result<AppStatus> set_serial_devices_config(SerialDevicesConfig devices);
    // Nothing when an active device is already chosen.
    Result<std::optional<AppStatus>> activate_connected_device(const DeviceInfo& device);
    // The user's choice; the settings are written even when nothing changed.
    Result<AppStatus> set_active_device_id(const std::string& device_id);

    // Notified after every change of what the lights show (state, animations,
    // device choice), once the lock is released.
    const ChangeSignal& changes() const { return changes_; }

private:
    class Lock;

    AppStatus snapshot_locked() const;
    void apply_update_locked(const StateUpdate& update);
    Done persist_locked() const;

    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    RuntimeInner inner_;
    ChangeSignal changes_;
};

// Body of the desktop command of the same name.
inline AppStatus get_status(const AppRuntime& runtime) { return runtime.snapshot(); }

}  // namespace glimmerly
