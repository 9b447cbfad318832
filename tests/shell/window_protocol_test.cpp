// The program and its window backend over their socket: every operation and
// event survives the trip with any payload, whatever way the bytes arrive,
// and what is not our protocol is refused rather than misread.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/linux/window_protocol.h"

namespace glimmerly::platform {
namespace {

// Payloads a frame must carry as they are: a page's message with newlines
// and spaces, what looks like a frame header, bytes that are not text.
const std::vector<std::string> kPayloads = {
    "",
    R"({"id":1,"command":"get_status","args":{}})",
    "line one\nline two\n",
    "show 12\nnot a frame",
    std::string("\0\xff\n \x01", 5),
    std::string(200000, 'x'),
};

// Feeds `bytes` to a reader `step` bytes at a time and collects the frames.
std::vector<Frame> read_all(const std::string& bytes, std::size_t step) {
    FrameReader reader;
    std::vector<Frame> frames;
    // The loop steps through the stream in chunks of `step` bytes, and substr clamps the last one.
    // With 20 bytes and a step of 7, the chunks start at 0, 7 and 14 and hold 7, 7 and 6 bytes.
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        reader.append(std::string_view(bytes).substr(at, step));
        while (true) {
            // next() reports an error as a missing value, and "no whole frame yet" as a value
            // holding an empty optional. The inner loop drains every complete frame after each
            // append, because one chunk may close several frames.
            auto frame = reader.next();
            EXPECT_TRUE(frame.has_value()) << frame.error().message;
            // Stops on an error, which the EXPECT above has already recorded, or when the buffered
            // bytes do not yet make a whole frame.
            if (!frame || !*frame) {
                break;
            }
            frames.push_back(std::move(**frame));
        }
    }
    return frames;
}

// Builds one stream holding every operation and then every event, each encoded with each payload,
// so every name meets every awkward payload.
TEST(WindowProtocol, EveryOperationAndEventRoundTripsWithAnyPayload) {
    std::string stream;
    for (const auto operation : all_operations()) {
        for (const auto& payload : kPayloads) {
            stream += encode_frame(operation, payload);
        }
    }
    for (const auto event : all_events()) {
        for (const auto& payload : kPayloads) {
            stream += encode_frame(event, payload);
        }
    }
    // A step of 7 cuts headers and payloads apart. Steps of 4096 and 65536 spread the 200000-byte
    // payload over many appends. The whole stream at once makes the reader yield many frames from
    // one buffer.
    for (const std::size_t step : {std::size_t{7}, std::size_t{4096}, std::size_t{65536}, stream.size()}) {
        const auto frames = read_all(stream, step);
        // One frame per name and payload: with 6 payloads, (operations + events) × 6.
        ASSERT_EQ(frames.size(), (all_operations().size() + all_events().size()) * kPayloads.size());
        // Frames come back in encoding order, so `at` walks them in the same nested order as the
        // encoding loops.
        std::size_t at = 0;
        for (const auto operation : all_operations()) {
            for (const auto& payload : kPayloads) {
                auto message = decode_operation(frames[at++]);
                ASSERT_TRUE(message) << wire_name(operation);
                EXPECT_EQ(message->kind, operation) << wire_name(operation);
                EXPECT_EQ(message->payload, payload) << wire_name(operation);
            }
        }
        for (const auto event : all_events()) {
            for (const auto& payload : kPayloads) {
                auto message = decode_event(frames[at++]);
                ASSERT_TRUE(message) << wire_name(event);
                EXPECT_EQ(message->kind, event) << wire_name(event);
                EXPECT_EQ(message->payload, payload) << wire_name(event);
            }
        }
    }
}

TEST(WindowProtocol, ShortFramesSurviveArrivingOneByteAtATime) {
    std::string stream;
    for (const auto event : all_events()) {
        stream += encode_frame(event, "a b\nc");
    }
    // With a step of 1, every byte of each header arrives on its own, so the reader must keep a
    // partial header buffered across appends.
    const auto frames = read_all(stream, 1);
    ASSERT_EQ(frames.size(), all_events().size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].name, wire_name(all_events()[i]));
        EXPECT_EQ(frames[i].payload, "a b\nc");
    }
}

TEST(WindowProtocol, EachNameIsOneOperationOrEventAndNoOther) {
    std::set<std::string_view> names;
    for (const auto operation : all_operations()) {
        // insert() returns false on a name already seen, including a clash between an operation
        // and an event, since both share the one set.
        EXPECT_TRUE(names.insert(wire_name(operation)).second) << wire_name(operation);
        EXPECT_EQ(operation_named(wire_name(operation)), operation);
        // An operation's name must not also resolve as an event.
        EXPECT_EQ(event_named(wire_name(operation)), std::nullopt) << wire_name(operation);
        // A name is one word: the header is "<name> <length>".
        EXPECT_EQ(wire_name(operation).find_first_of(" \n"), std::string_view::npos);
    }
    for (const auto event : all_events()) {
        EXPECT_TRUE(names.insert(wire_name(event)).second) << wire_name(event);
        EXPECT_EQ(event_named(wire_name(event)), event);
        EXPECT_EQ(wire_name(event).find_first_of(" \n"), std::string_view::npos);
    }
    EXPECT_FALSE(decode_operation(Frame{"ready", ""}));  // an event is no operation
    EXPECT_FALSE(decode_event(Frame{"show", ""}));
    EXPECT_FALSE(decode_event(Frame{"no-such-event", ""}));
}

TEST(WindowProtocol, WhatIsNotAFrameIsRefused) {
    for (const std::string& bytes : std::vector<std::string>{"show\n", "show x\n", "show -1\n", " 3\nabc", "show 99999999999\n",
                                    std::string(100, 'a')}) {
        FrameReader reader;
        // The inputs have no length, a non-numeric length, a negative length, no name, a length
        // too large, and 100 bytes with no header end. Each must fail outright rather than wait
        // for more bytes.
        reader.append(bytes);
        EXPECT_FALSE(reader.next().has_value()) << bytes;
    }
    // A header not yet whole is waited for.
    FrameReader reader;
    reader.append("page-mess");
    auto frame = reader.next();
    ASSERT_TRUE(frame);
    // The test passes only when next() returns a value holding no frame: nothing is refused, and
    // nothing is produced yet.
    EXPECT_FALSE(*frame);
}

TEST(WindowProtocol, PayloadsWithSeveralValuesRoundTrip) {
    for (const bool flag : {true, false}) {
        EXPECT_EQ(decode_flag(encode_flag(flag)), flag);
    }
    for (const Point point : {Point{0, 0}, Point{200, 150}, Point{-5, 3}}) {
        EXPECT_EQ(decode_point(encode_point(point)), point);
    }
    // bits 0 to 7 cover every combination of the three flags. For example, bits 5 is visible and
    // on the current desktop but not minimised.
    for (int bits = 0; bits < 8; ++bits) {
        const WindowState state{.visible = (bits & 1) != 0, .minimised = (bits & 2) != 0,
                                .on_current_desktop = (bits & 4) != 0};
        auto decoded = decode_window_state(encode_window_state(state));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->visible, state.visible);
        EXPECT_EQ(decoded->minimised, state.minimised);
        EXPECT_EQ(decoded->on_current_desktop, state.on_current_desktop);
    }
    for (const Evaluation& evaluation : {Evaluation{1, ""}, Evaluation{42, "JSON.stringify(x)\n// 7\n"}}) {
        EXPECT_EQ(decode_evaluation(encode_evaluation(evaluation)), evaluation);
    }
    // 4000000000 is above the signed 32-bit maximum, so ids must keep the full unsigned range.
    EXPECT_EQ(decode_id(encode_id(4000000000u)), 4000000000u);
    for (int bits = 0; bits < 8; ++bits) {
        // Bit 2 gives the first lamp, bit 1 the second and bit 0 the third, so bits 6 gives {1, 1,
        // 0}.
        const LightFrame lamps{static_cast<std::uint8_t>(bits >> 2 & 1), static_cast<std::uint8_t>(bits >> 1 & 1),
                               static_cast<std::uint8_t>(bits & 1)};
        const auto decoded = decode_lamps(encode_lamps(lamps));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, std::optional(lamps));
    }
    // No lamps at all is a valid value, distinct from a decoding failure: the decode succeeds and
    // holds nullopt.
    const auto none = decode_lamps(encode_lamps(std::nullopt));
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);

    for (const char* bad : {"", "2", "yes"}) {
        EXPECT_FALSE(decode_flag(bad)) << bad;
    }
    for (const char* bad : {"", "1", "1 x", "1,2"}) {
        EXPECT_FALSE(decode_point(bad)) << bad;
    }
    // The bad window states are too short, too long and contain a non-digit character, and all of
    // them are refused.
    for (const char* bad : {"", "10", "1012", "1x1"}) {
        EXPECT_FALSE(decode_window_state(bad)) << bad;
    }
    // The bad lamp values are too short, too long and contain a non-digit character.
    for (const char* bad : {"1", "0101", "1x0"}) {
        EXPECT_FALSE(decode_lamps(bad)) << bad;
    }
    for (const char* bad : {"", "7", "x\nscript"}) {
        EXPECT_FALSE(decode_evaluation(bad)) << bad;
    }
}

TEST(WindowProtocol, TheFirstFrameRoundTripsAndWhatIsNotOneIsRefused) {
    FirstFramePicture picture;
    picture.frame = {.state = AgentState::waiting,
                     .state_label = "等待",
                     .message = "Codex \"needs\" you\n",
                     .live_sessions = 3,
                     .sessions_label = "3 个会话",
                     .lamps = {0, 1, 0}};
    // The ten colours are listed in member order. The checks below rely on the 4th being top_bar
    // and the 10th being lamp_green.
    picture.colours = {"#eef1f4", "#ffffff", "#dde3e8", "#263238", "#1f2a30",
                       "#62717b", "#d7dde3", "#e53935", "#f6c343", "#33a852"};
    const std::string payload = encode_first_frame(picture);
    const auto decoded = decode_first_frame(payload);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->frame, picture.frame);
    EXPECT_EQ(encode_first_frame(*decoded), payload);  // every colour came back to its own member
    EXPECT_EQ(decoded->colours.top_bar, "#263238");
    EXPECT_EQ(decoded->colours.lamp_green, "#33a852");

    // A message that is not UTF-8 still goes (replaced), rather than ending the backend's frame.
    picture.frame.message = "bad \xff byte";
    EXPECT_TRUE(decode_first_frame(encode_first_frame(picture)));

    const std::string whole = payload;
    // Refused inputs are empty text, truncated JSON, an array, a frame complete except for an
    // empty colours object, and an unknown state value.
    for (const std::string& bad : {std::string(), std::string("{"), std::string("[]"),
                                   whole.substr(0, whole.find(R"("colours")")) + R"("colours":{}})",
                                   std::string(R"({"state":"asleep"})")}) {
        EXPECT_FALSE(decode_first_frame(bad)) << bad;
    }
}

}  // namespace
}  // namespace glimmerly::platform
