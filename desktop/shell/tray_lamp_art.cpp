#include "tray_lamp_art.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace glimmerly {

namespace {

struct Colour {
    float r, g, b;
};

// The page's lamp colours (style.css), and the housing's.
constexpr Colour kRed{0xe5, 0x39, 0x35};
constexpr Colour kYellow{0xf6, 0xc3, 0x43};
constexpr Colour kGreen{0x33, 0xa8, 0x52};
constexpr Colour kHousing{0x26, 0x2b, 0x31};
// How much of its colour an unlit lamp keeps against the housing.
constexpr float kUnlit = 0.28F;

Colour mix(Colour a, Colour b, float t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// How much of the pixel centred at distance `d` lies inside an edge at `radius` (a one-pixel ramp).
float coverage(float d, float radius) { return std::clamp(radius - d + 0.5F, 0.0F, 1.0F); }

}  // namespace

std::vector<std::uint8_t> tray_lamp_rgba(LightFrame frame, int size) {
    if (size < 1) {
        return {};
    }
    const float s = static_cast<float>(size);
    const float cell = s / 3.0F;
    const float centre_x = s / 2.0F;
    // A capsule as wide as a lamp's cell, the full height.
    const float housing_radius = cell / 2.0F;
    const float lamp_radius = cell * 0.36F;
    const std::array<Colour, 3> lit{kRed, kYellow, kGreen};
    const std::array<bool, 3> on{frame.red != 0, frame.yellow != 0, frame.green != 0};

    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const float px = static_cast<float>(x) + 0.5F;
            const float py = static_cast<float>(y) + 0.5F;
            // Distance to the capsule's spine.
            const float spine_y = std::clamp(py, housing_radius, s - housing_radius);
            const float alpha = coverage(std::hypot(px - centre_x, py - spine_y), housing_radius);
            if (alpha <= 0.0F) {
                continue;
            }
            Colour colour = kHousing;
            for (std::size_t lamp = 0; lamp < 3; ++lamp) {
                const float centre_y = cell * (static_cast<float>(lamp) + 0.5F);
                const float inside = coverage(std::hypot(px - centre_x, py - centre_y), lamp_radius);
                if (inside > 0.0F) {
                    const Colour face = on[lamp] ? lit[lamp] : mix(kHousing, lit[lamp], kUnlit);
                    colour = mix(colour, face, inside);
                }
            }
            const std::size_t at =
                (static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)) * 4;
            rgba[at] = static_cast<std::uint8_t>(std::lround(colour.r));
            rgba[at + 1] = static_cast<std::uint8_t>(std::lround(colour.g));
            rgba[at + 2] = static_cast<std::uint8_t>(std::lround(colour.b));
            rgba[at + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0F));
        }
    }
    return rgba;
}

}  // namespace glimmerly
