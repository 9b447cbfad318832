#include <gtest/gtest.h>

#include "intake/hook_mappers.h"

namespace glimmerly {
namespace {

using nlohmann::json;
using Mapper = std::optional<StateUpdate> (*)(const json&);

struct Case {
    const char* agent;
    Mapper mapper;
    json payload;
    std::optional<StateUpdate> expected;
};

StateUpdate up(const char* message, AgentState state, UpdateKind kind) { return {message, state, kind}; }

json event(const char* name) { return json{{"hook_event_name", name}}; }

TEST(HookMappers, EventTables) {
    constexpr auto W = AgentState::working;
    constexpr auto Wt = AgentState::waiting;
    constexpr auto C = AgentState::completed;
    const Case cases[] = {
        {"claude", map_claude_payload, event("UserPromptSubmit"), up("Claude Code 正在工作", W, UpdateKind::prompt)},
        {"claude", map_claude_payload, event("PreToolUse"), up("Claude Code 正在工作", W, UpdateKind::prompt)},
        {"claude", map_claude_payload, event("PostToolUse"), up("Claude Code 正在工作", W, UpdateKind::prompt)},
        {"claude", map_claude_payload, event("PermissionRequest"), up("Claude Code 正在等待", Wt, UpdateKind::attention)},
        {"claude", map_claude_payload, event("Notification"), up("Claude Code 正在等待", Wt, UpdateKind::attention)},
        {"claude", map_claude_payload, event("Stop"), up("Claude Code 已完成最新回复", C, UpdateKind::stop)},
        {"claude", map_claude_payload, event("PreCompact"), std::nullopt},
        {"claude", map_claude_payload, event("StopFailure"), std::nullopt},
        {"claude", map_claude_payload, event("SessionEnd"), std::nullopt},
        {"claude", map_claude_payload, event("stop"), std::nullopt},
        {"claude", map_claude_payload, json{{"type", "agent-turn-complete"}}, std::nullopt},

        {"codex", map_codex_payload, event("UserPromptSubmit"), up("Codex 正在思考", W, UpdateKind::prompt)},
        {"codex", map_codex_payload, event("PreToolUse"), up("Codex 正在工作", W, UpdateKind::tool_activity)},
        {"codex", map_codex_payload, event("PostToolUse"), up("Codex 正在工作", W, UpdateKind::tool_activity)},
        {"codex", map_codex_payload, event("PreCompact"), up("Codex 正在工作", W, UpdateKind::tool_activity)},
        {"codex", map_codex_payload, event("PostCompact"), up("Codex 正在工作", W, UpdateKind::tool_activity)},
        {"codex", map_codex_payload, event("SubagentStart"), up("Codex 正在工作", W, UpdateKind::tool_activity)},
        {"codex", map_codex_payload, event("SubagentStop"), up("Codex 正在工作", W, UpdateKind::tool_activity)},
        {"codex", map_codex_payload, event("PermissionRequest"), up("Codex 需要授权", Wt, UpdateKind::attention)},
        {"codex", map_codex_payload, event("Stop"), up("Codex 已完成最新回复", C, UpdateKind::stop)},
        {"codex", map_codex_payload, event("SessionStart"), std::nullopt},
        {"codex", map_codex_payload, json{{"type", "agent-turn-complete"}, {"turn-id", 7}, {"input-messages", {"x"}}},
         up("Codex 已完成最新回复", C, UpdateKind::stop)},
        {"codex", map_codex_payload, json{{"hook_event_name", "SessionStart"}, {"type", "agent-turn-complete"}},
         up("Codex 已完成最新回复", C, UpdateKind::stop)},
        {"codex", map_codex_payload, json{{"hook_event_name", 5}, {"type", "agent-turn-complete"}},
         up("Codex 已完成最新回复", C, UpdateKind::stop)},
        {"codex", map_codex_payload, json{{"type", "Agent-Turn-Complete"}}, std::nullopt},
        {"codex", map_codex_payload, json::array({"Stop"}), std::nullopt},
        {"codex", map_codex_payload, json("Stop"), std::nullopt},

        {"cursor", map_cursor_payload, event("beforeSubmitPrompt"), up("Cursor IDE 正在工作", W, UpdateKind::prompt)},
        {"cursor", map_cursor_payload, event("preToolUse"), up("Cursor IDE 正在工作", W, UpdateKind::prompt)},
        {"cursor", map_cursor_payload, event("beforeShellExecution"), up("Cursor IDE 正在工作", W, UpdateKind::prompt)},
        {"cursor", map_cursor_payload, event("beforeMCPExecution"), up("Cursor IDE 正在工作", W, UpdateKind::prompt)},
        {"cursor", map_cursor_payload, event("afterAgentThought"), up("Cursor IDE 正在工作", W, UpdateKind::prompt)},
        {"cursor", map_cursor_payload, event("afterAgentResponse"), up("Cursor IDE 已完成最新回复", C, UpdateKind::stop)},
        {"cursor", map_cursor_payload, event("stop"), up("Cursor IDE 已完成最新回复", C, UpdateKind::stop)},
        {"cursor", map_cursor_payload, event("Stop"), std::nullopt},
        {"cursor", map_cursor_payload, event("beforeReadFile"), std::nullopt},
        {"cursor", map_cursor_payload, event("afterShellExecution"), std::nullopt},
        {"cursor", map_cursor_payload, event("afterMCPExecution"), std::nullopt},
        {"cursor", map_cursor_payload, event("postToolUse"), std::nullopt},
        {"cursor", map_cursor_payload, json::object(), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mapper(c.payload), c.expected) << c.agent << " " << c.payload.dump();
    }
}

}  // namespace
}  // namespace glimmerly
