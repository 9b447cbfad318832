#pragma once

// The GTK window in the window backend. It does what the program asks and
// reports what happens to it: every change of its state, and the user's
// requests to close it (the program decides what a close does).

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>

#include "shell/platform/main_window.h"
#include "window_protocol.h"

namespace glimmerly::platform {

struct MainWindowReports {
    std::function<void(const WindowState& state)> state_changed;
    std::function<void()> close_requested;
    // The window has drawn its first frame since it was shown.
    std::function<void()> first_frame;
    // The window gained or lost the focus.
    std::function<void(bool focused)> focus_changed;
};

class GtkMainWindow {
public:
    // `background`: a CSS colour the window shows until the page draws.
    GtkMainWindow(MainWindowReports reports, const std::string& background);
    GtkMainWindow(const GtkMainWindow&) = delete;
    GtkMainWindow& operator=(const GtkMainWindow&) = delete;

    // Where the page's view goes: under the window's own first frame while that shows.
    GtkContainer* container() const { return GTK_CONTAINER(overlay_); }

    // Draws `picture` over whatever the window holds, until the page has drawn.
    void show_first_frame(FirstFramePicture picture);
    // The page has drawn: it shows in place of the frame, in one step.
    void drop_first_frame();
    bool showing_first_frame() const { return gtk_widget_get_visible(frame_area_) != FALSE; }

    void show();
    void hide();
    void minimise();
    // As the window system has it now, asked of the X server where it can be.
    WindowState state() const;
    // Shown, but not drawn yet.
    bool awaiting_first_frame() const { return awaiting_first_frame_; }

private:
    GdkWindow* x11_window() const;
    // Reports the state when it differs from the last one reported.
    void report_state();
    void report_state_now();
    void follow_current_desktop();
    static gboolean on_close_request(GtkWidget*, GdkEvent*, gpointer data);
    static gboolean on_window_event(GtkWidget*, GdkEvent*, gpointer data);
    static void on_visibility(GtkWidget*, gpointer data);
    static gboolean on_draw(GtkWidget*, cairo_t*, gpointer data);
    static gboolean on_draw_first_frame(GtkWidget*, cairo_t*, gpointer data);
    static void on_after_first_paint(GdkFrameClock* clock, gpointer data);
    static void on_active(GObject*, GParamSpec*, gpointer data);
    static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data);

    GtkWindow* window_;
    GtkWidget* overlay_;
    GtkWidget* frame_area_;
    std::optional<FirstFramePicture> first_frame_;
    MainWindowReports reports_;
    WindowState reported_;
    guint report_source_ = 0;
    bool awaiting_first_frame_ = false;
    gulong after_paint_ = 0;
};

}  // namespace glimmerly::platform
