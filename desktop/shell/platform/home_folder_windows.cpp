#include "home_folder.h"

#include <cstdlib>

namespace glimmerly::platform {

std::optional<std::filesystem::path> home_folder() {
    if (const wchar_t* profile = ::_wgetenv(L"USERPROFILE"); profile != nullptr && *profile != L'\0') {
        return std::filesystem::path(profile);
    }
    return std::nullopt;
}

}  // namespace glimmerly::platform
