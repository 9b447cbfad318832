#include "port_discovery.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/path_text.h"
#include "probe.h"
#include "usb_light_models.h"

namespace glimmerly {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string default_display_name(std::string_view id) { return "Lumora Light " + std::string(id); }

const SerialDeviceMetadata* known_device(const AppStatus& status, const std::string& id) {
    const auto& devices = status.config->serial_devices.devices;
    auto it = devices.find(id);
    return it == devices.end() ? nullptr : &it->second;
}

// Name, remembered firmware and the allowed flag, from the settings.
void complete_from_settings(UsbDeviceInfo& record, const AppStatus& status) {
    record.display_name = default_display_name(record.hardware_id);
    if (const auto* known = known_device(status, record.hardware_id)) {
        if (known->display_name) {
            record.display_name = *known->display_name;
        }
        if (!record.firmware_version) {
            record.firmware_version = known->firmware_version;
        }
    }
    const auto& active = status.config->serial_devices.active_device_id;
    record.allowed = active && *active == record.hardware_id;
}

}  // namespace

bool is_display_serial_port(std::string_view name) {
    if (name.starts_with("/dev/tty.")) {
        return false;
    }
    std::string lowered = lower(name);
    return !contains(lowered, "bluetooth") && !contains(lowered, "debug-console");
}

bool is_windows_com_port(std::string_view path) {
    if (path.size() <= 3) {
        return false;
    }
    std::string upper(path);
    for (char& c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (!upper.starts_with("COM")) {
        return false;
    }
    return std::all_of(upper.begin() + 3, upper.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool serial_path_missing(const std::string& path) {
    if (is_windows_com_port(path)) {
        return false;
    }
    std::error_code error;
    auto status = std::filesystem::status(path_from_text(path), error);
    return error || status.type() == std::filesystem::file_type::not_found;
}

std::string usb_id_text(std::uint16_t id) {
    char text[5];
    std::snprintf(text, sizeof(text), "%04x", static_cast<unsigned>(id));
    return text;
}

int serial_port_score_from_usb_metadata(std::string_view name, std::optional<std::string_view> manufacturer,
                                        std::optional<std::string_view> vendor_id,
                                        std::optional<std::string_view> product_id) {
    const std::string n = lower(name);
    const std::string m = lower(manufacturer.value_or(""));
    const std::string v = lower(vendor_id.value_or(""));
    const std::string p = lower(product_id.value_or(""));
    if (contains(n, "bluetooth") || contains(n, "debug-console")) {
        return 0;
    }
    if (contains(m, "lg")) {
        return 0;
    }
    if (contains(n, "usbserial")) {
        return 100;
    }
    if (contains(n, "slab_usbtouart")) {
        return 90;
    }
    if (is_windows_com_port(n)) {
        return 50;
    }
    if (v == "1a86") {
        return p == "7523" ? 100 : 0;
    }
    if (v == "303a" || v == "10c4" || v == "0403") {
        return 90;
    }
    return 0;
}

bool is_other_makers_light(const ListedSerialPort& port) {
    return port.usb && is_foreign_serial_light(port.usb->vendor_id, port.usb->product_id, port.usb->manufacturer);
}

int serial_port_score_from_info(const ListedSerialPort& port) {
    if (is_other_makers_light(port)) {
        return 0;
    }
    if (port.usb) {
        std::optional<std::string_view> manufacturer;
        if (port.usb->manufacturer) {
            manufacturer = *port.usb->manufacturer;
        }
        return serial_port_score_from_usb_metadata(port.name, manufacturer, usb_id_text(port.usb->vendor_id),
                                                   usb_id_text(port.usb->product_id));
    }
    const std::string n = lower(port.name);
    int score = 0;
    if (is_windows_com_port(n)) {
        score += 50;
    }
    if (contains(n, "usbserial")) {
        score += 100;
    }
    if (contains(n, "slab_usbtouart")) {
        score += 90;
    }
    return score;
}

std::vector<ListedSerialPort> selection_candidates(const std::vector<ListedSerialPort>& ports) {
    std::vector<std::pair<int, ListedSerialPort>> scored;
    for (const auto& port : ports) {
        if (!is_display_serial_port(port.name)) {
            continue;
        }
        if (int score = serial_port_score_from_info(port); score > 0) {
            scored.emplace_back(score, port);
        }
    }
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ListedSerialPort> candidates;
    for (auto& [score, port] : scored) {
        candidates.push_back(std::move(port));
    }
    return candidates;
}

Result<SelectedDevice> select_serial_device(const std::optional<std::string>& active_device_id,
                                            const PortLister& list_ports, const DeviceProber& probe) {
    auto ports = list_ports();
    if (!ports) {
        return fail("unable to list serial ports", ports.error().cause.empty() ? ports.error().message
                                                                               : ports.error().cause);
    }
    auto candidates = selection_candidates(*ports);
    for (const auto& candidate : candidates) {
        auto device = probe(candidate.name, kSelectionProbeWindow);
        if (!device) {
            continue;
        }
        if (!active_device_id || device->id == *active_device_id) {
            return SelectedDevice{candidate.name, std::move(*device)};
        }
    }
    std::string names;
    for (const auto& candidate : candidates) {
        if (!names.empty()) {
            names += ", ";
        }
        names += candidate.name;
    }
    std::string message = "未找到 Glimmerly Light protocol 2 设备。可用端口: " + (names.empty() ? "无" : names) + ".";
    if (active_device_id) {
        message += " 当前设备: " + *active_device_id + ".";
    }
    return fail(message);
}

Result<SelectedDevice> select_serial_device(const std::optional<std::string>& active_device_id) {
    return select_serial_device(active_device_id, list_serial_ports, probe_device_info);
}

Result<std::vector<UsbDeviceInfo>> list_usb_devices_for_status(const AppStatus& status, const PortLister& list_ports,
                                                               const DeviceProber& probe) {
    auto ports = list_ports();
    if (!ports) {
        return fail("unable to list serial ports", ports.error().cause.empty() ? ports.error().message
                                                                               : ports.error().cause);
    }
    std::vector<UsbDeviceInfo> records;
    for (const auto& port : *ports) {
        if (!is_display_serial_port(port.name) || is_other_makers_light(port)) {
            continue;
        }
        auto device = probe(port.name, kListingProbeWindow);
        if (!device) {
            continue;
        }
        UsbDeviceInfo record{
            .path = port.name,
            .manufacturer = port.usb ? port.usb->manufacturer : std::nullopt,
            .vendor_id = port.usb ? std::optional(usb_id_text(port.usb->vendor_id)) : std::nullopt,
            .product_id = port.usb ? std::optional(usb_id_text(port.usb->product_id)) : std::nullopt,
            .board_type = device->board_type,
            .hardware_id = device->id,
            .display_name = {},
            .firmware_version = device->firmware_version,
        };
        complete_from_settings(record, status);
        records.push_back(std::move(record));
    }
    // The bridge's own port cannot be opened a second time; the status
    // stands in for it.
    const SerialStatus& serial = status.serial;
    if (serial.connected && serial.path && serial.device_id &&
        std::none_of(records.begin(), records.end(),
                     [&](const UsbDeviceInfo& record) { return record.path == *serial.path; })) {
        UsbDeviceInfo record;
        record.path = *serial.path;
        record.board_type = serial.board_type.value_or(BoardType::unknown);
        record.hardware_id = *serial.device_id;
        record.firmware_version = serial.firmware_version;
        complete_from_settings(record, status);
        records.push_back(std::move(record));
    }
    return records;
}

Result<std::vector<UsbDeviceInfo>> list_usb_devices_for_status(const AppStatus& status, std::stop_token stop) {
    return list_usb_devices_for_status(status, list_serial_ports,
                                       [stop](const std::string& path, std::chrono::milliseconds window) {
                                           return stop.stop_requested() ? std::nullopt
                                                                        : probe_device_info(path, window);
                                       });
}

Result<nlohmann::json> list_usb_devices_json(const AppStatus& status, std::stop_token stop) {
    const auto devices = GLIMMERLY_TRY(list_usb_devices_for_status(status, stop));
    nlohmann::json array = nlohmann::json::array();
    for (const auto& device : devices) {
        array.push_back(device);
    }
    return array;
}

}  // namespace glimmerly
