// Codex session log text: split into lines, each line mapped.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"
#include "fuzz_check.h"
#include "intake/codex_rollout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glimmerly;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto split = split_complete_lines(text);
    FUZZ_CHECK(split.consumed <= text.size());
    FUZZ_CHECK(split.consumed == 0 || text[split.consumed - 1] == '\n');
    for (const auto& line : split.lines) {
        FUZZ_CHECK(line.find('\n') == std::string::npos);
        if (auto update = map_codex_rollout_line(line)) {
            FUZZ_CHECK(is_valid_utf8(update->message));
        }
    }
    map_codex_rollout_line(text);
    return 0;
}
