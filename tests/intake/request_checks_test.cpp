#include <gtest/gtest.h>

#include "intake/request_guard.h"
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

}  // namespace
}  // namespace glimmerly
