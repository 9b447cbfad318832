#pragma once

// Paths as the program's UTF-8 text and back. On Windows a path is UTF-16
// underneath and its plain string() would go through the ANSI code page,
// which loses every character outside it (a Chinese user name, say).

#include <filesystem>
#include <string>
#include <string_view>

namespace glimmerly {

inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

}  // namespace glimmerly
