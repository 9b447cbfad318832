/*
 * Table-driven checks of validate_animation_config's bounds and exact error messages, and of
 * validate_device_id's character rule. Each case builds a config holding one state through with(),
 * and cycle_of makes a cycle of any frame count at a 500 ms interval.
 */
#include <gtest/gtest.h>

#include "core/animation.h"
#include "core/serial_devices.h"

namespace glimmerly {
namespace {

DeviceAnimationConfig with(const std::string& state, DeviceAnimation animation) {
    DeviceAnimationConfig config;
    config.animations[state] = std::move(animation);
    return config;
}

// Every frame is kRedOnly, so only the frame count can make the cycle invalid.
CycleAnimation cycle_of(std::size_t frames) { return CycleAnimation{500, std::vector<LightFrame>(frames, kRedOnly)}; }

TEST(AnimationValidation, BoundsAndMessages) {
    struct Case {
        const char* what;
        DeviceAnimationConfig config;
        const char* error;  // nullptr: valid
    };
    // Version 2 on otherwise valid defaults isolates the version check.
    DeviceAnimationConfig version_two = default_animation_config();
    version_two.protocol_version = 2;
    // The cases pin inclusive bounds: intervals 100 and 60000 pass, 99 and 60001 fail; 1 to 8
    // frames pass, 0 and 9 fail; an empty map is valid; state keys are case-sensitive, so Idle is
    // unknown; a bad value in the second frame fails, so every frame is checked.
    const Case cases[] = {
        {"defaults", default_animation_config(), nullptr},
        {"empty map", DeviceAnimationConfig{}, nullptr},
        {"only working", with("working", {PulseAnimation{1200, kRedOnly}}), nullptr},
        {"version 2", version_two, "protocolVersion must be 1"},
        {"unknown key", with("Idle", {SolidAnimation{kRedOnly}}), "unknown state: Idle"},
        {"interval 100", with("working", {PulseAnimation{100, kRedOnly}}), nullptr},
        {"interval 60000", with("working", {PulseAnimation{60000, kRedOnly}}), nullptr},
        {"interval 99", with("working", {PulseAnimation{99, kRedOnly}}), "interval must be between 100 and 60000 ms"},
        {"interval 60001", with("idle", {CycleAnimation{60001, {kRedOnly}}}),
         "interval must be between 100 and 60000 ms"},
        {"8 frames", with("idle", {cycle_of(8)}), nullptr},
        {"9 frames", with("idle", {cycle_of(9)}), "cycle frames must contain 1 to 8 entries"},
        {"0 frames", with("idle", {cycle_of(0)}), "cycle frames must contain 1 to 8 entries"},
        {"lamp 2 in solid", with("error", {SolidAnimation{{2, 0, 0}}}), "light values must be 0 or 1"},
        {"lamp 2 in pulse", with("working", {PulseAnimation{500, {0, 0, 2}}}), "light values must be 0 or 1"},
        {"lamp 2 in a later frame", with("idle", {CycleAnimation{500, {kRedOnly, {0, 2, 0}}}}),
         "light values must be 0 or 1"},
    };
    for (const auto& c : cases) {
        auto result = validate_animation_config(c.config);
        if (c.error == nullptr) {
            EXPECT_TRUE(result) << c.what << ": " << result.error().message;
        } else {
            ASSERT_FALSE(result) << c.what;
            EXPECT_EQ(result.error().message, c.error) << c.what;
        }
    }
}

TEST(AnimationValidation, VersionIsCheckedBeforeTheAnimations) {
    auto config = with("bogus", {SolidAnimation{kRedOnly}});
    // With both a bad version and an unknown state only the version message comes back, so
    // validation stops at the first failure, the version coming first.
    config.protocol_version = 0;
    EXPECT_EQ(validate_animation_config(config).error().message, "protocolVersion must be 1");
}

TEST(DeviceIdRule, AcceptsTheAllowedCharactersOnly) {
    EXPECT_TRUE(validate_device_id("AbZ09-.:_x"));
    // No length limit applies: 500 characters pass.
    EXPECT_TRUE(validate_device_id(std::string(500, 'a')));
    // The accepted id uses ASCII letters, digits, '-', '.', ':' and '_'; an empty id, a space,
    // slashes either way, a line break and a non-ASCII letter all fail, and the message repeats
    // the id.
    for (std::string bad : {"", "a b", "a/b", "gerät", "a\nb", "a\\b"}) {
        auto result = validate_device_id(bad);
        ASSERT_FALSE(result) << bad;
        EXPECT_EQ(result.error().message, "invalid device id: " + bad);
    }
}

}  // namespace
}  // namespace glimmerly
