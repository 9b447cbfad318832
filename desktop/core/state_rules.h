#pragma once

// Which updates the store lets through. Both rules keep the light from
// showing something that is no longer true: late activity must not undo a
// finished Codex turn, and an agent going quiet must not hide a reply or a
// failure the user has not seen yet.

#include "agent.h"

namespace glimmerly {

// Decided under the store's lock, against the state the light shows now.
//
// - Codex: after a completed turn only a new prompt or task start brings the
//   light back to working.
// - `ended` updates (session end, interrupt, abort) turn working or waiting
//   into idle; completed and error stay until the agent's next prompt.
bool update_applies(AgentId active_agent, AgentState current, const StateUpdate& update);

}  // namespace glimmerly
