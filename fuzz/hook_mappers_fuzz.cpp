// Hook bodies as the service reads them: the quick reader must agree with
// nlohmann's on every text (each read into the tree of the one before), and
// the mappers and the detail must make of what the service keeps of a body
// what they make of the whole of it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"
#include "fuzz_check.h"
#include "intake/hook_detail.h"
#include "intake/hook_mappers.h"
#include "intake/hook_payload.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glimmerly;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto payload = read_hook_payload(text, kHookPayloadMembers);
    const bool utf8 = is_valid_utf8(text);
    const auto reference = utf8 ? read_hook_payload_reference(text, kHookPayloadMembers) : std::nullopt;
    FUZZ_CHECK(payload.has_value() == reference.has_value());
    if (!payload) {
        FUZZ_CHECK((payload.error() == PayloadError::not_utf8) == !utf8);
        return 0;
    }
    FUZZ_CHECK(payload->dump() == reference->dump());
    const auto whole = nlohmann::json::parse(text);
    for (auto mapper : {map_claude_payload, map_codex_payload, map_cursor_payload}) {
        const auto update = mapper(*payload);
        FUZZ_CHECK(update == mapper(whole));
        if (update) {
            FUZZ_CHECK(is_valid_utf8(update->message));
        }
    }
    for (const AgentId agent : kAllAgents) {
        const auto detail = hook_detail(agent, *payload);
        FUZZ_CHECK(detail == hook_detail(agent, whole));
        if (detail) {
            FUZZ_CHECK(!detail->empty() && is_valid_utf8(*detail) && plain_text(*detail, detail->size()) == *detail);
        }
    }
    // As the service does: the next input is read into this one's tree.
    recycle_hook_payload(std::move(*payload));
    return 0;
}
