#pragma once

#include <string_view>

namespace glimmerly {

// Injected into the page before its own scripts run: defines
// window.glimmerly (invoke, listen, the program's version and platform, updater, process) over the webview's
// message channel. The same script serves every webview; it finds the
// channel WebKitGTK or WebView2 offers.
extern const std::string_view kBridgeScript;

}  // namespace glimmerly
