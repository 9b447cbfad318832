#include "page_bridge.h"

#include <utility>

namespace glimmerly {

namespace {

std::string dump(const CommandJson& value) {
    return value.dump(-1, ' ', false, CommandJson::error_handler_t::replace);
}

bool usable_id(const CommandJson& id) { return id.is_number_integer() || id.is_string(); }

// How long a request still matters to a page that comes up after it.
constexpr std::chrono::seconds kRequestReplayWindow{10};

}  // namespace

PageChannel::PageChannel(std::shared_ptr<MainThreadQueue> queue, PageDeliver deliver)
    : queue_(std::move(queue)), deliver_(std::make_shared<PageDeliver>(std::move(deliver))) {}

void PageChannel::close() noexcept { *deliver_ = nullptr; }

void PageChannel::send(const CommandJson& message) noexcept {
    try {
        // Serialised on the raising thread: the payload may not outlive the call.
        auto text = std::make_shared<const std::string>(dump(message));
        // Looked up when the task runs, on the main thread: a view gone meanwhile gets nothing.
        queue_->post([deliver = deliver_, text] {
            if (*deliver) {
                (*deliver)(*text);
            }
        });
    } catch (...) {
        // An event that cannot be delivered is dropped.
    }
}

void PageChannel::emit(std::string_view event, const nlohmann::ordered_json& payload) noexcept {
    try {
        std::string text = dump(payload);
        // Held while posting, so that events from different threads keep the
        // order in which they passed this check.
        std::lock_guard lock(events_mutex_);
        auto last = last_payloads_.find(event);
        if (last != last_payloads_.end() && last->second == text) {
            return;
        }
        send(CommandJson{{"kind", "event"}, {"event", event}, {"payload", payload}});
        if (last == last_payloads_.end()) {
            last_payloads_.emplace(std::string(event), std::move(text));
        } else {
            last->second = std::move(text);
        }
    } catch (...) {
    }
}

void PageChannel::emit_request(std::string_view event, const nlohmann::ordered_json& payload) noexcept {
    try {
        CommandJson message{{"kind", "event"}, {"event", event}, {"payload", payload}};
        send(message);
        std::lock_guard lock(events_mutex_);
        last_request_ = Request{std::move(message), std::chrono::steady_clock::now()};
    } catch (...) {
    }
}

void PageChannel::page_spoke() noexcept {
    std::optional<CommandJson> again;
    {
        std::lock_guard lock(events_mutex_);
        if (!std::exchange(new_page_, false) || !last_request_) {
            return;
        }
        if (std::chrono::steady_clock::now() - last_request_->sent < kRequestReplayWindow) {
            again = last_request_->message;
        }
        last_request_.reset();
    }
    if (again) {
        send(*again);
    }
}

void PageChannel::forget_sent() noexcept {
    std::lock_guard lock(events_mutex_);
    last_payloads_.clear();
    new_page_ = true;
}

void PageChannel::reply(const CommandJson& id, const Result<CommandJson>& result) noexcept {
    try {
        if (result) {
            send(CommandJson{{"kind", "reply"}, {"id", id}, {"ok", true}, {"value", *result}});
        } else {
            CommandJson message{{"kind", "reply"}, {"id", id}, {"ok", false}, {"error", result.error().message}};
            if (!result.error().code.empty()) {
                message["code"] = result.error().code;
            }
            send(message);
        }
    } catch (...) {
    }
}

void PageChannel::call_event(const CommandJson& id, const CommandJson& payload) noexcept {
    try {
        send(CommandJson{{"kind", "callEvent"}, {"id", id}, {"payload", payload}});
    } catch (...) {
    }
}

void PageChannel::refuse(const std::string& text) noexcept {
    try {
        send(CommandJson{{"kind", "refused"}, {"error", text}});
    } catch (...) {
    }
}

std::expected<PageCall, PageMessageError> parse_page_message(std::string_view text) {
    auto refuse = [](std::optional<CommandJson> id, std::string why) {
        return std::unexpected(PageMessageError{std::move(id), "invalid message: " + std::move(why)});
    };
    CommandJson message = CommandJson::parse(text, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        return refuse(std::nullopt, "not JSON");
    }
    if (!message.is_object()) {
        return refuse(std::nullopt, std::string("expected an object, got ") + message.type_name());
    }
    auto id = message.find("id");
    if (id == message.end()) {
        return refuse(std::nullopt, "missing `id`");
    }
    if (!usable_id(*id)) {
        return refuse(std::nullopt, std::string("`id` must be an integer or a string, got ") + id->type_name());
    }
    auto command = message.find("command");
    if (command == message.end()) {
        return refuse(*id, "missing `command`");
    }
    if (!command->is_string()) {
        return refuse(*id, std::string("`command` must be a string, got ") + command->type_name());
    }
    CommandJson args = CommandJson::object();
    if (auto it = message.find("args"); it != message.end() && !it->is_null()) {
        if (!it->is_object()) {
            return refuse(*id, "args of command `" + command->get<std::string>() + "` must be an object, got " +
                                   it->type_name());
        }
        args = std::move(*it);
    }
    return PageCall{*id, command->get<std::string>(), std::move(args)};
}

PageBridge::PageBridge(std::shared_ptr<const CommandTable> commands, std::shared_ptr<PageChannel> channel)
    : commands_(std::move(commands)), channel_(std::move(channel)) {}

void PageBridge::receive(std::string_view message_text) noexcept {
    try {
        auto call = parse_page_message(message_text);
        if (!call) {
            if (call.error().id) {
                channel_->reply(*call.error().id, fail_coded(std::string(kInvalidMessageCode), call.error().text));
            } else {
                channel_->refuse(call.error().text);
            }
            return;
        }
        auto channel = channel_;
        const CommandJson id = call->id;
        commands_->invoke(
            call->command, std::move(call->args),
            [channel, id](Result<CommandJson> result) { channel->reply(id, result); },
            [channel, id](CommandJson payload) { channel->call_event(id, payload); });
    } catch (...) {
        channel_->refuse("invalid message: could not be handled");
    }
}

}  // namespace glimmerly
