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
        {"claude", map_claude_payload, event("StopFailure"), up("Claude Code 报告错误", AgentState::error, UpdateKind::stop)},
        {"claude", map_claude_payload, event("SessionEnd"), up("Claude Code 空闲", AgentState::idle, UpdateKind::ended)},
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
        {"codex", map_codex_payload, event("StopFailure"), up("Codex 报告错误", AgentState::error, UpdateKind::stop)},
        {"codex", map_codex_payload, event("Interrupt"), up("Codex 空闲", AgentState::idle, UpdateKind::ended)},
        {"codex", map_codex_payload, event("SessionEnd"), up("Codex 空闲", AgentState::idle, UpdateKind::ended)},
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
        {"cursor", map_cursor_payload, json{{"hook_event_name", "stop"}, {"status", "completed"}, {"loop_count", 0}},
         up("Cursor IDE 已完成最新回复", C, UpdateKind::stop)},
        {"cursor", map_cursor_payload, json{{"hook_event_name", "stop"}, {"status", "error"}},
         up("Cursor IDE 报告错误", AgentState::error, UpdateKind::stop)},
        {"cursor", map_cursor_payload, json{{"hook_event_name", "stop"}, {"status", "aborted"}},
         up("Cursor IDE 空闲", AgentState::idle, UpdateKind::ended)},
        {"cursor", map_cursor_payload, json{{"hook_event_name", "stop"}, {"status", 1}}, std::nullopt},
        {"cursor", map_cursor_payload, json{{"hook_event_name", "stop"}, {"status", nullptr}}, std::nullopt},
        {"cursor", map_cursor_payload, json{{"hook_event_name", "stop"}, {"status", "Completed"}}, std::nullopt},
        {"cursor", map_cursor_payload, event("sessionEnd"), up("Cursor IDE 空闲", AgentState::idle, UpdateKind::ended)},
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

// Payloads shaped as each newer agent's documentation gives them.
TEST(HookMappers, NewerAgents) {
    constexpr auto W = AgentState::working;
    constexpr auto Wt = AgentState::waiting;
    constexpr auto C = AgentState::completed;
    constexpr auto E = AgentState::error;
    constexpr auto I = AgentState::idle;
    const json gemini_base = {{"session_id", "c1f0"}, {"transcript_path", "/home/dev/.gemini/tmp/c1f0.json"},
                              {"cwd", "/home/dev/app"}, {"timestamp", "2026-12-16T18:00:00.000Z"}};
    const auto gemini = [&](const char* name, json extra = json::object()) {
        json p = gemini_base;
        p["hook_event_name"] = name;
        p.update(extra);
        return p;
    };
    // Copilot CLI's camelCase payloads, with the event name the forwarder adds.
    const auto copilot = [](const char* name, json extra = json::object()) {
        json p = {{"sessionId", "5e1d"}, {"timestamp", 1765907200000}, {"cwd", "/home/dev/app"},
                  {"hook_event_name", name}};
        p.update(extra);
        return p;
    };
    // What our OpenCode plugin posts.
    const auto opencode = [](const char* name, json extra = json::object()) {
        json p = {{"hook_event_name", name}, {"session_id", "ses_7f3a"}};
        p.update(extra);
        return p;
    };
    const auto qwen = [](const char* name) {
        return json{{"session_id", "q-91"}, {"transcript_path", "/home/dev/.qwen/tmp/q-91.jsonl"},
                    {"cwd", "/home/dev/app"}, {"hook_event_name", name}};
    };

    const Case cases[] = {
        {"gemini", map_gemini_payload, gemini("BeforeAgent", {{"prompt", "修复"}}), up("Gemini CLI 正在工作", W, UpdateKind::prompt)},
        {"gemini", map_gemini_payload, gemini("BeforeTool", {{"tool_name", "run_shell_command"}}), up("Gemini CLI 正在工作", W, UpdateKind::prompt)},
        {"gemini", map_gemini_payload, gemini("AfterTool"), up("Gemini CLI 正在工作", W, UpdateKind::prompt)},
        {"gemini", map_gemini_payload, gemini("Notification", {{"notification_type", "ToolPermission"}, {"message", "Allow?"}}),
         up("Gemini CLI 正在等待", Wt, UpdateKind::attention)},
        {"gemini", map_gemini_payload, gemini("Notification", {{"notification_type", "Other"}}), std::nullopt},
        {"gemini", map_gemini_payload, gemini("Notification"), std::nullopt},
        {"gemini", map_gemini_payload, gemini("AfterAgent", {{"prompt_response", "done"}, {"stop_hook_active", false}}),
         up("Gemini CLI 已完成最新回复", C, UpdateKind::stop)},
        {"gemini", map_gemini_payload, gemini("SessionEnd", {{"reason", "exit"}}), up("Gemini CLI 空闲", I, UpdateKind::ended)},
        {"gemini", map_gemini_payload, gemini("AfterModel"), std::nullopt},
        {"gemini", map_gemini_payload, gemini("Stop"), std::nullopt},
        {"gemini", map_gemini_payload, event("AfterAgent"), std::nullopt},
        {"gemini", map_gemini_payload, json{{"hook_event_name", "AfterAgent"}, {"session_id", ""}}, std::nullopt},
        {"gemini", map_gemini_payload, json{{"hook_event_name", "AfterAgent"}, {"session_id", 4}}, std::nullopt},

        {"copilot", map_copilot_payload, copilot("userPromptSubmitted", {{"prompt", "hi"}}), up("GitHub Copilot CLI 正在工作", W, UpdateKind::prompt)},
        {"copilot", map_copilot_payload, copilot("postToolUse", {{"toolName", "bash"}}), up("GitHub Copilot CLI 正在工作", W, UpdateKind::prompt)},
        {"copilot", map_copilot_payload, copilot("notification", {{"notification_type", "permission_prompt"}}),
         up("GitHub Copilot CLI 正在等待", Wt, UpdateKind::attention)},
        // Copilot's own notification payload names itself "Notification".
        {"copilot", map_copilot_payload, copilot("Notification", {{"notification_type", "permission_prompt"}}),
         up("GitHub Copilot CLI 正在等待", Wt, UpdateKind::attention)},
        {"copilot", map_copilot_payload, copilot("notification", {{"notification_type", "shell_completed"}}), std::nullopt},
        {"copilot", map_copilot_payload, copilot("agentStop", {{"stopReason", "end_turn"}}), up("GitHub Copilot CLI 已完成最新回复", C, UpdateKind::stop)},
        {"copilot", map_copilot_payload, copilot("errorOccurred", {{"errorContext", "model_call"}, {"recoverable", false}}),
         up("GitHub Copilot CLI 报告错误", E, UpdateKind::stop)},
        {"copilot", map_copilot_payload, copilot("errorOccurred", {{"errorContext", "tool_execution"}, {"recoverable", true}}), std::nullopt},
        {"copilot", map_copilot_payload, copilot("sessionEnd", {{"reason", "user_exit"}}), up("GitHub Copilot CLI 空闲", I, UpdateKind::ended)},
        {"copilot", map_copilot_payload, copilot("preToolUse"), std::nullopt},
        {"copilot", map_copilot_payload, json{{"sessionId", "5e1d"}, {"timestamp", 1}}, std::nullopt},
        {"copilot", map_copilot_payload, event("agentStop"), std::nullopt},

        {"opencode", map_opencode_payload, opencode("session.status", {{"status", "busy"}}), up("OpenCode 正在工作", W, UpdateKind::prompt)},
        {"opencode", map_opencode_payload, opencode("session.status", {{"status", "retry"}}), std::nullopt},
        {"opencode", map_opencode_payload, opencode("session.status", {{"status", 1}}), std::nullopt},
        {"opencode", map_opencode_payload, opencode("session.status"), std::nullopt},
        {"opencode", map_opencode_payload, opencode("permission.asked"), up("OpenCode 正在等待", Wt, UpdateKind::attention)},
        {"opencode", map_opencode_payload, opencode("permission.updated"), up("OpenCode 正在等待", Wt, UpdateKind::attention)},
        {"opencode", map_opencode_payload, opencode("question.asked"), up("OpenCode 正在等待", Wt, UpdateKind::attention)},
        {"opencode", map_opencode_payload, opencode("permission.replied"), up("OpenCode 正在工作", W, UpdateKind::prompt)},
        {"opencode", map_opencode_payload, opencode("session.idle"), up("OpenCode 已完成最新回复", C, UpdateKind::stop)},
        {"opencode", map_opencode_payload, opencode("session.error", {{"error", "ProviderAuthError"}}), up("OpenCode 报告错误", E, UpdateKind::stop)},
        {"opencode", map_opencode_payload, opencode("session.error", {{"error", "MessageAbortedError"}}), up("OpenCode 空闲", I, UpdateKind::ended)},
        {"opencode", map_opencode_payload, opencode("session.compacted"), std::nullopt},
        {"opencode", map_opencode_payload, json{{"hook_event_name", "session.idle"}}, std::nullopt},
        {"opencode", map_opencode_payload, json{{"hook_event_name", "session.idle"}, {"session_id", nullptr}}, std::nullopt},

        {"qwen", map_qwen_payload, qwen("UserPromptSubmit"), up("Qwen Code 正在工作", W, UpdateKind::prompt)},
        {"qwen", map_qwen_payload, qwen("PreToolUse"), up("Qwen Code 正在工作", W, UpdateKind::prompt)},
        {"qwen", map_qwen_payload, qwen("PermissionRequest"), up("Qwen Code 正在等待", Wt, UpdateKind::attention)},
        {"qwen", map_qwen_payload, qwen("Notification"), up("Qwen Code 正在等待", Wt, UpdateKind::attention)},
        {"qwen", map_qwen_payload, qwen("Stop"), up("Qwen Code 已完成最新回复", C, UpdateKind::stop)},
        {"qwen", map_qwen_payload, qwen("StopFailure"), up("Qwen Code 报告错误", E, UpdateKind::stop)},
        {"qwen", map_qwen_payload, qwen("SessionEnd"), up("Qwen Code 空闲", I, UpdateKind::ended)},
        {"qwen", map_qwen_payload, qwen("stop"), std::nullopt},
        {"qwen", map_qwen_payload, event("Stop"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.mapper(c.payload), c.expected) << c.agent << " " << c.payload.dump();
    }
}

// Claude-format payloads on Claude Code's route, from Claude Code itself and
// from the agents that run Claude Code's hooks.
TEST(HookMappers, ClaudeFormatSource) {
    const json claude = {{"session_id", "3f2a"}, {"transcript_path", "/t.jsonl"}, {"cwd", "/app"},
                         {"permission_mode", "default"}, {"hook_event_name", "Stop"}, {"stop_hook_active", false}};
    const json cursor = {{"conversation_id", "c-1"}, {"generation_id", "g-1"}, {"hook_event_name", "Stop"},
                         {"cursor_version", "2.4.1"}, {"workspace_roots", json::array({"/app"})}};
    // Copilot CLI's VS Code compatible form of a Claude hook.
    const json copilot = {{"hook_event_name", "Stop"}, {"session_id", "5e1d"},
                          {"timestamp", "2026-12-16T18:00:00.000Z"}, {"cwd", "/app"},
                          {"transcript_path", "/t.jsonl"}, {"stop_reason", "end_turn"}, {"stop_hook_active", false}};
    EXPECT_EQ(claude_format_source(claude), AgentId::claude_code);
    EXPECT_EQ(claude_format_source(event("Stop")), AgentId::claude_code);
    EXPECT_EQ(claude_format_source(cursor), AgentId::cursor_ide);
    EXPECT_EQ(claude_format_source(json{{"hook_event_name", "Stop"}, {"conversation_id", "c"}}), AgentId::cursor_ide);
    EXPECT_EQ(claude_format_source(copilot), AgentId::copilot_cli);
    EXPECT_EQ(claude_format_source(json::array()), AgentId::claude_code);
}

}  // namespace
}  // namespace glimmerly
