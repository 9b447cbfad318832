#include "agent.h"

namespace glimmerly {

namespace {

struct AgentNames {
    std::string_view id;
    std::string_view display;
};

constexpr std::array<AgentNames, kAllAgents.size()> kAgentNames{{
    {"claude-code", "Claude Code"},
    {"codex", "Codex"},
    {"cursor-ide", "Cursor IDE"},
    {"gemini-cli", "Gemini CLI"},
    {"copilot-cli", "GitHub Copilot CLI"},
    {"opencode", "OpenCode"},
    {"qwen-code", "Qwen Code"},
}};

struct StateNames {
    std::string_view text;
    std::string_view wording;
};

constexpr std::array<StateNames, 6> kStateNames{{
    {"idle", "空闲"},
    {"working", "正在工作"},
    {"waiting", "正在等待"},
    {"completed", "已完成最新回复"},
    {"error", "报告错误"},
    {"offline", "离线"},
}};

}  // namespace

std::string_view agent_id_text(AgentId agent) { return kAgentNames.at(static_cast<std::size_t>(agent)).id; }

std::string_view agent_display_name(AgentId agent) {
    return kAgentNames.at(static_cast<std::size_t>(agent)).display;
}

std::optional<AgentId> parse_agent_id(std::string_view text) {
    for (AgentId agent : kAllAgents) {
        if (agent_id_text(agent) == text) {
            return agent;
        }
    }
    return std::nullopt;
}

std::string agent_id_list() {
    std::string list;
    for (AgentId agent : kAllAgents) {
        list += list.empty() ? "`" : ", `";
        list += agent_id_text(agent);
        list += '`';
    }
    return list;
}

std::string_view agent_state_text(AgentState state) { return kStateNames.at(static_cast<std::size_t>(state)).text; }

std::string_view agent_state_wording(AgentState state) {
    return kStateNames.at(static_cast<std::size_t>(state)).wording;
}

std::optional<AgentState> parse_agent_state(std::string_view text) {
    for (AgentState state : kAllStates) {
        if (agent_state_text(state) == text) {
            return state;
        }
    }
    return std::nullopt;
}

std::optional<AgentState> parse_agent_state_value(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::nullopt;
    }
    return parse_agent_state(value.get_ref<const std::string&>());
}

std::string default_message(AgentId agent, AgentState state) {
    std::string text(agent_display_name(agent));
    text += ' ';
    text += agent_state_wording(state);
    return text;
}

std::string idle_message(AgentId agent) { return default_message(agent, AgentState::idle); }

}  // namespace glimmerly
