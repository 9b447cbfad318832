#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/app_runtime.h"
#include "core/settings_file.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

class Runtime : public ::testing::Test {
protected:
    TempDir home;
    fs::path path = settings_path(home.path());

    std::unique_ptr<AppRuntime> make(ServiceConfig config = {}) {
        return std::make_unique<AppRuntime>(path, std::move(config));
    }
    std::unique_ptr<AppRuntime> make_for(AgentId agent) {
        ServiceConfig config;
        config.active_agent = agent;
        return make(config);
    }
    // A config path whose folder can never be created.
    fs::path unwritable_path() {
        write_text(home.path() / "blocker", "x");
        return home.path() / "blocker" / ".glimmerly-light" / "config.json";
    }
};

TEST_F(Runtime, FreshStartSnapshot) {
    auto runtime = make();
    AppStatus status = runtime->snapshot();
    EXPECT_EQ(status.version, 1u);
    EXPECT_EQ(status.active_agent, AgentId::claude_code);
    EXPECT_EQ(status.state, AgentState::idle);
    EXPECT_EQ(status.message, "Claude Code 空闲");
    EXPECT_EQ(status.service_url, "http://127.0.0.1:3218");
    EXPECT_EQ(status.serial, SerialStatus{});
    EXPECT_EQ(status.config, ServiceConfig{});
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Runtime, CodexCompletedRuleHoldsBackLateActivityOnly) {
    struct Case {
        AgentId active;
        AgentState update_state;
        UpdateKind kind;
        bool applied;
    };
    const Case cases[] = {
        {AgentId::codex, AgentState::working, UpdateKind::tool_activity, false},
        {AgentId::codex, AgentState::working, UpdateKind::attention, false},
        {AgentId::codex, AgentState::working, UpdateKind::task_finished, false},
        {AgentId::codex, AgentState::working, UpdateKind::prompt, true},
        {AgentId::codex, AgentState::working, UpdateKind::task_started, true},
        {AgentId::codex, AgentState::waiting, UpdateKind::attention, true},
        {AgentId::codex, AgentState::error, UpdateKind::task_finished, true},
        {AgentId::claude_code, AgentState::working, UpdateKind::tool_activity, true},
    };
    for (const auto& c : cases) {
        auto runtime = make_for(c.active);
        runtime->update_state({"done", AgentState::completed, UpdateKind::stop});
        const AppStatus before = runtime->snapshot();
        const AppStatus after = runtime->update_state({"late", c.update_state, c.kind});
        if (c.applied) {
            EXPECT_EQ(after.state, c.update_state);
            EXPECT_EQ(after.message, "late");
        } else {
            EXPECT_EQ(after, before) << static_cast<int>(c.kind);
        }
    }
}

// Session end, interrupt and abort: only working and waiting give way; the
// rule is the store's, whatever agent is active.
TEST_F(Runtime, QuietAgentsLeaveCompletedAndErrorInPlace) {
    struct Case {
        AgentId active;
        AgentState current;
        bool applied;
    };
    const Case cases[] = {
        {AgentId::claude_code, AgentState::working, true},    {AgentId::claude_code, AgentState::waiting, true},
        {AgentId::claude_code, AgentState::completed, false}, {AgentId::claude_code, AgentState::error, false},
        {AgentId::claude_code, AgentState::idle, false},      {AgentId::claude_code, AgentState::offline, false},
        {AgentId::codex, AgentState::working, true},          {AgentId::codex, AgentState::completed, false},
        {AgentId::opencode, AgentState::waiting, true},       {AgentId::qwen_code, AgentState::error, false},
    };
    for (const auto& c : cases) {
        auto runtime = make_for(c.active);
        runtime->update_state({"before", c.current, UpdateKind::prompt});
        const AppStatus before = runtime->snapshot();
        const AppStatus after = runtime->update_state({"quiet", AgentState::idle, UpdateKind::ended});
        if (c.applied) {
            EXPECT_EQ(after.state, AgentState::idle);
            EXPECT_EQ(after.message, "quiet");
        } else {
            EXPECT_EQ(after, before) << static_cast<int>(c.current);
        }
    }
    // An agent's own session keeps its failure through a quiet end until its next prompt.
    auto runtime = make_for(AgentId::claude_code);
    runtime->update_state_for_agent(AgentId::claude_code, {"failed", AgentState::error, UpdateKind::stop});
    auto held = runtime->update_state_for_agent(AgentId::claude_code, {"quiet", AgentState::idle, UpdateKind::ended});
    EXPECT_TRUE(held.changed);
    EXPECT_EQ(held.status.state, AgentState::error);
    auto next = runtime->update_state_for_agent(AgentId::claude_code, {"go", AgentState::working, UpdateKind::prompt});
    EXPECT_EQ(next.status.state, AgentState::working);
}

TEST_F(Runtime, AppliedUpdatesRefreshTheTimeEvenWhenNothingElseChanges) {
    auto runtime = make();
    auto first = runtime->update_state({"m", AgentState::working, UpdateKind::prompt});
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto second = runtime->update_state({"m", AgentState::working, UpdateKind::prompt});
    EXPECT_NE(first.updated_at, second.updated_at);
}

TEST_F(Runtime, OnlyTheActiveAgentChangesTheState) {
    ServiceConfig config;
    config.active_agent = AgentId::codex;
    config.follow_all_agents = false;
    auto runtime = make(config);
    const AppStatus before = runtime->snapshot();
    // Another agent's event is listed for the page and leaves the light as it was.
    auto listed = runtime->update_state_for_agent(AgentId::claude_code, {"x", AgentState::working, UpdateKind::prompt});
    EXPECT_FALSE(listed.changed);
    EXPECT_TRUE(listed.sessions_changed);
    EXPECT_EQ(listed.status.state, before.state);
    EXPECT_EQ(listed.status.message, before.message);
    EXPECT_EQ(listed.status.updated_at, before.updated_at);
    ASSERT_EQ(listed.status.sessions.size(), 1u);
    EXPECT_FALSE(listed.status.sessions[0].followed);
    EXPECT_FALSE(listed.status.sessions[0].drives_light);

    runtime->update_state_for_agent(AgentId::codex, {"done", AgentState::completed, UpdateKind::stop});
    auto held = runtime->update_state_for_agent(AgentId::codex, {"x", AgentState::working, UpdateKind::tool_activity});
    EXPECT_TRUE(held.changed);  // the flag says "for the active agent", even when the rule held it back
    EXPECT_EQ(held.status.state, AgentState::completed);
}

// The bridges and the tooltip sleep on the change signal: it comes for what
// they show, and not for an event that repeats what its session already
// shows (every PostToolUse of a working session).
TEST_F(Runtime, ChangeSignalComesOnlyWhenSomethingShownChanged) {
    const StateUpdate tool{"Claude Code 正在工作", AgentState::working, UpdateKind::tool_activity};
    const StateUpdate codex_tool{"Codex 正在工作", AgentState::working, UpdateKind::tool_activity};
    const SessionRef web{.id = "web", .project = "web"};
    const SessionRef api{.id = "api", .project = "api"};
    const auto animations_changed = [](AppRuntime& runtime) {
        auto animations = runtime.snapshot().config->device_animation_config;
        animations.animations.at("working") = animations.animations.at("completed");
        ASSERT_TRUE(runtime.set_animation_config(animations));
    };
    struct Case {
        std::string_view what;
        std::function<void(AppRuntime&)> act;
        bool signals;
    };
    const std::vector<Case> cases{
        {"the same tool use again", [&](AppRuntime& r) { r.update_state_for_agent(AgentId::claude_code, tool, api); },
         false},
        {"the same tool use of an agent not followed",
         [&](AppRuntime& r) { r.update_state_for_agent(AgentId::codex, codex_tool, {.id = "c"}); }, false},
        {"a tool use that puts another session ahead (the light's message names it)",
         [&](AppRuntime& r) { r.update_state_for_agent(AgentId::claude_code, tool, web); }, true},
        {"another state",
         [&](AppRuntime& r) {
             r.update_state_for_agent(AgentId::claude_code, {"asks", AgentState::waiting, UpdateKind::attention}, api);
         },
         true},
        {"a detail",
         [&](AppRuntime& r) {
             r.update_state_for_agent(AgentId::claude_code, tool, {.id = "api", .detail = "Bash: ls"});
         },
         true},
        {"a title",
         [&](AppRuntime& r) { r.update_state_for_agent(AgentId::claude_code, tool, {.id = "api", .title = "修复"}); },
         true},
        {"a new session", [&](AppRuntime& r) { r.update_state_for_agent(AgentId::claude_code, tool, {.id = "new"}); },
         true},
        {"a session that ends",
         [&](AppRuntime& r) {
             r.update_state_for_agent(AgentId::claude_code, {"", AgentState::idle, UpdateKind::ended}, api);
         },
         true},
        // The tooltip counts every agent's sessions.
        {"another state of an agent not followed",
         [&](AppRuntime& r) {
             r.update_state_for_agent(AgentId::codex, {"err", AgentState::error, UpdateKind::stop}, {.id = "c"});
         },
         true},
        {"a state set by hand",
         [&](AppRuntime& r) { r.update_state({"test", AgentState::error, UpdateKind::prompt}); }, true},
        {"following every agent", [&](AppRuntime& r) { ASSERT_TRUE(r.set_follow_all_agents(true)); }, true},
        {"following as before", [&](AppRuntime& r) { ASSERT_TRUE(r.set_follow_all_agents(false)); }, false},
        {"other animations", animations_changed, true},
        {"the same animations",
         [&](AppRuntime& r) {
             ASSERT_TRUE(r.set_animation_config(r.snapshot().config->device_animation_config));
         },
         false},
        {"another device", [&](AppRuntime& r) { ASSERT_TRUE(r.set_active_device_id("lamp-2")); }, true},
        {"the same device", [&](AppRuntime& r) { ASSERT_TRUE(r.set_active_device_id("lamp-1")); }, false},
        {"the tray picture following the light",
         [&](AppRuntime& r) { ASSERT_TRUE(r.set_tray_icon_follows_light(true)); }, true},
        {"the tray picture as it was", [&](AppRuntime& r) { ASSERT_TRUE(r.set_tray_icon_follows_light(false)); },
         false},
        {"notifications of waiting sessions",
         [&](AppRuntime& r) { ASSERT_TRUE(r.set_notifications({.waiting = true})); }, true},
        {"notifications as they were", [&](AppRuntime& r) { ASSERT_TRUE(r.set_notifications({})); }, false},
        {"dismissing a session that is not there",
         [&](AppRuntime& r) { ASSERT_TRUE(r.dismiss_session({AgentId::claude_code, "gone"})); }, false},
    };
    for (const auto& c : cases) {
        ServiceConfig config;
        config.follow_all_agents = false;
        auto runtime = make(config);
        ASSERT_TRUE(runtime->set_active_device_id("lamp-1"));
        runtime->update_state_for_agent(AgentId::claude_code, tool, web);
        runtime->update_state_for_agent(AgentId::claude_code, tool, api);  // the latest: the light shows it
        runtime->update_state_for_agent(AgentId::codex, codex_tool, {.id = "c"});
        const auto before = runtime->changes().generation();
        c.act(*runtime);
        EXPECT_EQ(runtime->changes().generation() != before, c.signals) << c.what;
    }
}

TEST_F(Runtime, ChoosingTheActiveAgentResetsAndPersistsEvenWhenUnchanged) {
    auto runtime = make_for(AgentId::codex);
    runtime->update_state({"busy", AgentState::working, UpdateKind::prompt});
    auto status = runtime->set_active_agent(AgentId::codex);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->state, AgentState::idle);
    EXPECT_EQ(status->message, "Codex 空闲");
    EXPECT_EQ(load_settings(path).active_agent, AgentId::codex);
    EXPECT_NE(read_text(path).find("\"activeAgent\": \"codex\""), std::string::npos);
}

TEST_F(Runtime, FailedSaveReportsTheErrorAndKeepsTheChangeInMemory) {
    AppRuntime runtime(unwritable_path(), ServiceConfig{});
    auto status = runtime.set_active_agent(AgentId::cursor_ide);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_EQ(runtime.snapshot().active_agent, AgentId::cursor_ide);
    EXPECT_EQ(runtime.snapshot().message, "Cursor IDE 空闲");

    DeviceAnimationConfig only_error;
    only_error.animations["error"] = {SolidAnimation{kRedOnly}};
    EXPECT_FALSE(runtime.set_animation_config(only_error));
    EXPECT_EQ(runtime.snapshot().config->device_animation_config, only_error);
}

TEST_F(Runtime, InvalidRecordsChangeNothing) {
    auto runtime = make();
    const AppStatus before = runtime->snapshot();

    DeviceAnimationConfig bad = default_animation_config();
    bad.protocol_version = 2;
    auto animation = runtime->set_animation_config(bad);
    ASSERT_FALSE(animation);
    EXPECT_EQ(animation.error().message, "protocolVersion must be 1");

    struct Case {
        SerialDevicesConfig devices;
        const char* error;
    };
    SerialDevicesConfig bad_key;
    bad_key.devices["bad key"] = SerialDeviceMetadata{"good", {}, {}, {}, {}};
    SerialDevicesConfig bad_hardware;
    bad_hardware.devices["good"] = SerialDeviceMetadata{"bad/id", {}, {}, {}, {}};
    const Case cases[] = {
        {SerialDevicesConfig{{"ok", "has space"}, std::nullopt, {}}, "invalid device id: has space"},
        {SerialDevicesConfig{{}, std::string("é"), {}}, "invalid device id: é"},
        {bad_key, "invalid device id: bad key"},
        {bad_hardware, "invalid device id: bad/id"},
    };
    for (const auto& c : cases) {
        auto result = runtime->set_serial_devices_config(c.devices);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.error);
    }
    EXPECT_EQ(runtime->snapshot(), before);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Runtime, FirstConnectedDeviceBecomesActiveOnce) {
    auto runtime = make();
    SerialDevicesConfig known;
    known.allow_list = {"dev-1"};
    ASSERT_TRUE(runtime->set_serial_devices_config(known));

    auto activated = runtime->activate_connected_device({"dev-1", "1.2.0", BoardType::esp32c3});
    ASSERT_TRUE(activated);
    ASSERT_TRUE(activated->has_value());
    const auto& devices = (*activated)->config->serial_devices;
    EXPECT_EQ(devices.active_device_id, "dev-1");
    EXPECT_EQ(devices.allow_list, std::vector<std::string>{"dev-1"});
    const auto& meta = devices.devices.at("dev-1");
    EXPECT_EQ(meta.display_name, "Lumora Light dev-1");
    EXPECT_EQ(meta.board_type, BoardType::esp32c3);
    EXPECT_EQ(meta.firmware_version, "1.2.0");
    EXPECT_TRUE(meta.last_seen_at);
    EXPECT_EQ(load_settings(path).serial_devices, devices);

    auto second = runtime->activate_connected_device({"dev-2", std::nullopt, BoardType::esp8266});
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->has_value());
    EXPECT_EQ(runtime->snapshot().config->serial_devices, devices);
}

TEST_F(Runtime, SnapshotsNeverChangeAfterTheyWereTaken) {
    auto runtime = make();
    const AppStatus taken = runtime->snapshot();
    const AppStatus copy = taken;
    runtime->update_state({"x", AgentState::error, UpdateKind::prompt});
    runtime->set_serial_status(SerialStatus{true, "/dev/ttyACM0", "d", BoardType::esp32, "1", std::nullopt});
    EXPECT_EQ(taken, copy);
    EXPECT_EQ(runtime->snapshot().state, AgentState::error);  // the link status leaves the state alone
}

// Writers on several threads against one store: every snapshot a reader sees
// is a whole update, never a mix of two.
TEST_F(Runtime, ConcurrentWritersNeverShowHalfAppliedUpdates) {
    auto runtime = make();
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 3; ++w) {
        threads.emplace_back([&, w] {
            const AgentState state = w == 0 ? AgentState::working : (w == 1 ? AgentState::waiting : AgentState::error);
            const std::string message(agent_state_text(state));
            for (int i = 0; i < 300; ++i) {
                runtime->update_state({message, state, UpdateKind::prompt});
            }
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 600; ++i) {
            auto status = runtime->snapshot();
            if (status.state != AgentState::idle && status.message != agent_state_text(status.state)) {
                torn = true;
            }
        }
    });
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_FALSE(torn);
}

// The previous agent's hooks keep arriving while the user switches agents:
// once the switch has happened, none of them may reach the light. The switch
// writes the settings under the lock, so an event that checked the active
// agent just before it would wait for the lock and land after it.
TEST_F(Runtime, NoEventOfThePreviousAgentLandsAfterASwitch) {
    for (int round = 0; round < 60; ++round) {
        ServiceConfig config;
        config.follow_all_agents = false;
        auto runtime = make(config);
        std::atomic<bool> stop{false};
        std::atomic<int> started{0};
        std::vector<std::thread> burst;
        for (int t = 0; t < 3; ++t) {
            burst.emplace_back([&] {
                ++started;
                while (!stop) {
                    runtime->update_state_for_agent(AgentId::claude_code,
                                                    {"working", AgentState::working, UpdateKind::prompt});
                }
            });
        }
        while (started < 3) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(runtime->set_active_agent(AgentId::codex).has_value());
        stop = true;
        for (auto& t : burst) {
            t.join();
        }
        const AppStatus status = runtime->snapshot();
        ASSERT_EQ(status.active_agent, AgentId::codex);
        ASSERT_EQ(status.state, AgentState::idle) << "round " << round << ": an event of the previous agent landed after the switch";
    }
}

}  // namespace
}  // namespace glimmerly
