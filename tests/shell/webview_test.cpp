// The page in the real webview of the real glimmerly-light, driven through
// WebKit's own WebDriver (the program started with --automation): commands
// issued from the page, status events reaching it, and a screenshot kept as
// build artefacts (build/artifacts/shell-page.png: the view; shell-window.png:
// the screen with the window).

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/display_session.h"
#include "support/http_client.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "webdriver_client.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

double wall_clock_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

fs::path artifact_folder() {
    const fs::path folder = test::built_program("glimmerly-light").parent_path().parent_path() / "artifacts";
    fs::create_directories(folder);
    return folder;
}

class PageInWebview : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__SANITIZE_THREAD__)
        // WebKit's automation does not come up in time in a program built
        // with the thread sanitizer (GTK and WebKit are not instrumented);
        // the queue and the bridge are covered by shell_bridge_tests there.
        GTEST_SKIP() << "the page in the webview is tested in the plain and address-sanitizer builds";
#endif
        std::string why;
        session = test::DisplaySession::start(&why);
        if (!session) {
            GTEST_SKIP() << why;
        }
        ASSERT_TRUE(fs::exists("/usr/bin/WebKitWebDriver")) << "webkit2gtk-driver is missing (scripts/setup)";
        test::ProcessOptions options;
        options.env = session->environment();
        options.env["HOME"] = home.path().string();
        options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(port);
        // Nothing listens there: the updater's checks fail at once, without the network.
        options.env["GLIMMERLY_UPDATE_BASE_URL"] = "http://127.0.0.1:" + std::to_string(test::free_port());
        driver = std::make_unique<test::WebDriverClient>(options);
        ASSERT_TRUE(driver->ready(10s));
        auto failed = driver->create_session(test::built_program("glimmerly-light").string(), {"--automation"});
        ASSERT_FALSE(failed) << *failed;
        ASSERT_TRUE(test::wait_for_service(port, 10000));
        // The page's own script has run once get_status has answered.
        json ready;
        for (int i = 0; i < 100; ++i) {
            ready = driver->execute("return document.readyState === 'complete' && !!window.glimmerly;");
            if (ready == true) break;
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(ready, true);
    }

    // Calls window.glimmerly.invoke in the page: {"ok": value} or {"error": text}.
    json invoke(const std::string& command, const json& args) {
        return driver->execute_async(
            "const done = arguments[arguments.length - 1];"
            "window.glimmerly.invoke(arguments[0], arguments[1]).then("
            "  (value) => done({ok: value}), (error) => done({error: String(error), code: error.code}));",
            json::array({command, args}));
    }

    json state() { return json::parse(test::http_get(port, "/state").body); }

    std::unique_ptr<test::DisplaySession> session;
    test::TempDir home;
    std::uint16_t port = test::free_port();
    std::unique_ptr<test::WebDriverClient> driver;
};

TEST_F(PageInWebview, CommandsFromThePageAndStatusEventsToIt) {
    EXPECT_EQ(driver->current_url(), "glimmerly://app/index.html");
    EXPECT_EQ(driver->execute("return window.isSecureContext;"), true);

    // A command from the page changes what the service answers.
    auto answer = invoke("set_manual_state", {{"state", "working"}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump();
    EXPECT_EQ(answer["ok"]["state"], "working");
    EXPECT_EQ(state()["state"], "working");
    EXPECT_EQ(state()["message"], "Claude Code 正在工作");

    // Refusals reach the page as the rejection text, and change nothing.
    answer = invoke("set_manual_state", {{"state", "Working"}});
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with(
        "invalid args `state` for command `set_manual_state`: unknown variant `Working`"))
        << answer.dump();
    EXPECT_EQ(answer.value("code", ""), "invalid_args");
    answer = driver->execute_async(
        "const done = arguments[arguments.length - 1];"
        "window.glimmerly.updater.check().then((v) => done({ok: v}),"
        "  (e) => done({error: String(e), code: e.code, isError: e instanceof Error}));");
    EXPECT_TRUE(answer.value("error", "").starts_with("Could not fetch a valid release JSON from the remote"))
        << answer.dump();
    EXPECT_EQ(answer.value("code", ""), "update_manifest_invalid");
    EXPECT_EQ(answer.value("isError", false), true);
    EXPECT_EQ(state()["state"], "working");

    // A POST to /state reaches the page's listeners as a status event.
    ASSERT_EQ(driver->execute("window.__received = [];"
                              "window.__stop = window.glimmerly.listen('status', (s) => window.__received.push("
                              "  {state: s.state, at: Date.now()}));"
                              "return true;"),
              true);
    const double posted_at = wall_clock_ms();
    ASSERT_EQ(test::http_post(port, "/state", R"({"state":"waiting"})").status, 200);
    json received;
    for (int i = 0; i < 100; ++i) {
        received = driver->execute("return window.__received;");
        if (received.is_array() && !received.empty()) break;
        std::this_thread::sleep_for(20ms);
    }
    ASSERT_TRUE(received.is_array() && received.size() == 1) << received.dump();
    EXPECT_EQ(received[0]["state"], "waiting");
    const double latency = received[0]["at"].get<double>() - posted_at;
    EXPECT_LT(latency, 200.0);
    RecordProperty("status_event_latency_ms", std::to_string(latency));

    // After unsubscribing nothing more arrives.
    driver->execute("window.__stop(); return true;");
    ASSERT_EQ(test::http_post(port, "/state", R"({"state":"error"})").status, 200);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(driver->execute("return window.__received.length;"), 1);

    // Look at it: the view as WebDriver sees it, and the window on the screen.
    const json text = driver->execute("return document.body.innerText;");
    EXPECT_TRUE(text.is_string() && !text.get<std::string>().empty()) << text.dump();
    for (int i = 0; i < 100; ++i) {
        if (driver->execute("return [...document.images].every((i) => i.complete);") == true) break;
        std::this_thread::sleep_for(20ms);
    }
    // Two frames and a little more for what the last event redrew (the
    // pictures are decoded apart from the page).
    driver->execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
    std::this_thread::sleep_for(1s);
    const std::string png = driver->screenshot_png();
    ASSERT_GT(png.size(), 1000u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    std::ofstream(artifact_folder() / "shell-page.png", std::ios::binary) << png;
    if (fs::exists("/usr/bin/import")) {
        const fs::path shot = artifact_folder() / "shell-window.png";
        auto capture = test::run_process(
            {"/usr/bin/import", "-display", session->display(), "-window", "root", shot.string()});
        EXPECT_EQ(capture.exit_code, 0) << capture.err;
        EXPECT_GT(fs::file_size(shot), 1000u);
    }
}

// Two sessions through the service: the page lists both, the one the light
// shows marked; a finished one goes at a click, a waiting one only once the
// user confirms.
TEST_F(PageInWebview, TheSessionListFollowsTheService) {
    ASSERT_EQ(test::http_post(port, "/hooks/claude-code",
                              R"({"hook_event_name":"PermissionRequest","session_id":"A","cwd":"/home/me/web-app"})")
                  .status,
              200);
    ASSERT_EQ(test::http_post(port, "/hooks/codex", R"({"hook_event_name":"Stop","session_id":"x","cwd":"/home/me/api"})")
                  .status,
              200);
    const char* rows_script =
        "return [...document.querySelectorAll('.session-row')].map((r) => ({"
        "  project: r.querySelector('.session-project').textContent,"
        "  driving: r.classList.contains('is-driving'),"
        "  dismiss: !!r.querySelector('button')}));";
    json rows;
    for (int i = 0; i < 100; ++i) {
        rows = driver->execute(rows_script);
        if (rows.is_array() && rows.size() == 2) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(rows.is_array() && rows.size() == 2) << rows.dump();
    EXPECT_EQ(rows[0]["project"], "web-app");
    EXPECT_EQ(rows[0]["driving"], true);
    EXPECT_EQ(rows[0]["dismiss"], true);
    EXPECT_EQ(rows[1]["project"], "api");
    EXPECT_EQ(rows[1]["driving"], false);
    EXPECT_EQ(rows[1]["dismiss"], true);

    // Past the first-run guide, to look at the list.
    driver->execute("const skip = [...document.querySelectorAll('button')].find((b) => b.textContent === '跳过');"
                    "if (skip) skip.click(); return true;");
    driver->execute_async("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");
    std::this_thread::sleep_for(300ms);
    std::ofstream(artifact_folder() / "shell-sessions.png", std::ios::binary) << driver->screenshot_png();

    // The waiting session asks first, and stays until the user confirms.
    ASSERT_EQ(driver->execute("document.querySelectorAll('.session-row')[0].querySelector('button').click();"
                              "return true;"),
              true);
    json asked;
    for (int i = 0; i < 100; ++i) {
        asked = driver->execute("return [...document.querySelectorAll('.session-row button')]"
                                ".some((b) => b.textContent === '确认清除');");
        if (asked == true) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(asked, true);
    EXPECT_EQ(state()["sessions"].size(), 2u);
    driver->execute("const cancel = [...document.querySelectorAll('.session-row button')]"
                    ".find((b) => b.textContent === '取消'); if (cancel) cancel.click(); return true;");

    ASSERT_EQ(driver->execute("document.querySelectorAll('.session-row')[1].querySelector('button').click();"
                              "return true;"),
              true);
    for (int i = 0; i < 100 && state()["sessions"].size() != 1; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(state()["sessions"].size(), 1u);
    for (int i = 0; i < 100; ++i) {
        rows = driver->execute(rows_script);
        if (rows.is_array() && rows.size() == 1) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(rows.size(), 1u) << rows.dump();
}

TEST_F(PageInWebview, MalformedMessagesFromThePageAreRefused) {
    // Straight onto the message channel, past window.glimmerly.
    ASSERT_EQ(driver->execute("const post = (m) => window.webkit.messageHandlers.glimmerly.postMessage(m);"
                              "window.__errors = [];"
                              "const original = console.error;"
                              "console.error = (text) => { window.__errors.push(text); original(text); };"
                              "post('not json'); post(JSON.stringify([1])); post({no: 'id'});"
                              "post(JSON.stringify({id: 99, command: 7}));"
                              "return true;"),
              true);
    json errors;
    for (int i = 0; i < 100; ++i) {
        errors = driver->execute("return window.__errors;");
        if (errors.is_array() && errors.size() >= 3) break;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(errors, json::array({"glimmerly: invalid message: not JSON",
                                   "glimmerly: invalid message: expected an object, got array",
                                   "glimmerly: invalid message: missing `id`"}));
    // The program still answers the page and the service.
    EXPECT_EQ(invoke("get_status", json::object())["ok"]["state"], "idle");
    EXPECT_EQ(test::http_get(port, "/health").status, 200);
}

TEST_F(PageInWebview, APageCallingCommandsInATightLoopDoesNotHoldUpHooks) {
    ASSERT_EQ(driver->execute("window.__calls = 0; window.__spin = true;"
                              "(async () => { while (window.__spin) {"
                              "  await window.glimmerly.invoke('set_manual_state', {state: 'working'});"
                              "  await window.glimmerly.invoke('get_status');"
                              "  window.__calls += 2; } })();"
                              "return true;"),
              true);
    double slowest = 0;
    for (int i = 0; i < 20; ++i) {
        const auto started = std::chrono::steady_clock::now();
        auto answer = test::http_post(port, "/hooks/claude-code", R"({"hook_event_name":"Stop"})");
        slowest = std::max(slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                               started)
                                        .count());
        EXPECT_EQ(answer.status, 200);
        std::this_thread::sleep_for(20ms);
    }
    // The page did keep calling (a loaded machine may need a moment more to show it).
    json calls = driver->execute("return window.__calls;");
    for (int i = 0; i < 100 && calls.get<int>() <= 20; ++i) {
        std::this_thread::sleep_for(50ms);
        calls = driver->execute("return window.__calls;");
    }
    driver->execute("window.__spin = false; return true;");
    EXPECT_GT(calls.get<int>(), 20);
    // Well inside the forwarder's 900 ms, with room for a loaded machine.
    EXPECT_LT(slowest, 450.0);
    RecordProperty("slowest_hook_ms", std::to_string(slowest));
}

}  // namespace
}  // namespace glimmerly
