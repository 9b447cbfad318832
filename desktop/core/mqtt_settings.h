#pragma once

// The MQTT link's settings: where the broker is, how this machine is named
// there, what leaves the machine and which other machines the light follows.
// Absent from the settings file: no link at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json_read.h"

namespace glimmerly {

struct MqttSettings {
    bool enabled = true;
    // "mqtt://host[:port]" or "mqtts://host[:port]".
    std::string broker;
    std::string username;
    // In memory as typed; the settings file keeps it sealed.
    std::string password;
    std::string topic_prefix = "glimmerly";
    // Empty: the host name.
    std::string machine_name;
    // Off: only states and counts leave the machine, no projects or texts.
    bool publish_details = false;
    bool discovery = true;
    std::string discovery_prefix = "homeassistant";
    // Empty: the system's CA store.
    std::string ca_file;
    // Machine names, or "+" for every machine.
    std::vector<std::string> follow;
    // Only in copies that are shown (the status): the password is left out
    // and this tells whether one is kept.
    std::optional<bool> password_set;

    bool operator==(const MqttSettings&) const = default;
};

// The copy the page and GET /state see.
MqttSettings shown_mqtt_settings(const MqttSettings& settings);

struct BrokerAddress {
    bool tls = false;
    std::string host;
    std::uint16_t port = 1883;

    bool operator==(const BrokerAddress&) const = default;
};

Result<BrokerAddress> parse_broker_url(std::string_view url);

inline constexpr std::size_t kMaxMachineNameBytes = 64;
inline constexpr std::size_t kMaxFollowedMachines = 32;

// A name that can stand as one topic level: no '/', '+', '#', no control
// characters, valid UTF-8, 1 to 64 bytes.
Done validate_machine_name(std::string_view name);

// Everything but the machine name's default, which needs the host.
Done validate_mqtt_settings(const MqttSettings& settings);

// The page's or POST /config's edit: the settings, and whether it carried a
// password (without one, the kept password stays).
struct MqttEdit {
    MqttSettings settings;
    bool password_given = false;
};

template <class J>
void to_json(J& j, const MqttSettings& settings) {
    j = J::object();
    j["enabled"] = settings.enabled;
    j["broker"] = settings.broker;
    j["username"] = settings.username;
    if (settings.password_set) {
        j["passwordSet"] = *settings.password_set;
    } else {
        j["password"] = settings.password;
    }
    j["topicPrefix"] = settings.topic_prefix;
    j["machineName"] = settings.machine_name;
    j["publishDetails"] = settings.publish_details;
    j["discovery"] = settings.discovery;
    j["discoveryPrefix"] = settings.discovery_prefix;
    j["caFile"] = settings.ca_file;
    j["follow"] = settings.follow;
}

// Missing members take their defaults; "passwordSet" is read back only so
// that a status reads as it was written.
template <class J>
void from_json(const J& j, MqttSettings& settings) {
    if (!j.is_object()) {
        throw JsonReadError("mqtt must be an object");
    }
    settings = MqttSettings{};
    const auto text = [&j](const char* name, std::string& out) {
        if (const J* member = optional_member(j, name)) {
            out = read_string(*member, name);
        }
    };
    const auto flag = [&j](const char* name, bool& out) {
        if (const J* member = optional_member(j, name)) {
            out = read_bool(*member, name);
        }
    };
    flag("enabled", settings.enabled);
    text("broker", settings.broker);
    text("username", settings.username);
    text("password", settings.password);
    if (const J* set = optional_member(j, "passwordSet")) {
        settings.password_set = read_bool(*set, "passwordSet");
    }
    text("topicPrefix", settings.topic_prefix);
    text("machineName", settings.machine_name);
    flag("publishDetails", settings.publish_details);
    flag("discovery", settings.discovery);
    text("discoveryPrefix", settings.discovery_prefix);
    text("caFile", settings.ca_file);
    if (const J* follow = optional_member(j, "follow")) {
        if (!follow->is_array()) {
            throw JsonReadError("follow must be a list of machine names");
        }
        for (const auto& name : *follow) {
            settings.follow.push_back(read_string(name, "follow"));
        }
    }
}

// Reads and checks an edit; the error says what is wrong in words the page shows.
template <class J>
Result<MqttEdit> parse_mqtt_edit(const J& value) {
    MqttEdit edit;
    edit.settings = GLIMMERLY_TRY(parse_record<MqttSettings>(value));
    edit.settings.password_set.reset();
    edit.password_given = value.contains("password") && !value["password"].is_null();
    GLIMMERLY_TRY(validate_mqtt_settings(edit.settings));
    return edit;
}

}  // namespace glimmerly
