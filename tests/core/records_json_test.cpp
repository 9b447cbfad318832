#include <gtest/gtest.h>

#include "core/agent.h"
#include "core/animation.h"
#include "core/app_status.h"
#include "core/json_read.h"
#include "core/serial_devices.h"
#include "core/service_config.h"

namespace glimmerly {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(Vocabulary, DefaultMessagesJoinDisplayNameAndWording) {
    struct Case {
        AgentId agent;
        AgentState state;
        const char* text;
    };
    const Case cases[] = {
        {AgentId::claude_code, AgentState::working, "Claude Code 正在工作"},
        {AgentId::cursor_ide, AgentState::completed, "Cursor IDE 已完成最新回复"},
        {AgentId::codex, AgentState::idle, "Codex 空闲"},
        {AgentId::codex, AgentState::waiting, "Codex 正在等待"},
        {AgentId::claude_code, AgentState::error, "Claude Code 报告错误"},
        {AgentId::cursor_ide, AgentState::offline, "Cursor IDE 离线"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(default_message(c.agent, c.state), c.text);
    }
}

TEST(Vocabulary, StateValuesAreMatchedExactly) {
    EXPECT_EQ(parse_agent_state_value(json("working")), AgentState::working);
    EXPECT_EQ(parse_agent_state_value(json("offline")), AgentState::offline);
    for (const json& value : {json("Working"), json(" working"), json(1), json(nullptr), json::object(),
                              json::array({"idle"})}) {
        EXPECT_FALSE(parse_agent_state_value(value)) << value.dump();
    }
    EXPECT_FALSE(parse_agent_id("Codex"));
    EXPECT_EQ(parse_agent_id("cursor-ide"), AgentId::cursor_ide);
}

TEST(RecordJson, AppStatusKeepsItsMemberOrderAndWritesAbsentValuesAsNull) {
    AppStatus status;
    status.message = "Claude Code 空闲";
    status.updated_at = "2025-03-01T08:15:00+00:00";
    status.sessions = {{.agent = AgentId::codex,
                        .session_id = "s-1",
                        .state = AgentState::waiting,
                        .message = "Codex 需要授权",
                        .detail = "Bash: npm test",
                        .title = "Fix the build",
                        .project = "api",
                        .machine = "WSL: Ubuntu",
                        .updated_at = "2025-03-01T08:15:00+00:00",
                        .followed = true,
                        .drives_light = true},
                       {.agent = AgentId::claude_code,
                        .session_id = "",
                        .state = AgentState::idle,
                        .message = "",
                        .detail = std::nullopt,
                        .title = std::nullopt,
                        .project = std::nullopt,
                        .machine = std::nullopt,
                        .updated_at = "",
                        .followed = false,
                        .drives_light = false}};
    ordered_json j = status;

    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "activeAgent", "state", "message", "updatedAt",
                                              "serviceUrl", "serial", "config", "sessions", "mqtt"}));
    EXPECT_EQ(j["mqtt"], nullptr);
    EXPECT_EQ(j["sessions"][0]["machine"], "WSL: Ubuntu");
    EXPECT_EQ(j["sessions"][1]["machine"], nullptr);
    EXPECT_EQ(j["sessions"][1]["detail"], nullptr);
    EXPECT_EQ(j["sessions"][1]["title"], nullptr);
    EXPECT_EQ(j["sessions"][1]["followed"], false);
    EXPECT_EQ(j["serial"].dump(),
              R"({"connected":false,"path":null,"deviceId":null,"boardType":null,"firmwareVersion":null,"error":null})");
    EXPECT_EQ(j["serviceUrl"], "http://127.0.0.1:3218");
    EXPECT_EQ(j["config"]["serialDevices"].dump(), R"({"allowList":[],"activeDeviceId":null,"devices":{}})");

    auto back = parse_record<AppStatus>(json(j));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, status);
}

TEST(RecordJson, AnimationsWriteTheTagFirstAndRoundTrip) {
    DeviceAnimationConfig config = default_animation_config();
    ordered_json j = config;
    EXPECT_EQ(j["animations"]["working"].dump(),
              R"({"type":"pulse","intervalMs":1200,"lights":{"red":1,"yellow":0,"green":0}})");
    EXPECT_EQ(j["animations"]["idle"].dump(),
              R"({"type":"cycle","intervalMs":500,"frames":[{"red":1,"yellow":0,"green":0},)"
              R"({"red":0,"yellow":1,"green":0},{"red":0,"yellow":0,"green":1}]})");
    EXPECT_EQ(j["animations"]["waiting"].dump(), R"({"type":"solid","lights":{"red":0,"yellow":1,"green":0}})");

    auto back = parse_record<DeviceAnimationConfig>(json(j));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, config);
}

TEST(RecordJson, SerialDevicesReadOptionalMembersMissingOrNull) {
    auto devices = parse_record<SerialDevicesConfig>(json::parse(
        R"({"allowList":["a1"],"devices":{"a1":{"hardwareId":"a1","boardType":"esp32c3","displayName":null}}})"));
    ASSERT_TRUE(devices) << devices.error().message;
    EXPECT_FALSE(devices->active_device_id);
    const auto& meta = devices->devices.at("a1");
    EXPECT_EQ(meta.board_type, BoardType::esp32c3);
    EXPECT_FALSE(meta.display_name);
    EXPECT_FALSE(meta.last_seen_at);

    ordered_json written = meta;
    EXPECT_EQ(written.dump(),
              R"({"hardwareId":"a1","displayName":null,"boardType":"esp32c3","firmwareVersion":null,"lastSeenAt":null})");
}

TEST(RecordJson, ReaderRefusesWhatDoesNotFitTheRecord) {
    struct Case {
        const char* what;
        const char* text;
    };
    const Case animation_cases[] = {
        {"protocolVersion above u8", R"({"protocolVersion":256,"animations":{}})"},
        {"negative interval", R"({"protocolVersion":1,"animations":{"working":{"type":"pulse","intervalMs":-1,"lights":{"red":1,"yellow":0,"green":0}}}})"},
        {"fractional interval", R"({"protocolVersion":1,"animations":{"working":{"type":"pulse","intervalMs":1.5,"lights":{"red":1,"yellow":0,"green":0}}}})"},
        {"unknown type", R"({"protocolVersion":1,"animations":{"idle":{"type":"blink","lights":{"red":1,"yellow":0,"green":0}}}})"},
        {"type in other case", R"({"protocolVersion":1,"animations":{"idle":{"type":"Solid","lights":{"red":1,"yellow":0,"green":0}}}})"},
        {"missing lamp", R"({"protocolVersion":1,"animations":{"idle":{"type":"solid","lights":{"red":1,"yellow":0}}}})"},
        {"lamp above u8", R"({"protocolVersion":1,"animations":{"idle":{"type":"solid","lights":{"red":300,"yellow":0,"green":0}}}})"},
        {"frames not a list", R"({"protocolVersion":1,"animations":{"idle":{"type":"cycle","intervalMs":500,"frames":{}}}})"},
        {"missing animations", R"({"protocolVersion":1})"},
        {"not an object", R"([1,2])"},
    };
    for (const auto& c : animation_cases) {
        EXPECT_FALSE(parse_record<DeviceAnimationConfig>(json::parse(c.text))) << c.what;
    }
    const Case device_cases[] = {
        {"missing devices", R"({"allowList":[]})"},
        {"missing allow list", R"({"devices":{}})"},
        {"id not text", R"({"allowList":[1],"devices":{}})"},
        {"metadata without hardwareId", R"({"allowList":[],"devices":{"a":{}}})"},
        {"unknown board", R"({"allowList":[],"devices":{"a":{"hardwareId":"a","boardType":"esp32-s3"}}})"},
    };
    for (const auto& c : device_cases) {
        EXPECT_FALSE(parse_record<SerialDevicesConfig>(json::parse(c.text))) << c.what;
    }
}

}  // namespace
}  // namespace glimmerly
