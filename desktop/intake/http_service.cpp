#include "http_service.h"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "core/app_status.h"
#include "fifo_gate.h"
#include "request_guard.h"
#include "responses.h"
#include "router.h"

namespace glimmerly {

namespace {

constexpr const char* kJson = "application/json";
// Connection threads; an idle keep-alive connection holds one until it times out.
constexpr std::size_t kConnectionThreads = 8;

std::optional<std::string> header(const httplib::Request& request, const char* name) {
    if (!request.has_header(name)) {
        return std::nullopt;
    }
    return request.get_header_value(name);
}

void write_answer(httplib::Response& res, const HttpResponse& answer) {
    res.status = answer.status;
    res.set_content(answer.body, kJson);
}

}  // namespace

struct HttpService::Impl {
    ServiceContext context;
    httplib::Server server;
    FifoGate gate;
    std::uint16_t port = 0;

    void handle(const httplib::Request& req, httplib::Response& res) {
        HttpRequest request{req.method, req.target, req.body, header(req, "Host"), header(req, "Origin")};
        HttpResponse answer;
        {
            FifoGate::Pass pass(gate);
            try {
                answer = handle_request(context, request);
            } catch (const std::exception& e) {
                // A fault inside one request must not take the service down.
                answer = error_response(500, "internal_error", e.what());
            }
        }
        write_answer(res, answer);
    }
};

HttpService::HttpService(ServiceContext context) : impl_(std::make_unique<Impl>()) {
    impl_->context = std::move(context);
    auto& server = impl_->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kConnectionThreads); };
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(10000);
    server.set_keep_alive_timeout(2);

    Impl* impl = impl_.get();
    server.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) {
        HttpRequest request{req.method, req.target, {}, header(req, "Host"), header(req, "Origin")};
        if (is_request_allowed(request, impl->port)) {
            return httplib::Server::HandlerResponse::Unhandled;
        }
        write_answer(res, error_response(403, "forbidden"));
        return httplib::Server::HandlerResponse::Handled;
    });
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    server.Get(".*", handler);
    server.Post(".*", handler);
    server.Put(".*", handler);
    server.Patch(".*", handler);
    server.Delete(".*", handler);
    server.Options(".*", handler);
    // Methods the library knows but we register nothing for (TRACE, CONNECT).
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.status == 404) {
            write_answer(res, not_found());
        }
    });
}

HttpService::~HttpService() { stop(); }

Result<std::uint16_t> HttpService::bind(std::uint16_t port) {
    errno = 0;
    int bound;
    if (port == 0) {
        bound = impl_->server.bind_to_any_port("127.0.0.1");
    } else {
        bound = impl_->server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (bound <= 0) {
        std::string text = errno != 0 ? std::generic_category().message(errno) : "cannot listen";
        return fail(text + " (127.0.0.1:" + std::to_string(port) + ")");
    }
    impl_->port = static_cast<std::uint16_t>(bound);
    return impl_->port;
}

void HttpService::run() { impl_->server.listen_after_bind(); }

void HttpService::stop() {
    if (impl_) {
        impl_->server.stop();
    }
}

void start_http_server(ServiceContext context, std::uint16_t port, bool announce) {
    std::thread([context = std::move(context), port, announce]() mutable {
        // The service lives as long as the process; it is never joined or freed.
        auto* service = new HttpService(std::move(context));
        auto bound = service->bind(port);
        if (!bound) {
            std::fprintf(stderr, "traffic-light http server failed: %s\n", bound.error().message.c_str());
            return;
        }
        if (announce) {
            std::printf("glimmerly-light: local service listening on http://127.0.0.1:%u\n",
                        static_cast<unsigned>(*bound));
            std::fflush(stdout);
        }
        service->run();
    }).detach();
}

}  // namespace glimmerly
