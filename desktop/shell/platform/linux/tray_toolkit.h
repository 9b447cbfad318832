#pragma once

// The Linux tray's parts that need the window's toolkit (GTK): the pop-up
// menu and the XEmbed icon. They live in the window backend, whose answers
// come later; the tray owns them and what they report.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/light_frame.h"
#include "shell/platform/tray.h"

namespace glimmerly {

// What the toolkit's parts report to the tray.
struct TrayToolkitEvents {
    // XEmbed icon: a left click.
    std::function<void()> click;
    // XEmbed icon or pop-up menu: a chosen item.
    std::function<void(std::string_view id)> menu_item;
    // Whether an X11 system tray took the XEmbed icon.
    std::function<void(bool shown)> xembed_started;
    // The toolkit's process ended, and the XEmbed icon with it.
    std::function<void()> lost;
};

struct TrayToolkit {
    // Pops the menu up at a screen position (hosts that ask for it).
    std::function<void(int x, int y)> popup_menu;
    // Shows an XEmbed icon with this picture; the answer is xembed_started.
    std::function<void(const std::filesystem::path& picture)> start_xembed;
    std::function<void(bool visible)> show_xembed;
    std::function<void(const std::string& text)> set_xembed_tooltip;
    // The XEmbed icon's picture: these lamps, or (nothing) the fixed picture.
    std::function<void(const std::optional<LightFrame>& lamps)> set_xembed_lamps;
    // Where the reports go, and what tells the toolkit's process that the
    // tray still needs it (its XEmbed icon lives there); empty ones detach.
    std::function<void(TrayToolkitEvents events, std::function<bool()> needed)> attach;
};

// make_tray, with the toolkit's parts. `settled` runs once the tray knows
// whether a host shows it: at once, or when the X11 system tray answered.
Result<std::unique_ptr<Tray>> make_tray_with_toolkit(TraySetup setup, TrayToolkit toolkit,
                                                      std::function<void()> settled);

}  // namespace glimmerly
