// Port listing through libserialport, on every platform.

#include <libserialport.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "device/platform/port_listing.h"

namespace glimmerly {

namespace {

Result<std::vector<ListedSerialPort>> read_system_ports() {
    sp_port** list = nullptr;
    if (sp_list_ports(&list) != SP_OK) {
        char* message = sp_last_error_message();
        std::string cause = message != nullptr ? message : "";
        sp_free_error_message(message);
        return fail("unable to list serial ports", cause);
    }
    std::vector<ListedSerialPort> ports;
    for (sp_port** it = list; *it != nullptr; ++it) {
        const char* name = sp_get_port_name(*it);
        if (name == nullptr) {
            continue;
        }
        ListedSerialPort port{name, std::nullopt};
        if (sp_get_port_transport(*it) == SP_TRANSPORT_USB) {
            int vendor = 0;
            int product = 0;
            UsbPortDetails usb;
            if (sp_get_port_usb_vid_pid(*it, &vendor, &product) == SP_OK) {
                usb.vendor_id = static_cast<std::uint16_t>(vendor);
                usb.product_id = static_cast<std::uint16_t>(product);
            }
            if (const char* manufacturer = sp_get_port_usb_manufacturer(*it)) {
                usb.manufacturer = manufacturer;
            }
            port.usb = usb;
        }
        ports.push_back(std::move(port));
    }
    sp_free_port_list(list);
    return ports;
}

// The last list the system gave, and when: the bridge asks twice a second,
// and each full listing reads a few hundred entries under /sys.
struct KeptList {
    std::mutex mutex;
    std::optional<std::vector<ListedSerialPort>> ports;
    std::optional<std::pair<std::int64_t, std::int64_t>> dev_changed;
    std::chrono::steady_clock::time_point read_at;
};

// When a device node last came or went under /dev (its modification time).
std::optional<std::pair<std::int64_t, std::int64_t>> dev_changed() {
    struct stat info {};
    if (::stat("/dev", &info) != 0) {
        return std::nullopt;
    }
    return std::pair<std::int64_t, std::int64_t>{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

}  // namespace

Result<std::vector<ListedSerialPort>> list_serial_ports() {
    static KeptList kept;
    const auto now = std::chrono::steady_clock::now();
    const auto changed = dev_changed();
    {
        std::lock_guard lock(kept.mutex);
        // Read again when /dev changed, and at least every half minute in
        // case the system does not mark a change there.
        if (kept.ports && changed && kept.dev_changed == changed && now - kept.read_at < kSerialPortListReuse) {
            return with_extra_serial_ports(*kept.ports);
        }
    }
    auto ports = read_system_ports();
    if (!ports) {
        return std::unexpected(ports.error());
    }
    {
        std::lock_guard lock(kept.mutex);
        kept.ports = *ports;
        kept.dev_changed = changed;
        kept.read_at = now;
    }
    return with_extra_serial_ports(std::move(*ports));
}

}  // namespace glimmerly
