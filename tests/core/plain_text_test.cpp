// Outside text as the page shows it: control and bidirectional characters
// gone, capped on a whole character.

#include <gtest/gtest.h>

#include <string>

#include "core/utf8.h"

namespace glimmerly {
namespace {

TEST(PlainText, DropsControlAndBidirectionalCharacters) {
    struct Case {
        const char* name;
        std::string text;
        std::string plain;
    };
    const Case cases[] = {
        {"plain text stays", "web-app 项目 \xf0\x9f\x9a\xa6 <b>&amp;", "web-app 项目 \xf0\x9f\x9a\xa6 <b>&amp;"},
        {"C0 controls", std::string("a\x01" "b\x1b[31m") + '\0' + "c", "ab[31mc"},
        {"DEL", "a\x7f" "b", "ab"},
        {"tab and line breaks become spaces", "a\tb\nc\r\nd", "a b c  d"},
        {"C1 controls, U+0085 among them", "a\xc2\x80" "b\xc2\x85" "c\xc2\x9f" "d", "abcd"},
        {"first letters after C1 stay", "\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
        {"LRM and RLM", "a\xe2\x80\x8e" "b\xe2\x80\x8f" "c", "abc"},
        {"ALM", "a\xd8\x9c" "b", "ab"},
        {"embeddings and overrides U+202A-U+202E", "\xe2\x80\xaa" "a\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae" "b",
         "ab"},
        {"neighbours of the overrides stay", "\xe2\x80\xa9\xe2\x80\xaf", "\xe2\x80\xa9\xe2\x80\xaf"},
        {"isolates U+2066-U+2069", "\xe2\x81\xa6" "a\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9" "b", "ab"},
        {"neighbours of the isolates stay", "\xe2\x81\xa5\xe2\x81\xaa", "\xe2\x81\xa5\xe2\x81\xaa"},
        {"'evil' reversed stays 'evil'", "/src/\xe2\x80\xae" "live", "/src/live"},
        {"not UTF-8", "ab\xff", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain_text(c.text, 100), c.plain) << c.name;
    }
}

// ASCII is read eight bytes at a time: what is dropped or kept does not
// depend on where in the text it sits.
TEST(PlainText, TheSameWhereverTheCharacterSits) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"\t", " "}, {"\x01", ""}, {"\x7f", ""}, {"\xe2\x80\xae", ""}, {"\xc3\xa9", "\xc3\xa9"}, {"~", "~"},
    };
    for (const auto& c : cases) {
        for (std::size_t at = 0; at <= 17; ++at) {
            const std::string text = std::string(at, 'a') + c.in + std::string(9, 'b');
            EXPECT_EQ(plain_text(text, 200, 200), std::string(at, 'a') + c.out + std::string(9, 'b'))
                << testing::PrintToString(text);
        }
    }
}

TEST(PlainText, CapsOnAWholeCharacterInBytesAndCharacters) {
    const std::string chinese = "项目名称";  // four characters of three bytes
    EXPECT_EQ(plain_text(chinese, 7), "项目");
    EXPECT_EQ(plain_text(chinese, 12), chinese);
    EXPECT_EQ(plain_text(chinese, 100, 3), "项目名");
    // Dropped characters count toward neither limit.
    EXPECT_EQ(plain_text("\xe2\x80\xae\xe2\x80\xae" "abc", 3, 3), "abc");
    EXPECT_EQ(plain_text("a\nb", 2), "a ");
    // ASCII goes over in runs: each limit cuts inside a run, and a run picks
    // up where the other characters left off.
    EXPECT_EQ(plain_text("abcdef", 4), "abcd");
    EXPECT_EQ(plain_text("abcdef", 100, 4), "abcd");
    EXPECT_EQ(plain_text("ab\x01\x01", 2), "ab");
    EXPECT_EQ(plain_text("ab项c", 4), "ab");
    EXPECT_EQ(plain_text("项abc", 5), "项ab");
    EXPECT_EQ(plain_text("a\tb项cd", 100, 5), "a b项c");
    EXPECT_EQ(plain_text("\xe2\x80\xae" "ab\x1b" "cd", 3, 3), "abc");
}

}  // namespace
}  // namespace glimmerly
