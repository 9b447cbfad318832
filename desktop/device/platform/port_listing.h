#pragma once

// The serial ports the system lists: a name (the path to open) and, for USB
// ports, the vendor and product ids and the manufacturer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace glimmerly {

struct UsbPortDetails {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::optional<std::string> manufacturer;

    bool operator==(const UsbPortDetails&) const = default;
};

struct ListedSerialPort {
    std::string name;
    std::optional<UsbPortDetails> usb;  // absent for Bluetooth, PCI and unknown ports

    bool operator==(const ListedSerialPort&) const = default;
};

// How long a listing of the system's ports may be reused while nothing under
// /dev came or went (Linux).
inline constexpr std::chrono::seconds kSerialPortListReuse{30};

// Development setting: comma-separated paths listed as extra Espressif USB
// ports, so that a virtual light can stand in for the board.
inline constexpr const char* kExtraSerialPortsVariable = "GLIMMERLY_EXTRA_SERIAL_PORTS";

std::vector<ListedSerialPort> extra_serial_ports(std::string_view list);

// `ports`, then the extra ports the environment names.
std::vector<ListedSerialPort> with_extra_serial_ports(std::vector<ListedSerialPort> ports);

// The system's ports in the library's order, then the extra ports.
Result<std::vector<ListedSerialPort>> list_serial_ports();

}  // namespace glimmerly
