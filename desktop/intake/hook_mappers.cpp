#include "hook_mappers.h"

#include <span>
#include <string>
#include <string_view>

namespace glimmerly {

namespace {

struct EventRow {
    std::string_view event;
    AgentState state;
    UpdateKind kind;
    std::string_view message = {};  // empty: the agent's default message for the state
};

constexpr auto W = AgentState::working;
constexpr auto Wt = AgentState::waiting;
constexpr auto C = AgentState::completed;
constexpr auto E = AgentState::error;
constexpr auto I = AgentState::idle;

// An idle row stands for the agent going quiet; the store decides whether
// the light follows (it keeps completed and error).
constexpr EventRow kClaudeEvents[] = {
    {"UserPromptSubmit", W, UpdateKind::prompt},   {"PreToolUse", W, UpdateKind::prompt},
    {"PostToolUse", W, UpdateKind::prompt},        {"PermissionRequest", Wt, UpdateKind::attention},
    {"Notification", Wt, UpdateKind::attention},   {"Stop", C, UpdateKind::stop},
    {"StopFailure", E, UpdateKind::stop},          {"SessionEnd", I, UpdateKind::ended},
};

constexpr EventRow kCodexEvents[] = {
    {"UserPromptSubmit", W, UpdateKind::prompt, "Codex 正在思考"},
    {"PreToolUse", W, UpdateKind::tool_activity},
    {"PostToolUse", W, UpdateKind::tool_activity},
    {"PreCompact", W, UpdateKind::tool_activity},
    {"PostCompact", W, UpdateKind::tool_activity},
    {"SubagentStart", W, UpdateKind::tool_activity},
    {"SubagentStop", W, UpdateKind::tool_activity},
    {"PermissionRequest", Wt, UpdateKind::attention, "Codex 需要授权"},
    {"Stop", C, UpdateKind::stop},
    {"StopFailure", E, UpdateKind::stop},
    {"Interrupt", I, UpdateKind::ended},
    {"SessionEnd", I, UpdateKind::ended},
};

constexpr EventRow kCodexTurnComplete{"agent-turn-complete", C, UpdateKind::stop};

// "stop" is decided by its "status" (below).
constexpr EventRow kCursorEvents[] = {
    {"beforeSubmitPrompt", W, UpdateKind::prompt},   {"preToolUse", W, UpdateKind::prompt},
    {"beforeShellExecution", W, UpdateKind::prompt}, {"beforeMCPExecution", W, UpdateKind::prompt},
    {"afterAgentThought", W, UpdateKind::prompt},    {"afterAgentResponse", C, UpdateKind::stop},
    {"sessionEnd", I, UpdateKind::ended},
};

constexpr EventRow kCursorStops[] = {
    {"completed", C, UpdateKind::stop},
    {"error", E, UpdateKind::stop},
    {"aborted", I, UpdateKind::ended},
};

// "Notification" counts only for a permission prompt (below). AfterModel is
// never hooked: it fires for every streamed chunk.
constexpr EventRow kGeminiEvents[] = {
    {"BeforeAgent", W, UpdateKind::prompt}, {"BeforeTool", W, UpdateKind::prompt},
    {"AfterTool", W, UpdateKind::prompt},   {"AfterAgent", C, UpdateKind::stop},
    {"SessionEnd", I, UpdateKind::ended},
};

// The forwarder puts the configured event name into "hook_event_name", as
// Copilot CLI's own payloads name no event. "notification" counts only for a
// permission prompt, "errorOccurred" only when Copilot cannot recover.
constexpr EventRow kCopilotEvents[] = {
    {"userPromptSubmitted", W, UpdateKind::prompt},
    {"postToolUse", W, UpdateKind::prompt},
    {"agentStop", C, UpdateKind::stop},
    {"sessionEnd", I, UpdateKind::ended},
};

// Names as our plugin sends them: OpenCode's own event types. "session.status"
// counts only when busy, "session.error" is an abort when its error says so.
constexpr EventRow kOpencodeEvents[] = {
    {"permission.asked", Wt, UpdateKind::attention}, {"permission.updated", Wt, UpdateKind::attention},
    {"question.asked", Wt, UpdateKind::attention},   {"permission.replied", W, UpdateKind::prompt},
    {"question.replied", W, UpdateKind::prompt},     {"question.rejected", W, UpdateKind::prompt},
    {"session.idle", C, UpdateKind::stop},
};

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

bool has_member(const nlohmann::json& payload, const char* name) {
    return payload.is_object() && payload.contains(name);
}

bool is_named(const nlohmann::json& payload, const char* member, std::string_view value) {
    const std::string* text = string_member(payload, member);
    return text != nullptr && *text == value;
}

// The newer agents always name their session; a payload that does not is
// not one of theirs.
bool has_session(const nlohmann::json& payload, const char* member) {
    const std::string* session = string_member(payload, member);
    return session != nullptr && !session->empty();
}

StateUpdate to_update(AgentId agent, const EventRow& row) {
    return StateUpdate{row.message.empty() ? default_message(agent, row.state) : std::string(row.message), row.state,
                       row.kind};
}

std::optional<StateUpdate> find(AgentId agent, std::span<const EventRow> table, std::string_view name) {
    for (const auto& row : table) {
        if (row.event == name) {
            return to_update(agent, row);
        }
    }
    return std::nullopt;
}

std::optional<StateUpdate> lookup(AgentId agent, std::span<const EventRow> table, const nlohmann::json& payload) {
    const std::string* event = string_member(payload, "hook_event_name");
    if (event == nullptr) {
        return std::nullopt;
    }
    return find(agent, table, *event);
}

std::optional<StateUpdate> waiting(AgentId agent) {
    return to_update(agent, EventRow{"", Wt, UpdateKind::attention});
}

}  // namespace

std::optional<StateUpdate> map_claude_payload(const nlohmann::json& payload) {
    return lookup(AgentId::claude_code, kClaudeEvents, payload);
}

std::optional<StateUpdate> map_codex_payload(const nlohmann::json& payload) {
    if (auto update = lookup(AgentId::codex, kCodexEvents, payload)) {
        return update;
    }
    // Codex's notify command sends {"type":"agent-turn-complete",...}.
    if (is_named(payload, "type", kCodexTurnComplete.event)) {
        return to_update(AgentId::codex, kCodexTurnComplete);
    }
    return std::nullopt;
}

std::optional<StateUpdate> map_cursor_payload(const nlohmann::json& payload) {
    if (!is_named(payload, "hook_event_name", "stop")) {
        return lookup(AgentId::cursor_ide, kCursorEvents, payload);
    }
    // Older Cursor versions send no status: their stop is a finished reply.
    if (!has_member(payload, "status")) {
        return to_update(AgentId::cursor_ide, kCursorStops[0]);
    }
    const std::string* status = string_member(payload, "status");
    return status == nullptr ? std::nullopt : find(AgentId::cursor_ide, kCursorStops, *status);
}

std::optional<StateUpdate> map_gemini_payload(const nlohmann::json& payload) {
    if (!has_session(payload, "session_id")) {
        return std::nullopt;
    }
    if (is_named(payload, "hook_event_name", "Notification")) {
        if (is_named(payload, "notification_type", "ToolPermission")) {
            return waiting(AgentId::gemini_cli);
        }
        return std::nullopt;
    }
    return lookup(AgentId::gemini_cli, kGeminiEvents, payload);
}

std::optional<StateUpdate> map_copilot_payload(const nlohmann::json& payload) {
    if (!has_session(payload, "sessionId") && !has_session(payload, "session_id")) {
        return std::nullopt;
    }
    const std::string* event = string_member(payload, "hook_event_name");
    if (event == nullptr) {
        return std::nullopt;
    }
    if (*event == "notification" || *event == "Notification") {
        if (is_named(payload, "notification_type", "permission_prompt")) {
            return waiting(AgentId::copilot_cli);
        }
        return std::nullopt;
    }
    if (*event == "errorOccurred") {
        // A recoverable error (a failed tool call, a retried request) does
        // not end the turn: the agent goes on working.
        const auto recoverable = payload.find("recoverable");
        if (recoverable != payload.end() && recoverable->is_boolean() && recoverable->get<bool>()) {
            return std::nullopt;
        }
        return to_update(AgentId::copilot_cli, EventRow{"", E, UpdateKind::stop});
    }
    return find(AgentId::copilot_cli, kCopilotEvents, *event);
}

std::optional<StateUpdate> map_opencode_payload(const nlohmann::json& payload) {
    if (!has_session(payload, "session_id")) {
        return std::nullopt;
    }
    const std::string* event = string_member(payload, "hook_event_name");
    if (event == nullptr) {
        return std::nullopt;
    }
    if (*event == "session.status") {
        if (is_named(payload, "status", "busy")) {
            return to_update(AgentId::opencode, EventRow{"", W, UpdateKind::prompt});
        }
        return std::nullopt;
    }
    if (*event == "session.error") {
        // The user's abort ends the turn without a failure to show.
        if (is_named(payload, "error", "MessageAbortedError")) {
            return to_update(AgentId::opencode, EventRow{"", I, UpdateKind::ended});
        }
        return to_update(AgentId::opencode, EventRow{"", E, UpdateKind::stop});
    }
    return find(AgentId::opencode, kOpencodeEvents, *event);
}

std::optional<StateUpdate> map_qwen_payload(const nlohmann::json& payload) {
    if (!has_session(payload, "session_id")) {
        return std::nullopt;
    }
    // Qwen Code's hooks follow Claude Code's format and names.
    return lookup(AgentId::qwen_code, kClaudeEvents, payload);
}

AgentId claude_format_source(const nlohmann::json& payload) {
    if (has_member(payload, "cursor_version") || has_member(payload, "conversation_id")) {
        return AgentId::cursor_ide;
    }
    if (has_member(payload, "timestamp")) {
        return AgentId::copilot_cli;
    }
    return AgentId::claude_code;
}

}  // namespace glimmerly
