#include "status_text.h"

#include <optional>

#include <nlohmann/json.hpp>

namespace glimmerly {

std::string status_json_text(const AppStatus& status) {
    // One cache per thread: the service thread is the one that matters.
    thread_local std::optional<ServiceConfig> cached_config;
    thread_local std::string cached_text;
    if (!cached_config || !(*cached_config == status.config)) {
        std::string text = nlohmann::json(status.config).dump();
        cached_config = status.config;
        cached_text = std::move(text);
    }

    // The status with settings that write short, then their real text put in
    // place of the short one. Members are sorted, so "config" follows
    // "activeAgent" and cannot be mistaken for text inside a string.
    thread_local AppStatus light = [] {
        AppStatus status;
        status.config.device_animation_config.animations.clear();
        return status;
    }();
    light.version = status.version;
    light.active_agent = status.active_agent;
    light.state = status.state;
    light.message = status.message;
    light.updated_at = status.updated_at;
    light.service_url = status.service_url;
    light.serial = status.serial;
    light.config.active_agent = status.config.active_agent;
    thread_local std::optional<AgentId> stand_in_agent;
    thread_local std::string stand_in;
    if (stand_in_agent != light.config.active_agent) {
        stand_in = "\"config\":" + nlohmann::json(light.config).dump();
        stand_in_agent = light.config.active_agent;
    }

    std::string text = nlohmann::json(light).dump();
    const auto at = text.find(stand_in);
    if (at == std::string::npos) {
        return nlohmann::json(status).dump();
    }
    text.replace(at + 9, stand_in.size() - 9, cached_text);
    return text;
}

}  // namespace glimmerly
