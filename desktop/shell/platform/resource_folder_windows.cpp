#include "resource_folder.h"

#include <string>
#include <system_error>

#include <windows.h>

namespace glimmerly::platform {

namespace fs = std::filesystem;

std::optional<fs::path> resource_folder() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return std::nullopt;
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const fs::path program_folder = fs::path(buffer).parent_path();
    // Installed: "<install folder>\glimmerly-light.exe" beside "<install folder>\resources".
    // Build tree: build-windows\bin and build-windows\resources.
    for (const fs::path& folder : {program_folder / L"resources", program_folder.parent_path() / L"resources"}) {
        std::error_code ec;
        if (fs::is_directory(folder, ec)) {
            return folder;
        }
    }
    return std::nullopt;
}

}  // namespace glimmerly::platform
