#include <gtest/gtest.h>

#include "intake/request_guard.h"
#include "intake/status_text.h"
#include "core/utf8.h"

namespace glimmerly {
namespace {

TEST(Utf8, AcceptsWellFormedTextOnly) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain {\"a\":1}"));
    EXPECT_TRUE(is_valid_utf8("正在工作 \xf0\x9f\x9a\xa6"));
    for (std::string bad : {"\xff", "\xc3\x28", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                            "\xe6\xad", "abc\x80"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << testing::PrintToString(bad);
    }
}

TEST(RequestGuard, LoopbackHostsAndOwnOriginOnly) {
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> origin;
        bool allowed;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true},
        {"127.0.0.1:3218", std::nullopt, true},
        {"localhost:3218", std::nullopt, true},
        {"[::1]:3218", std::nullopt, true},
        {"127.0.0.1:3218", "http://127.0.0.1:3218", true},
        {std::nullopt, "http://localhost:3218", true},
        {"evil.example:3218", std::nullopt, false},
        {"127.0.0.1", std::nullopt, false},
        {"127.0.0.1:80", std::nullopt, false},
        {"127.0.0.1:32180", std::nullopt, false},
        {"localhost.evil.example:3218", std::nullopt, false},
        {"", std::nullopt, false},
        {"127.0.0.1:3218", "http://evil.example", false},
        {"127.0.0.1:3218", "null", false},
        {"127.0.0.1:3218", "https://127.0.0.1:3218", false},
        {"127.0.0.1:3218", "http://127.0.0.1:3218.evil.example", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_request_allowed(HttpRequest{"POST", "/state", {}, c.host, c.origin}, 3218), c.allowed)
            << c.host.value_or("-") << " " << c.origin.value_or("-");
    }
}

// The status text reuses the settings' text while they stay the same; it
// must always equal the plain conversion.
TEST(StatusText, EqualsThePlainConversionAsTheStatusChanges) {
    AppStatus status;
    status.message = "Claude Code 正在工作";
    status.updated_at = "2026-01-01T00:00:00+00:00";
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.serial.connected = true;
    status.serial.path = "/dev/ttyACM0";
    status.message = "\"config\":{} \u2028";
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.config.device_animation_config.animations.erase("idle");
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.config.active_agent = AgentId::codex;
    status.active_agent = AgentId::codex;
    status.config.serial_devices.allow_list = {"lamp-1"};
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.config.device_animation_config.animations.clear();
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.serial = {true, "COM5", "lamp-1", BoardType::esp32c3, "1.2.0", "write failed: \"busy\"\n"};
    status.state = AgentState::waiting;
    status.version = 4294967295u;
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.message = std::string("tab\t bell\x07 del\x7f nul") + '\0' + " slash/ quote\" back\\ 正在";
    status.serial.error = "\x1f";
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.sessions = {
        {AgentId::claude_code, "a\"b", AgentState::waiting, "Claude Code 正在等待", "web-app", "2026-01-01T00:00:00+00:00", true},
        {AgentId::qwen_code, "", AgentState::completed, "\n", std::nullopt, "2026-01-01T00:00:01+00:00", false},
    };
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.message = "\xff";
    EXPECT_THROW(status_json_text(status), nlohmann::json::exception);
}

}  // namespace
}  // namespace glimmerly
