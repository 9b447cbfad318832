#pragma once

// The one shared, locked store. Every change of state, settings or link
// status goes through these methods; every reader takes a snapshot. Each
// method holds the lock for its whole body (the settings write included)
// and never calls out to another part, so there is no lock order.
//
// A method that changes the store does not throw: what can fail (checking
// the values, the settings text and its write) comes back as an Error, and
// running out of memory part-way ends the program rather than leaving a
// change half-applied. Readers may throw only for lack of memory, which
// changes nothing.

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
    SharedConfig config;
    SessionTable sessions;
    std::optional<ManualState> manual;
    std::string updated_at;
    SerialStatus serial;
    std::vector<FoundUsbLight> usb_lights_found;
    // Lights the user asked to flash, until when.
    std::map<std::string, MonotonicTime> usb_light_flashes;
    std::string service_url{kServiceUrl};
    std::optional<MqttStatus> mqtt_status;
};

// This program's own part of the light, without the machines it follows:
// what the MQTT link publishes.
struct OwnLight {
    AgentState state = AgentState::idle;
    // The agent of the session that drives it; nothing when none does.
    std::optional<AgentId> agent;
    // Most urgent first.
    std::vector<Session> sessions;
    Following following;
};

using MonotonicClock = std::function<MonotonicTime()>;

// Whether a status lists the sessions; the light's own state is always there.
enum class StatusDetail { with_sessions, light_only };

struct AgentUpdateResult {
    AppStatus status;
    // What the light follows may have changed.
    bool changed = false;
    // The session list changed: the page wants the status even when the
    // light's followers need not wake (an agent that is not followed).
    bool sessions_changed = false;
};

class AppRuntime {
public:
    AppRuntime(std::filesystem::path config_path, ServiceConfig config,
               MonotonicClock clock = [] { return std::chrono::steady_clock::now(); });

    AppRuntime(const AppRuntime&) = delete;
    AppRuntime& operator=(const AppRuntime&) = delete;

    AppStatus snapshot(StatusDetail detail = StatusDetail::with_sessions) const;
    AppStatus update_state(const StateUpdate& update) noexcept;
    // An agent's event for one of its sessions. Every agent's session is
    // recorded; it counts for the light (changed true) when the agent is
    // followed: every agent with `followAllAgents`, else the active one.
    AgentUpdateResult update_state_for_agent(AgentId agent, const StateUpdate& update, const SessionRef& session = {},
                                             StatusDetail detail = StatusDetail::with_sessions) noexcept;
    // Choosing what the light follows never drops a session.
    Result<AppStatus> set_active_agent(AgentId agent) noexcept;
    Result<AppStatus> set_follow_all_agents(bool follow) noexcept;
    // The user has seen or skipped the guide: it no longer opens by itself.
    Result<AppStatus> set_guide_skipped(bool skipped) noexcept;
    Result<AppStatus> set_accept_container_host(bool accept) noexcept;
    // The tray's picture and the desktop notifications: their followers wake
    // on a change.
    Result<AppStatus> set_tray_icon_follows_light(bool follows) noexcept;
    Result<AppStatus> set_notifications(DesktopNotificationChoice choice) noexcept;
    // Read by the request guard on every request: no lock, no snapshot.
    bool accepts_container_host() const noexcept { return accept_container_host_.load(std::memory_order_relaxed); }
    // The address the service really listens on, as the status tells it.
    void set_service_url(std::string url) noexcept;
    // Sessions that timed out fall back or go; the status when any did.
    std::optional<AppStatus> expire_sessions() noexcept;
    // A sign of life that changes nothing shown: it keeps a working session
    // from timing out.
    void note_session_activity(const SessionKey& key) noexcept;
    // The user has seen a finished session; with `force`, any session goes.
    Result<AgentUpdateResult> dismiss_session(const SessionKey& key, bool force = false) noexcept;
    AgentUpdateResult clear_finished_sessions() noexcept;
    // An agent's process has ended: its sessions that are not finished end,
    // as an `ended` event ends them. The status when any did.
    std::optional<AppStatus> end_sessions_of_process(const AgentProcess& process) noexcept;
    // The agents' processes whose end would end a session.
    std::vector<AgentProcess> agent_processes() const;
    AppStatus set_serial_status(SerialStatus status) noexcept;
    Result<AppStatus> set_animation_config(DeviceAnimationConfig config) noexcept;
    Result<AppStatus> set_serial_devices_config(SerialDevicesConfig devices) noexcept;
    // Nothing when an active device is already chosen.
    Result<std::optional<AppStatus>> activate_connected_device(const DeviceInfo& device) noexcept;
    // The user's choice; the settings are written even when nothing changed.
    Result<AppStatus> set_active_device_id(const std::string& device_id) noexcept;

    // The user's choices for one USB light: on or off, its lamp colours.
    Result<AppStatus> set_usb_light_settings(const std::string& light_id, UsbLightSettings settings) noexcept;
    // What the device thread found; true when the list changed.
    bool set_found_usb_lights(std::vector<FoundUsbLight> lights) noexcept;
    std::vector<FoundUsbLight> found_usb_lights() const;
    // The light blinks for `length` so that the user can tell which it is.
    Done flash_usb_light(const std::string& light_id, std::chrono::milliseconds length) noexcept;
    // Flashes still running at `now`.
    std::map<std::string, MonotonicTime> usb_light_flashes(MonotonicTime now) const;
    MonotonicTime monotonic_now() const { return clock_(); }

    // The page's or POST /config's MQTT settings, already checked; without a
    // password in the edit the kept one stays. Wakes the link.
    Result<AppStatus> set_mqtt(MqttEdit edit) noexcept;
    // As the link uses them, the password included.
    std::optional<MqttSettings> mqtt_settings() const;
    // The link's report for the status (nothing: no link); true when it changed.
    bool set_mqtt_status(std::optional<MqttStatus> status) noexcept;
    // A followed machine's sessions replace those it had; an empty list (it
    // went offline) removes them. True when what is listed changed.
    bool set_followed_sessions(const std::string& machine, std::vector<Session> sessions) noexcept;
    OwnLight own_light() const;

    // Notified, once the lock is released, after a change of what a follower
    // shows: the light's state or message, a session as listed (it came,
    // went, or shows another state, message, detail, title, project or
    // machine), which agents are followed, the animations, the device choice,
    // a USB light's settings or flash, the tray picture's or the
    // notifications' setting. A repeated event that only refreshes
    // its session's time wakes no one.
    const ChangeSignal& changes() const { return changes_; }

private:
    AppStatus snapshot_locked(StatusDetail detail = StatusDetail::with_sessions) const;
    SharedConfig shown_config_locked() const;
    AgentState light_state_locked() const;
    Following following_locked() const;
    Done persist_locked() const;

    mutable std::mutex mutex_;
    RuntimeInner inner_;
    // The settings with the MQTT password hidden, and the settings they were made from.
    struct ShownConfig {
        SharedConfig source;
        SharedConfig shown;
    };
    mutable std::optional<ShownConfig> shown_config_;
    MonotonicClock clock_;
    ChangeSignal changes_;
    // A copy of the setting, kept equal to it under the lock.
    std::atomic<bool> accept_container_host_{false};
};

// Body of the desktop command of the same name.
inline AppStatus get_status(const AppRuntime& runtime) { return runtime.snapshot(); }

}  // namespace glimmerly
