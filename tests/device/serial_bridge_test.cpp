#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/app_runtime.h"
#include "core/settings_file.h"
#include "device/bridge_status_file.h"
#include "device/serial_bridge.h"
#include "device/serial_protocol.h"
#include "fake_light.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

using namespace std::chrono_literals;
using test::FakeLight;
using test::FakeLightReply;

constexpr auto kWait = 20s;
// With the timed pass this far away, only the store's change signal brings a
// line once the light is connected.
constexpr std::chrono::milliseconds kNoTimedPass = 1h;

// Keeps every serial status the bridge publishes.
class RecordingApp final : public EventSink {
public:
    void emit(std::string_view, const nlohmann::ordered_json& payload) noexcept override {
        std::lock_guard lock(mutex_);
        const auto& error = payload["serial"]["error"];
        errors_.push_back(error.is_null() ? "" : error.get<std::string>());
    }
    bool saw_error(const std::string& text) const {
        std::lock_guard lock(mutex_);
        return std::find(errors_.begin(), errors_.end(), text) != errors_.end();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> errors_;
};

FakeLightReply replying_as(const std::string& id) {
    return {.text = "OK DEVICE " + id + " HARDWARE esp32 FW 1.0.0 PROTOCOL 2 CONFIG 1\n"};
}

class BridgeTest : public ::testing::Test {
protected:
    BridgeTest()
        : runtime_(std::make_shared<AppRuntime>(settings_path(home_.path()), ServiceConfig{})),
          app_(std::make_shared<RecordingApp>()) {}

    ~BridgeTest() override { bridge_.reset(); }

    void plug(const FakeLight& light) {
        std::lock_guard lock(ports_mutex_);
        ports_.push_back(light.path());
    }
    void unlist(const FakeLight& light) {
        std::lock_guard lock(ports_mutex_);
        std::erase(ports_, light.path());
    }

    void start(std::chrono::milliseconds pass_pause = kBridgePassPause) {
        SerialBridgeOptions options;
        options.pass_pause = pass_pause;
        options.status_file = bridge_status_path(home_.path());
        options.list_ports = [this]() -> Result<std::vector<ListedSerialPort>> {
            std::lock_guard lock(ports_mutex_);
            std::vector<ListedSerialPort> listed;
            for (const auto& path : ports_) {
                listed.push_back({path, UsbPortDetails{0x303a, 0x1001, "Espressif"}});
            }
            return listed;
        };
        bridge_ = std::make_unique<SerialBridgeThread>(std::make_shared<SerialBridge>(app_, runtime_, std::move(options)));
    }

    template <class Test>
    bool eventually(Test test) {
        auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            if (test(runtime_->snapshot())) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    bool connected_to(const FakeLight& light) {
        return eventually([&](const AppStatus& s) { return s.serial.connected && s.serial.path == light.path(); });
    }

    test::TempDir home_;
    std::shared_ptr<AppRuntime> runtime_;
    std::shared_ptr<RecordingApp> app_;
    std::mutex ports_mutex_;
    std::vector<std::string> ports_;
    std::unique_ptr<SerialBridgeThread> bridge_;
};

TEST_F(BridgeTest, ConnectsSendsBatchThenStateAndFollowsTheStore) {
    FakeLight light(replying_as("esp32-desk"));
    plug(light);
    start();

    auto state = light.wait_for_line("STATE idle", kWait);
    ASSERT_TRUE(state);
    auto lines = light.lines();
    std::vector<std::string> expected{"HELLO", "HELLO"};
    for (const auto& line : serial_animation_config_commands(default_animation_config().animations)) {
        expected.push_back(line);
    }
    expected.push_back("STATE idle");
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + static_cast<long>(*state) + 1), expected);

    // The first device becomes the active one, in the store and the file.
    ASSERT_TRUE(connected_to(light));
    auto status = runtime_->snapshot();
    EXPECT_EQ(status.serial.device_id, "esp32-desk");
    EXPECT_EQ(status.serial.firmware_version, "1.0.0");
    EXPECT_EQ(status.config->serial_devices.active_device_id, "esp32-desk");
    auto saved = parse_settings(test::read_text(settings_path(home_.path())));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->serial_devices.active_device_id, "esp32-desk");
    EXPECT_EQ(saved->serial_devices.allow_list, std::vector<std::string>{"esp32-desk"});
    EXPECT_EQ(saved->serial_devices.devices.at("esp32-desk").display_name, "Lumora Light esp32-desk");

    auto file = nlohmann::ordered_json::parse(test::read_text(bridge_status_path(home_.path())));
    std::vector<std::string> keys;
    for (const auto& item : file.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "hardwareId", "boardType", "firmwareVersion", "updatedAt"}));
    EXPECT_EQ(file["path"], light.path());
    EXPECT_EQ(file["hardwareId"], "esp32-desk");

    // A state change goes out on its own.
    std::size_t mark = light.count();
    runtime_->update_state({"done", AgentState::completed, UpdateKind::stop});
    auto completed = light.wait_for_line("STATE completed", kWait, mark);
    ASSERT_TRUE(completed);
    EXPECT_EQ(*completed, mark);

    // A new configuration goes out as a whole batch followed by the state;
    // saving it again sends nothing.
    auto config = default_animation_config();
    config.animations["completed"] = {PulseAnimation{700, kGreenOnly}};
    mark = light.count();
    ASSERT_TRUE(runtime_->set_animation_config(config));
    auto resent = light.wait_for_line("STATE completed", kWait, mark);
    ASSERT_TRUE(resent);
    lines = light.lines();
    EXPECT_EQ(lines[mark], "CFG RESET");
    EXPECT_EQ(lines[mark + 4], "CFG completed PULSE 700 0 0 1");
    EXPECT_EQ(lines[*resent - 1], "CFG SAVE");
    mark = light.count();
    ASSERT_TRUE(runtime_->set_animation_config(config));
    std::this_thread::sleep_for(2 * kBridgePassPause + 500ms);
    EXPECT_EQ(light.count(), mark) << "unchanged configuration was sent again";
}

TEST_F(BridgeTest, ABurstOfChangesGoesOutAtOnceAndEndsOnTheLastState) {
    FakeLight light(replying_as("esp32-desk"));
    plug(light);
    start(kNoTimedPass);
    ASSERT_TRUE(light.wait_for_line("STATE idle", kWait));

    // Written from several threads, as the service's connections would.
    std::size_t mark = light.count();
    {
        std::vector<std::jthread> writers;
        for (int w = 0; w < 4; ++w) {
            writers.emplace_back([this, w] {
                for (int i = 0; i < 50; ++i) {
                    if ((i + w) % 2 == 0) {
                        runtime_->update_state({"busy", AgentState::working, UpdateKind::prompt});
                    } else {
                        runtime_->update_state({"done", AgentState::completed, UpdateKind::stop});
                    }
                }
            });
        }
    }
    runtime_->update_state({"asks", AgentState::waiting, UpdateKind::attention});
    ASSERT_TRUE(light.wait_for_line("STATE waiting", kWait, mark)) << testing::PrintToString(light.lines());
    // Time for a stale line to follow, were one coming.
    std::this_thread::sleep_for(300ms);
    auto lines = light.lines();
    EXPECT_EQ(lines.back(), "STATE waiting");
    for (std::size_t i = mark; i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("STATE ")) << lines[i];
        if (i > mark) {
            EXPECT_NE(lines[i], lines[i - 1]) << "the same state twice";
        }
    }
}

TEST_F(BridgeTest, StateChangesDuringABatchFollowTheWholeBatch) {
    FakeLight light(replying_as("esp32-desk"));
    plug(light);
    start(kNoTimedPass);
    ASSERT_TRUE(light.wait_for_line("STATE idle", kWait));

    auto config = default_animation_config();
    config.animations["working"] = {PulseAnimation{900, kGreenOnly}};
    const auto batch = serial_animation_config_commands(config.animations);
    std::size_t mark = light.count();
    ASSERT_TRUE(runtime_->set_animation_config(config));
    // While the batch's lines go out, 20 ms apart.
    runtime_->update_state({"busy", AgentState::working, UpdateKind::prompt});
    std::this_thread::sleep_for(30ms);
    runtime_->update_state({"failed", AgentState::error, UpdateKind::stop});

    ASSERT_TRUE(light.wait_for_line("STATE error", kWait, mark + batch.size()))
        << testing::PrintToString(light.lines());
    std::this_thread::sleep_for(300ms);
    auto lines = light.lines();
    ASSERT_GE(lines.size(), mark + batch.size() + 1);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(mark),
                                       lines.begin() + static_cast<long>(mark + batch.size())),
              batch);
    for (std::size_t i = mark + batch.size(); i < lines.size(); ++i) {
        EXPECT_TRUE(lines[i].starts_with("STATE ")) << lines[i];
    }
    EXPECT_EQ(lines.back(), "STATE error");
}

TEST_F(BridgeTest, UnplugIsNoticedAndTheDeviceIsFoundAgain) {
    auto light = std::make_unique<FakeLight>(replying_as("esp32-desk"));
    plug(*light);
    start();
    ASSERT_TRUE(light->wait_for_line("STATE idle", kWait));
    ASSERT_TRUE(connected_to(*light));
    const std::string old_path = light->path();

    unlist(*light);
    light->unplug();
    ASSERT_TRUE(eventually([&](const AppStatus& s) {
        return !s.serial.connected && s.serial.error == "serial device disconnected";
    }));
    EXPECT_EQ(runtime_->snapshot().serial.path, old_path);
    EXPECT_FALSE(runtime_->snapshot().serial.device_id);

    // Back on another path, as a replugged board often is.
    light = std::make_unique<FakeLight>(replying_as("esp32-desk"));
    plug(*light);
    ASSERT_TRUE(light->wait_for_line("STATE idle", kWait));
    ASSERT_TRUE(light->wait_for_line("CFG RESET", kWait));
    EXPECT_TRUE(connected_to(*light));
}

TEST_F(BridgeTest, ChangingTheActiveDeviceDarkensTheOldOneAndSwitches) {
    FakeLight first(replying_as("esp32-one"));
    FakeLight second(replying_as("esp32-two"));
    plug(first);
    start();
    ASSERT_TRUE(first.wait_for_line("STATE idle", kWait));
    ASSERT_TRUE(connected_to(first));

    std::size_t mark = first.count();
    auto chosen = runtime_->set_active_device_id("esp32-two");
    ASSERT_TRUE(chosen) << chosen.error().message;
    auto off = first.wait_for_line("CFG offline SOLID 0 0 0", kWait, mark);
    ASSERT_TRUE(off);
    ASSERT_TRUE(first.wait_for_line("STATE offline", kWait, *off + 1));
    // The chosen device is not plugged in yet: selection names it.
    ASSERT_TRUE(eventually([&](const AppStatus& s) {
        return s.serial.error && s.serial.error->ends_with(" 当前设备: esp32-two.");
    }));
    EXPECT_TRUE(app_->saw_error("active device changed; reconnecting"));

    plug(second);
    ASSERT_TRUE(second.wait_for_line("STATE idle", kWait));
    ASSERT_TRUE(connected_to(second));
    EXPECT_EQ(runtime_->snapshot().serial.device_id, "esp32-two");
    // The first one still answers but is passed over.
    EXPECT_EQ(runtime_->snapshot().config->serial_devices.active_device_id, "esp32-two");
}

TEST(ActiveDeviceId, AddsKnownEntryOnceAndRefusesInvalidIds) {
    test::TempDir home;
    AppRuntime runtime(settings_path(home.path()), ServiceConfig{});
    auto first = runtime.set_active_device_id("esp32-a");
    ASSERT_TRUE(first);
    const auto entry = first->config->serial_devices.devices.at("esp32-a");
    EXPECT_EQ(entry.display_name, "Lumora Light esp32-a");
    EXPECT_FALSE(entry.board_type);
    EXPECT_TRUE(entry.last_seen_at);

    ASSERT_TRUE(runtime.set_active_device_id("esp32-b"));
    auto again = runtime.set_active_device_id("esp32-a");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->config->serial_devices.allow_list, (std::vector<std::string>{"esp32-a", "esp32-b"}));
    EXPECT_EQ(again->config->serial_devices.devices.at("esp32-a"), entry);
    auto saved = parse_settings(test::read_text(settings_path(home.path())));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->serial_devices, again->config->serial_devices);

    auto refused = runtime.set_active_device_id("usb/../x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "invalid device id: usb/../x");
    EXPECT_EQ(runtime.snapshot().config->serial_devices, again->config->serial_devices);
}

TEST(BridgeStatusFile, NoHomeFolderMeansTheWorkingDirectory) {
    EXPECT_EQ(bridge_status_path(std::nullopt), std::filesystem::path(".glimmerly-light") / "serial-bridge-status.json");
    test::TempDir dir;
    auto blocked = dir.path() / "file";
    test::write_text(blocked, "");
    // A folder that cannot be made is an error, not a crash.
    EXPECT_FALSE(write_bridge_status(blocked / "x" / "serial-bridge-status.json", "/dev/ttyACM0",
                                     {"esp32-a", std::nullopt, BoardType::esp32}));
}

}  // namespace
}  // namespace glimmerly
