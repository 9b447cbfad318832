#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/platform/autostart.h"
#include "core/error.h"
#include "core/light_frame.h"
#include "shell/platform/main_window.h"

namespace glimmerly {

// The caller's one line when there is no tray host.
inline constexpr std::string_view kNoTrayHostNotice =
    "glimmerly-light: no system tray available; closing the window minimises it";

// One desktop notification. A notice with the key of an earlier one replaces
// it (one per session, or one for a summary of several).
struct DesktopNotice {
    std::string key;
    std::string title;
    // May be empty.
    std::string body;

    bool operator==(const DesktopNotice&) const = default;
};

// The tray icon with its menu: a StatusNotifierItem or an X11 system tray
// icon on Linux, the notification area on Windows. Main thread only; going
// away takes the icon away.
class Tray {
public:
    virtual ~Tray() = default;
    // A tray host shows the icon now. It may come and go (a panel restarted).
    virtual bool shown() const = 0;
    // The tooltip from now on (tray_tooltip's text: the program's name, then
    // the counts on a second line).
    virtual void set_tooltip(const std::string& text) = 0;
    // The picture from now on: these lamps lit, or (nullopt) the fixed icon.
    virtual void show_lamps(const std::optional<LightFrame>& lamps) = 0;
    // Shows a notice on the desktop, replacing the last one with its key.
    // Without a notification service the tray says so once and drops it.
    virtual void notify(const DesktopNotice& notice) = 0;
};

struct TraySetup {
    MainWindow& window;
    std::unique_ptr<Autostart> autostart;
    std::filesystem::path resource_folder;
    // The menu's quit item, and the system's requests to end that reach the tray.
    std::function<void()> quit;
    // A click on a notice, with the notice's key.
    std::function<void(const std::string& key)> notice_clicked;
};

// Builds the tray. Err: the picture is missing in both places or unreadable
// (start-up fails). A tray that no host shows is not an error: the caller
// says so in one line (kNoTrayHostNotice); if a host turns up later the icon
// appears there. On Linux, without the window backend's toolkit parts.
Result<std::unique_ptr<Tray>> make_tray(TraySetup setup);

}  // namespace glimmerly
