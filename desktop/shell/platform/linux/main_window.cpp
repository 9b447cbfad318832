// The GTK window of glimmerly-light-window (see main_window_gtk.h).

#include "main_window_gtk.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <utility>

#include "first_frame_art.h"

namespace glimmerly::platform {

namespace {

constexpr guint32 kAllDesktops = 0xFFFFFFFF;  // a window on every desktop (sticky)

// ICCCM's WM_STATE, which the window manager sets to IconicState when it minimises the window.
bool iconic(GdkWindow* window) {
    GdkDisplay* gdk_display = gdk_window_get_display(window);
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
    const Atom wm_state = gdk_x11_get_xatom_by_name_for_display(gdk_display, "WM_STATE");
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long left = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gdk_display);
    const int status = XGetWindowProperty(display, GDK_WINDOW_XID(window), wm_state, 0, 2, False, wm_state, &type,
                                          &format, &count, &left, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    bool result = false;
    if (status == Success && data != nullptr) {
        result = format == 32 && count >= 1 && reinterpret_cast<const long*>(data)[0] == IconicState;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return result;
}

// Whether the X server shows the window. A window manager unmaps a window
// it minimises (ICCCM) and may do so before it sets WM_STATE.
bool viewable(GdkWindow* window) {
    GdkDisplay* gdk_display = gdk_window_get_display(window);
    XWindowAttributes attributes{};
    gdk_x11_display_error_trap_push(gdk_display);
    const Status status = XGetWindowAttributes(GDK_DISPLAY_XDISPLAY(gdk_display), GDK_WINDOW_XID(window), &attributes);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
    return status == 0 || attributes.map_state == IsViewable;
}

// A withdrawn window names the desktop it wants to be mapped on in its own
// _NET_WM_DESKTOP (EWMH); a window manager may have left the old one there.
void ask_for_current_desktop(GdkWindow* window) {
    GdkScreen* screen = gdk_window_get_screen(window);
    if (!gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_DESKTOP")) ||
        gdk_x11_window_get_desktop(window) == kAllDesktops) {
        return;
    }
    GdkDisplay* gdk_display = gdk_window_get_display(window);
    const long desktop = gdk_x11_screen_get_current_desktop(screen);
    gdk_x11_display_error_trap_push(gdk_display);
    XChangeProperty(GDK_DISPLAY_XDISPLAY(gdk_display), GDK_WINDOW_XID(window),
                    gdk_x11_get_xatom_by_name_for_display(gdk_display, "_NET_WM_DESKTOP"), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

bool same_state(const WindowState& a, const WindowState& b) {
    return a.visible == b.visible && a.minimised == b.minimised && a.on_current_desktop == b.on_current_desktop;
}

}  // namespace

GtkMainWindow::GtkMainWindow(MainWindowReports reports, const std::string& background)
    : window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      overlay_(gtk_overlay_new()),
      frame_area_(gtk_drawing_area_new()),
      reports_(std::move(reports)) {
    gtk_window_set_title(window_, "Glimmerly Light");
    gtk_window_set_role(window_, "main");
    gtk_widget_set_name(GTK_WIDGET(window_), "main");
    gtk_window_set_default_size(window_, kWidth, kHeight);
    GdkGeometry geometry{};
    geometry.min_width = kMinWidth;
    geometry.min_height = kMinHeight;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(window_, GTK_WIN_POS_CENTER);

    // The first frame, before the page draws, in the page's own background.
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window#main { background-color: " + background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);

    // The page's view below, the window's own first frame above it: the view
    // draws unseen until the page is on screen, then the frame goes.
    gtk_container_add(GTK_CONTAINER(window_), overlay_);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), frame_area_);
    g_signal_connect(frame_area_, "draw", G_CALLBACK(on_draw_first_frame), this);
    gtk_widget_show(overlay_);

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_close_request), this);
    // Every change the program may need to know of: shown or hidden, mapped
    // or not (minimised, or left on another desktop), its state and its
    // desktop (properties the window manager sets).
    gtk_widget_add_events(GTK_WIDGET(window_), GDK_PROPERTY_CHANGE_MASK | GDK_STRUCTURE_MASK);
    for (const char* signal : {"window-state-event", "map-event", "unmap-event", "property-notify-event"}) {
        g_signal_connect(window_, signal, G_CALLBACK(on_window_event), this);
    }
    g_signal_connect_after(window_, "draw", G_CALLBACK(on_draw), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
    g_signal_connect_after(window_, "show", G_CALLBACK(on_visibility), this);
    g_signal_connect_after(window_, "hide", G_CALLBACK(on_visibility), this);
    follow_current_desktop();
}

void GtkMainWindow::show() {
    const bool hidden = gtk_widget_get_visible(GTK_WIDGET(window_)) == FALSE;
    const bool elsewhere = !hidden && !state().on_current_desktop;
    awaiting_first_frame_ = awaiting_first_frame_ || !gtk_widget_get_mapped(GTK_WIDGET(window_));
    if (GdkWindow* window = x11_window(); window != nullptr && hidden) {
        // A hidden window comes back where the user is now, not on the
        // desktop it was hidden from.
        ask_for_current_desktop(window);
    }
    gtk_widget_show(GTK_WIDGET(window_));
    if (GdkWindow* window = x11_window(); window != nullptr && elsewhere) {
        gdk_x11_window_move_to_current_desktop(window);
    }
    gtk_window_deiconify(window_);
    gtk_window_present(window_);
    // Out to the window manager now: creating the page's view keeps this
    // process busy for a while, and a request sent after it could undo
    // what the user did to the window meanwhile (minimised it, say).
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window_)));
}

void GtkMainWindow::show_first_frame(FirstFramePicture picture) {
    first_frame_ = std::move(picture);
    gtk_widget_show(frame_area_);
    gtk_widget_queue_draw(frame_area_);
}

void GtkMainWindow::drop_first_frame() { gtk_widget_hide(frame_area_); }

gboolean GtkMainWindow::on_draw_first_frame(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    if (self->first_frame_) {
        draw_first_frame(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget),
                         *self->first_frame_);
    }
    return TRUE;
}

void GtkMainWindow::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }

void GtkMainWindow::minimise() { gtk_window_iconify(window_); }

WindowState GtkMainWindow::state() const {
    if (gtk_widget_get_visible(GTK_WIDGET(window_)) == FALSE) {
        return {};
    }
    WindowState state{.visible = true};
    GdkWindow* x11 = x11_window();
    if (x11 == nullptr) {
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
        state.minimised = window != nullptr && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
        return state;
    }
    // Asked of the server only. GDK's own idea lags behind it: the window
    // manager may have restored the window before GDK has read the events
    // that say so, and a click then would bring back a window already back.
    GdkScreen* screen = gdk_window_get_screen(x11);
    if (gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_DESKTOP"))) {
        const guint32 desktop = gdk_x11_window_get_desktop(x11);
        state.on_current_desktop = desktop == kAllDesktops || desktop == gdk_x11_screen_get_current_desktop(screen);
    }
    // Unmapped on this desktop means minimised, whether or not WM_STATE
    // says so yet; mapped means minimised only when it does (a window
    // manager that keeps thumbnails leaves minimised windows mapped).
    state.minimised = iconic(x11) || (state.on_current_desktop && !viewable(x11));
    return state;
}

// The window's GDK window on an X11 display; nothing elsewhere (Wayland) or
// before the window is realised.
GdkWindow* GtkMainWindow::x11_window() const {
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(window_));
    return window != nullptr && GDK_IS_X11_WINDOW(window) ? window : nullptr;
}

void GtkMainWindow::report_state() {
    // Once the burst of events is handled, not inside GDK's handling of one.
    if (report_source_ == 0) {
        report_source_ = g_idle_add(
            [](gpointer data) -> gboolean {
                auto* self = static_cast<GtkMainWindow*>(data);
                self->report_source_ = 0;
                self->report_state_now();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void GtkMainWindow::report_state_now() {
    const WindowState now = state();
    if (!same_state(now, reported_)) {
        reported_ = now;
        reports_.state_changed(now);
    }
}

// Switching desktops changes a property of the root window, not of ours.
void GtkMainWindow::follow_current_desktop() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return;
    }
    GdkWindow* root = gdk_get_default_root_window();
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, on_root_event, this);
}

GdkFilterReturn GtkMainWindow::on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == PropertyNotify &&
        event->xproperty.atom == gdk_x11_get_xatom_by_name("_NET_CURRENT_DESKTOP")) {
        static_cast<GtkMainWindow*>(data)->report_state();
    }
    return GDK_FILTER_CONTINUE;
}

gboolean GtkMainWindow::on_window_event(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkMainWindow*>(data)->report_state();
    return FALSE;
}

gboolean GtkMainWindow::on_draw(GtkWidget*, cairo_t*, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    if (self->awaiting_first_frame_ && self->after_paint_ == 0) {
        // Told once the frame has left this process: the draw itself goes to
        // a buffer that GTK copies to the window only after every handler
        // has run, and what comes next (loading WebKit) keeps this process
        // busy for a while.
        GdkFrameClock* clock = gdk_window_get_frame_clock(gtk_widget_get_window(GTK_WIDGET(self->window_)));
        self->after_paint_ = g_signal_connect(clock, "after-paint", G_CALLBACK(on_after_first_paint), self);
    }
    return FALSE;
}

void GtkMainWindow::on_after_first_paint(GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    g_signal_handler_disconnect(clock, std::exchange(self->after_paint_, 0));
    if (!self->awaiting_first_frame_) {
        return;
    }
    self->awaiting_first_frame_ = false;
    gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(self->window_)));
    self->reports_.first_frame();
}

void GtkMainWindow::on_active(GObject*, GParamSpec*, gpointer data) {
    auto* self = static_cast<GtkMainWindow*>(data);
    if (self->reports_.focus_changed) {
        self->reports_.focus_changed(gtk_window_is_active(self->window_) != FALSE);
    }
}

void GtkMainWindow::on_visibility(GtkWidget*, gpointer data) { static_cast<GtkMainWindow*>(data)->report_state(); }

// The window itself is never destroyed; its page may be (see IdlePageReleaser).
gboolean GtkMainWindow::on_close_request(GtkWidget*, GdkEvent*, gpointer data) {
    static_cast<GtkMainWindow*>(data)->reports_.close_requested();
    return TRUE;
}

}  // namespace glimmerly::platform
