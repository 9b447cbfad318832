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

// Each row: the headers, then whether they pass with the container setting
// off and on. The setting adds one Host name and nothing else.
TEST(RequestGuard, LoopbackHostsOwnOriginAndTheContainerHostWhenOn) {
    struct Case {
        std::optional<std::string> host;
        std::optional<std::string> origin;
        bool allowed_off;
        bool allowed_on;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, true},
        {"127.0.0.1:3218", std::nullopt, true, true},
        {"localhost:3218", std::nullopt, true, true},
        {"[::1]:3218", std::nullopt, true, true},
        {"127.0.0.1:3218", "http://127.0.0.1:3218", true, true},
        {std::nullopt, "http://localhost:3218", true, true},
        {"evil.example:3218", std::nullopt, false, false},
        // A loopback name with any port or none: an SSH tunnel forwards
        // another port here, and no DNS answer can send these names.
        {"127.0.0.1", std::nullopt, true, true},
        {"127.0.0.1:80", std::nullopt, true, true},
        {"127.0.0.1:32180", std::nullopt, true, true},
        {"localhost", std::nullopt, true, true},
        {"localhost:41000", std::nullopt, true, true},
        {"[::1]", std::nullopt, true, true},
        {"[::1]:65535", std::nullopt, true, true},
        {"127.0.0.1:65536", std::nullopt, false, false},
        {"127.0.0.1:", std::nullopt, false, false},
        {"127.0.0.1:+80", std::nullopt, false, false},
        {"127.0.0.1:80x", std::nullopt, false, false},
        {"localhost:3218:3218", std::nullopt, false, false},
        {"::1", std::nullopt, false, false},
        {"127.0.0.2:3218", std::nullopt, false, false},
        {"127.0.0.1.evil.example", std::nullopt, false, false},
        {"localhost.evil.example:3218", std::nullopt, false, false},
        {"", std::nullopt, false, false},
        // The Origin keeps the service's own port.
        {"localhost:41000", "http://localhost:41000", false, false},
        {"127.0.0.1:3218", "http://evil.example", false, false},
        {"127.0.0.1:3218", "null", false, false},
        {"127.0.0.1:3218", "https://127.0.0.1:3218", false, false},
        {"127.0.0.1:3218", "http://127.0.0.1:3218.evil.example", false, false},
        // Docker Desktop's name for this machine, with the service port only.
        {"host.docker.internal:3218", std::nullopt, false, true},
        {"HOST.Docker.Internal:3218", std::nullopt, false, true},
        {"host.docker.internal", std::nullopt, false, false},
        {"host.docker.internal:80", std::nullopt, false, false},
        {"host.docker.internal:32180", std::nullopt, false, false},
        {"host.docker.internal.evil.example:3218", std::nullopt, false, false},
        {"evil.host.docker.internal:3218", std::nullopt, false, false},
        {"gateway.docker.internal:3218", std::nullopt, false, false},
        // The Origin rule stays: a page served under that name is still a page.
        {"host.docker.internal:3218", "http://host.docker.internal:3218", false, false},
        {"host.docker.internal:3218", "http://127.0.0.1:3218", false, true},
        {"127.0.0.1:3218", "http://host.docker.internal:3218", false, false},
    };
    for (const auto& c : cases) {
        const HttpRequest request{"POST", "/state", {}, c.host, c.origin, {}};
        EXPECT_EQ(is_request_allowed(request, 3218, false), c.allowed_off)
            << "off: " << c.host.value_or("-") << " " << c.origin.value_or("-");
        EXPECT_EQ(is_request_allowed(request, 3218, true), c.allowed_on)
            << "on: " << c.host.value_or("-") << " " << c.origin.value_or("-");
    }
    // Another port is another service's.
    EXPECT_TRUE(is_request_allowed(HttpRequest{"POST", "/", {}, "host.docker.internal:41000", {}, {}}, 41000, true));
    EXPECT_FALSE(is_request_allowed(HttpRequest{"POST", "/", {}, "host.docker.internal:3218", {}, {}}, 41000, true));
}

// Texts are read eight bytes at a time: a character that needs escaping, or
// a broken UTF-8 sequence, is found wherever it sits in the text.
TEST(StatusText, EscapesAndRefusesWhereverTheCharacterSits) {
    const std::string specials[] = {"\"", "\\", std::string(1, '\x01'), "\x1f", "\x7f", "\xc3\xa9", "\xe6\xad\xa3"};
    for (const auto& special : specials) {
        for (std::size_t at = 0; at <= 17; ++at) {
            AppStatus status;
            status.message = std::string(at, 'a') + special + std::string(9, 'b');
            SCOPED_TRACE(testing::PrintToString(status.message));
            EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
        }
    }
    for (std::size_t at = 0; at <= 17; ++at) {
        AppStatus status;
        status.message = std::string(at, 'a') + "\xff" + std::string(9, 'b');
        EXPECT_ANY_THROW(status_json_text(status)) << at;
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
    status.config.edit().device_animation_config.animations.erase("idle");
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.config.edit().active_agent = AgentId::codex;
    status.active_agent = AgentId::codex;
    status.config.edit().serial_devices.allow_list = {"lamp-1"};
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.config.edit().device_animation_config.animations.clear();
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.serial = {true, "COM5", "lamp-1", BoardType::esp32c3, "1.2.0", "write failed: \"busy\"\n"};
    status.state = AgentState::waiting;
    status.version = 4294967295u;
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    status.message = std::string("tab\t bell\x07 del\x7f nul") + '\0' + " slash/ quote\" back\\ 正在";
    status.serial.error = "\x1f";
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    // Sessions, one from elsewhere, one not followed, each member present or
    // absent: the text writes the members in the sorted order by hand.
    const auto session = [](AgentId agent, std::string id, AgentState state, std::optional<std::string> detail,
                            std::optional<std::string> title, std::optional<std::string> machine, bool followed,
                            bool drives) {
        return SessionStatus{.agent = agent,
                             .session_id = std::move(id),
                             .state = state,
                             .message = default_message(agent, state),
                             .detail = std::move(detail),
                             .title = std::move(title),
                             .project = "api",
                             .machine = std::move(machine),
                             .updated_at = "2026-01-01T00:00:00+00:00",
                             .followed = followed,
                             .drives_light = drives};
    };
    status.sessions = {
        session(AgentId::codex, "s-1", AgentState::waiting, "Bash: rm -rf \"build\"\\", "修复构建", "WSL: Ubuntu", true, true),
        session(AgentId::claude_code, "", AgentState::completed, std::nullopt, std::nullopt, std::nullopt, true, false),
        session(AgentId::gemini_cli, "g", AgentState::idle, "", "", "build-box \"7\"\t", false, false),
    };
    EXPECT_EQ(status_json_text(status), nlohmann::json(status).dump());
    // The page's status event (an ordered value) carries the same members and
    // values, and a hook's answer the same without the sessions.
    EXPECT_EQ(status_json_text(status), nlohmann::json::parse(nlohmann::ordered_json(status).dump()).dump());
    nlohmann::json without_sessions = status;
    without_sessions.erase("sessions");
    EXPECT_EQ(status_json_text(status, SessionsMember::left_out), without_sessions.dump());
    status.message = "\xff";
    EXPECT_THROW(status_json_text(status), nlohmann::json::exception);
}

}  // namespace
}  // namespace glimmerly
