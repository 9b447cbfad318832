// What goes over the broker, without a broker: the settings' checks, the
// discovery messages against Home Assistant's documented keys, the check of
// what other machines send, and the reconnect delay.

#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "core/mqtt_settings.h"
#include "mqtt/mqtt_payloads.h"

namespace glimmerly {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(MqttSettingsCheck, BrokerAddresses) {
    struct Case {
        const char* url;
        bool ok;
        BrokerAddress address;
    };
    const Case cases[] = {
        {"mqtt://broker.local", true, {false, "broker.local", 1883}},
        {"mqtts://broker.local", true, {true, "broker.local", 8883}},
        {"mqtt://10.0.0.2:1884/", true, {false, "10.0.0.2", 1884}},
        {"mqtts://[::1]:8884", true, {true, "::1", 8884}},
        {"http://broker.local", false, {}},
        {"mqtt://", false, {}},
        {"mqtt://host:0", false, {}},
        {"mqtt://host:70000", false, {}},
        {"mqtt://host:", false, {}},
        {"mqtt://me:secret@host", false, {}},
        {"mqtt://host/topic", false, {}},
        {"mqtt://ho st", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto parsed = parse_broker_url(c.url);
        ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().message);
        if (c.ok) {
            EXPECT_EQ(*parsed, c.address);
        }
    }
}

TEST(MqttSettingsCheck, NamesThatCannotStandAsATopicLevelAreRefused) {
    const auto with = [](auto change) {
        MqttSettings settings;
        settings.broker = "mqtt://127.0.0.1";
        change(settings);
        return validate_mqtt_settings(settings).has_value();
    };
    EXPECT_TRUE(with([](MqttSettings&) {}));
    EXPECT_TRUE(with([](MqttSettings& s) { s.follow = {"+"}; }));
    EXPECT_TRUE(with([](MqttSettings& s) { s.follow = {"laptop", "build-server"}; }));
    EXPECT_TRUE(with([](MqttSettings& s) { s.enabled = false, s.broker.clear(); }));
    EXPECT_FALSE(with([](MqttSettings& s) { s.broker.clear(); }));
    EXPECT_FALSE(with([](MqttSettings& s) { s.follow = {"+", "laptop"}; }));
    EXPECT_FALSE(with([](MqttSettings& s) { s.follow = {"a/b"}; }));
    EXPECT_FALSE(with([](MqttSettings& s) { s.follow = {"#"}; }));
    EXPECT_FALSE(with([](MqttSettings& s) { s.machine_name = "desk\n"; }));
    EXPECT_FALSE(with([](MqttSettings& s) { s.machine_name = std::string(65, 'm'); }));
    EXPECT_FALSE(with([](MqttSettings& s) { s.topic_prefix = ""; }));
    EXPECT_FALSE(with([](MqttSettings& s) { s.discovery_prefix = "home/assistant"; }));
}

TEST(MqttSettingsCheck, AnEditWithoutAPasswordSaysSo) {
    const auto edit = parse_mqtt_edit(json{{"broker", "mqtt://h"}, {"passwordSet", true}});
    ASSERT_TRUE(edit.has_value()) << edit.error().message;
    EXPECT_FALSE(edit->password_given);
    EXPECT_FALSE(edit->settings.password_set.has_value());
    EXPECT_EQ(edit->settings.topic_prefix, "glimmerly");
    EXPECT_TRUE(parse_mqtt_edit(json{{"broker", "mqtt://h"}, {"password", "pw"}})->password_given);
    EXPECT_FALSE(parse_mqtt_edit(json{{"broker", 3}}).has_value());
    EXPECT_FALSE(parse_mqtt_edit(json{{"broker", "mqtt://h"}, {"follow", "laptop"}}).has_value());
}

OwnLight light_of(std::vector<Session> sessions, AgentState state = AgentState::waiting) {
    OwnLight light;
    light.state = state;
    light.agent = AgentId::claude_code;
    light.sessions = std::move(sessions);
    return light;
}

Session session(const char* id, AgentState state, AgentId agent = AgentId::claude_code) {
    Session s;
    s.key = {agent, id};
    s.state = state;
    s.project = "secret-project";
    s.detail = "rm -rf /?";
    s.updated_at = "2024-05-01T10:00:00.250+00:00";
    return s;
}

TEST(MqttPayloads, StateCountsAndSessionsKeepDetailsHomeUnlessAsked) {
    const OwnLight light = light_of({session("a", AgentState::waiting), session("b", AgentState::working),
                                     session("c", AgentState::error), session("d", AgentState::working)});
    EXPECT_EQ(json::parse(state_payload(light)),
              json::parse(R"({"state":"waiting","agent":"claude-code","working":2,"waiting":1,"failed":1})"));

    const json bare = json::parse(sessions_payload(light, "desk", false));
    EXPECT_EQ(bare["machine"], "desk");
    ASSERT_EQ(bare["sessions"].size(), 4u);
    EXPECT_EQ(bare["sessions"][0], json::parse(R"({"key":"a","agent":"claude-code","state":"waiting",
        "machine":"desk","updatedAt":1714557600250})"));
    EXPECT_EQ(sessions_payload(light, "desk", false).find("secret-project"), std::string::npos);

    const json detailed = json::parse(sessions_payload(light, "desk", true));
    EXPECT_EQ(detailed["sessions"][0]["project"], "secret-project");
    EXPECT_EQ(detailed["sessions"][0]["detail"], "rm -rf /?");
    // What one machine publishes, another reads back.
    const auto read = parse_followed_sessions(sessions_payload(light, "desk", true), "desk");
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ((*read)[0].project, "secret-project");
    EXPECT_EQ((*read)[0].updated_at, "2024-05-01T10:00:00.250+00:00");
    EXPECT_EQ((*read)[0].message, "Claude Code 正在等待");
}

// The keys Home Assistant documents for MQTT discovery of a sensor and a
// binary sensor; anything else would be ignored or refused by it.
const std::set<std::string> kDocumentedKeys{
    "name",           "unique_id",    "state_topic",   "availability_topic", "payload_available",
    "payload_not_available", "device", "device_class", "options",           "value_template",
    "state_class",    "payload_on",   "payload_off",   "unit_of_measurement", "icon", "object_id",
};
const std::set<std::string> kDeviceKeys{"identifiers", "name", "manufacturer", "model", "sw_version"};

TEST(MqttDiscovery, OneDeviceFourEntitiesWithDocumentedKeysAndRemovalTopicsMatch) {
    MqttSettings settings;
    const auto messages = discovery_messages(settings, "build server.1");
    ASSERT_EQ(messages.size(), 4u);
    std::set<std::string> unique_ids;
    std::set<std::string> components;
    for (const auto& message : messages) {
        SCOPED_TRACE(message.topic);
        // <prefix>/<component>/<node id>/<object id>/config, ids of [a-zA-Z0-9_-].
        EXPECT_TRUE(message.topic.starts_with("homeassistant/")) << message.topic;
        EXPECT_TRUE(message.topic.ends_with("/config"));
        EXPECT_NE(message.topic.find("/glimmerly_build_server_1/"), std::string::npos);
        const json j = json::parse(message.payload);
        for (const auto& [key, value] : j.items()) {
            EXPECT_TRUE(kDocumentedKeys.contains(key)) << key;
        }
        for (const auto& [key, value] : j["device"].items()) {
            EXPECT_TRUE(kDeviceKeys.contains(key)) << key;
        }
        EXPECT_EQ(j["device"]["identifiers"], json::array({"glimmerly_build_server_1"}));
        EXPECT_EQ(j["state_topic"], "glimmerly/build server.1/state");
        EXPECT_EQ(j["availability_topic"], "glimmerly/build server.1/availability");
        EXPECT_EQ(j["payload_available"], "online");
        EXPECT_EQ(j["payload_not_available"], "offline");
        unique_ids.insert(j["unique_id"].get<std::string>());
        components.insert(message.topic.substr(14, message.topic.find('/', 14) - 14));
        if (j.contains("device_class") && j["device_class"] == "enum") {
            EXPECT_EQ(j["options"],
                      json::array({"idle", "working", "waiting", "completed", "error", "offline"}));
        }
    }
    EXPECT_EQ(unique_ids.size(), 4u);
    EXPECT_EQ(components, (std::set<std::string>{"sensor", "binary_sensor"}));

    const auto removals = discovery_removals(settings, "build server.1");
    ASSERT_EQ(removals.size(), messages.size());
    for (std::size_t i = 0; i < removals.size(); ++i) {
        EXPECT_EQ(removals[i].topic, messages[i].topic);
        EXPECT_EQ(removals[i].payload, "");
    }
}

TEST(MqttFollowing, HostilePayloadsAreRefused) {
    const std::string good_session = R"({"key":"k","agent":"codex","state":"working","updatedAt":5})";
    std::string many = R"({"machine":"lab","sessions":[)";
    for (int i = 0; i < 10'000; ++i) {
        many += (i ? "," : "") + good_session;
    }
    many += "]}";
    struct Case {
        const char* name;
        std::string payload;
    };
    const Case cases[] = {
        {"too big", R"({"machine":"lab","sessions":[],"pad":")" + std::string(64 * 1024, 'x') + "\"}"},
        {"not JSON", "{\"machine\":"},
        {"not an object", "[1,2]"},
        {"machine of the wrong type", R"({"machine":7,"sessions":[]})"},
        {"sessions not a list", R"({"machine":"lab","sessions":{}})"},
        {"another machine's name", R"({"machine":"desk","sessions":[]})"},
        {"state of the wrong type", R"({"machine":"lab","sessions":[{"key":"k","agent":"codex","state":1,"updatedAt":5}]})"},
        {"unknown agent", R"({"machine":"lab","sessions":[{"key":"k","agent":"x","state":"idle","updatedAt":5}]})"},
        {"negative time", R"({"machine":"lab","sessions":[{"key":"k","agent":"codex","state":"idle","updatedAt":-1}]})"},
        {"project not text", R"({"machine":"lab","sessions":[{"key":"k","agent":"codex","state":"idle","updatedAt":5,"project":[]}]})"},
        {"10,000 sessions", many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parse_followed_sessions(c.payload, "lab").has_value());
    }

    const auto plain = parse_followed_sessions(
        R"({"machine":"lab","sessions":[{"key":"k\u0007","agent":"codex","state":"waiting","updatedAt":5,
            "project":"a\u202ebc","machine":"wsl"}]})",
        "lab");
    ASSERT_TRUE(plain.has_value()) << plain.error().message;
    EXPECT_EQ((*plain)[0].key.id, "k");
    EXPECT_EQ((*plain)[0].project, "abc");
    EXPECT_EQ((*plain)[0].machine, "lab");  // listed under the machine it came from
}

TEST(MqttFollowing, TopicsOfFollowedMachines) {
    EXPECT_EQ(parse_followed_topic("glimmerly", "glimmerly/lab/sessions")->machine, "lab");
    EXPECT_EQ(parse_followed_topic("glimmerly", "glimmerly/lab/availability")->kind, FollowedTopic::availability);
    EXPECT_FALSE(parse_followed_topic("glimmerly", "glimmerly/lab/state"));
    EXPECT_FALSE(parse_followed_topic("glimmerly", "glimmerlyx/lab/sessions"));
    EXPECT_FALSE(parse_followed_topic("glimmerly", "glimmerly//sessions"));
}

TEST(MqttLinkRules, ReconnectDelayDoublesFromOneSecondToAMinuteWithJitter) {
    const std::pair<unsigned, std::chrono::milliseconds> cases[] = {
        {1, 1s}, {2, 2s}, {3, 4s}, {6, 32s}, {7, 60s}, {30, 60s},
    };
    for (const auto& [failures, longest] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(reconnect_delay(failures, 0.0), longest);
        EXPECT_LT(reconnect_delay(failures, 0.99), longest);
        EXPECT_GE(reconnect_delay(failures, 0.99), longest * 4 / 5);
    }
}

}  // namespace
}  // namespace glimmerly
