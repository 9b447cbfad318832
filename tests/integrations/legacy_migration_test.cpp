#include "integrations/legacy_migration.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

const std::string kInstalled = "/opt/Glimmerly Light/resources/hooks/glimmerly-hook";
const std::string kCommand = "'/opt/Glimmerly Light/resources/hooks/glimmerly-hook' claude-code";
const std::string kMacos = "/Applications/Glimmerly Light.app/Contents/Resources";

struct BodyCase {
    const char* name;
    std::string agent;
    std::string text;
    std::string expected;
};

TEST(LegacyMigration, RewritesRecognisedCommandsOnly) {
    const std::string current_root = "/opt/Glimmerly Light/resources";
    const std::vector<BodyCase> cases{
        {"macOS legacy script, single-quoted", "claude-code",
         R"({"command": "node ')" + kMacos + R"(/integrations/claude-code/hooks/send-hook.mjs'"})",
         R"({"command": ")" + kCommand + R"("})"},
        {"double-quoted forwarder inside a JSON string", "claude-code",
         R"({"command": "\"/opt/Glimmerly Light/resources/hooks/glimmerly-hook\" claude-code"})",
         R"({"command": "'/opt/Glimmerly Light/resources/hooks/glimmerly-hook' claude-code"})"},
        {"Codex notify as separate strings", "codex",
         "notify = [\"/opt/Glimmerly Light/resources/hooks/glimmerly-hook\", \"codex-notify\"]\n",
         "notify = [\"/opt/Glimmerly Light/resources/hooks/glimmerly-hook\", \"codex-notify\"]\n"},
        {"legacy script under the current root, double-quoted", "claude-code",
         "run: node \"" + current_root + "/integrations/claude-code/hooks/send-hook.mjs\" # hook",
         "run: " + kCommand + " # hook"},
        {"legacy script, double-quoted inside a JSON string", "cursor",
         R"({"command": "node \")" + current_root + R"(/integrations/cursor/hooks/send-hook.mjs\""})",
         R"({"command": "'/opt/Glimmerly Light/resources/hooks/glimmerly-hook' cursor"})"},
        {"forwarder from the macOS bundle", "cursor",
         "'" + kMacos + "/hooks/glimmerly-hook' cursor and '" + kMacos + "/hooks/glimmerly-hook.exe' cursor",
         "'" + kInstalled + "' cursor and '" + kInstalled + "' cursor"},
        {"every occurrence", "claude-code",
         "node '" + kMacos + "/integrations/claude-code/hooks/send-hook.mjs'\nnode '" + kMacos +
             "/integrations/claude-code/hooks/send-hook.mjs'\n",
         kCommand + "\n" + kCommand + "\n"},
        {"current command stays", "claude-code", "x " + kCommand + " y", "x " + kCommand + " y"},
        {"Codex notify-chain script", "codex",
         "notify = [\"bash\", \"-lc\", \"node '" + kMacos + "/integrations/codex/hooks/notify-chain.mjs'\"]",
         "notify = [\"bash\", \"-lc\", \"'" + kInstalled + "' codex\"]"},
        {"notify-chain is only Codex's", "claude-code",
         "node '" + kMacos + "/integrations/claude-code/hooks/notify-chain.mjs'",
         "node '" + kMacos + "/integrations/claude-code/hooks/notify-chain.mjs'"},
        {"another agent's folder", "codex",
         "node '" + kMacos + "/integrations/cursor/hooks/notify-chain.mjs' node '" + kMacos +
             "/integrations/claude-code/hooks/send-hook.mjs'",
         "node '" + kMacos + "/integrations/cursor/hooks/notify-chain.mjs' node '" + kMacos +
             "/integrations/claude-code/hooks/send-hook.mjs'"},
        {"forwarder with another agent's argument", "claude-code", "'" + kInstalled + "' cursor",
         "'" + kInstalled + "' cursor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(migrate_legacy_hook_config_body(c.text, kInstalled, c.agent), c.expected) << c.name;
    }
}

TEST(LegacyMigration, QuotesInPaths) {
    const std::string installed = "/opt/it's/hooks/glimmerly-hook";
    const std::string shell_command = R"('/opt/it'\''s/hooks/glimmerly-hook' claude-code)";

    // Single-quoted, a quote in the path is only found written as '\''.
    EXPECT_EQ(migrate_legacy_hook_config_body(R"(node '/opt/it'\''s/integrations/claude-code/hooks/send-hook.mjs')",
                                              installed, "claude-code"),
              shell_command);
    const std::string naive = "node '/opt/it's/integrations/claude-code/hooks/send-hook.mjs'";
    EXPECT_EQ(migrate_legacy_hook_config_body(naive, installed, "claude-code"), naive);

    // Inside a JSON string the command is escaped as such and the file stays valid.
    const auto json = migrate_legacy_hook_config_body(
        R"({"command": "node \"/opt/it's/integrations/claude-code/hooks/send-hook.mjs\""})", installed,
        "claude-code");
    EXPECT_EQ(json, R"({"command": "'/opt/it'\\''s/hooks/glimmerly-hook' claude-code"})");
    EXPECT_EQ(nlohmann::json::parse(json)["command"], shell_command);
}

TEST(LegacyMigration, Roots) {
    const std::string windows = R"(C:\Program Files\Glimmerly Light\resources)";
    EXPECT_EQ(legacy_hook_roots(kInstalled),
              (std::vector<std::string>{kMacos, windows, "/opt/Glimmerly Light/resources"}));
    EXPECT_EQ(legacy_hook_roots(kMacos + "/hooks/glimmerly-hook"), (std::vector<std::string>{kMacos, windows}));
    EXPECT_EQ(legacy_hook_roots("glimmerly-hook"), (std::vector<std::string>{kMacos, windows}));
}

// A home with the four agent files and a resource folder beside them.
struct Home {
    TempDir dir;
    fs::path resources = dir.path() / "Glimmerly Light" / "resources";
    std::string installed = (resources / "hooks" / "glimmerly-hook").string();
    fs::path cursor = dir.path() / ".cursor" / "hooks.json";
    fs::path claude = dir.path() / ".claude" / "settings.json";
    fs::path codex_toml = dir.path() / ".codex" / "config.toml";
    fs::path codex_json = dir.path() / ".codex" / "hooks.json";

    std::string migrate() {
        std::ostringstream errors;
        migrate_legacy_hook_configs(dir.path(), resources, errors);
        return errors.str();
    }
};

fs::file_time_type backdate(const fs::path& path) {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(path, old);
    return fs::last_write_time(path);
}

TEST(LegacyMigration, RewritesTheFourFilesAndNothingElse) {
    Home home;
    const std::string root = home.resources.string();
    const std::string current = "'" + home.installed + "' ";

    write_text(home.cursor, "{\n  \"version\": 1,\n  \"hooks\": {\n    \"stop\": [\n"
                            "      { \"command\": \"node \\\"" + root + "/integrations/cursor/hooks/send-hook.mjs\\\"\" },\n"
                            "      { \"command\": \"say done\" }\n    ]\n  }\n}\n");
    fs::permissions(home.cursor, fs::perms::owner_read | fs::perms::owner_write);
    write_text(home.claude, "{\n  \"model\": \"opus\",\n  \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", "
                            "\"command\": \"node '" + kMacos + "/integrations/claude-code/hooks/send-hook.mjs'\"}]}]}\n}\n");
    write_text(home.codex_toml, "# my settings\nmodel = \"o3\"\nnotify = [\"bash\", \"-lc\", \"node '" + root +
                                    "/integrations/codex/hooks/notify-chain.mjs'\"]\n\n[features]\ncodex_hooks = true\n");
    const std::string current_json = "{\"hooks\": {\"Stop\": [{\"hooks\": [{\"command\": \"" + current + "codex\"}]}]}}";
    write_text(home.codex_json, current_json);
    const auto untouched_time = backdate(home.codex_json);

    EXPECT_EQ(home.migrate(), "");

    EXPECT_EQ(read_text(home.cursor), "{\n  \"version\": 1,\n  \"hooks\": {\n    \"stop\": [\n"
                                      "      { \"command\": \"" + current + "cursor\" },\n"
                                      "      { \"command\": \"say done\" }\n    ]\n  }\n}\n");
    EXPECT_EQ(fs::status(home.cursor).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_text(home.claude), "{\n  \"model\": \"opus\",\n  \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": "
                                      "\"command\", \"command\": \"" + current + "claude-code\"}]}]}\n}\n");
    EXPECT_EQ(read_text(home.codex_toml), "# my settings\nmodel = \"o3\"\nnotify = [\"bash\", \"-lc\", \"" + current +
                                              "codex\"]\n\n[features]\ncodex_hooks = true\n");
    EXPECT_EQ(read_text(home.codex_json), current_json);
    EXPECT_EQ(fs::last_write_time(home.codex_json), untouched_time);

    // A second start finds nothing to do and writes nothing.
    std::vector<fs::file_time_type> times;
    for (const auto& path : {home.cursor, home.claude, home.codex_toml}) {
        times.push_back(backdate(path));
    }
    EXPECT_EQ(home.migrate(), "");
    EXPECT_EQ(fs::last_write_time(home.cursor), times[0]);
    EXPECT_EQ(fs::last_write_time(home.claude), times[1]);
    EXPECT_EQ(fs::last_write_time(home.codex_toml), times[2]);
    // No temporary files left behind.
    for (const auto& folder : {".cursor", ".claude", ".codex"}) {
        for (const auto& entry : fs::directory_iterator(home.dir.path() / folder)) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
    }
}

TEST(LegacyMigration, UnreadableFilesAreSkippedSilently) {
    Home home;
    const std::string legacy = "node '" + kMacos + "/integrations/claude-code/hooks/send-hook.mjs' \xff";
    write_text(home.claude, legacy);  // not UTF-8
    fs::create_directories(home.codex_toml);
    write_text(home.cursor, "{\"command\": \"node '" + kMacos + "/integrations/cursor/hooks/send-hook.mjs'\"}");
    // A body that no longer parses is the user's to mend.
    const std::string broken = "{\"hooks\": {\"Stop\": [{\"command\": \"node '" + kMacos +
                               "/integrations/codex/hooks/send-hook.mjs'\"}]}";
    write_text(home.codex_json, broken);

    EXPECT_EQ(home.migrate(), "");
    EXPECT_EQ(read_text(home.claude), legacy);
    EXPECT_EQ(read_text(home.cursor), "{\"command\": \"'" + home.installed + "' cursor\"}");
    EXPECT_EQ(read_text(home.codex_json), broken);
}

TEST(LegacyMigration, KeepsASymbolicLinkAndRewritesWhereItPoints) {
    Home home;
    const fs::path dotfiles = home.dir.path() / "dotfiles" / "claude.json";
    write_text(dotfiles, "{\"command\": \"node '" + kMacos + "/integrations/claude-code/hooks/send-hook.mjs'\"}");
    fs::create_directories(home.claude.parent_path());
    fs::create_symlink(dotfiles, home.claude);

    EXPECT_EQ(home.migrate(), "");
    EXPECT_TRUE(fs::is_symlink(home.claude));
    EXPECT_EQ(read_text(dotfiles), "{\"command\": \"'" + home.installed + "' claude-code\"}");
}

}  // namespace
}  // namespace glimmerly
