#include "webdriver_client.h"

#include <thread>

#include <httplib.h>

#include "support/ports.h"

namespace glimmerly::test {

using nlohmann::json;
using namespace std::chrono_literals;

WebDriverClient::WebDriverClient(const ProcessOptions& driver_options, const std::string& target)
    : port_(free_port()) {
    std::vector<std::string> argv{"/usr/bin/WebKitWebDriver", "--port=" + std::to_string(port_)};
    if (!target.empty()) {
        argv.push_back("--target=" + target);
    }
    driver_ = std::make_unique<ChildProcess>(argv, driver_options);
}

WebDriverClient::~WebDriverClient() {
    if (!session_.empty()) {
        delete_session();
    }
}

json WebDriverClient::call(const std::string& method, const std::string& path, const json& body,
                           std::chrono::seconds timeout) {
    httplib::Client client("127.0.0.1", port_);
    client.set_connection_timeout(2, 0);
    client.set_read_timeout(static_cast<time_t>(timeout.count()), 0);
    client.set_write_timeout(5, 0);
    httplib::Result result = method == "GET"      ? client.Get(path)
                             : method == "DELETE" ? client.Delete(path)
                                                  : client.Post(path, body.dump(), "application/json");
    if (!result) {
        return json{{"error", "no answer from the driver: " + httplib::to_string(result.error())}};
    }
    json answer = json::parse(result->body, nullptr, false);
    if (answer.is_discarded() || !answer.contains("value")) {
        return json{{"error", "unexpected answer " + std::to_string(result->status) + ": " + result->body}};
    }
    if (result->status != 200) {
        const json& value = answer["value"];
        return json{{"error", value.value("error", "") + ": " + value.value("message", "")}};
    }
    return json{{"value", answer["value"]}};
}

bool WebDriverClient::ready(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        auto status = call("GET", "/status", {}, 2s);
        if (status.contains("value") && status["value"].value("ready", false)) {
            return true;
        }
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

std::optional<std::string> WebDriverClient::create_session(const std::string& binary,
                                                           const std::vector<std::string>& args) {
    return start_session({{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", args}}}}}});
}

std::optional<std::string> WebDriverClient::create_session() { return start_session({{"alwaysMatch", json::object()}}); }

std::optional<std::string> WebDriverClient::start_session(const json& capabilities) {
    auto answer = call("POST", "/session", {{"capabilities", capabilities}}, 30s);
    if (answer.contains("error")) {
        return answer["error"].get<std::string>();
    }
    session_ = answer["value"]["sessionId"].get<std::string>();
    return std::nullopt;
}

void WebDriverClient::delete_session() {
    call("DELETE", "/session/" + session_, {}, 10s);
    session_.clear();
}

json WebDriverClient::execute(const std::string& script, const json& args) {
    auto answer = call("POST", "/session/" + session_ + "/execute/sync", {{"script", script}, {"args", args}}, 10s);
    return answer.contains("error") ? answer : answer["value"];
}

json WebDriverClient::execute_async(const std::string& script, const json& args) {
    auto answer = call("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", args}}, 10s);
    return answer.contains("error") ? answer : answer["value"];
}

std::optional<std::string> WebDriverClient::click(const std::string& selector) {
    auto found = call("POST", "/session/" + session_ + "/element", {{"using", "css selector"}, {"value", selector}}, 10s);
    if (found.contains("error")) {
        return selector + ": " + found["error"].get<std::string>();
    }
    // The W3C element reference key.
    const std::string element = found["value"].value("element-6066-11e4-a52e-4f735466cecf", "");
    auto clicked = call("POST", "/session/" + session_ + "/element/" + element + "/click", json::object(), 10s);
    if (clicked.contains("error")) {
        return selector + ": " + clicked["error"].get<std::string>();
    }
    return std::nullopt;
}

std::string WebDriverClient::current_url() {
    auto answer = call("GET", "/session/" + session_ + "/url", {}, 5s);
    return answer.contains("value") && answer["value"].is_string() ? answer["value"].get<std::string>() : "";
}

std::string WebDriverClient::screenshot_png() {
    auto answer = call("GET", "/session/" + session_ + "/screenshot", {}, 20s);
    return answer.contains("value") && answer["value"].is_string() ? decode_base64(answer["value"]) : "";
}

std::string decode_base64(const std::string& text) {
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else continue;
        buffer = (buffer << 6) | static_cast<unsigned>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace glimmerly::test
