#pragma once

// The whole program, the same on every system: it owns the store, the
// background work, the update jobs, the page connection, the window and the
// tray, starts them in one written order and stops them in the reverse one
// (every stop request first, then the joins). A system gives only a host
// (platform/program_host.h); without a display it is the same program with
// no window and no tray.

#include <chrono>
#include <memory>

#include "background_work.h"
#include "commands.h"
#include "job_runner.h"
#include "mqtt/mqtt_link.h"
#include "page_connection.h"
#include "platform/program_host.h"
#include "startup.h"
#include "shell/platform/tray.h"
#include "desktop_notifier.h"
#include "tray_light_follower.h"
#include "tray_tooltip_follower.h"

namespace glimmerly {

// How long the orderly stop may take before the process is ended at once.
inline constexpr std::chrono::milliseconds kStopLimit{5'000};

class Program {
public:
    // Nothing starts before run(). `host` outlives the program.
    Program(ProgramHost& host, ProgramContext context);
    // Stops whatever still runs.
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    // Main thread: starts everything, runs the main loop until the program
    // is asked to end, stops everything and gives the exit code.
    int run();

    // Any thread: asks the program to end with `code`; run() then returns.
    void quit(int code = 0);

    // The port the local service listens on; 0 while it does not.
    std::uint16_t service_port() const { return background_.service_port(); }

private:
    void window_started(Done started);
    void tray_settled();
    void notice_clicked(const std::string& key);
    void run_without_window();
    void start_background(std::shared_ptr<EventSink> app);
    CommandTable commands(std::shared_ptr<EventSink> app);
    void stop();

    ProgramHost& host_;
    ProgramContext context_;
    std::shared_ptr<MainThreadQueue> queue_;
    int exit_code_ = 0;
    bool stopped_ = false;
    bool tray_settled_ = false;

    // In the order they start; stop() takes them down in the reverse one.
    std::unique_ptr<JobRunner> jobs_;
    std::unique_ptr<HostWindow> window_;
    std::unique_ptr<PageConnection> page_;
    std::unique_ptr<Tray> tray_;
    BackgroundWork background_;
    std::unique_ptr<MqttLink> mqtt_;
    std::unique_ptr<TrayTooltipFollower> tooltip_;
    std::unique_ptr<TrayLightFollower> tray_light_;
    std::unique_ptr<DesktopNotifier> notifier_;
};

}  // namespace glimmerly
