// Reading hook bodies: the quick reader and nlohmann's reader must agree on
// every text, valid or not, and keep only what the mappers look at.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "intake/hook_payload.h"

namespace glimmerly {
namespace {

using nlohmann::json;

struct PayloadCase {
    const char* name;
    std::string text;
    std::optional<json> expected;  // nothing: not JSON
};

void PrintTo(const PayloadCase& c, std::ostream* os) { *os << c.name; }

// Every member the cases below expect to keep.
constexpr std::string_view kMembers[] = {"hook_event_name", "tool_input", "list", "n", "f", "b", "z", "m",
                                         "k\xC3\xA9y", "neg", "zero", "big", "bigger", "deep", "a", "padding",
                                         "nested"};

class HookPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(HookPayload, ReadsTheTopLevelAndAgreesWithTheReferenceReader) {
    const auto& c = GetParam();
    const auto quick = read_hook_payload(c.text, kMembers);
    const auto reference = read_hook_payload_reference(c.text, kMembers);
    ASSERT_EQ(quick.has_value(), c.expected.has_value());
    ASSERT_EQ(reference.has_value(), c.expected.has_value());
    if (c.expected) {
        EXPECT_EQ(*quick, *c.expected);
        EXPECT_EQ(quick->dump(), reference->dump());
        EXPECT_EQ(quick->type(), reference->type());
    }
}

std::string deeply_nested(int depth) {
    return R"({"hook_event_name":"Stop","deep":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HookPayload,
    ::testing::Values(
        PayloadCase{"object",
                    R"({"hook_event_name":"PreToolUse","tool_input":{"command":"ls"},"list":[1,2],"n":3,"f":1.5,"b":true,"z":null})",
                    json{{"hook_event_name", "PreToolUse"}, {"tool_input", json::object()}, {"list", json::array()},
                         {"n", 3}, {"f", 1.5}, {"b", true}, {"z", nullptr}}},
        PayloadCase{"unnamed_members_are_left_out", R"({"session_id":"x","a":1,"tool_response":{"out":"y"}})",
                    json{{"a", 1}}},
        PayloadCase{"a_named_array_keeps_a_first_string",
                    R"({"list":["/src/app","/src/lib"],"a":[{"x":"y"},"s"],"b":[],"z":[["s"]],"n":[1,"s"]})",
                    json{{"list", json::array({"/src/app"})}, {"a", json::array()}, {"b", json::array()},
                         {"z", json::array()}, {"n", json::array()}}},
        PayloadCase{"a_named_object_keeps_its_named_members_shallow",
                    R"({"tool_input":{"a":"ls","n":{"a":"deeper"},"z":[1],"other":"y","b":2,"b":"later"},)"
                    R"("session_id":{"a":"unnamed parent"},"list":[{"a":1}],"deep":{"a":"x","a":null}})",
                    json{{"tool_input", {{"a", "ls"}, {"n", json::object()}, {"z", json::array()}, {"b", "later"}}},
                         {"list", json::array()}, {"deep", {{"a", nullptr}}}}},
        PayloadCase{"later_duplicate_wins", R"({"hook_event_name":"Stop","hook_event_name":"Notification"})",
                    json{{"hook_event_name", "Notification"}}},
        PayloadCase{"escapes", R"({"m":"a\u0000b \ud83d\ude00 \"q\" \\ \n","k\u00e9y":1})",
                    json{{"m", std::string("a") + '\0' + "b \xF0\x9F\x98\x80 \"q\" \\ \n"}, {"k\xC3\xA9y", 1}}},
        PayloadCase{"top_level_array", R"([1,"two",{"x":1},[3]])", json{1, "two", json::object(), json::array()}},
        PayloadCase{"scalar", R"("just text")", json("just text")},
        PayloadCase{"negative_and_huge_numbers", R"({"neg":-5,"zero":-0,"big":18446744073709551615,"bigger":18446744073709551616})",
                    json{{"neg", -5}, {"zero", 0}, {"big", 18446744073709551615ull}, {"bigger", 18446744073709551616.0}}},
        PayloadCase{"deeper_than_the_quick_reader_goes", deeply_nested(2000),
                    json{{"hook_event_name", "Stop"}, {"deep", json::array()}}},
        PayloadCase{"byte_order_mark", "\xef\xbb\xbf{\"a\":1}", json{{"a", 1}}},
        PayloadCase{"whitespace_around", " \n\t{\"a\":1} \r\n", json{{"a", 1}}},
        PayloadCase{"empty", "", std::nullopt},
        PayloadCase{"trailing_text", R"({"a":1} x)", std::nullopt},
        PayloadCase{"broken_inside_a_nested_object", R"({"a":{"b":tru}})", std::nullopt},
        PayloadCase{"lone_high_surrogate", R"({"a":"\ud800"})", std::nullopt},
        PayloadCase{"lone_low_surrogate", R"({"a":"\udc00"})", std::nullopt},
        PayloadCase{"control_character_in_a_string", "{\"a\":\"x\x01y\"}", std::nullopt},
        PayloadCase{"leading_zero", R"({"a":01})", std::nullopt},
        PayloadCase{"two_documents", R"({"a":1}{"b":2})", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HookPayloadErrors, TextThatIsNotUtf8IsToldFromTextThatIsNotJson) {
    for (const std::string text : {"{\"a\":\"\xff\"}", "{\"a\":\"\xc0\xaf\"}", "{\"a\":\"\xed\xa0\x80\"}"}) {
        const auto payload = read_hook_payload(text, kMembers);
        ASSERT_FALSE(payload) << text;
        EXPECT_EQ(payload.error(), PayloadError::not_utf8) << text;
    }
    // A byte-order mark is taken at the very start only.
    for (const std::string text : {" \xef\xbb\xbf{}", "", "not json", "{\"a\":1", R"({"a":"\ud800"})"}) {
        const auto payload = read_hook_payload(text, kMembers);
        ASSERT_FALSE(payload) << text;
        EXPECT_EQ(payload.error(), PayloadError::not_json) << text;
    }
}

TEST(HookPayloadSize, ABodyBeyondTheQuickReadersSizeIsReadTheSame) {
    const std::string padding(kQuickPayloadBytes, 'x');
    const std::string text = R"({"hook_event_name":"Stop","padding":")" + padding + R"(","nested":{"a":[1]}})";
    const auto payload = read_hook_payload(text, kMembers);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["hook_event_name"], "Stop");
    EXPECT_EQ((*payload)["padding"], padding);
    EXPECT_EQ((*payload)["nested"], json({{"a", json::array()}}));
    // A small body read after a large one still reads correctly.
    EXPECT_EQ(read_hook_payload(R"({"a":2})", kMembers), json({{"a", 2}}));
}

// The service gives each payload back once read, and the next one is written
// into it: nothing of an earlier payload may show in a later one, whatever
// came before (members gone, types changed, duplicates, other roots).
TEST(HookPayloadReuse, AReusedTreeHoldsOnlyTheNewPayload) {
    constexpr std::string_view members[] = {"hook_event_name", "tool_input", "command", "description", "list",
                                            "n",               "a",          "deep",    "m"};
    const std::string texts[] = {
        R"({"hook_event_name":"PreToolUse","tool_input":{"command":"ls -la /a/rather/long/path","description":"d"},"n":3})",
        R"({"hook_event_name":"Stop","tool_input":"now a string","list":["/src/app","/src/lib"]})",
        R"({"tool_input":{"deep":1,"other":2},"n":"three","hook_event_name":null,"list":[]})",
        R"({"a":1,"a":{"deep":"kept?","command":"x"},"a":"the last one"})",
        R"({"tool_input":{"command":"first","command":"second"},"m":true,"a":{"command":"c"}})",
        R"({})",
        R"([1,{"a":2},"s"])",
        R"("just text")",
        R"({"hook_event_name":"PreToolUse","tool_input":{"command":"ls"},"n":-4,"m":1.5})",
    };
    for (const bool reversed : {false, true}) {
        for (std::size_t i = 0; i < std::size(texts); ++i) {
            const std::string& text = texts[reversed ? std::size(texts) - 1 - i : i];
            auto quick = read_hook_payload(text, members);
            const auto reference = read_hook_payload_reference(text, members);
            ASSERT_TRUE(quick && reference) << text;
            EXPECT_EQ(quick->dump(), reference->dump()) << text;
            EXPECT_EQ(*quick, *reference) << text;
            recycle_hook_payload(std::move(*quick));
        }
    }
}

}  // namespace
}  // namespace glimmerly
