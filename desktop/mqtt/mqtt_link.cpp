/*
 * Runs the MQTT link's two threads over one shared State. The network thread turns the runtime's
 * MQTT settings into an Active configuration, builds and connects a libmosquitto client, runs its
 * I/O loop, retries with jittered backoff and takes in the followed machines' messages. The
 * publisher thread republishes this machine's light whenever the store changes. Both threads touch
 * the client, the connected flag, the Active settings and the last payloads only under
 * publish_mutex. Everything else belongs to the network thread, including libmosquitto's
 * callbacks, which run inside mosquitto_loop on that thread. A settings change leaves the old
 * broker before a new client is made, and each status change is reported to the runtime and the
 * app.
 */
#include "mqtt_link.h"

#include <mosquitto.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <system_error>

#include "core/owned_thread.h"
#include "mqtt_payloads.h"

namespace glimmerly {

namespace {

// The broker says a machine is gone 1.5 keep-alives after it stops answering.
constexpr int kKeepAliveSeconds = 5;
// How long the network thread waits in libmosquitto's loop: the longest a stop waits for it.
constexpr int kLoopMilliseconds = 250;
// Machines known through "+": more are refused like any other bad payload.
constexpr std::size_t kMaxKnownMachines = 64;
// How long leaving the broker may take: the last messages go out first.
constexpr std::chrono::milliseconds kLeaveLimit{1000};

// Initialises libmosquitto once per process, however many links are made. The constructor calls it
// before any client exists.
void init_library() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// The settings in use, with what follows from them.
struct Active {
    MqttSettings settings;
    BrokerAddress broker;
    std::string machine;
    // Derived from settings.topic_prefix and machine by machine_topics.
    MachineTopics topics;

    // Equality over all four members lets apply_settings keep the running client when new settings
    // resolve to the same Active.
    bool operator==(const Active&) const = default;
};

// True when the follow list names this machine or holds the wildcard "+". For example, follow
// {"desk"} accepts "desk" but not "laptop", while {"+"} accepts both.
bool follows(const MqttSettings& settings, std::string_view machine) {
    return std::any_of(settings.follow.begin(), settings.follow.end(),
                       [&](const std::string& name) { return name == "+" || name == machine; });
}

// What is known of one followed machine. online stays empty until its availability message
// arrives, and its sessions reach the runtime only while online is true.
struct Remote {
    std::optional<bool> online;
    std::vector<Session> sessions;
};

// Turns a non-zero CONNACK code into the text shown as the link's error. Codes 4 and 5 are the
// MQTT 3.1.1 refusals for bad credentials and for not authorised; any other code gets
// libmosquitto's own wording.
std::string connack_text(int rc) {
    switch (rc) {
        // Mosquitto answers a wrong password with "not authorised".
        case 4:
        case 5: return "the broker refused the user name or password";
        default: return std::string("the broker refused the connection: ") + mosquitto_connack_string(rc);
    }
}

}  // namespace

struct MqttLink::State {
    MqttLinkSetup setup;

    // What both threads use: the client, whether it is connected, the
    // settings in use and what was last published.
    std::mutex publish_mutex;
    // Made in make_client and destroyed only in leave, which clears this pointer under the mutex
    // first. The publisher checks it before every publish.
    mosquitto* client = nullptr;
    // Set by on_connect after an accepted CONNACK and cleared by closed, failed and leave. Nothing
    // is published while it is false.
    bool connected = false;
    std::optional<Active> active;
    // The last payloads sent, so the publisher sends only what changed. leave clears them.
    std::string last_state;
    std::string last_sessions;

    // The network thread's alone.
    std::optional<MqttSettings> applied;
    // Set when the broker URL cannot be parsed. In report() it outranks every other link state.
    std::optional<std::string> settings_error;
    // True from a successful mosquitto_connect_async until a failure or leave. It differs from
    // connected, which also waits for the broker's CONNACK.
    bool socket_open = false;
    // Consecutive failed attempts, which feed the doubling backoff. A successful connect or a new
    // client resets the count.
    unsigned failures = 0;
    // When the network thread may try to connect again. MonotonicTime::max() parks a client whose
    // TLS setup failed.
    MonotonicTime next_attempt{};
    std::optional<std::string> error;
    // Set by on_connect when the broker refuses. closed() then reports this refusal instead of the
    // socket error that follows it.
    std::optional<std::string> refused;
    // Followed machines, keyed by name and capped at kMaxKnownMachines.
    std::map<std::string, Remote> remotes;
    // The last messages before leaving, until the broker has them.
    std::set<int> unacknowledged;
    // Followed messages that were refused, because the payload was bad or there were too many
    // machines. The count is shown in the status.
    std::uint64_t dropped = 0;
    std::mt19937 random{std::random_device{}()};

    std::unique_ptr<OwnedThread> network;
    std::unique_ptr<OwnedThread> publisher;

    // setup.runtime must be non-null, because both thread bodies dereference it from their first
    // step.
    AppRuntime& runtime() { return *setup.runtime; }

    // --- publishing (either thread, under publish_mutex) ---

    // The message id, so that leaving can wait for the broker's receipt.
    int publish(const std::string& topic, std::string_view payload) {
        int id = 0;
        // QoS 1 and retained, so the broker keeps the latest value and hands it to anyone who
        // subscribes later.
        mosquitto_publish(client, &id, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, true);
        return id;
    }

    // The caller holds publish_mutex. Builds both payloads from the runtime's own light and
    // publishes each one only when it differs from the last one sent, unless force is set.
    void publish_own_locked(bool force) {
        if (client == nullptr || !connected || !active) {
            return;
        }
        const OwnLight own = runtime().own_light();
        std::string state = state_payload(own);
        std::string sessions = sessions_payload(own, active->machine, active->settings.publish_details);
        if (force || state != last_state) {
            publish(active->topics.state, state);
            last_state = std::move(state);
        }
        if (force || sessions != last_sessions) {
            publish(active->topics.sessions, sessions);
            last_sessions = std::move(sessions);
        }
    }

    // The caller holds publish_mutex. Sends one retained config message per entity, only while
    // connected and with discovery on.
    void publish_discovery_locked() {
        if (client == nullptr || !connected || !active || !active->settings.discovery) {
            return;
        }
        for (const auto& message : discovery_messages(active->settings, active->machine)) {
            publish(message.topic, message.payload);
        }
    }

    // The generation is read before publishing, so a change that lands during the publish makes
    // wait_for_change return at once instead of being missed. A burst of changes ends up as one
    // publish of the latest state, and there is at least one check a minute.
    void publisher_body(std::stop_token stop) {
        const ChangeSignal& changes = runtime().changes();
        while (!stop.stop_requested()) {
            const auto seen = changes.generation();
            {
                std::lock_guard lock(publish_mutex);
                publish_own_locked(false);
            }
            changes.wait_for_change(seen, std::chrono::minutes(1), stop);
        }
    }

    // --- the network thread ---

    std::string default_machine() const {
        // host_name may be unset. A rejected name is made id-safe and cut to kMaxMachineNameBytes,
        // so "my pc" becomes "my_pc", and an empty result falls back to "glimmerly".
        std::string name = setup.host_name ? setup.host_name() : std::string();
        if (!validate_machine_name(name)) {
            name = id_safe(name).substr(0, kMaxMachineNameBytes);
        }
        return name.empty() ? std::string("glimmerly") : name;
    }

    // Every turn first re-reads the settings, so a change takes effect within one loop or wait.
    // With no client, the thread sleeps until a change. With a closed socket, it connects once
    // next_attempt has come, or otherwise waits at most a second. With an open socket, it runs
    // mosquitto_loop for up to kLoopMilliseconds, which also runs the callbacks.
    void network_body(std::stop_token stop) {
        const ChangeSignal& changes = runtime().changes();
        while (!stop.stop_requested()) {
            const auto seen = changes.generation();
            apply_settings(runtime().mqtt_settings());
            if (client == nullptr) {
                changes.wait_for_change(seen, std::chrono::minutes(1), stop);
                continue;
            }
            if (!socket_open) {
                const auto now = runtime().monotonic_now();
                if (now >= next_attempt) {
                    connect();
                } else {
                    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_attempt - now);
                    changes.wait_for_change(seen, std::min(wait, std::chrono::milliseconds(1000)), stop);
                }
                continue;
            }
            const int rc = mosquitto_loop(client, kLoopMilliseconds, 1);
            // A loop error means the connection broke or never completed. errno is read at once,
            // before other calls can overwrite it.
            if (rc != MOSQ_ERR_SUCCESS) {
                closed(rc, errno);
            }
        }
        // Leaves the broker on this thread, which owns the client. stopping=true keeps the
        // retained discovery entities in place.
        leave(/*stopping=*/true, std::nullopt);
    }

    // Unchanged settings cost nothing. Settings that are off or absent give no Active. An
    // unparsable broker URL records settings_error and also gives no Active.
    void apply_settings(const std::optional<MqttSettings>& wanted) {
        if (wanted == applied) {
            return;
        }
        applied = wanted;
        std::optional<Active> next;
        settings_error.reset();
        if (wanted && wanted->enabled) {
            if (auto broker = parse_broker_url(wanted->broker)) {
                // topics is filled in once the machine name is settled.
                Active made{*wanted, *broker, wanted->machine_name, {}};
                if (made.machine.empty()) {
                    made.machine = default_machine();
                }
                made.topics = machine_topics(made.settings.topic_prefix, made.machine);
                next = std::move(made);
            } else {
                settings_error = broker.error().message;
            }
        }
        {
            std::lock_guard lock(publish_mutex);
            // Compared under the mutex because the publisher reads active. Two different settings
            // that are both off give no Active on either side, so this returns without rebuilding.
            if (next == active) {
                return;
            }
        }
        // next is passed so that leave can tell whether the discovery entities must be removed.
        leave(/*stopping=*/false, next);
        if (next) {
            make_client(std::move(*next));
        }
        report();
    }

    // The client id is "glimmerly-" plus up to 32 id-safe machine characters and six random hex
    // digits, as in "glimmerly-desk-0a1b2c". Two programs with the same machine name therefore do
    // not take each other's session on the broker. The new client is handed to the shared state
    // only at the end, under the mutex, with its first attempt due now.
    void make_client(Active next) {
        std::uniform_int_distribution<unsigned> digits(0, 0xffffff);
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "%06x", digits(random));
        const std::string id = "glimmerly-" + id_safe(next.machine).substr(0, 32) + "-" + suffix;
        // Clean session is on, so subscriptions are made again on every connect. this becomes the
        // userdata that every callback casts back.
        mosquitto* made = mosquitto_new(id.c_str(), true, this);
        if (made == nullptr) {
            error = "the MQTT client could not be made";
            return;
        }
        mosquitto_int_option(made, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Marks the client as shared between threads, because the publisher publishes while the
        // network thread runs the loop.
        mosquitto_threaded_set(made, true);
        if (!next.settings.username.empty()) {
            // Credentials are sent only with a user name. An empty password is sent as no
            // password.
            mosquitto_username_pw_set(made, next.settings.username.c_str(),
                                      next.settings.password.empty() ? nullptr : next.settings.password.c_str());
        }
        // The broker publishes this retained offline message itself if the connection drops
        // without a goodbye.
        mosquitto_will_set(made, next.topics.availability.c_str(), static_cast<int>(kOffline.size()),
                           kOffline.data(), 1, true);
        error.reset();
        if (next.broker.tls) {
            int rc = MOSQ_ERR_SUCCESS;
            if (next.settings.ca_file.empty()) {
                rc = mosquitto_int_option(made, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
            } else {
                rc = mosquitto_tls_set(made, next.settings.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
            }
            // Without a CA file, any failure to use the system certificates counts as TLS missing
            // from the build. With a CA file, only NOT_SUPPORTED means that, and any other code
            // blames the file.
            if (rc == MOSQ_ERR_NOT_SUPPORTED || (rc != MOSQ_ERR_SUCCESS && next.settings.ca_file.empty())) {
                // The Windows build's client library has no TLS.
                error = std::string("TLS (mqtts://) is not available in this build; use mqtt://");
            } else if (rc != MOSQ_ERR_SUCCESS) {
                error = "the CA file `" + next.settings.ca_file + "` cannot be read";
            }
        }
        // These callbacks run inside mosquitto_loop on the network thread, so they may touch that
        // thread's state without the mutex.
        mosquitto_connect_callback_set(made, [](mosquitto*, void* self, int rc) {
            static_cast<State*>(self)->on_connect(rc);
        });
        mosquitto_message_callback_set(made, [](mosquitto*, void* self, const mosquitto_message* message) {
            static_cast<State*>(self)->on_message(*message);
        });
        mosquitto_publish_callback_set(made, [](mosquitto*, void* self, int id) {
            // Each broker acknowledgement removes its id, which lets leave stop waiting early.
            static_cast<State*>(self)->unacknowledged.erase(id);
        });
        std::lock_guard lock(publish_mutex);
        client = made;
        active = std::move(next);
        connected = false;
        socket_open = false;
        failures = 0;
        refused.reset();
        next_attempt = runtime().monotonic_now();
        if (error) {
            // A CA file that cannot be read is not tried again until the settings change.
            next_attempt = MonotonicTime::max();
        }
    }

    // A non-blocking connect: success only means the socket is open, and the CONNACK arrives later
    // through on_connect. errno is saved straight after the call for failure_text.
    void connect() {
        refused.reset();
        const Active& now_active = *active;
        const int rc = mosquitto_connect_async(client, now_active.broker.host.c_str(), now_active.broker.port,
                                               kKeepAliveSeconds);
        const int saved_errno = errno;
        if (rc == MOSQ_ERR_SUCCESS) {
            socket_open = true;
            report();
            return;
        }
        failed(failure_text(rc, saved_errno));
    }

    std::string failure_text(int rc, int saved_errno) const {
        const Active& a = *active;
        const std::string where = a.broker.host + ":" + std::to_string(a.broker.port);
        switch (rc) {
            case MOSQ_ERR_EAI: return "the broker's host `" + a.broker.host + "` is unknown";
            case MOSQ_ERR_ERRNO:
                return "cannot reach the broker at " + where + ": " + std::generic_category().message(saved_errno);
            case MOSQ_ERR_TLS:
            case MOSQ_ERR_TLS_HANDSHAKE:
                return "the TLS connection to " + where + " failed: its certificate is not trusted or names another host";
            default: return "cannot reach the broker at " + where + ": " + mosquitto_strerror(rc);
        }
    }

    // Picks the reason for a dropped connection. A refusal seen in on_connect wins. A link that
    // had been connected retries at once and keeps the previous error. A connection that never
    // came up reports the loop's own error.
    void closed(int rc, int saved_errno) {
        bool was_connected = false;
        {
            std::lock_guard lock(publish_mutex);
            was_connected = connected;
            connected = false;
        }
        if (refused) {
            failed(refused);
        } else if (was_connected) {
            // A lost link is tried again at once, then with the backoff.
            failed(std::nullopt, /*at_once=*/true);
        } else {
            failed(failure_text(rc, saved_errno));
        }
    }

    // Takes the backoff from the count of failures. The third failure in a row waits 4 s less up
    // to 20% jitter, so between 3.2 and 4 s. Followed machines are forgotten, because their
    // retained messages come again once on_connect subscribes anew.
    void failed(std::optional<std::string> why, bool at_once = false) {
        socket_open = false;
        {
            std::lock_guard lock(publish_mutex);
            connected = false;
        }
        // A refused or unreachable broker keeps its error until a connection works.
        if (why) {
            error = std::move(why);
        }
        std::uniform_real_distribution<double> jitter(0.0, 1.0);
        // at_once leaves the count of failures unchanged.
        const auto delay = at_once ? std::chrono::milliseconds(0) : reconnect_delay(++failures, jitter(random));
        next_attempt = runtime().monotonic_now() + delay;
        forget_remotes();
        report();
    }

    // A non-zero rc only records the refusal; the connection then ends and closed() reports it. On
    // success, the client announces online, resends discovery and forces both payloads. For prefix
    // "glimmerly" and follow "+", it then subscribes to "glimmerly/+/sessions" and
    // "glimmerly/+/availability".
    void on_connect(int rc) {
        if (rc != 0) {
            refused = connack_text(rc);
            return;
        }
        {
            std::lock_guard lock(publish_mutex);
            connected = true;
            publish(active->topics.availability, kOnline);
            publish_discovery_locked();
            publish_own_locked(true);
        }
        const MqttSettings& settings = active->settings;
        for (const auto& name : settings.follow) {
            for (const char* kind : {"/sessions", "/availability"}) {
                const std::string topic = settings.topic_prefix + "/" + name + kind;
                mosquitto_subscribe(client, nullptr, topic.c_str(), 1);
            }
        }
        if (settings.discovery) {
            mosquitto_subscribe(client, nullptr, (settings.discovery_prefix + "/status").c_str(), 1);
        }
        failures = 0;
        error.reset();
        report();
    }

    // Runs on the network thread. An online message on the discovery status topic resends the
    // config messages. Any other topic must parse as <prefix>/<machine>/<kind>, name a machine
    // other than this one and be followed.
    void on_message(const mosquitto_message& message) {
        if (!active || message.topic == nullptr) {
            return;
        }
        const std::string_view topic(message.topic);
        const std::string_view payload(static_cast<const char*>(message.payload),
                                       message.payloadlen > 0 ? static_cast<std::size_t>(message.payloadlen) : 0);
        const MqttSettings& settings = active->settings;
        if (settings.discovery && topic == settings.discovery_prefix + "/status") {
            if (payload == kOnline) {
                std::lock_guard lock(publish_mutex);
                publish_discovery_locked();
            }
            return;
        }
        const auto followed = parse_followed_topic(settings.topic_prefix, topic);
        // Our own topics come back under "+": never followed, so no loop.
        if (!followed || followed->machine == active->machine || !follows(settings, followed->machine)) {
            return;
        }
        // A machine not yet known is refused and counted once 64 are known. Machines already known
        // keep being updated.
        if (!remotes.contains(followed->machine) && remotes.size() >= kMaxKnownMachines) {
            ++dropped;
            report();
            return;
        }
        Remote& remote = remotes[followed->machine];
        if (followed->kind == FollowedTopic::availability) {
            if (payload == kOnline || payload == kOffline) {
                remote.online = payload == kOnline;
            } else {
                ++dropped;
            }
        } else if (payload.empty()) {
            remote.sessions.clear();
        } else if (auto sessions = parse_followed_sessions(payload, followed->machine)) {
            remote.sessions = std::move(*sessions);
        } else {
            ++dropped;
        }
        // A machine whose availability has not arrived yet counts as offline, so its sessions are
        // held back until online comes.
        const bool shown = remote.online.value_or(false);
        runtime().set_followed_sessions(followed->machine, shown ? remote.sessions : std::vector<Session>{});
        report();
    }

    // Tells the runtime that each known followed machine now has no sessions before dropping it,
    // so no stale sessions stay in the store.
    void forget_remotes() {
        for (const auto& [machine, remote] : remotes) {
            runtime().set_followed_sessions(machine, {});
        }
        remotes.clear();
    }

    // Says "offline" and leaves the broker. Home Assistant's entities go when
    // the link is turned off or renamed, not when the program ends.
    void leave(bool stopping, const std::optional<Active>& next) {
        // While connected, queues the discovery removals and the retained offline message,
        // remembering each id. For example, renaming "desk" to "office" with discovery on removes
        // desk's four entities, while stopping keeps them.
        mosquitto* leaving = nullptr;
        {
            std::lock_guard lock(publish_mutex);
            if (client == nullptr) {
                return;
            }
            leaving = client;
            if (connected) {
                const MqttSettings& old = active->settings;
                const bool entities_go = !stopping && old.discovery &&
                                         (!next || !next->settings.discovery ||
                                          next->settings.discovery_prefix != old.discovery_prefix ||
                                          next->machine != active->machine);
                unacknowledged.clear();
                if (entities_go) {
                    for (const auto& message : discovery_removals(old, active->machine)) {
                        unacknowledged.insert(publish(message.topic, message.payload));
                    }
                }
                unacknowledged.insert(publish(active->topics.availability, kOffline));
            }
            connected = false;
        }
        // Runs the loop until the broker acknowledges everything or kLeaveLimit passes, then
        // disconnects. It runs the loop again so the DISCONNECT goes out within the same
        // one-second deadline.
        if (socket_open) {
            // The broker acknowledges what it has before we say goodbye.
            const auto deadline = std::chrono::steady_clock::now() + kLeaveLimit;
            while (!unacknowledged.empty() && std::chrono::steady_clock::now() < deadline &&
                   mosquitto_loop(leaving, 50, 1) == MOSQ_ERR_SUCCESS) {
            }
            mosquitto_disconnect(leaving);
            while (std::chrono::steady_clock::now() < deadline && mosquitto_loop(leaving, 50, 1) == MOSQ_ERR_SUCCESS) {
            }
        }
        {
            // The pointer is cleared under the mutex before the client is destroyed, so the
            // publisher never reaches a destroyed client.
            std::lock_guard lock(publish_mutex);
            client = nullptr;
            active.reset();
            last_state.clear();
            last_sessions.clear();
        }
        mosquitto_destroy(leaving);
        socket_open = false;
        error.reset();
        refused.reset();
        forget_remotes();
        // Only a stop removes the status. After a settings change, apply_settings calls report()
        // instead.
        if (stopping) {
            runtime().set_mqtt_status(std::nullopt);
        }
    }

    // No applied settings gives no status. Otherwise the link is error, off, connected or
    // connecting, in that order of checks. Followed names not heard from yet are listed offline,
    // "+" excepted. Known machines show a session count only while online, and the list is sorted
    // by name. The app is told only when the runtime says the status changed.
    void report() {
        std::optional<MqttStatus> status;
        if (applied) {
            MqttStatus s;
            s.broker = applied->broker;
            s.dropped_payloads = dropped;
            std::lock_guard lock(publish_mutex);
            if (settings_error) {
                s.link = MqttLinkState::error;
                s.error = settings_error;
            } else if (!active) {
                s.link = MqttLinkState::off;
            } else {
                s.machine_name = active->machine;
                s.link = connected ? MqttLinkState::connected
                                   : (error ? MqttLinkState::error : MqttLinkState::connecting);
                s.error = connected ? std::nullopt : error;
                for (const auto& name : active->settings.follow) {
                    if (name != "+" && !remotes.contains(name)) {
                        s.followed.push_back({name, false, 0});
                    }
                }
                for (const auto& [machine, remote] : remotes) {
                    const bool online = remote.online.value_or(false);
                    s.followed.push_back(
                        {machine, online, online ? static_cast<std::uint32_t>(remote.sessions.size()) : 0});
                }
                std::sort(s.followed.begin(), s.followed.end(),
                          [](const FollowedMachine& a, const FollowedMachine& b) { return a.machine < b.machine; });
            }
            status = std::move(s);
        }
        if (runtime().set_mqtt_status(std::move(status)) && setup.app) {
            emit_status(*setup.app, runtime().snapshot());
        }
    }
};

// The threads start last because they read setup at once. They get the raw State pointer, which
// stays valid because the destructor releases both threads before state_ goes.
MqttLink::MqttLink(MqttLinkSetup setup) : state_(std::make_shared<State>()) {
    init_library();
    state_->setup = std::move(setup);
    State* state = state_.get();
    state_->network = std::make_unique<OwnedThread>([state](std::stop_token stop) { state->network_body(stop); });
    state_->publisher = std::make_unique<OwnedThread>([state](std::stop_token stop) { state->publisher_body(stop); });
}

MqttLink::~MqttLink() {
    // Stop is requested on both threads before either is released, so the network thread can
    // already be leaving while the publisher ends.
    request_stop();
    // The publisher first: the network thread's leaving destroys the client.
    state_->publisher.reset();
    state_->network.reset();
}

// Threads that were never made are skipped.
void MqttLink::request_stop() noexcept {
    if (state_->publisher) {
        state_->publisher->request_stop();
    }
    if (state_->network) {
        state_->network->request_stop();
    }
}

// Only std::system_error, as thrown when a thread cannot be created, becomes nullptr. Other
// exceptions pass through.
std::unique_ptr<MqttLink> start_mqtt_link(MqttLinkSetup setup) {
    try {
        return std::make_unique<MqttLink>(std::move(setup));
    } catch (const std::system_error& e) {
        std::cerr << "glimmerly-light: the MQTT link cannot start: " << e.what() << '\n';
        return nullptr;
    }
}

}  // namespace glimmerly
