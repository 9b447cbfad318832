#pragma once

// Shared helpers of every route: body reading and the JSON answers.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "http_types.h"

namespace glimmerly {

// The body as one JSON document, or nothing when it is not UTF-8 or not JSON.
std::optional<nlohmann::json> read_request_json(const HttpRequest& request);

// Compact JSON with members sorted at every level; {"error":"serialize_failed"}
// with the same status when the value cannot be written.
HttpResponse respond_value(int status, const nlohmann::json& value);

// Converts a record to JSON first; a conversion failure answers as above.
template <class Record>
HttpResponse respond_json(int status, const Record& record) {
    nlohmann::json value;
    try {
        value = record;
    } catch (...) {
        return respond_value(status, nlohmann::json{{"error", "serialize_failed"}});
    }
    return respond_value(status, value);
}

HttpResponse error_response(int status, std::string_view code);
HttpResponse error_response(int status, std::string_view code, std::string_view message);
HttpResponse not_found();

}  // namespace glimmerly
