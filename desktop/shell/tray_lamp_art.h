#pragma once

// The tray's picture of the light: the three lamps, drawn by the program.

#include <cstdint>
#include <vector>

#include "core/light_frame.h"

namespace glimmerly {

// The lamps of `frame` in a square of `size` pixels: red, yellow and green
// from top to bottom in a dark housing, in the page's colours, unlit lamps
// dim. Straight (not premultiplied) RGBA, 8 bits each, row after row; empty
// for a size below 1.
std::vector<std::uint8_t> tray_lamp_rgba(LightFrame frame, int size);

}  // namespace glimmerly
