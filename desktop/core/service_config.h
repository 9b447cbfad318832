#pragma once

// The settings that survive restarts: the content of "config.json".

#include "agent.h"
#include "animation.h"
#include "serial_devices.h"

namespace glimmerly {

struct ServiceConfig {
    AgentId active_agent = AgentId::claude_code;
    DeviceAnimationConfig device_animation_config = default_animation_config();
    SerialDevicesConfig serial_devices;
    // Every agent's events count, not only the active agent's. A new settings
    // file starts with it on; a file written before it existed reads as off.
    bool follow_all_agents = true;
    // The service also answers requests whose Host is "host.docker.internal"
    // with its port, so that agents in Docker Desktop's containers reach it.
    bool accept_container_host = false;

    bool operator==(const ServiceConfig&) const = default;
};

template <class J>
void to_json(J& j, const ServiceConfig& config) {
    j = J::object();
    j["activeAgent"] = config.active_agent;
    j["deviceAnimationConfig"] = config.device_animation_config;
    j["serialDevices"] = config.serial_devices;
    j["followAllAgents"] = config.follow_all_agents;
    j["acceptContainerHost"] = config.accept_container_host;
}

template <class J>
void from_json(const J& j, ServiceConfig& config) {
    from_json(require_member(j, "activeAgent"), config.active_agent);
    from_json(require_member(j, "deviceAnimationConfig"), config.device_animation_config);
    from_json(require_member(j, "serialDevices"), config.serial_devices);
    const J* follow = optional_member(j, "followAllAgents");
    config.follow_all_agents = follow != nullptr && read_bool(*follow, "followAllAgents");
    const J* container_host = optional_member(j, "acceptContainerHost");
    config.accept_container_host = container_host != nullptr && read_bool(*container_host, "acceptContainerHost");
}

}  // namespace glimmerly
