#pragma once

#include <functional>
#include <variant>

#include "http_types.h"
#include "service_context.h"

namespace glimmerly {

// Work that answers a request away from the service thread (a port scan
// waits for devices). Whatever it needs from the store was taken already.
using DeferredAnswer = std::function<HttpResponse()>;

// Answers one request: exact targets, GET and POST only, everything else
// not found. Pushes the status event after every change. The port scan comes
// back as deferred work after taking its snapshot, so that other requests
// need not wait for the devices.
std::variant<HttpResponse, DeferredAnswer> route_request(const ServiceContext& context, const HttpRequest& request);

// The hook routes: POST to "/hooks/<agent>".
HttpResponse handle_hook(const ServiceContext& context, const HttpRequest& request);

}  // namespace glimmerly
