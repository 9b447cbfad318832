// Windows behaviour of the path, file and folder handling: UTF-16 paths with
// any characters, backslash-joined paths in the texts the program writes and
// looks for, and file replacement that never loses the old file.

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "core/atomic_file.h"
#include "core/path_text.h"
#include "core/settings_file.h"
#include "integrations/config_file.h"
#include "integrations/integration_paths.h"
#include "integrations/integration_status.h"
#include "integrations/legacy_migration.h"
#include "integrations/platform/wsl_distributions.h"
#include "integrations/wsl_integrations.h"
#include "platform/home_folder.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempDir;
using test::write_text;

const std::string kStandardHook = R"(C:\Program Files\Glimmerly Light\resources\hooks\glimmerly-hook.exe)";
const std::string kStandardResources = R"(C:\Program Files\Glimmerly Light\resources)";

std::size_t entries_in(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

class WindowsPaths : public ::testing::Test {
protected:
    TempDir dir;
    // A user name in Chinese with a blank, as the profile folder of such a user.
    fs::path home = dir.path() / path_from_text("张三 的电脑");
};

TEST_F(WindowsPaths, SettingsRoundTripUnderAChineseProfileFolder) {
    ServiceConfig config;
    config.active_agent = AgentId::cursor_ide;
    const fs::path path = settings_path(home);
    ASSERT_TRUE(write_config(path, config));
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(load_settings(path).active_agent, AgentId::cursor_ide);
    EXPECT_EQ(entries_in(path.parent_path()), 1u) << "no temporary file left behind";

    // The text form of the path is UTF-8 and leads back to the same file.
    EXPECT_NE(path_text(path).find("张三 的电脑"), std::string::npos);
    EXPECT_TRUE(fs::exists(path_from_text(path_text(path))));
}

TEST_F(WindowsPaths, ReplacingAFileThatIsHeldOpenFailsAndKeepsTheOldFile) {
    const fs::path file = home / "config.json";
    write_text(file, "old settings");
    // Another program holds the file open without allowing it to be deleted
    // or renamed over (what an editor or a virus scanner may do).
    HANDLE held = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    auto replaced = write_file_atomic(file, "new settings");
    ::CloseHandle(held);

    ASSERT_FALSE(replaced);
    EXPECT_FALSE(replaced.error().message.empty());
    EXPECT_EQ(read_text(file), "old settings");
    EXPECT_EQ(entries_in(home), 1u) << "neither the temporary file nor a backup is left behind";

    // Once the file is free the same write goes through.
    ASSERT_TRUE(write_file_atomic(file, "new settings"));
    EXPECT_EQ(read_text(file), "new settings");
    EXPECT_EQ(entries_in(home), 1u);
}

TEST_F(WindowsPaths, ConfigurationFilesAreReadUnderAnyName) {
    write_text(home / ".claude" / "settings.json", "{\"hooks\": {}}");
    EXPECT_EQ(read_config_text(home / ".claude" / "settings.json").value(), "{\"hooks\": {}}");
    auto missing = read_config_text(home / ".cursor" / "hooks.json");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().missing);
}

TEST_F(WindowsPaths, DisplayPathsKeepTheirBackslashesAfterTheTilde) {
    EXPECT_EQ(display_path(claude_code_config_path(home), home), "~/.claude\\settings.json");
    EXPECT_EQ(display_path(home, home), "~");
    EXPECT_EQ(display_path(fs::path(L"C:\\Other\\x.json"), home), "C:\\Other\\x.json");
}

TEST_F(WindowsPaths, TheStandardInstallYieldsTwoCandidatesAndTwoRoots) {
    EXPECT_EQ(hook_path_candidates(kStandardHook),
              (std::vector<std::string>{"/Applications/Glimmerly Light.app/Contents/Resources\\hooks\\glimmerly-hook.exe",
                                        kStandardHook}));
    EXPECT_EQ(legacy_hook_roots(kStandardHook),
              (std::vector<std::string>{"/Applications/Glimmerly Light.app/Contents/Resources", kStandardResources}));
}

TEST_F(WindowsPaths, MigrationRewritesWindowsCommandsInJsonAndToml) {
    struct Case {
        const char* name;
        std::string text;
        const char* agent;
        std::string expected;
    };
    const std::string json_command =
        R"('C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe' claude-code)";
    const Case cases[] = {
        {"double-quoted forwarder inside a JSON string",
         R"({"command": "\"C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe\" claude-code"})",
         "claude-code", R"({"command": ")" + json_command + R"("})"},
        {"legacy Node script inside a JSON string",
         R"({"command": "node \"C:\\Program Files\\Glimmerly Light\\resources\\integrations\\claude-code\\hooks\\send-hook.mjs\""})",
         "claude-code", R"({"command": ")" + json_command + R"("})"},
        {"legacy notify script in a TOML basic string",
         R"(notify = ["node C:\\Program Files\\Glimmerly Light\\resources\\integrations\\codex\\hooks\\notify-chain.mjs"])",
         "codex",
         R"(notify = ["'C:\\Program Files\\Glimmerly Light\\resources\\hooks\\glimmerly-hook.exe' codex"])"},
        {"Codex notify list of separate strings stays", R"(notify = ["C:\\x\\glimmerly-hook.exe", "codex-notify"])",
         "codex", R"(notify = ["C:\\x\\glimmerly-hook.exe", "codex-notify"])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(migrate_legacy_hook_config_body(c.text, kStandardHook, c.agent), c.expected) << c.name;
    }
}

TEST_F(WindowsPaths, MigrationAndStatusWorkInAChineseProfileFolder) {
    const fs::path resources = dir.path() / path_from_text("程序 文件") / "resources";
    fs::create_directories(resources / "hooks");
    const std::string installed = path_text(resources / "hooks" / "glimmerly-hook.exe");
    write_text(claude_code_config_path(home),
               R"({"command": "node \"C:\\Program Files\\Glimmerly Light\\resources\\integrations\\claude-code\\hooks\\send-hook.mjs\""})");

    std::ostringstream errors;
    migrate_legacy_hook_configs(home, resources, errors);
    EXPECT_EQ(errors.str(), "");
    std::string escaped;
    for (char c : installed) {
        escaped += c;
        if (c == '\\') escaped += '\\';
    }
    EXPECT_EQ(read_text(claude_code_config_path(home)), R"({"command": "')" + escaped + R"(' claude-code"})");

    const auto records = get_runtime_integrations(home, resources);
    ASSERT_EQ(records.size(), 7u);
    EXPECT_EQ(records[0].status, IntegrationStatusKind::configured);
    EXPECT_EQ(records[0].config_path, "~/.claude\\settings.json");
    EXPECT_EQ(records[0].hook_path, installed);
}

// A distribution's home as Windows sees it (\\wsl.localhost\Ubuntu\home\<user>),
// laid out in a fixture folder; the program installed in a folder with a
// Chinese name and a blank, which the hook inside WSL names as /mnt/c/....
TEST_F(WindowsPaths, WslRowsFromADistributionsHome) {
    const fs::path resources = dir.path() / path_from_text("程序 文件") / "resources";
    const std::string installed = path_text(resources / "hooks" / "glimmerly-hook.exe");
    const auto mounted = wsl_mount_path(installed);
    ASSERT_TRUE(mounted) << installed;
    EXPECT_TRUE(mounted->starts_with("/mnt/")) << *mounted;
    EXPECT_EQ(mounted->find('\\'), std::string::npos) << *mounted;

    const fs::path root = dir.path() / "wsl.localhost";
    const fs::path wsl_home = root / "Ubuntu" / "home" / path_from_text("张三");
    write_text(wsl_home / ".claude" / "settings.json",
               R"({"hooks":{"Stop":[{"hooks":[{"command":"')" + *mounted + R"(' claude-code"}]}]}})");
    write_text(wsl_home / ".qwen" / "settings.json",
               R"({"hooks":{"Stop":[{"hooks":[{"command":"'/mnt/c/Program Files/Glimmerly Light/resources/hooks/glimmerly-hook.exe' qwen-code"}]}]}})");

    const auto homes = wsl_homes_in(root, "Ubuntu");
    ASSERT_EQ(homes.size(), 1u);
    const auto rows = wsl_integrations(homes[0], installed);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].agent, AgentId::claude_code);
    EXPECT_EQ(rows[0].status, IntegrationStatusKind::configured);
    EXPECT_EQ(rows[0].config_path, "~/.claude/settings.json");
    EXPECT_EQ(rows[0].hook_path, *mounted);
    EXPECT_EQ(rows[4].agent, AgentId::qwen_code);
    EXPECT_EQ(rows[4].status, IntegrationStatusKind::configured) << "the standard install's /mnt/c path";
    for (const auto& row : rows) {
        EXPECT_EQ(row.wsl_distro, "Ubuntu");
    }

    // Without WSL (as under Wine) the adapter finds no distribution, at once.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(platform::default_wsl_homes(std::chrono::milliseconds(3000)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3500));
}

TEST_F(WindowsPaths, HomeFolderComesFromUserProfileInUtf16) {
    const std::wstring profile = L"C:\\Users\\张三 的电脑";
    wchar_t saved[MAX_PATH] = {};
    const DWORD had = ::GetEnvironmentVariableW(L"USERPROFILE", saved, MAX_PATH);
    ASSERT_TRUE(::SetEnvironmentVariableW(L"USERPROFILE", profile.c_str()));
    const auto found = platform::home_folder();
    ::SetEnvironmentVariableW(L"USERPROFILE", had > 0 ? saved : nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->wstring(), profile);
    EXPECT_EQ(path_text(*found), "C:\\Users\\张三 的电脑");
}

}  // namespace
}  // namespace glimmerly
