#include "desktop_notice_policy.h"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace glimmerly {

namespace {

bool chosen_state(AgentState state, DesktopNotificationChoice chosen) {
    return (state == AgentState::waiting && chosen.waiting) || (state == AgentState::error && chosen.error) ||
           (state == AgentState::completed && chosen.completed);
}

// Most urgent first, as the light orders them.
constexpr std::array<AgentState, 3> kNoticeStates{AgentState::waiting, AgentState::error, AgentState::completed};

int urgency(AgentState state) {
    const auto it = std::ranges::find(kNoticeStates, state);
    return static_cast<int>(it - kNoticeStates.begin());
}

std::string_view summary_words(AgentState state) {
    switch (state) {
    case AgentState::waiting:
        return "在等待";
    case AgentState::error:
        return "出错";
    default:
        return "已完成";
    }
}

// The project, or else the agent's own name for the session.
const std::optional<std::string>& place_of(const SessionStatus& session) {
    return session.project ? session.project : session.title;
}

// Lines of a summary's body beyond which it says only how many more there are.
constexpr std::size_t kSummaryLines = 5;

}  // namespace

std::string session_notice_key(const SessionStatus& session) {
    return nlohmann::json::array({agent_id_text(session.agent), session.session_id}).dump();
}

DesktopNotice session_notice(const SessionStatus& session) {
    std::string title = default_message(session.agent, session.state);
    if (const auto& place = place_of(session); place && !place->empty()) {
        title += " · " + *place;
    }
    if (session.machine && !session.machine->empty()) {
        title += " · " + *session.machine;
    }
    return DesktopNotice{session_notice_key(session), std::move(title), session.detail.value_or("")};
}

DesktopNotice summary_notice(const std::vector<SessionStatus>& sessions) {
    std::string title;
    for (AgentState state : kNoticeStates) {
        const auto count = std::ranges::count(sessions, state, &SessionStatus::state);
        if (count == 0) {
            continue;
        }
        const bool first = title.empty();
        title += first ? "" : " · ";
        title += std::to_string(count) + (first ? " 个会话" : " 个") + std::string(summary_words(state));
    }
    std::string body;
    for (std::size_t i = 0; i < sessions.size() && i < kSummaryLines; ++i) {
        const SessionStatus& session = sessions[i];
        body += body.empty() ? "" : "\n";
        body += agent_display_name(session.agent);
        if (const auto& place = place_of(session); place && !place->empty()) {
            body += " · " + *place;
        }
    }
    if (sessions.size() > kSummaryLines) {
        body += "\n… 另有 " + std::to_string(sessions.size() - kSummaryLines) + " 个";
    }
    return DesktopNotice{std::string(kSummaryNoticeKey), std::move(title), std::move(body)};
}

void NoticePolicy::observe(const std::vector<SessionStatus>& sessions, DesktopNotificationChoice chosen,
                           MonotonicTime now) {
    if (burst_end_ && *burst_end_ <= now) {
        burst_end_.reset();
    }
    std::map<std::string, AgentState> seen;
    for (const SessionStatus& session : sessions) {
        std::string key = session_notice_key(session);
        const auto before = seen_.find(key);
        const bool entered = before == seen_.end() || before->second != session.state;
        seen.emplace(key, session.state);
        auto waiting = pending_.find(key);
        if (!session.followed || !chosen_state(session.state, chosen)) {
            // Left the state it was to be announced for, or no longer wanted.
            if (waiting != pending_.end()) {
                pending_.erase(waiting);
            }
            continue;
        }
        if (waiting != pending_.end()) {
            // Still waiting to be shown: shown as it is by then.
            waiting->second.session = session;
            continue;
        }
        if (!entered) {
            continue;
        }
        if (!burst_end_) {
            burst_end_ = now + kNoticeBurst;
        }
        MonotonicTime due = *burst_end_;
        if (const auto shown = shown_at_.find(key); shown != shown_at_.end()) {
            due = std::max(due, shown->second + gap_);
        }
        pending_.insert_or_assign(std::move(key), Pending{session, due});
    }
    // Sessions that went are forgotten, with what was waiting for them.
    std::erase_if(pending_, [&](const auto& item) { return !seen.contains(item.first); });
    std::erase_if(shown_at_, [&](const auto& item) { return item.second + gap_ <= now; });
    seen_ = std::move(seen);
}

std::optional<MonotonicTime> NoticePolicy::next_due() const {
    std::optional<MonotonicTime> due;
    for (const auto& [key, pending] : pending_) {
        if (!due || pending.due < *due) {
            due = pending.due;
        }
    }
    return due;
}

std::optional<DesktopNotice> NoticePolicy::flush(MonotonicTime now, bool looking) {
    std::vector<SessionStatus> due;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.due <= now) {
            due.push_back(std::move(it->second.session));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    if (due.empty() || looking) {
        return std::nullopt;
    }
    for (const SessionStatus& session : due) {
        shown_at_[session_notice_key(session)] = now;
    }
    if (due.size() == 1) {
        return session_notice(due.front());
    }
    std::ranges::stable_sort(due, {}, [](const SessionStatus& s) { return urgency(s.state); });
    summary_session_ = session_notice_key(due.front());
    return summary_notice(due);
}

std::optional<std::string> NoticePolicy::session_for(std::string_view notice_key) const {
    if (notice_key == kSummaryNoticeKey) {
        if (summary_session_.empty()) {
            return std::nullopt;
        }
        return summary_session_;
    }
    return std::string(notice_key);
}

}  // namespace glimmerly
