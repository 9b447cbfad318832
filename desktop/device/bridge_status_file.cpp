#include "bridge_status_file.h"

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/settings_file.h"

namespace glimmerly {

std::filesystem::path bridge_status_path(const std::optional<std::filesystem::path>& home) {
    return settings_folder(home) / "serial-bridge-status.json";
}

std::string bridge_status_text(const BridgeStatusFile& record) {
    nlohmann::ordered_json j = record;
    // Ids read from a device are not checked; never let one break the writer.
    return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Done write_bridge_status(const std::filesystem::path& file, const std::string& port_path, const DeviceInfo& device) {
    BridgeStatusFile record{port_path, device.id, device.board_type, device.firmware_version, now_iso()};
    return write_file_atomic(file, bridge_status_text(record));
}

}  // namespace glimmerly
