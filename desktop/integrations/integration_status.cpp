#include "integration_status.h"

#include <array>

#include "config_file.h"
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
    if (has_executable_path_config_any(*text, hook_path_candidates(hook_path))) {
        return record(agent, IntegrationStatusKind::configured, shown, hook_path, std::string(kHookFoundMessage));
    }
    return record(agent, IntegrationStatusKind::needs_setup, shown, hook_path, std::string(kHookNotFoundMessage));
}

RuntimeIntegrationStatus codex_integration_status(const fs::path& config_toml, const fs::path& hooks_json,
                                                  const std::string& hook_path, const Home& home) {
    const auto candidates = hook_path_candidates(hook_path);
    std::vector<std::string> missing;
    std::vector<std::string> errors;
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
        if (has_executable_path_config_any(*text, candidates)) {
            return record(AgentId::codex, IntegrationStatusKind::configured, display_path(file, home), hook_path,
                          std::string(kHookFoundMessage));
        }
    }

    const auto shown = display_path(config_toml, home) + ", " + display_path(hooks_json, home);
    if (!errors.empty()) {
        std::string message(kConfigUnreadablePrefix);
        for (std::size_t i = 0; i < errors.size(); ++i) {
            message += (i == 0 ? "" : "; ") + errors[i];
        }
        return record(AgentId::codex, IntegrationStatusKind::unknown, shown, hook_path, message);
    }
    if (missing.size() == 2) {
        return record(AgentId::codex, IntegrationStatusKind::needs_setup, shown, hook_path,
                      std::string(kConfigMissingMessage));
    }
    return record(AgentId::codex, IntegrationStatusKind::needs_setup, shown, hook_path,
                  std::string(kHookNotFoundMessage));
}

std::vector<RuntimeIntegrationStatus> get_runtime_integrations(const Home& home,
                                                               const std::optional<fs::path>& resource_folder) {
    return {
        runtime_integration_status(AgentId::claude_code, claude_code_config_path(home),
                                   installed_hook_path(resource_folder), home),
        codex_integration_status(codex_config_path(home), codex_hooks_config_path(home),
                                 installed_hook_path(resource_folder), home),
        runtime_integration_status(AgentId::cursor_ide, cursor_config_path(home),
                                   installed_hook_path(resource_folder), home),
    };
}

void to_json(nlohmann::ordered_json& j, const RuntimeIntegrationStatus& status) {
    j = nlohmann::ordered_json::object();
    j["agent"] = std::string(agent_id_text(status.agent));
    j["configured"] = status.configured;
    j["status"] = std::string(integration_status_kind_text(status.status));
    j["configPath"] = status.config_path;
    j["hookPath"] = status.hook_path;
    j["message"] = status.message;
}

}  // namespace glimmerly
