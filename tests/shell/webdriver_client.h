#pragma once

// Just enough W3C WebDriver to drive the program's own webview through
// WebKitWebDriver. Every call has a client time-out: a driver that cannot
// reach the program would otherwise wait for ever.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "support/process.h"

namespace glimmerly::test {

class WebDriverClient {
public:
    // Starts WebKitWebDriver on a free port with the given environment; the
    // driver starts `binary` with `args` when a session is created. With a
    // `target` ("127.0.0.1:port", the program's WEBKIT_INSPECTOR_SERVER) it
    // drives a program that runs already instead.
    explicit WebDriverClient(const ProcessOptions& driver_options, const std::string& target = "");
    ~WebDriverClient();

    bool ready(std::chrono::milliseconds timeout);
    // Creates the session; its error text when that fails.
    std::optional<std::string> create_session(const std::string& binary, const std::vector<std::string>& args);
    // The same, for a driver given a target.
    std::optional<std::string> create_session();
    void delete_session();

    // Runs a script in the page; the value it returns (or its error as
    // {"error": …}).
    nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // Runs a script that calls its last argument with the result.
    nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // Clicks the first element that matches a CSS selector, as a user's
    // pointer does; the driver's error text when that fails.
    std::optional<std::string> click(const std::string& selector);
    std::string current_url();
    // The view as a PNG.
    std::string screenshot_png();

private:
    nlohmann::json call(const std::string& method, const std::string& path, const nlohmann::json& body,
                        std::chrono::seconds timeout);
    std::optional<std::string> start_session(const nlohmann::json& capabilities);

    std::uint16_t port_;
    std::unique_ptr<ChildProcess> driver_;
    std::string session_;
};

std::string decode_base64(const std::string& text);

}  // namespace glimmerly::test
