#include "program.h"

#include <iostream>
#include <utility>

#include "core/event_sink.h"
#include "integrations/legacy_migration.h"
#include "mqtt/platform/host_name.h"
#include "stop_watchdog.h"
#if GLIMMERLY_WITH_UPDATER
#include "updater_commands.h"
#endif

namespace glimmerly {

Program::Program(ProgramHost& host, ProgramContext context)
    : host_(host), context_(std::move(context)), queue_(host.main_loop().queue()) {}

Program::~Program() { stop(); }

// The start order, the same on every system:
//   1. the window (none without a display), and one copy per user;
//   2. once the window can be shown: the page connection with the page's
//      commands and the update jobs;
//   3. the tray;
//   4. the window shown;
//   5. the background work (hook migration, service, watchers, light drivers),
//      then the MQTT link;
//   6. the tray's tooltip following the sessions, its picture following the
//      light, and the desktop's notices.
// Without a window, only 5.
int Program::run() {
    window_ = host_.make_window([this] { quit(0); });
    if (host_.hand_over_to_running_copy(context_, [this] {
            if (window_) {
                window_->show();
            }
        })) {
        window_.reset();
        return 0;
    }
    // Before anything reads the installed files.
    recover_interrupted_update(context_);
    if (window_) {
        window_->start([this](Done started) { window_started(std::move(started)); });
    } else {
        run_without_window();
    }
    host_.main_loop().run();
    stop();
    return exit_code_;
}

void Program::quit(int code) {
    queue_->post([this, code] {
        exit_code_ = code;
        host_.main_loop().quit();
    });
}

void Program::window_started(Done started) {
    if (!started) {
        std::cerr << "glimmerly-light: " << started.error().message << '\n';
        run_without_window();
        return;
    }
    page_ = std::make_unique<PageConnection>(window_->page_view(), queue_, host_.main_loop().schedule(),
                                             IdlePageReleaserOptions{
                                                 .release_delay = view_release_delay(),
                                                 .capture_timeout = kViewStateTimeout,
                                                 .keep_view = [this] { return update_in_progress(context_); },
                                                 .released = [this] { window_->page_released(); },
                                             });
    window_->attach_page(page_.get());
    jobs_ = std::make_unique<JobRunner>();
    page_->set_commands(std::make_shared<const CommandTable>(commands(page_->channel())));
    // A missing or unreadable tray picture (a broken installation) fails the
    // start; a desktop without any tray host does not.
    auto tray = host_.make_tray(TraySetup{.window = *window_,
                                          .autostart = nullptr,
                                          .resource_folder = context_.resource_folder.value_or(std::filesystem::path()),
                                          .quit = [this] { quit(0); },
                                          .notice_clicked = [this](const std::string& key) { notice_clicked(key); }},
                                [this] { tray_settled(); });
    if (!tray) {
        std::cerr << "glimmerly-light: " << tray.error().message << '\n';
        quit(1);
        return;
    }
    tray_ = std::move(*tray);
    window_->follow_tray([this] { return tray_ != nullptr && tray_->shown(); });
    window_->follow_first_frame([this] { return first_frame_of(context_.runtime->snapshot()); });
    if (tray_settled_) {
        tray_settled_ = false;
        tray_settled();
    }
}

void Program::tray_settled() {
    // Once only, and not before the tray is ours (it may settle inside make_tray).
    if (stopped_ || tray_settled_) {
        return;
    }
    tray_settled_ = true;
    if (!tray_) {
        return;
    }
    if (!tray_->shown()) {
        std::cerr << kNoTrayHostNotice << '\n';
    }
    // Shown, restored and focused at every start.
    window_->show();
    start_background(page_->channel());
    tooltip_ = std::make_unique<TrayTooltipFollower>(context_.runtime, queue_, [this](const std::string& text) {
        if (tray_) {
            tray_->set_tooltip(text);
        }
    });
    tray_light_ = std::make_unique<TrayLightFollower>(context_.runtime, queue_, host_.main_loop().schedule(),
                                                      [this](const std::optional<LightFrame>& lamps) {
                                                          if (tray_) {
                                                              tray_->show_lamps(lamps);
                                                          }
                                                      });
    notifier_ = std::make_unique<DesktopNotifier>(DesktopNotifierSetup{
        .runtime = context_.runtime,
        .queue = queue_,
        .schedule = host_.main_loop().schedule(),
        .looking = [this] { return window_ != nullptr && window_->focused(); },
        .notify =
            [this](const DesktopNotice& notice) {
                if (tray_) {
                    tray_->notify(notice);
                }
            },
        .gap = notice_gap(),
    });
}

// The window, with the session the notice stood for in view.
void Program::notice_clicked(const std::string& key) {
    if (!window_) {
        return;
    }
    window_->show();
    if (!notifier_ || !page_) {
        return;
    }
    if (const auto session = notifier_->session_for(key)) {
        page_->channel()->emit_request(kRevealSessionEvent, nlohmann::ordered_json{{"key", *session}});
    }
}

void Program::run_without_window() {
    std::cerr << host_.no_window_notice();
    start_background(std::make_shared<NullEventSink>());
}

void Program::start_background(std::shared_ptr<EventSink> app) {
    // Finished before any hook can reach the service.
    migrate_legacy_hook_configs(context_.home, context_.resource_folder, std::cerr);
    background_.start(BackgroundSetup{
        .runtime = context_.runtime,
        .app = app,
        .home = context_.home,
        .service_port = context_.service_port,
    });
    mqtt_ = start_mqtt_link(MqttLinkSetup{
        .runtime = context_.runtime,
        .app = app,
        .host_name = platform::host_name,
    });
}

CommandTable Program::commands(std::shared_ptr<EventSink> app) {
    CommandTable table = desktop_commands(CommandContext{
        .runtime = context_.runtime,
        .app = std::move(app),
        .home = context_.home,
        .resource_folder = context_.resource_folder,
        .list_devices = background_.device_lister(),
        .run_blocking = background_.scan_runner(),
    });
#if GLIMMERLY_WITH_UPDATER
    // The updater's calls replace the placeholders that refuse.
    if (context_.updater) {
        add_updater_commands(table, context_.updater, *jobs_, [this] { quit(0); });
    }
#endif
    return table;
}

void Program::stop() {
    if (std::exchange(stopped_, true)) {
        return;
    }
    const StopWatchdog watchdog(kStopLimit, exit_code_);
    // Every thread is asked first, so that the joins below overlap their endings.
    background_.request_stop();
    if (mqtt_) {
        mqtt_->request_stop();
    }
    if (jobs_) {
        jobs_->request_stop();
    }
    // Then the reverse of the start order.
    notifier_.reset();
    tray_light_.reset();
    tooltip_.reset();
    mqtt_.reset();
    background_.stop();
    if (jobs_) {
        jobs_->stop();
    }
    tray_.reset();
    if (window_) {
        window_->attach_page(nullptr);
    }
    // The page's commands hold the jobs: the table goes with the connection first.
    page_.reset();
    jobs_.reset();
    window_.reset();
}

}  // namespace glimmerly
