// The settings reader: whatever it accepts, it writes back to a text that
// reads as the same settings.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings_file.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glimmerly;
    auto config = parse_settings(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!config) {
        FUZZ_CHECK(!config.error().message.empty());
        return 0;
    }
    auto text = settings_text(*config);
    FUZZ_CHECK(text.has_value());
    auto again = parse_settings(*text);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *config);
    return 0;
}
