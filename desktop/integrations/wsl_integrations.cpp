#include "wsl_integrations.h"

#include <algorithm>
#include <system_error>

#include "core/path_text.h"

namespace glimmerly {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLinuxStandardHook = "/usr/share/glimmerly-light/hooks/glimmerly-hook";

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// wsl.exe writes UTF-16LE unless told otherwise; a NUL byte in the second
// place is the sign of it.
std::string utf16le_to_utf8(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        char32_t unit = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 3 < bytes.size()) {
            const char32_t low =
                static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            }
        }
        append_utf8(out, unit);
    }
    return out;
}

// Config paths inside the distribution read with forward slashes.
std::string distro_display(std::string shown) {
    if (shown.starts_with("~")) {
        std::ranges::replace(shown, '\\', '/');
    }
    return shown;
}

}  // namespace

std::optional<std::string> wsl_mount_path(std::string_view windows_path) {
    if (windows_path.size() < 3 || !is_drive_letter(windows_path[0]) || windows_path[1] != ':' ||
        (windows_path[2] != '\\' && windows_path[2] != '/')) {
        return std::nullopt;
    }
    std::string out = "/mnt/";
    out += static_cast<char>(windows_path[0] | 0x20);
    for (const char c : windows_path.substr(2)) {
        out += c == '\\' ? '/' : c;
    }
    return out;
}

std::vector<std::string> wsl_hook_candidates(std::string_view installed_hook_path) {
    std::vector<std::string> candidates{std::string(kLinuxStandardHook)};
    for (const auto& windows : hook_path_candidates(installed_hook_path)) {
        if (auto mounted = wsl_mount_path(windows)) {
            candidates.push_back(std::move(*mounted));
        }
    }
    std::ranges::sort(candidates);
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    return candidates;
}

std::vector<std::string> parse_wsl_list(std::string_view output) {
    const bool wide = output.size() >= 2 && (output[1] == '\0' || output.starts_with("\xFF\xFE"));
    std::string text = wide ? utf16le_to_utf8(output) : std::string(output);
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.erase(0, 3);
    }
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto end = std::min(text.find('\n', start), text.size());
        std::string line = text.substr(start, end - start);
        std::erase(line, '\0');
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            names.push_back(std::move(line));
        }
        start = end + 1;
    }
    return names;
}

std::vector<WslHome> wsl_homes_in(const fs::path& root, const std::string& distro) {
    std::vector<WslHome> homes;
    std::error_code ec;
    for (fs::directory_iterator it(root / path_from_text(distro) / "home", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_directory(ec)) {
            homes.push_back({distro, it->path()});
        }
    }
    std::ranges::sort(homes, {}, [](const WslHome& h) { return path_text(h.home); });
    return homes;
}

std::vector<RuntimeIntegrationStatus> wsl_integrations(const WslHome& home, const std::string& hook_path) {
    const Home in = home.home;
    const auto candidates = wsl_hook_candidates(hook_path);
    const std::string shown_hook = wsl_mount_path(hook_path).value_or(hook_path);
    std::vector<RuntimeIntegrationStatus> records{
        runtime_integration_status(AgentId::claude_code, claude_code_config_path(in), shown_hook, candidates, in),
        codex_integration_status(codex_config_path(in), codex_hooks_config_path(in), shown_hook, candidates, in),
        runtime_integration_status(AgentId::gemini_cli, gemini_config_path(in), shown_hook, candidates, in),
        copilot_integration_status(copilot_hooks_folder(in), shown_hook, candidates, in),
        runtime_integration_status(AgentId::qwen_code, qwen_config_path(in), shown_hook, candidates, in),
    };
    for (auto& record : records) {
        record.config_path = distro_display(std::move(record.config_path));
        record.wsl_distro = home.distro;
    }
    return records;
}

}  // namespace glimmerly
