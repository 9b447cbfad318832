#pragma once

// Tells the desktop when a followed session enters a state the user chose
// (desktop_notice_policy.h has the rules). A thread of its own sleeps on the
// store's change signal and hands each new view of the sessions to the main
// thread, where the policy runs with the host's timers and asks the window
// whether the user is looking at it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_runtime.h"
#include "core/owned_thread.h"
#include "desktop_notice_policy.h"
#include "idle_page_releaser.h"
#include "main_thread_queue.h"

namespace glimmerly {

// The page event that brings a session into view: {"key": <session_notice_key>}.
inline constexpr std::string_view kRevealSessionEvent = "revealSession";

// kNoticeGap, or GLIMMERLY_NOTICE_GAP_MS when set (a development aid for
// tests, which cannot wait half a minute for a second notice).
std::chrono::milliseconds notice_gap();

struct DesktopNotifierSetup {
    std::shared_ptr<const AppRuntime> runtime;
    std::shared_ptr<MainThreadQueue> queue;
    ScheduleTask schedule;
    // Main thread: whether the window is shown and has the focus.
    std::function<bool()> looking;
    // Main thread: shows one notice.
    std::function<void(const DesktopNotice&)> notify;
    std::chrono::milliseconds gap = kNoticeGap;
};

class DesktopNotifier {
public:
    // Starts following at once. Main thread.
    explicit DesktopNotifier(DesktopNotifierSetup setup);
    // Stops the thread and waits for it; nothing is shown after. Main thread.
    ~DesktopNotifier();
    DesktopNotifier(const DesktopNotifier&) = delete;
    DesktopNotifier& operator=(const DesktopNotifier&) = delete;

    // Main thread: the session a clicked notice stands for.
    std::optional<std::string> session_for(const std::string& notice_key) const;

private:
    struct State;
    std::shared_ptr<State> state_;
    OwnedThread thread_;
};

}  // namespace glimmerly
