#pragma once

// What goes over the broker, as pure functions: topic names, this
// machine's state and sessions, Home Assistant's discovery messages, the
// check of what other machines send, and the reconnect delay.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_runtime.h"
#include "core/error.h"
#include "core/mqtt_settings.h"

namespace glimmerly {

// "<prefix>/<machine>/state" and the like.
struct MachineTopics {
    std::string state;
    std::string sessions;
    std::string availability;

    bool operator==(const MachineTopics&) const = default;
};
MachineTopics machine_topics(std::string_view prefix, std::string_view machine);

inline constexpr std::string_view kOnline = "online";
inline constexpr std::string_view kOffline = "offline";

// {"state","agent","working","waiting","failed"}: the counts are of this
// machine's followed sessions.
std::string state_payload(const OwnLight& light);

// {"machine","sessions":[{"key","agent","state","machine","updatedAt"}]};
// "project", "detail" and "title" only with `details`.
std::string sessions_payload(const OwnLight& light, std::string_view machine, bool details);

// One retained discovery message: its topic and its JSON text (empty to
// remove the entity).
struct DiscoveryMessage {
    std::string topic;
    std::string payload;
};

// The device for this machine with its four entities: the state (enum), "needs
// you" (binary), the working and the waiting counts.
std::vector<DiscoveryMessage> discovery_messages(const MqttSettings& settings, std::string_view machine);
// The same topics with empty payloads, which make Home Assistant drop them.
std::vector<DiscoveryMessage> discovery_removals(const MqttSettings& settings, std::string_view machine);

// Which of the followed topics a message came on.
enum class FollowedTopic { sessions, availability };
struct FollowedMessage {
    std::string machine;
    FollowedTopic kind = FollowedTopic::sessions;
};
std::optional<FollowedMessage> parse_followed_topic(std::string_view prefix, std::string_view topic);

// What another machine may send: at most 64 KiB, at most the table's
// session cap, every member of the expected type; texts made plain.
inline constexpr std::size_t kMaxFollowedPayload = 64 * 1024;

// `machine` is the one the topic names; the payload must name the same.
// The sessions as this machine's table keeps them, their messages in this
// machine's words; `now` stands for their last event.
Result<std::vector<Session>> parse_followed_sessions(std::string_view payload, std::string_view machine);

// 1 s, doubling up to 60 s; `jitter` in [0, 1) takes up to a fifth off, so
// that many programs losing one broker do not all come back at once.
std::chrono::milliseconds reconnect_delay(unsigned failures, double jitter);

// The name used for IDs: the machine name with everything but letters,
// digits, '_' and '-' made '_'.
std::string id_safe(std::string_view text);

// Milliseconds since the epoch of a time the store wrote (RFC 3339); 0 when
// it does not read.
std::int64_t iso_to_epoch_ms(std::string_view text);

}  // namespace glimmerly
