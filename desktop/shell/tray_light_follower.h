#pragma once

// Keeps the tray's picture in step with the light when the user wants the
// icon to be the light (trayIconFollowsLight). A thread of its own sleeps on
// the store's change signal and hands the main thread what the light plays
// now; the main thread steps through a cycle's frames with the host's timers
// and tells the tray only when the lamps change.

#include <functional>
#include <memory>
#include <optional>

#include "core/app_runtime.h"
#include "core/owned_thread.h"
#include "idle_page_releaser.h"
#include "main_thread_queue.h"

namespace glimmerly {

class TrayLightFollower {
public:
    // Main thread: the lamps to show, or nothing for the fixed picture.
    using Show = std::function<void(const std::optional<LightFrame>& lamps)>;

    // Starts following at once. Main thread.
    TrayLightFollower(std::shared_ptr<const AppRuntime> runtime, std::shared_ptr<MainThreadQueue> queue,
                      ScheduleTask schedule, Show show);
    // Stops the thread and waits for it; the tray is told nothing after. Main thread.
    ~TrayLightFollower();
    TrayLightFollower(const TrayLightFollower&) = delete;
    TrayLightFollower& operator=(const TrayLightFollower&) = delete;

private:
    struct State;
    std::shared_ptr<State> state_;
    OwnedThread thread_;
};

}  // namespace glimmerly
