#pragma once

// WebKitGTK, loaded at run time. The window backend is linked with GTK only,
// so that it reaches its first frame without the dynamic loader's tenth of a
// second for WebKit's two hundred libraries; it loads WebKitGTK (and with it
// JavaScriptCore and libsoup) once the window is on screen.
//
// WebKit's headers give the types and each function's signature; every call
// goes through this table. A direct call would not link: nothing here links
// WebKit.

#include <memory>

#include <webkit2/webkit2.h>

#include "core/error.h"

namespace glimmerly::platform {

inline constexpr const char* kWebKitLibraryName = "libwebkit2gtk-4.1.so.0";

#define GLIMMERLY_WEBKIT_FUNCTIONS(F)                 \
    F(webkit_web_view_get_type)                       \
    F(webkit_web_view_load_uri)                       \
    F(webkit_web_view_get_uri)                        \
    F(webkit_web_view_get_settings)                   \
    F(webkit_web_view_get_user_content_manager)       \
    F(webkit_web_view_set_background_color)           \
    F(webkit_web_view_evaluate_javascript)            \
    F(webkit_web_view_evaluate_javascript_finish)     \
    F(webkit_web_context_new_ephemeral)               \
    F(webkit_web_context_register_uri_scheme)         \
    F(webkit_web_context_get_security_manager)        \
    F(webkit_web_context_set_automation_allowed)      \
    F(webkit_security_manager_register_uri_scheme_as_secure) \
    F(webkit_settings_set_javascript_can_access_clipboard)   \
    F(webkit_settings_set_enable_developer_extras)    \
    F(webkit_settings_set_hardware_acceleration_policy)      \
    F(webkit_user_content_manager_new)                \
    F(webkit_user_content_manager_add_script)         \
    F(webkit_user_content_manager_register_script_message_handler) \
    F(webkit_user_script_new)                         \
    F(webkit_user_script_unref)                       \
    F(webkit_javascript_result_get_js_value)          \
    F(webkit_uri_scheme_request_get_path)             \
    F(webkit_uri_scheme_request_finish_error)         \
    F(webkit_uri_scheme_request_finish_with_response) \
    F(webkit_uri_scheme_response_new)                 \
    F(webkit_uri_scheme_response_set_content_type)    \
    F(webkit_uri_scheme_response_set_http_headers)    \
    F(webkit_navigation_policy_decision_get_navigation_action) \
    F(webkit_navigation_action_get_request)           \
    F(webkit_navigation_action_is_user_gesture)       \
    F(webkit_uri_request_get_uri)                     \
    F(webkit_policy_decision_ignore)                  \
    F(jsc_value_is_string)                            \
    F(jsc_value_to_string)                            \
    F(jsc_value_to_json)                              \
    F(soup_message_headers_new)                       \
    F(soup_message_headers_append)

// One pointer per function, under the function's own name, so that a call
// reads as WebKit's documentation writes it: `webkit.webkit_web_view_load_uri(...)`.
struct WebKitLibrary {
#define GLIMMERLY_WEBKIT_POINTER(name) decltype(&::name) name = nullptr;
    GLIMMERLY_WEBKIT_FUNCTIONS(GLIMMERLY_WEBKIT_POINTER)
#undef GLIMMERLY_WEBKIT_POINTER

    // Loads the library (never unloaded: GTK types it registers stay) and
    // every function in the table; fails naming the first one missing.
    static Result<std::unique_ptr<const WebKitLibrary>> open(const char* library = kWebKitLibraryName);
};

}  // namespace glimmerly::platform
