// glimmerly-light-window: the window backend. The tray program starts it
// when its window is first wanted and ends it (by closing the socket on
// file descriptor 3) when the page is released, unless the XEmbed tray icon
// lives here. It holds everything that needs GTK and WebKitGTK: the window,
// the page's view, the tray's pop-up menu and the XEmbed icon. It does what
// the program asks (window_protocol.h) and reports what happens.
//
// It is linked with GTK only. A window shown without a page first draws the
// frame the program sent (the light's state, in the page's colours); WebKit
// is loaded once that frame is out, and the page replaces the frame when it
// has drawn.

#include <unistd.h>

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>

#include "core/error.h"
#include "main_window_gtk.h"
#include "page_assets.h"
#include "page_view.h"
#include "tray_gtk.h"
#include "tray_lamp_art.h"
#include "window_channel.h"
#include "window_protocol.h"

namespace glimmerly::platform {

namespace {

constexpr int kProgramFd = 3;

// Development aid for measurements: with GLIMMERLY_TRACE_PAGE=1 the steps of
// bringing the page up go to standard error with the monotonic clock's time.
bool tracing() {
    const char* trace = std::getenv("GLIMMERLY_TRACE_PAGE");
    return trace != nullptr && std::string_view(trace) == "1";
}

void trace_step(const char* step) {
    std::cerr << "glimmerly-light-window: step " << g_get_monotonic_time() << ' ' << step << '\n';
}

Done open_toolkit(bool automation) {
    // The window draws no GL of its own: the page is drawn by WebKit. GTK's
    // probe for GL visuals at start-up would load the whole GL stack (and
    // the shader compiler of a software renderer) into this process: half a
    // second of every show after a release, and a hundred MiB while shown.
    // A user's own setting stays; so does GL under automation, whose
    // screenshots WebKit takes through it.
    if (!automation) {
        g_setenv("GDK_GL", "disable", FALSE);
    }
    g_set_prgname("glimmerly-light");
    if (!gtk_init_check(nullptr, nullptr)) {
        return fail("cannot open the display");
    }
    // The window's class (WM_CLASS) names the program, as the desktop entry's
    // StartupWMClass does, so docks show our icon for it.
    gdk_set_program_class("glimmerly-light");
    // From the hicolor theme once installed (share/icons/hicolor/*/apps).
    gtk_window_set_default_icon_name("glimmerly-light");
    return {};
}

class WindowBackend {
public:
    explicit WindowBackend(bool automation)
        : automation_(automation),
          trace_(tracing()),
          channel_(kProgramFd, {.frame = [this](Frame frame) { serve(std::move(frame)); },
                                .ended = [this](Error) { g_main_loop_quit(loop_); }}),
          window_({.state_changed = [this](const WindowState& state) { report(Event::window_state, encode_window_state(state)); },
                   .close_requested = [this] { report(Event::close_requested); },
                   .first_frame = [this] { first_frame_drawn(); },
                   .focus_changed = [this](bool focused) { report(Event::focus, encode_flag(focused)); }},
                  std::string(page_background_colour())),
          view_(window_.container(),
                PageWebViewSetup{
                    .automation = automation,
                    .background = std::string(page_background_colour()),
                    .events = {.message = [this](std::string_view text) { report(Event::page_message, text); },
                               .lost = {}},
                    .view_closed = [this] { report(Event::view_closed); },
                    .page_drawn = [this] { page_drawn(); },
                    .trace = trace_ ? std::function<void(const char*)>(trace_step) : nullptr,
                }) {
        actions_.click = [this] { report(Event::tray_click); };
        actions_.menu_item = [this](std::string_view id) { report(Event::menu_item, id); };
    }

    ~WindowBackend() { g_main_loop_unref(loop_); }

    int run() {
        report(Event::ready);
        g_main_loop_run(loop_);
        return 0;
    }

private:
    void report(Event event, std::string_view payload = {}) { channel_.send(encode_frame(event, payload)); }

    void serve(Frame frame) {
        auto message = decode_operation(std::move(frame));
        if (!message) {
            // A newer program's operation: nothing to do with it here.
            return;
        }
        const std::string& payload = message->payload;
        switch (message->kind) {
        case Operation::show:
            if (trace_) {
                trace_step("show");
            }
            window_.show();
            break;
        case Operation::ask_state:
            // Asked of the X server now: the window manager's last change
            // may not have reached this process's event queue yet.
            report(Event::current_state, encode_window_state(window_.state()));
            break;
        case Operation::hide:
            window_.hide();
            break;
        case Operation::minimise:
            window_.minimise();
            break;
        case Operation::load_page:
            // Making the view keeps this process busy for a while: a window
            // just shown draws its first frame (in the page's colour) before.
            // Not under automation, whose session wants the view at once.
            if (window_.awaiting_first_frame() && !automation_) {
                waiting_page_ = payload;
            } else {
                view_.load(payload);
            }
            break;
        case Operation::run_script:
            view_.run_script(payload, {});
            break;
        case Operation::evaluate:
            if (auto evaluation = decode_evaluation(payload)) {
                view_.run_script(evaluation->text, [this, id = evaluation->id](std::optional<std::string> value) {
                    if (value) {
                        report(Event::evaluated, encode_evaluation({id, std::move(*value)}));
                    } else {
                        report(Event::evaluation_failed, encode_id(id));
                    }
                });
            }
            break;
        case Operation::deliver:
            view_.deliver(payload);
            break;
        case Operation::release_page:
            waiting_page_.reset();
            view_.release();
            page_on_screen_ = false;
            break;
        case Operation::first_frame:
            // Only while the page is not on screen: once it is, it says more.
            if (auto picture = decode_first_frame(payload); picture && !page_on_screen_) {
                window_.show_first_frame(std::move(*picture));
            }
            break;
        case Operation::popup_menu:
            if (auto at = decode_point(payload)) {
                popup_tray_gtk_menu_at(menu(), at->x, at->y);
            }
            break;
        case Operation::start_xembed:
            report(Event::xembed_started, encode_flag(start_xembed(payload).has_value()));
            break;
        case Operation::show_xembed:
            if (auto visible = decode_flag(payload); visible && icon_ != nullptr) {
                set_xembed_tray_icon_visible(icon_, *visible);
            }
            break;
        case Operation::set_xembed_tooltip:
            if (icon_ != nullptr) {
                set_xembed_tray_icon_tooltip(icon_, payload);
            }
            break;
        case Operation::set_xembed_lamps:
            if (auto lamps = decode_lamps(payload); lamps && icon_ != nullptr) {
                show_xembed_lamps(*lamps);
            }
            break;
        }
    }

    // The window is on screen: now WebKit, and the page if one waits.
    void first_frame_drawn() {
        if (trace_) {
            // Said once the X server has drawn it, so that a look at the
            // window after this line sees the frame.
            gdk_display_sync(gdk_display_get_default());
            trace_step("first-frame");
        }
        // Once the frame has gone out, not while it is drawn.
        g_idle_add_full(
            G_PRIORITY_LOW,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<WindowBackend*>(data);
                if (auto loaded = self->view_.load_library(); !loaded) {
                    std::cerr << "glimmerly-light-window: " << loaded.error().message << " ("
                              << loaded.error().cause << ")\n";
                    return G_SOURCE_REMOVE;
                }
                if (auto script = std::exchange(self->waiting_page_, std::nullopt)) {
                    self->view_.load(*script);
                }
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void page_drawn() {
        page_on_screen_ = true;
        window_.drop_first_frame();
    }

    Done start_xembed(const std::string& picture_path) {
        if (icon_ != nullptr) {
            return {};
        }
        if (!x11_system_tray_present()) {
            return fail("no X11 system tray");
        }
        GError* error = nullptr;
        GdkPixbuf* picture = gdk_pixbuf_new_from_file(picture_path.c_str(), &error);
        if (picture == nullptr) {
            Error why("cannot load the tray picture " + picture_path, error != nullptr ? error->message : "");
            g_clear_error(&error);
            return std::unexpected(std::move(why));
        }
        icon_ = create_xembed_tray_icon(picture, menu(), actions_);
        fixed_picture_ = picture;
        return {};
    }

    // The lamps, each combination drawn once; the fixed picture for none.
    void show_xembed_lamps(const std::optional<LightFrame>& lamps) {
        if (!lamps) {
            set_xembed_tray_icon_picture(icon_, fixed_picture_);
            return;
        }
        GdkPixbuf*& picture = lamp_pictures_[lamp_bits(*lamps)];
        if (picture == nullptr) {
            picture = xembed_lamp_picture(*lamps, xembed_tray_icon_pixels(icon_));
        }
        set_xembed_tray_icon_picture(icon_, picture);
    }

    GtkWidget* menu() {
        if (menu_ == nullptr) {
            menu_ = build_tray_gtk_menu(actions_);
        }
        return menu_;
    }

    bool automation_;
    bool trace_;
    GMainLoop* loop_ = g_main_loop_new(nullptr, FALSE);
    WindowChannel channel_;
    GtkMainWindow window_;
    PageWebView view_;
    TrayActions actions_;
    GtkWidget* menu_ = nullptr;
    GtkStatusIcon* icon_ = nullptr;
    GdkPixbuf* fixed_picture_ = nullptr;
    std::map<unsigned, GdkPixbuf*> lamp_pictures_;  // by lamp_bits, kept for the life of the process
    std::optional<std::string> waiting_page_;  // the bridge script of a page to load after the first frame
    bool page_on_screen_ = false;  // the view has drawn the page since it was made
};

}  // namespace

}  // namespace glimmerly::platform

int main(int argc, char** argv) {
    using namespace glimmerly::platform;
    bool automation = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--automation") {
            automation = true;
        } else {
            std::cerr << "glimmerly-light-window: unknown option " << argv[i] << "\n"
                      << "usage: glimmerly-light-window [--automation] (started by glimmerly-light)\n";
            return 2;
        }
    }
    if (tracing()) {
        trace_step("backend started");
    }
    // Only the program's socket, never anything else it had open.
    ::close_range(kProgramFd + 1, ~0U, 0);
    if (auto opened = open_toolkit(automation); !opened) {
        std::cerr << "glimmerly-light-window: " << opened.error().message << '\n';
        return 1;
    }
    if (tracing()) {
        trace_step("toolkit open");
    }
    // Lives until the program closes its end of the socket. Ending without
    // tearing the toolkit down: GTK and WebKit do not unload cleanly, and
    // the web processes end with their sockets.
    auto backend = std::make_unique<WindowBackend>(automation);
    const int code = backend->run();
    std::cout.flush();
    std::cerr.flush();
    std::_Exit(code);
}
