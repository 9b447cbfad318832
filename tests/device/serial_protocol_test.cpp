#include <gtest/gtest.h>

#include "device/serial_protocol.h"

namespace glimmerly {
namespace {

TEST(TokenFromHello, FindsTheWordAfterTheFirstWholeWordKey) {
    struct Case {
        std::string line;
        std::string key;
        std::optional<std::string> word;
    };
    const Case cases[] = {
        {"OK DEVICE abc FW 1", "DEVICE", "abc"},
        {"  OK\tDEVICE   abc  ", "DEVICE", "abc"},
        {"DEVICE a DEVICE b", "DEVICE", "a"},
        {"OK DEVICE", "DEVICE", std::nullopt},          // key is the last word
        {"OK XDEVICE abc", "DEVICE", std::nullopt},     // whole words only
        {"OK device abc", "DEVICE", std::nullopt},      // case-sensitive
        {"OK DEVICE\xC2\xA0" "abc", "DEVICE", "abc"},   // no-break space separates
        {"OK DEVICE\xE3\x80\x80id-1 FW", "DEVICE", "id-1"},  // ideographic space
        {"", "DEVICE", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(token_from_hello(c.line, c.key), c.word) << c.line;
    }
}

TEST(BoardType, HardwareWordFirstThenDeviceIdPrefix) {
    struct Case {
        std::string line;
        std::string id;
        BoardType board;
    };
    const Case cases[] = {
        {"HARDWARE esp8266", "x", BoardType::esp8266},
        {"HARDWARE esp32c3", "esp32-1", BoardType::esp32c3},
        {"HARDWARE unknown", "esp32-1", BoardType::unknown},
        {"HARDWARE esp99", "esp32c3-1", BoardType::esp32c3},
        {"", "esp8266-1", BoardType::esp8266},
        {"", "esp32-1", BoardType::esp32},
        {"", "esp32", BoardType::unknown},
        {"", "ESP32-1", BoardType::unknown},
        {"HARDWARE ESP32", "lamp", BoardType::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(board_type_from_hello(c.line, c.id), c.board) << c.line << " / " << c.id;
    }
}

TEST(HelloLine, QualifiesOnlyWithAllMarkersAndADeviceWord) {
    auto full = device_info_from_hello_line("OK DEVICE esp32c3-42 FW 1.2.3 HARDWARE esp32c3 PROTOCOL 2 CONFIG 1");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, (DeviceInfo{"esp32c3-42", "1.2.3", BoardType::esp32c3}));

    auto no_fw = device_info_from_hello_line("PROTOCOL 2 CONFIG 1 DEVICE esp8266-7 OK");
    ASSERT_TRUE(no_fw);
    EXPECT_EQ(*no_fw, (DeviceInfo{"esp8266-7", std::nullopt, BoardType::esp8266}));

    for (const char* line : {
             "DEVICE a PROTOCOL 2 CONFIG 1",        // no OK
             "OK DEVICE a PROTOCOL 1 CONFIG 1",     // other protocol
             "OK DEVICE a PROTOCOL 2 CONFIG 2",     // other config
             "OK PROTOCOL 2 CONFIG 1 DEVICE",       // DEVICE last
             "ok device a protocol 2 config 1",     // case-sensitive
         }) {
        EXPECT_FALSE(device_info_from_hello_line(line)) << line;
    }
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    EXPECT_EQ(decode_utf8_lossy("abc"), "abc");
    EXPECT_EQ(decode_utf8_lossy("\xE4\xBD\xA0"), "\xE4\xBD\xA0");
    EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_utf8_lossy("a\xE4\xBD"), "a\xEF\xBF\xBD");  // cut at the end of a read
    EXPECT_EQ(decode_utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong
    EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(HelloReplyScanner, JoinsPiecesSkipsEarlierLinesAndTestsTheOpenLine) {
    HelloReplyScanner scanner;
    EXPECT_FALSE(scanner.feed("rst:0x1 boot banner\r\nHELLO\r\nOK DEVICE esp32-"));
    auto device = scanner.feed("9 PROTOCOL 2 CONFIG 1");  // no line feed yet
    ASSERT_TRUE(device);
    EXPECT_EQ(device->id, "esp32-9");

    HelloReplyScanner noisy;
    EXPECT_FALSE(noisy.feed("\xFF\xFE OK PROTOCOL 2 \x80 CONFIG 1 DEVICE\n"));  // DEVICE ends its line
    EXPECT_FALSE(noisy.feed("esp32-1\n"));
    auto crlf = noisy.feed("OK DEVICE lamp-1 PROTOCOL 2 CONFIG 1\r\n");
    ASSERT_TRUE(crlf);
    EXPECT_EQ(crlf->id, "lamp-1");  // the carriage return is not part of the id
}

AppStatus status_in(AgentState state) {
    AppStatus status;
    status.state = state;
    return status;
}

TEST(StateCommand, NamesTheSnapshotState) {
    EXPECT_EQ(serial_state_command_for_status(status_in(AgentState::offline)), "STATE offline");
    EXPECT_EQ(serial_state_command_for_status(status_in(AgentState::completed)), "STATE completed");
}

DeviceAnimation solid(LightFrame frame) { return {SolidAnimation{frame}}; }
DeviceAnimation pulse(std::uint64_t interval, LightFrame frame) { return {PulseAnimation{interval, frame}}; }
DeviceAnimation cycle(std::uint64_t interval, std::vector<LightFrame> frames) {
    return {CycleAnimation{interval, std::move(frames)}};
}

TEST(ConfigBatch, StateOrderClampsAndEightFrameCut) {
    std::vector<LightFrame> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(i % 2 == 0 ? kRedOnly : LightFrame{0, 1, 1});
    }
    std::map<std::string, DeviceAnimation> animations{
        {"offline", cycle(90000, ten)},
        {"error", pulse(50, kRedOnly)},
        {"waiting", solid({1, 1, 0})},
        {"bogus", solid(kGreenOnly)},
    };
    EXPECT_EQ(serial_animation_config_commands(animations),
              (std::vector<std::string>{
                  "CFG RESET",
                  "CFG waiting SOLID 1 1 0",
                  "CFG error PULSE 100 1 0 0",
                  "CFG offline CYCLE 60000 8 100 011 100 011 100 011 100 011",
                  "CFG SAVE",
              }));

    EXPECT_EQ(serial_animation_config_commands({{"error", solid(kRedOnly)}, {"working", pulse(800, kYellowOnly)}}),
              (std::vector<std::string>{"CFG RESET", "CFG working PULSE 800 0 1 0", "CFG error SOLID 1 0 0",
                                        "CFG SAVE"}));
    EXPECT_EQ(serial_animation_config_commands({}), (std::vector<std::string>{"CFG RESET", "CFG SAVE"}));
}

TEST(ConfigBatch, DefaultConfigurationCoversEveryStateInOrder) {
    auto lines = serial_animation_config_commands(default_animation_config().animations);
    ASSERT_EQ(lines.size(), 8u);
    const char* states[] = {"idle", "working", "waiting", "completed", "error", "offline"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_TRUE(lines[i + 1].starts_with(std::string("CFG ") + states[i] + " ")) << lines[i + 1];
    }
    EXPECT_EQ(join_lines({"a", "b"}), "a\nb");
}

}  // namespace
}  // namespace glimmerly
