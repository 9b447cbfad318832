#pragma once

// Between the page script and the command table. The page posts each call as
// the JSON text {"id":…,"command":…,"args":{…}}; the program answers, and
// pushes events, by running one script per message in the page, all through
// the main-thread queue so that the page sees them in the order they were
// raised. No webview type appears here: messages go out through a page
// view's deliver().

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "commands.h"
#include "core/event_sink.h"
#include "main_thread_queue.h"

namespace glimmerly {

// Hands one message (its JSON text) to the page; main thread only.
using PageDeliver = std::function<void(const std::string& message_json)>;

// The way from the program to the page. Any thread.
class PageChannel final : public EventSink {
public:
    PageChannel(std::shared_ptr<MainThreadQueue> queue, PageDeliver deliver);

    // An event whose payload equals the one sent before it under the same
    // name is dropped: it would change nothing on the page, and the serial
    // bridge republishes an unchanged link status on every pass.
    void emit(std::string_view event, const nlohmann::ordered_json& payload) noexcept override;
    // An event that asks the page to do something (not a state it shows):
    // sent every time, even with the payload of the one before. A page that
    // is being made again misses it; it is sent once more when that page
    // first speaks, if it is recent.
    void emit_request(std::string_view event, const nlohmann::ordered_json& payload) noexcept;
    // Main thread: the page sent a message, so it runs and hears events.
    void page_spoke() noexcept;
    void reply(const CommandJson& id, const Result<CommandJson>& result) noexcept;
    void call_event(const CommandJson& id, const CommandJson& payload) noexcept;
    // A message the page sent that cannot be answered (no usable id).
    void refuse(const std::string& text) noexcept;
    // A new page (its view was created again) has seen none of the events:
    // the next of each kind goes out even when unchanged.
    void forget_sent() noexcept;
    // Main thread: the view is going. What is sent from now on, and what
    // still waits in the queue, is dropped, so that a late reply (from a
    // job, from a scan) never reaches a view that is gone.
    void close() noexcept;

private:
    void send(const CommandJson& message) noexcept;

    std::shared_ptr<MainThreadQueue> queue_;
    // Emptied by close(); the queue's tasks share it.
    std::shared_ptr<PageDeliver> deliver_;
    std::mutex events_mutex_;
    std::map<std::string, std::string, std::less<>> last_payloads_;
    struct Request {
        CommandJson message;
        std::chrono::steady_clock::time_point sent;
    };
    std::optional<Request> last_request_;
    bool new_page_ = false;
};

struct PageCall {
    CommandJson id;
    std::string command;
    CommandJson args;
};

struct PageMessageError {
    std::optional<CommandJson> id;  // when known, the call to reject
    std::string text;
};

// Checks the shape of one message from the page before anything runs.
std::expected<PageCall, PageMessageError> parse_page_message(std::string_view text);

// The code of the replies to messages that cannot be run.
inline constexpr std::string_view kInvalidMessageCode = "invalid_message";

class PageBridge {
public:
    PageBridge(std::shared_ptr<const CommandTable> commands, std::shared_ptr<PageChannel> channel);

    // Main thread: one message from the page. Never throws.
    void receive(std::string_view message_text) noexcept;

private:
    std::shared_ptr<const CommandTable> commands_;
    std::shared_ptr<PageChannel> channel_;
};

}  // namespace glimmerly
