#pragma once

#include <optional>
#include <string>

namespace glimmerly {

// Injected into the page before its own scripts run: defines
// window.glimmerly (invoke, listen, the program's version and platform, the
// view state, updater, process) over the webview's message channel. The same script
// serves every webview; it finds the channel WebKitGTK or WebView2 offers.
// `view_state` is the record the page handed over before its view was
// released (JSON text); the page finds it as window.glimmerly.viewState
// (null when there is none).
std::string bridge_script(const std::optional<std::string>& view_state = std::nullopt);

// Run in the page just before its view is released; evaluates to the JSON
// text of the page's record of what the user was doing (or "null").
inline constexpr const char* kCaptureViewStateScript =
    "JSON.stringify(window.glimmerly && window.glimmerly.captureViewState ? "
    "window.glimmerly.captureViewState() : null)";

}  // namespace glimmerly
