#pragma once

// What a light board does with the commands it receives: keeps the
// per-state animations and the current state, and says which lamps are lit
// at a given moment.

#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "core/animation.h"

namespace glimmerly::tools {

class LightModel {
public:
    LightModel();

    // Applies one received line; unknown lines are ignored like the board does.
    void apply(std::string_view line);

    LightFrame frame_at(std::chrono::milliseconds since_state) const;
    const std::string& state() const { return state_; }
    // "solid", "pulse" or "cycle" for the current state, "none" without one.
    std::string animation_kind() const;

private:
    std::map<std::string, DeviceAnimation> animations_;
    std::string state_ = "idle";
};

}  // namespace glimmerly::tools
