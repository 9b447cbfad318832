#pragma once

// The vocabulary: which agent drives the light, the six light states, and
// the update that moves the light from one state to another.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json_read.h"

namespace glimmerly {

enum class AgentId : std::uint8_t { claude_code = 0, codex = 1, cursor_ide = 2 };

inline constexpr std::array kAllAgents{AgentId::claude_code, AgentId::codex, AgentId::cursor_ide};

enum class AgentState : std::uint8_t { idle = 0, working, waiting, completed, error, offline };

inline constexpr std::array kAllStates{AgentState::idle,      AgentState::working, AgentState::waiting,
                                       AgentState::completed, AgentState::error,   AgentState::offline};

enum class UpdateKind : std::uint8_t { prompt = 0, tool_activity, attention, stop, task_started, task_finished };

struct StateUpdate {
    std::string message;
    AgentState state = AgentState::idle;
    UpdateKind kind = UpdateKind::prompt;

    bool operator==(const StateUpdate&) const = default;
};

std::string_view agent_id_text(AgentId agent);
std::string_view agent_display_name(AgentId agent);
std::optional<AgentId> parse_agent_id(std::string_view text);

std::string_view agent_state_text(AgentState state);
std::string_view agent_state_wording(AgentState state);
std::optional<AgentState> parse_agent_state(std::string_view text);

// Only a JSON string equal to one of the six state texts gives a state.
std::optional<AgentState> parse_agent_state_value(const nlohmann::json& value);

// "Claude Code 正在工作": display name, one space, the state's wording.
std::string default_message(AgentId agent, AgentState state);

// "Codex 空闲" and the like, the message after a switch of active agent.
std::string idle_message(AgentId agent);

// `prompt` and `task_started` start a new turn; the store treats them apart.
constexpr bool is_starting_kind(UpdateKind kind) {
    return kind == UpdateKind::prompt || kind == UpdateKind::task_started;
}

template <class J>
void to_json(J& j, AgentId agent) {
    j = std::string(agent_id_text(agent));
}

template <class J>
void from_json(const J& j, AgentId& agent) {
    auto text = read_string(j, "agent");
    auto parsed = parse_agent_id(text);
    if (!parsed) {
        throw JsonReadError("unknown variant `" + text + "`, expected one of `claude-code`, `codex`, `cursor-ide`");
    }
    agent = *parsed;
}

template <class J>
void to_json(J& j, AgentState state) {
    j = std::string(agent_state_text(state));
}

template <class J>
void from_json(const J& j, AgentState& state) {
    auto text = read_string(j, "state");
    auto parsed = parse_agent_state(text);
    if (!parsed) {
        throw JsonReadError("unknown variant `" + text + "`");
    }
    state = *parsed;
}

}  // namespace glimmerly
