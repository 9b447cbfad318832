// When the desktop is told about a session, on a fake clock: one notice per
// session entering a chosen state, a summary for a burst, at most one per
// session in the gap, nothing while the user looks at the window.

#include <gtest/gtest.h>

#include "desktop_notice_policy.h"

namespace glimmerly {
namespace {

using namespace std::chrono_literals;

SessionStatus session(std::string id, AgentState state, std::optional<std::string> project = "alpha") {
    SessionStatus s;
    s.agent = AgentId::claude_code;
    s.session_id = std::move(id);
    s.state = state;
    s.project = std::move(project);
    return s;
}

constexpr DesktopNotificationChoice kAll{true, true, true};
constexpr DesktopNotificationChoice kWaitingOnly{true, false, false};

// A policy on a clock of its own: each step observes, then flushes what is due.
class Driver {
public:
    explicit Driver(DesktopNotificationChoice chosen) : chosen_(chosen) {}
    // The sessions as they are `after` the previous step; the notices due by then.
    std::vector<DesktopNotice> at(std::chrono::milliseconds after, const std::vector<SessionStatus>& sessions,
                                  bool looking = false) {
        now_ += after;
        policy_.observe(sessions, chosen_, now_);
        return flush(looking);
    }
    // Time passes with nothing new.
    std::vector<DesktopNotice> wait(std::chrono::milliseconds after, bool looking = false) {
        now_ += after;
        return flush(looking);
    }
    NoticePolicy policy_;

private:
    std::vector<DesktopNotice> flush(bool looking) {
        std::vector<DesktopNotice> notices;
        while (auto due = policy_.next_due()) {
            if (*due > now_) {
                break;
            }
            if (auto notice = policy_.flush(now_, looking)) {
                notices.push_back(*notice);
            }
        }
        return notices;
    }
    DesktopNotificationChoice chosen_;
    MonotonicTime now_{};
};

TEST(DesktopNoticePolicy, TheNoticeNamesTheAgentTheProjectAndTheMachine) {
    SessionStatus s = session("A", AgentState::waiting);
    s.detail = "Claude needs your permission to use Bash";
    EXPECT_EQ(session_notice(s), (DesktopNotice{R"(["claude-code","A"])", "Claude Code 正在等待 · alpha",
                                                "Claude needs your permission to use Bash"}));
    s.machine = "devbox";
    s.detail.reset();
    s.agent = AgentId::codex;
    s.state = AgentState::error;
    EXPECT_EQ(session_notice(s), (DesktopNotice{R"(["codex","A"])", "Codex 报告错误 · alpha · devbox", ""}));
    s.project.reset();
    s.title = "fix the build";
    s.state = AgentState::completed;
    EXPECT_EQ(session_notice(s).title, "Codex 已完成最新回复 · fix the build · devbox");
}

TEST(DesktopNoticePolicy, OneNoticeWhenAFollowedSessionEntersAChosenState) {
    Driver d(kWaitingOnly);
    EXPECT_TRUE(d.at(0ms, {session("A", AgentState::working)}).empty());
    // Gathered for the burst, then one notice.
    EXPECT_TRUE(d.at(10ms, {session("A", AgentState::waiting)}).empty());
    const auto notices = d.wait(kNoticeBurst);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "Claude Code 正在等待 · alpha");
    EXPECT_EQ(d.policy_.session_for(notices[0].key), notices[0].key);
    // Staying in the state is no new entry.
    EXPECT_TRUE(d.at(60s, {session("A", AgentState::waiting)}).empty());
    EXPECT_TRUE(d.wait(60s).empty());

    // States not chosen, and sessions not followed, are never announced.
    SessionStatus unfollowed = session("B", AgentState::waiting);
    unfollowed.followed = false;
    EXPECT_TRUE(d.at(1s, {session("A", AgentState::completed), session("C", AgentState::error), unfollowed}).empty());
    EXPECT_TRUE(d.wait(60s).empty());
}

TEST(DesktopNoticePolicy, ABurstGivesOneSummaryThatRevealsTheMostUrgent) {
    Driver d(kAll);
    EXPECT_TRUE(d.at(0ms, {session("A", AgentState::error)}).empty());
    EXPECT_TRUE(d.at(300ms, {session("A", AgentState::error), session("B", AgentState::waiting)}).empty());
    const auto notices = d.at(300ms, {session("A", AgentState::error), session("B", AgentState::waiting),
                                      session("C", AgentState::waiting, std::nullopt)},
                              false);
    EXPECT_TRUE(notices.empty());
    const auto summary = d.wait(kNoticeBurst);
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0].key, kSummaryNoticeKey);
    EXPECT_EQ(summary[0].title, "2 个会话在等待 · 1 个出错");
    EXPECT_EQ(summary[0].body, "Claude Code · alpha\nClaude Code\nClaude Code · alpha");
    EXPECT_EQ(d.policy_.session_for(summary[0].key), R"(["claude-code","B"])");

    // All alike: "3 个会话在等待". A session after the burst starts a new one.
    Driver same(kAll);
    same.at(0ms, {session("A", AgentState::waiting), session("B", AgentState::waiting),
                  session("C", AgentState::waiting)});
    EXPECT_EQ(same.wait(kNoticeBurst).at(0).title, "3 个会话在等待");
    same.at(5s, {session("A", AgentState::waiting), session("B", AgentState::waiting),
                 session("C", AgentState::waiting), session("D", AgentState::completed)});
    EXPECT_EQ(same.wait(kNoticeBurst).at(0).title, "Claude Code 已完成最新回复 · alpha");
}

TEST(DesktopNoticePolicy, OneNoticeASessionPerGapTheLaterOneHeldBack) {
    Driver d(kWaitingOnly);
    d.at(0ms, {session("A", AgentState::waiting)});
    ASSERT_EQ(d.wait(kNoticeBurst).size(), 1u);
    // Waits again 5 s later: held back until the gap has passed.
    d.at(4s, {session("A", AgentState::working)});
    SessionStatus again = session("A", AgentState::waiting);
    again.detail = "second question";
    EXPECT_TRUE(d.at(1s, {again}).empty());
    EXPECT_TRUE(d.wait(20s).empty());
    const auto held = d.wait(5s);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].body, "second question");
    EXPECT_EQ(held[0].key, R"(["claude-code","A"])");

    // Held back and then answered: dropped.
    d.at(1s, {session("A", AgentState::working)});
    d.at(1s, {session("A", AgentState::waiting)});
    d.at(1s, {session("A", AgentState::working)});
    EXPECT_TRUE(d.wait(60s).empty());
}

TEST(DesktopNoticePolicy, NothingWhileTheUserLooksAtTheWindowAndNothingCounted) {
    Driver d(kWaitingOnly);
    d.at(0ms, {session("A", AgentState::waiting)});
    EXPECT_TRUE(d.wait(kNoticeBurst, /*looking=*/true).empty());
    // Looked away, and it waits again: announced at once, no gap owed.
    d.at(2s, {session("A", AgentState::working)});
    d.at(1s, {session("A", AgentState::waiting)});
    EXPECT_EQ(d.wait(kNoticeBurst).size(), 1u);
}

}  // namespace
}  // namespace glimmerly
