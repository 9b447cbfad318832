#pragma once

// The USB status lights people already own, as the settings remember them
// (per light: on or off, and the colour each of our three lamps becomes) and
// as the device thread last found them plugged in.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "json_read.h"

namespace glimmerly {

// The colours our red, yellow and green lamps become on a light that has
// one RGB lamp; "#rrggbb", lower case.
struct LampColours {
    std::string red = "#ff0000";
    std::string yellow = "#ffbf00";
    std::string green = "#00ff00";

    bool operator==(const LampColours&) const = default;
};

struct UsbLightSettings {
    // A light that is plugged in shows the state unless the user said no.
    bool enabled = true;
    LampColours colours;

    bool operator==(const UsbLightSettings&) const = default;
};

// Keyed by the light's id (see FoundUsbLight::id).
using UsbLightsConfig = std::map<std::string, UsbLightSettings>;

// A light the device thread has open (or could not open) right now.
struct FoundUsbLight {
    // "vvvv:pppp" plus ":serial" when the light reports one; "#2", "#3" for
    // further lights of the same kind without a serial number.
    std::string id;
    std::string model;  // the model's key, e.g. "kuando"
    std::string name;   // what the page shows, e.g. "Kuando Busylight Omega"
    std::string vendor_id;
    std::string product_id;
    std::optional<std::string> error;

    bool operator==(const FoundUsbLight&) const = default;
};

// "#" and six hex digits.
bool is_lamp_colour(std::string_view text);
// Refuses a colour that is not "#rrggbb"; stores it in lower case.
Result<LampColours> normalized_lamp_colours(LampColours colours);

template <class J>
void to_json(J& j, const LampColours& colours) {
    j = J::object();
    j["red"] = colours.red;
    j["yellow"] = colours.yellow;
    j["green"] = colours.green;
}

template <class J>
void from_json(const J& j, LampColours& colours) {
    colours.red = read_string(require_member(j, "red"), "red");
    colours.yellow = read_string(require_member(j, "yellow"), "yellow");
    colours.green = read_string(require_member(j, "green"), "green");
    for (const auto* text : {&colours.red, &colours.yellow, &colours.green}) {
        if (!is_lamp_colour(*text)) {
            throw JsonReadError("invalid lamp colour `" + *text + "`, expected #rrggbb");
        }
    }
}

template <class J>
void to_json(J& j, const UsbLightSettings& light) {
    j = J::object();
    j["enabled"] = light.enabled;
    j["colours"] = light.colours;
}

template <class J>
void from_json(const J& j, UsbLightSettings& light) {
    light.enabled = read_bool(require_member(j, "enabled"), "enabled");
    from_json(require_member(j, "colours"), light.colours);
}

template <class J>
void to_json(J& j, const FoundUsbLight& light) {
    j = J::object();
    j["id"] = light.id;
    j["model"] = light.model;
    j["name"] = light.name;
    j["vendorId"] = light.vendor_id;
    j["productId"] = light.product_id;
    j["error"] = light.error ? J(*light.error) : J(nullptr);
}

}  // namespace glimmerly
