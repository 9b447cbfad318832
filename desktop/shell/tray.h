#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "autostart.h"
#include "core/error.h"
#include "main_window.h"

namespace glimmerly {

// Where the tray icon lives: a StatusNotifierItem host (KDE, GNOME with the
// AppIndicator extension, XFCE, waybar...), an X11 system tray, the Windows
// notification area, or nowhere.
enum class TrayHost { status_notifier, xembed, notification_area, none };

// The caller's one line when there is no tray host.
inline constexpr std::string_view kNoTrayHostNotice =
    "glimmerly-light: no system tray available; closing the window minimises it";

// Builds the tray on the main thread; it stays for the life of the process.
// Err: the picture is missing in both places or unreadable (start-up fails).
// Ok(TrayHost::none): no tray host at all; the caller says so in one line and
// lets close requests minimise the window. If a StatusNotifierItem host turns
// up later, the tray registers with it and close requests hide again.
Result<TrayHost> setup_tray(MainWindow& window, Autostart& autostart, const std::filesystem::path& resource_folder);

// Main thread, once the tray is built: the tooltip from now on (tray_tooltip's
// text: the program's name, then the counts on a second line).
void set_tray_tooltip(const std::string& text);

}  // namespace glimmerly
