#pragma once

// The settings that survive restarts: the content of "config.json".

#include <memory>

#include "agent.h"
#include "animation.h"
#include "mqtt_settings.h"
#include "serial_devices.h"
#include "usb_lights.h"

namespace glimmerly {

// Which session changes the desktop announces with a notification.
struct DesktopNotificationChoice {
    bool waiting = false;
    bool error = false;
    bool completed = false;

    bool any() const { return waiting || error || completed; }
    bool operator==(const DesktopNotificationChoice&) const = default;
};

template <class J>
void to_json(J& j, const DesktopNotificationChoice& choice) {
    j = J::object();
    j["waiting"] = choice.waiting;
    j["error"] = choice.error;
    j["completed"] = choice.completed;
}

// Missing members read as off, so that a file from before a member existed loads.
template <class J>
void from_json(const J& j, DesktopNotificationChoice& choice) {
    if (!j.is_object()) {
        throw JsonReadError("notifications must be an object");
    }
    const auto flag = [&j](const char* name) {
        const J* member = optional_member(j, name);
        return member != nullptr && read_bool(*member, name);
    };
    choice = {flag("waiting"), flag("error"), flag("completed")};
}

struct ServiceConfig {
    AgentId active_agent = AgentId::claude_code;
    DeviceAnimationConfig device_animation_config = default_animation_config();
    SerialDevicesConfig serial_devices;
    // Every agent's events count, not only the active agent's. A new settings
    // file starts with it on; a file written before it existed reads as off.
    bool follow_all_agents = true;
    // The USB lights people already own; a light missing here is on, with
    // the default colours.
    UsbLightsConfig usb_lights;
    // The service also answers requests whose Host is "host.docker.internal"
    // with its port, so that agents in Docker Desktop's containers reach it.
    bool accept_container_host = false;
    // The user finished or skipped the guide: it no longer opens by itself.
    bool guide_skipped = false;
    // The tray's picture shows the light's lamps instead of the fixed icon.
    bool tray_icon_follows_light = false;
    DesktopNotificationChoice notifications;
    // Nothing: no MQTT link.
    std::optional<MqttSettings> mqtt;

    bool operator==(const ServiceConfig&) const = default;
};

template <class J>
void to_json(J& j, const ServiceConfig& config) {
    j = J::object();
    j["activeAgent"] = config.active_agent;
    j["deviceAnimationConfig"] = config.device_animation_config;
    j["serialDevices"] = config.serial_devices;
    j["followAllAgents"] = config.follow_all_agents;
    J lights = J::object();
    for (const auto& [id, light] : config.usb_lights) {
        lights[id] = light;
    }
    j["usbLights"] = std::move(lights);
    j["acceptContainerHost"] = config.accept_container_host;
    j["guideSkipped"] = config.guide_skipped;
    j["trayIconFollowsLight"] = config.tray_icon_follows_light;
    j["notifications"] = config.notifications;
    if (config.mqtt) {
        j["mqtt"] = *config.mqtt;
    }
}

template <class J>
void from_json(const J& j, ServiceConfig& config) {
    from_json(require_member(j, "activeAgent"), config.active_agent);
    from_json(require_member(j, "deviceAnimationConfig"), config.device_animation_config);
    from_json(require_member(j, "serialDevices"), config.serial_devices);
    const J* follow = optional_member(j, "followAllAgents");
    config.follow_all_agents = follow != nullptr && read_bool(*follow, "followAllAgents");
    config.usb_lights.clear();
    // A light's entry that does not read is dropped (the light falls back to
    // its defaults) rather than costing the user every other setting.
    const J* lights = optional_member(j, "usbLights");
    if (lights != nullptr && lights->is_object()) {
        for (auto it = lights->begin(); it != lights->end(); ++it) {
            try {
                UsbLightSettings light;
                from_json(it.value(), light);
                config.usb_lights[it.key()] = std::move(light);
            } catch (const JsonReadError&) {
            }
        }
    }
    const J* container_host = optional_member(j, "acceptContainerHost");
    config.accept_container_host = container_host != nullptr && read_bool(*container_host, "acceptContainerHost");
    const J* guide_skipped = optional_member(j, "guideSkipped");
    config.guide_skipped = guide_skipped != nullptr && read_bool(*guide_skipped, "guideSkipped");
    const J* tray_icon = optional_member(j, "trayIconFollowsLight");
    config.tray_icon_follows_light = tray_icon != nullptr && read_bool(*tray_icon, "trayIconFollowsLight");
    config.notifications = {};
    if (const J* notifications = optional_member(j, "notifications")) {
        from_json(*notifications, config.notifications);
    }
    config.mqtt.reset();
    if (const J* mqtt = optional_member(j, "mqtt")) {
        MqttSettings settings;
        from_json(*mqtt, settings);
        config.mqtt = std::move(settings);
    }
}

// The settings as the store and its snapshots hold them: shared and never
// changed in place (a change makes a copy of its own first), so that a
// snapshot (one per hook) costs no copy of every animation, and a snapshot
// read on another thread never sees its settings change.
class SharedConfig {
public:
    // The defaults, one copy for every status made without settings.
    SharedConfig() : config_(defaults()) {}
    SharedConfig(ServiceConfig config) : config_(std::make_shared<ServiceConfig>(std::move(config))) {}

    const ServiceConfig& operator*() const { return *config_; }
    const ServiceConfig* operator->() const { return config_.get(); }

    // A copy of the settings, now these settings' own, to change. Settings
    // change seldom; a count of holders would not say whether another
    // thread is still reading them.
    ServiceConfig& edit() {
        config_ = std::make_shared<ServiceConfig>(*config_);
        return *config_;
    }

    // The very same settings, not only equal ones.
    bool same_as(const SharedConfig& other) const { return config_ == other.config_; }

    bool operator==(const SharedConfig& other) const { return same_as(other) || *config_ == *other.config_; }
    bool operator==(const ServiceConfig& other) const { return *config_ == other; }

private:
    static const std::shared_ptr<ServiceConfig>& defaults() {
        static const auto shared = std::make_shared<ServiceConfig>();
        return shared;
    }

    std::shared_ptr<ServiceConfig> config_;
};

template <class J>
void to_json(J& j, const SharedConfig& config) {
    to_json(j, *config);
}

template <class J>
void from_json(const J& j, SharedConfig& config) {
    ServiceConfig read;
    from_json(j, read);
    config = SharedConfig(std::move(read));
}

}  // namespace glimmerly
