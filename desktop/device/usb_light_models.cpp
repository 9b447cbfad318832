#include "usb_light_models.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace glimmerly {

namespace {

struct ModelRow {
    std::uint16_t vendor_id;
    std::uint16_t product_id;
    UsbLightModel model;
    std::string_view name;
};

// One row per USB id. Luxafor's Flag, Orb, Mute and Bluetooth share one id;
// their product string tells them apart (luxafor_name).
constexpr std::array kModels{
    ModelRow{0x27b8, 0x01ed, UsbLightModel::blink1, "blink(1)"},
    ModelRow{0x04d8, 0xf372, UsbLightModel::luxafor, "Luxafor"},
    ModelRow{0x04d8, 0xf848, UsbLightModel::kuando, "Kuando Busylight Alpha"},
    ModelRow{0x27bb, 0x3bca, UsbLightModel::kuando, "Kuando Busylight Alpha"},
    ModelRow{0x27bb, 0x3bcb, UsbLightModel::kuando, "Kuando Busylight Alpha"},
    ModelRow{0x27bb, 0x3bcd, UsbLightModel::kuando, "Kuando Busylight Omega"},
    ModelRow{0x27bb, 0x3bce, UsbLightModel::kuando, "Kuando Busylight Alpha"},
    ModelRow{0x27bb, 0x3bcf, UsbLightModel::kuando, "Kuando Busylight Omega"},
    ModelRow{0x2c0d, 0x0001, UsbLightModel::embrava, "Embrava Blynclight"},
    ModelRow{0x2c0d, 0x0002, UsbLightModel::embrava, "Embrava Blynclight"},
    ModelRow{0x2c0d, 0x0003, UsbLightModel::embrava, "Embrava Blynclight"},
    ModelRow{0x2c0d, 0x000a, UsbLightModel::embrava, "Embrava Blynclight Mini"},
    ModelRow{0x2c0d, 0x000c, UsbLightModel::embrava, "Embrava Blynclight Plus"},
    ModelRow{0x2c0d, 0x0010, UsbLightModel::embrava, "Embrava Blynclight"},
    ModelRow{0x0e53, 0x2516, UsbLightModel::embrava, "Embrava Blynclight"},
    ModelRow{0x0e53, 0x2517, UsbLightModel::embrava, "Embrava Blynclight"},
    ModelRow{0x0e53, 0x2519, UsbLightModel::embrava, "Embrava Blynclight"},
    ModelRow{0x047f, 0xd005, UsbLightModel::embrava, "Plantronics Status Indicator"},
    ModelRow{0x20a0, 0x41e5, UsbLightModel::blinkstick, "BlinkStick"},
    ModelRow{0x16c0, 0x27db, UsbLightModel::muteme, "MuteMe"},
    ModelRow{0x20a0, 0x42da, UsbLightModel::muteme, "MuteMe"},
    ModelRow{0x20a0, 0x42db, UsbLightModel::muteme, "MuteMe Mini"},
    ModelRow{0x0fc5, 0xb080, UsbLightModel::delcom, "Delcom visual indicator"},
    ModelRow{0x2047, 0x03df, UsbLightModel::fit_statusb, "CompuLab fit-statUSB"},
};

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string luxafor_name(std::string_view product) {
    const std::string text = lower(product);
    if (text.find("orb") != std::string::npos) {
        return "Luxafor Orb";
    }
    if (text.find("mute") != std::string::npos) {
        return "Luxafor Mute";
    }
    if (text.find("bt") != std::string::npos || text.find("bluetooth") != std::string::npos) {
        return "Luxafor Bluetooth";
    }
    if (text.find("flag") != std::string::npos) {
        return "Luxafor Flag";
    }
    return "Luxafor";
}

// BlinkStick's product string names the variant ("BlinkStick Nano").
std::string blinkstick_name(std::string_view product) {
    for (std::string_view variant : {"Square", "Strip", "Nano", "Flex", "Pro"}) {
        if (lower(product).find(lower(variant)) != std::string::npos) {
            return "BlinkStick " + std::string(variant);
        }
    }
    return "BlinkStick";
}

}  // namespace

std::string_view usb_light_model_key(UsbLightModel model) {
    switch (model) {
        case UsbLightModel::blink1: return "blink1";
        case UsbLightModel::luxafor: return "luxafor";
        case UsbLightModel::kuando: return "kuando";
        case UsbLightModel::embrava: return "embrava";
        case UsbLightModel::blinkstick: return "blinkstick";
        case UsbLightModel::muteme: return "muteme";
        case UsbLightModel::delcom: return "delcom";
        case UsbLightModel::fit_statusb: return "fit-statusb";
    }
    return "unknown";
}

LightTransport usb_light_transport(UsbLightModel model) {
    return model == UsbLightModel::fit_statusb ? LightTransport::serial : LightTransport::hid;
}

std::vector<UsbIds> hid_light_ids() {
    std::vector<UsbIds> ids;
    for (const auto& row : kModels) {
        if (usb_light_transport(row.model) == LightTransport::hid) {
            ids.push_back({row.vendor_id, row.product_id});
        }
    }
    return ids;
}

std::optional<IdentifiedLight> identify_usb_light(const UsbDescription& device) {
    auto row = std::find_if(kModels.begin(), kModels.end(), [&](const ModelRow& r) {
        return r.vendor_id == device.vendor_id && r.product_id == device.product_id;
    });
    if (row == kModels.end()) {
        return std::nullopt;
    }
    IdentifiedLight light{row->model, std::string(row->name)};
    if (row->model == UsbLightModel::luxafor) {
        light.name = luxafor_name(device.product);
    } else if (row->model == UsbLightModel::blinkstick) {
        light.name = blinkstick_name(device.product);
    }
    return light;
}

bool is_foreign_serial_light(std::uint16_t vendor_id, std::uint16_t product_id,
                             std::optional<std::string_view> manufacturer) {
    // Busy Tag (an ESP32-S3 with its own firmware) and the fit-statUSB have
    // ids of their own; MuteSync sits on a common CP210x bridge id and is
    // told apart by its manufacturer string.
    if (vendor_id == 0x303a && product_id == 0x81df) {
        return true;
    }
    if (vendor_id == 0x2047 && product_id == 0x03df) {
        return true;
    }
    if (vendor_id == 0x10c4 && product_id == 0xea60 && manufacturer) {
        return lower(*manufacturer).find("mutesync") != std::string::npos;
    }
    return false;
}

}  // namespace glimmerly
