#pragma once

// The tray's picture when it shows the light: a dark housing with three
// lamps, red, yellow and green from the top, in the page's colours; an unlit
// lamp is a dim version of its colour. Pure drawing: the adapters turn the
// pixels into what their system wants.

#include <array>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/light_frame.h"

namespace glimmerly {

// The sizes a panel may ask for, HiDPI ones included.
inline constexpr std::array<int, 6> kTrayLampSizes{16, 22, 24, 32, 48, 64};

// `size` by `size` pixels, straight (not premultiplied) RGBA with 8 bits a
// channel, rows from the top. A lamp is lit when its value is 1.
std::vector<std::uint8_t> tray_lamp_rgba(LightFrame lamps, int size);

// Each (lamps, size) drawn once and kept: 8 lamp combinations at most.
class TrayLampArt {
public:
    const std::vector<std::uint8_t>& picture(LightFrame lamps, int size);
    // How many pictures were drawn so far.
    std::size_t drawn() const { return pictures_.size(); }

private:
    std::map<std::pair<unsigned, int>, std::vector<std::uint8_t>> pictures_;
};

// The lamps as three bits (red 4, yellow 2, green 1): a key for caches.
constexpr unsigned lamp_bits(const LightFrame& lamps) {
    return (lamps.red == 1 ? 4u : 0u) | (lamps.yellow == 1 ? 2u : 0u) | (lamps.green == 1 ? 1u : 0u);
}

}  // namespace glimmerly
