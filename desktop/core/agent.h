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

// New agents are added at the end: the values are what the page and the
// settings file see through their texts, never as numbers, but the order is
// the order of the agent cards.
enum class AgentId : std::uint8_t {
    claude_code = 0,
    codex = 1,
    cursor_ide = 2,
    gemini_cli = 3,
    copilot_cli = 4,
    opencode = 5,
    qwen_code = 6,
};

inline constexpr std::array kAllAgents{AgentId::claude_code, AgentId::codex,    AgentId::cursor_ide,
                                       AgentId::gemini_cli,  AgentId::copilot_cli, AgentId::opencode,
                                       AgentId::qwen_code};

enum class AgentState : std::uint8_t { idle = 0, working, waiting, completed, error, offline };

inline constexpr std::array kAllStates{AgentState::idle,      AgentState::working, AgentState::waiting,
                                       AgentState::completed, AgentState::error,   AgentState::offline};

// `ended`: the agent stopped doing anything without finishing a reply (its
// session ended, the user interrupted or aborted the turn).
enum class UpdateKind : std::uint8_t {
    prompt = 0,
    tool_activity,
    attention,
    stop,
    task_started,
    task_finished,
    ended,
};

struct StateUpdate {
    std::string message;
    AgentState state = AgentState::idle;
    UpdateKind kind = UpdateKind::prompt;

    bool operator==(const StateUpdate&) const = default;
};

std::string_view agent_id_text(AgentId agent);
std::string_view agent_display_name(AgentId agent);
std::optional<AgentId> parse_agent_id(std::string_view text);
// "`claude-code`, `codex`, …" for error texts.
std::string agent_id_list();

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
        throw JsonReadError("unknown variant `" + text + "`, expected one of " + agent_id_list());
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
