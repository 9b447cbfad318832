#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app_runtime.h"
#include "core/sessions.h"
#include "core/settings_file.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::write_text;

constexpr auto W = AgentState::working;
constexpr auto Wt = AgentState::waiting;
constexpr auto C = AgentState::completed;
constexpr auto E = AgentState::error;
constexpr auto I = AgentState::idle;

TEST(Urgency, WaitingThenErrorThenWorkingThenCompletedThenIdle) {
    // Each row: the more urgent state first.
    const std::pair<AgentState, AgentState> rows[] = {
        {Wt, E}, {Wt, W}, {Wt, C}, {E, W}, {E, C}, {W, C}, {C, I}, {I, AgentState::offline},
    };
    for (const auto& [urgent, other] : rows) {
        EXPECT_LT(urgency_rank(urgent), urgency_rank(other))
            << agent_state_text(urgent) << " before " << agent_state_text(other);
    }
    for (AgentState state : kAllStates) {
        EXPECT_LT(urgency_rank(state), kUrgencyOrder.size()) << agent_state_text(state) << " has no rank";
    }
}

// The store on a clock the test moves.
class Sessions : public ::testing::Test {
public:
    TempDir home;
    MonotonicTime now{};
    std::unique_ptr<AppRuntime> runtime;

    void SetUp() override { start(ServiceConfig{}); }

    void start(ServiceConfig config) {
        runtime = std::make_unique<AppRuntime>(settings_path(home.path()), std::move(config), [this] { return now; });
    }

    // One hook event of a session, with the message the agent would send.
    AgentUpdateResult event(AgentId agent, const std::string& id, AgentState state, UpdateKind kind,
                            std::optional<std::string> project = std::nullopt) {
        return runtime->update_state_for_agent(agent, {default_message(agent, state), state, kind},
                                               SessionRef{.id = id, .project = std::move(project)});
    }
    AgentUpdateResult prompt(AgentId agent, const std::string& id, std::optional<std::string> project = {}) {
        return event(agent, id, W, UpdateKind::prompt, std::move(project));
    }
    AgentUpdateResult tool(AgentId agent, const std::string& id) { return event(agent, id, W, UpdateKind::tool_activity); }
    AgentUpdateResult ask(AgentId agent, const std::string& id) { return event(agent, id, Wt, UpdateKind::attention); }
    AgentUpdateResult stop(AgentId agent, const std::string& id) { return event(agent, id, C, UpdateKind::stop); }
    AgentUpdateResult fail(AgentId agent, const std::string& id) { return event(agent, id, E, UpdateKind::stop); }
    AgentUpdateResult end(AgentId agent, const std::string& id) { return event(agent, id, I, UpdateKind::ended); }

    AgentState light() const { return runtime->snapshot().state; }
};

constexpr auto Claude = AgentId::claude_code;
constexpr auto Codex = AgentId::codex;

// The sequences that showed a wrong light while the last event won.
TEST_F(Sessions, EventSequencesAcrossSessionsShowTheMostUrgent) {
    struct Step {
        std::function<void(Sessions&)> act;
        AgentState light;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a question is not hidden by another session's tool use",
         {{[](Sessions& s) { s.prompt(Claude, "A"); }, W},
          {[](Sessions& s) { s.ask(Claude, "A"); }, Wt},
          {[](Sessions& s) { s.prompt(Claude, "B"); }, Wt},
          {[](Sessions& s) { s.tool(Claude, "B"); }, Wt}}},
        {"one reply is not 'done' while another session works",
         {{[](Sessions& s) { s.prompt(Claude, "A"); }, W},
          {[](Sessions& s) { s.prompt(Claude, "B"); }, W},
          {[](Sessions& s) { s.stop(Claude, "A"); }, W},
          {[](Sessions& s) { s.end(Claude, "A"); }, W},
          {[](Sessions& s) { s.stop(Claude, "B"); }, C}}},
        {"an ended session gives the light back to the others",
         {{[](Sessions& s) { s.ask(Claude, "A"); }, Wt},
          {[](Sessions& s) { s.prompt(Codex, "x"); }, Wt},
          {[](Sessions& s) { s.end(Claude, "A"); }, W},
          {[](Sessions& s) { s.end(Codex, "x"); }, I}}},
        {"an error stays in view over work elsewhere",
         {{[](Sessions& s) { s.fail(Claude, "A"); }, E},
          {[](Sessions& s) { s.prompt(Codex, "x"); }, E},
          {[](Sessions& s) { s.end(Claude, "A"); }, E},
          {[](Sessions& s) { s.prompt(Claude, "A"); }, W}}},
        {"Codex's late tool activity stays out of its finished turn, not out of other sessions",
         {{[](Sessions& s) { s.prompt(Codex, "x"); }, W},
          {[](Sessions& s) { s.prompt(Codex, "y"); }, W},
          {[](Sessions& s) { s.stop(Codex, "x"); }, W},
          {[](Sessions& s) { s.stop(Codex, "y"); }, C},
          {[](Sessions& s) { s.tool(Codex, "x"); }, C},
          {[](Sessions& s) { s.tool(Codex, "z"); }, W}}},
        {"a manual state holds until the next agent event",
         {{[](Sessions& s) { s.prompt(Claude, "A"); }, W},
          {[](Sessions& s) { s.runtime->update_state({"test", E, UpdateKind::prompt}); }, E},
          {[](Sessions& s) { s.tool(Claude, "A"); }, W}}},
    };
    for (const auto& c : cases) {
        start(ServiceConfig{});
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            c.steps[i].act(*this);
            EXPECT_EQ(light(), c.steps[i].light) << c.name << ", step " << i + 1;
        }
    }
}

TEST_F(Sessions, SessionSetsGiveTheLightStateAndMessage) {
    struct Case {
        const char* name;
        std::function<void(Sessions&)> setup;
        AgentState light;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"none", [](Sessions&) {}, I, "Claude Code 空闲"},
        {"one session: the agent's own text, no project",
         [](Sessions& s) { s.prompt(Claude, "A", "web-app"); }, W, "Claude Code 正在工作"},
        {"two sessions: the project tells them apart",
         [](Sessions& s) {
             s.prompt(Claude, "A", "web-app");
             s.ask(Codex, "x");
             s.prompt(Codex, "x", "api");
             s.ask(Codex, "x");
         },
         Wt, "Codex 正在等待 · api"},
        {"two sessions, the urgent one without a project",
         [](Sessions& s) {
             s.prompt(Claude, "A", "web-app");
             s.fail(AgentId::cursor_ide, "c");
         },
         E, "Cursor IDE 报告错误"},
        {"the latest of two equally urgent sessions",
         [](Sessions& s) {
             s.stop(Claude, "A");
             s.stop(AgentId::gemini_cli, "g");
         },
         C, "Gemini CLI 已完成最新回复"},
    };
    for (const auto& c : cases) {
        start(ServiceConfig{});
        c.setup(*this);
        const AppStatus status = runtime->snapshot();
        EXPECT_EQ(status.state, c.light) << c.name;
        EXPECT_EQ(status.message, c.message) << c.name;
        if (!status.sessions.empty()) {
            EXPECT_TRUE(status.sessions.front().drives_light) << c.name;
            EXPECT_EQ(status.sessions.front().state, c.light) << c.name;
        }
    }
}

TEST_F(Sessions, TheyExpireSoThatACrashedAgentCannotHoldTheLight) {
    struct Case {
        const char* name;
        AgentState state;
        std::chrono::minutes quiet;
        std::optional<AgentState> after;  // nothing: the session is gone
    };
    const Case cases[] = {
        {"working, 29 min", W, 29min, W},
        {"working, 30 min", W, 30min, I},
        {"waiting, 3 h 59", Wt, 239min, Wt},
        {"waiting, 4 h", Wt, 240min, I},
        {"completed, 11 h 59", C, 719min, C},
        {"completed, 12 h", C, 720min, std::nullopt},
        {"error, 12 h", E, 720min, std::nullopt},
    };
    for (const auto& c : cases) {
        start(ServiceConfig{});
        event(Claude, "A", c.state, c.state == Wt ? UpdateKind::attention : UpdateKind::stop);
        now += c.quiet;
        const bool changed = runtime->expire_sessions().has_value();
        const AppStatus status = runtime->snapshot();
        EXPECT_EQ(changed, c.after != c.state) << c.name;
        if (c.after) {
            ASSERT_EQ(status.sessions.size(), 1u) << c.name;
            EXPECT_EQ(status.sessions[0].state, *c.after) << c.name;
            EXPECT_EQ(status.state, *c.after) << c.name;
        } else {
            EXPECT_TRUE(status.sessions.empty()) << c.name;
            EXPECT_EQ(status.state, I) << c.name;
        }
    }
    // An idle session goes 12 h after its last event.
    start(ServiceConfig{});
    prompt(Claude, "A");
    now += 30min;
    runtime->expire_sessions();
    now += 11h + 30min;
    ASSERT_TRUE(runtime->expire_sessions());
    EXPECT_TRUE(runtime->snapshot().sessions.empty());
}

// Events from inside a subagent join their parent's session and never start one.
TEST_F(Sessions, SubagentEventsNeverStartASession) {
    const SessionRef parent{.id = "parent", .project = "web-app", .from_subagent = true};
    EXPECT_TRUE(runtime->update_state_for_agent(Claude, {"m", W, UpdateKind::prompt}, SessionRef{.id = "sub-own-id", .from_subagent = true})
                    .status.sessions.empty());
    prompt(Claude, "parent");
    stop(Claude, "parent");
    auto status = runtime->update_state_for_agent(Claude, {"m", W, UpdateKind::prompt}, parent).status;
    ASSERT_EQ(status.sessions.size(), 1u);
    EXPECT_EQ(status.state, W);
}

TEST_F(Sessions, LogGrowthKeepsAWorkingSessionAlive) {
    prompt(Codex, "x");
    now += 25min;
    runtime->note_session_activity(SessionKey{Codex, "x"});
    now += 25min;
    EXPECT_FALSE(runtime->expire_sessions());
    EXPECT_EQ(light(), W);
}

TEST_F(Sessions, FinishedSessionsGoWhenDismissedOrCleared) {
    stop(Claude, "A");
    fail(Codex, "x");
    ask(Claude, "B");

    auto refused = runtime->dismiss_session(SessionKey{Claude, "B"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "session_not_finished");
    EXPECT_EQ(light(), Wt);

    auto unknown = runtime->dismiss_session(SessionKey{Claude, "nobody"});
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->changed);

    auto dismissed = runtime->dismiss_session(SessionKey{Codex, "x"});
    ASSERT_TRUE(dismissed);
    EXPECT_TRUE(dismissed->changed);
    EXPECT_EQ(dismissed->status.sessions.size(), 2u);

    auto cleared = runtime->clear_finished_sessions();
    EXPECT_TRUE(cleared.changed);
    ASSERT_EQ(cleared.status.sessions.size(), 1u);
    EXPECT_EQ(cleared.status.sessions[0].session_id, "B");
    EXPECT_FALSE(runtime->clear_finished_sessions().changed);

    // Forced, a waiting session goes too, and the light lets go of it.
    auto forced = runtime->dismiss_session(SessionKey{Claude, "B"}, true);
    ASSERT_TRUE(forced);
    EXPECT_TRUE(forced->changed);
    EXPECT_TRUE(forced->status.sessions.empty());
    EXPECT_EQ(light(), I);
}

// A row's detail belongs to the state it came with.
TEST_F(Sessions, DetailIsReplacedByTheNextTextAndClearedByANewState) {
    const auto with_detail = [&](AgentState state, UpdateKind kind, std::optional<std::string> detail) {
        auto result = runtime->update_state_for_agent(Claude, {default_message(Claude, state), state, kind},
                                                      SessionRef{.id = "A", .detail = std::move(detail)});
        return result.status.sessions.at(0).detail;
    };
    struct Step {
        AgentState state;
        UpdateKind kind;
        std::optional<std::string> sent;
        std::optional<std::string> shown;
    };
    const Step steps[] = {
        {W, UpdateKind::prompt, std::nullopt, std::nullopt},
        {W, UpdateKind::prompt, "Bash: npm test", "Bash: npm test"},
        {W, UpdateKind::prompt, std::nullopt, "Bash: npm test"},  // same state: kept
        {Wt, UpdateKind::attention, "Bash: rm -rf build", "Bash: rm -rf build"},
        {Wt, UpdateKind::attention, "Claude needs your permission to use Bash", "Claude needs your permission to use Bash"},
        {W, UpdateKind::prompt, std::nullopt, std::nullopt},  // answered: a new state without a text
        {E, UpdateKind::stop, "API Error: Rate limit reached", "API Error: Rate limit reached"},
        {W, UpdateKind::prompt, std::nullopt, std::nullopt},
        {Wt, UpdateKind::attention, "needs you", "needs you"},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        EXPECT_EQ(with_detail(steps[i].state, steps[i].kind, steps[i].sent), steps[i].shown) << "step " << i + 1;
    }
    // A question nobody answered for hours goes quiet with its text.
    now += kWaitingTimeout;
    ASSERT_TRUE(runtime->expire_sessions());
    EXPECT_EQ(runtime->snapshot().sessions.at(0).detail, std::nullopt);
}

// A session keeps the last process its events named; when that process
// ends, its unfinished sessions end. Only the same pid with the same start
// time is that process.
TEST_F(Sessions, AnEndedAgentProcessEndsItsUnfinishedSessions) {
    const AgentProcess agent{4242, 777};
    const AgentProcess reused{4242, 999};  // the same pid, given later to another process
    const auto event_of = [&](const std::string& id, AgentState state, UpdateKind kind,
                              std::optional<AgentProcess> process) {
        runtime->update_state_for_agent(Claude, {default_message(Claude, state), state, kind},
                                        SessionRef{.id = id, .process = process});
    };
    event_of("works", W, UpdateKind::prompt, agent);
    event_of("asks", W, UpdateKind::prompt, agent);
    event_of("asks", Wt, UpdateKind::attention, std::nullopt);  // an older forwarder's event keeps the process
    event_of("quiet", I, UpdateKind::tool_activity, agent);  // an idle session, as a timed-out one is
    event_of("done", W, UpdateKind::prompt, agent);
    event_of("done", C, UpdateKind::stop, agent);
    event_of("other", W, UpdateKind::prompt, reused);
    event_of("unnamed", W, UpdateKind::prompt, std::nullopt);
    event_of("moved", W, UpdateKind::prompt, agent);
    event_of("moved", W, UpdateKind::tool_activity, AgentProcess{5000, 1});  // the last named counts

    EXPECT_EQ(runtime->agent_processes(), (std::vector<AgentProcess>{agent, reused, {5000, 1}}));
    EXPECT_FALSE(runtime->end_sessions_of_process({4242, 778}));
    EXPECT_FALSE(runtime->end_sessions_of_process({4243, 777}));

    const auto status = runtime->end_sessions_of_process(agent);
    ASSERT_TRUE(status);
    std::vector<std::string> left;
    for (const auto& session : status->sessions) {
        left.push_back(session.session_id);
    }
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"done", "moved", "other", "unnamed"}));
    EXPECT_EQ(status->state, W);
    EXPECT_FALSE(runtime->end_sessions_of_process(agent));
    EXPECT_EQ(runtime->agent_processes(), (std::vector<AgentProcess>{reused, {5000, 1}}));
}

TEST_F(Sessions, AFullTableDropsTheOldestIdleOrFinishedSession) {
    ask(Claude, "waits");
    stop(Claude, "old-done");
    for (std::size_t i = 2; i < kMaxSessions; ++i) {
        now += 1s;
        prompt(Claude, "s" + std::to_string(i));
    }
    stop(Claude, "s2");
    ASSERT_EQ(runtime->snapshot().sessions.size(), kMaxSessions);

    prompt(Claude, "new");
    auto sessions = runtime->snapshot().sessions;
    ASSERT_EQ(sessions.size(), kMaxSessions);
    auto has = [&](const std::string& id) {
        return std::any_of(sessions.begin(), sessions.end(), [&](const SessionStatus& s) { return s.session_id == id; });
    };
    EXPECT_FALSE(has("old-done"));
    EXPECT_TRUE(has("s2"));
    EXPECT_TRUE(has("waits"));
    EXPECT_TRUE(has("new"));
    EXPECT_EQ(light(), Wt);
}

// The user's choices decide which sessions drive the light and never drop
// one: three sessions of three agents through each choice.
TEST_F(Sessions, ChoicesOfWhatIsFollowedKeepEverySession) {
    using Choice = std::function<void(AppRuntime&)>;
    const auto follow_all = [](bool on) { return [on](AppRuntime& r) { ASSERT_TRUE(r.set_follow_all_agents(on)); }; };
    const auto choose = [](AgentId agent) { return [agent](AppRuntime& r) { ASSERT_TRUE(r.set_active_agent(agent)); }; };
    struct Case {
        const char* name;
        std::vector<Choice> choices;
        AgentState light;
        std::string message;
        std::vector<std::string> order;  // session ids as listed
        std::vector<bool> followed;      // in that order
    };
    const std::vector<Case> cases = {
        {"all followed: the waiting session drives", {}, Wt, "Claude Code 正在等待 · web-app", {"A", "x", "g"},
         {true, true, true}},
        {"choosing an agent while all are followed changes only the choice", {choose(Codex)}, Wt,
         "Claude Code 正在等待 · web-app", {"A", "x", "g"}, {true, true, true}},
        {"following off keeps the others, listed after", {follow_all(false)}, Wt, "Claude Code 正在等待",
         {"A", "x", "g"}, {true, false, false}},
        {"following off, then Codex: the waiting session stays listed", {follow_all(false), choose(Codex)}, W,
         "Codex 正在工作", {"x", "A", "g"}, {true, false, false}},
        {"an agent without sessions: idle, nothing drives", {follow_all(false), choose(AgentId::cursor_ide)}, I,
         "Cursor IDE 空闲", {"A", "x", "g"}, {false, false, false}},
        {"following all again: every session drives again", {follow_all(false), choose(Codex), follow_all(true)}, Wt,
         "Claude Code 正在等待 · web-app", {"A", "x", "g"}, {true, true, true}},
        {"a choice gives a state set by hand back to the sessions",
         {[](AppRuntime& r) { r.update_state({"test", E, UpdateKind::prompt}); }, choose(Claude)}, Wt,
         "Claude Code 正在等待 · web-app", {"A", "x", "g"}, {true, true, true}},
    };
    for (const auto& c : cases) {
        start(ServiceConfig{});
        ask(Claude, "A");
        prompt(Claude, "A", "web-app");
        ask(Claude, "A");
        prompt(Codex, "x", "api");
        stop(AgentId::gemini_cli, "g");
        for (const auto& choice : c.choices) {
            choice(*runtime);
        }
        const AppStatus status = runtime->snapshot();
        EXPECT_EQ(status.state, c.light) << c.name;
        EXPECT_EQ(status.message, c.message) << c.name;
        std::vector<std::string> order;
        std::vector<bool> followed;
        std::size_t driving = 0;
        for (const auto& session : status.sessions) {
            order.push_back(session.session_id);
            followed.push_back(session.followed);
            driving += session.drives_light ? 1 : 0;
        }
        EXPECT_EQ(order, c.order) << c.name;
        EXPECT_EQ(followed, c.followed) << c.name;
        // The first row drives the light when it is followed and no state set by hand holds it.
        EXPECT_EQ(driving, c.followed.front() ? 1u : 0u) << c.name;
        EXPECT_EQ(status.sessions.front().drives_light, c.followed.front()) << c.name;
    }
}

// Events of an agent that is not followed are recorded without moving the
// light, and count as soon as it is followed; the choice is saved.
TEST_F(Sessions, AnUnfollowedAgentsSessionsAreKeptAndCountOnceFollowed) {
    ServiceConfig config;
    config.follow_all_agents = false;
    config.active_agent = Claude;
    start(config);
    EXPECT_TRUE(prompt(Claude, "A").changed);
    const auto asked = ask(Codex, "x");
    EXPECT_FALSE(asked.changed);
    EXPECT_TRUE(asked.sessions_changed);
    EXPECT_EQ(asked.status.state, W);
    ASSERT_EQ(asked.status.sessions.size(), 2u);
    EXPECT_EQ(asked.status.sessions[1].state, Wt);
    EXPECT_FALSE(asked.status.sessions[1].followed);

    ASSERT_TRUE(runtime->set_follow_all_agents(true));
    EXPECT_EQ(light(), Wt);
    EXPECT_TRUE(load_settings(settings_path(home.path())).follow_all_agents);
    auto status = runtime->set_follow_all_agents(false);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, W);
    EXPECT_EQ(status->sessions.size(), 2u);
    EXPECT_FALSE(load_settings(settings_path(home.path())).follow_all_agents);
}

TEST(SessionSettings, NewFilesFollowEveryAgentOlderFilesDoNot) {
    TempDir home;
    const auto path = settings_path(home.path());
    EXPECT_TRUE(load_settings(path).follow_all_agents);  // no file yet

    ServiceConfig written;
    written.follow_all_agents = false;
    ASSERT_TRUE(write_config(path, written));
    EXPECT_FALSE(load_settings(path).follow_all_agents);

    // A file from before the setting existed.
    auto file = nlohmann::json::parse(test::read_text(path));
    ASSERT_EQ(file.erase("followAllAgents"), 1u);
    write_text(path, file.dump(2));
    written.follow_all_agents = true;
    ServiceConfig loaded = load_settings(path);
    EXPECT_FALSE(loaded.follow_all_agents);
    loaded.follow_all_agents = true;
    EXPECT_EQ(loaded, written);
}

// The container Host setting: off in a new file and in a file from before it.
TEST(SessionSettings, ContainerHostIsOffUnlessSavedOn) {
    TempDir home;
    const auto path = settings_path(home.path());
    EXPECT_FALSE(load_settings(path).accept_container_host);
    AppRuntime runtime(path, load_settings(path));
    EXPECT_FALSE(runtime.accepts_container_host());
    ASSERT_TRUE(runtime.set_accept_container_host(true));
    EXPECT_TRUE(runtime.accepts_container_host());
    EXPECT_TRUE(load_settings(path).accept_container_host);
    EXPECT_TRUE(AppRuntime(path, load_settings(path)).accepts_container_host());

    auto file = nlohmann::json::parse(test::read_text(path));
    ASSERT_EQ(file.erase("acceptContainerHost"), 1u);
    write_text(path, file.dump(2));
    EXPECT_FALSE(load_settings(path).accept_container_host);
    file["acceptContainerHost"] = "on";
    write_text(path, file.dump(2));
    EXPECT_EQ(load_settings(path), ServiceConfig{}) << "a member of the wrong type makes the file unusable, as any";
}

// Skipping the guide is remembered; a file from before the setting reads as not skipped.
TEST(SessionSettings, GuideSkippedIsFalseUnlessSavedOn) {
    TempDir home;
    const auto path = settings_path(home.path());
    AppRuntime runtime(path, load_settings(path));
    auto status = runtime.set_guide_skipped(true);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->config->guide_skipped);
    EXPECT_TRUE(load_settings(path).guide_skipped);
    auto file = nlohmann::json::parse(test::read_text(path));
    ASSERT_EQ(file.erase("guideSkipped"), 1u);
    write_text(path, file.dump(2));
    EXPECT_FALSE(load_settings(path).guide_skipped);
}

// The tray picture and the notifications: saved and answered; a file from
// before them, or with some of the notification choices, reads the rest as off.
TEST(SessionSettings, DesktopSettingsAreSavedAndOffUnlessSavedOn) {
    TempDir home;
    const auto path = settings_path(home.path());
    AppRuntime runtime(path, load_settings(path));
    auto status = runtime.set_tray_icon_follows_light(true);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->config->tray_icon_follows_light);
    status = runtime.set_notifications({.waiting = true, .completed = true});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->config->notifications, (DesktopNotificationChoice{.waiting = true, .completed = true}));
    EXPECT_TRUE(status->config->tray_icon_follows_light) << "one setting leaves the other";
    EXPECT_EQ(load_settings(path), runtime.snapshot().config);

    auto file = nlohmann::json::parse(test::read_text(path));
    file["notifications"].erase("completed");
    write_text(path, file.dump(2));
    EXPECT_EQ(load_settings(path).notifications, DesktopNotificationChoice{.waiting = true});
    ASSERT_EQ(file.erase("trayIconFollowsLight"), 1u);
    ASSERT_EQ(file.erase("notifications"), 1u);
    write_text(path, file.dump(2));
    const ServiceConfig older = load_settings(path);
    EXPECT_FALSE(older.tray_icon_follows_light);
    EXPECT_FALSE(older.notifications.any());
}

}  // namespace
}  // namespace glimmerly
