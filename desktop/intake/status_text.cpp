#include "status_text.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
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
// Eight bytes at a time: a block without quotes, backslashes or control
// characters needs no closer look, whatever its high bits say; the UTF-8 of
// text that has any is checked once, as a whole.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

bool has_zero_byte(std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; }

bool needs_escape(std::uint64_t block) {
    const bool below_space = ((block - kOnes * 0x20) & ~block & kHighs) != 0;
    return below_space || has_zero_byte(block ^ (kOnes * '"')) || has_zero_byte(block ^ (kOnes * '\\'));
}

bool json_ready(std::string_view text) {
    std::uint64_t highs = 0;
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t block;
        std::memcpy(&block, text.data() + i, sizeof block);
        if (needs_escape(block)) {
            return false;
        }
        highs |= block & kHighs;
    }
    bool ascii = highs == 0;
    for (const char c : text.substr(i)) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || byte < 0x20) {
            return false;
        }
        ascii = ascii && byte < 0x80;
    }
    return ascii || is_valid_utf8(text);
}

// `parts` side by side at the end of `out`, in one append when they are short.
void append(std::string& out, std::initializer_list<std::string_view> parts) {
    char joined[256];
    std::size_t size = 0;
    for (const auto part : parts) {
        if (size + part.size() > sizeof joined) {
            for (const auto each : parts) {
                out += each;
            }
            return;
        }
        std::memcpy(joined + size, part.data(), part.size());
        size += part.size();
    }
    out.append(joined, size);
}

void put(std::string& out, std::string_view text) {
    if (json_ready(text)) {
        append(out, {"\"", text, "\""});
    } else {
        out += nlohmann::json(text).dump();
    }
}

// Our own names, which JSON takes as they stand.
void put_name(std::string& out, std::string_view name) { append(out, {"\"", name, "\""}); }

void put(std::string& out, AgentId agent) { put_name(out, agent_id_text(agent)); }
void put(std::string& out, AgentState state) { put_name(out, agent_state_text(state)); }
void put(std::string& out, BoardType board) { put_name(out, board_type_text(board)); }
void put(std::string& out, bool value) { out += value ? "true" : "false"; }
void put(std::string& out, std::uint32_t value) { out += std::to_string(value); }

template <class Record>
void put_members(std::string& out, const Record& record, SessionsMember sessions_member = SessionsMember::written);

// What seldom changes between two requests (the settings, the serial link,
// the MQTT link) keeps its text, reused while the value stays the same.
template <class T>
struct KeptText {
    std::optional<T> value;
    std::string text;
};

template <class T, class Write>
void put_kept(std::string& out, const T& value, Write write) {
    static ReusePool<KeptText<T>> cache([] { return std::make_unique<KeptText<T>>(); });
    const auto kept = cache.lease();
    if (!kept->value || !(*kept->value == value)) {
        std::string text;
        write(text, value);
        kept->value = value;
        kept->text = std::move(text);
    }
    out += kept->text;
}

// Small and seldom there: nlohmann's writer gives its text in sorted order.
void put(std::string& out, const MqttStatus& mqtt) {
    put_kept(out, mqtt, [](std::string& text, const MqttStatus& value) { text = nlohmann::json(value).dump(); });
}

// The store hands out the very same settings until they change.
void put(std::string& out, const SharedConfig& config) {
    put_kept(out, config, [](std::string& text, const SharedConfig& value) { text = nlohmann::json(*value).dump(); });
}

void put(std::string& out, const SerialStatus& serial) {
    put_kept(out, serial, [](std::string& text, const SerialStatus& value) { put_members(text, value); });
}

template <class T>
void put(std::string& out, const std::optional<T>& value) {
    if (value) {
        put(out, *value);
    } else {
        out += "null";
    }
}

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
// Each member's `,"name":`, in that order, made once.
template <class Record>
const auto& member_keys() {
    static const auto keys = [] {
        constexpr auto& list = JsonMembers<Record>::list;
        constexpr auto& order = kSortedJsonMembers<Record>;
        std::array<std::string, order.size()> texts;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((texts[I] = ",\"" + std::string(std::get<order[I]>(list).name) + "\":"), ...);
        }(std::make_index_sequence<order.size()>{});
        return texts;
    }();
    return keys;
}

template <class Record>
void put_members(std::string& out, const Record& record, SessionsMember sessions_member) {
    const auto& keys = member_keys<Record>();
    std::size_t index = 0;
    bool first = true;
    for_each_member_sorted(record, [&]<class T>(std::string_view, const T& value) {
        const std::string& key = keys[index++];
        if constexpr (std::is_same_v<T, std::vector<SessionStatus>>) {
            if (sessions_member == SessionsMember::left_out) {
                return;
            }
        }
        if (first) {
            out += '{';
            out.append(key, 1);
            first = false;
        } else {
            out += key;
        }
        put(out, value);
    });
    if (first) {
        out += '{';
    }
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
