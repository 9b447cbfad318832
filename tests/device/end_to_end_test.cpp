/*
 * Runs the built programs together: a virtual light that prints its serial port path and then each
 * state line it receives, the service pointed at that port through environment variables with a
 * temporary HOME and a free port, and the hook program fed events on stdin. The test follows an
 * event from hook to light output, checks how fast events arrive, then reads the control, state
 * and device listing endpoints. Finally it stops the light and waits for the service to notice.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <csignal>
#include <thread>

#include "support/http_client.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace glimmerly::test {
namespace {

using namespace std::chrono_literals;

// Reads the light's output until the line comes; false on time-out.
bool light_receives(ChildProcess& light, const std::string& wanted, std::chrono::milliseconds timeout) {
    // Each read waits up to 500 ms, so the deadline may be overrun by that much; lines other than
    // the wanted one are skipped, not treated as failure.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto line = light.read_line(500ms);
        if (line && *line == wanted) {
            return true;
        }
    }
    return false;
}

TEST(EndToEnd, ClaudeStopHookTurnsTheVirtualLightGreen) {
    TempDir home;
    ChildProcess light({built_program("glimmerly-virtual-light").string(), "--id", "esp32c3-e2e", "--board", "esp32c3"});
    // The light's first output line is the port path it serves.
    auto port_path = light.read_line(10s);
    ASSERT_TRUE(port_path) << light.drain_stderr();

    const auto port = free_port();
    ProcessOptions options;
    options.env = {{"HOME", home.path().string()},
                   {"GLIMMERLY_SERVICE_PORT", std::to_string(port)},
                   {"GLIMMERLY_EXTRA_SERIAL_PORTS", *port_path}};
    ChildProcess program({built_program("glimmerly-light").string()}, options);
    ASSERT_TRUE(wait_for_service(port, 15000)) << program.drain_stderr();
    // Once up and linked, the service first sends the idle state.
    ASSERT_TRUE(light_receives(light, "STATE idle", 30s));

    ProcessOptions hook_options;
    // The URL variable sends the hook's events to this test's service port.
    hook_options.env = {{"CLAUDE_TRAFFIC_LIGHT_URL", "http://127.0.0.1:" + std::to_string(port) + "/hooks/claude-code"}};
    hook_options.stdin_text = R"({"hook_event_name":"Stop","session_id":"e2e"})";
    auto hook = run_process({built_program("glimmerly-hook").string(), "claude-code"}, hook_options);
    ASSERT_EQ(hook.exit_code, 0) << hook.err;
    EXPECT_TRUE(light_receives(light, "STATE completed", 30s));

    // Each event is on the wire long before the bridge's timed pass (500 ms)
    // would have come round. The bound leaves room for a loaded machine;
    // bench/device_link.py carries the real figure.
    for (int i = 0; i < 6; ++i) {
        // Even i submits a prompt (working) and odd i stops (completed), so every step changes the
        // state and must produce a new line.
        const bool working = i % 2 == 0;
        hook_options.stdin_text = working ? R"({"hook_event_name":"UserPromptSubmit","session_id":"e2e","prompt":"x"})"
                                          : R"({"hook_event_name":"Stop","session_id":"e2e"})";
        auto sent = run_process({built_program("glimmerly-hook").string(), "claude-code"}, hook_options);
        ASSERT_EQ(sent.exit_code, 0) << sent.err;
        // Timing starts after the hook has exited, so the 250 ms bound covers delivery from the
        // service to the light.
        const auto answered = std::chrono::steady_clock::now();
        ASSERT_TRUE(light_receives(light, working ? "STATE working" : "STATE completed", 30s));
        EXPECT_LT(std::chrono::steady_clock::now() - answered, 250ms) << "event " << i;
    }

    auto control = http_get(port, "/device/v1/control");
    ASSERT_EQ(control.status, 200);
    auto body = nlohmann::json::parse(control.body);
    EXPECT_EQ(body["state"], "completed");
    // After a Stop the control endpoint reports green solid and the other two off.
    EXPECT_EQ(body["lights"], (nlohmann::json{{"green", "solid"}, {"red", "off"}, {"yellow", "off"}}));

    auto state = nlohmann::json::parse(http_get(port, "/state").body);
    EXPECT_EQ(state["serial"]["connected"], true);
    EXPECT_EQ(state["serial"]["deviceId"], "esp32c3-e2e");
    EXPECT_EQ(state["serial"]["boardType"], "esp32c3");
    EXPECT_EQ(state["config"]["serialDevices"]["activeDeviceId"], "esp32c3-e2e");

    // The listing shows the device the bridge holds.
    auto usb = http_get(port, "/devices/usb");
    ASSERT_EQ(usb.status, 200);
    auto devices = nlohmann::json::parse(usb.body)["devices"];
    ASSERT_FALSE(devices.empty());
    // The virtual port is expected as the last listed device, allowed because the bridge holds it.
    EXPECT_EQ(devices.back()["path"], *port_path);
    EXPECT_EQ(devices.back()["allowed"], true);

    // Ctrl-C on the light is an unplug.
    light.signal(SIGINT);
    EXPECT_EQ(light.wait(10s), 0);
    bool noticed = false;
    // Polls up to 150 times at 100 ms, about 15 s, for the service to report the link down.
    for (int i = 0; i < 150 && !noticed; ++i) {
        auto serial = nlohmann::json::parse(http_get(port, "/state").body)["serial"];
        noticed = serial["connected"] == false;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(noticed);
}

}  // namespace
}  // namespace glimmerly::test
