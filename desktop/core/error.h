#pragma once

#include <expected>
#include <string>
#include <utility>

namespace glimmerly {

// A failure as a value. `message` is what callers show (the outermost text);
// `cause` optionally keeps a lower-level detail for diagnostics.
struct Error {
    std::string message;
    std::string cause;

    Error() = default;
    explicit Error(std::string message_, std::string cause_ = {})
        : message(std::move(message_)), cause(std::move(cause_)) {}

    bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

using Done = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message, std::string cause = {}) {
    return std::unexpected(Error(std::move(message), std::move(cause)));
}

}  // namespace glimmerly
