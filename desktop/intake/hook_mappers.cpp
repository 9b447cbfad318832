#include "hook_mappers.h"

#include <span>
#include <string_view>

namespace glimmerly {

namespace {

struct EventRow {
    std::string_view event;
    AgentState state;
    UpdateKind kind;
    std::string_view message;
};

constexpr EventRow kClaudeEvents[] = {
    {"UserPromptSubmit", AgentState::working, UpdateKind::prompt, "Claude Code 正在工作"},
    {"PreToolUse", AgentState::working, UpdateKind::prompt, "Claude Code 正在工作"},
    {"PostToolUse", AgentState::working, UpdateKind::prompt, "Claude Code 正在工作"},
    {"PermissionRequest", AgentState::waiting, UpdateKind::attention, "Claude Code 正在等待"},
    {"Notification", AgentState::waiting, UpdateKind::attention, "Claude Code 正在等待"},
    {"Stop", AgentState::completed, UpdateKind::stop, "Claude Code 已完成最新回复"},
};

constexpr EventRow kCodexEvents[] = {
    {"UserPromptSubmit", AgentState::working, UpdateKind::prompt, "Codex 正在思考"},
    {"PreToolUse", AgentState::working, UpdateKind::tool_activity, "Codex 正在工作"},
    {"PostToolUse", AgentState::working, UpdateKind::tool_activity, "Codex 正在工作"},
    {"PreCompact", AgentState::working, UpdateKind::tool_activity, "Codex 正在工作"},
    {"PostCompact", AgentState::working, UpdateKind::tool_activity, "Codex 正在工作"},
    {"SubagentStart", AgentState::working, UpdateKind::tool_activity, "Codex 正在工作"},
    {"SubagentStop", AgentState::working, UpdateKind::tool_activity, "Codex 正在工作"},
    {"PermissionRequest", AgentState::waiting, UpdateKind::attention, "Codex 需要授权"},
    {"Stop", AgentState::completed, UpdateKind::stop, "Codex 已完成最新回复"},
};

constexpr EventRow kCodexTurnComplete{"agent-turn-complete", AgentState::completed, UpdateKind::stop,
                                      "Codex 已完成最新回复"};

constexpr EventRow kCursorEvents[] = {
    {"beforeSubmitPrompt", AgentState::working, UpdateKind::prompt, "Cursor IDE 正在工作"},
    {"preToolUse", AgentState::working, UpdateKind::prompt, "Cursor IDE 正在工作"},
    {"beforeShellExecution", AgentState::working, UpdateKind::prompt, "Cursor IDE 正在工作"},
    {"beforeMCPExecution", AgentState::working, UpdateKind::prompt, "Cursor IDE 正在工作"},
    {"afterAgentThought", AgentState::working, UpdateKind::prompt, "Cursor IDE 正在工作"},
    {"afterAgentResponse", AgentState::completed, UpdateKind::stop, "Cursor IDE 已完成最新回复"},
    {"stop", AgentState::completed, UpdateKind::stop, "Cursor IDE 已完成最新回复"},
};

StateUpdate to_update(const EventRow& row) { return StateUpdate{std::string(row.message), row.state, row.kind}; }

// The member's text when the payload is an object holding a string there.
const std::string* string_member(const nlohmann::json& payload, const char* name) {
    if (!payload.is_object()) {
        return nullptr;
    }
    auto it = payload.find(name);
    if (it == payload.end() || !it->is_string()) {
        return nullptr;
    }
    return &it->get_ref<const std::string&>();
}

std::optional<StateUpdate> lookup(std::span<const EventRow> table, const nlohmann::json& payload) {
    const std::string* event = string_member(payload, "hook_event_name");
    if (event == nullptr) {
        return std::nullopt;
    }
    for (const auto& row : table) {
        if (row.event == *event) {
            return to_update(row);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<StateUpdate> map_claude_payload(const nlohmann::json& payload) { return lookup(kClaudeEvents, payload); }

std::optional<StateUpdate> map_codex_payload(const nlohmann::json& payload) {
    if (auto update = lookup(kCodexEvents, payload)) {
        return update;
    }
    // Codex's notify command sends {"type":"agent-turn-complete",...}.
    const std::string* type = string_member(payload, "type");
    if (type != nullptr && *type == kCodexTurnComplete.event) {
        return to_update(kCodexTurnComplete);
    }
    return std::nullopt;
}

std::optional<StateUpdate> map_cursor_payload(const nlohmann::json& payload) { return lookup(kCursorEvents, payload); }

}  // namespace glimmerly
