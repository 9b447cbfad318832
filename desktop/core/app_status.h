#pragma once

// The status snapshot: what the page shows, what the service answers, what
// the bridge follows.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "agent.h"
#include "mqtt_status.h"
#include "serial_devices.h"
#include "service_config.h"

namespace glimmerly {

inline constexpr std::uint16_t kServicePort = 3218;
inline constexpr std::string_view kServiceUrl = "http://127.0.0.1:3218";

struct SerialStatus {
    bool connected = false;
    std::optional<std::string> path;
    std::optional<std::string> device_id;
    std::optional<BoardType> board_type;
    std::optional<std::string> firmware_version;
    std::optional<std::string> error;

    bool operator==(const SerialStatus&) const = default;
};

// One session as the page and the service show it.
struct SessionStatus {
    AgentId agent = AgentId::claude_code;
    std::string session_id;
    AgentState state = AgentState::idle;
    std::string message;
    // The agent's own text for the state (what it asks, its error), and its
    // own name for the session; plain text, nothing when it sent none.
    std::optional<std::string> detail;
    std::optional<std::string> title;
    std::optional<std::string> project;
    // Where the agent runs, when not on this machine.
    std::optional<std::string> machine;
    std::string updated_at;
    // Whether its agent is followed: only followed sessions drive the light.
    bool followed = true;
    // The session whose state the light shows now.
    bool drives_light = false;

    bool operator==(const SessionStatus&) const = default;
};

struct AppStatus {
    std::uint32_t version = 1;
    AgentId active_agent = AgentId::claude_code;
    AgentState state = AgentState::idle;
    std::string message;
    std::string updated_at;
    std::string service_url{kServiceUrl};
    SerialStatus serial;
    SharedConfig config;
    // Every live session: the followed ones first, each part most urgent first.
    std::vector<SessionStatus> sessions;
    // Nothing while MQTT is not set up.
    std::optional<MqttStatus> mqtt;

    bool operator==(const AppStatus&) const = default;
};

// Each record's members as JSON names them, each written down once, in the
// order the page's values keep. Both JSON writers walk these lists: `to_json`
// below (nlohmann's values, for the page) and `status_json_text` (the
// service's answers, written by hand for speed, in the sorted order that
// nlohmann's plain values give), so a new member is added here only.
template <class Record, class T>
struct JsonMember {
    std::string_view name;
    T Record::*pointer;
};

template <class Record>
struct JsonMembers;

template <>
struct JsonMembers<SerialStatus> {
    using R = SerialStatus;
    static constexpr std::tuple list{
        JsonMember<R, bool>{"connected", &R::connected},
        JsonMember<R, std::optional<std::string>>{"path", &R::path},
        JsonMember<R, std::optional<std::string>>{"deviceId", &R::device_id},
        JsonMember<R, std::optional<BoardType>>{"boardType", &R::board_type},
        JsonMember<R, std::optional<std::string>>{"firmwareVersion", &R::firmware_version},
        JsonMember<R, std::optional<std::string>>{"error", &R::error},
    };
};

template <>
struct JsonMembers<SessionStatus> {
    using R = SessionStatus;
    static constexpr std::tuple list{
        JsonMember<R, AgentId>{"agent", &R::agent},
        JsonMember<R, std::string>{"sessionId", &R::session_id},
        JsonMember<R, AgentState>{"state", &R::state},
        JsonMember<R, std::string>{"message", &R::message},
        JsonMember<R, std::optional<std::string>>{"detail", &R::detail},
        JsonMember<R, std::optional<std::string>>{"title", &R::title},
        JsonMember<R, std::optional<std::string>>{"project", &R::project},
        JsonMember<R, std::optional<std::string>>{"machine", &R::machine},
        JsonMember<R, std::string>{"updatedAt", &R::updated_at},
        JsonMember<R, bool>{"followed", &R::followed},
        JsonMember<R, bool>{"drivesLight", &R::drives_light},
    };
};

template <>
struct JsonMembers<AppStatus> {
    using R = AppStatus;
    static constexpr std::tuple list{
        JsonMember<R, std::uint32_t>{"version", &R::version},
        JsonMember<R, AgentId>{"activeAgent", &R::active_agent},
        JsonMember<R, AgentState>{"state", &R::state},
        JsonMember<R, std::string>{"message", &R::message},
        JsonMember<R, std::string>{"updatedAt", &R::updated_at},
        JsonMember<R, std::string>{"serviceUrl", &R::service_url},
        JsonMember<R, SerialStatus>{"serial", &R::serial},
        JsonMember<R, SharedConfig>{"config", &R::config},
        JsonMember<R, std::vector<SessionStatus>>{"sessions", &R::sessions},
        JsonMember<R, std::optional<MqttStatus>>{"mqtt", &R::mqtt},
    };
};

// The positions of a record's members in the order of their names, worked
// out when compiling.
template <class Record>
inline constexpr auto kSortedJsonMembers = [] {
    constexpr auto& list = JsonMembers<Record>::list;
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(list)>>;
    const auto names = std::apply([](const auto&... member) { return std::array{member.name...}; }, list);
    std::array<std::size_t, count> order{};
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = i;
    }
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
    return order;
}();

// Calls `visit(name, value)` for each member, in the listed order.
template <class Record, class F>
void for_each_member(const Record& record, F&& visit) {
    std::apply([&](const auto&... member) { (visit(member.name, record.*member.pointer), ...); },
               JsonMembers<Record>::list);
}

// The same, in the order of the names.
template <class Record, class F>
void for_each_member_sorted(const Record& record, F&& visit) {
    constexpr auto& list = JsonMembers<Record>::list;
    constexpr auto& order = kSortedJsonMembers<Record>;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::get<order[I]>(list).name, record.*std::get<order[I]>(list).pointer), ...);
    }(std::make_index_sequence<order.size()>{});
}

template <class J, class Record>
void members_to_json(J& j, const Record& record) {
    j = J::object();
    for_each_member(record, [&j]<class T>(std::string_view name, const T& value) {
        if constexpr (requires { value.has_value(); }) {
            j[name] = optional_to_json<J>(value);
        } else {
            j[name] = value;
        }
    });
}

template <class J>
void to_json(J& j, const SerialStatus& serial) {
    members_to_json(j, serial);
}

template <class J>
void from_json(const J& j, SerialStatus& serial) {
    serial.connected = read_bool(require_member(j, "connected"), "connected");
    serial.path = read_optional_string(j, "path");
    serial.device_id = read_optional_string(j, "deviceId");
    serial.board_type.reset();
    if (const J* board = optional_member(j, "boardType")) {
        BoardType parsed{};
        from_json(*board, parsed);
        serial.board_type = parsed;
    }
    serial.firmware_version = read_optional_string(j, "firmwareVersion");
    serial.error = read_optional_string(j, "error");
}

template <class J>
void to_json(J& j, const SessionStatus& session) {
    members_to_json(j, session);
}

template <class J>
void from_json(const J& j, SessionStatus& session) {
    from_json(require_member(j, "agent"), session.agent);
    session.session_id = read_string(require_member(j, "sessionId"), "sessionId");
    from_json(require_member(j, "state"), session.state);
    session.message = read_string(require_member(j, "message"), "message");
    session.detail = read_optional_string(j, "detail");
    session.title = read_optional_string(j, "title");
    session.project = read_optional_string(j, "project");
    session.machine = read_optional_string(j, "machine");
    session.updated_at = read_string(require_member(j, "updatedAt"), "updatedAt");
    session.followed = read_bool(require_member(j, "followed"), "followed");
    session.drives_light = read_bool(require_member(j, "drivesLight"), "drivesLight");
}

template <class J>
void to_json(J& j, const AppStatus& status) {
    members_to_json(j, status);
}

template <class J>
void from_json(const J& j, AppStatus& status) {
    status.version = read_unsigned<std::uint32_t>(require_member(j, "version"), "version");
    from_json(require_member(j, "activeAgent"), status.active_agent);
    from_json(require_member(j, "state"), status.state);
    status.message = read_string(require_member(j, "message"), "message");
    status.updated_at = read_string(require_member(j, "updatedAt"), "updatedAt");
    status.service_url = read_string(require_member(j, "serviceUrl"), "serviceUrl");
    from_json(require_member(j, "serial"), status.serial);
    from_json(require_member(j, "config"), status.config);
    status.sessions.clear();
    if (const J* sessions = optional_member(j, "sessions")) {
        if (!sessions->is_array()) {
            throw JsonReadError(std::string("invalid type: ") + sessions->type_name() + " for `sessions`, expected an array");
        }
        for (const auto& item : *sessions) {
            SessionStatus session;
            from_json(item, session);
            status.sessions.push_back(std::move(session));
        }
    }
    status.mqtt.reset();
    if (const J* mqtt = optional_member(j, "mqtt")) {
        MqttStatus parsed;
        from_json(*mqtt, parsed);
        status.mqtt = std::move(parsed);
    }
}

}  // namespace glimmerly
