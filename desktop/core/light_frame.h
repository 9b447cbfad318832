#pragma once

#include <cstdint>

#include "json_read.h"

namespace glimmerly {

// One picture of the three lamps: 1 on, 0 off. Other values are representable
// (they arrive from outside) and refused by animation validation.
struct LightFrame {
    std::uint8_t red = 0;
    std::uint8_t yellow = 0;
    std::uint8_t green = 0;

    bool operator==(const LightFrame&) const = default;
};

inline constexpr LightFrame kRedOnly{1, 0, 0};
inline constexpr LightFrame kYellowOnly{0, 1, 0};
inline constexpr LightFrame kGreenOnly{0, 0, 1};

template <class J>
void to_json(J& j, const LightFrame& frame) {
    j = J::object();
    j["red"] = frame.red;
    j["yellow"] = frame.yellow;
    j["green"] = frame.green;
}

template <class J>
void from_json(const J& j, LightFrame& frame) {
    frame.red = read_unsigned<std::uint8_t>(require_member(j, "red"), "red");
    frame.yellow = read_unsigned<std::uint8_t>(require_member(j, "yellow"), "yellow");
    frame.green = read_unsigned<std::uint8_t>(require_member(j, "green"), "green");
}

}  // namespace glimmerly
