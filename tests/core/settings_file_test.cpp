/*
 * Checks how service settings are stored on disk: the path derived from a home folder, loading
 * that never creates anything and falls back to defaults on any unusable file while leaving it as
 * it was, the exact indented JSON that writing produces, and its round trip back into an equal
 * config. USB light entries are tolerated one by one rather than failing the whole load. Each test
 * gets a fresh temporary home through the fixture. The POSIX-only tests check that a failed write
 * reports the system error and leaves the old file whole, and that replacing a file keeps its
 * permission bits or narrows them to owner-only.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include "core/atomic_file.h"
#include "core/settings_file.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

// Each test gets its own TempDir, and path is computed from it during construction in declaration
// order, so home must stay declared before path.
class SettingsFile : public ::testing::Test {
protected:
    TempDir home;
    fs::path path = settings_path(home.path());
};

TEST_F(SettingsFile, LivesInTheHomeFolder) {
    EXPECT_EQ(path, home.path() / ".glimmerly-light" / "config.json");
    // With no home folder the path falls back to a relative one, resolved against the current
    // directory.
    EXPECT_EQ(settings_path(std::nullopt), fs::path(".glimmerly-light") / "config.json");
}

TEST_F(SettingsFile, MissingFileGivesDefaultsAndWritesNothing) {
    EXPECT_EQ(load_settings(path), ServiceConfig{});
    // Loading only reads: not even the settings folder is created when the file is missing.
    EXPECT_FALSE(fs::exists(home.path() / ".glimmerly-light"));
}

TEST_F(SettingsFile, WrittenTextIsIndentedWithOneFinalLineFeed) {
    ServiceConfig config;
    config.active_agent = AgentId::codex;
    // kRedOnly is written as red 1, yellow 0, green 0, as the expected text shows.
    config.device_animation_config.animations = {{"working", {PulseAnimation{1200, kRedOnly}}}};
    config.tray_icon_follows_light = true;
    config.notifications.waiting = true;
    ASSERT_TRUE(write_config(path, config));
    // The expected text fixes key order, two-space indentation, empty containers as [] and {},
    // null for an unset active device and exactly one trailing line feed; members left at their
    // defaults are still written, while the unset mqtt block is not.
    EXPECT_EQ(read_text(path), R"({
  "activeAgent": "codex",
  "deviceAnimationConfig": {
    "protocolVersion": 1,
    "animations": {
      "working": {
        "type": "pulse",
        "intervalMs": 1200,
        "lights": {
          "red": 1,
          "yellow": 0,
          "green": 0
        }
      }
    }
  },
  "serialDevices": {
    "allowList": [],
    "activeDeviceId": null,
    "devices": {}
  },
  "followAllAgents": true,
  "usbLights": {},
  "acceptContainerHost": false,
  "guideSkipped": false,
  "trayIconFollowsLight": true,
  "notifications": {
    "waiting": true,
    "error": false,
    "completed": false
  }
}
)");
    // Reading the written file back must give an equal config, so every member written is also
    // parsed.
    EXPECT_EQ(load_settings(path), config);
}

TEST_F(SettingsFile, UsbLightChoicesRoundTripAndABrokenOneCostsOnlyItself) {
    write_text(path, R"({"activeAgent":"codex","followAllAgents":false,
        "deviceAnimationConfig":{"protocolVersion":1,"animations":{}},
        "serialDevices":{"allowList":[],"devices":{}},
        "usbLights":{
          "27b8:01ed:B1":{"enabled":false,"colours":{"red":"#0000ff","yellow":"#ffbf00","green":"#00ff00"}},
          "04d8:f372":{"enabled":true,"colours":{"red":"blue","yellow":"#ffbf00","green":"#00ff00"}},
          "2c0d:000c":{"enabled":"yes"}}})");
    // Of the three lights only the first survives: the second has a colour that is not in the #
    // hex form the kept entry uses, and the third has a string for enabled; each is dropped on its
    // own while the agent and followAllAgents still load.
    auto config = load_settings(path);
    EXPECT_EQ(config.active_agent, AgentId::codex);
    EXPECT_FALSE(config.follow_all_agents);
    ASSERT_EQ(config.usb_lights.size(), 1u);
    EXPECT_EQ(config.usb_lights.at("27b8:01ed:B1"), (UsbLightSettings{false, {"#0000ff", "#ffbf00", "#00ff00"}}));
    ASSERT_TRUE(write_config(path, config));
    EXPECT_EQ(load_settings(path), config);
    // Not a map at all: the rest still loads.
    write_text(path, R"({"activeAgent":"codex","deviceAnimationConfig":{"protocolVersion":1,"animations":{}},
        "serialDevices":{"allowList":[],"devices":{}},"usbLights":[1]})");
    EXPECT_EQ(load_settings(path).active_agent, AgentId::codex);
}

TEST_F(SettingsFile, UnusableFilesGiveTheDefaultsAndStayUntouched) {
    const std::string good_devices = R"("serialDevices":{"allowList":[],"devices":{}})";
    // Each case is unusable for a different reason: no text, cut-off or non-JSON text,
    // protocolVersion 2, serialDevices without devices, an agent id in the wrong case, a cycle
    // with no frames, and two built from raw escaped bytes; unlike usbLights, any of these costs
    // the whole file.
    const std::string cases[] = {
        "",
        "{",
        "not json",
        "\xff\xfe{}",
        R"({"activeAgent":"codex","deviceAnimationConfig":{"protocolVersion":2,"animations":{}},)" + good_devices + "}",
        R"({"activeAgent":"codex","deviceAnimationConfig":{"protocolVersion":1,"animations":{}},"serialDevices":{"allowList":[]}})",
        R"({"activeAgent":"Codex","deviceAnimationConfig":{"protocolVersion":1,"animations":{}},)" + good_devices + "}",
        R"({"activeAgent":"codex","deviceAnimationConfig":{"protocolVersion":1,"animations":{"idle":{"type":"cycle","intervalMs":500,"frames":[]}}},)" +
            good_devices + "}",
        "{\"activeAgent\":\"codex\",\"deviceAnimationConfig\":{\"protocolVersion\":1,\"animations\":{}},"
        "\"serialDevices\":{\"allowList\":[\"\xc3\x28\"],\"devices\":{}}}",
    };
    for (const auto& text : cases) {
        write_text(path, text);
        EXPECT_EQ(load_settings(path), ServiceConfig{}) << text;
        // The file is compared byte for byte afterwards, so loading must never rewrite or repair a
        // bad file.
        EXPECT_EQ(read_text(path), text);
    }
}

TEST_F(SettingsFile, LenientWhereTheFormatAllows) {
    // No active device, unknown members, and ids that the device rule would refuse.
    write_text(path, R"({"activeAgent":"cursor-ide","extra":1,
        "deviceAnimationConfig":{"protocolVersion":1,"animations":{}},
        "serialDevices":{"allowList":["has space"],"devices":{}}})");
    auto config = load_settings(path);
    EXPECT_EQ(config.active_agent, AgentId::cursor_ide);
    EXPECT_TRUE(config.device_animation_config.animations.empty());
    // A missing activeDeviceId loads as an empty optional rather than failing.
    EXPECT_FALSE(config.serial_devices.active_device_id);
    // Allow-list entries are kept as written even where validate_device_id would reject them, a
    // space being outside its allowed characters.
    EXPECT_EQ(config.serial_devices.allow_list, std::vector<std::string>{"has space"});
}

#ifndef _WIN32
TEST_F(SettingsFile, WriteIntoAFolderThatCannotExistReportsTheSystemError) {
    write_text(home.path() / "blocker", "a file, not a folder");
    // blocker is a plain file, so the settings folder cannot be created beneath it; the message
    // must equal the system's text for std::errc::not_a_directory.
    auto result = write_config(home.path() / "blocker" / "config.json", ServiceConfig{});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, std::make_error_code(std::errc::not_a_directory).message());
}

// A write that dies half-way (here: the file size limit, as on a full disk)
// must leave the previous settings whole and no temporary file behind.
TEST_F(SettingsFile, InterruptedWriteLeavesTheOldFileIntact) {
    ServiceConfig old_config;
    old_config.active_agent = AgentId::codex;
    ASSERT_TRUE(write_config(path, old_config));
    const std::string before = read_text(path);

    ServiceConfig big = old_config;
    // Two hundred allow-list entries make the new text far longer than the old size plus the
    // 64-byte margin allowed below.
    for (int i = 0; i < 200; ++i) {
        big.serial_devices.allow_list.push_back("device-" + std::to_string(i));
    }

    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // turns the write into an ordinary error. The handler and the limit are both restored right
    // after the write, before any ASSERT can return early and leave them in place.
    auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = before.size() + 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = write_config(path, big);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous_handler);

    ASSERT_FALSE(result);
    EXPECT_EQ(read_text(path), before);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(path.parent_path())) {
        ++entries;
    }
    // The settings folder must hold nothing but config.json afterwards.
    EXPECT_EQ(entries, 1u);
}
#endif  // The Windows counterparts are in tests/windows.

TEST_F(SettingsFile, AtomicReplaceKeepsPermissionBits) {
    const fs::path file = home.path() / "settings.json";
    write_text(file, "old");
    // Owner read and write only, so the check below can tell kept bits from a freshly created
    // file's default mode.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    ASSERT_TRUE(write_file_atomic(file, "new"));
    EXPECT_EQ(read_text(file), "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The file may keep the MQTT password: it is its owner's alone, also when
// an older, readable file is replaced.
TEST_F(SettingsFile, MqttSettingsRoundTripInAFileForItsOwnerAlone) {
    write_text(path, "{}");
    // The old file starts readable by group and others; unlike the plain atomic replace above,
    // which keeps the bits, writing the config must narrow them.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace);
    ServiceConfig config;
    MqttSettings mqtt;
    mqtt.broker = "mqtts://broker.lan";
    mqtt.password = "s3cret";
    mqtt.follow = {"lab"};
    config.mqtt = mqtt;
    ASSERT_TRUE(write_config(path, config));
#ifndef _WIN32
    // (Windows keeps the password sealed for the user instead; its file modes mean little.)
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
    EXPECT_EQ(load_settings(path), config);

    // A file from before MQTT: no link.
    ASSERT_TRUE(write_config(path, ServiceConfig{}));
    // With mqtt unset no key containing mqtt is written at all, and loading gives nullopt rather
    // than an empty MqttSettings.
    EXPECT_EQ(read_text(path).find("mqtt"), std::string::npos);
    EXPECT_EQ(load_settings(path).mqtt, std::nullopt);
}

}  // namespace
}  // namespace glimmerly
