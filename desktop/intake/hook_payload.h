#pragma once

// Reading a hook's JSON body as far as the mappers look into it.

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

namespace glimmerly {

enum class PayloadError { not_utf8, not_json };

// The named members of the top-level object (or the elements of a top-level
// array, or the one scalar), with nested objects and arrays kept as empty
// ones of their kind; a named member that is an array keeps its first element
// when that is a string, one that is an object keeps its own named members
// (their objects and arrays empty). A later duplicate member wins. The whole text is checked,
// nested parts included; text that is not UTF-8 is told from text that is
// not JSON.
//
// Bodies up to `kQuickPayloadBytes` go through simdjson where the build has
// it; anything it refuses, and every larger body, is decided by the UTF-8
// check and `read_hook_payload_reference`, so both give the same answer.
std::expected<nlohmann::json, PayloadError> read_hook_payload(std::string_view text,
                                                             std::span<const std::string_view> members);

// A payload read above, given back once its reader is done with it: the next
// one is written into its memory.
void recycle_hook_payload(nlohmann::json&& payload);

// The same reading done by nlohmann's reader alone (UTF-8 not checked
// beforehand). Nothing when the text is not JSON.
std::optional<nlohmann::json> read_hook_payload_reference(std::string_view text,
                                                        std::span<const std::string_view> members);

// Larger bodies skip the quick reader: it keeps its buffers, and they grow
// with the largest text it has read.
inline constexpr std::size_t kQuickPayloadBytes = 64 * 1024;

}  // namespace glimmerly
