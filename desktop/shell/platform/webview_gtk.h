#pragma once

// The page's webview on WebKitGTK: embedded assets on the "glimmerly:"
// scheme, the bridge script, the message channel back to the program.

#include <memory>

#include <webkit2/webkit2.h>

#include "main_thread_queue.h"
#include "page_bridge.h"

namespace glimmerly::platform {

inline constexpr const char* kPageScheme = "glimmerly";
inline constexpr const char* kPageUri = "glimmerly://app/index.html";

struct PageView {
    WebKitWebView* view = nullptr;
    std::shared_ptr<PageChannel> channel;  // the program's way to the page (the application handle)
};

// Creates the view and its channel; the page is not loaded yet. With
// `automation`, WebKit's WebDriver may take the view over.
PageView create_page_view(std::shared_ptr<MainThreadQueue> queue, bool automation);

// Connects the page's messages to the command table and loads the page.
void start_page(const PageView& page, std::shared_ptr<const CommandTable> commands);

}  // namespace glimmerly::platform
