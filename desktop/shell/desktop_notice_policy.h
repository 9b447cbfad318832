#pragma once

// When the desktop is told about a session: a followed session that enters
// a state the user chose (waiting, error, completed) gives one notice. The
// rules, over plain records and a time passed in:
//   - changes that come together (within kNoticeBurst of the first) make one
//     summary notice instead of one each;
//   - one session gets at most one notice per kNoticeGap; a later change is
//     held back until the gap has passed, and dropped if the session has
//     left that state by then;
//   - while the user looks at the window (shown and focused) nothing is
//     shown, and nothing counts as shown.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_status.h"
#include "core/service_config.h"
#include "core/sessions.h"
#include "shell/platform/tray.h"

namespace glimmerly {

inline constexpr std::chrono::milliseconds kNoticeGap{30'000};
inline constexpr std::chrono::milliseconds kNoticeBurst{1'000};
inline constexpr std::string_view kSummaryNoticeKey = "summary";

// A session's key as the page writes it: the JSON text ["<agent>","<session id>"].
std::string session_notice_key(const SessionStatus& session);

// "Claude Code 正在等待 · alpha", with " · <machine>" for another machine; the
// agent's detail as the body.
DesktopNotice session_notice(const SessionStatus& session);

// "3 个会话在等待", or "2 个会话在等待 · 1 个出错"; the sessions, one a line, as the body.
DesktopNotice summary_notice(const std::vector<SessionStatus>& sessions);

class NoticePolicy {
public:
    explicit NoticePolicy(std::chrono::milliseconds gap = kNoticeGap) : gap_(gap) {}

    // What the sessions are at `now`.
    void observe(const std::vector<SessionStatus>& sessions, DesktopNotificationChoice chosen, MonotonicTime now);
    // When flush() has something to give; nothing while nothing waits.
    std::optional<MonotonicTime> next_due() const;
    // The notice due at `now`, if any. `looking`: the window is shown and has
    // the focus, so what is due is dropped.
    std::optional<DesktopNotice> flush(MonotonicTime now, bool looking);
    // The session a notice stands for (a summary: its most urgent one).
    std::optional<std::string> session_for(std::string_view notice_key) const;

private:
    struct Pending {
        SessionStatus session;
        MonotonicTime due;
    };

    std::chrono::milliseconds gap_;
    std::map<std::string, AgentState> seen_;
    std::map<std::string, Pending> pending_;
    std::map<std::string, MonotonicTime> shown_at_;
    std::optional<MonotonicTime> burst_end_;
    std::string summary_session_;
};

}  // namespace glimmerly
