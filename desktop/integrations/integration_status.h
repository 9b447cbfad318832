#pragma once

// Does each agent's own configuration call the installed hook forwarder?
// A textual check: the files are searched, never parsed, and never written.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/agent.h"
#include "integration_paths.h"

namespace glimmerly {

enum class IntegrationStatusKind : std::uint8_t { configured = 0, needs_setup, unknown };

std::string_view integration_status_kind_text(IntegrationStatusKind kind);

struct RuntimeIntegrationStatus {
    AgentId agent = AgentId::claude_code;
    bool configured = false;  // exactly when kind is configured
    IntegrationStatusKind status = IntegrationStatusKind::needs_setup;
    std::string config_path;  // display form
    std::string hook_path;    // full path of the installed forwarder
    std::string message;
    // The WSL distribution whose home the row looked in; nothing: this machine's.
    std::optional<std::string> wsl_distro = std::nullopt;

    bool operator==(const RuntimeIntegrationStatus&) const = default;
};

inline constexpr std::string_view kHookFoundMessage = "已在配置中找到 Hook 命令";
inline constexpr std::string_view kHookNotFoundMessage = "配置中未找到 Hook 命令";
inline constexpr std::string_view kConfigMissingMessage = "未找到配置文件";
inline constexpr std::string_view kConfigUnreadablePrefix = "无法读取配置文件: ";
inline constexpr std::string_view kConfigBrokenPrefix = "配置文件格式有误: ";
inline constexpr std::string_view kPluginFoundMessage = "已找到 Glimmerly Light 插件";
inline constexpr std::string_view kPluginMissingMessage = "未找到 Glimmerly Light 插件";

// True when any candidate occurs in the text as written, with slashes or
// backslashes throughout, shell-quoted, double-quoted, double-quoted inside
// a JSON string, or with its backslashes doubled.
bool has_executable_path_config_any(std::string_view text, const std::vector<std::string>& candidates);

// One agent, one configuration file (Claude Code, Cursor IDE, Gemini CLI,
// Qwen Code). A file that no longer parses is "unknown" whatever it holds.
RuntimeIntegrationStatus runtime_integration_status(AgentId agent, const std::filesystem::path& config_path,
                                                    const std::string& hook_path, const Home& home);
// The same, for forwarder paths other than hook_path_candidates(hook_path).
RuntimeIntegrationStatus runtime_integration_status(AgentId agent, const std::filesystem::path& config_path,
                                                    const std::string& hook_path,
                                                    const std::vector<std::string>& candidates, const Home& home);

// Codex: configured through either config.toml or hooks.json.
RuntimeIntegrationStatus codex_integration_status(const std::filesystem::path& config_toml,
                                                  const std::filesystem::path& hooks_json,
                                                  const std::string& hook_path, const Home& home);
RuntimeIntegrationStatus codex_integration_status(const std::filesystem::path& config_toml,
                                                  const std::filesystem::path& hooks_json,
                                                  const std::string& hook_path,
                                                  const std::vector<std::string>& candidates, const Home& home);

// Copilot CLI: configured when any *.json file of its user hooks folder
// calls the forwarder; each file loads on its own, so a broken sibling does
// not matter.
RuntimeIntegrationStatus copilot_integration_status(const std::filesystem::path& hooks_folder,
                                                    const std::string& hook_path, const Home& home);
RuntimeIntegrationStatus copilot_integration_status(const std::filesystem::path& hooks_folder,
                                                    const std::string& hook_path,
                                                    const std::vector<std::string>& candidates, const Home& home);

// OpenCode: our plugin file in its plugins folder (or the older folder name).
RuntimeIntegrationStatus opencode_integration_status(const std::vector<std::filesystem::path>& plugin_paths,
                                                     const std::string& hook_path, const Home& home);

// One record per agent, in the agents' order. Never fails: every problem
// ends up inside a record.
std::vector<RuntimeIntegrationStatus> get_runtime_integrations(
    const Home& home, const std::optional<std::filesystem::path>& resource_folder);

void to_json(nlohmann::ordered_json& j, const RuntimeIntegrationStatus& status);

}  // namespace glimmerly
