// The whole update as a user makes it: an installed glimmerly-light (made by
// tools/release) starts with its window, its page finds the newer release,
// the user clicks "更新", and the program downloads, verifies, installs and
// restarts into the installed new version, which takes the service port.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/webdriver_client.h"
#include "support/display_session.h"
#include "support/http_client.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "update/update_fixtures.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The process whose executable is `program`, if one runs.
std::optional<int> process_running(const fs::path& program) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe.string().starts_with(program.string())) return std::stoi(name);
    }
    return std::nullopt;
}

ino_t inode(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(UpdateInWindow, ClickingUpdateInstallsAndRestartsIntoTheNewVersion) {
    std::string why;
    auto session = test::DisplaySession::start(&why);
    if (!session) GTEST_SKIP() << why;
    if (!fs::exists("/usr/bin/WebKitWebDriver")) GTEST_SKIP() << "webkit2gtk-driver is missing";

    test::TempDir dir;
    const auto key = test::make_signing_key(dir.path(), "publisher");
    test::ReleaseServer server;
    const fs::path out = dir.path() / "out";
    test::ProcessOptions release_options;
    release_options.timeout = 120s;
    auto made = test::run_process({"python3", std::string(SOURCE_DIR) + "/tools/release", "--secret-key",
                                   key.secret_key.string(), "--public-key", key.public_key_base64, "--build-dir",
                                   BUILD_DIR, "--no-build", "--platform", "linux-x86_64", "--version", "0.1.12",
                                   "--base-url", server.base_url(), "--out", out.string()},
                                  release_options);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // This build plays the newer release.
    const std::string package_path = "/glimmerly-light/releases/0.1.12/glimmerly-light-0.1.12-linux-x86_64.tar.gz";
    server.set("/glimmerly-light/updates/stable/linux-x86_64.json",
               {.body = test::read_text(out / "glimmerly-light/updates/stable/linux-x86_64.json")});
    server.set(package_path, {.body = test::read_text(out.string() + package_path)});

    const fs::path prefix = dir.path() / "home/.local";
    fs::create_directories(prefix);
    ASSERT_EQ(test::run_process({"tar", "-xzf", out.string() + package_path, "-C", prefix.string()}).exit_code, 0);
    const fs::path program = prefix / "bin/glimmerly-light";
    const fs::path example = prefix / "share/glimmerly-light/integrations/claude-code/settings.example.json";
    test::write_text(example, "from the old version");
    const ino_t old_inode = inode(program);

    const std::uint16_t port = test::free_port();
    test::ProcessOptions options;
    options.env = session->environment();
    options.env["HOME"] = (dir.path() / "home").string();
    options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(port);
    options.env["GLIMMERLY_UPDATE_BASE_URL"] = server.base_url();
    options.env["GLIMMERLY_UPDATE_PUBKEY"] = key.public_key_base64;
    std::optional<int> pid;
    {
        test::WebDriverClient driver(options);
        ASSERT_TRUE(driver.ready(10s));
        auto failed = driver.create_session(program.string(), {"--automation"});
        ASSERT_FALSE(failed) << *failed;
        ASSERT_TRUE(test::wait_for_service(port, 10000));
        pid = process_running(program);
        ASSERT_TRUE(pid);

        // The automatic check at start offers the release; nothing is downloaded yet.
        json label;
        for (int i = 0; i < 200 && label != "更新"; ++i) {
            label = driver.execute("const b = document.querySelector('.update-button'); return b ? b.textContent : null;");
            std::this_thread::sleep_for(50ms);
        }
        ASSERT_EQ(label, "更新");
        EXPECT_EQ(server.hits(package_path), 0);
        driver.execute("document.querySelector('.update-button').click(); return true;");

        // The same process turns into the newly installed program.
        const auto running_new = [&] {
            return inode(program) != old_inode && inode("/proc/" + std::to_string(*pid) + "/exe") == inode(program);
        };
        for (int i = 0; i < 400 && !running_new(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_EQ(server.hits(package_path), 1);
        EXPECT_NE(inode(program), old_inode) << "the program file was replaced";
        EXPECT_EQ(inode("/proc/" + std::to_string(*pid) + "/exe"), inode(program)) << "the process runs the new file";
        EXPECT_NE(test::read_text(example), "from the old version");
        EXPECT_FALSE(fs::exists(prefix / ".glimmerly-light-update"));
        // The new program could bind the port the old one held.
        EXPECT_TRUE(test::wait_for_service(port, 15000));
        EXPECT_EQ(test::http_get(port, "/health").status, 200);

        // The driver's session ended with the old program; the new one is ours to end.
        ::kill(*pid, SIGTERM);
        for (int i = 0; i < 40 && fs::exists("/proc/" + std::to_string(*pid) + "/exe"); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        ::kill(*pid, SIGKILL);
    }
}

}  // namespace
}  // namespace glimmerly
