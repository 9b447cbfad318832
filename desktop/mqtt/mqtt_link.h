#pragma once

// The link to an MQTT broker: this machine's light goes out retained, Home
// Assistant is told of it, and the machines the user follows come in as
// sessions of the store. Two threads of its own: the network one (connect,
// reconnect with backoff, libmosquitto's I/O, the messages that come in) and
// the publisher, which wakes on the store's changes, merges a burst into its
// latest state and hands it to libmosquitto's queue, so that neither the
// store nor a hook ever waits on the broker. Without MQTT settings both sleep.

#include <functional>
#include <memory>
#include <string>

#include "core/app_runtime.h"
#include "core/event_sink.h"

namespace glimmerly {

struct MqttLinkSetup {
    std::shared_ptr<AppRuntime> runtime;
    std::shared_ptr<EventSink> app;
    // The default machine name.
    std::function<std::string()> host_name;
};

class MqttLink {
public:
    // Starts both threads; throws when no thread can be made.
    explicit MqttLink(MqttLinkSetup setup);
    // Says "offline", leaves the broker and joins both threads.
    ~MqttLink();
    MqttLink(const MqttLink&) = delete;
    MqttLink& operator=(const MqttLink&) = delete;

    void request_stop() noexcept;

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Nothing when its threads cannot be made (said on standard error).
std::unique_ptr<MqttLink> start_mqtt_link(MqttLinkSetup setup);

}  // namespace glimmerly
