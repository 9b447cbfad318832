/*
 * Builds and reads the JSON that travels over MQTT: this machine's state summary and session list,
 * the discovery config and removal messages, and the parsing of followed machines' topics and
 * session lists. It also holds the small helpers these share: topic names, id-safe text, timestamp
 * conversion and reconnect backoff. Outgoing payloads use ordered_json, so their keys keep a fixed
 * order. Incoming payloads are size-checked, checked member by member for type and trimmed to the
 * local caps. Any failure yields an error instead of a partial list.
 */
#include "mqtt_payloads.h"

#include <algorithm>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "core/clock.h"
#include "core/utf8.h"

namespace glimmerly {

namespace {

using nlohmann::ordered_json;

// The caps this machine's own intake puts on the same texts.
constexpr std::size_t kMaxKeyBytes = 128;
constexpr std::size_t kMaxProjectBytes = 80;
constexpr std::size_t kMaxTitleChars = 100;
constexpr std::size_t kMaxDetailChars = 200;

}  // namespace

// Prefix "glimmerly" with machine "desk" gives "glimmerly/desk/state", "glimmerly/desk/sessions"
// and "glimmerly/desk/availability". Neither part is escaped.
MachineTopics machine_topics(std::string_view prefix, std::string_view machine) {
    const std::string base = std::string(prefix) + "/" + std::string(machine) + "/";
    return {base + "state", base + "sessions", base + "availability"};
}

// Counts only sessions whose agent the light follows. Two working sessions and one waiting session
// give "working":2,"waiting":1,"failed":0. The overall state and agent come from the light itself.
std::string state_payload(const OwnLight& light) {
    std::uint32_t working = 0;
    std::uint32_t waiting = 0;
    std::uint32_t failed = 0;
    for (const Session& session : light.sessions) {
        if (!light.following.covers(session.key.agent)) {
            continue;
        }
        working += session.state == AgentState::working;
        waiting += session.state == AgentState::waiting;
        failed += session.state == AgentState::error;
    }
    ordered_json j;
    j["state"] = agent_state_text(light.state);
    j["agent"] = light.agent ? ordered_json(agent_id_text(*light.agent)) : ordered_json(nullptr);
    j["working"] = working;
    j["waiting"] = waiting;
    j["failed"] = failed;
    return j.dump();
}

// Lists every session, followed or not. A session without a machine of its own takes this
// machine's name. Project, detail and title are added only when details are on, as null where
// absent.
std::string sessions_payload(const OwnLight& light, std::string_view machine, bool details) {
    ordered_json list = ordered_json::array();
    for (const Session& session : light.sessions) {
        ordered_json item;
        item["key"] = session.key.id;
        item["agent"] = agent_id_text(session.key.agent);
        item["state"] = agent_state_text(session.state);
        item["machine"] = session.machine.value_or(std::string(machine));
        // iso_to_epoch_ms gives 0 for a time it cannot read.
        item["updatedAt"] = iso_to_epoch_ms(session.updated_at);
        if (details) {
            const auto optional_text = [](const std::optional<std::string>& text) {
                return text ? ordered_json(*text) : ordered_json(nullptr);
            };
            item["project"] = optional_text(session.project);
            item["detail"] = optional_text(session.detail);
            item["title"] = optional_text(session.title);
        }
        list.push_back(std::move(item));
    }
    ordered_json j;
    j["machine"] = machine;
    j["sessions"] = std::move(list);
    // Texts from agents may not be UTF-8; the replacement keeps them out of harm.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

struct Entity {
    std::string_view component;
    std::string_view object;
    std::string_view name;
};

// Four entities per machine, all reading the one state topic. discovery_messages and
// discovery_removals walk this same table, so removal matches what was announced.
constexpr Entity kEntities[] = {
    {"sensor", "state", "State"},
    {"binary_sensor", "needs_you", "Needs you"},
    {"sensor", "working", "Working sessions"},
    {"sensor", "waiting", "Waiting sessions"},
};

// Prefix "disc" with machine "my pc" and the needs_you entity gives
// "disc/binary_sensor/glimmerly_my_pc/needs_you/config".
std::string discovery_topic(const MqttSettings& settings, std::string_view machine, const Entity& entity) {
    return settings.discovery_prefix + "/" + std::string(entity.component) + "/glimmerly_" + id_safe(machine) + "/" +
           std::string(entity.object) + "/config";
}

}  // namespace

// The four entities share one device block keyed by node, so they group under one device. The
// availability topic ties them to the retained online and offline messages.
std::vector<DiscoveryMessage> discovery_messages(const MqttSettings& settings, std::string_view machine) {
    const MachineTopics topics = machine_topics(settings.topic_prefix, machine);
    const std::string node = "glimmerly_" + id_safe(machine);
    ordered_json device;
    device["identifiers"] = ordered_json::array({node});
    device["name"] = "Glimmerly Light " + std::string(machine);
    device["manufacturer"] = "Glimmerly";
    device["model"] = "Glimmerly Light";
    std::vector<DiscoveryMessage> out;
    for (const Entity& entity : kEntities) {
        ordered_json j;
        j["name"] = entity.name;
        j["unique_id"] = node + "_" + std::string(entity.object);
        j["state_topic"] = topics.state;
        j["availability_topic"] = topics.availability;
        j["payload_available"] = kOnline;
        j["payload_not_available"] = kOffline;
        j["device"] = device;
        if (entity.object == "state") {
            j["device_class"] = "enum";
            ordered_json options = ordered_json::array();
            for (const AgentState state : kAllStates) {
                options.push_back(agent_state_text(state));
            }
            j["options"] = std::move(options);
            j["value_template"] = "{{ value_json.state }}";
        } else if (entity.object == "needs_you") {
            // On while any followed session is waiting or failed.
            j["value_template"] = "{{ 'ON' if value_json.waiting > 0 or value_json.failed > 0 else 'OFF' }}";
            j["payload_on"] = "ON";
            j["payload_off"] = "OFF";
        } else {
            j["state_class"] = "measurement";
            j["value_template"] = "{{ value_json." + std::string(entity.object) + " }}";
        }
        out.push_back({discovery_topic(settings, machine, entity), j.dump()});
    }
    return out;
}

// An empty retained payload on each config topic deletes the entity.
std::vector<DiscoveryMessage> discovery_removals(const MqttSettings& settings, std::string_view machine) {
    std::vector<DiscoveryMessage> out;
    for (const Entity& entity : kEntities) {
        out.push_back({discovery_topic(settings, machine, entity), std::string()});
    }
    return out;
}

// Accepts only <prefix>/<machine>/sessions or <prefix>/<machine>/availability. With prefix "g",
// "g/desk/sessions" gives desk; "g/desk/state", "g//sessions" and "gx/desk/sessions" give nothing.
// The first slash ends the machine, so "g/a/b/sessions" fails on the kind "b/sessions".
std::optional<FollowedMessage> parse_followed_topic(std::string_view prefix, std::string_view topic) {
    if (!topic.starts_with(prefix) || topic.size() <= prefix.size() || topic[prefix.size()] != '/') {
        return std::nullopt;
    }
    topic.remove_prefix(prefix.size() + 1);
    const auto slash = topic.find('/');
    if (slash == std::string_view::npos || slash == 0) {
        return std::nullopt;
    }
    const std::string_view kind = topic.substr(slash + 1);
    FollowedMessage message{std::string(topic.substr(0, slash)), FollowedTopic::sessions};
    if (kind == "availability") {
        message.kind = FollowedTopic::availability;
    } else if (kind != "sessions") {
        return std::nullopt;
    }
    return message;
}

namespace {

// Throws JsonReadError, which parse_followed_sessions catches, when the member is absent or of
// another type.
const nlohmann::json& member_of(const nlohmann::json& object, const char* name, nlohmann::json::value_t type) {
    const auto it = object.find(name);
    if (it == object.end() || it->type() != type) {
        throw JsonReadError(std::string("`") + name + "` is missing or of the wrong type");
    }
    return *it;
}

// An absent member, a null, or text that trims to nothing gives nullopt. A value that is not a
// string throws.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* name, std::size_t max_bytes,
                                         std::size_t max_chars) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    if (!it->is_string()) {
        throw JsonReadError(std::string("`") + name + "` is not text");
    }
    std::string text = plain_text(it->get_ref<const std::string&>(), max_bytes, max_chars);
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

}  // namespace

// The checks run in order: size, JSON object, a machine that matches the topic, the session list,
// the count, then each session. The first failure rejects the whole payload, so on_message never
// applies a half-read list.
Result<std::vector<Session>> parse_followed_sessions(std::string_view payload, std::string_view machine) {
    if (payload.size() > kMaxFollowedPayload) {
        return fail("the payload is larger than 64 KiB");
    }
    // Parses without exceptions; is_discarded marks text that is not JSON.
    const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return fail("the payload is not a JSON object");
    }
    using value_t = nlohmann::json::value_t;
    try {
        if (member_of(j, "machine", value_t::string).get_ref<const std::string&>() != machine) {
            return fail("the payload names another machine than its topic");
        }
        const auto sessions = j.find("sessions");
        if (sessions == j.end() || !sessions->is_array()) {
            return fail("the payload has no session list");
        }
        if (sessions->size() > kMaxSessions) {
            return fail("the payload lists more sessions than the light keeps");
        }
        std::vector<Session> out;
        out.reserve(sessions->size());
        for (const auto& item : *sessions) {
            if (!item.is_object()) {
                return fail("a session is not an object");
            }
            Session session;
            session.key.id = plain_text(member_of(item, "key", value_t::string).get_ref<const std::string&>(),
                                        kMaxKeyBytes);
            const auto agent =
                parse_agent_id(member_of(item, "agent", value_t::string).get_ref<const std::string&>());
            const auto state =
                parse_agent_state(member_of(item, "state", value_t::string).get_ref<const std::string&>());
            if (!agent || !state) {
                return fail("a session names an unknown agent or state");
            }
            const auto updated = item.find("updatedAt");
            // Negative or non-integer times are refused. The number is read as milliseconds since
            // the epoch.
            if (updated == item.end() || !updated->is_number_integer() || updated->get<std::int64_t>() < 0) {
                return fail("a session's updatedAt is not a time");
            }
            session.key.agent = *agent;
            session.state = *state;
            session.message = default_message(*agent, *state);
            // Listed under the machine that follows it, whatever host its agent runs on there.
            optional_text(item, "machine", kMaxMachineNameBytes, kMaxMachineNameBytes);
            session.machine = std::string(machine);
            session.project = optional_text(item, "project", kMaxProjectBytes, kMaxProjectBytes);
            // Byte caps of four times the character cap leave room for a full-length text made of
            // four-byte UTF-8 characters.
            session.detail = optional_text(item, "detail", kMaxDetailChars * 4, kMaxDetailChars);
            session.title = optional_text(item, "title", kMaxTitleChars * 4, kMaxTitleChars);
            session.updated_at = format_iso(std::chrono::system_clock::time_point(
                std::chrono::milliseconds(updated->get<std::int64_t>())));
            out.push_back(std::move(session));
        }
        return out;
    } catch (const JsonReadError& e) {
        return fail(std::string("a member does not read: ") + e.what());
    }
}

// Doubles from 1 s with each failure after the first and caps at 60 s. Failure 1 gives 1000 ms,
// failure 4 gives 8000 ms, and failure 7 or later gives 60000 ms. Jitter then takes off up to 20%,
// so 0.5 on 8000 gives 7200. Zero failures behaves like one. The loop stops at the cap, so the
// count cannot overflow the delay.
std::chrono::milliseconds reconnect_delay(unsigned failures, double jitter) {
    constexpr std::chrono::milliseconds kFirst{1000};
    constexpr std::chrono::milliseconds kLongest{60'000};
    auto delay = kFirst;
    for (unsigned i = 1; i < failures && delay < kLongest; ++i) {
        delay *= 2;
    }
    delay = std::min(delay, kLongest);
    jitter = std::clamp(jitter, 0.0, 1.0);
    return std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(delay.count()) * (1.0 - 0.2 * jitter)));
}

// Replaces each byte outside ASCII letters, digits, '_' and '-' with '_', one for one, so a
// multibyte UTF-8 character becomes several underscores. "My PC.local" gives "My_PC_local".
std::string id_safe(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                          c == '-';
        out += keep ? c : '_';
    }
    return out;
}

// Reads "YYYY-MM-DDTHH:MM:SS" as UTC, with an optional fraction, and ignores anything after that.
// Any unreadable or impossible date gives 0. Only the first three fraction digits count: ".5" adds
// 500 and ".123456" adds 123.
std::int64_t iso_to_epoch_ms(std::string_view text) {
    int year = 0;
    unsigned month = 0;
    unsigned day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int consumed = 0;
    const std::string copy(text);
    if (std::sscanf(copy.c_str(), "%4d-%2u-%2uT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                    &consumed) != 6) {
        return 0;
    }
    std::int64_t millis = 0;
    if (static_cast<std::size_t>(consumed) < copy.size() && copy[static_cast<std::size_t>(consumed)] == '.') {
        std::int64_t scale = 100;
        for (std::size_t i = static_cast<std::size_t>(consumed) + 1; i < copy.size() && copy[i] >= '0' && copy[i] <= '9';
             ++i) {
            millis += (copy[i] - '0') * scale;
            scale /= 10;
        }
    }
    // Catches dates that sscanf accepts but the calendar lacks, such as month 13 or February 30.
    const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
    if (!date.ok()) {
        return 0;
    }
    const auto since_epoch = std::chrono::sys_days(date).time_since_epoch() + std::chrono::hours(hour) +
                             std::chrono::minutes(minute) + std::chrono::seconds(second);
    return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count() + millis;
}

}  // namespace glimmerly
