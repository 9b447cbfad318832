// Agents set up inside WSL, as the integration check reads them from
// Windows: a fixture folder laid out as \\wsl.localhost\<distro>\home\<user>.

#include "integrations/wsl_integrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/path_text.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_text;

const std::string kWindowsHook = R"(C:\Program Files\Glimmerly Light\resources\hooks\glimmerly-hook.exe)";
const std::string kMountedHook = "/mnt/c/Program Files/Glimmerly Light/resources/hooks/glimmerly-hook.exe";

TEST(WslIntegrations, WindowsPathsAsWslMountsThem) {
    EXPECT_EQ(wsl_mount_path(kWindowsHook), kMountedHook);
    EXPECT_EQ(wsl_mount_path(R"(D:\Apps\GL 测试\hooks\glimmerly-hook.exe)"), "/mnt/d/Apps/GL 测试/hooks/glimmerly-hook.exe");
    EXPECT_EQ(wsl_mount_path("e:/x"), "/mnt/e/x");
    for (const char* not_drive : {"", "C:", "C:x", "/usr/share/glimmerly-light/hooks/glimmerly-hook",
                                  R"(\\server\share\x)", "1:\\x"}) {
        EXPECT_EQ(wsl_mount_path(not_drive), std::nullopt) << not_drive;
    }
    const auto candidates = wsl_hook_candidates(R"(D:\GL\resources\hooks\glimmerly-hook.exe)");
    for (const char* wanted : {"/mnt/d/GL/resources/hooks/glimmerly-hook.exe", kMountedHook.c_str(),
                               "/usr/share/glimmerly-light/hooks/glimmerly-hook"}) {
        EXPECT_NE(std::ranges::find(candidates, std::string(wanted)), candidates.end()) << wanted;
    }
    EXPECT_TRUE(std::ranges::is_sorted(candidates));
}

TEST(WslIntegrations, DistributionListInUtf16OrUtf8) {
    const auto utf16 = [](std::u16string_view text) {
        std::string bytes;
        for (const char16_t unit : text) {
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        return bytes;
    };
    const std::vector<std::string> two{"Ubuntu", "Debian 测试"};
    EXPECT_EQ(parse_wsl_list(utf16(u"Ubuntu\r\nDebian 测试\r\n\r\n")), two);
    EXPECT_EQ(parse_wsl_list("\xFF\xFE" + utf16(u"Ubuntu\r\nDebian 测试\r\n")), two);
    EXPECT_EQ(parse_wsl_list("Ubuntu\nDebian 测试\n"), two);
    EXPECT_TRUE(parse_wsl_list("").empty());
    EXPECT_TRUE(parse_wsl_list(utf16(u"\r\n")).empty());
}

// Claude Code set up inside the distribution, Codex set up for this
// machine's Linux forwarder, Gemini CLI's file broken, the others missing.
TEST(WslIntegrations, RowsOfEachHomeInTheDefaultDistribution) {
    TempDir dir;
    const fs::path root = dir.path() / "wsl.localhost";
    const fs::path home = root / "Ubuntu" / "home" / path_from_text("张三");
    write_text(home / ".claude" / "settings.json",
               R"({"hooks":{"Stop":[{"hooks":[{"type":"command","command":"')" + kMountedHook + R"(' claude-code"}]}]}})");
    write_text(home / ".codex" / "config.toml",
               "notify = [\"/usr/share/glimmerly-light/hooks/glimmerly-hook\", \"codex-notify\"]\n");
    write_text(home / ".gemini" / "settings.json", "{");
    fs::create_directories(root / "Ubuntu" / "home" / "zed");
    write_text(root / "Ubuntu" / "home" / "not-a-user", "");

    // User folders only, sorted by name ("zed" before "张三" by its bytes).
    const auto homes = wsl_homes_in(root, "Ubuntu");
    ASSERT_EQ(homes.size(), 2u);
    EXPECT_EQ(homes[0], (WslHome{"Ubuntu", root / "Ubuntu" / "home" / "zed"}));
    EXPECT_EQ(homes[1], (WslHome{"Ubuntu", home}));
    EXPECT_TRUE(wsl_homes_in(root, "Debian").empty());

    const auto rows = wsl_integrations(homes[1], kWindowsHook);
    struct Expected {
        AgentId agent;
        IntegrationStatusKind kind;
        std::string config_path;
    };
    const Expected expected[] = {
        {AgentId::claude_code, IntegrationStatusKind::configured, "~/.claude/settings.json"},
        {AgentId::codex, IntegrationStatusKind::configured, "~/.codex/config.toml"},  // the file that has it
        {AgentId::gemini_cli, IntegrationStatusKind::unknown, "~/.gemini/settings.json"},
        {AgentId::copilot_cli, IntegrationStatusKind::needs_setup, "~/.copilot/hooks"},
        {AgentId::qwen_code, IntegrationStatusKind::needs_setup, "~/.qwen/settings.json"},
    };
    ASSERT_EQ(rows.size(), std::size(expected));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(agent_id_text(expected[i].agent));
        EXPECT_EQ(rows[i].agent, expected[i].agent);
        EXPECT_EQ(rows[i].status, expected[i].kind);
        EXPECT_EQ(rows[i].config_path, expected[i].config_path);
        EXPECT_EQ(rows[i].hook_path, kMountedHook);
        EXPECT_EQ(rows[i].wsl_distro, "Ubuntu");
    }
    nlohmann::ordered_json json;
    to_json(json, rows[0]);
    EXPECT_EQ(json["wslDistro"], "Ubuntu");
    // A home with nothing set up: every row needs setup.
    for (const auto& row : wsl_integrations(homes[0], kWindowsHook)) {
        EXPECT_EQ(row.status, IntegrationStatusKind::needs_setup) << agent_id_text(row.agent);
    }
}

}  // namespace
}  // namespace glimmerly
