/*
 * Implements the locked store: each public method takes mutex_, reads or edits inner_, writes the
 * settings file after editing a setting, and returns a status built by snapshot_locked. The
 * light's state comes from a hand-set ManualState when one is held, otherwise from the most urgent
 * session among the followed agents; snapshot_locked, light_state_locked and own_light apply that
 * same order. Settings are edited through SharedConfig::edit(). The copy shown with the MQTT
 * password hidden is rebuilt only when the settings object changed. Most changing methods arm a
 * NotifyOnExit before the lock and disarm it when nothing a follower shows moved, so changes_
 * fires after the lock is released.
 */
#include "app_runtime.h"

#include <algorithm>

#include "clock.h"
#include "settings_file.h"
#include "state_rules.h"

namespace glimmerly {

namespace {

// Declared before the method's lock, so that waiters are woken once the lock
// is released and find the change in place.
class NotifyOnExit {
public:
    explicit NotifyOnExit(ChangeSignal& signal) : signal_(signal) {}
    ~NotifyOnExit() {
        if (armed_) {
            signal_.notify();
        }
    }
    NotifyOnExit(const NotifyOnExit&) = delete;
    NotifyOnExit& operator=(const NotifyOnExit&) = delete;

    // Nothing a follower shows has changed.
    void cancel() { armed_ = false; }
    // Only ever lowers armed_: once a step disarms, a later true cannot re-arm, e.g. cancel() then
    // cancel_unless(true) stays silent.
    void cancel_unless(bool changed) { armed_ = armed_ && changed; }

private:
    ChangeSignal& signal_;
    bool armed_ = true;
};

}  // namespace

AppRuntime::AppRuntime(std::filesystem::path config_path, ServiceConfig config, MonotonicClock clock)
    : clock_(std::move(clock)) {
    inner_.config_path = std::move(config_path);
    inner_.config = std::move(config);
    // Starts at construction time, so a status asked for before any event still carries a time.
    inner_.updated_at = now_iso();
    // Seeded from the settings here; every later change stores it under the lock, so the lock-free
    // reader sees the stored setting.
    accept_container_host_.store(inner_.config->accept_container_host, std::memory_order_relaxed);
}

// The settings as a status shows them: the MQTT password never leaves the
// store. Made again only when the settings are others than last time.
SharedConfig AppRuntime::shown_config_locked() const {
    // Without MQTT settings there is no password to hide, so the stored settings are returned
    // without a copy.
    if (!inner_.config->mqtt) {
        return inner_.config;
    }
    // When the cache is empty or its source is not the current settings object, a copy is made
    // with shown_mqtt_settings replacing the MQTT part; otherwise the copy made last time is
    // reused.
    if (!shown_config_ || !shown_config_->source.same_as(inner_.config)) {
        ServiceConfig shown = *inner_.config;
        shown.mqtt = shown_mqtt_settings(*shown.mqtt);
        shown_config_ = ShownConfig{inner_.config, SharedConfig(std::move(shown))};
    }
    return shown_config_->shown;
}

Following AppRuntime::following_locked() const {
    return Following{.all_agents = inner_.config->follow_all_agents, .agent = inner_.config->active_agent};
}

AgentState AppRuntime::light_state_locked() const {
    // A hand-set state wins over every session until something resets it.
    if (inner_.manual) {
        return inner_.manual->state;
    }
    const Session* top = inner_.sessions.most_urgent(following_locked());
    // No followed session means idle.
    return top ? top->state : AgentState::idle;
}

AppStatus AppRuntime::snapshot_locked(StatusDetail detail) const {
    // Built in one go: a default status would first build default settings
    // only to throw them away.
    AppStatus status{
        .version = 1,
        .active_agent = inner_.config->active_agent,
        .state = AgentState::idle,
        .message = {},
        .updated_at = inner_.updated_at,
        .service_url = inner_.service_url,
        .serial = inner_.serial,
        .config = shown_config_locked(),
        .sessions = {},
        .mqtt = inner_.mqtt_status,
    };
    const Following following = following_locked();
    if (inner_.manual) {
        status.state = inner_.manual->state;
        status.message = inner_.manual->message;
    } else if (const Session* top = inner_.sessions.most_urgent(following)) {
        status.state = top->state;
        // The message is built from the top session and the count of live followed sessions.
        status.message = session_light_message(*top, inner_.sessions.live_count(following));
    } else {
        status.message = idle_message(inner_.config->active_agent);
    }
    // light_only skips the session list; callers use it to compare the light before and after a
    // change.
    if (detail == StatusDetail::light_only) {
        return status;
    }
    // Every session is listed, followed or not; `followed` marks those that count for the light.
    const auto ordered = inner_.sessions.ordered(following);
    status.sessions.reserve(ordered.size());
    for (const Session* listed : ordered) {
        const Session& session = *listed;
        status.sessions.push_back(SessionStatus{
            .agent = session.key.agent,
            .session_id = session.key.id,
            .state = session.state,
            .message = session.message,
            .detail = session.detail,
            .title = session.title,
            .project = session.project,
            .machine = session.machine,
            .updated_at = session.updated_at,
            .followed = following.covers(session.key.agent),
            .drives_light = false,
        });
    }
    // Followed sessions come first: the first one drives the light, if followed.
    if (!inner_.manual && !status.sessions.empty() && status.sessions.front().followed) {
        // Skipped while a manual state holds, so then no session is marked as driving the light.
        status.sessions.front().drives_light = true;
    }
    return status;
}

// Writes the whole settings file; it runs under the lock, so two writes cannot interleave.
Done AppRuntime::persist_locked() const { return write_config(inner_.config_path, *inner_.config); }

AppStatus AppRuntime::snapshot(StatusDetail detail) const {
    std::lock_guard lock(mutex_);
    return snapshot_locked(detail);
}

AppStatus AppRuntime::update_state(const StateUpdate& update) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // An update that update_applies rejects changes nothing, not even updated_at, and wakes no
    // one, yet the caller still gets a full status.
    if (!update_applies(inner_.config->active_agent, light_state_locked(), update)) {
        notify.cancel();
        return snapshot_locked();
    }
    const AppStatus before = snapshot_locked(StatusDetail::light_only);
    // The sessions' "drives the light" marks go with a state set by hand.
    notify.cancel_unless(!inner_.manual || before.state != update.state || before.message != update.message);
    inner_.manual = ManualState{update.state, update.message};
    inner_.updated_at = now_iso();
    return snapshot_locked();
}

AgentUpdateResult AppRuntime::update_state_for_agent(AgentId agent, const StateUpdate& update,
                                                     const SessionRef& session, StatusDetail detail) noexcept {
    // One lock for the check and the change: a switch of the active agent in
    // between would otherwise let the previous agent's event through.
    // Followers wake only for what they show: a repeated event (every
    // PostToolUse of a working session) only refreshes its session's time.
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    const auto now = clock_();
    // Timed-out sessions go first, so the urgency comparison and the snapshot never see them; any
    // expiry counts as a visible change.
    const bool expired = inner_.sessions.expire(now);
    const std::string now_text = now_iso();
    const Following following = following_locked();
    const bool followed = following.covers(agent);
    // A refreshed session may move ahead of others in its state and so
    // become the one the light shows; the table keeps its sessions in place
    // unless one comes or goes, which counts as shown anyway.
    const Session* top_before = followed ? inner_.sessions.most_urgent(following) : nullptr;
    // Any result but Applied::nothing means the table changed and the page's list needs the status
    // (sessions_changed).
    const Applied applied = inner_.sessions.apply(SessionKey{agent, session.id}, session, update, now, now_text);
    const bool listed = applied != Applied::nothing;
    bool moved = expired || applied == Applied::shown;
    if (!followed) {
        // Listed for the page; the light stays as it was.
        notify.cancel_unless(moved);
        // changed is false: the light ignores an unfollowed agent, though the page may still need
        // the new list.
        return {snapshot_locked(detail), false, listed};
    }
    // A followed agent's event ends a state set by hand, whatever the session makes of it.
    const bool was_manual = inner_.manual.has_value();
    // Reset even when apply changed nothing, since any followed event takes the light back from a
    // hand-set state.
    inner_.manual.reset();
    // updated_at moves only when the table changed or a manual state ended.
    if (listed || was_manual) {
        inner_.updated_at = now_text;
    }
    // Compares the top session's address: a different top, or none, wakes followers even if it
    // shows the same state.
    moved = moved || was_manual || inner_.sessions.most_urgent(following) != top_before;
    notify.cancel_unless(moved);
    return {snapshot_locked(detail), true, listed};
}

Result<AppStatus> AppRuntime::set_active_agent(AgentId agent) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // Wakes only when the agent differs or a manual state is dropped; the settings file is written
    // in either case.
    notify.cancel_unless(inner_.config->active_agent != agent || inner_.manual);
    inner_.config.edit().active_agent = agent;
    // A state set by hand gives the light back to the sessions.
    inner_.manual.reset();
    inner_.updated_at = now_iso();
    // If the write fails, the change stays in memory and the error is returned in place of a
    // status.
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

Result<AppStatus> AppRuntime::set_accept_container_host(bool accept) noexcept {
    std::lock_guard lock(mutex_);
    // No notifier: this setting changes nothing a follower shows; the atomic copy is stored in the
    // same locked step.
    inner_.config.edit().accept_container_host = accept;
    accept_container_host_.store(accept, std::memory_order_relaxed);
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

void AppRuntime::set_service_url(std::string url) noexcept {
    std::lock_guard lock(mutex_);
    // Not saved and wakes no one; later snapshots carry the new address.
    inner_.service_url = std::move(url);
}

Result<AppStatus> AppRuntime::set_follow_all_agents(bool follow) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    notify.cancel_unless(inner_.config->follow_all_agents != follow);
    // Light-only snapshots before and after the edit tell whether following more or fewer agents
    // moved the light; updated_at changes only then.
    const AppStatus before = snapshot_locked(StatusDetail::light_only);
    inner_.config.edit().follow_all_agents = follow;
    const AppStatus after = snapshot_locked(StatusDetail::light_only);
    if (after.state != before.state || after.message != before.message) {
        inner_.updated_at = now_iso();
    }
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

Result<AppStatus> AppRuntime::set_guide_skipped(bool skipped) noexcept {
    std::lock_guard lock(mutex_);
    // Saved but wakes no follower.
    inner_.config.edit().guide_skipped = skipped;
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

Result<AppStatus> AppRuntime::set_tray_icon_follows_light(bool follows) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    notify.cancel_unless(inner_.config->tray_icon_follows_light != follows);
    inner_.config.edit().tray_icon_follows_light = follows;
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

Result<AppStatus> AppRuntime::set_notifications(DesktopNotificationChoice choice) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    notify.cancel_unless(inner_.config->notifications != choice);
    inner_.config.edit().notifications = choice;
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

void AppRuntime::note_session_activity(const SessionKey& key) noexcept {
    std::lock_guard lock(mutex_);
    // Refreshes the session's time only: no notifier and updated_at unchanged.
    inner_.sessions.touch(key, clock_());
}

std::optional<AppStatus> AppRuntime::expire_sessions() noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // Returns nothing and wakes no one when no session timed out.
    if (!inner_.sessions.expire(clock_())) {
        notify.cancel();
        return std::nullopt;
    }
    inner_.updated_at = now_iso();
    return snapshot_locked();
}

Result<AgentUpdateResult> AppRuntime::dismiss_session(const SessionKey& key, bool force) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // Only a removal moves updated_at and wakes followers; still_active fails with a coded error,
    // and not_found returns the current status with changed false.
    switch (inner_.sessions.dismiss(key, force)) {
        case SessionTable::Dismissed::still_active:
            notify.cancel();
            return fail_coded("session_not_finished", "the session is still working or waiting");
        case SessionTable::Dismissed::not_found:
            notify.cancel();
            return AgentUpdateResult{snapshot_locked(), false};
        case SessionTable::Dismissed::removed:
            break;
    }
    inner_.updated_at = now_iso();
    return AgentUpdateResult{snapshot_locked(), true};
}

AgentUpdateResult AppRuntime::clear_finished_sessions() noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // The time moves and followers wake only when some finished session was removed.
    const bool changed = inner_.sessions.clear_finished();
    notify.cancel_unless(changed);
    if (changed) {
        inner_.updated_at = now_iso();
    }
    return {snapshot_locked(), changed};
}

std::optional<AppStatus> AppRuntime::end_sessions_of_process(const AgentProcess& process) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // Nothing, and no wake, when no session of that process needed ending.
    if (!inner_.sessions.end_process(process)) {
        notify.cancel();
        return std::nullopt;
    }
    inner_.updated_at = now_iso();
    return snapshot_locked();
}

std::vector<AgentProcess> AppRuntime::agent_processes() const {
    std::lock_guard lock(mutex_);
    return inner_.sessions.live_processes();
}

AppStatus AppRuntime::set_serial_status(SerialStatus status) noexcept {
    std::lock_guard lock(mutex_);
    // Stored and shown in the status, but wakes no follower.
    inner_.serial = std::move(status);
    return snapshot_locked();
}

Result<AppStatus> AppRuntime::set_animation_config(DeviceAnimationConfig config) noexcept {
    // Checked before the lock: invalid animations fail with nothing changed and no wake.
    GLIMMERLY_TRY(validate_animation_config(config));
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // Wakes only when the animations differ; the file is written either way.
    notify.cancel_unless(!(inner_.config->device_animation_config == config));
    inner_.config.edit().device_animation_config = std::move(config);
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

namespace {

// Each id in the allow list, the active id, each device key and each device's hardware_id must
// pass validate_device_id; the first failure is returned.
Done validate_device_ids(const SerialDevicesConfig& devices) {
    for (const auto& id : devices.allow_list) {
        GLIMMERLY_TRY(validate_device_id(id));
    }
    if (devices.active_device_id) {
        GLIMMERLY_TRY(validate_device_id(*devices.active_device_id));
    }
    for (const auto& [key, device] : devices.devices) {
        GLIMMERLY_TRY(validate_device_id(key));
        GLIMMERLY_TRY(validate_device_id(device.hardware_id));
    }
    return {};
}

}  // namespace

Result<AppStatus> AppRuntime::set_serial_devices_config(SerialDevicesConfig devices) noexcept {
    // Checked before the lock, so a bad id changes nothing.
    GLIMMERLY_TRY(validate_device_ids(devices));
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // Wakes only when the device settings differ; the file is written either way.
    notify.cancel_unless(!(inner_.config->serial_devices == devices));
    inner_.config.edit().serial_devices = std::move(devices);
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

Result<AppStatus> AppRuntime::set_active_device_id(const std::string& device_id) noexcept {
    GLIMMERLY_TRY(validate_device_id(device_id));
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    auto& known = inner_.config.edit().serial_devices;
    // Wakes only when the active id changes; adding the id to the allow list or giving a new
    // device metadata does not wake by itself.
    notify.cancel_unless(known.active_device_id != device_id);
    known.active_device_id = device_id;
    if (std::find(known.allow_list.begin(), known.allow_list.end(), device_id) == known.allow_list.end()) {
        known.allow_list.push_back(device_id);
    }
    // Existing metadata is kept, so a known device keeps its name and last-seen time; a new one
    // gets a display name built from its id.
    if (!known.devices.contains(device_id)) {
        SerialDeviceMetadata metadata;
        metadata.hardware_id = device_id;
        metadata.display_name = "Lumora Light " + device_id;
        metadata.last_seen_at = now_iso();
        known.devices[device_id] = std::move(metadata);
    }
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

Result<std::optional<AppStatus>> AppRuntime::activate_connected_device(const DeviceInfo& device) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // An already chosen device is never replaced: the call returns an empty optional, not an
    // error, and writes nothing.
    if (inner_.config->serial_devices.active_device_id) {
        notify.cancel();
        return std::optional<AppStatus>{};
    }
    auto& known = inner_.config.edit().serial_devices;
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
    // Unlike set_active_device_id, the metadata is overwritten with the board type and firmware
    // version the connected device reports.
    known.devices[device.id] = std::move(metadata);
    GLIMMERLY_TRY(persist_locked());
    return std::optional<AppStatus>{snapshot_locked()};
}

Result<AppStatus> AppRuntime::set_usb_light_settings(const std::string& light_id, UsbLightSettings settings) noexcept {
    // Checked before the lock, as is the colour normalisation; a failure of either returns with
    // nothing changed.
    if (light_id.empty()) {
        return fail_coded("invalid_args", "a light id is required");
    }
    settings.colours = GLIMMERLY_TRY(normalized_lamp_colours(std::move(settings.colours)));
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    const auto kept = inner_.config->usb_lights.find(light_id);
    // Wakes when the light had no settings yet or they differ from the normalised ones.
    notify.cancel_unless(kept == inner_.config->usb_lights.end() || !(kept->second == settings));
    inner_.config.edit().usb_lights[light_id] = std::move(settings);
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

bool AppRuntime::set_found_usb_lights(std::vector<FoundUsbLight> lights) noexcept {
    std::lock_guard lock(mutex_);
    // An equal list returns false; there is no notifier here, so any waking is left to the caller.
    if (inner_.usb_lights_found == lights) {
        return false;
    }
    inner_.usb_lights_found = std::move(lights);
    return true;
}

std::vector<FoundUsbLight> AppRuntime::found_usb_lights() const {
    std::lock_guard lock(mutex_);
    return inner_.usb_lights_found;
}

Done AppRuntime::flash_usb_light(const std::string& light_id, std::chrono::milliseconds length) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    // Only a light currently in the found list can flash.
    const bool found = std::any_of(inner_.usb_lights_found.begin(), inner_.usb_lights_found.end(),
                                   [&](const FoundUsbLight& light) { return light.id == light_id; });
    if (!found) {
        notify.cancel();
        return fail_coded("usb_light_not_found", "no USB light `" + light_id + "` is plugged in");
    }
    // Ends at now plus length; a second flash of the same light replaces the earlier end. Ended
    // entries stay in the map and are filtered out when read.
    inner_.usb_light_flashes[light_id] = clock_() + length;
    return {};
}

std::map<std::string, MonotonicTime> AppRuntime::usb_light_flashes(MonotonicTime now) const {
    std::lock_guard lock(mutex_);
    std::map<std::string, MonotonicTime> running;
    for (const auto& [id, until] : inner_.usb_light_flashes) {
        // Strictly later: a flash ending exactly at `now` counts as over.
        if (until > now) {
            running.emplace(id, until);
        }
    }
    return running;
}

Result<AppStatus> AppRuntime::set_mqtt(MqttEdit edit) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    if (!edit.password_given) {
        // Without a password in the edit the stored one is kept, or an empty one when there were
        // no MQTT settings.
        edit.settings.password = inner_.config->mqtt ? inner_.config->mqtt->password : std::string();
    }
    // Cleared before comparing and storing, so password_set never differs between the stored and
    // the edited settings.
    edit.settings.password_set.reset();
    notify.cancel_unless(inner_.config->mqtt != edit.settings);
    inner_.config.edit().mqtt = std::move(edit.settings);
    GLIMMERLY_TRY(persist_locked());
    return snapshot_locked();
}

std::optional<MqttSettings> AppRuntime::mqtt_settings() const {
    std::lock_guard lock(mutex_);
    return inner_.config->mqtt;
}

bool AppRuntime::set_mqtt_status(std::optional<MqttStatus> status) noexcept {
    std::lock_guard lock(mutex_);
    // Same report again returns false; no notifier, the caller decides whom to wake.
    if (inner_.mqtt_status == status) {
        return false;
    }
    inner_.mqtt_status = std::move(status);
    return true;
}

bool AppRuntime::set_followed_sessions(const std::string& machine, std::vector<Session> sessions) noexcept {
    NotifyOnExit notify(changes_);
    std::lock_guard lock(mutex_);
    const Following following = following_locked();
    const Session* top_before = inner_.sessions.most_urgent(following);
    // The state before the replacement is taken from the top followed session, idle when there is
    // none.
    const AgentState state_before = top_before ? top_before->state : AgentState::idle;
    const bool changed = inner_.sessions.replace_followed(machine, std::move(sessions), clock_());
    notify.cancel_unless(changed);
    // updated_at moves only when the list changed and the light's state differs; a swap between
    // sessions of equal state keeps the old time.
    if (changed && light_state_locked() != state_before) {
        inner_.updated_at = now_iso();
    }
    return changed;
}

OwnLight AppRuntime::own_light() const {
    std::lock_guard lock(mutex_);
    OwnLight own;
    own.following = following_locked();
    for (const Session* session : inner_.sessions.ordered(own.following)) {
        // An empty origin marks a session of this machine; sessions received from followed
        // machines are left out.
        if (session->key.origin.empty()) {
            own.sessions.push_back(*session);
        }
    }
    // A manual state gives the state but no agent; the sessions are still listed.
    if (inner_.manual) {
        own.state = inner_.manual->state;
        return own;
    }
    // The sessions are most urgent first, so the first followed one drives the light; with none,
    // the state stays idle and the agent empty.
    for (const Session& session : own.sessions) {
        if (own.following.covers(session.key.agent)) {
            own.state = session.state;
            own.agent = session.key.agent;
            break;
        }
    }
    return own;
}

}  // namespace glimmerly
