// The Linux host of the Program: a plain GLib main loop, the tray, and the
// window; the window (GTK and WebKitGTK) lives in the window backend,
// a program of its own started when the window is first needed and ended
// once the window has stayed hidden for a while (see
// window_backend_client.h and idle_page_releaser.h).

#include <malloc.h>

#include <glib-unix.h>
#include <glib.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "first_frame.h"
#include "platform/desktop_app.h"
#include "platform/program_host.h"
#include "platform/main_thread.h"
#include "shell/platform/main_window.h"
#include "backend_page_view.h"
#include "page_connection.h"
#include "platform/single_instance.h"
#include "platform/termination.h"
#include "tray_menu.h"
#include "tray_toolkit.h"
#include "window_backend_client.h"

namespace glimmerly::platform {

namespace {

bool display_named() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

ScheduleTask glib_schedule() {
    return [](std::chrono::milliseconds delay, std::function<void()> task) -> std::function<void()> {
        struct Pending {
            std::function<void()> task;
            guint id = 0;
        };
        auto pending = std::make_shared<Pending>();
        pending->task = std::move(task);
        auto* keep = new std::shared_ptr<Pending>(pending);
        pending->id = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                auto& p = *static_cast<std::shared_ptr<Pending>*>(data);
                p->id = 0;
                auto task = std::move(p->task);
                task();
                return G_SOURCE_REMOVE;
            },
            keep, [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
        return [pending] {
            if (pending->id != 0) {
                g_source_remove(std::exchange(pending->id, 0));
            }
        };
    };
}

// The window: a GTK window in the window backend, started on the first
// show and ended with each release of the page (unless the tray's XEmbed
// icon lives there). What a close request does is decided here, and only here.
class HostedMainWindow final : public HostWindow {
public:
    HostedMainWindow(bool automation, std::function<void()> quit)
        : quit_(std::move(quit)), backend_(automation, backend_events()), view_(backend_) {}

    ~HostedMainWindow() override { cancel_head_start(); }

    void start(std::function<void(Done)> started) override {
        backend_.start([started = std::move(started)](Done done) {
            if (done) {
                g_set_application_name("Glimmerly Light");
            }
            started(std::move(done));
        });
    }

    PageView& page_view() override { return view_; }

    void attach_page(PageConnection* page) override {
        page_ = page;
        view_.set_events(page != nullptr ? page->view_events() : PageViewEvents{});
    }

    void follow_tray(std::function<bool()> tray_shown) override { tray_shown_ = std::move(tray_shown); }

    void follow_first_frame(std::function<FirstFrame()> current) override { first_frame_ = std::move(current); }

    // What the view freed goes back to the system, not to the heap's free lists.
    void page_released() override { malloc_trim(0); }

    void show() override {
        if (!display_named()) {
            return;
        }
        cancel_head_start();
        // The window first, then its page (after a release): the window
        // appears at once with a frame of its own (the light's state in the
        // page's colours) while the backend loads WebKit and makes the view.
        if (first_frame_ && (page_ == nullptr || !page_->has_view())) {
            backend_.start();
            backend_.send(Operation::first_frame,
                          encode_first_frame({.frame = first_frame_(), .colours = first_frame_colours()}));
        }
        backend_.show();
        if (page_ != nullptr) {
            page_->window_shown();
        }
    }

    void hide() override {
        if (!backend_.running()) {
            return;
        }
        backend_.hide();
        if (page_ != nullptr) {
            page_->window_hidden();
        }
    }

    // The backend process comes up while the tray's click is still on its
    // way; a head start that no show follows is let go after the release delay.
    void head_start() override {
        if (!display_named() || backend_.running()) {
            return;
        }
        backend_.start();
        head_start_ends_ = schedule_(view_release_delay(), [this] {
            head_start_ends_ = {};
            if (!window_shown(backend_.state()) && (page_ == nullptr || !page_->has_view())) {
                backend_.release_page();
            }
        });
    }

    WindowState state() const override { return backend_.state(); }
    bool focused() const override { return window_shown(backend_.state()) && backend_.focused(); }
    void ask_state(std::function<void(WindowState)> answer) override { backend_.ask_state(std::move(answer)); }

    TrayToolkit tray_toolkit() { return backend_.tray_toolkit(); }

private:
    WindowBackendEvents backend_events() {
        return WindowBackendEvents{
            // With a tray the window hides; without one it minimises, so that
            // the user always keeps a way back to it.
            .close_requested =
                [this] {
                    if (tray_shown_ && tray_shown_()) {
                        hide();
                    } else {
                        backend_.minimise();
                    }
                },
            // Only reached under automation: the driver ending its session ends the program.
            .view_closed = [this] { quit_(); },
        };
    }

    void cancel_head_start() {
        if (head_start_ends_) {
            std::exchange(head_start_ends_, {})();
        }
    }

    std::function<void()> quit_;
    std::function<bool()> tray_shown_;
    std::function<FirstFrame()> first_frame_;
    ScheduleTask schedule_ = glib_schedule();
    std::function<void()> head_start_ends_;  // cancels the end of a head start
    WindowBackendClient backend_;
    BackendPageView view_;
    PageConnection* page_ = nullptr;
};

// GLib's default main context, run by the program's own loop.
class GlibMainLoop final : public MainLoop {
public:
    GlibMainLoop() : loop_(g_main_loop_new(nullptr, FALSE)), queue_(make_main_thread_queue()) {}
    ~GlibMainLoop() override {
        for (const guint source : {termination_, interrupt_}) {
            if (source != 0) {
                g_source_remove(source);
            }
        }
        g_main_loop_unref(loop_);
    }
    GlibMainLoop(const GlibMainLoop&) = delete;
    GlibMainLoop& operator=(const GlibMainLoop&) = delete;

    std::shared_ptr<MainThreadQueue> queue() override { return queue_; }
    ScheduleTask schedule() override { return glib_schedule(); }

    void run() override {
        // The same requests that end the program without a window end it here.
        // The handler has been in place since before the service announced
        // itself, so a request that came in before this loop ran is still
        // waiting in its pipe.
        if (termination_ == 0) {
            const auto ended = [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_CONTINUE;
            };
            if (const int fd = termination_fd(); fd >= 0) {
                termination_ = g_unix_fd_add(
                    fd, G_IO_IN, [](int, GIOCondition, gpointer loop) -> gboolean {
                        g_main_loop_quit(static_cast<GMainLoop*>(loop));
                        return G_SOURCE_CONTINUE;
                    },
                    loop_);
            } else {
                termination_ = g_unix_signal_add(SIGTERM, ended, loop_);
                interrupt_ = g_unix_signal_add(SIGINT, ended, loop_);
            }
        }
        g_main_loop_run(loop_);
    }

    void quit() override { g_main_loop_quit(loop_); }

private:
    GMainLoop* loop_;
    std::shared_ptr<MainThreadQueue> queue_;
    guint termination_ = 0;
    guint interrupt_ = 0;
};

class LinuxHost final : public ProgramHost {
public:
    explicit LinuxHost(const DesktopOptions& options) : options_(options) {}

    MainLoop& main_loop() override { return loop_; }

    bool hand_over_to_running_copy(const ProgramContext& program, std::function<void()> show_requested) override {
        return platform::hand_over_to_running_copy(program, std::move(show_requested));
    }

    std::unique_ptr<HostWindow> make_window(std::function<void()> quit) override {
        // Without a display no GUI library is loaded at all.
        if (!display_named()) {
            return nullptr;
        }
        auto window = std::make_unique<HostedMainWindow>(options_.automation, std::move(quit));
        window_ = window.get();
        return window;
    }

    Result<std::unique_ptr<Tray>> make_tray(TraySetup setup, std::function<void()> settled) override {
        TrayToolkit toolkit = window_ != nullptr ? window_->tray_toolkit() : TrayToolkit{};
        return make_tray_with_toolkit(std::move(setup), std::move(toolkit), std::move(settled));
    }

    std::string_view no_window_notice() const override {
        return "glimmerly-light: no display; running without a window\n";
    }

private:
    DesktopOptions options_;
    GlibMainLoop loop_;
    // The window the tray's toolkit parts live in; the program owns it.
    HostedMainWindow* window_ = nullptr;
};

}  // namespace

std::unique_ptr<ProgramHost> make_program_host(const DesktopOptions& options) {
    // Before the toolkit reads it: the window's name and class follow it.
    g_set_prgname("glimmerly-light");
    return std::make_unique<LinuxHost>(options);
}

}  // namespace glimmerly::platform
