// The XEmbed tray icon, for X11 desktops with a system tray but no
// StatusNotifierItem host, and the tray's pop-up menu. Part of the window
// backend. GtkStatusIcon is deprecated but is still GTK 3's
// only XEmbed client, hence the local silencing below.

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tray_gtk.h"
#include "tray_lamp_art.h"
#include "tray_menu.h"

namespace glimmerly::platform {

namespace {

struct MenuItemContext {
    const TrayActions* actions;
    std::string_view id;
};

void on_gtk_menu_item(GtkMenuItem*, gpointer data) {
    auto* context = static_cast<MenuItemContext*>(data);
    context->actions->menu_item(context->id);
}

struct IconContext {
    const TrayActions* actions;
    TrayClicks clicks;
};

void on_pointer(IconContext& context, TrayPointer event) {
    switch (next_tray_click(context.clicks, event)) {
    case TrayClickAction::toggle:
        context.actions->click();
        break;
    case TrayClickAction::show:
        // The "show" item does what a double click should: bring the window back.
        context.actions->menu_item("show");
        break;
    case TrayClickAction::none:
        break;
    }
}

gboolean on_status_icon_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    if (event->button == 1) {
        on_pointer(*static_cast<IconContext*>(data),
                   event->type == GDK_2BUTTON_PRESS ? TrayPointer::double_click : TrayPointer::press);
    }
    // The icon's own handling (the menu on a right click) goes on.
    return FALSE;
}

gboolean on_status_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    if (event->button == 1) {
        on_pointer(*static_cast<IconContext*>(data), TrayPointer::select);
    }
    return TRUE;
}

void on_status_icon_popup(GtkStatusIcon*, guint, guint, gpointer data) {
    gtk_menu_popup_at_pointer(GTK_MENU(data), nullptr);
}

}  // namespace

GtkWidget* build_tray_gtk_menu(const TrayActions& actions) {
    GtkWidget* menu = gtk_menu_new();
    for (const TrayMenuItem& item : kTrayMenuItems) {
        GtkWidget* entry = gtk_menu_item_new_with_label(std::string(item.label).c_str());
        // Lives as long as the tray, which is the life of the process.
        auto* context = new MenuItemContext{&actions, item.id};
        g_signal_connect(entry, "activate", G_CALLBACK(on_gtk_menu_item), context);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    }
    gtk_widget_show_all(menu);
    g_object_ref_sink(menu);
    return menu;
}

void popup_tray_gtk_menu_at(GtkWidget* menu, int x, int y) {
    // A D-Bus call is no input event, but GTK wants one to grab the pointer
    // with: stand in a button press at that position.
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* root = gdk_screen_get_root_window(gdk_screen_get_default());
    GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
    event->button.window = GDK_WINDOW(g_object_ref(root));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = event->button.x_root = x;
    event->button.y = event->button.y_root = y;
    event->button.button = 3;
    gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(display)));
    const GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, event);
    gdk_event_free(event);
}

bool x11_system_tray_present() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
        return false;
    }
    Display* x_display = GDK_DISPLAY_XDISPLAY(display);
    const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(x_display));
    const Atom atom = XInternAtom(x_display, selection.c_str(), False);
    return XGetSelectionOwner(x_display, atom) != None;
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GtkStatusIcon* create_xembed_tray_icon(GdkPixbuf* picture, GtkWidget* menu, const TrayActions& actions) {
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(picture);
    gtk_status_icon_set_title(icon, std::string(kTrayTooltip).c_str());
    gtk_status_icon_set_tooltip_text(icon, std::string(kTrayTooltip).c_str());
    gtk_status_icon_set_name(icon, "glimmerly-light");
    // Left click acts on release; "activate" would fire on the press and
    // on each click of a double click. Lives as long as the icon: the process.
    auto* context = new IconContext{&actions, {}};
    g_signal_connect(icon, "button-press-event", G_CALLBACK(on_status_icon_press), context);
    g_signal_connect(icon, "button-release-event", G_CALLBACK(on_status_icon_release), context);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_icon_popup), menu);
    gtk_status_icon_set_visible(icon, TRUE);
    return icon;
}

void set_xembed_tray_icon_visible(GtkStatusIcon* icon, bool visible) {
    gtk_status_icon_set_visible(icon, visible ? TRUE : FALSE);
}

void set_xembed_tray_icon_tooltip(GtkStatusIcon* icon, const std::string& text) {
    gtk_status_icon_set_tooltip_text(icon, text.c_str());
}

void set_xembed_tray_icon_picture(GtkStatusIcon* icon, GdkPixbuf* picture) {
    gtk_status_icon_set_from_pixbuf(icon, picture);
}

int xembed_tray_icon_pixels(GtkStatusIcon* icon) {
    const int size = gtk_status_icon_get_size(icon);
    int scale = 1;
    GdkScreen* screen = gtk_status_icon_get_screen(icon);
    if (GdkDisplay* display = screen != nullptr ? gdk_screen_get_display(screen) : nullptr) {
        if (GdkMonitor* monitor = gdk_display_get_primary_monitor(display)) {
            scale = gdk_monitor_get_scale_factor(monitor);
        }
    }
    return (size > 0 ? size : 24) * std::max(scale, 1);
}

G_GNUC_END_IGNORE_DEPRECATIONS

GdkPixbuf* xembed_lamp_picture(const LightFrame& lamps, int size) {
    auto* pixels = new std::vector<std::uint8_t>(tray_lamp_rgba(lamps, size));
    return gdk_pixbuf_new_from_data(
        pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
        [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
}

G_GNUC_BEGIN_IGNORE_DEPRECATIONS

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace glimmerly::platform
