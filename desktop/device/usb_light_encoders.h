#pragma once

// Colour (or lamps) to the exact bytes a model wants. HID reports start with
// their report id, 0x00 when the device has none: hidapi wants it there on
// every system (Linux drops it; Windows fails silently without it).

#include <cstdint>
#include <vector>

#include "usb_light_models.h"

namespace glimmerly {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const Rgb&) const = default;
};

// Levels of our three lamps, 0 (dark) to 255 (full).
struct LampLevels {
    std::uint8_t red = 0;
    std::uint8_t yellow = 0;
    std::uint8_t green = 0;

    bool operator==(const LampLevels&) const = default;
};

enum class ReportKind : std::uint8_t {
    feature,  // hid_send_feature_report
    output,   // hid_write
    serial,   // bytes on a serial port
};

struct LightReport {
    ReportKind kind = ReportKind::output;
    std::vector<std::uint8_t> bytes;

    bool operator==(const LightReport&) const = default;
};

// One RGB colour on the whole light. MuteMe knows eight colours: each
// channel is on from half brightness. Delcom has no RGB lamp (see
// encode_delcom_lamps).
LightReport encode_colour(UsbLightModel model, Rgb colour);

// Delcom 907241: green, red and yellow are real lamps; a lamp is lit from
// half brightness.
LightReport encode_delcom_lamps(LampLevels lamps);

// Kuando: a 64-byte program whose step 0 is a keep-alive; the light goes
// dark about 15 s after the last one.
LightReport kuando_keep_alive();

// Kuando's checksum: the big-endian sum of bytes 0-61 of the 64-byte
// program, in bytes 62-63.
void kuando_seal(std::vector<std::uint8_t>& program);

}  // namespace glimmerly
