#pragma once

// How the MQTT link fares, as the page and GET /state show it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_read.h"

namespace glimmerly {

enum class MqttLinkState : std::uint8_t { off, connecting, connected, error };

constexpr std::string_view mqtt_link_text(MqttLinkState state) {
    switch (state) {
        case MqttLinkState::connecting: return "connecting";
        case MqttLinkState::connected: return "connected";
        case MqttLinkState::error: return "error";
        case MqttLinkState::off: break;
    }
    return "off";
}

struct FollowedMachine {
    std::string machine;
    bool online = false;
    std::uint32_t sessions = 0;

    bool operator==(const FollowedMachine&) const = default;
};

struct MqttStatus {
    MqttLinkState link = MqttLinkState::off;
    // One line the user can act on; nothing while all is well.
    std::optional<std::string> error;
    std::string broker;
    std::string machine_name;
    std::vector<FollowedMachine> followed;
    // Payloads from other machines that were refused (too big, not the
    // expected form, too many sessions).
    std::uint64_t dropped_payloads = 0;

    bool operator==(const MqttStatus&) const = default;
};

template <class J>
void to_json(J& j, const FollowedMachine& machine) {
    j = J::object();
    j["machine"] = machine.machine;
    j["online"] = machine.online;
    j["sessions"] = machine.sessions;
}

template <class J>
void to_json(J& j, const MqttStatus& status) {
    j = J::object();
    j["link"] = mqtt_link_text(status.link);
    j["error"] = status.error ? J(*status.error) : J(nullptr);
    j["broker"] = status.broker;
    j["machineName"] = status.machine_name;
    j["followed"] = status.followed;
    j["droppedPayloads"] = status.dropped_payloads;
}

template <class J>
void from_json(const J& j, FollowedMachine& machine) {
    machine.machine = read_string(require_member(j, "machine"), "machine");
    machine.online = read_bool(require_member(j, "online"), "online");
    machine.sessions = read_unsigned<std::uint32_t>(require_member(j, "sessions"), "sessions");
}

template <class J>
void from_json(const J& j, MqttStatus& status) {
    const std::string link = read_string(require_member(j, "link"), "link");
    status.link = MqttLinkState::off;
    for (const auto state : {MqttLinkState::connecting, MqttLinkState::connected, MqttLinkState::error}) {
        if (link == mqtt_link_text(state)) {
            status.link = state;
        }
    }
    status.error = read_optional_string(j, "error");
    status.broker = read_string(require_member(j, "broker"), "broker");
    status.machine_name = read_string(require_member(j, "machineName"), "machineName");
    status.followed.clear();
    for (const auto& item : require_member(j, "followed")) {
        FollowedMachine machine;
        from_json(item, machine);
        status.followed.push_back(std::move(machine));
    }
    status.dropped_payloads = read_unsigned<std::uint64_t>(require_member(j, "droppedPayloads"), "droppedPayloads");
}

}  // namespace glimmerly
