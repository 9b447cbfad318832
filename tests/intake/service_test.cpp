#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/settings_file.h"
#include "intake/http_service.h"
#include "support/http_client.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::http_get;
using test::http_post;
using test::http_request;
using test::HttpAnswer;

// The real service on a free loopback port, with a store in a temporary home.
class Service : public ::testing::Test {
protected:
    void SetUp() override { start(settings_path(home.path())); }

    void start(const fs::path& config_path, ServiceConfig config = {}) {
        runtime = std::make_shared<AppRuntime>(config_path, std::move(config));
        app = std::make_shared<test::RecordingEventSink>();
        service = std::make_unique<HttpService>(ServiceContext{runtime, app, {}});
        auto bound = service->bind(0);
        ASSERT_TRUE(bound) << bound.error().message;
        port = *bound;
        thread = std::thread([this] { service->run(); });
        ASSERT_TRUE(test::wait_for_service(port));
    }

    void TearDown() override { stop(); }

    void stop() {
        if (service) {
            service->stop();
            thread.join();
            service.reset();
        }
    }

    HttpAnswer get(const std::string& target) { return http_get(port, target); }
    HttpAnswer post(const std::string& target, const std::string& body) { return http_post(port, target, body); }

    json state() { return json::parse(get("/state").body); }

    test::TempDir home;
    std::shared_ptr<AppRuntime> runtime;
    std::shared_ptr<test::RecordingEventSink> app;
    std::unique_ptr<HttpService> service;
    std::thread thread;
    std::uint16_t port = 0;
};

TEST_F(Service, HealthAndStatusReads) {
    auto health = get("/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, R"({"ok":true,"service":"glimmerly-light","version":1})");
    EXPECT_EQ(health.content_type, "application/json");

    auto st = get("/state");
    EXPECT_EQ(st.status, 200);
    EXPECT_EQ(st.body, json(runtime->snapshot()).dump());
    EXPECT_EQ(get("/config").body, st.body);
    // Members sorted at every level, compact.
    EXPECT_TRUE(st.body.starts_with(R"({"activeAgent":"claude-code","config":{"acceptContainerHost":false,"activeAgent":"claude-code","deviceAnimationConfig":{"animations":{"completed":{"lights":{"green":1,"red":0,"yellow":0},"type":"solid"})"))
        << st.body;
}

TEST_F(Service, UnknownTargetsAndMethodsAreNotFound) {
    struct Case {
        const char* method;
        const char* target;
    };
    const Case cases[] = {
        {"GET", "/state?x=1"},      {"GET", "/state/"},          {"GET", "/STATE"},
        {"GET", "/"},               {"GET", "/hooks/codex"},     {"POST", "/health"},
        {"POST", "/device/v1/control"}, {"POST", "/devices/usb"}, {"POST", "/hook/codex"},
        {"PUT", "/state"},          {"DELETE", "/config"},       {"OPTIONS", "/state"},
        {"PATCH", "/state"},        {"POST", "/state?x=1"},      {"GET", "/devices/usb"},
    };
    for (const auto& c : cases) {
        auto answer = http_request(port, c.method, c.target, "{}");
        EXPECT_EQ(answer.status, 404) << c.method << " " << c.target;
        EXPECT_EQ(answer.body, R"({"error":"not_found"})") << c.method << " " << c.target;
    }
    EXPECT_EQ(http_request(port, "HEAD", "/state").status, 404);
    EXPECT_EQ(app->count(), 0u);
}

TEST_F(Service, PostStateValidatesAndFillsTheDefaultMessage) {
    struct Bad {
        std::string body;
        const char* error;
    };
    const Bad bad[] = {
        {"", "invalid_json"},
        {"not json", "invalid_json"},
        {"{\"state\":\"idle\"} trailing", "invalid_json"},
        {"{\"state\":\"waiting\",\"message\":\"\xff\"}", "invalid_json"},
        {R"({"state":"Working"})", "invalid_state"},
        {R"({"state":1})", "invalid_state"},
        {R"({"message":"x"})", "invalid_state"},
        {"[]", "invalid_state"},
        {"\"waiting\"", "invalid_state"},
    };
    const json before = state();
    for (const auto& c : bad) {
        auto answer = post("/state", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        EXPECT_EQ(answer.body, (json{{"error", c.error}}.dump())) << c.body;
    }
    EXPECT_EQ(state(), before);
    EXPECT_EQ(app->count(), 0u);

    struct Good {
        const char* body;
        const char* message;
    };
    const Good good[] = {
        {R"({"state":"waiting"})", "Claude Code 正在等待"},
        {R"({"message":"","state":"error"})", ""},
        {R"({"state":"offline","message":42})", "Claude Code 离线"},
        {R"({"state":"working","message":"手动"})", "手动"},
    };
    for (const auto& c : good) {
        auto answer = post("/state", c.body);
        ASSERT_EQ(answer.status, 200) << c.body;
        auto status = json::parse(answer.body);
        EXPECT_EQ(status["message"], c.message);
        EXPECT_EQ(status, state());
    }
    auto events = app->events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events.back().name, "status");
    EXPECT_EQ(events.back().payload["message"], "手动");
    // The event payload keeps the status's own member order.
    EXPECT_EQ(events.back().payload.begin().key(), "version");
}

TEST_F(Service, PostConfigChoosesTheAgentAndSavesIt) {
    for (const char* body : {R"({"activeAgent":"Codex"})", R"({"activeAgent":null})", "{}", "[]"}) {
        auto answer = post("/config", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.body, R"({"error":"invalid_agent"})");
    }
    EXPECT_EQ(post("/config", "{").body, R"({"error":"invalid_json"})");
    EXPECT_FALSE(fs::exists(settings_path(home.path())));

    auto answer = post("/config", R"({"activeAgent":"codex"})");
    ASSERT_EQ(answer.status, 200);
    auto status = json::parse(answer.body);
    EXPECT_EQ(status["activeAgent"], "codex");
    EXPECT_EQ(status["message"], "Codex 空闲");
    EXPECT_EQ(load_settings(settings_path(home.path())).active_agent, AgentId::codex);
    EXPECT_EQ(app->count(), 1u);
}

TEST_F(Service, ConfigThatCannotBeSavedAnswers500AndKeepsTheChoice) {
    stop();
    test::write_text(home.path() / "blocker", "x");
    start(home.path() / "blocker" / "config.json");
    auto answer = post("/config", R"({"activeAgent":"cursor-ide"})");
    EXPECT_EQ(answer.status, 500);
    auto body = json::parse(answer.body);
    EXPECT_EQ(body["error"], "config_write_failed");
    EXPECT_EQ(body["message"], std::make_error_code(std::errc::not_a_directory).message());
    EXPECT_EQ(state()["activeAgent"], "cursor-ide");
}

TEST_F(Service, HookRoutesFollowTheActiveAgent) {
    auto answer = post("/hooks/claude-code", R"({"hook_event_name":"Stop","session_id":"abc"})");
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.starts_with(R"({"changed":true,"ok":true,"state":{"activeAgent":"claude-code")"))
        << answer.body;
    auto result = json::parse(answer.body);
    EXPECT_EQ(result["state"]["state"], "completed");
    EXPECT_EQ(result["state"]["message"], "Claude Code 已完成最新回复");
    EXPECT_EQ(app->count(), 1u);

    ASSERT_EQ(post("/config", R"({"activeAgent":"codex","followAllAgents":false})").status, 200);
    const std::size_t events = app->count();
    json before = state();
    // Hook answers carry the light's status without the session list.
    EXPECT_EQ(result.contains("sessions") || result["state"].contains("sessions"), false);
    before.erase("sessions");
    // Each row: whether the page hears of a new session row. An agent that is
    // not followed still has its session listed; the light stays as it was.
    struct Unchanged {
        const char* target;
        std::string body;
        bool listed;
    };
    const Unchanged unchanged[] = {
        {"/hooks/claude-code", R"({"hook_event_name":"Stop"})", true},  // not the active agent
        {"/hooks/cursor-ide", R"({"hook_event_name":"stop"})", true},
        {"/hooks/codex", R"({"hook_event_name":"SessionStart"})", false},
        {"/hooks/codex", "[1,2]", false},
        {"/hooks/codex", "\"Stop\"", false},
        {"/hooks/someone-else", R"({"hook_event_name":"Stop"})", false},
        {"/hooks/", R"({"hook_event_name":"Stop"})", false},
        {"/hooks/codex?x=1", R"({"hook_event_name":"Stop"})", false},
    };
    std::size_t expected_events = events;
    for (const auto& c : unchanged) {
        auto a = post(c.target, c.body);
        ASSERT_EQ(a.status, 200) << c.target;
        auto r = json::parse(a.body);
        EXPECT_EQ(r["changed"], false) << c.target << " " << c.body;
        EXPECT_EQ(r["ok"], true);
        EXPECT_EQ(r["state"], before);
        expected_events += c.listed ? 1 : 0;
        EXPECT_EQ(app->count(), expected_events) << c.target << " " << c.body;
    }
    const auto last = app->events().back().payload;
    EXPECT_EQ(last["state"], before["state"]);
    ASSERT_EQ(last["sessions"].size(), 3u);
    EXPECT_EQ(last["sessions"][0]["agent"], "cursor-ide");  // the latest of three finished ones
    for (const auto& session : last["sessions"]) {
        EXPECT_EQ(session["followed"], false);
        EXPECT_EQ(session["drivesLight"], false);
    }

    auto empty = post("/hooks/codex", "");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body, R"({"error":"invalid_json"})");
    auto binary = post("/hooks/codex", "{\"hook_event_name\":\"\xff\"}");
    EXPECT_EQ(binary.status, 400);
    EXPECT_EQ(binary.body, R"({"error":"invalid_body"})");
    json after = state();
    after.erase("sessions");
    EXPECT_EQ(after, before);
}

TEST_F(Service, CodexCompletedStaysUntilANewPrompt) {
    ASSERT_EQ(post("/config", R"({"activeAgent":"codex"})").status, 200);
    ASSERT_EQ(json::parse(post("/hooks/codex", R"({"type":"agent-turn-complete"})").body)["state"]["state"],
              "completed");
    auto late = json::parse(post("/hooks/codex", R"({"hook_event_name":"PostToolUse"})").body);
    EXPECT_EQ(late["changed"], true);
    EXPECT_EQ(late["state"]["state"], "completed");
    auto prompt = json::parse(post("/hooks/codex", R"({"hook_event_name":"UserPromptSubmit"})").body);
    EXPECT_EQ(prompt["state"]["state"], "working");
    EXPECT_EQ(prompt["state"]["message"], "Codex 正在思考");
}

// An agent going quiet turns working or waiting into idle and leaves a
// finished reply or a failure on the light until the next prompt.
TEST_F(Service, QuietAgentsKeepWhatTheUserHasNotSeen) {
    const auto claude = [&](const char* event) {
        return json::parse(
            post("/hooks/claude-code",
                 std::string(R"({"session_id":"3f2a","transcript_path":"/t.jsonl","hook_event_name":")") + event +
                     "\"}")
                .body)["state"];
    };
    // What the published Claude Code sends for a turn the API refused.
    EXPECT_EQ(claude("UserPromptSubmit")["state"], "working");
    EXPECT_EQ(claude("StopFailure")["state"], "error");
    auto ended = claude("SessionEnd");
    EXPECT_EQ(ended["state"], "error");
    EXPECT_EQ(ended["message"], "Claude Code 报告错误");

    EXPECT_EQ(claude("UserPromptSubmit")["state"], "working");
    EXPECT_EQ(claude("Stop")["state"], "completed");
    EXPECT_EQ(claude("SessionEnd")["state"], "completed");

    EXPECT_EQ(claude("UserPromptSubmit")["state"], "working");
    auto idle = claude("SessionEnd");
    EXPECT_EQ(idle["state"], "idle");
    EXPECT_EQ(idle["message"], "Claude Code 空闲");

    EXPECT_EQ(claude("PermissionRequest")["state"], "waiting");
    EXPECT_EQ(claude("SessionEnd")["state"], "idle");

    // Cursor: an aborted stop is an idle event too.
    ASSERT_EQ(post("/config", R"({"activeAgent":"cursor-ide"})").status, 200);
    ASSERT_EQ(json::parse(post("/hooks/cursor-ide", R"({"hook_event_name":"beforeSubmitPrompt"})").body)["state"]["state"],
              "working");
    EXPECT_EQ(json::parse(post("/hooks/cursor-ide", R"({"hook_event_name":"stop","status":"aborted"})").body)["state"]["state"],
              "idle");
}

TEST_F(Service, NewerAgentsDriveTheLightWhenActive) {
    struct Step {
        const char* agent;
        const char* target;
        std::string body;
        const char* state;
        const char* message;
    };
    const Step steps[] = {
        {"gemini-cli", "/hooks/gemini-cli", R"({"session_id":"g1","hook_event_name":"BeforeAgent","timestamp":"x"})",
         "working", "Gemini CLI 正在工作"},
        {"gemini-cli", "/hooks/gemini-cli", R"({"session_id":"g1","hook_event_name":"AfterAgent"})", "completed",
         "Gemini CLI 已完成最新回复"},
        {"copilot-cli", "/hooks/copilot-cli", R"({"sessionId":"c1","timestamp":1,"hook_event_name":"notification","notification_type":"permission_prompt"})",
         "waiting", "GitHub Copilot CLI 正在等待"},
        {"copilot-cli", "/hooks/copilot-cli", R"({"sessionId":"c1","hook_event_name":"errorOccurred","recoverable":false})",
         "error", "GitHub Copilot CLI 报告错误"},
        {"opencode", "/hooks/opencode", R"({"hook_event_name":"session.status","session_id":"ses_1","status":"busy"})",
         "working", "OpenCode 正在工作"},
        {"opencode", "/hooks/opencode", R"({"hook_event_name":"session.idle","session_id":"ses_1"})", "completed",
         "OpenCode 已完成最新回复"},
        {"qwen-code", "/hooks/qwen-code", R"({"session_id":"q1","hook_event_name":"Stop"})", "completed",
         "Qwen Code 已完成最新回复"},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(post("/config", std::string(R"({"followAllAgents":false,"activeAgent":")") + step.agent + "\"}").status,
                  200);
        // Another agent's event leaves it alone.
        auto other = json::parse(post("/hooks/claude-code", R"({"hook_event_name":"UserPromptSubmit"})").body);
        EXPECT_EQ(other["changed"], false);
        auto answer = json::parse(post(step.target, step.body).body);
        EXPECT_EQ(answer["changed"], true) << step.body;
        EXPECT_EQ(answer["state"]["state"], step.state) << step.body;
        EXPECT_EQ(answer["state"]["message"], step.message);
    }
    EXPECT_EQ(load_settings(settings_path(home.path())).active_agent, AgentId::qwen_code);

    // Bad input: answered, never changed.
    ASSERT_EQ(post("/config", R"({"activeAgent":"opencode"})").status, 200);
    const json before = state();
    const std::pair<const char*, const char*> bad[] = {
        {"/hooks/opencode", R"({"hook_event_name":"session.idle"})"},
        {"/hooks/opencode", R"({"hook_event_name":"session.status","session_id":"s","status":{"type":"busy"}})"},
        {"/hooks/opencode", R"({"hook_event_name":"session.unknown","session_id":"s"})"},
        {"/hooks/gemini-cli", R"({"hook_event_name":"AfterAgent"})"},
    };
    for (const auto& [target, body] : bad) {
        auto answer = post(target, body);
        ASSERT_EQ(answer.status, 200) << body;
        EXPECT_EQ(json::parse(answer.body)["changed"], false) << body;
    }
    EXPECT_EQ(state(), before);
}

// Cursor and Copilot CLI run Claude Code's hooks too; their events must not
// show as Claude Code's.
TEST_F(Service, ClaudeFormatEventsOfOtherAgentsLeaveClaudeCodeAlone) {
    const json before = state();
    for (const char* body : {
             R"({"conversation_id":"c","generation_id":"g","cursor_version":"2.4.1","hook_event_name":"UserPromptSubmit"})",
             R"({"hook_event_name":"UserPromptSubmit","session_id":"s","timestamp":"2026-12-16T18:00:00.000Z","cwd":"/a","prompt":"x"})",
         }) {
        auto answer = json::parse(post("/hooks/claude-code", body).body);
        EXPECT_EQ(answer["changed"], false) << body;
    }
    EXPECT_EQ(state(), before);
    auto own = json::parse(
        post("/hooks/claude-code", R"({"session_id":"s","transcript_path":"/t","cwd":"/a","permission_mode":"default","hook_event_name":"UserPromptSubmit","prompt":"x"})")
            .body);
    EXPECT_EQ(own["state"]["state"], "working");
}

TEST_F(Service, DeviceControlDescribesTheReferenceFrame) {
    struct Case {
        const char* what;
        std::map<std::string, DeviceAnimation> animations;
        AgentState state;
        json lights;
    };
    const json off = {{"green", "off"}, {"red", "off"}, {"yellow", "off"}};
    const Case cases[] = {
        {"pulse", {{"working", {PulseAnimation{800, kYellowOnly}}}}, AgentState::working,
         {{"green", "off"}, {"red", "off"}, {"yellow", "solid"}}},
        {"no entry", {{"working", {PulseAnimation{800, kYellowOnly}}}}, AgentState::idle, off},
        {"cycle", {{"idle", {CycleAnimation{500, {kGreenOnly, kRedOnly}}}}}, AgentState::idle,
         {{"green", "solid"}, {"red", "off"}, {"yellow", "off"}}},
        {"cycle without frames", {{"idle", {CycleAnimation{500, {}}}}}, AgentState::idle, off},
        {"lamp value 2 is not on", {{"error", {SolidAnimation{{2, 1, 0}}}}}, AgentState::error,
         {{"green", "off"}, {"red", "off"}, {"yellow", "solid"}}},
    };
    for (const auto& c : cases) {
        stop();
        ServiceConfig config;
        config.device_animation_config.animations = c.animations;
        start(settings_path(home.path()), config);
        runtime->update_state({"m", c.state, UpdateKind::prompt});
        auto answer = get("/device/v1/control");
        ASSERT_EQ(answer.status, 200);
        auto control = json::parse(answer.body);
        EXPECT_EQ(control["lights"], c.lights) << c.what;
        EXPECT_EQ(control["version"], 1);
        EXPECT_EQ(control["agent"], "claude-code");
        EXPECT_EQ(control["state"], agent_state_text(c.state));
        EXPECT_EQ(control["message"], "m");
        EXPECT_EQ(control["updatedAt"], runtime->snapshot().updated_at);
    }
}

TEST_F(Service, DeviceConfigWritesAreCheckedStoredAndPushed) {
    EXPECT_EQ(post("/device/v1/config", "nope").body, R"({"error":"invalid_json"})");
    auto malformed = post("/device/v1/config", R"({"protocolVersion":1})");
    EXPECT_EQ(malformed.status, 400);
    EXPECT_EQ(malformed.body, R"({"error":"invalid_device_config"})");
    auto rejected = post("/device/v1/config", R"({"protocolVersion":1,"animations":{"Idle":{"type":"solid","lights":{"red":1,"yellow":0,"green":0}}}})");
    EXPECT_EQ(rejected.status, 400);
    EXPECT_EQ(rejected.body, R"({"error":"invalid_device_config","message":"unknown state: Idle"})");
    EXPECT_EQ(app->count(), 0u);

    const std::string record =
        R"({"animations":{"working":{"intervalMs":900,"lights":{"green":1,"red":0,"yellow":0},"type":"pulse"}},"protocolVersion":1})";
    auto saved = post("/device/v1/config", record);
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, record);
    EXPECT_EQ(get("/device/v1/config").body, record);
    EXPECT_EQ(app->count(), 1u);
    EXPECT_EQ(load_settings(settings_path(home.path())).device_animation_config.animations.size(), 1u);
}

TEST_F(Service, SerialDevicesConfigWritesAreCheckedStoredAndPushed) {
    EXPECT_EQ(post("/serial-devices/config", "nope").body, R"({"error":"invalid_json"})");
    EXPECT_EQ(post("/serial-devices/config", R"({"allowList":[]})").body,
              R"({"error":"invalid_serial_devices_config"})");
    EXPECT_EQ(post("/serial-devices/config", R"({"allowList":["a b"],"devices":{}})").body,
              R"({"error":"invalid_serial_devices_config","message":"invalid device id: a b"})");
    EXPECT_EQ(get("/serial-devices/config").body, R"({"activeDeviceId":null,"allowList":[],"devices":{}})");

    auto saved = post("/serial-devices/config", R"({"allowList":["lamp-1"],"activeDeviceId":"lamp-1","devices":{}})");
    EXPECT_EQ(saved.status, 200);
    EXPECT_EQ(saved.body, R"({"activeDeviceId":"lamp-1","allowList":["lamp-1"],"devices":{}})");
    EXPECT_EQ(get("/serial-devices/config").body, saved.body);
    EXPECT_EQ(app->count(), 1u);
}

TEST_F(Service, RequestsFromWebPagesAreRefused) {
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case {
        test::HeaderList headers;
        int status;
    };
    const Case cases[] = {
        {{{"Host", "attacker.example:" + std::to_string(port)}}, 403},
        {{{"Host", own}, {"Origin", "http://attacker.example"}}, 403},
        {{{"Host", own}, {"Origin", "null"}}, 403},
        // The Origin keeps the service's own port.
        {{{"Host", "127.0.0.1:" + std::to_string(port + 1)}, {"Origin", "http://127.0.0.1:" + std::to_string(port + 1)}}, 403},
        {{{"Host", "localhost:" + std::to_string(port)}, {"Origin", "http://localhost:" + std::to_string(port)}}, 200},
        {{{"Host", own}}, 200},
        // A loopback name with another port or none: an SSH tunnel forwarding a remote port here.
        {{{"Host", "localhost:" + std::to_string(port + 1)}}, 200},
        {{{"Host", "[::1]"}}, 200},
    };
    for (const auto& c : cases) {
        auto headers = c.headers;
        headers.push_back({"Content-Type", "text/plain"});
        auto answer = http_request(port, "POST", "/hooks/claude-code", R"({"hook_event_name":"Stop"})", headers);
        EXPECT_EQ(answer.status, c.status);
        if (c.status == 403) {
            EXPECT_EQ(answer.body, R"({"error":"forbidden"})");
            EXPECT_EQ(state()["state"], "idle");
        }
    }
}

// The container setting, set through POST "/config": Docker Desktop's name
// for this machine passes only while it is on, and it outlives a restart.
TEST_F(Service, ContainerHostPassesOnlyWhileTheSettingIsOn) {
    const auto from_container = [&] {
        return http_request(port, "POST", "/hooks/claude-code", R"({"hook_event_name":"Stop"})",
                            {{"Host", "host.docker.internal:" + std::to_string(port)},
                             {"Content-Type", "application/json"}})
            .status;
    };
    EXPECT_EQ(from_container(), 403);
    EXPECT_EQ(post("/config", R"({"acceptContainerHost":"yes"})").body, R"({"error":"invalid_accept_container_host"})");

    auto answer = post("/config", R"({"acceptContainerHost":true})");
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(json::parse(answer.body)["config"]["acceptContainerHost"], true);
    EXPECT_EQ(from_container(), 200);
    EXPECT_TRUE(load_settings(settings_path(home.path())).accept_container_host);

    stop();
    start(settings_path(home.path()), load_settings(settings_path(home.path())));
    EXPECT_EQ(from_container(), 200);
    ASSERT_EQ(post("/config", R"({"acceptContainerHost":false,"activeAgent":"codex"})").status, 200);
    EXPECT_EQ(from_container(), 403);
    EXPECT_EQ(state()["activeAgent"], "codex");
}

// The tray picture and the notification choices through POST "/config": a
// refused member changes nothing, notification choices left out keep their
// value, and GET "/state" carries both.
TEST_F(Service, PostConfigSetsTheDesktopSettings) {
    const auto config = [&] { return state()["config"]; };
    EXPECT_EQ(config()["trayIconFollowsLight"], false);
    EXPECT_EQ(config()["notifications"], json({{"waiting", false}, {"error", false}, {"completed", false}}));
    struct Refused {
        const char* body;
        const char* error;
    };
    const Refused refused[] = {
        {R"({"trayIconFollowsLight":"on"})", "invalid_tray_icon_follows_light"},
        {R"({"notifications":true})", "invalid_notifications"},
        {R"({"notifications":{"waiting":1}})", "invalid_notifications"},
        {R"({"trayIconFollowsLight":true,"notifications":{"error":null}})", "invalid_notifications"},
    };
    for (const auto& c : refused) {
        auto answer = post("/config", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        EXPECT_EQ(json::parse(answer.body)["error"], c.error) << c.body;
    }
    EXPECT_EQ(config()["trayIconFollowsLight"], false);
    EXPECT_FALSE(fs::exists(settings_path(home.path())));

    auto answer = post("/config", R"({"trayIconFollowsLight":true,"notifications":{"waiting":true,"error":true}})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(json::parse(answer.body)["config"]["trayIconFollowsLight"], true);
    ASSERT_EQ(post("/config", R"({"notifications":{"error":false,"completed":true}})").status, 200);
    EXPECT_EQ(config()["notifications"], json({{"waiting", true}, {"error", false}, {"completed", true}}));
    const ServiceConfig saved = load_settings(settings_path(home.path()));
    EXPECT_TRUE(saved.tray_icon_follows_light);
    EXPECT_EQ(saved.notifications, (DesktopNotificationChoice{.waiting = true, .completed = true}));
    EXPECT_EQ(state()["activeAgent"], "claude-code");
}

// The machine a forwarder names goes with its session, as text.
TEST_F(Service, HookSessionsKeepTheMachineTheForwarderNames) {
    const auto hook = [&](const std::string& body, test::HeaderList headers) {
        headers.push_back({"Content-Type", "application/json"});
        return http_request(port, "POST", "/hooks/claude-code", body, headers).status;
    };
    ASSERT_EQ(hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"far"})",
                   {{"X-Glimmerly-Machine", "WSL: Ubuntu"}}),
              200);
    ASSERT_EQ(hook(R"({"hook_event_name":"UserPromptSubmit","session_id":"near"})", {}), 200);
    // A later event without the header keeps the name.
    ASSERT_EQ(hook(R"({"hook_event_name":"Stop","session_id":"far"})", {}), 200);
    const auto sessions = state()["sessions"];
    ASSERT_EQ(sessions.size(), 2u);
    for (const auto& session : sessions) {
        EXPECT_EQ(session["machine"], session["sessionId"] == "far" ? json("WSL: Ubuntu") : json(nullptr)) << session;
    }
}

// A session whose agent will never end it (a test line without an id, a
// killed terminal) can be cleared by the user; without "force" it stays.
TEST_F(Service, ForceDismissClearsAWorkingOrWaitingSession) {
    ASSERT_EQ(post("/hooks/claude-code", R"({"hook_event_name":"UserPromptSubmit"})").status, 200);
    ASSERT_EQ(post("/hooks/codex", R"({"hook_event_name":"PermissionRequest","session_id":"x"})").status, 200);
    ASSERT_EQ(state()["state"], "waiting");
    const std::size_t events = app->count();

    struct Case {
        std::string body;
        int status;
        std::string error;
    };
    const Case refused[] = {
        {R"({"agent":"claude-code","sessionId":""})", 409, "session_not_finished"},
        {R"({"agent":"claude-code","sessionId":"","force":false})", 409, "session_not_finished"},
        {R"({"agent":"claude-code","sessionId":"","force":"yes"})", 400, "invalid_session"},
        {R"({"agent":"claude-code","sessionId":"","force":1})", 400, "invalid_session"},
    };
    for (const auto& c : refused) {
        auto answer = post("/sessions/dismiss", c.body);
        EXPECT_EQ(answer.status, c.status) << c.body;
        EXPECT_EQ(json::parse(answer.body)["error"], c.error) << c.body;
    }
    EXPECT_EQ(state()["sessions"].size(), 2u);
    EXPECT_EQ(app->count(), events);

    auto waiting = post("/sessions/dismiss", R"({"agent":"codex","sessionId":"x","force":true})");
    ASSERT_EQ(waiting.status, 200);
    auto status = json::parse(waiting.body);
    EXPECT_EQ(status["state"], "working");  // the light falls back to the unnamed session
    ASSERT_EQ(status["sessions"].size(), 1u);
    EXPECT_EQ(status["sessions"][0]["sessionId"], "");
    EXPECT_EQ(app->count(), events + 1);
    EXPECT_EQ(app->events().back().payload["sessions"].size(), 1u);

    auto working = post("/sessions/dismiss", R"({"agent":"claude-code","sessionId":"","force":true})");
    ASSERT_EQ(working.status, 200);
    EXPECT_EQ(json::parse(working.body)["state"], "idle");
    EXPECT_TRUE(state()["sessions"].empty());
    // Gone already: nothing to clear, nothing pushed.
    EXPECT_EQ(post("/sessions/dismiss", R"({"agent":"claude-code","sessionId":"","force":true})").status, 200);
    EXPECT_EQ(app->count(), events + 2);
}

// What an agent says reaches the row as plain text; the light's message
// keeps its own words.
TEST_F(Service, SessionRowsCarryTheAgentsDetailAsPlainText) {
    const auto hook = [&](const std::string& target, const std::string& body, test::HeaderList headers = {}) {
        headers.push_back({"Content-Type", "application/json"});
        auto answer = http_request(port, "POST", target, body, headers);
        EXPECT_EQ(answer.status, 200) << body;
        return state();
    };
    // A right-to-left override in the folder and C1 controls in the machine
    // name would reorder or hide what the page shows.
    auto status = hook("/hooks/claude-code",
                       R"({"hook_event_name":"PermissionRequest","session_id":"s\u202e1","cwd":"/src/\u202eevil",)"
                       R"("tool_name":"Bash","tool_input":{"command":"npm test\u2066","description":"run tests"}})",
                       {{"X-Glimmerly-Machine", "build\xc2\x85" "box\xe2\x80\x8f"}});
    EXPECT_EQ(status["message"], "Claude Code 正在等待");
    ASSERT_EQ(status["sessions"].size(), 1u);
    auto row = status["sessions"][0];
    EXPECT_EQ(row["detail"], "Bash: npm test");
    EXPECT_EQ(row["sessionId"], "s1");
    EXPECT_EQ(row["project"], "evil");
    EXPECT_EQ(row["machine"], "buildbox");
    EXPECT_EQ(row["title"], nullptr);
    EXPECT_EQ(row["followed"], true);
    EXPECT_EQ(row["drivesLight"], true);

    // A later event with a text replaces it; the answer to the question (a new
    // state without one) clears it.
    status = hook("/hooks/claude-code",
                  R"({"hook_event_name":"Notification","session_id":"s1","message":"Claude needs your permission to use Bash"})");
    EXPECT_EQ(status["sessions"][0]["detail"], "Claude needs your permission to use Bash");
    status = hook("/hooks/claude-code", R"({"hook_event_name":"PostToolUse","session_id":"s1","tool_name":"Bash"})");
    EXPECT_EQ(status["sessions"][0]["state"], "working");
    EXPECT_EQ(status["sessions"][0]["detail"], nullptr);

    // The light's message keeps the fixed text; the error's own words go to the row.
    status = hook("/hooks/codex",
                  R"({"hook_event_name":"StopFailure","session_id":"c","session_title":"Fix the \u202ebuild",)"
                  R"("error":"rate_limit","last_assistant_message":"API Error: Rate limit reached"})");
    EXPECT_EQ(status["message"], "Codex 报告错误");
    for (const auto& session : status["sessions"]) {
        if (session["agent"] == "codex") {
            EXPECT_EQ(session["message"], "Codex 报告错误");
            EXPECT_EQ(session["detail"], "API Error: Rate limit reached");
            EXPECT_EQ(session["title"], "Fix the build");
        }
    }
}

// Many clients at once: each request gets exactly one answer and every
// change is pushed once.
TEST_F(Service, ConcurrentClientsAreServedOneAtATime) {
    std::vector<std::thread> clients;
    std::atomic<int> ok{0};
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                if (post("/hooks/claude-code", R"({"hook_event_name":"PreToolUse"})").status == 200) {
                    ++ok;
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(ok, 100);
    EXPECT_EQ(app->count(), 100u);
}

}  // namespace
}  // namespace glimmerly
