#include "mqtt/platform/host_name.h"

#include <windows.h>

#include <array>

namespace glimmerly::platform {

std::string host_name() {
    std::array<wchar_t, 256> name{};
    DWORD length = static_cast<DWORD>(name.size());
    if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &length)) {
        return {};
    }
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        WideCharToMultiByte(CP_UTF8, 0, name.data(), static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
    }
    return text;
}

}  // namespace glimmerly::platform
