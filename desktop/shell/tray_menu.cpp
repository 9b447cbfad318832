#include "tray_menu.h"

#include <string>
#include <system_error>

namespace glimmerly {

namespace fs = std::filesystem;

void show_main_window(MainWindow& window) { window.show(); }

void handle_tray_click(MainWindow& window) {
    if (window_shown(window.state())) {
        window.hide();
    } else {
        show_main_window(window);
    }
}

void handle_menu_item(std::string_view id, MainWindow& window, Autostart& autostart,
                      const std::function<void()>& quit) {
    if (id == "show") {
        show_main_window(window);
    } else if (id == "hide") {
        window.hide();
    } else if (id == "toggle-autostart") {
        // A failed question counts as "not enabled": enabling is the
        // harmless guess, and the next toggle undoes it.
        const Result<bool> enabled = autostart.is_enabled();
        if (enabled.value_or(false)) {
            (void)autostart.disable();
        } else {
            (void)autostart.enable();
        }
    } else if (id == "quit") {
        quit();
    }
}

Result<fs::path> find_tray_picture(const fs::path& resource_folder, const fs::path& source_resources) {
    std::error_code ec;
    if (!resource_folder.empty()) {
        const fs::path installed = resource_folder / kTrayPicture;
        // Only a missing file sends us to the fallback; any other file (even
        // one that will not load) is what this installation ships.
        if (fs::exists(fs::status(installed, ec)) && !ec) {
            return installed;
        }
    }
    if (!source_resources.empty()) {
        const fs::path fallback = source_resources / kTrayPicture;
        if (fs::exists(fs::status(fallback, ec)) && !ec) {
            return fallback;
        }
    }
    return fail("tray picture " + std::string(kTrayPicture) + " not found",
                resource_folder.empty() ? std::string("no resource folder") : (resource_folder / kTrayPicture).string());
}

}  // namespace glimmerly
