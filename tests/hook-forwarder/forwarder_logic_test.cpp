// The forwarder's pure decisions, where a table says more than a process run:
// default addresses, URL and status-line parsing, trimming, chain building.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "forwarder.h"

namespace glimmerly::hook {
namespace {

TEST(HookForwarderRoutes, DefaultsAndVariables) {
    struct Case {
        std::string agent;
        std::string variable;
        std::string default_url;
        bool cursor;
        bool chain;
    };
    const std::vector<Case> cases = {
        {"claude-code", "CLAUDE_TRAFFIC_LIGHT_URL", "http://127.0.0.1:3218/hooks/claude-code", false, false},
        {"codex", "CODEX_TRAFFIC_LIGHT_URL", "http://127.0.0.1:3218/hooks/codex", false, false},
        {"codex-notify", "CODEX_TRAFFIC_LIGHT_URL", "http://127.0.0.1:3218/hooks/codex", false, true},
        {"cursor", "CURSOR_TRAFFIC_LIGHT_URL", "http://127.0.0.1:3218/hooks/cursor-ide", true, false},
        {"gemini-cli", "GEMINI_TRAFFIC_LIGHT_URL", "http://127.0.0.1:3218/hooks/gemini-cli", false, false},
        {"copilot-cli", "COPILOT_TRAFFIC_LIGHT_URL", "http://127.0.0.1:3218/hooks/copilot-cli", false, false},
        {"qwen-code", "QWEN_TRAFFIC_LIGHT_URL", "http://127.0.0.1:3218/hooks/qwen-code", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.agent);
        const auto agent = parse_agent(c.agent);
        ASSERT_TRUE(agent);
        const AgentRoute route = route_for(*agent);
        EXPECT_EQ(route.url_variable, c.variable);
        EXPECT_EQ(route.default_url, c.default_url);
        EXPECT_EQ(route.replies_to_cursor, c.cursor);
        EXPECT_EQ(route.may_chain, c.chain);

        EXPECT_EQ(target_url(route, std::nullopt), c.default_url);
        EXPECT_EQ(target_url(route, std::string("http://h:1/p\xff")), c.default_url) << "not valid UTF-8";
        EXPECT_EQ(target_url(route, std::string("http://h:1/\xe8\xb7\xaf")), "http://h:1/\xe8\xb7\xaf");
        EXPECT_EQ(target_url(route, std::string()), "") << "set but empty is still the address";
    }
    EXPECT_FALSE(parse_agent("cursor-ide"));
    EXPECT_FALSE(parse_agent(""));
}

TEST(HookForwarderText, Utf8Validation) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"plain", true},
        {"\xe4\xb8\xad\xe6\x96\x87", true},  // 中文
        {"\xf0\x9f\x9a\xa6", true},          // U+1F6A6
        {"\xc3", false},                     // cut short
        {"\xc0\xaf", false},                 // overlong "/"
        {"\xed\xa0\x80", false},             // surrogate D800
        {"\xf4\x90\x80\x80", false},         // past U+10FFFF
        {"a\x80", false},                    // stray continuation byte
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << text;
    }
}

TEST(HookForwarderText, TrimRemovesUnicodeWhiteSpaceOnly) {
    EXPECT_EQ(trim(" \t\r\n{} \n"), "{}");
    EXPECT_EQ(trim("\u3000\u00a0{}\u2003\u3000"), "{}");
    EXPECT_EQ(trim("\u4e2d {} \u4e2d"), "\u4e2d {} \u4e2d") << "CJK letters are not space";
    EXPECT_EQ(trim("{}\xe3\x80"), "{}\xe3\x80") << "a cut-off sequence is kept, not half removed";
    EXPECT_EQ(trim(" \n "), "");
}

TEST(HookForwarderArguments, PayloadAndChain) {
    const std::string payload = R"({"type":"agent-turn-complete"})";
    const std::vector<std::string> arguments = {"--chain", "notify-send", payload, "--urgency", "  " + payload, payload};
    EXPECT_EQ(payload_from_arguments(arguments), payload);
    EXPECT_EQ(chain_command(arguments, payload),
              (std::vector<std::string>{"notify-send", "--urgency", "  " + payload}));

    const std::vector<std::string> no_brace = {"x", "--chain"};
    EXPECT_EQ(payload_from_arguments(no_brace), std::nullopt);
    EXPECT_TRUE(chain_command(no_brace, "").empty());
    // Only the first "--chain" starts the command; later ones are arguments.
    EXPECT_EQ(chain_command(std::vector<std::string>{"a", "--chain", "n", "--chain"}, "{}"),
              (std::vector<std::string>{"n", "--chain"}));
}

TEST(HookForwarderHttp, UrlParsing) {
    struct Case {
        std::string url;
        std::string host;
        int port;
        std::string authority;
        std::string path;
    };
    const std::vector<Case> valid = {
        {"http://127.0.0.1:3218/hooks/codex", "127.0.0.1", 3218, "127.0.0.1:3218", "/hooks/codex"},
        {"http://localhost/a?b=c", "localhost", 80, "localhost", "/a?b=c"},
        {"http://host:8080?q", "host", 8080, "host:8080", "/?q"},
        {"Http://[::1]:9/x#frag", "::1", 9, "[::1]:9", "/x"},
        {"http://[fe80::1]", "fe80::1", 80, "[fe80::1]", "/"},
        {"http://h:/p", "h", 80, "h:", "/p"},
    };
    for (const Case& c : valid) {
        SCOPED_TRACE(c.url);
        const auto target = parse_http_url(c.url);
        ASSERT_TRUE(target) << target.error();
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->authority, c.authority);
        EXPECT_EQ(target->path, c.path);
    }
    for (const std::string url : {"", "127.0.0.1:3218/x", "https://h/", "http://", "http://:80/", "http://h:0/",
                                  "http://h:65536/", "http://h:8o/", "http://[::1/", "http://[::1]x/",
                                  "http://u:p@h/", "http://h/a b", "http://h/\r\nX: y"}) {
        const auto target = parse_http_url(url);
        EXPECT_FALSE(target) << url;
        if (!target) {
            EXPECT_FALSE(target.error().empty());
        }
    }
}

TEST(HookForwarderHttp, RequestText) {
    const auto target = parse_http_url("http://127.0.0.1:3218/hooks/codex?x=1");
    ASSERT_TRUE(target);
    EXPECT_EQ(build_post_request(*target, "{\"a\":\"\xe4\xb8\xad\"}"),
              "POST /hooks/codex?x=1 HTTP/1.1\r\n"
              "Host: 127.0.0.1:3218\r\n"
              "content-type: application/json\r\n"
              "content-length: 11\r\n"
              "Connection: close\r\n"
              "\r\n"
              "{\"a\":\"\xe4\xb8\xad\"}");
}

TEST(HookForwarderHttp, StatusLine) {
    const std::vector<std::pair<std::string, int>> complete = {
        {"HTTP/1.1 200 OK\r\n", 200},
        {"HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n", 404},
        {"HTTP/1.0 500\r\n", 500},
        {"HTTP/1.1 204 No Content\n", 204},
    };
    for (const auto& [text, code] : complete) {
        const auto status = parse_status_line(text);
        ASSERT_TRUE(status && *status) << text;
        EXPECT_EQ(**status, code);
    }
    for (const std::string partial : {"", "H", "HTTP/1.1", "HTTP/1.1 200 OK\r"}) {
        const auto status = parse_status_line(partial);
        ASSERT_TRUE(status) << partial;
        EXPECT_FALSE(*status) << partial;
    }
    for (const std::string& bad : std::vector<std::string>{"SSH-2.0-OpenSSH\r\n", "<html>", "HTTP/1.1\r\n", "HTTP/1.1 20\r\n",
                                  "HTTP/1.1 2000\r\n", "HTTP/1.1 abc OK\r\n", "HTTP/1.1 " + std::string(9000, '2')}) {
        EXPECT_FALSE(parse_status_line(bad)) << bad;
    }
}

}  // namespace
}  // namespace glimmerly::hook
