#include "desktop_notifier.h"

#include <cstdlib>
#include <exception>
#include <utility>

namespace glimmerly {

std::chrono::milliseconds notice_gap() {
    if (const char* text = std::getenv("GLIMMERLY_NOTICE_GAP_MS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == '\0' && value >= 0) {
            return std::chrono::milliseconds(value);
        }
    }
    return kNoticeGap;
}

// The main thread's part, shared with the tasks the thread posts so that a
// task that runs after the notifier went finds it closed.
struct DesktopNotifier::State {
    DesktopNotifierSetup setup;
    NoticePolicy policy;
    bool open = true;
    std::function<void()> cancel_flush;
    std::optional<MonotonicTime> flush_at;

    explicit State(DesktopNotifierSetup s) : setup(std::move(s)), policy(setup.gap) {}

    void seen(const std::vector<SessionStatus>& sessions, DesktopNotificationChoice chosen) {
        policy.observe(sessions, chosen, std::chrono::steady_clock::now());
        plan(self.lock());
    }

    // One timer, at the earliest time something is due.
    void plan(const std::shared_ptr<State>& keep) {
        const auto due = policy.next_due();
        if (due == flush_at) {
            return;
        }
        if (cancel_flush) {
            std::exchange(cancel_flush, {})();
        }
        flush_at = due;
        if (!due) {
            return;
        }
        const auto delay = std::chrono::ceil<std::chrono::milliseconds>(*due - std::chrono::steady_clock::now());
        std::weak_ptr<State> weak = keep;
        cancel_flush = setup.schedule(std::max(delay, std::chrono::milliseconds{0}), [weak] {
            if (auto state = weak.lock(); state && state->open) {
                state->cancel_flush = {};
                state->flush_at.reset();
                state->flush();
            }
        });
    }

    void flush() {
        const auto now = std::chrono::steady_clock::now();
        if (auto notice = policy.flush(now, setup.looking())) {
            setup.notify(*notice);
        }
        plan(self.lock());
    }

    std::weak_ptr<State> self;
};

DesktopNotifier::DesktopNotifier(DesktopNotifierSetup setup)
    : state_([&] {
          auto state = std::make_shared<State>(std::move(setup));
          state->self = state;
          return state;
      }()),
      thread_([runtime = state_->setup.runtime, queue = state_->setup.queue,
               weak = std::weak_ptr<State>(state_)](std::stop_token stop) {
          std::optional<std::pair<std::vector<SessionStatus>, DesktopNotificationChoice>> handed;
          while (!stop.stop_requested()) {
              // The generation before the snapshot: a change in between wakes us again.
              const auto seen = runtime->changes().generation();
              try {
                  AppStatus status = runtime->snapshot();
                  auto view = std::pair{std::move(status.sessions), status.config->notifications};
                  if (view != handed) {
                      handed = view;
                      queue->post([weak, view = std::move(view)] {
                          if (auto state = weak.lock(); state && state->open) {
                              state->seen(view.first, view.second);
                          }
                      });
                  }
              } catch (const std::exception&) {
                  // Out of memory for the snapshot: this pass is skipped.
              }
              runtime->changes().wait_for_change(seen, std::chrono::minutes(10), stop);
          }
      }) {}

DesktopNotifier::~DesktopNotifier() {
    state_->open = false;
    if (state_->cancel_flush) {
        std::exchange(state_->cancel_flush, {})();
    }
}

std::optional<std::string> DesktopNotifier::session_for(const std::string& notice_key) const {
    return state_->policy.session_for(notice_key);
}

}  // namespace glimmerly
