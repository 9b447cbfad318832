// The three hook mappers over any JSON a hook may post.

#include <cstddef>
#include <cstdint>

#include "core/utf8.h"
#include "fuzz_check.h"
#include "intake/hook_mappers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glimmerly;
    const auto payload = nlohmann::json::parse(data, data + size, nullptr, false);
    if (payload.is_discarded()) {
        return 0;
    }
    for (auto mapper : {map_claude_payload, map_codex_payload, map_cursor_payload}) {
        if (auto update = mapper(payload)) {
            FUZZ_CHECK(is_valid_utf8(update->message));
        }
    }
    return 0;
}
