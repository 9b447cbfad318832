#pragma once

// The page's webview on WebKitGTK, in the window backend: embedded assets on
// the "glimmerly:" scheme, the bridge script, the page's messages out as
// they are and the program's messages in as they are.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "shell/platform/page_view.h"
#include "webkit_library.h"

namespace glimmerly::platform {

inline constexpr const char* kPageScheme = "glimmerly";
inline constexpr const char* kPageUri = "glimmerly://app/index.html";

struct PageWebViewSetup {
    bool automation = false;             // WebKit's WebDriver may drive the view
    std::string background;              // the page's background colour (CSS), shown until it draws
    PageViewEvents events;
    std::function<void()> view_closed;   // automation ended its session
    // The page has drawn its first status: the window's own frame may go.
    std::function<void()> page_drawn;
    std::function<void(const char* step)> trace;  // development aid: the steps of a load
};

// Whether WebKit may composite the page (layers drawn with GL, a software
// renderer where there is no GPU) or paints it into plain buffers; nothing
// for WebKit's own default. GLIMMERLY_WEBKIT_COMPOSITING ("default" or
// "never") overrides it for measurements.
std::optional<WebKitHardwareAccelerationPolicy> page_acceleration_policy();

// One webview at a time in `container`, created by load() and destroyed by
// release(). Each view gets a web context of its own, so that releasing it
// also ends the network process (and a WebDriver session, which the driver
// opens again on the next view). WebKit itself is loaded by
// load_library(), or by the first load().
class PageWebView final : public PageView {
public:
    PageWebView(GtkContainer* container, PageWebViewSetup setup);
    PageWebView(const PageWebView&) = delete;
    PageWebView& operator=(const PageWebView&) = delete;

    // Loads WebKitGTK once; later calls only say how the first went.
    Done load_library();

    void load(const std::string& bridge_script) override;
    void run_script(const std::string& script, ScriptDone done) override;
    void deliver(const std::string& message_json) override;
    void release() override;

private:
    WebKitWebContext* make_context();
    static void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
    static WebKitWebView* hand_view_to_automation(WebKitAutomationSession*, gpointer data);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
    static gboolean on_first_draw(GtkWidget*, cairo_t*, gpointer data);
    static void on_page_drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data);
    void report_drawn_after(guint delay_ms);
    void report_drawn();
    void stop_awaiting_drawing();

    GtkContainer* container_;
    PageWebViewSetup setup_;
    std::unique_ptr<const WebKitLibrary> webkit_;
    std::optional<Error> library_failed_;
    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    gulong draw_handler_ = 0;
    bool drawn_reported_ = false;
    guint drawn_source_ = 0;  // reports the page drawn (at once, or when it never says so)
};

}  // namespace glimmerly::platform
