#include "tray_lamp_art.h"

#include <algorithm>
#include <cmath>

namespace glimmerly {

namespace {

struct Colour {
    double r, g, b;
};

// The page's --lamp-red, --lamp-yellow and --lamp-green.
constexpr std::array<Colour, 3> kLampColours{{{0xe5, 0x39, 0x35}, {0xf6, 0xc3, 0x43}, {0x33, 0xa8, 0x52}}};
constexpr Colour kHousing{0x2b, 0x2f, 0x36};
// How much of its colour an unlit lamp keeps over the housing.
constexpr double kUnlitShare = 0.3;

// In units of the picture's side.
constexpr double kHousingLeft = 0.22;
constexpr double kHousingRight = 0.78;
constexpr double kHousingCorner = 0.16;
constexpr double kLampRadius = 0.14;
constexpr std::array<double, 3> kLampCentres{0.185, 0.5, 0.815};
// Samples per pixel along each axis: enough for smooth edges at 16 px.
constexpr int kSamples = 4;

bool in_housing(double x, double y) {
    if (x < kHousingLeft || x > kHousingRight || y < 0.0 || y > 1.0) {
        return false;
    }
    const double dx = std::max({kHousingLeft + kHousingCorner - x, 0.0, x - (kHousingRight - kHousingCorner)});
    const double dy = std::max({kHousingCorner - y, 0.0, y - (1.0 - kHousingCorner)});
    return dx * dx + dy * dy <= kHousingCorner * kHousingCorner;
}

// Which lamp covers the point, if any.
int lamp_at(double x, double y) {
    for (int i = 0; i < 3; ++i) {
        const double dx = x - 0.5;
        const double dy = y - kLampCentres[static_cast<std::size_t>(i)];
        if (dx * dx + dy * dy <= kLampRadius * kLampRadius) {
            return i;
        }
    }
    return -1;
}

Colour lamp_colour(int lamp, bool on) {
    const Colour& c = kLampColours[static_cast<std::size_t>(lamp)];
    if (on) {
        return c;
    }
    const auto dim = [](double lamp_part, double housing_part) {
        return housing_part + (lamp_part - housing_part) * kUnlitShare;
    };
    return {dim(c.r, kHousing.r), dim(c.g, kHousing.g), dim(c.b, kHousing.b)};
}

std::uint8_t channel(double value) { return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

std::vector<std::uint8_t> tray_lamp_rgba(LightFrame lamps, int size) {
    size = std::max(size, 1);
    const std::array<bool, 3> on{lamps.red == 1, lamps.yellow == 1, lamps.green == 1};
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4);
    const double step = 1.0 / (static_cast<double>(size) * kSamples);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            // Premultiplied sums over the pixel's samples.
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double x = (px * kSamples + sx + 0.5) * step;
                    const double y = (py * kSamples + sy + 0.5) * step;
                    if (!in_housing(x, y)) {
                        continue;
                    }
                    const int lamp = lamp_at(x, y);
                    const Colour c = lamp < 0 ? kHousing : lamp_colour(lamp, on[static_cast<std::size_t>(lamp)]);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    a += 1;
                }
            }
            std::uint8_t* out = pixels.data() + (static_cast<std::size_t>(py) * size + px) * 4;
            if (a > 0) {
                out[0] = channel(r / a);
                out[1] = channel(g / a);
                out[2] = channel(b / a);
                out[3] = channel(255.0 * a / (kSamples * kSamples));
            }
        }
    }
    return pixels;
}

const std::vector<std::uint8_t>& TrayLampArt::picture(LightFrame lamps, int size) {
    const auto key = std::pair{lamp_bits(lamps), size};
    auto it = pictures_.find(key);
    if (it == pictures_.end()) {
        it = pictures_.emplace(key, tray_lamp_rgba(lamps, size)).first;
    }
    return it->second;
}

}  // namespace glimmerly
