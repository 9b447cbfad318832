#include "tray_lamp_frames.h"

#include <algorithm>
#include <cstdint>
#include <variant>

namespace glimmerly {

namespace {

using std::chrono::milliseconds;

LightFrame lit(const LightFrame& frame) {
    return LightFrame{static_cast<std::uint8_t>(frame.red == 1 ? 1 : 0),
                      static_cast<std::uint8_t>(frame.yellow == 1 ? 1 : 0),
                      static_cast<std::uint8_t>(frame.green == 1 ? 1 : 0)};
}

TrayLampSample cycle_at(const CycleAnimation& cycle, milliseconds since) {
    if (cycle.frames.empty()) {
        return {LightFrame{}, std::nullopt};
    }
    if (cycle.frames.size() == 1) {
        return {lit(cycle.frames.front()), std::nullopt};
    }
    // A hand-written file may hold an interval of 0; the tray's floor covers it.
    const std::int64_t interval =
        static_cast<std::int64_t>(std::clamp<std::uint64_t>(cycle.interval_ms, kTrayFrameMin.count(), kMaxIntervalMs));
    const std::int64_t step = since.count() / interval;
    const auto& frame = cycle.frames[static_cast<std::size_t>(step) % cycle.frames.size()];
    return {lit(frame), milliseconds((step + 1) * interval)};
}

}  // namespace

TrayLampSample tray_lamps_at(const DeviceAnimation& animation, milliseconds since_start) {
    since_start = std::max(since_start, milliseconds{0});
    return std::visit(
        [&](const auto& shape) -> TrayLampSample {
            using T = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<T, CycleAnimation>) {
                return cycle_at(shape, since_start);
            } else {
                return {lit(shape.lights), std::nullopt};
            }
        },
        animation.shape);
}

}  // namespace glimmerly
