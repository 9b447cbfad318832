// The MQTT link against Debian's mosquitto, started by each test on a free
// loopback port, read and written with mosquitto_sub and mosquitto_pub.

#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include "core/app_runtime.h"
#include "mqtt/mqtt_link.h"
#include "support/eventually.h"
#include "support/mosquitto_broker.h"
#include "support/ports.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::MosquittoBroker;

using test::eventually;

class MqttLinkTest : public ::testing::Test {
protected:
    MqttSettings settings_for(const MosquittoBroker& broker) {
        MqttSettings settings;
        settings.broker = broker.url();
        settings.machine_name = "desk";
        return settings;
    }

    void start(MqttSettings settings) {
        ServiceConfig config;
        config.mqtt = std::move(settings);
        runtime = std::make_shared<AppRuntime>(home.path() / "config.json", config);
        link = std::make_unique<MqttLink>(MqttLinkSetup{runtime, nullptr, [] { return std::string("host"); }});
    }

    std::optional<MqttStatus> status() const { return runtime->snapshot().mqtt; }

    bool connected() const {
        const auto s = status();
        return s && s->link == MqttLinkState::connected;
    }

    void hook(const char* id, AgentState state, UpdateKind kind = UpdateKind::prompt) {
        runtime->update_state_for_agent(AgentId::claude_code, StateUpdate{"m", state, kind},
                                        SessionRef{.id = id, .project = "secret-project"});
    }

    static std::string shown(const std::optional<MqttStatus>& s) { return s ? json(*s).dump() : "null"; }

    static json parsed(const std::optional<std::string>& text) {
        return text ? json::parse(*text, nullptr, false) : json();
    }

    test::TempDir home;
    std::shared_ptr<AppRuntime> runtime;
    std::unique_ptr<MqttLink> link;
};

TEST_F(MqttLinkTest, HooksChangeTheRetainedStateAndSessionsAndTheLastOfABurstGoesOut) {
    MosquittoBroker broker;
    start(settings_for(broker));
    ASSERT_TRUE(eventually([&] { return connected(); })) << shown(status());
    EXPECT_EQ(broker.retained("glimmerly/desk/availability"), "online");

    hook("s1", AgentState::waiting, UpdateKind::attention);
    EXPECT_TRUE(eventually([&] {
        return parsed(broker.retained("glimmerly/desk/state")) ==
               json::parse(R"({"state":"waiting","agent":"claude-code","working":0,"waiting":1,"failed":0})");
    }));
    const json sessions = parsed(broker.retained("glimmerly/desk/sessions"));
    ASSERT_EQ(sessions["sessions"].size(), 1u) << sessions;
    EXPECT_EQ(sessions["sessions"][0]["key"], "s1");
    EXPECT_FALSE(sessions["sessions"][0].contains("project"));  // details stay home by default

    for (int i = 0; i < 200; ++i) {
        hook("s1", i % 2 ? AgentState::waiting : AgentState::working, UpdateKind::attention);
    }
    hook("s2", AgentState::working);
    hook("s1", AgentState::completed, UpdateKind::stop);
    EXPECT_TRUE(eventually([&] {
        const json state = parsed(broker.retained("glimmerly/desk/state"));
        return state["state"] == "working" && state["working"] == 1 && state["waiting"] == 0;
    }));
    EXPECT_EQ(parsed(broker.retained("glimmerly/desk/sessions"))["sessions"].size(), 2u);
}

TEST_F(MqttLinkTest, DiscoveryIsRetainedSentAgainWhenHomeAssistantReturnsAndRemovedWhenTurnedOff) {
    MosquittoBroker broker;
    start(settings_for(broker));
    ASSERT_TRUE(eventually([&] { return connected(); }));
    const std::string topics[] = {
        "homeassistant/sensor/glimmerly_desk/state/config",
        "homeassistant/binary_sensor/glimmerly_desk/needs_you/config",
        "homeassistant/sensor/glimmerly_desk/working/config",
        "homeassistant/sensor/glimmerly_desk/waiting/config",
    };
    for (const auto& topic : topics) {
        EXPECT_EQ(parsed(broker.retained(topic))["availability_topic"], "glimmerly/desk/availability") << topic;
    }

    // Home Assistant lost them (a fresh broker store) and says it is back.
    broker.publish(topics[0], "");
    ASSERT_EQ(broker.retained(topics[0], 1s), std::nullopt);
    broker.publish("homeassistant/status", "online", false);
    EXPECT_TRUE(eventually([&] { return broker.retained(topics[0], 1s).has_value(); }));

    MqttEdit off{settings_for(broker), false};
    off.settings.enabled = false;
    ASSERT_TRUE(runtime->set_mqtt(off).has_value());
    EXPECT_TRUE(eventually([&] { return status() && status()->link == MqttLinkState::off; }));
    for (const auto& topic : topics) {
        EXPECT_EQ(broker.retained(topic, 1s), std::nullopt) << topic;
    }
    EXPECT_EQ(broker.retained("glimmerly/desk/availability"), "offline");
}

TEST_F(MqttLinkTest, FollowedMachinesJoinTheLightAndLeaveWhenOfflineWithoutBeingRepublished) {
    MosquittoBroker broker;
    MqttSettings settings = settings_for(broker);
    settings.follow = {"+"};
    start(settings);
    ASSERT_TRUE(eventually([&] { return connected(); }));

    broker.publish("glimmerly/lab/availability", "online");
    broker.publish("glimmerly/lab/sessions", R"({"machine":"lab","sessions":[
        {"key":"k1","agent":"codex","state":"waiting","machine":"lab","updatedAt":1714557600000}]})");
    ASSERT_TRUE(eventually([&] { return runtime->snapshot().state == AgentState::waiting; }));
    const AppStatus shown = runtime->snapshot();
    ASSERT_EQ(shown.sessions.size(), 1u);
    EXPECT_EQ(shown.sessions[0].machine, "lab");
    EXPECT_EQ(shown.sessions[0].message, "Codex 正在等待");
    EXPECT_TRUE(eventually([&] {
        return status()->followed == std::vector<FollowedMachine>{{"lab", true, 1}};
    }));

    // Our own topics come back through "+" and are never taken as another machine's.
    hook("mine", AgentState::working);
    EXPECT_TRUE(eventually([&] {
        return parsed(broker.retained("glimmerly/desk/sessions"))["sessions"].size() == 1;
    }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(runtime->snapshot().sessions.size(), 2u);
    EXPECT_EQ(parsed(broker.retained("glimmerly/desk/state"))["waiting"], 0);

    broker.publish("glimmerly/lab/availability", "offline");
    EXPECT_TRUE(eventually([&] { return runtime->snapshot().sessions.size() == 1; }));
    EXPECT_EQ(runtime->snapshot().state, AgentState::working);
    // The link's own record of the machine follows the session table.
    EXPECT_TRUE(eventually([&] {
        return status()->followed == std::vector<FollowedMachine>{{"lab", false, 0}};
    }));
}

TEST_F(MqttLinkTest, HostilePayloadsOnFollowedTopicsAreCountedAndDropped) {
    MosquittoBroker broker;
    MqttSettings settings = settings_for(broker);
    settings.follow = {"lab", "desk"};
    start(settings);
    ASSERT_TRUE(eventually([&] { return connected(); }));
    broker.publish("glimmerly/lab/availability", "online");

    const std::string session = R"({"key":"k","agent":"codex","state":"waiting","updatedAt":5})";
    std::string many = R"({"machine":"lab","sessions":[)";
    for (int i = 0; i < 10'000; ++i) {
        many += (i ? "," : "") + session;
    }
    many += "]}";
    const std::pair<const char*, std::string> hostile[] = {
        {"too big", R"({"machine":"lab","sessions":[],"pad":")" + std::string(70'000, 'x') + "\"}"},
        {"not JSON", "{{{"},
        {"wrong types", R"({"machine":"lab","sessions":[{"key":1,"agent":"codex","state":"waiting","updatedAt":5}]})"},
        {"10,000 sessions", many},
    };
    std::uint64_t expected = 0;
    for (const auto& [name, payload] : hostile) {
        SCOPED_TRACE(name);
        broker.publish("glimmerly/lab/sessions", payload);
        ++expected;
        EXPECT_TRUE(eventually([&] { return status()->dropped_payloads == expected; }));
    }
    // Our own name is ignored, not counted: a loop, not an attack.
    broker.publish("glimmerly/desk/sessions", R"({"machine":"desk","sessions":[)" + session + "]}");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(status()->dropped_payloads, expected);
    EXPECT_TRUE(runtime->snapshot().sessions.empty());
    EXPECT_EQ(runtime->snapshot().state, AgentState::idle);
}

TEST_F(MqttLinkTest, ReconnectsAfterTheBrokerRestartsAndPublishesTheStateAgain) {
    MosquittoBroker broker;
    start(settings_for(broker));
    ASSERT_TRUE(eventually([&] { return connected(); }));
    hook("s1", AgentState::working);
    ASSERT_TRUE(eventually([&] { return parsed(broker.retained("glimmerly/desk/state"))["working"] == 1; }));

    broker.kill();
    EXPECT_TRUE(eventually([&] { return !connected(); }));
    broker.start();  // no persistence: the retained messages are gone
    const auto back = std::chrono::steady_clock::now();
    // The first retry is at once, the next after about 1 s, then 2 s.
    ASSERT_TRUE(eventually([&] { return connected(); }, 4s)) << shown(status());
    EXPECT_LT(std::chrono::steady_clock::now() - back, 4s);
    EXPECT_EQ(parsed(broker.retained("glimmerly/desk/state"))["working"], 1);
    EXPECT_EQ(broker.retained("glimmerly/desk/availability"), "online");
}

TEST_F(MqttLinkTest, AWrongPasswordOrAnUnknownBrokerIsOneClearErrorWithFewRetries) {
    MosquittoBroker broker({.login = std::pair<std::string, std::string>{"light", "right"}});
    struct Case {
        const char* name;
        std::string broker;
        std::string password;
        std::string error;
    };
    const Case cases[] = {
        {"wrong password", broker.url(), "wrong", "the broker refused the user name or password"},
        {"unknown host", "mqtt://no-such-broker.invalid", "right", "the broker's host `no-such-broker.invalid` is unknown"},
        {"nothing listening", "mqtt://127.0.0.1:" + std::to_string(test::free_port()), "right",
         "cannot reach the broker at 127.0.0.1:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MqttSettings settings = settings_for(broker);
        settings.broker = c.broker;
        settings.username = "light";
        settings.password = c.password;
        link.reset();
        start(settings);
        ASSERT_TRUE(eventually([&] { return status() && status()->link == MqttLinkState::error; }));
        EXPECT_TRUE(status()->error.value_or("").starts_with(c.error)) << *status()->error;
    }

    // The wrong password: 1 s, 2 s, 4 s apart, so three tries at most in 3.5 s.
    MqttSettings settings = settings_for(broker);
    settings.username = "light";
    settings.password = "wrong";
    link.reset();
    const auto refusals_before = [&] {
        const std::string log = broker.log();
        std::size_t count = 0;
        for (auto at = log.find("not authorised"); at != std::string::npos; at = log.find("not authorised", at + 1)) {
            ++count;
        }
        return count;
    };
    std::this_thread::sleep_for(300ms);  // the earlier tries' lines are in
    const std::size_t before = refusals_before();
    start(settings);
    std::this_thread::sleep_for(3500ms);
    const std::size_t tries = refusals_before() - before;
    EXPECT_GE(tries, 2u);
    EXPECT_LE(tries, 3u) << broker.log();
    EXPECT_EQ(status()->link, MqttLinkState::error);

    // The right password, given on the page, connects; an edit without one keeps it.
    ASSERT_TRUE(runtime->set_mqtt(MqttEdit{[&] {
                                               auto fixed = settings;
                                               fixed.password = "right";
                                               return fixed;
                                           }(),
                                           true})
                    .has_value());
    EXPECT_TRUE(eventually([&] { return connected(); }));
    settings.follow = {"lab"};
    ASSERT_TRUE(runtime->set_mqtt(MqttEdit{settings, false}).has_value());
    EXPECT_EQ(runtime->mqtt_settings()->password, "right");
    EXPECT_EQ(runtime->snapshot().config->mqtt->password_set, true);
    EXPECT_EQ(runtime->snapshot().config->mqtt->password, "");
    EXPECT_TRUE(eventually([&] { return connected() && status()->followed.size() == 1; }));
}

TEST_F(MqttLinkTest, TlsWithTheCaFileNamedInTheSettings) {
    const auto certificates = test::make_test_certificates(home.path());
    MosquittoBroker broker({.certificate = certificates.certificate, .key = certificates.key});
    MqttSettings settings = settings_for(broker);
    settings.ca_file = certificates.ca.string();
    start(settings);
    ASSERT_TRUE(eventually([&] { return connected(); })) << shown(status());
    hook("s1", AgentState::working);
    EXPECT_TRUE(eventually([&] { return parsed(broker.retained("glimmerly/desk/state"))["working"] == 1; }));

    // The system's store does not know the throw-away CA.
    settings.ca_file.clear();
    ASSERT_TRUE(runtime->set_mqtt(MqttEdit{settings, false}).has_value());
    ASSERT_TRUE(eventually([&] { return status()->link == MqttLinkState::error; })) << shown(status());
    EXPECT_NE(status()->error->find("TLS"), std::string::npos) << *status()->error;
}

}  // namespace
}  // namespace glimmerly
