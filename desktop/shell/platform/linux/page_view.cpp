#include "page_view.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <string_view>

#include <gio/gio.h>

#include "bridge_script.h"
#include "page_assets.h"

namespace glimmerly::platform {

namespace {

bool is_page_uri(const char* uri) {
    return uri != nullptr && std::string_view(uri).starts_with(std::string(kPageScheme) + ":");
}

// Tells the backend once the page has put its first status on screen (the
// page marks that moment for measurements), two frames later, when WebKit
// has painted it. Its own message handler: the page's bridge never sees it.
constexpr const char* kPageDrawnHandler = "glimmerlyDrawn";
constexpr const char* kPageDrawnScript = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.glimmerlyDrawn;
  if (!handler || typeof PerformanceObserver !== "function") return;
  const mark = "glimmerly-status-drawn";
  const tell = () => requestAnimationFrame(() => requestAnimationFrame(() => handler.postMessage("")));
  const observer = new PerformanceObserver((list) => {
    if (list.getEntriesByName(mark).length > 0) {
      observer.disconnect();
      tell();
    }
  });
  observer.observe({ entryTypes: ["mark"] });
})();)JS";

// A page that never says so (an older one, a failed load) is shown anyway.
constexpr guint kPageDrawnLimitMs = 2000;

void serve_page_asset(WebKitURISchemeRequest* request, gpointer data) {
    const WebKitLibrary& webkit = *static_cast<const WebKitLibrary*>(data);
    const char* path = webkit.webkit_uri_scheme_request_get_path(request);
    const PageAsset* asset = find_page_asset(path != nullptr ? path : "");
    if (asset == nullptr) {
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not part of the page: %s", path);
        webkit.webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                               static_cast<gssize>(asset->bytes.size()), nullptr);
    WebKitURISchemeResponse* response =
        webkit.webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
    const std::string media_type(asset->media_type);
    webkit.webkit_uri_scheme_response_set_content_type(response, media_type.substr(0, media_type.find(';')).c_str());
    SoupMessageHeaders* headers = webkit.soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    webkit.soup_message_headers_append(headers, "Content-Type", media_type.c_str());
    webkit.soup_message_headers_append(headers, "Content-Security-Policy",
                                       std::string(kPageContentSecurityPolicy).c_str());
    webkit.soup_message_headers_append(headers, "Cache-Control", "no-store");
    webkit.webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit.webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// Links leave the window for the user's browser; only the page itself (and
// the blank page WebDriver starts from) load inside it.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    const WebKitLibrary& webkit = *static_cast<const WebKitLibrary*>(data);
    // Both kinds of decision asked about here are navigation decisions.
    WebKitNavigationAction* action = webkit.webkit_navigation_policy_decision_get_navigation_action(
        reinterpret_cast<WebKitNavigationPolicyDecision*>(decision));
    const char* uri = webkit.webkit_uri_request_get_uri(webkit.webkit_navigation_action_get_request(action));
    const std::string_view text = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_page_uri(uri) || text == "about:blank")) {
        return FALSE;
    }
    if (webkit.webkit_navigation_action_is_user_gesture(action) &&
        (text.starts_with("https://") || text.starts_with("http://") || text.starts_with("mailto:"))) {
        g_app_info_launch_default_for_uri(uri, nullptr, nullptr);
    }
    webkit.webkit_policy_decision_ignore(decision);
    return TRUE;
}

struct Evaluation {
    ScriptDone done;
    const WebKitLibrary* webkit;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    const WebKitLibrary& webkit = *evaluation->webkit;
    GError* error = nullptr;
    JSCValue* value = webkit.webkit_web_view_evaluate_javascript_finish(reinterpret_cast<WebKitWebView*>(source),
                                                                        result, &error);
    std::optional<std::string> text;
    if (value != nullptr) {
        if (webkit.jsc_value_is_string(value)) {
            char* chars = webkit.jsc_value_to_string(value);
            text = chars;
            g_free(chars);
        }
        g_object_unref(value);
    }
    g_clear_error(&error);
    evaluation->done(std::move(text));
}

}  // namespace

std::optional<WebKitHardwareAccelerationPolicy> page_acceleration_policy() {
    const char* chosen = std::getenv("GLIMMERLY_WEBKIT_COMPOSITING");
    const std::string_view text = chosen != nullptr ? chosen : "";
    if (text == "default") {
        return std::nullopt;
    }
    if (text == "never") {
        return WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    }
    return std::nullopt;
}

PageWebView::PageWebView(GtkContainer* container, PageWebViewSetup setup)
    : container_(container), setup_(std::move(setup)) {}

Done PageWebView::load_library() {
    if (webkit_ != nullptr) {
        return {};
    }
    if (library_failed_) {
        return std::unexpected(*library_failed_);
    }
    auto opened = WebKitLibrary::open();
    if (!opened) {
        library_failed_ = opened.error();
        return std::unexpected(opened.error());
    }
    webkit_ = std::move(*opened);
    if (setup_.trace) {
        setup_.trace("webkit-loaded");
    }
    return {};
}

WebKitWebContext* PageWebView::make_context() {
    const WebKitLibrary& webkit = *webkit_;
    // Ephemeral: the page keeps nothing across restarts, so nothing is written
    // under the user's home.
    WebKitWebContext* context = webkit.webkit_web_context_new_ephemeral();
    webkit.webkit_web_context_register_uri_scheme(context, kPageScheme, serve_page_asset,
                                                  const_cast<WebKitLibrary*>(&webkit), nullptr);
    // A secure context, so that the clipboard and the like work in the page.
    WebKitSecurityManager* security = webkit.webkit_web_context_get_security_manager(context);
    webkit.webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    if (setup_.automation) {
        webkit.webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return context;
}

void PageWebView::load(const std::string& bridge_script) {
    if (view_ != nullptr) {
        return;
    }
    if (auto loaded = load_library(); !loaded) {
        // The window keeps its own frame; the next show tries again in a new backend.
        g_printerr("glimmerly-light-window: %s (%s)\n", loaded.error().message.c_str(),
                   loaded.error().cause.c_str());
        return;
    }
    const WebKitLibrary& webkit = *webkit_;
    if (setup_.trace) {
        setup_.trace("view asked");
    }
    if (context_ == nullptr) {
        context_ = make_context();
    }
    if (setup_.trace) {
        setup_.trace("context made");
    }

    WebKitUserContentManager* content = webkit.webkit_user_content_manager_new();
    const std::string page_pattern = std::string(kPageScheme) + "://*/*";
    const char* allow[] = {page_pattern.c_str(), nullptr};
    for (const char* script : {bridge_script.c_str(), kPageDrawnScript}) {
        WebKitUserScript* user_script =
            webkit.webkit_user_script_new(script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit.webkit_user_content_manager_add_script(content, user_script);
        webkit.webkit_user_script_unref(user_script);
    }
    g_signal_connect(content, "script-message-received::glimmerly", G_CALLBACK(on_page_message), this);
    webkit.webkit_user_content_manager_register_script_message_handler(content, "glimmerly");
    const std::string drawn_signal = std::string("script-message-received::") + kPageDrawnHandler;
    g_signal_connect(content, drawn_signal.c_str(), G_CALLBACK(on_page_drawn), this);
    webkit.webkit_user_content_manager_register_script_message_handler(content, kPageDrawnHandler);

    view_ = reinterpret_cast<WebKitWebView*>(g_object_new(
        webkit.webkit_web_view_get_type(), "web-context", context_, "user-content-manager", content,
        "is-controlled-by-automation", setup_.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);

    // Until the page draws, the view shows the page's own background, not white.
    GdkRGBA background{};
    if (gdk_rgba_parse(&background, setup_.background.c_str())) {
        webkit.webkit_web_view_set_background_color(view_, &background);
    }
    WebKitSettings* settings = webkit.webkit_web_view_get_settings(view_);
    webkit.webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit.webkit_settings_set_enable_developer_extras(settings, setup_.automation ? TRUE : FALSE);
    if (const auto policy = page_acceleration_policy()) {
        webkit.webkit_settings_set_hardware_acceleration_policy(settings, *policy);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), const_cast<WebKitLibrary*>(&webkit));
    if (setup_.automation) {
        g_signal_connect_swapped(view_, "close", G_CALLBACK(+[](gpointer data) {
                                     static_cast<PageWebView*>(data)->setup_.view_closed();
                                 }),
                                 this);
    }
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    if (setup_.trace) {
        setup_.trace("view created");
    }

    drawn_reported_ = false;
    gtk_container_add(container_, GTK_WIDGET(view_));
    gtk_widget_show(GTK_WIDGET(view_));
    webkit.webkit_web_view_load_uri(view_, kPageUri);
}

void PageWebView::release() {
    if (view_ == nullptr) {
        return;
    }
    stop_awaiting_drawing();
    WebKitWebView* view = std::exchange(view_, nullptr);
    draw_handler_ = 0;
    WebKitUserContentManager* content = webkit_->webkit_web_view_get_user_content_manager(view);
    g_signal_handlers_disconnect_by_data(content, this);
    g_signal_handlers_disconnect_by_data(view, this);
    // The container holds the only reference: the view goes, and with it its web process.
    gtk_widget_destroy(GTK_WIDGET(view));
    // The network process (and an automation session) goes with the last
    // reference to the context.
    g_clear_object(&context_);
}

void PageWebView::run_script(const std::string& script, ScriptDone done) {
    if (view_ == nullptr) {
        if (done) {
            done(std::nullopt);
        }
        return;
    }
    const WebKitLibrary& webkit = *webkit_;
    if (!done) {
        webkit.webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
        return;
    }
    webkit.webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                               nullptr, nullptr, on_evaluated, new Evaluation{std::move(done), &webkit});
}

void PageWebView::deliver(const std::string& message_json) { run_script(page_delivery_script(message_json), {}); }

void PageWebView::on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<PageWebView*>(data);
    const WebKitLibrary& webkit = *self->webkit_;
    // Only our own page may call the program.
    if (self->view_ == nullptr || !is_page_uri(webkit.webkit_web_view_get_uri(self->view_))) {
        return;
    }
    JSCValue* value = webkit.webkit_javascript_result_get_js_value(result);
    char* text = webkit.jsc_value_is_string(value) ? webkit.jsc_value_to_string(value)
                                                   : webkit.jsc_value_to_json(value, 0);
    self->setup_.events.message(text != nullptr ? text : "null");
    g_free(text);
}

void PageWebView::on_page_drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
    auto* self = static_cast<PageWebView*>(data);
    if (self->view_ == nullptr || self->drawn_reported_) {
        return;
    }
    if (self->setup_.trace) {
        self->setup_.trace("page drawn");
    }
    self->report_drawn_after(0);
}

void PageWebView::report_drawn_after(guint delay_ms) {
    if (drawn_source_ != 0) {
        g_source_remove(drawn_source_);
    }
    const auto report = [](gpointer data) -> gboolean {
        auto* self = static_cast<PageWebView*>(data);
        self->drawn_source_ = 0;
        self->report_drawn();
        return G_SOURCE_REMOVE;
    };
    // At once: the page's message came after the frames WebKit sent, so the
    // view holds them (hidden under the window's own frame, it draws nothing).
    drawn_source_ = delay_ms == 0 ? g_idle_add(report, this) : g_timeout_add(delay_ms, report, this);
}

void PageWebView::report_drawn() {
    if (view_ == nullptr || drawn_reported_) {
        return;
    }
    stop_awaiting_drawing();
    drawn_reported_ = true;
    if (setup_.trace) {
        setup_.trace("page on screen");
    }
    if (setup_.page_drawn) {
        setup_.page_drawn();
    }
}

void PageWebView::stop_awaiting_drawing() {
    if (drawn_source_ != 0) {
        g_source_remove(std::exchange(drawn_source_, 0));
    }
}

void PageWebView::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* self = static_cast<PageWebView*>(data);
    const auto trace = [self](const char* step) {
        if (self->setup_.trace) {
            self->setup_.trace(step);
        }
    };
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        trace("load started");
        break;
    case WEBKIT_LOAD_COMMITTED:
        trace("load committed");
        if (self->setup_.trace) {
            self->draw_handler_ = g_signal_connect_after(view, "draw", G_CALLBACK(on_first_draw), self);
        }
        break;
    case WEBKIT_LOAD_FINISHED:
        trace("load finished");
        if (!self->drawn_reported_ && self->drawn_source_ == 0) {
            self->report_drawn_after(kPageDrawnLimitMs);
        }
        break;
    default:
        break;
    }
}

gboolean PageWebView::on_first_draw(GtkWidget* widget, cairo_t*, gpointer data) {
    auto* self = static_cast<PageWebView*>(data);
    self->setup_.trace("first draw");
    g_signal_handler_disconnect(widget, std::exchange(self->draw_handler_, 0));
    return FALSE;
}

WebKitWebView* PageWebView::hand_view_to_automation(WebKitAutomationSession*, gpointer data) {
    return static_cast<PageWebView*>(data)->view_;
}

void PageWebView::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    g_signal_connect(session, "create-web-view", G_CALLBACK(hand_view_to_automation), data);
}

}  // namespace glimmerly::platform
