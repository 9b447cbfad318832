#include "utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace glimmerly {

bool is_valid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        // ASCII, nearly all of what passes here, eight bytes at a time.
        while (end - p >= 8) {
            std::uint64_t block;
            std::memcpy(&block, p, sizeof block);
            if ((block & 0x8080808080808080ULL) != 0) {
                break;
            }
            p += 8;
        }
        if (p == end) {
            break;
        }
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int extra;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        if (end - p <= extra) {
            return false;
        }
        if (p[1] < lo || p[1] > hi) {
            return false;
        }
        for (int i = 2; i <= extra; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                return false;
            }
        }
        p += extra + 1;
    }
    return true;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return text;
    }
    std::size_t end = max_bytes;
    // Step back over continuation bytes to the start of the cut character.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return text.substr(0, end);
}

namespace {

std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    return lead < 0xF0 ? 3 : 4;
}

// The code point of one well-formed sequence.
char32_t decode(std::string_view sequence) {
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(sequence[i])); };
    switch (sequence.size()) {
        case 1:
            return byte(0);
        case 2:
            return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
        case 3:
            return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        default:
            return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// Eight bytes of printable ASCII (0x20 to 0x7e).
bool printable_block(const char* bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    std::uint64_t block;
    std::memcpy(&block, bytes, sizeof block);
    const bool below_space = ((block - ones * 0x20) & ~block & highs) != 0;
    const std::uint64_t del = block ^ (ones * 0x7f);
    const bool has_del = ((del - ones) & ~del & highs) != 0;
    return (block & highs) == 0 && !below_space && !has_del;
}

bool is_hidden_control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string plain_text(std::string_view text, std::size_t max_bytes, std::size_t max_chars) {
    if (!is_valid_utf8(text)) {
        return {};
    }
    std::string out;
    out.reserve(text.size() < max_bytes ? text.size() : max_bytes);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size() && chars < max_chars;) {
        // Printable ASCII, nearly all of what agents send, goes over a run
        // at a time.
        const std::size_t room = std::min(max_chars - chars, max_bytes - out.size());
        if (room == 0) {
            break;
        }
        const std::size_t stop = i + std::min(text.size() - i, room);
        std::size_t end = i;
        while (end + 8 <= stop && printable_block(text.data() + end)) {
            end += 8;
        }
        while (end < stop && text[end] >= 0x20 && text[end] < 0x7F) {
            ++end;
        }
        if (end > i) {
            out.append(text.substr(i, end - i));
            chars += end - i;
            i = end;
            continue;
        }
        const std::string_view sequence = text.substr(i, sequence_length(static_cast<unsigned char>(text[i])));
        i += sequence.size();
        const char32_t c = decode(sequence);
        if (c == '\t' || c == '\n' || c == '\r') {
            if (out.size() + 1 > max_bytes) break;
            out += ' ';
        } else if (!is_hidden_control(c)) {
            if (out.size() + sequence.size() > max_bytes) break;
            out += sequence;
        } else {
            continue;
        }
        ++chars;
    }
    return out;
}

}  // namespace glimmerly
