/*
 * Describes the animation a light device plays for each state as one of three shapes (steady,
 * pulsing or cycling through frames), and converts them to and from JSON for any JSON type J that
 * offers object(), array() and key/value iteration. from_json reads the "type" member first, then
 * requires only the members that shape needs. It throws JsonReadError on a missing member, a wrong
 * kind of value or an unknown type. to_json writes the same member names back, so a config
 * round-trips. Parsing checks shape, not ranges: an interval of 0 or an empty cycle list parses
 * here.
 */
#pragma once

// Per-state animations that the light device plays, and their validation.

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "error.h"
#include "json_read.h"
#include "light_frame.h"

namespace glimmerly {

// One frame held steady; it has no interval, so its JSON carries no intervalMs.
struct SolidAnimation {
    LightFrame lights;
    bool operator==(const SolidAnimation&) const = default;
};

// Shows the same frame at interval_ms, which JSON carries as intervalMs; the default of 0 lies
// below kMinIntervalMs.
struct PulseAnimation {
    std::uint64_t interval_ms = 0;
    LightFrame lights;
    bool operator==(const PulseAnimation&) const = default;
};

// Frames kept in the JSON list's order; parsing accepts any count, zero or more than
// kMaxCycleFrames included.
struct CycleAnimation {
    std::uint64_t interval_ms = 0;
    std::vector<LightFrame> frames;
    bool operator==(const CycleAnimation&) const = default;
};

// Tagged by the JSON member "type": "solid", "pulse" or "cycle".
struct DeviceAnimation {
    // Holds exactly one shape; the defaulted comparison calls two animations equal only when both
    // hold the same alternative with equal fields.
    std::variant<SolidAnimation, PulseAnimation, CycleAnimation> shape;
    bool operator==(const DeviceAnimation&) const = default;
};

struct DeviceAnimationConfig {
    // Parsed through read_unsigned as an unsigned byte.
    std::uint8_t protocol_version = 1;
    // Keyed by state text; unknown keys are representable so that validation
    // can name them.
    std::map<std::string, DeviceAnimation> animations;

    bool operator==(const DeviceAnimationConfig&) const = default;
};

// Interval bounds in milliseconds: 100 ms up to 60000 ms, one minute.
inline constexpr std::uint64_t kMinIntervalMs = 100;
inline constexpr std::uint64_t kMaxIntervalMs = 60000;
inline constexpr std::size_t kMaxCycleFrames = 8;

DeviceAnimationConfig default_animation_config();

Done validate_animation_config(const DeviceAnimationConfig& config);

template <class J>
void to_json(J& j, const DeviceAnimation& animation) {
    // Starting from a fresh object drops whatever j held before, so no member of an earlier shape
    // survives.
    j = J::object();
    std::visit(
        [&j](const auto& shape) {
            using T = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<T, SolidAnimation>) {
                j["type"] = "solid";
                j["lights"] = shape.lights;
            } else if constexpr (std::is_same_v<T, PulseAnimation>) {
                j["type"] = "pulse";
                j["intervalMs"] = shape.interval_ms;
                j["lights"] = shape.lights;
            } else {
                j["type"] = "cycle";
                j["intervalMs"] = shape.interval_ms;
                // Set to an empty array first, so a cycle with no frames still writes an empty
                // "frames" list rather than leaving the member out.
                j["frames"] = J::array();
                for (const auto& frame : shape.frames) {
                    j["frames"].push_back(frame);
                }
            }
        },
        animation.shape);
}

template <class J>
void from_json(const J& j, DeviceAnimation& animation) {
    // The tag decides which members are then required; members of other shapes are ignored, e.g. a
    // solid with an intervalMs parses and the interval is dropped.
    auto type = read_string(require_member(j, "type"), "type");
    if (type == "solid") {
        SolidAnimation solid;
        from_json(require_member(j, "lights"), solid.lights);
        animation.shape = solid;
    } else if (type == "pulse") {
        PulseAnimation pulse;
        pulse.interval_ms = read_unsigned<std::uint64_t>(require_member(j, "intervalMs"), "intervalMs");
        from_json(require_member(j, "lights"), pulse.lights);
        animation.shape = pulse;
    } else if (type == "cycle") {
        CycleAnimation cycle;
        cycle.interval_ms = read_unsigned<std::uint64_t>(require_member(j, "intervalMs"), "intervalMs");
        const J& frames = require_member(j, "frames");
        // require_member only proves presence; the kind is checked here so the error names
        // `frames` and the kind found.
        if (!frames.is_array()) {
            throw JsonReadError(std::string("invalid type: ") + frames.type_name() + " for `frames`, expected a list");
        }
        for (const auto& frame_json : frames) {
            LightFrame frame;
            from_json(frame_json, frame);
            cycle.frames.push_back(frame);
        }
        animation.shape = cycle;
    } else {
        throw JsonReadError("unknown variant `" + type + "`, expected one of `solid`, `pulse`, `cycle`");
    }
}

template <class J>
void to_json(J& j, const DeviceAnimationConfig& config) {
    j = J::object();
    j["protocolVersion"] = config.protocol_version;
    // Built apart and moved in at the end; std::map iteration writes the states in sorted key
    // order.
    J animations = J::object();
    for (const auto& [state, animation] : config.animations) {
        animations[state] = animation;
    }
    j["animations"] = std::move(animations);
}

template <class J>
void from_json(const J& j, DeviceAnimationConfig& config) {
    // protocolVersion is read first, so a document missing both members fails on protocolVersion.
    config.protocol_version =
        read_unsigned<std::uint8_t>(require_member(j, "protocolVersion"), "protocolVersion");
    const J& animations = require_member(j, "animations");
    if (!animations.is_object()) {
        throw JsonReadError(std::string("invalid type: ") + animations.type_name() +
                            " for `animations`, expected a map");
    }
    // Cleared so entries from an earlier value of config do not survive; if a later entry throws,
    // config is left with the entries read so far.
    config.animations.clear();
    for (auto it = animations.begin(); it != animations.end(); ++it) {
        DeviceAnimation animation;
        from_json(it.value(), animation);
        config.animations[it.key()] = animation;
    }
}

}  // namespace glimmerly
