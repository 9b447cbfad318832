#pragma once

// Known light devices: the allow list, the active device and what is
// remembered of each device; plus a device's identity as it reports it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json_read.h"

namespace glimmerly {

enum class BoardType : std::uint8_t { esp8266 = 0, esp32, esp32c3, unknown };

std::string_view board_type_text(BoardType board);
std::optional<BoardType> parse_board_type(std::string_view text);

struct SerialDeviceMetadata {
    std::string hardware_id;
    std::optional<std::string> display_name;
    std::optional<BoardType> board_type;
    std::optional<std::string> firmware_version;
    std::optional<std::string> last_seen_at;

    bool operator==(const SerialDeviceMetadata&) const = default;
};

struct SerialDevicesConfig {
    std::vector<std::string> allow_list;
    std::optional<std::string> active_device_id;
    std::map<std::string, SerialDeviceMetadata> devices;

    bool operator==(const SerialDevicesConfig&) const = default;
};

// A device's identity as read from its greeting reply.
struct DeviceInfo {
    std::string id;
    std::optional<std::string> firmware_version;
    BoardType board_type = BoardType::unknown;

    bool operator==(const DeviceInfo&) const = default;
};

// Non-empty; ASCII letters, digits and "-", ".", ":", "_" only.
Done validate_device_id(std::string_view id);

template <class J>
void to_json(J& j, BoardType board) {
    j = std::string(board_type_text(board));
}

template <class J>
void from_json(const J& j, BoardType& board) {
    auto text = read_string(j, "boardType");
    auto parsed = parse_board_type(text);
    if (!parsed) {
        throw JsonReadError("unknown variant `" + text + "`, expected one of `esp8266`, `esp32`, `esp32c3`, `unknown`");
    }
    board = *parsed;
}

template <class J, class T>
J optional_to_json(const std::optional<T>& value) {
    if (!value) {
        return J(nullptr);
    }
    return J(*value);
}

template <class J>
void to_json(J& j, const SerialDeviceMetadata& device) {
    j = J::object();
    j["hardwareId"] = device.hardware_id;
    j["displayName"] = optional_to_json<J>(device.display_name);
    j["boardType"] = optional_to_json<J>(device.board_type);
    j["firmwareVersion"] = optional_to_json<J>(device.firmware_version);
    j["lastSeenAt"] = optional_to_json<J>(device.last_seen_at);
}

template <class J>
void from_json(const J& j, SerialDeviceMetadata& device) {
    device.hardware_id = read_string(require_member(j, "hardwareId"), "hardwareId");
    device.display_name = read_optional_string(j, "displayName");
    device.board_type.reset();
    if (const J* board = optional_member(j, "boardType")) {
        BoardType parsed{};
        from_json(*board, parsed);
        device.board_type = parsed;
    }
    device.firmware_version = read_optional_string(j, "firmwareVersion");
    device.last_seen_at = read_optional_string(j, "lastSeenAt");
}

template <class J>
void to_json(J& j, const SerialDevicesConfig& config) {
    j = J::object();
    j["allowList"] = J::array();
    for (const auto& id : config.allow_list) {
        j["allowList"].push_back(id);
    }
    j["activeDeviceId"] = optional_to_json<J>(config.active_device_id);
    J devices = J::object();
    for (const auto& [id, device] : config.devices) {
        devices[id] = device;
    }
    j["devices"] = std::move(devices);
}

template <class J>
void from_json(const J& j, SerialDevicesConfig& config) {
    const J& allow = require_member(j, "allowList");
    if (!allow.is_array()) {
        throw JsonReadError(std::string("invalid type: ") + allow.type_name() + " for `allowList`, expected a list");
    }
    config.allow_list.clear();
    for (const auto& id : allow) {
        config.allow_list.push_back(read_string(id, "allowList"));
    }
    config.active_device_id = read_optional_string(j, "activeDeviceId");
    const J& devices = require_member(j, "devices");
    if (!devices.is_object()) {
        throw JsonReadError(std::string("invalid type: ") + devices.type_name() + " for `devices`, expected a map");
    }
    config.devices.clear();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        SerialDeviceMetadata device;
        from_json(it.value(), device);
        config.devices[it.key()] = std::move(device);
    }
}

}  // namespace glimmerly
