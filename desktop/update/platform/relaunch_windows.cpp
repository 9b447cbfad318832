#include "relaunch.h"

#include <windows.h>

#include "core/platform/wide_text_windows.h"

namespace glimmerly::platform {

// Windows cannot replace a running process in place: the new one is started
// and this one ends at once, before the new one is far enough to look for a
// running copy or bind the service port.
Done relaunch_program(const std::filesystem::path& program) {
    std::wstring command_line = L"\"" + program.wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return fail("Update restart failed: " + program.string() + " (" + system_error_text(::GetLastError()) + ")");
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    ::ExitProcess(0);
}

}  // namespace glimmerly::platform
