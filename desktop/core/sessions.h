#pragma once

// The agent sessions the light follows. Each (agent, session id) keeps its
// own state under its agent's rules; the light shows the most urgent one.
// Pure: the caller passes the time in, so expiry is tested on a fake clock.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent.h"

namespace glimmerly {

using MonotonicTime = std::chrono::steady_clock::time_point;

struct SessionKey {
    AgentId agent = AgentId::claude_code;
    // Empty for the agent's single unnamed session (payloads that name none).
    std::string id;
    // The followed machine the session is shown for; empty for this
    // program's own sessions. That machine keeps its sessions' timeouts.
    std::string origin = {};

    auto operator<=>(const SessionKey&) const = default;
};

// The agent's process on this machine, as its forwarder names it: the pid
// with the process's start time (Linux: clock ticks since boot; Windows: the
// creation FILETIME), so that a reused pid names another process.
struct AgentProcess {
    std::uint64_t pid = 0;
    std::uint64_t start = 0;

    auto operator<=>(const AgentProcess&) const = default;
};

// What an event tells of the session it belongs to.
struct SessionRef {
    std::string id;
    std::optional<std::string> project = std::nullopt;
    // The agent's own words for this event (what it asks, its error) and its
    // own name for the session, where it sends them; already plain text.
    std::optional<std::string> detail = std::nullopt;
    std::optional<std::string> title = std::nullopt;
    // An event from inside a subagent: it belongs to a session the parent
    // started and never starts one of its own.
    bool from_subagent = false;
    // The machine the agent runs on, when its forwarder says it is not this one.
    std::optional<std::string> machine = std::nullopt;
    // The agent's process, when its forwarder runs on this machine.
    std::optional<AgentProcess> process = std::nullopt;

    bool operator==(const SessionRef&) const = default;
};

struct Session {
    SessionKey key;
    AgentState state = AgentState::idle;
    std::string message;
    std::optional<std::string> project;
    // The latest detail; it belongs to the state it came with.
    std::optional<std::string> detail;
    std::optional<std::string> title;
    std::optional<std::string> machine;  // nothing: this machine
    std::string updated_at;  // wall-clock text of the session's last change
    MonotonicTime last_event{};
    std::uint64_t sequence = 0;  // arrival order of the last event
    std::optional<AgentProcess> process;  // the last one an event named

    bool operator==(const Session&) const = default;
};

// Whose sessions drive the light: every agent's, or the chosen one's. The
// others are still recorded and listed.
struct Following {
    bool all_agents = true;
    AgentId agent = AgentId::claude_code;

    bool covers(AgentId session_agent) const { return all_agents || session_agent == agent; }
};

// Most urgent first: what the user must act on (waiting, error) is never
// hidden, and working outranks completed so that green means "all done".
inline constexpr std::array kUrgencyOrder{AgentState::waiting,   AgentState::error, AgentState::working,
                                          AgentState::completed, AgentState::idle,  AgentState::offline};

// The position in `kUrgencyOrder`: lower is more urgent.
std::size_t urgency_rank(AgentState state);

constexpr bool is_finished(AgentState state) {
    return state == AgentState::completed || state == AgentState::error;
}

// A crashed agent never holds the light: working falls back to idle after
// 30 min without an event, waiting after 4 h; finished and idle sessions go
// after 12 h.
inline constexpr std::chrono::minutes kWorkingTimeout{30};
inline constexpr std::chrono::hours kWaitingTimeout{4};
inline constexpr std::chrono::hours kFinishedTimeout{12};
inline constexpr std::size_t kMaxSessions = 64;

// What an event did to the table.
enum class Applied {
    // Nothing but a sign of life.
    nothing,
    // The session shows what it showed; only its time and its place among
    // the sessions of its state moved.
    refreshed,
    // A session came, went, or shows something else (state, message,
    // detail, title, project, machine).
    shown,
};

class SessionTable {
public:
    // Applies an event to its session under the agent's rules. An `ended` event removes a working, waiting or idle
    // session; a finished one stays until the user has seen it.
    // The project, title and machine, when the event names them, replace the
    // ones kept. The detail is replaced by the event's; an event that changes
    // the state and brings none clears it, so that a row never shows what an
    // earlier state asked.
    Applied apply(const SessionKey& key, const SessionRef& ref, const StateUpdate& update, MonotonicTime now,
                  std::string_view now_text);

    // A sign of life of a session that changes nothing else.
    void touch(const SessionKey& key, MonotonicTime now);

    // Timeouts, as above: true when a session changed or went.
    bool expire(MonotonicTime now);

    // Removes a finished or idle session; a working or waiting one stays
    // unless `force` (the user clears a session whose agent will not end it).
    enum class Dismissed { removed, not_found, still_active };
    Dismissed dismiss(const SessionKey& key, bool force = false);

    // Removes every completed and error session: true when any went.
    bool clear_finished();

    // The agent's process has ended: its sessions end as an `ended` event
    // ends them (finished ones stay until seen). True when any went.
    bool end_process(const AgentProcess& process);

    // A followed machine's whole list replaces the one kept for it (its
    // sessions' keys carry it as their origin); an empty list removes them.
    // True when what is listed changed.
    bool replace_followed(const std::string& origin, std::vector<Session> sessions, MonotonicTime now);

    // The processes whose end would end a session, each once.
    std::vector<AgentProcess> live_processes() const;

    // Followed sessions first, then the others; each part most urgent first,
    // within one state the latest event first. Valid until the table changes.
    std::vector<const Session*> ordered(const Following& following) const;

    // The followed session the light shows.
    const Session* most_urgent(const Following& following) const;

    // Followed sessions that are doing or reporting something (not idle).
    std::size_t live_count(const Following& following) const;

    std::size_t size() const { return sessions_.size(); }

private:
    Session* find(const SessionKey& key);
    void make_room(std::size_t limit = kMaxSessions - 1);

    std::vector<Session> sessions_;
    std::uint64_t next_sequence_ = 0;
};

// "Claude Code 正在工作" alone; with the project added when more than one
// session is live, so the user can tell which one it is.
std::string session_light_message(const Session& session, std::size_t live_sessions);

// Whether the first session of two should be shown before the second.
bool more_urgent(const Session& a, const Session& b);

}  // namespace glimmerly
