#pragma once

#include "http_types.h"
#include "service_context.h"

namespace glimmerly {

// Answers one request: exact targets, GET and POST only, everything else
// not found. Pushes the status event after every change.
HttpResponse handle_request(const ServiceContext& context, const HttpRequest& request);

// The hook routes: POST to "/hooks/<agent>".
HttpResponse handle_hook(const ServiceContext& context, const HttpRequest& request);

}  // namespace glimmerly
