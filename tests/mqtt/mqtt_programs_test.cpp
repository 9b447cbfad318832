// Two real programs, each with its own home and service port, on one
// mosquitto: one publishes its agents, the other follows it.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/http_client.h"
#include "support/eventually.h"
#include "support/mosquitto_broker.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

using test::eventually;

struct Program {
    test::TempDir home;
    std::uint16_t port = test::free_port();
    std::unique_ptr<test::ChildProcess> process;

    void launch() {
        test::ProcessOptions options;
        options.env["HOME"] = home.path().string();
        options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(port);
        options.env["DISPLAY"] = std::nullopt;
        options.env["WAYLAND_DISPLAY"] = std::nullopt;
        process = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{test::built_program("glimmerly-light").string()}, options);
        ASSERT_TRUE(process->read_line(10s).has_value());
    }

    json state() const { return json::parse(test::http_get(port, "/state").body); }

    void configure(const json& mqtt) const {
        const auto answer = test::http_post(port, "/config", json{{"mqtt", mqtt}}.dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
    }

    void claude(const std::string& event, const std::string& session) const {
        test::ProcessOptions options;
        options.env["CLAUDE_TRAFFIC_LIGHT_URL"] = "http://127.0.0.1:" + std::to_string(port) + "/hooks/claude-code";
        options.stdin_text = json{{"hook_event_name", event}, {"session_id", session}, {"cwd", "/home/me/api"}}.dump();
        const auto result = test::run_process({test::built_program("glimmerly-hook").string(), "claude-code"}, options);
        ASSERT_EQ(result.exit_code, 0) << result.err;
    }
};

TEST(MqttPrograms, ASessionOnOneMachineShowsOnTheOthersLightAndLeavesWhenItDies) {
    test::MosquittoBroker broker;
    Program alpha;
    Program beta;
    alpha.launch();
    beta.launch();
    EXPECT_EQ(alpha.state()["mqtt"], nullptr);  // no settings: no link

    alpha.configure({{"broker", broker.url()}, {"machineName", "alpha"}, {"username", "u"}, {"password", "pw"}});
    beta.configure({{"broker", broker.url()}, {"machineName", "beta"}, {"follow", {"alpha"}}});
    ASSERT_TRUE(eventually([&] { return alpha.state()["mqtt"]["link"] == "connected"; })) << alpha.state()["mqtt"];
    ASSERT_TRUE(eventually([&] { return beta.state()["mqtt"]["followed"][0]["online"] == true; }))
        << beta.state()["mqtt"];

    // The page never sees the password, and the file keeping it is the owner's alone.
    const json shown = alpha.state()["config"]["mqtt"];
    EXPECT_EQ(shown["passwordSet"], true);
    EXPECT_FALSE(shown.contains("password"));
    struct stat file{};
    ASSERT_EQ(::stat((alpha.home.path() / ".glimmerly-light" / "config.json").c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    alpha.claude("PermissionRequest", "s1");
    ASSERT_TRUE(eventually([&] { return beta.state()["state"] == "waiting"; })) << beta.state();
    const json followed = beta.state()["sessions"];
    ASSERT_EQ(followed.size(), 1u);
    EXPECT_EQ(followed[0]["machine"], "alpha");
    EXPECT_EQ(followed[0]["sessionId"], "s1");
    EXPECT_EQ(beta.state()["mqtt"]["followed"][0], json::parse(R"({"machine":"alpha","online":true,"sessions":1})"));
    // Followed sessions are never published again.
    EXPECT_EQ(json::parse(broker.retained("glimmerly/beta/sessions").value_or("{}"))["sessions"], json::array());

    alpha.process->signal(SIGKILL);
    alpha.process->wait(5s);
    const auto killed = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return beta.state()["sessions"].empty(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - killed, 10s);
    EXPECT_EQ(beta.state()["state"], "idle");
    EXPECT_EQ(broker.retained("glimmerly/alpha/availability"), "offline");
}

}  // namespace
}  // namespace glimmerly
