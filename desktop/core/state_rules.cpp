/*
 * Refuses an ended update unless the session is working or waiting, and refuses a non-starting
 * working update for Codex while completed; every other update passes.
 */
#include "state_rules.h"

namespace glimmerly {

bool update_applies(AgentId active_agent, AgentState current, const StateUpdate& update) {
    if (update.kind == UpdateKind::ended) {
        return current == AgentState::working || current == AgentState::waiting;
    }
    const bool late_codex_activity = active_agent == AgentId::codex && current == AgentState::completed &&
                                     update.state == AgentState::working && !is_starting_kind(update.kind);
    return !late_codex_activity;
}

}  // namespace glimmerly
