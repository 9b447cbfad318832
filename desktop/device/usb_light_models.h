#pragma once

// The USB status lights people already own: which USB ids and product
// strings belong to which model, and the serial devices that are someone
// else's light and must not be greeted by our probe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace glimmerly {

enum class UsbLightModel : std::uint8_t {
    blink1,
    luxafor,
    kuando,
    embrava,
    blinkstick,
    muteme,
    delcom,
    fit_statusb,
};

// How the program reaches the light.
enum class LightTransport : std::uint8_t { hid, serial };

// What a device says about itself (hidapi's entry, or a listed serial port).
struct UsbDescription {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string product;
    std::string manufacturer;
};

struct IdentifiedLight {
    UsbLightModel model = UsbLightModel::blink1;
    std::string name;  // as the page shows it, e.g. "Luxafor Orb"

    bool operator==(const IdentifiedLight&) const = default;
};

// The model's key in settings and listings ("blink1", "kuando", ...).
std::string_view usb_light_model_key(UsbLightModel model);
LightTransport usb_light_transport(UsbLightModel model);

struct UsbIds {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
};
// Every USB id of a light driven over HID (the udev rule has a line for each).
std::vector<UsbIds> hid_light_ids();

// Nothing for a device that is not a light we drive.
std::optional<IdentifiedLight> identify_usb_light(const UsbDescription& device);

// A serial device that belongs to another light (MuteSync, Busy Tag, a
// fit-statUSB): the serial probe leaves it alone.
bool is_foreign_serial_light(std::uint16_t vendor_id, std::uint16_t product_id,
                             std::optional<std::string_view> manufacturer);

}  // namespace glimmerly
