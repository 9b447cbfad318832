#include "light_model.h"

#include <sstream>
#include <vector>

namespace glimmerly::tools {

namespace {

std::vector<std::string> words(std::string_view line) {
    std::istringstream in{std::string(line)};
    std::vector<std::string> out;
    std::string word;
    while (in >> word) {
        out.push_back(word);
    }
    return out;
}

std::uint8_t lamp(const std::string& word) { return word == "1" ? 1 : 0; }

bool read_number(const std::string& word, std::uint64_t& value) {
    try {
        std::size_t used = 0;
        value = std::stoull(word, &used);
        return used == word.size();
    } catch (...) {
        return false;
    }
}

}  // namespace

LightModel::LightModel() : animations_(default_animation_config().animations) {}

void LightModel::apply(std::string_view line) {
    auto w = words(line);
    if (w.size() == 2 && w[0] == "STATE") {
        state_ = w[1];
        return;
    }
    if (w.size() < 2 || w[0] != "CFG") {
        return;
    }
    if (w[1] == "RESET") {
        animations_.clear();
        return;
    }
    if (w.size() < 3) {
        return;
    }
    const std::string& state = w[1];
    const std::string& kind = w[2];
    std::uint64_t interval = 0;
    if (kind == "SOLID" && w.size() == 6) {
        animations_[state] = {SolidAnimation{{lamp(w[3]), lamp(w[4]), lamp(w[5])}}};
    } else if (kind == "PULSE" && w.size() == 7 && read_number(w[3], interval)) {
        animations_[state] = {PulseAnimation{interval, {lamp(w[4]), lamp(w[5]), lamp(w[6])}}};
    } else if (kind == "CYCLE" && w.size() >= 5 && read_number(w[3], interval)) {
        CycleAnimation cycle{interval, {}};
        for (std::size_t i = 5; i < w.size(); ++i) {
            if (w[i].size() == 3) {
                cycle.frames.push_back({lamp(w[i].substr(0, 1)), lamp(w[i].substr(1, 1)), lamp(w[i].substr(2, 1))});
            }
        }
        animations_[state] = {std::move(cycle)};
    }
}

LightFrame LightModel::frame_at(std::chrono::milliseconds since_state) const {
    auto it = animations_.find(state_);
    if (it == animations_.end()) {
        return {};
    }
    const auto t = static_cast<std::uint64_t>(since_state.count());
    return std::visit(
        [t](const auto& shape) -> LightFrame {
            using T = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<T, SolidAnimation>) {
                return shape.lights;
            } else if constexpr (std::is_same_v<T, PulseAnimation>) {
                // Breathing, drawn as on for the first half of each interval.
                std::uint64_t interval = std::max<std::uint64_t>(shape.interval_ms, 1);
                return (t % interval) < interval / 2 ? shape.lights : LightFrame{};
            } else {
                if (shape.frames.empty()) {
                    return LightFrame{};
                }
                std::uint64_t interval = std::max<std::uint64_t>(shape.interval_ms, 1);
                return shape.frames[(t / interval) % shape.frames.size()];
            }
        },
        it->second.shape);
}

std::string LightModel::animation_kind() const {
    auto it = animations_.find(state_);
    if (it == animations_.end()) {
        return "none";
    }
    switch (it->second.shape.index()) {
        case 0:
            return "solid";
        case 1:
            return "pulse";
        default:
            return "cycle";
    }
}

}  // namespace glimmerly::tools
