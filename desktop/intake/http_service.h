#pragma once

// The local HTTP service on the loopback interface.

#include <cstdint>
#include <memory>
#include <string>

#include "core/error.h"
#include "service_context.h"

namespace glimmerly {

class HttpService {
public:
    explicit HttpService(ServiceContext context);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Binds 127.0.0.1 at `port` (0: any free port) and gives the bound port.
    Result<std::uint16_t> bind(std::uint16_t port);
    // Serves until stop(); requests are handled one at a time, in arrival order.
    void run();
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Starts the service thread and returns at once. If the address cannot be
// bound, the thread writes "traffic-light http server failed: ..." to
// standard error and ends; the program keeps running without the service.
// With `announce`, the thread prints where it listens once bound.
void start_http_server(ServiceContext context, std::uint16_t port, bool announce);

}  // namespace glimmerly
