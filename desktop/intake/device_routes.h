#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "core/app_status.h"
#include "http_types.h"
#include "service_context.h"

namespace glimmerly {

// The compact summary of what the light should show now.
nlohmann::json device_control(const AppStatus& status);

HttpResponse get_device_control(const ServiceContext& context);
HttpResponse get_device_config(const ServiceContext& context);
HttpResponse post_device_config(const ServiceContext& context, const HttpRequest& request);
HttpResponse get_serial_devices_config(const ServiceContext& context);
HttpResponse post_serial_devices_config(const ServiceContext& context, const HttpRequest& request);
// Takes the snapshot now; the probing happens when the result is called.
std::function<HttpResponse()> scan_usb_devices(const ServiceContext& context);

}  // namespace glimmerly
