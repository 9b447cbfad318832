// The tray as the light: which lamps the picture shows along an animation
// (a fake clock: the time since the start is passed in), and the picture
// drawn for them.

#include <gtest/gtest.h>

#include <set>

#include "tray_lamp_art.h"
#include "tray_lamp_frames.h"

namespace glimmerly {
namespace {

using std::chrono::milliseconds;

constexpr LightFrame R = kRedOnly, Y = kYellowOnly, G = kGreenOnly, DARK{};

DeviceAnimation solid(LightFrame lamps) { return {SolidAnimation{lamps}}; }
DeviceAnimation pulse(std::uint64_t interval, LightFrame lamps) { return {PulseAnimation{interval, lamps}}; }
DeviceAnimation cycle(std::uint64_t interval, std::vector<LightFrame> frames) {
    return {CycleAnimation{interval, std::move(frames)}};
}

struct FramesCase {
    const char* name;
    DeviceAnimation animation;
    milliseconds at;
    TrayLampSample expected;
};

TEST(TrayLampFrames, AnimationToTrayFrames) {
    const std::optional<milliseconds> never;
    const std::vector<FramesCase> cases{
        {"solid", solid({0, 1, 1}), milliseconds{0}, {{0, 1, 1}, never}},
        {"solid, later", solid(Y), milliseconds{90'000}, {Y, never}},
        {"pulse: lit, no breathing", pulse(1200, R), milliseconds{0}, {R, never}},
        {"pulse at its dimmest", pulse(1200, R), milliseconds{600}, {R, never}},
        {"cycle, first frame", cycle(700, {R, Y, G}), milliseconds{0}, {R, milliseconds{700}}},
        {"cycle, end of first frame", cycle(700, {R, Y, G}), milliseconds{699}, {R, milliseconds{700}}},
        {"cycle, second frame", cycle(700, {R, Y, G}), milliseconds{700}, {Y, milliseconds{1400}}},
        {"cycle wraps round", cycle(700, {R, Y, G}), milliseconds{2100}, {R, milliseconds{2800}}},
        {"cycle at 2 frames a second", cycle(500, {R, G}), milliseconds{500}, {G, milliseconds{1000}}},
        {"fast cycle held to 500 ms", cycle(100, {R, Y, G}), milliseconds{100}, {R, milliseconds{500}}},
        {"fast cycle, second frame at 500 ms", cycle(100, {R, Y, G}), milliseconds{500}, {Y, milliseconds{1000}}},
        {"fast cycle, third frame", cycle(100, {R, Y, G}), milliseconds{1499}, {G, milliseconds{1500}}},
        {"interval 0 from a hand-written file", cycle(0, {R, Y}), milliseconds{250}, {R, milliseconds{500}}},
        {"one frame never changes", cycle(500, {G}), milliseconds{5000}, {G, never}},
        {"no frames: dark", cycle(500, {}), milliseconds{0}, {DARK, never}},
        {"a value other than 1 is unlit", solid({2, 1, 0}), milliseconds{0}, {Y, never}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tray_lamps_at(c.animation, c.at), c.expected) << c.name;
    }
}

// Walking a fast cycle the way the follower does (from one change to the
// next) never shows a frame for less than 500 ms, and shows every frame.
TEST(TrayLampFrames, AFastCycleNeverStepsFasterThanTwiceASecond) {
    const DeviceAnimation fast = cycle(100, {R, Y, G, Y});
    milliseconds at{0};
    std::vector<LightFrame> shown;
    for (int i = 0; i < 8; ++i) {
        const TrayLampSample sample = tray_lamps_at(fast, at);
        shown.push_back(sample.lamps);
        ASSERT_TRUE(sample.next_change);
        EXPECT_GE(*sample.next_change - at, kTrayFrameMin);
        at = *sample.next_change;
    }
    EXPECT_EQ(shown, (std::vector<LightFrame>{R, Y, G, Y, R, Y, G, Y}));
}

const std::uint8_t* pixel(const std::vector<std::uint8_t>& picture, int size, double x, double y) {
    const int px = static_cast<int>(x * size);
    const int py = static_cast<int>(y * size);
    return picture.data() + (static_cast<std::size_t>(py) * size + px) * 4;
}

// Every lamp combination at every size: a transparent corner, an opaque
// housing, and each lamp's middle bright in its own colour when lit and dim
// when not.
TEST(TrayLampArt, EachLampShowsLitOrUnlitInItsColour) {
    // Which channel each lamp is strongest in: red in red, yellow in red and green, green in green.
    for (const int size : kTrayLampSizes) {
        std::set<std::vector<std::uint8_t>> distinct;
        for (unsigned bits = 0; bits < 8; ++bits) {
            const LightFrame lamps{static_cast<std::uint8_t>(bits >> 2 & 1), static_cast<std::uint8_t>(bits >> 1 & 1),
                                   static_cast<std::uint8_t>(bits & 1)};
            const auto picture = tray_lamp_rgba(lamps, size);
            ASSERT_EQ(picture.size(), static_cast<std::size_t>(size * size * 4));
            distinct.insert(picture);
            EXPECT_EQ(pixel(picture, size, 0.02, 0.02)[3], 0) << size;
            const std::array<double, 3> centres{0.185, 0.5, 0.815};
            const std::array<bool, 3> lit{lamps.red == 1, lamps.yellow == 1, lamps.green == 1};
            for (std::size_t lamp = 0; lamp < 3; ++lamp) {
                const std::uint8_t* p = pixel(picture, size, 0.5, centres[lamp]);
                EXPECT_EQ(p[3], 255) << size << " lamp " << lamp;
                const int brightest = std::max({p[0], p[1], p[2]});
                if (lit[lamp]) {
                    EXPECT_GE(brightest, 0xa0) << size << " lamp " << lamp << " should be lit";
                } else {
                    EXPECT_LT(brightest, 0x70) << size << " lamp " << lamp << " should be dim";
                }
                const bool reddish = p[0] > p[2];
                EXPECT_EQ(reddish, lamp != 2) << size << " lamp " << lamp << " in the wrong colour";
            }
        }
        EXPECT_EQ(distinct.size(), 8u) << "two combinations look alike at " << size;
    }
}

TEST(TrayLampArt, EachCombinationAndSizeIsDrawnOnce) {
    TrayLampArt art;
    const auto* first = &art.picture(R, 32);
    EXPECT_EQ(&art.picture(R, 32), first);
    // A value other than 1 is the same unlit lamp: the same picture.
    EXPECT_EQ(&art.picture({1, 2, 0}, 32), first);
    EXPECT_EQ(art.picture(R, 32), tray_lamp_rgba(R, 32));
    art.picture(R, 64);
    art.picture(G, 32);
    EXPECT_EQ(art.drawn(), 3u);
}

}  // namespace
}  // namespace glimmerly
