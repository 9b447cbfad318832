#include "windows_command_line.h"

namespace glimmerly::hook {

void append_quoted(std::wstring& line, std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        line += argument;
        return;
    }
    line += L'"';
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == L'\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            line.append(backslashes * 2, L'\\');
            break;
        }
        if (*it == L'"') {
            line.append(backslashes * 2 + 1, L'\\');
        } else {
            line.append(backslashes, L'\\');
        }
        line += *it;
    }
    line += L'"';
}

std::optional<std::wstring> batch_argument(std::wstring_view argument) {
    if (argument.find_first_of(L"\r\n") != std::wstring_view::npos) {
        return std::nullopt;
    }
    // Quoted unless every character is known to be inert; a trailing
    // backslash would escape the closing quote of a script's "%~1".
    bool quote = argument.empty() || argument.back() == L'\\';
    for (const wchar_t c : argument) {
        const bool inert = c >= 0x80 || (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') ||
                           (c >= L'A' && c <= L'Z') || std::wstring_view(L"#$*+-./:?@\\_").contains(c);
        quote = quote || !inert;
    }
    std::wstring text;
    if (quote) {
        text += L'"';
    }
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            text += c;
            continue;
        }
        if (c == L'"') {
            text.append(backslashes, L'\\');  // a quote after backslashes stays a quote for the script's parser
            text += L"\"\"";
        } else if (c == L'%') {
            text += L"%%cd:~,%";
        } else {
            text += c;
        }
        backslashes = 0;
    }
    if (quote) {
        text.append(backslashes, L'\\');
        text += L'"';
    }
    return text;
}

}  // namespace glimmerly::hook
