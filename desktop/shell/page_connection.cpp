#include "page_connection.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <utility>

namespace glimmerly {

PageConnection::PageConnection(PageView& view, std::shared_ptr<MainThreadQueue> queue, ScheduleTask schedule,
                               IdlePageReleaserOptions options)
    : channel_(std::make_shared<PageChannel>(std::move(queue),
                                             [&view](const std::string& message_json) { view.deliver(message_json); })),
      fresh_page_(view, *channel_),
      releaser_(fresh_page_, std::move(schedule), std::move(options)) {}

PageConnection::~PageConnection() { channel_->close(); }

void PageConnection::set_commands(std::shared_ptr<const CommandTable> commands) {
    bridge_ = std::make_shared<PageBridge>(std::move(commands), channel_);
}

PageViewEvents PageConnection::view_events() {
    // Development aid for measurements: GLIMMERLY_TRACE_PAGE=1 writes each
    // message from the page to standard error once it has been answered,
    // with the monotonic clock's time in microseconds.
    const char* trace = std::getenv("GLIMMERLY_TRACE_PAGE");
    return PageViewEvents{
        .message =
            [this, trace = trace != nullptr && std::string_view(trace) == "1"](std::string_view text) {
                channel_->page_spoke();
                if (bridge_) {
                    bridge_->receive(text);
                }
                if (trace) {
                    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch());
                    std::cerr << "glimmerly-light: page message at " << now.count() << ' ' << text << '\n';
                }
            },
        .lost = [this] { releaser_.view_lost(); },
    };
}

}  // namespace glimmerly
