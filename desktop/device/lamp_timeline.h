#pragma once

// What our three lamps show at a moment of an animation, for the lights we
// animate ourselves (the serial light's firmware animates on its own), and
// how the lamps become a colour on a light with one RGB lamp.

#include <chrono>
#include <optional>

#include "core/animation.h"
#include "core/usb_lights.h"
#include "usb_light_encoders.h"

namespace glimmerly {

// A pulse is drawn at this pace at most (25 frames a second).
inline constexpr std::chrono::milliseconds kPulseFrame{40};
// Level of a pulse's lamps at the bottom of a breath, of 255: they dim, they
// never go out, as on the page's preview.
inline constexpr std::uint8_t kPulseFloor = 89;

struct LampSample {
    LampLevels lamps;
    // Time since the start at which the picture may change next; nothing
    // when it never will.
    std::optional<std::chrono::milliseconds> next_change;

    bool operator==(const LampSample&) const = default;
};

// The lamps `since_start` into the animation. A pulse starts bright and
// breathes once per interval, stepping on a 40 ms grid; a cycle shows frame
// after frame, one per interval.
LampSample lamps_at(const DeviceAnimation& animation, std::chrono::milliseconds since_start);

// Each lit lamp adds its colour in proportion to its level; two lamps at once
// mix (red and green make yellow), clamped at full.
Rgb mix_lamps(LampLevels lamps, const LampColours& colours);

// "#rrggbb" to a colour; black for anything else.
Rgb parse_lamp_colour(std::string_view text);

}  // namespace glimmerly
