#pragma once

// "serial-bridge-status.json": which device the bridge holds, for tools
// outside the program. Never read back.

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/serial_devices.h"

namespace glimmerly {

struct BridgeStatusFile {
    std::string path;
    std::string hardware_id;
    BoardType board_type = BoardType::unknown;
    std::optional<std::string> firmware_version;
    std::string updated_at;

    bool operator==(const BridgeStatusFile&) const = default;
};

// Beside the settings: <home>/.glimmerly-light/serial-bridge-status.json.
std::filesystem::path bridge_status_path(const std::optional<std::filesystem::path>& home);

std::string bridge_status_text(const BridgeStatusFile& record);

// Creates the folder, then replaces the whole file.
Done write_bridge_status(const std::filesystem::path& file, const std::string& port_path, const DeviceInfo& device);

template <class J>
void to_json(J& j, const BridgeStatusFile& record) {
    j = J::object();
    j["path"] = record.path;
    j["hardwareId"] = record.hardware_id;
    j["boardType"] = record.board_type;
    j["firmwareVersion"] = optional_to_json<J>(record.firmware_version);
    j["updatedAt"] = record.updated_at;
}

}  // namespace glimmerly
