#include "instance_name.h"

#include <array>

namespace glimmerly {

namespace {

// FNV-1a: short, stable across builds and platforms.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash) {
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

}  // namespace

std::string instance_name(std::string_view user, const std::optional<std::filesystem::path>& home,
                          std::uint16_t service_port) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Separated by a byte no part holds, so that ("ab", "c") and ("a", "bc") differ.
    hash = fnv1a(user, hash);
    hash = fnv1a(std::string_view("\0", 1), hash);
    const std::u8string home_text = home ? home->generic_u8string() : std::u8string();
    hash = fnv1a(std::string_view(reinterpret_cast<const char*>(home_text.data()), home_text.size()), hash);
    hash = fnv1a(std::string_view("\0", 1), hash);
    hash = fnv1a(std::to_string(service_port), hash);
    static constexpr std::array<char, 16> kHex{'0', '1', '2', '3', '4', '5', '6', '7',
                                               '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::string name = "GlimmerlyLight-";
    for (int shift = 60; shift >= 0; shift -= 4) {
        name += kHex[(hash >> shift) & 0xF];
    }
    return name;
}

}  // namespace glimmerly
