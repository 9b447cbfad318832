#include "serial_protocol.h"

#include <algorithm>
#include <cstdint>
#include <variant>

#include "core/agent.h"

namespace glimmerly {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Utf8Step {
    std::size_t length = 0;  // bytes taken; a broken sequence is taken up to the first byte that breaks it
    bool valid = false;
    char32_t code = 0;
};

Utf8Step utf8_step(std::string_view s) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(0);
    std::size_t length = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (b0 < 0x80) {
        return {1, true, b0};
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
        value = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        value = b0 & 0x0F;
        low = b0 == 0xE0 ? 0xA0 : 0x80;
        high = b0 == 0xED ? 0x9F : 0xBF;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        value = b0 & 0x07;
        low = b0 == 0xF0 ? 0x90 : 0x80;
        high = b0 == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {1, false, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) {
            return {i, false, 0};
        }
        unsigned char b = byte(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF)) {
            return {i, false, 0};
        }
        value = (value << 6) | (b & 0x3F);
    }
    return {length, true, value};
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    while (i < line.size()) {
        Utf8Step step = utf8_step(line.substr(i));
        bool space = step.valid && is_unicode_space(step.code);
        if (space) {
            if (start != std::string_view::npos) {
                words.push_back(line.substr(start, i - start));
                start = std::string_view::npos;
            }
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += step.length;
    }
    if (start != std::string_view::npos) {
        words.push_back(line.substr(start));
    }
    return words;
}

void append_lamp(std::string& line, std::uint8_t value) { line += value == 1 ? '1' : '0'; }

void append_lamps(std::string& line, const LightFrame& frame, bool spaced) {
    if (spaced) {
        line += ' ';
    }
    append_lamp(line, frame.red);
    if (spaced) {
        line += ' ';
    }
    append_lamp(line, frame.yellow);
    if (spaced) {
        line += ' ';
    }
    append_lamp(line, frame.green);
}

std::uint64_t clamp_interval(std::uint64_t interval_ms) {
    return std::clamp(interval_ms, kMinIntervalMs, kMaxIntervalMs);
}

std::string animation_command(std::string_view state, const DeviceAnimation& animation) {
    std::string line = "CFG " + std::string(state);
    std::visit(
        [&line](const auto& shape) {
            using T = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<T, SolidAnimation>) {
                line += " SOLID";
                append_lamps(line, shape.lights, true);
            } else if constexpr (std::is_same_v<T, PulseAnimation>) {
                line += " PULSE " + std::to_string(clamp_interval(shape.interval_ms));
                append_lamps(line, shape.lights, true);
            } else {
                std::size_t count = std::min(shape.frames.size(), kMaxCycleFrames);
                line += " CYCLE " + std::to_string(clamp_interval(shape.interval_ms)) + " " + std::to_string(count);
                for (std::size_t i = 0; i < count; ++i) {
                    line += ' ';
                    append_lamps(line, shape.frames[i], false);
                }
            }
        },
        animation.shape);
    return line;
}

}  // namespace

std::optional<std::string> token_from_hello(std::string_view line, std::string_view key) {
    auto words = split_words(line);
    auto it = std::find(words.begin(), words.end(), key);
    if (it == words.end() || std::next(it) == words.end()) {
        return std::nullopt;
    }
    return std::string(*std::next(it));
}

BoardType board_type_from_hello(std::string_view line, std::string_view device_id) {
    if (auto hardware = token_from_hello(line, "HARDWARE")) {
        if (auto board = parse_board_type(*hardware)) {
            return *board;
        }
    }
    if (device_id.starts_with("esp8266-")) {
        return BoardType::esp8266;
    }
    if (device_id.starts_with("esp32c3-")) {
        return BoardType::esp32c3;
    }
    if (device_id.starts_with("esp32-")) {
        return BoardType::esp32;
    }
    return BoardType::unknown;
}

std::optional<DeviceInfo> device_info_from_hello_line(std::string_view line) {
    if (line.find("OK") == std::string_view::npos || line.find("PROTOCOL 2") == std::string_view::npos ||
        line.find("CONFIG 1") == std::string_view::npos) {
        return std::nullopt;
    }
    auto id = token_from_hello(line, "DEVICE");
    if (!id) {
        return std::nullopt;
    }
    DeviceInfo info;
    info.board_type = board_type_from_hello(line, *id);
    info.firmware_version = token_from_hello(line, "FW");
    info.id = std::move(*id);
    return info;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        Utf8Step step = utf8_step(bytes.substr(i));
        if (step.valid) {
            text.append(bytes.substr(i, step.length));
        } else {
            text.append(kReplacement);
        }
        i += step.length;
    }
    return text;
}

std::optional<DeviceInfo> HelloReplyScanner::feed(std::string_view bytes) {
    text_ += decode_utf8_lossy(bytes);
    // Finished lines that did not qualify never will; test only what is new.
    std::string_view rest = std::string_view(text_).substr(tested_);
    while (true) {
        std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        if (auto info = device_info_from_hello_line(line)) {
            return info;
        }
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        rest.remove_prefix(end + 1);
        tested_ += end + 1;
    }
}

std::string serial_state_command_for_status(const AppStatus& status) {
    return "STATE " + std::string(agent_state_text(status.state));
}

std::vector<std::string> serial_animation_config_commands(const std::map<std::string, DeviceAnimation>& animations) {
    std::vector<std::string> lines{"CFG RESET"};
    for (AgentState state : kAllStates) {
        std::string_view name = agent_state_text(state);
        auto it = animations.find(std::string(name));
        if (it != animations.end()) {
            lines.push_back(animation_command(name, it->second));
        }
    }
    lines.push_back("CFG SAVE");
    return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            text += '\n';
        }
        text += lines[i];
    }
    return text;
}

}  // namespace glimmerly
