#include "http_service.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <system_error>
#include <thread>

#include <httplib.h>

#include "core/app_status.h"
#include "fifo_gate.h"
#include "platform/connection_io.h"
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

constexpr int kReadTimeoutMs = 5000;
constexpr int kWriteTimeoutMs = 5000;
constexpr int kKeepAliveTimeoutMs = 2000;
constexpr std::size_t kKeepAliveMaxCount = 10000;
// How often an idle keep-alive connection looks whether the server stops.
constexpr int kIdleSliceMs = 100;

// One connection's byte stream. Reads are buffered; writes are gathered and
// sent in one go when the answer is complete (or before the stream has to
// wait for more input, e.g. after a "100 Continue"), so that each answer
// leaves as one segment instead of a header write and a body write.
class ConnectionStream final : public httplib::Stream {
public:
    explicit ConnectionStream(platform::SocketHandle socket) : socket_(socket) {}

    bool is_readable() const override { return in_pos_ < in_len_; }
    bool is_writable() const override { return true; }

    ssize_t read(char* ptr, size_t size) override {
        if (in_pos_ == in_len_) {
            if (!flush() || platform::wait_readable(socket_, kReadTimeoutMs) != platform::Wait::ready) {
                return -1;
            }
            long n = platform::receive_some(socket_, in_, sizeof in_);
            if (n <= 0) {
                return n;
            }
            in_pos_ = 0;
            in_len_ = static_cast<std::size_t>(n);
        }
        std::size_t n = std::min(size, in_len_ - in_pos_);
        std::memcpy(ptr, in_ + in_pos_, n);
        in_pos_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        out_.append(ptr, size);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = "127.0.0.1";
        port = 0;
    }
    socket_t socket() const override { return static_cast<socket_t>(socket_); }

    bool flush() {
        bool sent = out_.empty() || platform::send_all(socket_, out_.data(), out_.size(), kWriteTimeoutMs);
        out_.clear();
        return sent;
    }

    bool has_buffered_input() const { return in_pos_ < in_len_; }

private:
    platform::SocketHandle socket_;
    char in_[8192];
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
    std::string out_;
};

// The library's server with its connection loop replaced by one that uses
// ConnectionStream; request parsing, routing and answer writing stay the
// library's.
class LocalServer final : public httplib::Server {
protected:
    bool process_and_close_socket(socket_t sock) override {
        const auto handle = static_cast<platform::SocketHandle>(sock);
        ConnectionStream stream(handle);
        bool ok = true;
        for (std::size_t served = 0; served < kKeepAliveMaxCount && ok; ++served) {
            if (!stream.has_buffered_input() && !wait_for_next_request(handle)) {
                break;
            }
            bool connection_closed = false;
            const bool last = served + 1 == kKeepAliveMaxCount;
            ok = process_request(stream, last, connection_closed, [](httplib::Request&) {});
            ok = stream.flush() && ok && !connection_closed;
        }
        platform::close_connection(handle);
        return ok;
    }

private:
    bool wait_for_next_request(platform::SocketHandle handle) {
        for (int waited = 0; waited < kKeepAliveTimeoutMs && is_running(); waited += kIdleSliceMs) {
            switch (platform::wait_readable(handle, kIdleSliceMs)) {
                case platform::Wait::ready:
                    return true;
                case platform::Wait::failed:
                    return false;
                case platform::Wait::timed_out:
                    break;
            }
        }
        return false;
    }
};

}  // namespace

struct HttpService::Impl {
    ServiceContext context;
    LocalServer server;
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
    server.set_socket_options(
        [](socket_t sock) { platform::prepare_listening_socket(static_cast<platform::SocketHandle>(sock)); });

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
