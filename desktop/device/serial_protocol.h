#pragma once

// The text spoken on the light's serial line: the greeting and the reply it
// expects, the STATE and CFG commands. Everything here is pure.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/animation.h"
#include "core/app_status.h"
#include "core/serial_devices.h"

namespace glimmerly {

inline constexpr std::string_view kHelloCommand = "HELLO";
inline constexpr std::string_view kDeactivateConfigCommand = "CFG offline SOLID 0 0 0";
inline constexpr std::string_view kDeactivateStateCommand = "STATE offline";

// The word after the first whole-word occurrence of `key`, splitting at any
// Unicode white space.
std::optional<std::string> token_from_hello(std::string_view line, std::string_view key);

// HARDWARE decides when it names a known board, else the device id's prefix.
BoardType board_type_from_hello(std::string_view line, std::string_view device_id);

// The identity in a reply line, or nothing when the line does not qualify
// (needs "OK", "PROTOCOL 2", "CONFIG 1" and a DEVICE word).
std::optional<DeviceInfo> device_info_from_hello_line(std::string_view line);

// Bytes to text, one read at a time: invalid UTF-8 becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Collects the pieces of a greeting reply and tests its lines as they grow.
class HelloReplyScanner {
public:
    // Adds the bytes of one read; gives the device once a line qualifies.
    std::optional<DeviceInfo> feed(std::string_view bytes);

private:
    std::string text_;
    std::size_t tested_ = 0;  // start of the line still open
};

std::string serial_state_command_for_status(const AppStatus& status);

// "CFG RESET", one line per configured state in state order, "CFG SAVE".
std::vector<std::string> serial_animation_config_commands(const std::map<std::string, DeviceAnimation>& animations);

// The lines joined with line feeds, the form in which a batch is compared.
std::string join_lines(const std::vector<std::string>& lines);

}  // namespace glimmerly
