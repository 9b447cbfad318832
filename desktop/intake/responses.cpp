#include "responses.h"

#include "core/utf8.h"

namespace glimmerly {

std::optional<nlohmann::json> read_request_json(const HttpRequest& request) {
    if (!is_valid_utf8(request.body)) {
        return std::nullopt;
    }
    nlohmann::json value = nlohmann::json::parse(request.body, nullptr, false);
    if (value.is_discarded()) {
        return std::nullopt;
    }
    return value;
}

HttpResponse respond_value(int status, const nlohmann::json& value) {
    try {
        return {status, value.dump()};
    } catch (const nlohmann::json::exception&) {
        return {status, R"({"error":"serialize_failed"})"};
    }
}

HttpResponse error_response(int status, std::string_view code) {
    return respond_value(status, nlohmann::json{{"error", code}});
}

HttpResponse error_response(int status, std::string_view code, std::string_view message) {
    return respond_value(status, nlohmann::json{{"error", code}, {"message", message}});
}

HttpResponse not_found() { return error_response(404, "not_found"); }

}  // namespace glimmerly
