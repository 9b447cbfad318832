/*
 * Keeps the agent sessions in one vector and changes them on events, timeouts and user actions.
 * apply adds or updates a session and stamps it with the next value of one counter, which breaks
 * ties between sessions of one state; replace_followed swaps a followed machine's whole list in
 * the same way. expire, dismiss, clear_finished and end_process remove sessions, and make_room
 * keeps the table within kMaxSessions. ordered, most_urgent and live_count read the table through
 * a Following filter. Pointers from find and ordered stay valid only until the vector changes.
 */
#include "sessions.h"

#include <algorithm>

#include "state_rules.h"

namespace glimmerly {

// A state absent from kUrgencyOrder yields the array's size, so it ranks below every listed state.
std::size_t urgency_rank(AgentState state) {
    const auto* it = std::find(kUrgencyOrder.begin(), kUrgencyOrder.end(), state);
    return static_cast<std::size_t>(it - kUrgencyOrder.begin());
}

// Lower rank wins: waiting (rank 0) beats working (rank 2). Between two working sessions, the one
// whose last event came later goes first, because it holds the higher sequence.
bool more_urgent(const Session& a, const Session& b) {
    const auto rank_a = urgency_rank(a.state);
    const auto rank_b = urgency_rank(b.state);
    if (rank_a != rank_b) {
        return rank_a < rank_b;
    }
    return a.sequence > b.sequence;
}

// Linear search; the pointer dangles once sessions_ grows or loses an element.
Session* SessionTable::find(const SessionKey& key) {
    auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const Session& s) { return s.key == key; });
    return it == sessions_.end() ? nullptr : &*it;
}

namespace {

// Which session gives way when the table is full: idle and finished ones
// first, then working, waiting last; the oldest within each.
int eviction_group(AgentState state) {
    if (state == AgentState::waiting) {
        return 2;
    }
    // Completed, error, idle and offline all fall in group 0.
    return state == AgentState::working ? 1 : 0;
}

}  // namespace

// Removes one session at a time until at most `limit` remain. The default of kMaxSessions - 1
// leaves space for the session apply is about to add, so the table stays at 64 at most.
void SessionTable::make_room(std::size_t limit) {
    while (sessions_.size() > limit) {
        // Lowest group first, then lowest sequence. With 64 sessions and one idle among them, the
        // idle one goes even if a waiting one is older.
        auto victim = std::min_element(sessions_.begin(), sessions_.end(), [](const Session& a, const Session& b) {
        const int group_a = eviction_group(a.state);
        const int group_b = eviction_group(b.state);
        return group_a != group_b ? group_a < group_b : a.sequence < b.sequence;
    });
        sessions_.erase(victim);
    }
}

namespace {

// Replaces `kept` with `given` when they differ (an equal text is not copied
// again): true when they did.
bool replace(std::optional<std::string>& kept, const std::optional<std::string>& given) {
    if (kept == given) {
        return false;
    }
    kept = given;
    return true;
}

}  // namespace

Applied SessionTable::apply(const SessionKey& key, const SessionRef& ref, const StateUpdate& update,
                            MonotonicTime now, std::string_view now_text) {
    Session* session = find(key);
    // An ended event removes idle and offline sessions too, not only working and waiting ones.
    // Only an unknown or finished session is left in place, and the call reports nothing.
    if (update.kind == UpdateKind::ended) {
        if (session == nullptr || is_finished(session->state)) {
            return Applied::nothing;
        }
        std::erase_if(sessions_, [&](const Session& s) { return s.key == key; });
        return Applied::shown;
    }
    bool shown = false;
    if (session == nullptr) {
        // A subagent's event for a session never seen is dropped rather than opening a row.
        if (ref.from_subagent) {
            return Applied::nothing;
        }
        // Evicts before the push, so that `session`, taken from back() just after, points at the
        // new row and the table never exceeds kMaxSessions.
        make_room();
        Session fresh;
        fresh.key = key;
        sessions_.push_back(std::move(fresh));
        session = &sessions_.back();
        // A new row counts as shown even when the update leaves it idle with an empty message.
        shown = true;
    } else if (!update_applies(key.agent, session->state, update)) {
        // Late activity of a finished Codex turn: still a sign of life.
        session->last_event = now;
        return Applied::nothing;
    }
    // These tests read the old state, so they must stay above the assignment below. A state change
    // with no detail clears the old detail; the state check below already marks that change as
    // shown.
    if (ref.detail) {
        shown |= replace(session->detail, ref.detail);
    } else if (session->state != update.state) {
        session->detail.reset();
    }
    // Compared before assigning. For example, working to waiting sets shown, while working to
    // working with the same message leaves it false.
    shown |= session->state != update.state || session->message != update.message;
    session->state = update.state;
    if (session->message != update.message) {
        session->message = update.message;
    }
    if (ref.project) {
        shown |= replace(session->project, ref.project);
    }
    if (ref.title) {
        shown |= replace(session->title, ref.title);
    }
    if (ref.machine) {
        shown |= replace(session->machine, ref.machine);
    }
    // The process is kept silently: a new pid alone gives refreshed, not shown.
    if (ref.process) {
        session->process = ref.process;
    }
    session->updated_at = now_text;
    session->last_event = now;
    // Every applied event takes a fresh sequence. This moves the session ahead of the others in
    // its state in ordered, even when nothing shown changed.
    session->sequence = ++next_sequence_;
    return shown ? Applied::shown : Applied::refreshed;
}

// An unknown key is ignored; touch never creates a session.
void SessionTable::touch(const SessionKey& key, MonotonicTime now) {
    if (Session* session = find(key)) {
        session->last_event = now;
    }
}

bool SessionTable::expire(MonotonicTime now) {
    bool changed = false;
    for (auto& session : sessions_) {
        // Followed machines' sessions are skipped here; their lists arrive whole through
        // replace_followed.
        if (!session.key.origin.empty()) {
            continue;
        }
        const auto quiet = now - session.last_event;
        const bool timed_out = (session.state == AgentState::working && quiet >= kWorkingTimeout) ||
                               (session.state == AgentState::waiting && quiet >= kWaitingTimeout);
        // Example: a waiting session quiet for 5 h becomes idle here but stays, being under
        // kFinishedTimeout. One quiet for 13 h becomes idle and is removed by the erase below in
        // the same call.
        if (timed_out) {
            session.state = AgentState::idle;
            session.message = idle_message(session.key.agent);
            session.detail.reset();
            changed = true;
        }
    }
    // Runs after the timeouts, so a session turned idle above can already be removed.
    changed |= std::erase_if(sessions_, [&](const Session& session) {
                   return session.key.origin.empty() && (is_finished(session.state) || session.state == AgentState::idle ||
                           session.state == AgentState::offline) &&
                          now - session.last_event >= kFinishedTimeout;
               }) > 0;
    return changed;
}

SessionTable::Dismissed SessionTable::dismiss(const SessionKey& key, bool force) {
    Session* session = find(key);
    if (session == nullptr) {
        return Dismissed::not_found;
    }
    if (!force && (session->state == AgentState::working || session->state == AgentState::waiting)) {
        return Dismissed::still_active;
    }
    std::erase_if(sessions_, [&](const Session& s) { return s.key == key; });
    return Dismissed::removed;
}

bool SessionTable::clear_finished() {
    // Only this program's own sessions; a followed machine's finished rows go only when its next
    // list omits them.
    return std::erase_if(sessions_, [](const Session& s) { return s.key.origin.empty() && is_finished(s.state); }) > 0;
}

bool SessionTable::end_process(const AgentProcess& process) {
    // A session with no recorded process never matches, as an empty optional compares unequal to
    // any AgentProcess.
    return std::erase_if(sessions_, [&](const Session& s) { return s.process == process && !is_finished(s.state); }) > 0;
}

// Example: kept {a working} and incoming {a working} with equal texts give false and keep the old
// rows, their last_event and sequence untouched. If incoming adds b, both rows are replaced.
bool SessionTable::replace_followed(const std::string& origin, std::vector<Session> sessions, MonotonicTime now) {
    for (Session& session : sessions) {
        // Stamped first so that the incoming keys compare equal to the kept ones, whose origin is
        // already set.
        session.key.origin = origin;
    }
    std::vector<Session> kept;
    for (const Session& s : sessions_) {
        if (s.key.origin == origin) {
            kept.push_back(s);
        }
    }
    std::sort(kept.begin(), kept.end(), [](const Session& a, const Session& b) { return a.key < b.key; });
    std::sort(sessions.begin(), sessions.end(), [](const Session& a, const Session& b) { return a.key < b.key; });
    // Compares only what a row shows; last_event, sequence and process are left out.
    const auto shown_alike = [](const Session& a, const Session& b) {
        return a.key == b.key && a.state == b.state && a.message == b.message && a.project == b.project &&
               a.detail == b.detail && a.title == b.title && a.machine == b.machine && a.updated_at == b.updated_at;
    };
    // The four-iterator form treats lists of different lengths as different; two empty lists count
    // as unchanged.
    if (std::equal(kept.begin(), kept.end(), sessions.begin(), sessions.end(), shown_alike)) {
        return false;
    }
    std::erase_if(sessions_, [&](const Session& s) { return s.key.origin == origin; });
    // Appended in key order, so within one state the highest key gets the highest sequence and
    // lists first.
    for (Session& session : sessions) {
        session.last_event = now;
        session.sequence = ++next_sequence_;
        sessions_.push_back(std::move(session));
    }
    // Limit kMaxSessions, not one less, since nothing is added after this; a long list can still
    // push out other sessions.
    make_room(kMaxSessions);
    return true;
}

std::vector<AgentProcess> SessionTable::live_processes() const {
    std::vector<AgentProcess> out;
    for (const Session& s : sessions_) {
        if (s.process && !is_finished(s.state)) {
            out.push_back(*s.process);
        }
    }
    // Sort then unique drops duplicates, since several sessions may name one process.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<const Session*> SessionTable::ordered(const Following& following) const {
    // Pointers: the status copies what it lists, a second copy of each
    // session (its texts included) would go unused.
    std::vector<const Session*> out;
    out.reserve(sessions_.size());
    for (const Session& session : sessions_) {
        out.push_back(&session);
    }
    // Followed sessions go before the rest; within each part more_urgent decides.
    std::sort(out.begin(), out.end(), [&](const Session* a, const Session* b) {
        const bool followed_a = following.covers(a->key.agent);
        const bool followed_b = following.covers(b->key.agent);
        return followed_a != followed_b ? followed_a : more_urgent(*a, *b);
    });
    return out;
}

const Session* SessionTable::most_urgent(const Following& following) const {
    const Session* top = nullptr;
    for (const auto& session : sessions_) {
        // An idle or offline followed session can still be returned when nothing more urgent
        // exists; the result is nullptr only when no session is followed.
        if (following.covers(session.key.agent) && (top == nullptr || more_urgent(session, *top))) {
            top = &session;
        }
    }
    return top;
}

std::size_t SessionTable::live_count(const Following& following) const {
    return static_cast<std::size_t>(std::count_if(sessions_.begin(), sessions_.end(), [&](const Session& s) {
        // Offline, completed and error sessions count as live; only idle is left out.
        return s.state != AgentState::idle && following.covers(s.key.agent);
    }));
}

std::string session_light_message(const Session& session, std::size_t live_sessions) {
    // Example: message "Working", project "api" and 2 live sessions give "Working · api". With 1
    // live session or an empty project, the message stands alone.
    if (live_sessions <= 1 || !session.project || session.project->empty()) {
        return session.message;
    }
    return session.message + " · " + *session.project;
}

}  // namespace glimmerly
