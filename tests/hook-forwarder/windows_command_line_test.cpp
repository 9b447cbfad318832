// The chain's Windows command-line quoting, run on every build: the strings a
// payload turns into decide whether it stays one argument or becomes a command.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "windows_command_line.h"

namespace glimmerly::hook {
namespace {

// Reads arguments back as the C runtime and CommandLineToArgvW do (after the
// program name): 2n backslashes before a quote give n and toggle quoting,
// 2n+1 give n and a literal quote, other backslashes stand as they are.
std::vector<std::wstring> split_like_the_runtime(std::wstring_view line) {
    std::vector<std::wstring> arguments;
    std::wstring current;
    bool in_argument = false;
    bool quoted = false;
    for (std::size_t i = 0; i < line.size();) {
        const wchar_t c = line[i];
        if (!quoted && (c == L' ' || c == L'\t')) {
            if (in_argument) {
                arguments.push_back(current);
                current.clear();
                in_argument = false;
            }
            ++i;
            continue;
        }
        in_argument = true;
        if (c == L'\\') {
            std::size_t count = 0;
            while (i < line.size() && line[i] == L'\\') {
                ++count;
                ++i;
            }
            if (i < line.size() && line[i] == L'"') {
                current.append(count / 2, L'\\');
                if (count % 2 == 1) {
                    current += L'"';
                    ++i;
                }
            } else {
                current.append(count, L'\\');
            }
            continue;
        }
        if (c == L'"') {
            quoted = !quoted;
        } else {
            current += c;
        }
        ++i;
    }
    if (in_argument) {
        arguments.push_back(current);
    }
    return arguments;
}

TEST(WindowsCommandLine, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::wstring argument;
        std::wstring expected;
    };
    const std::vector<Case> cases = {
        {L"plain", L"plain"},
        {L"C:\\dir\\file.exe", L"C:\\dir\\file.exe"},
        {L"", L"\"\""},
        {L"has space", L"\"has space\""},
        {L"tab\there", L"\"tab\there\""},
        {L"C:\\Program Files\\x\\", L"\"C:\\Program Files\\x\\\\\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
    };
    for (const Case& c : cases) {
        std::wstring line;
        append_quoted(line, c.argument);
        EXPECT_EQ(line, c.expected) << std::string(c.argument.begin(), c.argument.end());
    }
}

TEST(WindowsCommandLine, EveryArgumentComesBackWhole) {
    const std::vector<std::wstring> arguments = {
        L"notify me", L"--flag", L"", L"\\", L"\\\\\"", L"trailing\\", L"\"quoted\"", L"a \\\" b",
        L"{\"type\":\"agent-turn-complete\",\"last-assistant-message\":\"a & b | c\"}", L"测试 用户",
    };
    std::wstring line;
    for (const std::wstring& argument : arguments) {
        if (!line.empty()) {
            line += L' ';
        }
        append_quoted(line, argument);
    }
    EXPECT_EQ(split_like_the_runtime(line), arguments);
}

TEST(WindowsCommandLine, BatchArgumentsStayText) {
    struct Case {
        std::wstring argument;
        std::optional<std::wstring> expected;
    };
    const std::vector<Case> cases = {
        {L"--flag", L"--flag"},
        {L"C:\\Users\\测试", L"C:\\Users\\测试"},
        {L"", L"\"\""},
        {L"a b", L"\"a b\""},
        {L"x & y", L"\"x & y\""},
        {L"^", L"\"^\""},
        {L"50%", L"\"50%%cd:~,%\""},
        {L"%PATH%", L"\"%%cd:~,%PATH%%cd:~,%\""},
        {L"say \"hi\"", L"\"say \"\"hi\"\"\""},
        {L"dir\\", L"\"dir\\\\\""},
        {L"a\\\"b", L"\"a\\\\\"\"b\""},
        {L"line\nbreak", std::nullopt},
        {L"carriage\rreturn", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(batch_argument(c.argument), c.expected) << std::string(c.argument.begin(), c.argument.end());
    }
}

}  // namespace
}  // namespace glimmerly::hook
