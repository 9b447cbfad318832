#pragma once

// What each system gives the Program: its main loop, a window with its page
// view, and a tray. Everything else (the store, the background work, update
// jobs, the page connection, the order in which they start and stop) is the
// Program's and the same everywhere. Main thread only, unless said.

#include <functional>
#include <memory>

#include "core/error.h"
#include "first_frame.h"
#include "idle_page_releaser.h"
#include "main_thread_queue.h"
#include "shell/platform/main_window.h"
#include "shell/platform/page_view.h"
#include "startup.h"
#include "shell/platform/tray.h"

namespace glimmerly {

class PageConnection;

class MainLoop {
public:
    virtual ~MainLoop() = default;
    // Work handed to the main thread from any thread.
    virtual std::shared_ptr<MainThreadQueue> queue() = 0;
    // Timers on the main thread.
    virtual ScheduleTask schedule() = 0;
    // Runs until quit(), or until the system asks the program to end.
    virtual void run() = 0;
    // Makes run() return.
    virtual void quit() = 0;
};

// The window with its page view.
class HostWindow : public MainWindow {
public:
    // Starts what the window needs; `started` hears whether it can be shown
    // (the toolkit opened the display), at once or later.
    virtual void start(std::function<void(Done)> started) = 0;
    // The view the page connection drives; it lives as long as the window.
    virtual PageView& page_view() = 0;
    // The page connection the window tells when it is shown or hidden and
    // hands the view's reports; null before the connection goes.
    virtual void attach_page(PageConnection* page) = 0;
    // The window's close request hides it while this says the tray shows,
    // and minimises it otherwise, so that the user always keeps a way back.
    virtual void follow_tray(std::function<bool()> tray_shown) = 0;
    // After each release of the view (gives freed memory back to the system).
    virtual void page_released() {}
    // What the window draws itself until the page has drawn, asked for each
    // time it is shown without a page.
    virtual void follow_first_frame(std::function<FirstFrame()> current) { (void)current; }
};

class ProgramHost {
public:
    virtual ~ProgramHost() = default;
    virtual MainLoop& main_loop() = 0;
    // One copy per user: true when another copy runs and was asked to show
    // its window; otherwise `show_requested` runs whenever a later start asks.
    virtual bool hand_over_to_running_copy(const ProgramContext& program, std::function<void()> show_requested) = 0;
    // The window, or null where none can be shown (no display): the program
    // then runs with no window and no tray. `quit` asks the program to end
    // (under automation, when the driver ends its session).
    virtual std::unique_ptr<HostWindow> make_window(std::function<void()> quit) = 0;
    // The tray for the window. A failure (a broken installation) stops the
    // start. `settled` runs once the tray knows whether a host shows it: at
    // once, or later where the answer comes from another process; it may run
    // before make_tray returns.
    virtual Result<std::unique_ptr<Tray>> make_tray(TraySetup setup, std::function<void()> settled) = 0;
    // The line that says the program runs without a window.
    virtual std::string_view no_window_notice() const = 0;
};

}  // namespace glimmerly
