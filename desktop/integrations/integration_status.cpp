#include "integration_status.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "config_file.h"
#include "config_syntax.h"
#include "core/path_text.h"
#include "shell_quoting.h"

namespace glimmerly {

namespace fs = std::filesystem;

std::string_view integration_status_kind_text(IntegrationStatusKind kind) {
    switch (kind) {
    case IntegrationStatusKind::configured:
        return "configured";
    case IntegrationStatusKind::needs_setup:
        return "needsSetup";
    case IntegrationStatusKind::unknown:
        return "unknown";
    }
    return "unknown";
}

bool has_executable_path_config_any(std::string_view text, const std::vector<std::string>& candidates) {
    auto contains = [&](const std::string& needle) { return text.find(needle) != std::string_view::npos; };
    for (const auto& candidate : candidates) {
        const std::array variants{
            candidate,
            replace_all(candidate, "\\", "/"),
            replace_all(candidate, "/", "\\"),
        };
        for (const auto& v : variants) {
            const std::string quotes_escaped = replace_all(v, "\"", R"(\")");
            if (contains(v) || contains("node " + single_quoted(v)) || contains("\"" + quotes_escaped + "\"") ||
                contains(R"(\")" + quotes_escaped + R"(\")") || contains(escaped_bare(v))) {
                return true;
            }
        }
    }
    return false;
}

namespace {

RuntimeIntegrationStatus record(AgentId agent, IntegrationStatusKind kind, std::string config_path,
                                std::string hook_path, std::string message) {
    return {agent, kind == IntegrationStatusKind::configured, kind, std::move(config_path), std::move(hook_path),
            std::move(message)};
}

}  // namespace

RuntimeIntegrationStatus runtime_integration_status(AgentId agent, const fs::path& config_path,
                                                    const std::string& hook_path, const Home& home) {
    return runtime_integration_status(agent, config_path, hook_path, hook_path_candidates(hook_path), home);
}

RuntimeIntegrationStatus runtime_integration_status(AgentId agent, const fs::path& config_path,
                                                    const std::string& hook_path,
                                                    const std::vector<std::string>& candidates, const Home& home) {
    const auto shown = display_path(config_path, home);
    const auto text = read_config_text(config_path);
    if (!text) {
        if (text.error().missing) {
            return record(agent, IntegrationStatusKind::needs_setup, shown, hook_path,
                          std::string(kConfigMissingMessage));
        }
        return record(agent, IntegrationStatusKind::unknown, shown, hook_path,
                      std::string(kConfigUnreadablePrefix) + text.error().text);
    }
    if (auto broken = config_syntax_error(*text, config_format(config_path))) {
        return record(agent, IntegrationStatusKind::unknown, shown, hook_path,
                      std::string(kConfigBrokenPrefix) + *broken);
    }
    if (has_executable_path_config_any(*text, candidates)) {
        return record(agent, IntegrationStatusKind::configured, shown, hook_path, std::string(kHookFoundMessage));
    }
    return record(agent, IntegrationStatusKind::needs_setup, shown, hook_path, std::string(kHookNotFoundMessage));
}

RuntimeIntegrationStatus codex_integration_status(const fs::path& config_toml, const fs::path& hooks_json,
                                                  const std::string& hook_path, const Home& home) {
    return codex_integration_status(config_toml, hooks_json, hook_path, hook_path_candidates(hook_path), home);
}

RuntimeIntegrationStatus codex_integration_status(const fs::path& config_toml, const fs::path& hooks_json,
                                                  const std::string& hook_path,
                                                  const std::vector<std::string>& candidates, const Home& home) {
    std::vector<std::string> missing;
    std::vector<std::string> errors;
    // Codex refuses to start on a config.toml it cannot parse, and drops a
    // hooks.json it cannot parse: either way no hook runs.
    std::vector<std::string> broken;
    std::optional<fs::path> found;
    for (const auto& file : {config_toml, hooks_json}) {
        const auto text = read_config_text(file);
        if (!text) {
            if (text.error().missing) {
                missing.push_back(path_text(file));
            } else {
                errors.push_back(path_text(file) + ": " + text.error().text);
            }
            continue;
        }
        if (auto complaint = config_syntax_error(*text, config_format(file))) {
            broken.push_back(path_text(file) + ": " + *complaint);
            continue;
        }
        if (!found && has_executable_path_config_any(*text, candidates)) {
            found = file;
        }
    }

    const auto shown = display_path(config_toml, home) + ", " + display_path(hooks_json, home);
    const auto joined = [](std::string prefix, const std::vector<std::string>& entries) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            prefix += (i == 0 ? "" : "; ") + entries[i];
        }
        return prefix;
    };
    if (!broken.empty()) {
        return record(AgentId::codex, IntegrationStatusKind::unknown, shown, hook_path,
                      joined(std::string(kConfigBrokenPrefix), broken));
    }
    if (found) {
        return record(AgentId::codex, IntegrationStatusKind::configured, display_path(*found, home), hook_path,
                      std::string(kHookFoundMessage));
    }
    if (!errors.empty()) {
        return record(AgentId::codex, IntegrationStatusKind::unknown, shown, hook_path,
                      joined(std::string(kConfigUnreadablePrefix), errors));
    }
    if (missing.size() == 2) {
        return record(AgentId::codex, IntegrationStatusKind::needs_setup, shown, hook_path,
                      std::string(kConfigMissingMessage));
    }
    return record(AgentId::codex, IntegrationStatusKind::needs_setup, shown, hook_path,
                  std::string(kHookNotFoundMessage));
}

RuntimeIntegrationStatus copilot_integration_status(const fs::path& hooks_folder, const std::string& hook_path,
                                                    const Home& home) {
    return copilot_integration_status(hooks_folder, hook_path, hook_path_candidates(hook_path), home);
}

RuntimeIntegrationStatus copilot_integration_status(const fs::path& hooks_folder, const std::string& hook_path,
                                                    const std::vector<std::string>& candidates, const Home& home) {
    const auto shown = display_path(hooks_folder, home);
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(hooks_folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".json") {
            files.push_back(it->path());
        }
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        return record(AgentId::copilot_cli, IntegrationStatusKind::unknown, shown, hook_path,
                      std::string(kConfigUnreadablePrefix) + ec.message());
    }
    std::ranges::sort(files);
    if (files.empty()) {
        return record(AgentId::copilot_cli, IntegrationStatusKind::needs_setup, shown, hook_path,
                      std::string(kConfigMissingMessage));
    }

    std::optional<std::string> problem;
    for (const auto& file : files) {
        const auto text = read_config_text(file);
        if (!text) {
            problem = problem.value_or(std::string(kConfigUnreadablePrefix) + path_text(file) + ": " + text.error().text);
            continue;
        }
        if (auto broken = config_syntax_error(*text, ConfigFormat::json)) {
            // Copilot skips this file; only a broken file of ours matters.
            if (has_executable_path_config_any(*text, candidates)) {
                problem = problem.value_or(std::string(kConfigBrokenPrefix) + path_text(file) + ": " + *broken);
            }
            continue;
        }
        if (has_executable_path_config_any(*text, candidates)) {
            return record(AgentId::copilot_cli, IntegrationStatusKind::configured, display_path(file, home),
                          hook_path, std::string(kHookFoundMessage));
        }
    }
    if (problem) {
        return record(AgentId::copilot_cli, IntegrationStatusKind::unknown, shown, hook_path, *problem);
    }
    return record(AgentId::copilot_cli, IntegrationStatusKind::needs_setup, shown, hook_path,
                  std::string(kHookNotFoundMessage));
}

RuntimeIntegrationStatus opencode_integration_status(const std::vector<fs::path>& plugin_paths,
                                                     const std::string& hook_path, const Home& home) {
    std::optional<std::string> problem;
    for (const auto& path : plugin_paths) {
        const auto text = read_config_text(path);
        if (text) {
            return record(AgentId::opencode, IntegrationStatusKind::configured, display_path(path, home), hook_path,
                          std::string(kPluginFoundMessage));
        }
        if (!text.error().missing) {
            problem = problem.value_or(std::string(kConfigUnreadablePrefix) + text.error().text);
        }
    }
    const auto shown = plugin_paths.empty() ? std::string() : display_path(plugin_paths.front(), home);
    if (problem) {
        return record(AgentId::opencode, IntegrationStatusKind::unknown, shown, hook_path, *problem);
    }
    return record(AgentId::opencode, IntegrationStatusKind::needs_setup, shown, hook_path,
                  std::string(kPluginMissingMessage));
}

std::vector<RuntimeIntegrationStatus> get_runtime_integrations(const Home& home,
                                                               const std::optional<fs::path>& resource_folder) {
    const std::string hook = installed_hook_path(resource_folder);
    std::vector<RuntimeIntegrationStatus> records;
    for (AgentId agent : kAllAgents) {
        switch (agent) {
        case AgentId::claude_code:
            records.push_back(runtime_integration_status(agent, claude_code_config_path(home), hook, home));
            break;
        case AgentId::codex:
            records.push_back(codex_integration_status(codex_config_path(home), codex_hooks_config_path(home), hook,
                                                       home));
            break;
        case AgentId::cursor_ide:
            records.push_back(runtime_integration_status(agent, cursor_config_path(home), hook, home));
            break;
        case AgentId::gemini_cli:
            records.push_back(runtime_integration_status(agent, gemini_config_path(home), hook, home));
            break;
        case AgentId::copilot_cli:
            records.push_back(copilot_integration_status(copilot_hooks_folder(home), hook, home));
            break;
        case AgentId::opencode:
            records.push_back(opencode_integration_status(
                {opencode_plugin_path(home), opencode_legacy_plugin_path(home)}, hook, home));
            break;
        case AgentId::qwen_code:
            records.push_back(runtime_integration_status(agent, qwen_config_path(home), hook, home));
            break;
        }
    }
    return records;
}

void to_json(nlohmann::ordered_json& j, const RuntimeIntegrationStatus& status) {
    j = nlohmann::ordered_json::object();
    j["agent"] = std::string(agent_id_text(status.agent));
    j["configured"] = status.configured;
    j["status"] = std::string(integration_status_kind_text(status.status));
    j["configPath"] = status.config_path;
    j["hookPath"] = status.hook_path;
    j["message"] = status.message;
    if (status.wsl_distro) {
        j["wslDistro"] = *status.wsl_distro;
    }
}

}  // namespace glimmerly
