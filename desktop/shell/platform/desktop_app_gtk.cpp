#include <csignal>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <glib-unix.h>
#include <gtk/gtk.h>

#include "desktop_app.h"
#include "main_thread.h"
#include "autostart.h"
#include "main_window.h"
#include "tray.h"
#include "webview_gtk.h"

namespace glimmerly::platform {

namespace {

constexpr int kWidth = 1120;
constexpr int kHeight = 760;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 680;

class GtkMainWindow final : public MainWindow {
public:
    explicit GtkMainWindow(GtkWidget* content) : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))) {
        gtk_window_set_title(window_, "Glimmerly Light");
        gtk_window_set_role(window_, "main");
        gtk_widget_set_name(GTK_WIDGET(window_), "main");
        gtk_window_set_default_size(window_, kWidth, kHeight);
        GdkGeometry geometry{};
        geometry.min_width = kMinWidth;
        geometry.min_height = kMinHeight;
        gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
        gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
        gtk_container_add(GTK_CONTAINER(window_), content);
        gtk_widget_show(content);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_close_request), this);
    }

    void show() override {
        gtk_widget_show(GTK_WIDGET(window_));
        gtk_window_deiconify(window_);
        gtk_window_present(window_);
    }

    void hide() override { gtk_widget_hide(GTK_WIDGET(window_)); }

    bool is_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }

    void set_close_hides(bool hides) override { close_hides_ = hides; }

private:
    // The window is never destroyed: the page keeps its state while hidden.
    static gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
        auto* self = static_cast<GtkMainWindow*>(data);
        if (self->close_hides_) {
            self->hide();
        } else {
            gtk_window_iconify(self->window_);
        }
        return TRUE;
    }

    GtkWindow* window_;
    bool close_hides_ = true;
};

bool display_named() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
}

gboolean on_termination_request(gpointer) { quit_application(0); }

void on_view_closed(WebKitWebView*, gpointer) {
    // Only reached under automation: the driver ending its session ends the program.
    quit_application(0);
}

}  // namespace

std::string_view no_window_notice() { return "glimmerly-light: no display; running without a window\n"; }

std::optional<int> run_desktop(const ProgramContext& program, const DesktopOptions& options) {
    if (!display_named() || !gtk_init_check(nullptr, nullptr)) {
        return std::nullopt;
    }
    g_set_prgname("glimmerly-light");
    g_set_application_name("Glimmerly Light");
    // From the hicolor theme once installed (share/icons/hicolor/*/apps).
    gtk_window_set_default_icon_name("glimmerly-light");

    // The same requests that end the program without a window end it here.
    g_unix_signal_add(SIGINT, on_termination_request, nullptr);
    g_unix_signal_add(SIGTERM, on_termination_request, nullptr);

    // Everything below lives as long as the program.
    auto queue = make_main_thread_queue();
    PageView page = create_page_view(queue, options.automation);
    if (options.automation) {
        g_signal_connect(page.view, "close", G_CALLBACK(on_view_closed), nullptr);
    }
    auto* window = new GtkMainWindow(GTK_WIDGET(page.view));

    start_page(page, std::make_shared<const CommandTable>(program_commands(program, page.channel)));

    auto* autostart = make_autostart().release();
    const TrayBuilder build_tray = [&](MainWindow& main_window) {
        return setup_tray(main_window, *autostart, program.resource_folder.value_or(std::filesystem::path()));
    };
    if (auto done = run_setup_step(*window, build_tray, program, page.channel); !done) {
        std::cerr << "glimmerly-light: " << done.error().message << '\n';
        return 1;
    }
    gtk_main();
    return 0;
}

}  // namespace glimmerly::platform
