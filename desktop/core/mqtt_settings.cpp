#include "mqtt_settings.h"

#include <charconv>

#include "utf8.h"

namespace glimmerly {

MqttSettings shown_mqtt_settings(const MqttSettings& settings) {
    MqttSettings shown = settings;
    shown.password_set = !settings.password.empty();
    shown.password.clear();
    return shown;
}

Result<BrokerAddress> parse_broker_url(std::string_view url) {
    BrokerAddress address;
    if (url.starts_with("mqtt://")) {
        url.remove_prefix(7);
    } else if (url.starts_with("mqtts://")) {
        url.remove_prefix(8);
        address.tls = true;
        address.port = 8883;
    } else {
        return fail("the broker must be an mqtt:// or mqtts:// address");
    }
    if (url.ends_with('/')) {
        url.remove_suffix(1);
    }
    if (url.find('@') != std::string_view::npos) {
        return fail("put the user name and password in their own fields, not in the broker address");
    }
    if (url.find_first_of("/?#") != std::string_view::npos) {
        return fail("the broker address takes a host and a port, nothing more");
    }
    std::string_view host = url;
    std::string_view port;
    if (url.starts_with('[')) {
        const auto close = url.find(']');
        if (close == std::string_view::npos) {
            return fail("the broker address has an unclosed [");
        }
        host = url.substr(1, close - 1);
        const auto rest = url.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return fail("the broker address has text after its host");
            }
            port = rest.substr(1);
        }
    } else if (const auto colon = url.rfind(':'); colon != std::string_view::npos) {
        host = url.substr(0, colon);
        port = url.substr(colon + 1);
    }
    if (host.empty()) {
        return fail("the broker address has no host");
    }
    for (const char c : host) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) {
            return fail("the broker's host has a space or a control character");
        }
    }
    address.host = std::string(host);
    if (!port.empty() || url.ends_with(':')) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
        if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
            return fail("the broker's port must be a number from 1 to 65535");
        }
        address.port = static_cast<std::uint16_t>(value);
    }
    return address;
}

namespace {

Done validate_topic_level(std::string_view text, std::string_view what) {
    if (text.empty() || text.size() > kMaxMachineNameBytes) {
        return fail(std::string(what) + " must be 1 to 64 bytes long");
    }
    if (!is_valid_utf8(text)) {
        return fail(std::string(what) + " is not UTF-8 text");
    }
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '+' || c == '#' || byte < 0x20 || byte == 0x7f) {
            return fail(std::string(what) + " may not hold /, +, # or control characters");
        }
    }
    return {};
}

}  // namespace

Done validate_machine_name(std::string_view name) { return validate_topic_level(name, "the machine name"); }

Done validate_mqtt_settings(const MqttSettings& settings) {
    if (settings.enabled || !settings.broker.empty()) {
        GLIMMERLY_TRY(parse_broker_url(settings.broker));
    }
    GLIMMERLY_TRY(validate_topic_level(settings.topic_prefix, "the topic prefix"));
    GLIMMERLY_TRY(validate_topic_level(settings.discovery_prefix, "the discovery prefix"));
    if (!settings.machine_name.empty()) {
        GLIMMERLY_TRY(validate_machine_name(settings.machine_name));
    }
    if (settings.follow.size() > kMaxFollowedMachines) {
        return fail("at most 32 machines can be followed");
    }
    for (const auto& name : settings.follow) {
        if (name == "+") {
            if (settings.follow.size() != 1) {
                return fail("\"+\" follows every machine and stands alone");
            }
            continue;
        }
        GLIMMERLY_TRY(validate_machine_name(name), "follow");
    }
    return {};
}

}  // namespace glimmerly
