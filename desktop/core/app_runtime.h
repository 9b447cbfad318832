#pragma once

// The one shared, locked store. Every change of state, settings or link
// status goes through these methods; every reader takes a snapshot. Each
// method holds the lock for its whole body (the settings write included)
// and never calls out to another part, so there is no lock order.

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent.h"
#include "app_status.h"
#include "change_signal.h"
#include "error.h"
#include "service_config.h"
#include "sessions.h"
#include "usb_lights.h"

namespace glimmerly {

// A state set by hand (the page's test buttons, POST "/state"): it holds the
// light until the next agent event.
struct ManualState {
    AgentState state = AgentState::idle;
    std::string message;
};

struct RuntimeInner {
    std::filesystem::path config_path;
    ServiceConfig config;
    SessionTable sessions;
    std::optional<ManualState> manual;
    std::string updated_at;
    SerialStatus serial;
    std::vector<FoundUsbLight> usb_lights_found;
    // Lights the user asked to flash, until when.
    std::map<std::string, MonotonicTime> usb_light_flashes;
    std::string service_url{kServiceUrl};
};

using MonotonicClock = std::function<MonotonicTime()>;

// Whether a status lists the sessions; the light's own state is always there.
enum class StatusDetail { with_sessions, light_only };

struct AgentUpdateResult {
    AppStatus status;
    bool changed = false;
};

class AppRuntime {
public:
    AppRuntime(std::filesystem::path config_path, ServiceConfig config,
               MonotonicClock clock = [] { return std::chrono::steady_clock::now(); });

    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    AppStatus snapshot(StatusDetail detail = StatusDetail::with_sessions) const;
    AppStatus update_state(const StateUpdate& update);
    // An agent's event for one of its sessions. Counts (changed true) when the
    // agent is followed: every agent with `followAllAgents`, else the active one.
    AgentUpdateResult update_state_for_agent(AgentId agent, const StateUpdate& update, const SessionRef& session = {},
                                             StatusDetail detail = StatusDetail::with_sessions);
    Result<AppStatus> set_active_agent(AgentId agent);
    // Off drops the sessions of every agent but the active one.
    Result<AppStatus> set_follow_all_agents(bool follow);
    Result<AppStatus> set_accept_container_host(bool accept);
    // Read by the request guard on every request: no lock, no snapshot.
    bool accepts_container_host() const noexcept { return accept_container_host_.load(std::memory_order_relaxed); }
    // The address the service really listens on, as the status tells it.
    void set_service_url(std::string url);
    // Sessions that timed out fall back or go; the status when any did.
    std::optional<AppStatus> expire_sessions();
    // A sign of life that changes nothing shown: it keeps a working session
    // from timing out.
    void note_session_activity(const SessionKey& key);
    // The user has seen a finished session.
    Result<AgentUpdateResult> dismiss_session(const SessionKey& key);
    AgentUpdateResult clear_finished_sessions();
    AppStatus set_serial_status(SerialStatus status);
    Result<AppStatus> set_animation_config(DeviceAnimationConfig config);
    Result<AppStatus> set_serial_devices_config(SerialDevicesConfig devices);
    // Nothing when an active device is already chosen.
    Result<std::optional<AppStatus>> activate_connected_device(const DeviceInfo& device);
    // The user's choice; the settings are written even when nothing changed.
    Result<AppStatus> set_active_device_id(const std::string& device_id);

    // The user's choices for one USB light: on or off, its lamp colours.
    Result<AppStatus> set_usb_light_settings(const std::string& light_id, UsbLightSettings settings);
    // What the device thread found; true when the list changed.
    bool set_found_usb_lights(std::vector<FoundUsbLight> lights);
    std::vector<FoundUsbLight> found_usb_lights() const;
    // The light blinks for `length` so that the user can tell which it is.
    Done flash_usb_light(const std::string& light_id, std::chrono::milliseconds length);
    // Flashes still running at `now`.
    std::map<std::string, MonotonicTime> usb_light_flashes(MonotonicTime now) const;
    MonotonicTime monotonic_now() const { return clock_(); }

    // Notified after every change of what the lights show (state, animations,
    // device choice), once the lock is released.
    const ChangeSignal& changes() const { return changes_; }

private:
    class Lock;

    AppStatus snapshot_locked(StatusDetail detail = StatusDetail::with_sessions) const;
    AgentState light_state_locked() const;
    Done persist_locked() const;

    mutable std::mutex mutex_;
    mutable bool poisoned_ = false;
    RuntimeInner inner_;
    MonotonicClock clock_;
    ChangeSignal changes_;
    // A copy of the setting, kept equal to it under the lock.
    std::atomic<bool> accept_container_host_{false};
};

// Body of the desktop command of the same name.
inline AppStatus get_status(const AppRuntime& runtime) { return runtime.snapshot(); }

}  // namespace glimmerly
