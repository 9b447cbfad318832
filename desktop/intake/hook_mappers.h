#pragma once

// Pure mappers from an agent's hook payload to a state change.

#include <optional>

#include <nlohmann/json.hpp>

#include "core/agent.h"

namespace glimmerly {

std::optional<StateUpdate> map_claude_payload(const nlohmann::json& payload);
std::optional<StateUpdate> map_codex_payload(const nlohmann::json& payload);
std::optional<StateUpdate> map_cursor_payload(const nlohmann::json& payload);

}  // namespace glimmerly
