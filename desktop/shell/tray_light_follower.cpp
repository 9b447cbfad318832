#include "tray_light_follower.h"

#include <chrono>
#include <exception>
#include <utility>

#include "tray_lamp_frames.h"

namespace glimmerly {

namespace {

using Clock = std::chrono::steady_clock;

// What the light plays: nothing while the icon keeps its fixed picture.
using LightView = std::optional<std::pair<AgentState, std::optional<DeviceAnimation>>>;

LightView light_view(const AppStatus& status) {
    if (!status.config->tray_icon_follows_light) {
        return std::nullopt;
    }
    const auto& animations = status.config->device_animation_config.animations;
    const auto it = animations.find(std::string(agent_state_text(status.state)));
    std::optional<DeviceAnimation> animation;
    if (it != animations.end()) {
        animation = it->second;
    }
    return std::pair{status.state, std::move(animation)};
}

}  // namespace

struct TrayLightFollower::State {
    ScheduleTask schedule;
    Show show;
    bool open = true;
    // Since the first view: the fixed picture counts as told only once asked for.
    bool told = false;
    std::optional<LightFrame> shown;
    std::optional<DeviceAnimation> playing;
    Clock::time_point since;
    std::function<void()> cancel_step;
    std::weak_ptr<State> self;

    void tell(const std::optional<LightFrame>& lamps) {
        if (told && lamps == shown) {
            return;
        }
        told = true;
        shown = lamps;
        show(lamps);
    }

    void cancel() {
        if (cancel_step) {
            std::exchange(cancel_step, {})();
        }
    }

    void follow(const LightView& view) {
        cancel();
        if (!view) {
            playing.reset();
            tell(std::nullopt);
            return;
        }
        // A new state starts its animation from the beginning, as the light does.
        playing = view->second;
        since = Clock::now();
        step();
    }

    void step() {
        if (!playing) {
            // No animation for this state: the lamps are dark.
            tell(LightFrame{});
            return;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
        const TrayLampSample sample = tray_lamps_at(*playing, elapsed);
        tell(sample.lamps);
        if (!sample.next_change) {
            return;
        }
        std::weak_ptr<State> weak = self;
        cancel_step = schedule(std::max(*sample.next_change - elapsed, std::chrono::milliseconds{1}), [weak] {
            if (auto state = weak.lock(); state && state->open) {
                state->cancel_step = {};
                state->step();
            }
        });
    }
};

TrayLightFollower::TrayLightFollower(std::shared_ptr<const AppRuntime> runtime,
                                     std::shared_ptr<MainThreadQueue> queue, ScheduleTask schedule, Show show)
    : state_([&] {
          auto state = std::make_shared<State>();
          state->schedule = std::move(schedule);
          state->show = std::move(show);
          state->self = state;
          return state;
      }()),
      thread_([runtime = std::move(runtime), queue = std::move(queue),
               weak = std::weak_ptr<State>(state_)](std::stop_token stop) {
          std::optional<LightView> handed;
          while (!stop.stop_requested()) {
              // The generation before the snapshot: a change in between wakes us again.
              const auto seen = runtime->changes().generation();
              try {
                  LightView view = light_view(runtime->snapshot(StatusDetail::light_only));
                  if (view != handed) {
                      handed = view;
                      queue->post([weak, view = std::move(view)] {
                          if (auto state = weak.lock(); state && state->open) {
                              state->follow(view);
                          }
                      });
                  }
              } catch (const std::exception&) {
                  // Out of memory for the snapshot: this pass is skipped.
              }
              runtime->changes().wait_for_change(seen, std::chrono::minutes(10), stop);
          }
      }) {}

TrayLightFollower::~TrayLightFollower() {
    state_->open = false;
    state_->cancel();
}

}  // namespace glimmerly
