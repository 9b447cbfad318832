/*
 * Tests the checks that decide whether each agent's configuration runs the installed hook
 * forwarder, using temporary home folders filled through write_text. Most cases build a whole
 * RuntimeIntegrationStatus and compare it, so the agent, the configured flag, the kind, the
 * display path, the hook path and the message must all match. Detection is a textual search for
 * any path that hook_path_candidates returns. A file that cannot be read or parsed gives the
 * unknown kind rather than needs_setup. The two-file and folder-based checks add rules about which
 * file's outcome wins and which path is reported.
 */
#include "integrations/integration_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

// A file that exists but cannot be read as text: a folder of that name.
void make_unreadable(const fs::path& path) { fs::create_directories(path); }

// Replaces only the first occurrence of key, and text without key comes back unchanged. For
// example, "{toml}: x" with the value "/tmp/a" gives "/tmp/a: x".
std::string substitute(std::string text, std::string_view key, const std::string& value) {
    if (auto at = text.find(key); at != std::string::npos) {
        text.replace(at, key.size(), value);
    }
    return text;
}

// One row of the detection table: the text to search, the installed path that the candidates are
// derived from, and whether a match is expected. The name labels failures.
struct DetectionCase {
    const char* name;
    std::string installed;
    std::string text;
    bool configured;
};

TEST(IntegrationStatus, DetectsEveryFormOfTheForwarderPath) {
    // The install path contains a space, so a match must keep it. The two quoted paths test how a
    // single or double quote inside a path looks after shell or JSON escaping.
    const std::string installed = "/opt/Glimmerly Light/resources/hooks/glimmerly-hook";
    const std::string quoted_single = "/opt/it's here/hooks/glimmerly-hook";
    const std::string quoted_double = R"(/opt/say "hi"/hooks/glimmerly-hook)";
    // Positive rows show that matching accepts backslash or slash separators, doubled JSON
    // backslashes, a .exe suffix, and the fixed platform locations added by hook_path_candidates
    // even for a Unix install. Negative rows show that a bare-quote spelling, or the same file
    // name in another folder, does not count.
    const std::vector<DetectionCase> cases{
        {"plain", installed, R"({"command": "/opt/Glimmerly Light/resources/hooks/glimmerly-hook claude-code"})", true},
        {"backslash variant", installed, R"(cmd = '\opt\Glimmerly Light\resources\hooks\glimmerly-hook')", true},
        {"slash variant of the Windows location", installed,
         "notify = [\"C:/Program Files/Glimmerly Light/resources/hooks/glimmerly-hook.exe\"]", true},
        {"doubled backslashes in JSON", installed,
         R"({"command": "\"C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe\" claude-code"})",
         true},
        {"macOS bundle location", installed,
         "'/Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook.exe' codex", true},
        {"node and shell single quotes", quoted_single, R"(node '/opt/it'\''s here/hooks/glimmerly-hook')", true},
        {"single quote left bare is another text", quoted_single, R"(node '/opt/its here/hooks/glimmerly-hook')",
         false},
        {"double-quoted", quoted_double, R"(x = "/opt/say \"hi\"/hooks/glimmerly-hook" cursor)", true},
        {"double-quoted inside a JSON string", quoted_double,
         R"({"command": "\"/opt/say \"hi\"/hooks/glimmerly-hook\" cursor"})", true},
        {"another agent's argument still counts", installed,
         R"({"command": "'/opt/Glimmerly Light/resources/hooks/glimmerly-hook' cursor"})", true},
        {"forwarder in a non-standard folder", installed, R"({"command": "/usr/local/bin/glimmerly-hook claude-code"})",
         false},
        {"a hook from another tool", installed, R"({"hooks": {"Stop": [{"command": "notify-send done"}]}})", false},
    };
    // The search is textual; the fragments need not be whole files.
    for (const auto& c : cases) {
        // hook_path_candidates expands installed into every accepted spelling, and the search
        // succeeds if any one of them appears in the text.
        EXPECT_EQ(has_executable_path_config_any(c.text, hook_path_candidates(c.installed)), c.configured) << c.name;
    }
    // Through a whole file.
    TempDir home;
    const auto path = claude_code_config_path(home.path());
    // Only the first row (a match) and the last row (no match) go through the file-based check,
    // which covers both outcomes.
    for (const auto& c : {cases.front(), cases.back()}) {
        write_text(path, c.text);
        const auto status = runtime_integration_status(AgentId::claude_code, path, c.installed, home.path());
        EXPECT_EQ(status.configured, c.configured) << c.name;
        EXPECT_EQ(status.status, c.configured ? IntegrationStatusKind::configured : IntegrationStatusKind::needs_setup)
            << c.name;
        // The message follows the kind: the found text for configured and the not-found text for
        // needs_setup.
        EXPECT_EQ(status.message, c.configured ? "已在配置中找到 Hook 命令" : "配置中未找到 Hook 命令") << c.name;
    }
}

// An agent ignores the hooks of a file it cannot parse: such a file is
// "unknown" even when it names the forwarder, and it is left as it is.
TEST(IntegrationStatus, BrokenFilesAreUnknown) {
    const std::string installed = "/opt/gl/hooks/glimmerly-hook";
    const std::string hook = "'/opt/gl/hooks/glimmerly-hook' gemini-cli";
    TempDir home;
    const auto path = gemini_config_path(home.path());

    // Comments are fine: Gemini CLI and Qwen Code allow them.
    write_text(path, "// mine\n{\"hooks\": {\"AfterAgent\": [{\"hooks\": [{\"command\": \"" + hook + "\"}]}]}}\n");
    // A leading // comment does not stop the file from parsing, so the hook inside it is found.
    EXPECT_EQ(runtime_integration_status(AgentId::gemini_cli, path, installed, home.path()).status,
              IntegrationStatusKind::configured);

    // The trailing comma and the missing final brace make this fail to parse, even though the
    // forwarder path is present.
    const std::string broken = "{\"hooks\": {\"AfterAgent\": [{\"command\": \"" + hook + "\"}],}\n";
    write_text(path, broken);
    const auto status = runtime_integration_status(AgentId::gemini_cli, path, installed, home.path());
    EXPECT_EQ(status.status, IntegrationStatusKind::unknown);
    EXPECT_FALSE(status.configured);
    EXPECT_TRUE(status.message.starts_with("配置文件格式有误: ")) << status.message;
    EXPECT_EQ(status.config_path, "~/.gemini/settings.json");
    // The check only reads; the broken file is left byte for byte as written.
    EXPECT_EQ(test::read_text(path), broken);

    // Codex: a config.toml that does not parse outweighs a hook in hooks.json.
    const auto toml = codex_config_path(home.path());
    const auto json = codex_hooks_config_path(home.path());
    // The notify array never closes, so config.toml fails to parse. That error outweighs the valid
    // hook in hooks.json, and the message carries the TOML path after the prefix.
    write_text(toml, "notify = [\"/opt/gl/hooks/glimmerly-hook\", \"codex-notify\"\nmodel = \"o3\"\n");
    write_text(json, "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"'/opt/gl/hooks/glimmerly-hook' codex\"}]}]}}");
    const auto codex = codex_integration_status(toml, json, installed, home.path());
    EXPECT_EQ(codex.status, IntegrationStatusKind::unknown);
    EXPECT_TRUE(codex.message.starts_with("配置文件格式有误: " + toml.string() + ": ")) << codex.message;
    // Once the TOML parses (an empty [hooks] table is accepted), the same pair reports configured.
    write_text(toml, "notify = [\"/opt/gl/hooks/glimmerly-hook\", \"codex-notify\"]\n[hooks]\n");
    EXPECT_EQ(codex_integration_status(toml, json, installed, home.path()).status, IntegrationStatusKind::configured);
}

TEST(IntegrationStatus, CopilotHooksFolder) {
    const std::string installed = "/opt/gl/hooks/glimmerly-hook";
    const std::string ours =
        R"({"version": 1, "hooks": {"agentStop": [{"type": "command", "bash": "'/opt/gl/hooks/glimmerly-hook' copilot-cli agentStop"}]}})";
    TempDir home;
    const auto folder = copilot_hooks_folder(home.path());
    // Re-runs the folder check after each file change.
    const auto check = [&] { return copilot_integration_status(folder, installed, home.path()); };

    // With no folder at all, the display path is the folder itself and the message is the
    // missing-file one.
    EXPECT_EQ(check(), (RuntimeIntegrationStatus{AgentId::copilot_cli, false, IntegrationStatusKind::needs_setup,
                                                 "~/.copilot/hooks", installed, "未找到配置文件"}));
    // A .json file without the hook and a .txt file containing it give the not-found message, so a
    // file without the .json extension is not searched.
    write_text(folder / "lint.json", R"({"version": 1, "hooks": {}})");
    write_text(folder / "notes.txt", ours);
    EXPECT_EQ(check().message, "配置中未找到 Hook 命令");
    // Each file loads on its own: a broken sibling does not matter.
    write_text(folder / "broken.json", "{");
    write_text(folder / "glimmerly-light.json", ours);
    // When configured, the reported path is the matching file, not the folder.
    EXPECT_EQ(check(), (RuntimeIntegrationStatus{AgentId::copilot_cli, true, IntegrationStatusKind::configured,
                                                 "~/.copilot/hooks/glimmerly-light.json", installed,
                                                 "已在配置中找到 Hook 命令"}));
    // A trailing comma makes the file holding the hook unparsable, and this turns the whole result
    // unknown, unlike the broken sibling above.
    write_text(folder / "glimmerly-light.json", ours + ",");
    EXPECT_EQ(check().status, IntegrationStatusKind::unknown);
}

TEST(IntegrationStatus, OpencodePlugin) {
    const std::string installed = "/opt/gl/hooks/glimmerly-hook";
    TempDir home;
    // The current plugin path comes first and the legacy path second. The needs_setup record
    // reports the first one.
    const std::vector<fs::path> paths{opencode_plugin_path(home.path()), opencode_legacy_plugin_path(home.path())};
    EXPECT_EQ(opencode_integration_status(paths, installed, home.path()),
              (RuntimeIntegrationStatus{AgentId::opencode, false, IntegrationStatusKind::needs_setup,
                                        "~/.config/opencode/plugins/glimmerly-light.js", installed,
                                        "未找到 Glimmerly Light 插件"}));
    // This file has no forwarder path in it yet counts as configured, so only its presence is
    // checked, and the record reports the legacy path.
    write_text(paths[1], "export const GlimmerlyLight = async () => ({});\n");
    const auto legacy = opencode_integration_status(paths, installed, home.path());
    EXPECT_EQ(legacy.status, IntegrationStatusKind::configured);
    EXPECT_EQ(legacy.config_path, "~/.config/opencode/plugin/glimmerly-light.js");
    EXPECT_EQ(legacy.message, "已找到 Glimmerly Light 插件");
}

TEST(IntegrationStatus, OneFileOutcomes) {
    const std::string installed = "/opt/gl/hooks/glimmerly-hook";
    TempDir home;
    const auto path = cursor_config_path(home.path());

    // A missing file gives needs_setup, not unknown.
    auto missing = runtime_integration_status(AgentId::cursor_ide, path, installed, home.path());
    EXPECT_EQ(missing, (RuntimeIntegrationStatus{AgentId::cursor_ide, false, IntegrationStatusKind::needs_setup,
                                                 "~/.cursor/hooks.json", installed, "未找到配置文件"}));

    // The hook is present, but the trailing bytes are not valid UTF-8. Reading fails, so the
    // result is unknown with the read-error prefix.
    write_text(path, "{\"stop\": [{\"command\": \"'/opt/gl/hooks/glimmerly-hook' cursor\"}],\n\"x\": \"\xff\xfe\"}");
    auto not_utf8 = runtime_integration_status(AgentId::cursor_ide, path, installed, home.path());
    EXPECT_EQ(not_utf8.status, IntegrationStatusKind::unknown);
    EXPECT_FALSE(not_utf8.configured);
    EXPECT_TRUE(not_utf8.message.starts_with("无法读取配置文件: ")) << not_utf8.message;

    fs::remove(path);
    // A directory at the config path makes reading fail, and the system error text is appended
    // after the prefix.
    make_unreadable(path);
    auto folder = runtime_integration_status(AgentId::cursor_ide, path, installed, home.path());
    EXPECT_EQ(folder.status, IntegrationStatusKind::unknown);
    EXPECT_EQ(folder.message, "无法读取配置文件: Is a directory");
    EXPECT_EQ(folder.config_path, "~/.cursor/hooks.json");
}

// One two-file scenario. The expected configured flag is derived from status when the record is
// compared.
struct CodexCase {
    const char* name;
    std::optional<std::string> config_toml;  // nothing: missing; "<dir>": unreadable
    std::optional<std::string> hooks_json;
    IntegrationStatusKind status;
    std::string config_path;
    std::string message;  // "{toml}" stands for the full path of config.toml
};

TEST(IntegrationStatus, CodexIsConfiguredThroughEitherFile) {
    const std::string installed = "/opt/gl/hooks/glimmerly-hook";
    const std::string with_hook = "notify = [\"/opt/gl/hooks/glimmerly-hook\", \"codex-notify\"]\n";
    const std::string without_hook = "model = \"o3\"\n";
    // When neither file alone decides the outcome, config_path lists both files, TOML first.
    const std::string both = "~/.codex/config.toml, ~/.codex/hooks.json";
    // A hook in either file gives configured and reports that file. An unreadable TOML is
    // outweighed by a hook in hooks.json but not by a missing file. With both files unreadable,
    // the two errors are joined by "; ", TOML first.
    const std::vector<CodexCase> cases{
        {"notify in config.toml, hooks.json missing", with_hook, std::nullopt, IntegrationStatusKind::configured,
         "~/.codex/config.toml", "已在配置中找到 Hook 命令"},
        {"hook in hooks.json only", without_hook, R"({"hooks": {"Stop": [{"hooks": [{"command": "'/opt/gl/hooks/glimmerly-hook' codex"}]}]}})",
         IntegrationStatusKind::configured, "~/.codex/hooks.json", "已在配置中找到 Hook 命令"},
        {"both missing", std::nullopt, std::nullopt, IntegrationStatusKind::needs_setup, both, "未找到配置文件"},
        {"config.toml without the hook, hooks.json missing", without_hook, std::nullopt,
         IntegrationStatusKind::needs_setup, both, "配置中未找到 Hook 命令"},
        {"unreadable config.toml, hooks.json missing", "<dir>", std::nullopt, IntegrationStatusKind::unknown, both,
         "无法读取配置文件: {toml}: Is a directory"},
        {"unreadable config.toml, hook in hooks.json", "<dir>",
         R"({"hooks": {"Stop": [{"hooks": [{"command": "'/opt/gl/hooks/glimmerly-hook' codex"}]}]}})",
         IntegrationStatusKind::configured,
         "~/.codex/hooks.json", "已在配置中找到 Hook 命令"},
        {"both unreadable", "<dir>", "<dir>", IntegrationStatusKind::unknown, both,
         "无法读取配置文件: {toml}: Is a directory; {json}: Is a directory"},
    };
    for (const auto& c : cases) {
        // Each row gets a fresh home so that files from earlier rows do not leak in.
        TempDir home;
        const auto toml = codex_config_path(home.path());
        const auto json = codex_hooks_config_path(home.path());
        for (const auto& [path, content] : {std::pair{toml, c.config_toml}, std::pair{json, c.hooks_json}}) {
            // Comparing a nullopt optional to a string literal is false, so a missing file falls
            // through to the else-if and nothing is written.
            if (content == "<dir>") {
                make_unreadable(path);
            } else if (content) {
                write_text(path, *content);
            }
        }
        // Fills both placeholders with this row's real paths; rows without a placeholder stay
        // unchanged.
        const auto message = substitute(substitute(c.message, "{toml}", toml.string()), "{json}", json.string());
        const auto status = codex_integration_status(toml, json, installed, home.path());
        // configured is expected to be true exactly when the kind is configured, and the hook path
        // is the installed path passed in.
        EXPECT_EQ(status, (RuntimeIntegrationStatus{AgentId::codex, c.status == IntegrationStatusKind::configured,
                                                   c.status, c.config_path, installed, message}))
            << c.name;
    }
}

TEST(IntegrationStatus, DisplayPathShortensOnlyPathsInsideTheHome) {
    const fs::path home = "/home/ada";
    // Shortening works on path components, not string prefixes. A sibling whose name only starts
    // with the home name stays absolute, and a trailing separator on either argument is ignored.
    EXPECT_EQ(display_path("/home/ada/.claude/settings.json", home), "~/.claude/settings.json");
    EXPECT_EQ(display_path("/home/ada", home), "~");
    EXPECT_EQ(display_path("/home/ada/", home), "~");
    EXPECT_EQ(display_path("/home/adam/.claude/settings.json", home), "/home/adam/.claude/settings.json");
    EXPECT_EQ(display_path("/etc/codex/config.toml", home), "/etc/codex/config.toml");
    EXPECT_EQ(display_path("/home/ada/.codex/config.toml", fs::path("/home/ada/")), "~/.codex/config.toml");
}

TEST(IntegrationStatus, WithoutAHomeTheCurrentFolderStandsIn) {
    // With no home, the same relative layout is built under ".".
    EXPECT_EQ(claude_code_config_path(std::nullopt), fs::path("./.claude/settings.json"));
    EXPECT_EQ(codex_config_path(std::nullopt), fs::path("./.codex/config.toml"));
}

TEST(IntegrationStatus, CandidatesAreSortedAndUnique) {
    const std::string windows = R"(C:\Program Files\Glimmerly Light\resources\hooks\glimmerly-hook.exe)";
    const std::string macos = "/Applications/Glimmerly Light.app/Contents/Resources/hooks/glimmerly-hook.exe";
    // Candidates come out sorted and include the fixed macOS and Windows locations. A Windows
    // input equal to one of them appears once, and no Unix path is added for it.
    EXPECT_EQ(hook_path_candidates("/opt/gl/hooks/glimmerly-hook"),
              (std::vector<std::string>{macos, "/opt/gl/hooks/glimmerly-hook", windows}));
    EXPECT_EQ(hook_path_candidates(windows), (std::vector<std::string>{macos, windows}));
}

TEST(IntegrationStatus, OneRecordPerAgentInFixedOrderWithTheirJsonShape) {
    TempDir home;
    const fs::path resources = home.path() / "res";
    // The install path is derived from the resources folder as resources/hooks/glimmerly-hook.
    const std::string installed = (resources / "hooks" / "glimmerly-hook").string();
    // Only the second agent's JSON hooks file holds the hook, and the third agent gets an empty
    // object. So the first agent's file is missing, the second is configured, and the third parses
    // but lacks the hook.
    write_text(codex_hooks_config_path(home.path()), "{\"command\": \"'" + installed + "' codex\"}");
    write_text(cursor_config_path(home.path()), "{}");

    const auto records = get_runtime_integrations(home.path(), resources);
    // There is one record per kAllAgents entry, in the same order.
    ASSERT_EQ(records.size(), kAllAgents.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].agent, kAllAgents[i]);
    }
    EXPECT_EQ(records[0].agent, AgentId::claude_code);
    EXPECT_EQ(records[0].status, IntegrationStatusKind::needs_setup);
    EXPECT_EQ(records[1].agent, AgentId::codex);
    EXPECT_EQ(records[1].status, IntegrationStatusKind::configured);
    EXPECT_EQ(records[2].agent, AgentId::cursor_ide);
    EXPECT_EQ(records[2].message, "配置中未找到 Hook 命令");

    // ordered_json keeps the serializer's field order, so the dump is compared as one whole string
    // with camelCase keys.
    const nlohmann::ordered_json json = records[1];
    EXPECT_EQ(json.dump(), R"({"agent":"codex","configured":true,"status":"configured","configPath":"~/.codex/hooks.json","hookPath":")" +
                               installed + R"(","message":"已在配置中找到 Hook 命令"})");
    // Kinds serialize as camelCase strings.
    EXPECT_EQ(nlohmann::ordered_json(records[0])["status"], "needsSetup");
}

TEST(IntegrationStatus, WithoutAResourceFolderTheBuildTreeStandsIn) {
    // The test needs GLIMMERLY_BIN_DIR set. Without a resource folder, the hook path is resolved
    // under the parent of that directory.
    const char* bin = std::getenv("GLIMMERLY_BIN_DIR");
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(fs::path(installed_hook_path(std::nullopt)),
              (fs::path(bin).parent_path() / "resources" / "hooks" / "glimmerly-hook"));
}

}  // namespace
}  // namespace glimmerly
