#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <string_view>

#include "autostart.h"
#include "core/error.h"
#include "main_window.h"

namespace glimmerly {

// The tray's menu and click rules, the same on every platform. The platform
// backends only draw the icon and menu and forward the user's choices here.

struct TrayMenuItem {
    std::string_view id;
    std::string_view label;
};

// In this order; all enabled, no accelerators, no check marks.
inline constexpr std::array<TrayMenuItem, 4> kTrayMenuItems{{
    {"show", "打开配置页"},
    {"hide", "隐藏窗口"},
    {"toggle-autostart", "切换开机自启动"},
    {"quit", "退出"},
}};

inline constexpr std::string_view kTrayTooltip = "Glimmerly Light";
inline constexpr std::string_view kTrayPicture = "assets/tray/trafficTemplate.png";

// Shows the window, brings it out of the minimised state and focuses it.
void show_main_window(MainWindow& window);

// A left click, on release: hides a visible window, shows a hidden one.
void handle_tray_click(MainWindow& window);

// One chosen menu item. Unknown ids are ignored; autostart failures are
// swallowed (the menu has nowhere to show them). `quit` does not return in
// the program; tests pass a recorder.
void handle_menu_item(std::string_view id, MainWindow& window, Autostart& autostart,
                      const std::function<void()>& quit);

// The tray picture: under the resource folder, else (development runs from
// a source tree) under `source_resources`. Err when it is in neither place.
Result<std::filesystem::path> find_tray_picture(const std::filesystem::path& resource_folder,
                                                const std::filesystem::path& source_resources);

}  // namespace glimmerly
