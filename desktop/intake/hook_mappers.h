#pragma once

// Pure mappers from an agent's hook payload to a state change.

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/agent.h"

namespace glimmerly {

// The top-level members the mappers read; the service reads only these.
inline constexpr std::string_view kHookPayloadMembers[] = {"hook_event_name", "type"};

std::optional<StateUpdate> map_claude_payload(const nlohmann::json& payload);
std::optional<StateUpdate> map_codex_payload(const nlohmann::json& payload);
std::optional<StateUpdate> map_cursor_payload(const nlohmann::json& payload);

}  // namespace glimmerly
