// The page's commands as a table: results, errors, which push the status
// event, and the argument refusals that come before any body runs.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "commands.h"
#include "scan_pool.h"
#include "core/settings_file.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = CommandJson;

class Commands : public ::testing::Test {
protected:
    test::TempDir home;
    fs::path config_path = settings_path(home.path());
    // Tests may replace this runtime, and table() reads the member at each call, so a replacement
    // takes effect for the next command only.
    std::shared_ptr<AppRuntime> runtime = std::make_shared<AppRuntime>(config_path, ServiceConfig{});
    std::shared_ptr<test::RecordingEventSink> app = std::make_shared<test::RecordingEventSink>();
    // The default scan finds no devices. The context calls through this member when the command
    // runs, so a test can reassign it after the fixture is built.
    std::function<Result<std::vector<UsbDeviceInfo>>(const AppStatus&)> list_devices = [](const AppStatus&) {
        return Result<std::vector<UsbDeviceInfo>>(std::vector<UsbDeviceInfo>{});
    };

    // Builds a new table from the current members on every call. This is why resetting runtime or
    // app between cases, as the table-driven test does, is seen by the next command.
    CommandTable table() {
        return desktop_commands(CommandContext{
            .runtime = runtime,
            .app = app,
            .home = home.path(),
            .resource_folder = std::nullopt,
            .list_devices = [this](const AppStatus& s) { return list_devices(s); },
            .run_blocking = [this](std::function<void()> job) { return scans.submit(std::move(job)); },
            .wsl_homes = [this] { return wsl_homes; },
        });
    }
    // Read through the lambda when a command runs. Empty by default, so only this machine's
    // integration rows come back.
    std::vector<WslHome> wsl_homes;
    // Last, so that its jobs end before what they use goes.
    ScanPool scans;

    // A synchronous command's answer, which must be there when invoke returns.
    Result<Json> call(const std::string& name, const Json& args) {
        // Stays empty unless the reply callback runs inside invoke, so a command that answers
        // later fails the expectation below.
        std::optional<Result<Json>> answer;
        table().invoke(name, args, [&](Result<Json> r) { answer = std::move(r); });
        EXPECT_TRUE(answer.has_value()) << name << " did not answer synchronously";
        // The fallback error lets the test go on with a failed result instead of reading an empty
        // optional.
        return answer.value_or(fail("no answer"));
    }

    // An asynchronous command's answer, waited for.
    Result<Json> call_async(const std::string& name, const Json& args) {
        // The promise is shared with the reply callback, so it stays alive wherever and whenever
        // the callback runs.
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto answer = promise->get_future();
        table().invoke(name, args, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
        // A five-second bound on the wait, so a command that never answers fails the test instead
        // of passing silently.
        EXPECT_EQ(answer.wait_for(5s), std::future_status::ready);
        return answer.get();
    }

    // Successful state-changing commands are expected to answer with exactly this JSON of the
    // runtime's snapshot.
    Json status() { return Json(runtime->snapshot()); }
};

// Nine frames, one more than the "1 to 8 entries" the check allows. All else is the default
// config, so the cycle length is the only thing refused.
Json nine_frame_cycle() {
    Json frames = Json::array();
    for (int i = 0; i < 9; ++i) {
        frames.push_back({{"red", 1}, {"yellow", 0}, {"green", 0}});
    }
    Json config = Json(default_animation_config());
    config["animations"]["idle"] = {{"type", "cycle"}, {"intervalMs", 500}, {"frames", frames}};
    return config;
}

TEST_F(Commands, ContainerHostSettingIsSavedAndTakesEffectAtOnce) {
    // A default ServiceConfig starts with container hosts refused.
    EXPECT_FALSE(runtime->accepts_container_host());
    auto result = call("set_accept_container_host", {{"accept", true}});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["config"]["acceptContainerHost"], true);
    EXPECT_TRUE(runtime->accepts_container_host());
    EXPECT_TRUE(load_settings(config_path).accept_container_host);
    // The one successful change pushes one event.
    EXPECT_EQ(app->count(), 1u);
    // A string is refused, and the earlier true stays in force.
    EXPECT_FALSE(call("set_accept_container_host", {{"accept", "yes"}}).has_value());
    EXPECT_TRUE(runtime->accepts_container_host());
}

// Each case runs against a fresh runtime, a fresh sink and no settings file. Success must answer
// the new status, and failure must change nothing and write nothing.
TEST_F(Commands, ResultsErrorsAndStatusEvents) {
    struct Case {
        std::string name;
        Json args;
        std::string error;  // empty: succeeds with the new status
        // Whether exactly one "status" event is pushed, carrying the answer.
        bool pushes;
    };
    // An allow list with one id, no active device and no known devices.
    Json devices = {{"allowList", Json::array({"esp32-aa"})}, {"activeDeviceId", nullptr}, {"devices", Json::object()}};
    const Case cases[] = {
        {"get_status", {}, "", false},
        {"get_status", nullptr, "", false},
        {"set_active_agent", {{"agent", "codex"}}, "", true},
        {"set_manual_state", {{"state", "waiting"}}, "", true},
        {"save_animation_config", {{"config", default_animation_config()}}, "", true},
        {"save_animation_config", {{"config", nine_frame_cycle()}}, "cycle frames must contain 1 to 8 entries", false},
        {"reset_animation_config", {}, "", true},
        {"set_active_device_id", {{"deviceId", "esp32-ab12"}}, "", true},
        {"set_active_device_id", {{"deviceId", "no spaces"}}, "invalid device id: no spaces", false},
        {"save_serial_devices_config", {{"config", devices}}, "", true},
        {"set_guide_skipped", {{"skipped", true}}, "", true},
        {"set_guide_skipped", {{"skipped", "yes"}},
         "invalid args `skipped` for command `set_guide_skipped`: invalid type: string for `skipped`, expected a boolean",
         false},
        {"set_tray_icon_follows_light", {{"follows", true}}, "", true},
        {"set_tray_icon_follows_light", {{"follows", 1}},
         "invalid args `follows` for command `set_tray_icon_follows_light`: invalid type: number for `follows`, "
         "expected a boolean",
         false},
        {"set_notifications", {{"waiting", true}, {"error", false}, {"completed", false}}, "", true},
        // All three or none: a missing one is not read as off.
        {"set_notifications", {{"waiting", true}, {"error", true}},
         "invalid args `completed` for command `set_notifications`: missing required key completed", false},
        {"dismiss_session", {{"agent", "codex"}, {"sessionId", "x"}, {"force", "yes"}},
         "invalid args `force` for command `dismiss_session`: invalid type: string for `force`, expected a boolean",
         false},
        // Refused before any body runs: the text names the command and the argument.
        {"set_active_agent", {}, "invalid args `agent` for command `set_active_agent`: missing required key agent",
         false},
        {"set_active_agent", {{"agent", "Codex"}},
         "invalid args `agent` for command `set_active_agent`: unknown variant `Codex`, expected one of "
         "`claude-code`, `codex`, `cursor-ide`, `gemini-cli`, `copilot-cli`, `opencode`, `qwen-code`",
         false},
        {"set_active_agent", {{"agent", 1}},
         "invalid args `agent` for command `set_active_agent`: invalid type: number for `agent`, expected a string",
         false},
        {"set_manual_state", {{"state", "Working"}},
         "invalid args `state` for command `set_manual_state`: unknown variant `Working`", false},
        {"set_manual_state", {{"state", nullptr}},
         "invalid args `state` for command `set_manual_state`: invalid type: null for `state`, expected a string",
         false},
        {"save_animation_config", {{"config", "{}"}},
         "invalid args `config` for command `save_animation_config`: invalid type: string, expected an object", false},
        {"save_animation_config", {{"cfg", default_animation_config()}},
         "invalid args `config` for command `save_animation_config`: missing required key config", false},
        {"set_active_device_id", {{"deviceId", 7}},
         "invalid args `deviceId` for command `set_active_device_id`: invalid type: number for `deviceId`, expected "
         "a string",
         false},
        {"save_serial_devices_config", {{"config", {{"allowList", Json::array()}}}},
         "invalid args `config` for command `save_serial_devices_config`: missing field `devices`", false},
        {"get_status", Json::array(), "invalid args for command `get_status`: expected an object, got array", false},
        {"set_manual_state", "working", "invalid args for command `set_manual_state`: expected an object, got string",
         false},
        {"delete_everything", {}, "unknown command `delete_everything`", false},
        {"updater.check", {}, "updater.check is not available: this build has no updater", false},
        {"process.relaunch", {}, "process.relaunch is not available: this build has no updater", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        // A new runtime and sink per case, so earlier cases cannot leak state or events into this
        // one.
        runtime = std::make_shared<AppRuntime>(config_path, ServiceConfig{});
        app = std::make_shared<test::RecordingEventSink>();
        // Removes the whole settings folder, so the exists check below shows whether a failing
        // case wrote anything.
        fs::remove_all(config_path.parent_path());
        const Json before = status();

        auto result = call(c.name, c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(result.has_value()) << result.error().message;
            EXPECT_EQ(*result, status());
        } else {
            ASSERT_FALSE(result.has_value()) << result->dump();
            // An expected text ending in a backtick, such as "unknown variant `Working`", is
            // matched as a prefix, so the real message may go on past it. Other texts must match
            // exactly.
            if (c.error.ends_with('`')) {
                EXPECT_TRUE(result.error().message.starts_with(c.error)) << result.error().message;
            } else {
                EXPECT_EQ(result.error().message, c.error);
            }
            // Refused commands leave the status as it was before the call.
            EXPECT_EQ(status(), before);
            EXPECT_FALSE(fs::exists(config_path));
        }
        // ASSERT rather than EXPECT, so that events()[0] below is only read when it exists.
        ASSERT_EQ(app->count(), c.pushes ? 1u : 0u);
        if (c.pushes) {
            EXPECT_EQ(app->events()[0].name, "status");
            EXPECT_EQ(app->events()[0].payload, *result);
        }
    }
}

// The user clears a session its agent will never end, after the page asked.
TEST_F(Commands, DismissWithForceClearsAWorkingSession) {
    // Puts claude-code into the working state through a prompt update.
    runtime->update_state_for_agent(AgentId::claude_code, {"Claude Code 正在工作", AgentState::working, UpdateKind::prompt});
    // Without force, dismissing an unfinished session is refused with a code and pushes nothing.
    auto refused = call("dismiss_session", {{"agent", "claude-code"}, {"sessionId", ""}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "session_not_finished");
    EXPECT_EQ(app->count(), 0u);

    // With force the session is dropped, the state falls back to idle, and one status is pushed.
    auto cleared = call("dismiss_session", {{"agent", "claude-code"}, {"sessionId", ""}, {"force", true}});
    ASSERT_TRUE(cleared.has_value()) << cleared.error().message;
    EXPECT_TRUE((*cleared)["sessions"].empty());
    EXPECT_EQ((*cleared)["state"], "idle");
    ASSERT_EQ(app->count(), 1u);
    EXPECT_EQ(app->events()[0].payload, *cleared);
}

// "跳过" is remembered: the settings file keeps it, and a file without it reads false.
TEST_F(Commands, GuideSkippedIsSaved) {
    // No settings file exists yet, so the loaded value is false.
    EXPECT_FALSE(load_settings(config_path).guide_skipped);
    auto result = call("set_guide_skipped", {{"skipped", true}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["config"]["guideSkipped"], true);
    EXPECT_TRUE(load_settings(config_path).guide_skipped);
    // Setting false is written back too, not just left out of the file.
    ASSERT_TRUE(call("set_guide_skipped", {{"skipped", false}}).has_value());
    EXPECT_FALSE(load_settings(config_path).guide_skipped);
}

// The tray picture and the notification choices: answered, pushed and saved,
// each command leaving the other setting as it was.
TEST_F(Commands, DesktopSettingsAreSaved) {
    // The notifications are set first, so the tray command that follows can be seen to keep them.
    auto result = call("set_notifications", {{"waiting", true}, {"error", true}, {"completed", false}});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["config"]["notifications"], Json({{"waiting", true}, {"error", true}, {"completed", false}}));
    result = call("set_tray_icon_follows_light", {{"follows", true}});
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ((*result)["config"]["trayIconFollowsLight"], true);
    // error is still true after the tray command, so set_tray_icon_follows_light left
    // notifications alone.
    EXPECT_EQ((*result)["config"]["notifications"]["error"], true);
    ASSERT_EQ(app->count(), 2u);
    EXPECT_EQ(app->events()[1].payload, *result);
    const ServiceConfig saved = load_settings(config_path);
    EXPECT_TRUE(saved.tray_icon_follows_light);
    // completed is left at its default in the expected value, matching the false that was sent.
    EXPECT_EQ(saved.notifications, (DesktopNotificationChoice{.waiting = true, .error = true}));
}

TEST_F(Commands, ManualStateAlwaysAppliesWithTheActiveAgentsWording) {
    ServiceConfig codex;
    codex.active_agent = AgentId::codex;
    // codex is the active agent, so manual states use codex's wording.
    runtime = std::make_shared<AppRuntime>(config_path, codex);
    auto result = call("set_manual_state", {{"state", "completed"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["state"], "completed");
    EXPECT_EQ((*result)["message"], "Codex 已完成最新回复");
    // Late activity after a manual "completed" is still applied: it is a manual test.
    result = call("set_manual_state", {{"state", "working"}});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["message"], "Codex 正在工作");
    // One push per command, two in all.
    EXPECT_EQ(app->count(), 2u);
}

TEST_F(Commands, ResetGivesTheDefaultAnimationsAndWritesThem) {
    auto config = default_animation_config();
    config.animations.erase("idle");
    // Dropping idle gives a non-default config in memory, so the reset has something to undo.
    ASSERT_TRUE(runtime->set_animation_config(config).has_value());
    auto result = call("reset_animation_config", {});
    ASSERT_TRUE(result.has_value());
    // The answer carries the default config, and the settings file holds it too.
    EXPECT_EQ((*result)["config"]["deviceAnimationConfig"], Json(default_animation_config()));
    EXPECT_EQ(load_settings(config_path).device_animation_config, default_animation_config());
}

TEST_F(Commands, GetStatusChangesNothing) {
    const Json before = status();
    // Lets time pass, so that a get_status that restamped updatedAt would show a different value.
    std::this_thread::sleep_for(5ms);
    auto result = call("get_status", {});
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ((*result)["updatedAt"], before["updatedAt"]);
    EXPECT_EQ(status(), before);
}

TEST_F(Commands, AFailedSettingsWriteAnswersItsTextAndPushesNothing) {
    // A plain file named blocker sits where the settings path needs a folder, so the settings
    // write must fail.
    test::write_text(home.path() / "blocker", "x");
    runtime = std::make_shared<AppRuntime>(home.path() / "blocker" / "sub" / "config.json", ServiceConfig{});
    auto result = call("set_active_agent", {{"agent", "cursor-ide"}});
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(result.error().message.empty());
    EXPECT_EQ(app->count(), 0u);
    // The change is in force in memory all the same.
    EXPECT_EQ(runtime->snapshot().active_agent, AgentId::cursor_ide);
}

// This machine's rows in agent order, then each WSL home's rows.
TEST_F(Commands, IntegrationsComeInAgentOrderThenWslRows) {
    // get_runtime_integrations answers later, so it is waited for.
    auto result = call_async("get_runtime_integrations", {});
    ASSERT_TRUE(result.has_value());
    // Seven rows, one per agent, in the same order as set_active_agent's list of variants.
    ASSERT_EQ(result->size(), 7u);
    const char* order[] = {"claude-code", "codex", "cursor-ide", "gemini-cli", "copilot-cli", "opencode", "qwen-code"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ((*result)[i]["agent"], order[i]);
        EXPECT_FALSE((*result)[i].contains("wslDistro"));
    }
    EXPECT_EQ(app->count(), 0u);

    // One WSL home adds five rows after this machine's seven, giving twelve.
    wsl_homes = {{"Ubuntu", home.path() / "wsl" / "me"}};
    result = call_async("get_runtime_integrations", {});
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 12u);
    EXPECT_EQ((*result)[7]["agent"], "claude-code");
    EXPECT_EQ((*result)[7]["wslDistro"], "Ubuntu");
    // The WSL row shows its path in home-relative form.
    EXPECT_EQ((*result)[7]["configPath"], "~/.claude/settings.json");
    EXPECT_EQ((*result)[11]["agent"], "qwen-code");
}

// The scan below blocks until released. So an answer within 50 ms would mean the scan ran inside
// invoke.
TEST_F(Commands, DeviceScanRunsOffTheCallingThread) {
    // A scan that answers only when released: invoke must return before it.
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::thread::id scan_thread;
    // Records the thread it runs on and waits under the mutex. display_name copies the status
    // message, showing which snapshot the scan was given.
    list_devices = [&](const AppStatus& s) -> Result<std::vector<UsbDeviceInfo>> {
        std::unique_lock lock(mutex);
        scan_thread = std::this_thread::get_id();
        released_cv.wait(lock, [&] { return released; });
        UsbDeviceInfo device;
        device.path = "/dev/ttyUSB0";
        device.hardware_id = "1a86:7523";
        device.display_name = s.message;
        return std::vector<UsbDeviceInfo>{device};
    };
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answer = promise->get_future();
    table().invoke("list_usb_devices", {}, [promise](Result<Json> r) { promise->set_value(std::move(r)); });
    // A timeout here shows invoke returned while the scan was still blocked.
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    {
        // released is set under the mutex, so the waiting predicate cannot miss it between its
        // check and its wait.
        std::lock_guard lock(mutex);
        released = true;
    }
    released_cv.notify_all();
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0]["path"], "/dev/ttyUSB0");
    EXPECT_EQ((*result)[0]["displayName"], "Claude Code 空闲");  // the snapshot taken at the call
    // The scan ran on a pool thread, not on the thread that called invoke.
    EXPECT_NE(scan_thread, std::this_thread::get_id());
    EXPECT_EQ(app->count(), 0u);
}

TEST_F(Commands, DeviceScanFailuresAnswerTheirText) {
    // A returned failure is answered with its text unchanged.
    list_devices = [](const AppStatus&) -> Result<std::vector<UsbDeviceInfo>> { return fail("listing failed"); };
    auto result = call_async("list_usb_devices", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "listing failed");

    // A thrown exception is caught and answered with the "device scan failed: " prefix.
    list_devices = [](const AppStatus&) -> Result<std::vector<UsbDeviceInfo>> {
        throw std::runtime_error("port vanished");
    };
    result = call_async("list_usb_devices", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "device scan failed: port vanished");
}

TEST(CommandTable, HandlersReplaceAnswerOnceAndSurviveThrowing) {
    CommandTable table;
    // A handler that sends an event and then replies twice. Only the first reply, 1, may reach the
    // caller.
    table.add("updater.download_and_install", [](CommandCall call) {
        call.event(Json{{"event", "Started"}});
        call.reply(Json(1));
        call.reply(Json(2));
    });
    // A throw inside a handler becomes an error reply naming the command, and later invokes still
    // work.
    table.add("get_status", [](CommandCall) { throw std::runtime_error("boom"); });
    table.add_sync("list_usb_lights", [](const Json&) -> Result<Json> { return Json("old"); });
    // A second add under the same name replaces the first, so the reply is the args rather than
    // "old".
    table.add_sync("list_usb_lights", [](const Json& args) -> Result<Json> { return args; });

    std::vector<Json> replies;
    std::vector<Json> events;
    // Turns each reply into its value or its error text, so all three can be compared in one
    // vector.
    auto reply = [&](Result<Json> r) { replies.push_back(r ? *r : Json(r.error().message)); };
    // The fourth argument receives the handler's events separately from its replies.
    table.invoke("updater.download_and_install", {}, reply, [&](Json e) { events.push_back(e); });
    table.invoke("get_status", {}, reply);
    table.invoke("list_usb_lights", {{"a", 1}}, reply);
    EXPECT_EQ(replies, (std::vector<Json>{1, "command `get_status` failed: boom", {{"a", 1}}}));
    EXPECT_EQ(events, (std::vector<Json>{{{"event", "Started"}}}));
    EXPECT_TRUE(table.contains("list_usb_lights"));
    EXPECT_FALSE(table.contains("missing"));
}

TEST_F(Commands, UsbLightsListedWithTheUsersChoicesWhichTheCommandsChange) {
    // A found light with no error, so it lists with enabled true and the default colours.
    runtime->set_found_usb_lights({{"27b8:01ed:B1", "blink1", "blink(1)", "27b8", "01ed", std::nullopt}});
    auto listed = call("list_usb_lights", {});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->dump(),
              R"j([{"id":"27b8:01ed:B1","model":"blink1","name":"blink(1)","vendorId":"27b8","productId":"01ed",)j"
              R"j("error":null,"enabled":true,"colours":{"red":"#ff0000","yellow":"#ffbf00","green":"#00ff00"}}])j");

    ASSERT_TRUE(call("set_usb_light_enabled", {{"lightId", "27b8:01ed:B1"}, {"enabled", false}}));
    // Colours given in upper case come back in lower case below, in the answer, the pushed status
    // and the file.
    auto coloured = call("set_usb_light_colours", {{"lightId", "27b8:01ed:B1"},
                                                  {"colours", {{"red", "#0000FF"}, {"yellow", "#ffbf00"}, {"green", "#00ff00"}}}});
    ASSERT_TRUE(coloured);
    // Both choices kept, in the status pushed to the page and in the file.
    EXPECT_EQ((*coloured)["config"]["usbLights"]["27b8:01ed:B1"],
              Json::parse(R"({"enabled":false,"colours":{"red":"#0000ff","yellow":"#ffbf00","green":"#00ff00"}})"));
    // The enabled choice made before the colour change survives it in the file.
    EXPECT_FALSE(load_settings(config_path).usb_lights.at("27b8:01ed:B1").enabled);
    EXPECT_EQ(app->events().back().payload["config"]["usbLights"]["27b8:01ed:B1"]["colours"]["red"], "#0000ff");

    // "blue" is not a hex colour, so the whole change is refused as invalid_args.
    auto bad = call("set_usb_light_colours", {{"lightId", "27b8:01ed:B1"},
                                             {"colours", {{"red", "blue"}, {"yellow", "#ffbf00"}, {"green", "#00ff00"}}}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code, "invalid_args");
    EXPECT_NE(bad.error().message.find("invalid lamp colour `blue`"), std::string::npos);

    EXPECT_TRUE(call("flash_usb_light", {{"lightId", "27b8:01ed:B1"}}));
    // An id with no found light is refused with usb_light_not_found.
    auto missing = call("flash_usb_light", {{"lightId", "04d8:f372"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, "usb_light_not_found");
}

}  // namespace
}  // namespace glimmerly
