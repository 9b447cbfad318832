// Builds without a webview backend run the program without a window.

#include "desktop_app.h"

namespace glimmerly::platform {

std::optional<int> run_desktop(const ProgramContext&, const DesktopOptions&) { return std::nullopt; }

std::string_view no_window_notice() { return "glimmerly-light: running without a window\n"; }

}  // namespace glimmerly::platform
