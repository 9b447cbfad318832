#include "device_routes.h"

#include <variant>

#include "core/agent.h"
#include "core/json_read.h"
#include "responses.h"

namespace glimmerly {

namespace {

// The frame that stands for the state's animation: the one frame of a solid
// or pulse, the first of a cycle; all off when there is none.
LightFrame reference_frame(const AppStatus& status) {
    const auto& animations = status.config->device_animation_config.animations;
    auto it = animations.find(std::string(agent_state_text(status.state)));
    if (it == animations.end()) {
        return {};
    }
    return std::visit(
        [](const auto& shape) -> LightFrame {
            using T = std::decay_t<decltype(shape)>;
            if constexpr (std::is_same_v<T, CycleAnimation>) {
                return shape.frames.empty() ? LightFrame{} : shape.frames.front();
            } else {
                return shape.lights;
            }
        },
        it->second.shape);
}

const char* lamp(std::uint8_t value) { return value == 1 ? "solid" : "off"; }

template <class Record, class Apply, class Extract>
HttpResponse post_record(const ServiceContext& context, const HttpRequest& request, std::string_view code,
                         Apply apply, Extract extract) {
    auto body = read_request_json(request);
    if (!body) {
        return error_response(400, "invalid_json");
    }
    auto record = parse_record<Record>(*body);
    if (!record) {
        return error_response(400, code);
    }
    auto status = apply(std::move(*record));
    if (!status) {
        return error_response(400, code, status.error().message);
    }
    emit_status(*context.app, *status);
    return respond_json(200, extract(*status));
}

}  // namespace

nlohmann::json device_control(const AppStatus& status) {
    LightFrame frame = reference_frame(status);
    return nlohmann::json{
        {"version", 1},
        {"agent", agent_id_text(status.active_agent)},
        {"state", agent_state_text(status.state)},
        {"message", status.message},
        {"updatedAt", status.updated_at},
        {"lights", {{"red", lamp(frame.red)}, {"yellow", lamp(frame.yellow)}, {"green", lamp(frame.green)}}},
    };
}

HttpResponse get_device_control(const ServiceContext& context) {
    return respond_value(200, device_control(context.runtime->snapshot()));
}

HttpResponse get_device_config(const ServiceContext& context) {
    return respond_json(200, context.runtime->snapshot().config->device_animation_config);
}

HttpResponse post_device_config(const ServiceContext& context, const HttpRequest& request) {
    return post_record<DeviceAnimationConfig>(
        context, request, "invalid_device_config",
        [&](DeviceAnimationConfig config) { return context.runtime->set_animation_config(std::move(config)); },
        [](const AppStatus& status) { return status.config->device_animation_config; });
}

HttpResponse get_serial_devices_config(const ServiceContext& context) {
    return respond_json(200, context.runtime->snapshot().config->serial_devices);
}

HttpResponse post_serial_devices_config(const ServiceContext& context, const HttpRequest& request) {
    return post_record<SerialDevicesConfig>(
        context, request, "invalid_serial_devices_config",
        [&](SerialDevicesConfig devices) { return context.runtime->set_serial_devices_config(std::move(devices)); },
        [](const AppStatus& status) { return status.config->serial_devices; });
}

std::function<HttpResponse()> scan_usb_devices(const ServiceContext& context) {
    return [list = context.list_usb_devices, status = context.runtime->snapshot()] {
        auto devices = list(status);
        if (!devices) {
            return error_response(500, "device_scan_failed", devices.error().message);
        }
        return respond_value(200, nlohmann::json{{"devices", std::move(*devices)}});
    };
}

}  // namespace glimmerly
