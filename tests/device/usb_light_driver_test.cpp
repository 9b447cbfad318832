#include <gtest/gtest.h>

#include <thread>

#include "core/app_runtime.h"
#include "core/settings_file.h"
#include "device/usb_light_driver.h"
#include "fake_hid_layer.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

using namespace std::chrono_literals;
using test::FakeHidLayer;
using test::SentReport;

const HidDeviceEntry kBlink1{"/dev/hidraw0", 0x27b8, 0x01ed, "B1", "ThingM", "blink(1) mk3", 0};
const HidDeviceEntry kLuxafor{"/dev/hidraw1", 0x04d8, 0xf372, "", "", "LUXAFOR FLAG", 0};
const HidDeviceEntry kKuando{"/dev/hidraw2", 0x27bb, 0x3bcd, "", "", "Busylight Omega", 0};

LightReport blink1(Rgb colour) { return encode_colour(UsbLightModel::blink1, colour); }

// The driver on its own thread over a real store and the fake HID layer.
class UsbLightDriverTest : public ::testing::Test {
protected:
    UsbLightDriverTest()
        : runtime(std::make_shared<AppRuntime>(settings_path(home.path()), ServiceConfig{})),
          app(std::make_shared<test::RecordingEventSink>()),
          hid(std::make_shared<FakeHidLayer>()) {}

    ~UsbLightDriverTest() override {
        thread.request_stop();
        if (thread.joinable()) {
            thread.join();
        }
    }

    void start(std::chrono::milliseconds scan_every = kUsbLightScanEvery) {
        driver = std::make_unique<UsbLightDriver>(app, runtime, UsbLightDriverOptions{hid, scan_every});
        thread = std::jthread([this](std::stop_token stop) { driver->run(stop); });
    }

    void show(AgentState state) {
        runtime->update_state(StateUpdate{"test", state, UpdateKind::prompt});
    }

    bool sent_to(const std::string& path, const LightReport& report, std::chrono::milliseconds timeout = 5s) {
        return hid->wait_for([&](const SentReport& s) { return s.path == path && s.report == report; }, timeout);
    }

    std::size_t count_to(const std::string& path) {
        auto sent = hid->sent();
        return static_cast<std::size_t>(
            std::count_if(sent.begin(), sent.end(), [&](const SentReport& s) { return s.path == path; }));
    }

    test::TempDir home;
    std::shared_ptr<AppRuntime> runtime;
    std::shared_ptr<test::RecordingEventSink> app;
    std::shared_ptr<FakeHidLayer> hid;
    std::unique_ptr<UsbLightDriver> driver;
    std::jthread thread;
};

TEST_F(UsbLightDriverTest, APluggedLightShowsTheStateWithinTwoSecondsAndFollowsIt) {
    show(AgentState::waiting);  // solid yellow: amber
    start();
    std::this_thread::sleep_for(300ms);
    const auto plugged = std::chrono::steady_clock::now();
    hid->plug(kBlink1);
    ASSERT_TRUE(sent_to(kBlink1.path, blink1({255, 191, 0})));
    EXPECT_LE(hid->sent().front().at - plugged, 2s);

    show(AgentState::completed);
    EXPECT_TRUE(sent_to(kBlink1.path, blink1({0, 255, 0}), 1s));
    auto found = runtime->found_usb_lights();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (FoundUsbLight{"27b8:01ed:B1", "blink1", "blink(1)", "27b8", "01ed", std::nullopt}));
}

TEST_F(UsbLightDriverTest, ASolidStateSendsNothingMore) {
    show(AgentState::error);  // solid red
    hid->plug(kBlink1);
    hid->plug(kLuxafor);
    start();
    ASSERT_TRUE(sent_to(kBlink1.path, blink1({255, 0, 0})));
    ASSERT_TRUE(sent_to(kLuxafor.path, encode_colour(UsbLightModel::luxafor, {255, 0, 0})));
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(hid->sent().size(), 2u);
}

TEST_F(UsbLightDriverTest, APulledLightIsDroppedWithoutAnErrorLoop) {
    show(AgentState::working);  // a pulse: frames keep coming
    hid->plug(kLuxafor);
    hid->refuse_open(kBlink1.path);
    hid->plug(kBlink1);
    start(200ms);
    ASSERT_TRUE(hid->wait_for([](const SentReport& s) { return s.path == kLuxafor.path; }, 5s));
    std::this_thread::sleep_for(300ms);
    ASSERT_GT(count_to(kLuxafor.path), 3u);

    hid->unplug(kLuxafor.path);
    std::this_thread::sleep_for(600ms);
    const int attempts = hid->write_attempts(kLuxafor.path);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(hid->write_attempts(kLuxafor.path), attempts);

    // The light that would not open is listed with its reason, once.
    auto found = runtime->found_usb_lights();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].id, "27b8:01ed:B1");
    EXPECT_EQ(found[0].error, "could not open the light");

    // Plugged in again, it is driven again.
    const auto before = count_to(kLuxafor.path);
    hid->plug(kLuxafor);
    EXPECT_TRUE(hid->wait_for([](const SentReport& s) { return s.path == kLuxafor.path; }, 2s));
    std::this_thread::sleep_for(500ms);
    EXPECT_GT(count_to(kLuxafor.path), before);
}

TEST_F(UsbLightDriverTest, SettingsAndFlashReachTheLight) {
    show(AgentState::error);
    hid->plug(kBlink1);
    hid->plug(kKuando);
    start();
    ASSERT_TRUE(sent_to(kBlink1.path, blink1({255, 0, 0})));

    // The user's colour for the red lamp.
    ASSERT_TRUE(runtime->set_usb_light_settings("27b8:01ed:B1", {true, {"#0000FF", "#ffbf00", "#00ff00"}}));
    EXPECT_TRUE(sent_to(kBlink1.path, blink1({0, 0, 255}), 2s));
    EXPECT_EQ(runtime->snapshot().config->usb_lights.at("27b8:01ed:B1").colours.red, "#0000ff");
    EXPECT_EQ(load_settings(settings_path(home.path())).usb_lights.at("27b8:01ed:B1").colours.red, "#0000ff");

    // Switched off: dark, while the other light goes on showing the state.
    ASSERT_TRUE(runtime->set_usb_light_settings("27b8:01ed:B1", {false, {}}));
    EXPECT_TRUE(sent_to(kBlink1.path, blink1({0, 0, 0}), 2s));

    // A flash blinks all three lamps (yellow with the default colours) for a while.
    ASSERT_TRUE(runtime->flash_usb_light("27bb:3bcd", kUsbLightFlashLength));
    const auto all_lamps = encode_colour(UsbLightModel::kuando, {255, 255, 0});
    EXPECT_TRUE(sent_to(kKuando.path, all_lamps, 2s));
    EXPECT_FALSE(runtime->flash_usb_light("nope", kUsbLightFlashLength));
}

}  // namespace
}  // namespace glimmerly
