#include "serial_devices.h"

#include <array>

namespace glimmerly {

namespace {
constexpr std::array<std::string_view, 4> kBoardTexts{"esp8266", "esp32", "esp32c3", "unknown"};
}

std::string_view board_type_text(BoardType board) { return kBoardTexts.at(static_cast<std::size_t>(board)); }

std::optional<BoardType> parse_board_type(std::string_view text) {
    for (std::size_t i = 0; i < kBoardTexts.size(); ++i) {
        if (kBoardTexts[i] == text) {
            return static_cast<BoardType>(i);
        }
    }
    return std::nullopt;
}

Done validate_device_id(std::string_view id) {
    auto allowed = [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == ':' || c == '_';
    };
    bool valid = !id.empty();
    for (unsigned char c : id) {
        valid = valid && allowed(c);
    }
    if (!valid) {
        return fail("invalid device id: " + std::string(id));
    }
    return {};
}

}  // namespace glimmerly
