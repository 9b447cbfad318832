#include "status_text.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/reuse_pool.h"
#include "core/utf8.h"

namespace glimmerly {

namespace {

// Text that JSON takes as it stands: UTF-8 without quotes, backslashes or
// control characters. Everything else is left to nlohmann's writer, which
// escapes it or refuses it.
// Eight bytes at a time: a block of plain ASCII without quotes, backslashes
// or control characters needs no closer look.
bool plain_block(std::uint64_t block) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t v) { return ((v - ones) & ~v & highs) != 0; };
    const bool below_space = ((block - ones * 0x20) & ~block & highs) != 0;
    return (block & highs) == 0 && !below_space && !has_zero(block ^ (ones * '"')) && !has_zero(block ^ (ones * '\\'));
}

bool json_ready(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t block;
        std::memcpy(&block, text.data() + i, sizeof block);
        if (!plain_block(block)) {
            break;
        }
    }
    bool ascii = true;
    for (const char c : text.substr(i)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || byte < 0x20) {
            return false;
        }
        ascii = ascii && byte < 0x80;
    }
    return ascii || is_valid_utf8(text);
}

void put(std::string& out, std::string_view text) {
    if (json_ready(text)) {
        out += '"';
        out += text;
        out += '"';
    } else {
        out += nlohmann::json(text).dump();
    }
}

// Our own names, which JSON takes as they stand.
void put_name(std::string& out, std::string_view name) {
    out += '"';
    out += name;
    out += '"';
}

void put(std::string& out, AgentId agent) { put_name(out, agent_id_text(agent)); }
void put(std::string& out, AgentState state) { put_name(out, agent_state_text(state)); }
void put(std::string& out, BoardType board) { put_name(out, board_type_text(board)); }
void put(std::string& out, bool value) { out += value ? "true" : "false"; }
void put(std::string& out, std::uint32_t value) { out += std::to_string(value); }

// Small and seldom there: nlohmann's writer gives its text in sorted order.
void put(std::string& out, const MqttStatus& mqtt) { out += nlohmann::json(mqtt).dump(); }

template <class T>
void put(std::string& out, const std::optional<T>& value) {
    if (value) {
        put(out, *value);
    } else {
        out += "null";
    }
}

// The settings seldom change between two requests: their text is kept and
// reused while they stay the same.
struct ConfigText {
    std::optional<SharedConfig> config;
    std::string text;
};

void put(std::string& out, const SharedConfig& config) {
    static ReusePool<ConfigText> cache([] { return std::make_unique<ConfigText>(); });
    const auto kept = cache.lease();
    // The store hands out the very same settings until they change.
    if (!kept->config || !(*kept->config == config)) {
        std::string text = nlohmann::json(*config).dump();
        kept->config = config;
        kept->text = std::move(text);
    }
    out += kept->text;
}

template <class Record>
void put_members(std::string& out, const Record& record, SessionsMember sessions_member = SessionsMember::written);

void put(std::string& out, const SerialStatus& serial) { put_members(out, serial); }

void put(std::string& out, const std::vector<SessionStatus>& sessions) {
    out += '[';
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        if (i != 0) {
            out += ',';
        }
        put_members(out, sessions[i]);
    }
    out += ']';
}

// The members in the order nlohmann's writer gives (sorted names), so the
// text is the one `nlohmann::json(record).dump()` gives.
template <class Record>
void put_members(std::string& out, const Record& record, SessionsMember sessions_member) {
    char separator = '{';
    for_each_member_sorted(record, [&]<class T>(std::string_view name, const T& value) {
        if constexpr (std::is_same_v<T, std::vector<SessionStatus>>) {
            if (sessions_member == SessionsMember::left_out) {
                return;
            }
        }
        out += separator;
        separator = ',';
        out += '"';
        out += name;
        out += "\":";
        put(out, value);
    });
    out += '}';
}

}  // namespace

void append_status_json(std::string& out, const AppStatus& status, SessionsMember sessions_member) {
    const std::size_t sessions = sessions_member == SessionsMember::written ? status.sessions.size() : 0;
    out.reserve(out.size() + 2048 + status.message.size() + sessions * 256);
    put_members(out, status, sessions_member);
}

std::string status_json_text(const AppStatus& status, SessionsMember sessions_member) {
    std::string out;
    append_status_json(out, status, sessions_member);
    return out;
}

}  // namespace glimmerly
