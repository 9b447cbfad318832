#include "usb_light_driver.h"

#include <algorithm>

#include "core/stop_pause.h"
#include "port_discovery.h"

namespace glimmerly {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr LampLevels kAllLamps{255, 255, 255};

void earliest(std::optional<RenderTime>& wake, std::optional<RenderTime> candidate) {
    if (candidate && (!wake || *candidate < *wake)) {
        wake = candidate;
    }
}

}  // namespace

std::vector<ListedUsbLight> usb_lights_in_listing(const std::vector<HidDeviceEntry>& entries) {
    std::vector<ListedUsbLight> lights;
    std::map<std::string, int> taken;
    std::set<std::string> serials;
    for (const auto& entry : entries) {
        auto light = identify_usb_light({entry.vendor_id, entry.product_id, entry.product, entry.manufacturer});
        if (!light || usb_light_transport(light->model) != LightTransport::hid) {
            continue;
        }
        std::string id = usb_id_text(entry.vendor_id) + ":" + usb_id_text(entry.product_id);
        if (!entry.serial_number.empty()) {
            id += ":" + entry.serial_number;
            // Another interface of a device already listed.
            if (!serials.insert(id).second) {
                continue;
            }
        }
        const int count = ++taken[id];
        if (count > 1) {
            id += "#" + std::to_string(count);
        }
        lights.push_back({std::move(id), std::move(*light), entry});
    }
    return lights;
}

UsbLightDriver::UsbLightDriver(std::shared_ptr<EventSink> app, std::shared_ptr<AppRuntime> runtime,
                               UsbLightDriverOptions options)
    : app_(std::move(app)), runtime_(std::move(runtime)), options_(std::move(options)) {}

void UsbLightDriver::run(std::stop_token stop) {
    std::uint64_t seen = runtime_->changes().generation();
    refresh_view(Clock::now());
    RenderTime next_scan = Clock::now();
    while (!stop.stop_requested()) {
        try {
            if (Clock::now() >= next_scan) {
                scan();
                next_scan = Clock::now() + options_.scan_every;
            }
            std::optional<RenderTime> wake = next_scan;
            earliest(wake, render(Clock::now()));
            auto timeout = std::chrono::ceil<milliseconds>(*wake - Clock::now());
            const auto generation =
                runtime_->changes().wait_for_change(seen, std::max(timeout, milliseconds{0}), stop);
            if (generation != seen) {
                seen = generation;
                refresh_view(Clock::now());
            }
        } catch (...) {
            // A pass that went wrong is skipped; the next one starts afresh.
            pause_for(stop, options_.scan_every);
        }
    }
    go_dark();
}

void UsbLightDriver::refresh_view(RenderTime now) {
    const AppStatus status = runtime_->snapshot();
    const auto& animations = status.config->device_animation_config.animations;
    auto it = animations.find(std::string(agent_state_text(status.state)));
    std::optional<DeviceAnimation> animation;
    if (it != animations.end()) {
        animation = it->second;
    }
    // A new state (or a new animation for it) starts from its beginning, as
    // the serial light's firmware does.
    std::string key = std::string(agent_state_text(status.state)) + "|" +
                      (animation ? nlohmann::json(*animation).dump() : std::string());
    if (key != shown_key_) {
        shown_key_ = std::move(key);
        shown_since_ = now;
    }
    animation_ = std::move(animation);
    settings_ = status.config->usb_lights;
    flashes_ = runtime_->usb_light_flashes(now);
}

void UsbLightDriver::scan() {
    if (!options_.hid) {
        return;
    }
    auto entries = options_.hid->enumerate();
    if (!entries) {
        return;
    }
    auto listed = usb_lights_in_listing(*entries);
    auto present = [&](const std::string& path) {
        return std::any_of(listed.begin(), listed.end(),
                           [&](const ListedUsbLight& light) { return light.entry.path == path; });
    };
    std::erase_if(open_, [&](const OpenLight& light) { return !present(light.listed.entry.path); });
    std::erase_if(failed_, [&](const auto& item) { return !present(item.first); });
    for (auto& light : listed) {
        const auto& path = light.entry.path;
        const bool known = failed_.contains(path) || std::any_of(open_.begin(), open_.end(), [&](const OpenLight& l) {
                               return l.listed.entry.path == path;
                           });
        if (known) {
            continue;
        }
        auto connection = options_.hid->open(path);
        if (!connection) {
            failed_[path] = {light, connection.error().message};
            continue;
        }
        const auto model = light.light.model;
        open_.push_back(OpenLight{std::move(light), std::move(*connection), LightRenderer(model)});
    }
    publish_found();
}

void UsbLightDriver::publish_found() {
    std::vector<FoundUsbLight> found;
    auto add = [&](const ListedUsbLight& light, std::optional<std::string> error) {
        found.push_back(FoundUsbLight{light.id, std::string(usb_light_model_key(light.light.model)), light.light.name,
                                      usb_id_text(light.entry.vendor_id), usb_id_text(light.entry.product_id),
                                      std::move(error)});
    };
    for (const auto& light : open_) {
        add(light.listed, std::nullopt);
    }
    for (const auto& [path, item] : failed_) {
        add(item.first, item.second);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    if (runtime_->set_found_usb_lights(std::move(found))) {
        emit_status(*app_, runtime_->snapshot());
    }
}

bool UsbLightDriver::send(OpenLight& light, const std::vector<LightReport>& reports) {
    for (const auto& report : reports) {
        if (auto sent = light.connection->send(report); !sent) {
            failed_[light.listed.entry.path] = {light.listed, sent.error().message};
            return false;
        }
    }
    return true;
}

std::optional<RenderTime> UsbLightDriver::render(RenderTime now) {
    std::optional<RenderTime> wake;
    bool dropped = false;
    for (auto it = open_.begin(); it != open_.end();) {
        auto& light = *it;
        auto found = settings_.find(light.listed.id);
        const UsbLightSettings settings = found != settings_.end() ? found->second : UsbLightSettings{};
        LampLevels lamps{};
        if (auto flash = flashes_.find(light.listed.id); flash != flashes_.end() && flash->second > now) {
            const auto since = now - (flash->second - kUsbLightFlashLength);
            const auto step = std::chrono::duration_cast<milliseconds>(since) / kUsbLightFlashStep;
            lamps = step % 2 == 0 ? kAllLamps : LampLevels{};
            earliest(wake, std::min(flash->second, flash->second - kUsbLightFlashLength + (step + 1) * kUsbLightFlashStep));
        } else if (settings.enabled && animation_) {
            const auto sample = lamps_at(*animation_, std::chrono::duration_cast<milliseconds>(now - shown_since_));
            lamps = sample.lamps;
            if (sample.next_change) {
                earliest(wake, shown_since_ + *sample.next_change);
            }
        }
        if (!send(light, light.renderer.frame(lamps, settings.colours, now))) {
            it = open_.erase(it);
            dropped = true;
            continue;
        }
        earliest(wake, light.renderer.next_due());
        ++it;
    }
    if (dropped) {
        publish_found();
    }
    return wake;
}

void UsbLightDriver::go_dark() {
    for (auto& light : open_) {
        light.renderer.forget();
        (void)send(light, light.renderer.frame(LampLevels{}, LampColours{}, Clock::now()));
    }
    open_.clear();
}

UsbLightThread::UsbLightThread(std::shared_ptr<UsbLightDriver> driver)
    : driver_(std::move(driver)), thread_([driver = driver_](std::stop_token stop) { driver->run(stop); }, kUsbLightScanEvery) {}

std::unique_ptr<UsbLightThread> start_usb_light_driver(std::shared_ptr<EventSink> app,
                                                       std::shared_ptr<AppRuntime> runtime,
                                                       UsbLightDriverOptions options) {
    return std::make_unique<UsbLightThread>(
        std::make_shared<UsbLightDriver>(std::move(app), std::move(runtime), std::move(options)));
}

}  // namespace glimmerly
