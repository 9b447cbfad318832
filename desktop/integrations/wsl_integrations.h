#pragma once

// Agents that run inside WSL keep their configuration in the distribution's
// own home folder, which Windows sees as \\wsl.localhost\<distro>\home\<user>.
// Their hooks call the Windows forwarder through its /mnt/<drive>/ path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration_status.h"

namespace glimmerly {

struct WslHome {
    std::string distro;
    std::filesystem::path home;  // as Windows sees it

    bool operator==(const WslHome&) const = default;
};

// Where Windows sees the distributions' files.
inline constexpr std::string_view kWslRoot = R"(\\wsl.localhost)";

// "C:\\Program Files\\x" gives "/mnt/c/Program Files/x"; nothing for a path
// without a drive letter.
std::optional<std::string> wsl_mount_path(std::string_view windows_path);

// The forwarder paths that count as ours inside a distribution: every
// Windows candidate through /mnt/<drive>/, and the Linux forwarder's
// standard place (mirrored networking lets it reach the service).
std::vector<std::string> wsl_hook_candidates(std::string_view installed_hook_path);

// The names `wsl.exe -l -q` prints: UTF-16LE (or UTF-8 with WSL_UTF8=1),
// one a line, blank lines and a byte order mark left out.
std::vector<std::string> parse_wsl_list(std::string_view output);

// One home per user folder under <root>/<distro>/home, sorted by name.
std::vector<WslHome> wsl_homes_in(const std::filesystem::path& root, const std::string& distro);

// The rows of the agents that run in a terminal (Claude Code, Codex, Gemini
// CLI, Copilot CLI, Qwen Code) for one home inside a distribution, each
// marked with the distribution; config paths shown as the distribution
// names them ("~/.claude/settings.json").
std::vector<RuntimeIntegrationStatus> wsl_integrations(const WslHome& home, const std::string& hook_path);

}  // namespace glimmerly
