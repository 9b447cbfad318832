#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_client.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

void append(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out << bytes;
}

TEST(CodexWatcherProgram, LogEventReachesTheServiceState) {
    test::TempDir home;
    auto log = home.path() / ".codex/sessions/2025/06/01/rollout-2025-06-01T09-00-00-e2e.jsonl";
    fs::create_directories(log.parent_path());
    append(log, R"({"type":"event_msg","payload":{"type":"turn_aborted"}})" "\n");

    const auto port = test::free_port();
    test::ProcessOptions options;
    options.env = {{"HOME", home.path().string()}, {"GLIMMERLY_SERVICE_PORT", std::to_string(port)}};
    test::ChildProcess program({test::built_program("glimmerly-light").string()}, options);
    ASSERT_TRUE(test::wait_for_service(port, 20000)) << program.drain_stderr();
    ASSERT_EQ(test::http_post(port, "/config", R"({"activeAgent":"codex"})").status, 200);

    // The watcher's first look (which skips the history above) may come after
    // an append; so append again until one arrives, as Codex would.
    json state;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        append(log, R"({"type":"event_msg","payload":{"type":"task_started"}})" "\n");
        const auto wait_until = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < wait_until) {
            state = json::parse(test::http_get(port, "/state").body);
            if (state.at("state") == "working") break;
            std::this_thread::sleep_for(50ms);
        }
        if (state.at("state") == "working") break;
    }
    EXPECT_EQ(state.at("state"), "working");
    EXPECT_EQ(state.at("message"), "Codex 正在思考");
    EXPECT_EQ(state.at("activeAgent"), "codex");
}

}  // namespace
}  // namespace glimmerly
