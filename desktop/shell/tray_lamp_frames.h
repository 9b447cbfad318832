#pragma once

// What the tray's picture shows for the light's animation. The tray is a
// small picture the eye catches from the corner: a pulse shows its lamps lit
// (a breathing icon would redraw 25 times a second for nothing), and a cycle
// steps no faster than twice a second.

#include <chrono>
#include <optional>

#include "core/animation.h"
#include "core/light_frame.h"

namespace glimmerly {

// The shortest time a cycle's frame stays in the tray.
inline constexpr std::chrono::milliseconds kTrayFrameMin{500};

struct TrayLampSample {
    // Each lamp 1 (lit) or 0; values other than 1 count as unlit.
    LightFrame lamps;
    // Time since the start at which the picture changes next; nothing when it never will.
    std::optional<std::chrono::milliseconds> next_change;

    bool operator==(const TrayLampSample&) const = default;
};

// The lamps `since_start` into the animation.
TrayLampSample tray_lamps_at(const DeviceAnimation& animation, std::chrono::milliseconds since_start);

}  // namespace glimmerly
