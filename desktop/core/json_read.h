#pragma once

// Strict readers shared by the records' JSON forms: required members, exact
// integer ranges, optional members that may be missing or null. Every failure
// throws JsonReadError, which `parse_record` turns into an Error value.

#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "error.h"

namespace glimmerly {

class JsonReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <class J>
const J& require_member(const J& object, const char* name) {
    if (!object.is_object()) {
        throw JsonReadError(std::string("invalid type: ") + object.type_name() + ", expected an object");
    }
    auto it = object.find(name);
    if (it == object.end()) {
        throw JsonReadError(std::string("missing field `") + name + "`");
    }
    return *it;
}

// Member that may be missing or null.
template <class J>
const J* optional_member(const J& object, const char* name) {
    if (!object.is_object()) {
        throw JsonReadError(std::string("invalid type: ") + object.type_name() + ", expected an object");
    }
    auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

template <class T, class J>
T read_unsigned(const J& value, const char* what) {
    static_assert(std::is_unsigned_v<T>);
    if (!value.is_number_integer()) {
        throw JsonReadError(std::string("invalid type: ") + value.type_name() + " for `" + what +
                            "`, expected an unsigned integer");
    }
    if (value.is_number_unsigned()) {
        auto n = value.template get<std::uint64_t>();
        if (n > std::numeric_limits<T>::max()) {
            throw JsonReadError("invalid value: integer `" + std::to_string(n) + "` for `" + what +
                                "`, expected at most " + std::to_string(std::numeric_limits<T>::max()));
        }
        return static_cast<T>(n);
    }
    auto n = value.template get<std::int64_t>();
    if (n < 0) {
        throw JsonReadError("invalid value: integer `" + std::to_string(n) + "` for `" + what +
                            "`, expected an unsigned integer");
    }
    if (static_cast<std::uint64_t>(n) > std::numeric_limits<T>::max()) {
        throw JsonReadError("invalid value: integer `" + std::to_string(n) + "` for `" + what +
                            "`, expected at most " + std::to_string(std::numeric_limits<T>::max()));
    }
    return static_cast<T>(n);
}

template <class J>
std::string read_string(const J& value, const char* what) {
    if (!value.is_string()) {
        throw JsonReadError(std::string("invalid type: ") + value.type_name() + " for `" + what +
                            "`, expected a string");
    }
    return value.template get<std::string>();
}

template <class J>
std::optional<std::string> read_optional_string(const J& object, const char* name) {
    const J* member = optional_member(object, name);
    if (member == nullptr) {
        return std::nullopt;
    }
    return read_string(*member, name);
}

template <class J>
bool read_bool(const J& value, const char* what) {
    if (!value.is_boolean()) {
        throw JsonReadError(std::string("invalid type: ") + value.type_name() + " for `" + what +
                            "`, expected a boolean");
    }
    return value.template get<bool>();
}

// Converts a JSON value to a record through its from_json; any reading
// failure becomes an Error carrying the reader's message.
template <class T, class J>
Result<T> parse_record(const J& value) {
    try {
        T record{};
        from_json(value, record);
        return record;
    } catch (const JsonReadError& e) {
        return fail(e.what());
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace glimmerly
