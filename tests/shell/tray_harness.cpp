// A plain GTK window with the real tray, for the tray's end-to-end tests
// until they can drive glimmerly-light itself. Prints "tray: <host>" once
// the tray is up and the window is shown.
// Usage: glimmerly-tray-harness [resource-folder]

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "autostart.h"
#include "platform/resource_folder.h"
#include "tray.h"

namespace glimmerly {

// Flushes both standard streams before _Exit, because _Exit skips stdio flushing and atexit
// handlers, and buffered output such as the "tray:" line could otherwise be lost.
[[noreturn]] void quit_application(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

namespace {

class HarnessWindow final : public MainWindow {
public:
    // The delete-event handler gets this as its user data, so the HarnessWindow must outlive its
    // GTK window; main keeps it static.
    HarnessWindow() : window_(gtk_window_new(GTK_WINDOW_TOPLEVEL)) {
        gtk_window_set_title(GTK_WINDOW(window_), "Glimmerly Light");
        gtk_window_set_default_size(GTK_WINDOW(window_), 480, 320);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    }
    void show() override {
        gtk_widget_show_all(window_);
        gtk_window_deiconify(GTK_WINDOW(window_));
        gtk_window_present(GTK_WINDOW(window_));
    }
    void hide() override { gtk_widget_hide(window_); }
    bool is_visible() const override { return gtk_widget_get_visible(window_) != FALSE; }
    void set_close_hides(bool hides) override { close_hides_ = hides; }

private:
    // Returning TRUE stops GTK's default handling, so closing never destroys the window: it hides
    // when a tray can bring it back, and otherwise iconifies.
    static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
        if (static_cast<HarnessWindow*>(data)->close_hides_) {
            gtk_widget_hide(widget);
        } else {
            gtk_window_iconify(GTK_WINDOW(widget));
        }
        return TRUE;
    }
    GtkWidget* window_;
    // Hiding is the default until main sets this from the tray host, before the window is shown.
    bool close_hides_ = true;
};

const char* host_name(TrayHost host) {
    switch (host) {
        case TrayHost::status_notifier: return "status_notifier";
        case TrayHost::xembed: return "xembed";
        case TrayHost::none: return "none";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

}  // namespace
}  // namespace glimmerly

int main(int argc, char** argv) {
    using namespace glimmerly;
    // Exit code 2 means no display; 1 means the tray setup failed.
    if (!gtk_init_check(&argc, &argv)) {
        std::cerr << "no display\n";
        return 2;
    }
    // A folder given as the first argument wins; otherwise the platform's folder is used, or an
    // empty path if it has none.
    const std::filesystem::path resources =
        argc > 1 ? std::filesystem::path(argv[1]) : platform::resource_folder().value_or(std::filesystem::path());
    // Static, so that both stay alive for the whole run, since setup_tray is given them and the
    // delete handler holds a pointer to window.
    static HarnessWindow window;
    static auto autostart = make_autostart();
    auto host = setup_tray(window, *autostart, resources);
    if (!host) {
        std::cerr << "tray failed: " << host.error().message << '\n';
        return 1;
    }
    if (*host == TrayHost::none) {
        std::cerr << kNoTrayHostNotice << '\n';
    }
    // With no tray host, a hidden window could not be brought back, so closing iconifies it
    // instead.
    window.set_close_hides(*host != TrayHost::none);
    window.show();
    // std::endl flushes, so a test reading stdout sees the line as soon as the window is up.
    std::cout << "tray: " << host_name(*host) << std::endl;
    gtk_main();
    return 0;
}
