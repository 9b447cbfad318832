#include "platform/process.h"
#include "platform/wide_text_windows.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <algorithm>

namespace glimmerly::hook::platform {

namespace {

// Strict: nothing when the text holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view wide, DWORD flags) {
    if (wide.empty()) {
        return std::string();
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    if (size <= 0) {
        return std::nullopt;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), static_cast<int>(wide.size()), text.data(), size, nullptr,
                          nullptr);
    return text;
}

std::string error_text(DWORD error) {
    char* text = nullptr;
    const DWORD size = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
        reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = size > 0 ? std::string(text, size) : "error " + std::to_string(error);
    if (text != nullptr) {
        ::LocalFree(text);
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message;
}

// The quoting that CommandLineToArgvW and the C runtime undo: quotes around
// arguments with blanks, backslashes doubled only where a quote follows.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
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

void write_all(DWORD which, std::string_view text) {
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1 << 20));
        if (!::WriteFile(handle, text.data(), chunk, &written, nullptr) || written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

}  // namespace

std::vector<std::string> arguments(int, char**) {
    // main's argv is in the ANSI code page; the wide command line is not.
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (wide == nullptr) {
        return result;
    }
    for (int i = 1; i < count; ++i) {
        result.push_back(narrow(wide[i], 0).value_or(std::string()));
    }
    ::LocalFree(wide);
    return result;
}

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(256, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD size = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (size == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::string();
        }
        if (size < value.size()) {
            value.resize(size);
            break;
        }
        value.resize(size);
    }
    if (auto text = narrow(value, WC_ERR_INVALID_CHARS)) {
        return text;
    }
    return std::string("\xFF");  // not Unicode: a value that fails UTF-8 validation
}

std::expected<std::string, std::string> read_standard_input() {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    std::string text;
    if (input == nullptr || input == INVALID_HANDLE_VALUE) {
        return text;
    }
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(input, buffer, sizeof buffer, &got, nullptr)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                return text;
            }
            return std::unexpected("cannot read standard input: " + error_text(error));
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, got);
    }
}

void write_standard_output(std::string_view text) { write_all(STD_OUTPUT_HANDLE, text); }

void write_standard_error(std::string_view text) { write_all(STD_ERROR_HANDLE, text); }

std::expected<int, std::string> run_and_wait(const std::vector<std::string>& command) {
    if (command.empty()) {
        return std::unexpected(std::string("empty command"));
    }
    std::wstring line;
    for (const std::string& argument : command) {
        if (!line.empty()) {
            line += L' ';
        }
        append_quoted(line, widen(argument));
    }

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process{};
    // The program is found the way CreateProcessW finds it: the forwarder's
    // folder, the current folder, the system folders, then PATH, with ".exe"
    // added when the name has no extension.
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return std::unexpected("cannot start " + command.front() + ": " + error_text(::GetLastError()));
    }
    ::CloseHandle(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(code);
}

}  // namespace glimmerly::hook::platform
