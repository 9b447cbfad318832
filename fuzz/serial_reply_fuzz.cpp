// What a device (or line noise) answers to the greeting, in reads of any size.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/utf8.h"
#include "device/serial_protocol.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace glimmerly;
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = 1 + data[0] % 31;
    std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

    FUZZ_CHECK(is_valid_utf8(decode_utf8_lossy(input)));
    if (auto device = device_info_from_hello_line(input)) {
        FUZZ_CHECK(!device->id.empty());
    }
    HelloReplyScanner scanner;
    while (!input.empty()) {
        const std::size_t n = std::min(piece, input.size());
        if (auto device = scanner.feed(input.substr(0, n))) {
            FUZZ_CHECK(!device->id.empty());
            break;
        }
        input.remove_prefix(n);
    }
    return 0;
}
