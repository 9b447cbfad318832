#include "lamp_timeline.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>

namespace glimmerly {

namespace {

using std::chrono::milliseconds;

LampLevels levels(const LightFrame& frame, std::uint8_t level) {
    return LampLevels{static_cast<std::uint8_t>(frame.red == 1 ? level : 0),
                      static_cast<std::uint8_t>(frame.yellow == 1 ? level : 0),
                      static_cast<std::uint8_t>(frame.green == 1 ? level : 0)};
}

bool any_lit(const LightFrame& frame) { return frame.red == 1 || frame.yellow == 1 || frame.green == 1; }

// Guards against an interval of 0 from a file written by hand.
std::int64_t interval_of(std::uint64_t interval_ms) {
    return static_cast<std::int64_t>(std::clamp<std::uint64_t>(interval_ms, kMinIntervalMs, kMaxIntervalMs));
}

LampSample pulse_at(const PulseAnimation& pulse, milliseconds since) {
    if (!any_lit(pulse.lights)) {
        return {levels(pulse.lights, 0), std::nullopt};
    }
    const std::int64_t period = interval_of(pulse.interval_ms);
    const std::int64_t frame = since.count() / kPulseFrame.count();
    const std::int64_t at = (frame * kPulseFrame.count()) % period;
    // Bright at the start of a breath, dimmest halfway.
    const double phase = static_cast<double>(at) / static_cast<double>(period);
    const double depth = (1.0 + std::cos(2.0 * std::numbers::pi * phase)) / 2.0;
    const double level = kPulseFloor + (255.0 - kPulseFloor) * depth;
    return {levels(pulse.lights, static_cast<std::uint8_t>(std::lround(level))),
            milliseconds((frame + 1) * kPulseFrame.count())};
}

LampSample cycle_at(const CycleAnimation& cycle, milliseconds since) {
    if (cycle.frames.empty()) {
        return {LampLevels{}, std::nullopt};
    }
    if (cycle.frames.size() == 1) {
        return {levels(cycle.frames.front(), 255), std::nullopt};
    }
    const std::int64_t interval = interval_of(cycle.interval_ms);
    const std::int64_t step = since.count() / interval;
    const auto& frame = cycle.frames[static_cast<std::size_t>(step) % cycle.frames.size()];
    return {levels(frame, 255), milliseconds((step + 1) * interval)};
}

}  // namespace

LampSample lamps_at(const DeviceAnimation& animation, milliseconds since_start) {
    since_start = std::max(since_start, milliseconds{0});
    return std::visit(
        [&](const auto& shape) -> LampSample {
            using T = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<T, SolidAnimation>) {
                return {levels(shape.lights, 255), std::nullopt};
            } else if constexpr (std::is_same_v<T, PulseAnimation>) {
                return pulse_at(shape, since_start);
            } else {
                return cycle_at(shape, since_start);
            }
        },
        animation.shape);
}

Rgb parse_lamp_colour(std::string_view text) {
    if (!is_lamp_colour(text)) {
        return {};
    }
    unsigned value = 0;
    std::from_chars(text.data() + 1, text.data() + text.size(), value, 16);
    return Rgb{static_cast<std::uint8_t>((value >> 16) & 0xff), static_cast<std::uint8_t>((value >> 8) & 0xff),
               static_cast<std::uint8_t>(value & 0xff)};
}

Rgb mix_lamps(LampLevels lamps, const LampColours& colours) {
    unsigned r = 0;
    unsigned g = 0;
    unsigned b = 0;
    auto add = [&](std::uint8_t level, std::string_view text) {
        const Rgb c = parse_lamp_colour(text);
        r += (c.red * level + 127) / 255;
        g += (c.green * level + 127) / 255;
        b += (c.blue * level + 127) / 255;
    };
    add(lamps.red, colours.red);
    add(lamps.yellow, colours.yellow);
    add(lamps.green, colours.green);
    return Rgb{static_cast<std::uint8_t>(std::min(r, 255U)), static_cast<std::uint8_t>(std::min(g, 255U)),
               static_cast<std::uint8_t>(std::min(b, 255U))};
}

}  // namespace glimmerly
