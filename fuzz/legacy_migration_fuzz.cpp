// The rewrite of older hook commands over any configuration text: a JSON
// file stays JSON, and a rewritten text needs no second rewrite.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.h"
#include "integrations/legacy_migration.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glimmerly;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string installed = "/opt/Glimmerly Light/resources/hooks/glimmerly-hook";
    const bool was_json = nlohmann::json::accept(text);
    for (const char* agent : {"claude-code", "codex", "cursor"}) {
        const std::string once = migrate_legacy_hook_config_body(text, installed, agent);
        if (was_json) {
            FUZZ_CHECK(nlohmann::json::accept(once));
        }
        FUZZ_CHECK(migrate_legacy_hook_config_body(once, installed, agent) == once);
    }
    return 0;
}
