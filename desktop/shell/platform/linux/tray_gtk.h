#pragma once

// The tray's GTK parts, in the window backend (tray_xembed.cpp).

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/light_frame.h"


namespace glimmerly::platform {

// What a tray backend does with the user's input.
struct TrayActions {
    std::function<void()> click;                        // left click, released
    std::function<void(std::string_view id)> menu_item;  // a chosen menu item
};

// The four items as a GTK menu, for popping up at the pointer.
GtkWidget* build_tray_gtk_menu(const TrayActions& actions);
// Opens that menu at a screen position (the pointer's, as the host says).
void popup_tray_gtk_menu_at(GtkWidget* menu, int x, int y);

// Whether an X11 system tray (an owner of _NET_SYSTEM_TRAY_S<screen>) runs
// on the default display.
bool x11_system_tray_present();

// An XEmbed tray icon; it follows the tray manager by itself.
GtkStatusIcon* create_xembed_tray_icon(GdkPixbuf* picture, GtkWidget* menu, const TrayActions& actions);
void set_xembed_tray_icon_visible(GtkStatusIcon* icon, bool visible);
void set_xembed_tray_icon_tooltip(GtkStatusIcon* icon, const std::string& text);
void set_xembed_tray_icon_picture(GtkStatusIcon* icon, GdkPixbuf* picture);
// The icon's side in device pixels, as the tray gives it; a panel's usual
// size while it has given none.
int xembed_tray_icon_pixels(GtkStatusIcon* icon);
// The lamps as a picture of that side (tray_lamp_art.h).
GdkPixbuf* xembed_lamp_picture(const LightFrame& lamps, int size);

}  // namespace glimmerly::platform
