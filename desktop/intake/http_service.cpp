#include "http_service.h"

#include <algorithm>
#include <array>
#include <list>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "platform/connection_io.h"
#include "request_guard.h"
#include "responses.h"
#include "router.h"
#include "spare_buffers.h"

namespace glimmerly {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// After the last answer of a connection that is closed on purpose, what the
// client still sends is read and dropped for this long, so that it gets to
// read the answer instead of a reset.
constexpr std::chrono::milliseconds kLingerTime{1000};

}  // namespace

class ServiceConnection;
using Connection = ServiceConnection;

// Everything of the service lives on its one thread.
struct ServiceLoop {
    ServiceContext context;
    ServiceLimits limits;
    // Sockets and timers are used on this thread only (other threads only
    // post to it), so the reactor's own locks are left out.
    asio::io_context io{BOOST_ASIO_CONCURRENCY_HINT_UNSAFE_IO};
    tcp::acceptor acceptor{io};
    asio::steady_timer sweep_timer{io};
    asio::steady_timer accept_retry{io};
    asio::steady_timer session_timer{io};
    bool sweeping = false;
    std::list<std::shared_ptr<Connection>> connections;
    // Port scans wait for devices; they run here, one after the other, so
    // that two scans never fight over a port.
    std::unique_ptr<asio::thread_pool> scans;
    // Every read lands here first; a connection keeps only what it has not
    // parsed yet, so idle connections cost little memory.
    std::array<char, 64 * 1024> read_buffer{};
    std::uint16_t port = 0;

    ServiceLoop(ServiceContext c, ServiceLimits l) : context(std::move(c)), limits(l) {}
    ~ServiceLoop();

    void accept();
    void add(tcp::socket socket);
    bool evict_one();
    void forget(Connection& connection);
    void start_sweep();
    void sweep();
    void expire_sessions_later();
    void defer(DeferredAnswer work, std::function<void(HttpResponse)> done);
};

class ServiceConnection : public std::enable_shared_from_this<ServiceConnection> {
public:
    ServiceConnection(ServiceLoop& service, tcp::socket socket)
        : service_(service), socket_(std::move(socket)), decoder_(service.limits.request) {}

    std::list<std::shared_ptr<Connection>>::iterator position;

    void start() {
        error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        socket_.non_blocking(true, ignored);
        idle_since_ = Clock::now();
        wait_for_input();
    }

    // Waiting for a new request, nothing of it received yet.
    bool idle() const { return phase_ == Phase::reading && !decoder_.in_request(); }
    // Receiving a request (not yet being answered).
    bool receiving() const { return phase_ == Phase::reading; }
    Clock::time_point idle_since() const { return idle_since_; }
    Clock::time_point request_started() const { return request_started_.value_or(idle_since_); }
    Clock::time_point deadline() const { return deadline_; }

    void close() {
        if (phase_ == Phase::closed) {
            return;
        }
        phase_ = Phase::closed;
        error_code ignored;
        socket_.close(ignored);
        service_.forget(*this);
    }

private:
    enum class Phase { reading, handling, writing, lingering, closed };

    void wait_for_input() {
        phase_ = Phase::reading;
        if (decoder_.in_request()) {
            if (!request_started_) {
                request_started_ = Clock::now();
            }
            deadline_ = *request_started_ + service_.limits.request_timeout;
        } else {
            deadline_ = idle_since_ + service_.limits.idle_timeout;
        }
        if (own_buffer_) {
            // A connection that is kept alive reads into a buffer of its own:
            // a read that finds nothing waits for the socket without asking
            // the system to watch it anew each time, as a bare wait does.
            socket_.async_read_some(asio::buffer(own_buffer_.get(), kOwnBufferBytes),
                                    [self = shared_from_this()](const error_code& ec, std::size_t n) {
                                        self->on_received(ec, n);
                                    });
            return;
        }
        socket_.async_wait(tcp::socket::wait_read,
                           [self = shared_from_this()](const error_code& ec) { self->on_readable(ec); });
    }

    void on_received(const error_code& ec, std::size_t n) {
        if (phase_ != Phase::reading) {
            return;
        }
        if (ec || n == 0) {
            close();
            return;
        }
        process(decoder_.feed(std::string_view(own_buffer_.get(), n)));
    }

    // Reads what is there; false when the connection is finished.
    std::optional<std::string_view> read_available() {
        error_code ec;
        const std::size_t n = socket_.read_some(asio::buffer(service_.read_buffer), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            return std::string_view{};
        }
        if (ec) {
            return std::nullopt;
        }
        return std::string_view(service_.read_buffer.data(), n);
    }

    void on_readable(const error_code& ec) {
        if (phase_ != Phase::reading) {
            return;
        }
        auto bytes = ec ? std::nullopt : read_available();
        if (!bytes) {
            // The peer finished or reset; a request cut short changes nothing.
            close();
            return;
        }
        if (bytes->empty()) {
            wait_for_input();
            return;
        }
        process(decoder_.feed(*bytes));
    }

    void process(RequestDecoder::Step step) {
        switch (step.event) {
            case RequestDecoder::Event::need_more:
                wait_for_input();
                return;
            case RequestDecoder::Event::expect_continue:
                send(std::string(kContinueAnswer), [](Connection& c) { c.process(c.decoder_.feed({})); });
                return;
            case RequestDecoder::Event::rejected:
                send(format_answer(step.rejection, false, false, 11), [](Connection& c) { c.linger(); });
                return;
            case RequestDecoder::Event::request:
                handle(std::move(step.request));
                return;
        }
    }

    void handle(DecodedRequest decoded) {
        Reply reply{decoded.keep_alive, decoded.head, decoded.version};
        if (!is_request_allowed(decoded.request, service_.port, service_.context.runtime->accepts_container_host())) {
            answer(reply, error_response(403, "forbidden"));
            return;
        }
        std::variant<HttpResponse, DeferredAnswer> routed;
        try {
            routed = route_request(service_.context, decoded.request);
        } catch (const std::exception& e) {
            // A fault inside one request must not take the service down.
            routed = error_response(500, "internal_error", e.what());
        }
        // The body's memory serves a later request.
        spare_buffers().give_back(std::move(decoded.request.body));
        if (auto* response = std::get_if<HttpResponse>(&routed)) {
            answer(reply, std::move(*response));
            return;
        }
        phase_ = Phase::handling;
        deadline_ = Clock::time_point::max();
        service_.defer(std::move(std::get<DeferredAnswer>(routed)),
                       [self = shared_from_this(), reply](HttpResponse response) {
                           self->answer(reply, std::move(response));
                       });
    }

    struct Reply {
        bool keep_alive;
        bool head;
        unsigned version;
    };

    void answer(const Reply& reply, HttpResponse response) {
        if (phase_ == Phase::closed) {
            return;
        }
        std::string head = format_answer_head(response, reply.keep_alive, reply.version);
        std::string body = reply.head ? std::string() : std::move(response.body);
        send(std::move(head), std::move(body), [keep = reply.keep_alive](Connection& c) {
            if (!keep) {
                c.linger();
                return;
            }
            c.request_started_.reset();
            c.idle_since_ = Clock::now();
            // Idle connections that never asked for anything (a crowd of
            // them is cheap) share one buffer; one that is used gets its own.
            if (!c.own_buffer_) {
                c.own_buffer_ = std::make_unique_for_overwrite<char[]>(kOwnBufferBytes);
            }
            c.process(c.decoder_.feed({}));
        });
    }

    template <class Then>
    void send(std::string bytes, Then then) {
        send(std::move(bytes), std::string(), std::move(then));
    }

    // The whole answer in one write: its head and its body side by side,
    // without copying the body behind the head.
    template <class Then>
    void send(std::string head, std::string body, Then then) {
        phase_ = Phase::writing;
        deadline_ = Clock::now() + service_.limits.request_timeout;
        out_ = std::move(head);
        out_body_ = std::move(body);
        const std::array<asio::const_buffer, 2> parts{asio::buffer(out_), asio::buffer(out_body_)};
        asio::async_write(socket_, parts,
                          [self = shared_from_this(), then](const error_code& ec, std::size_t) {
                              if (self->phase_ != Phase::writing) {
                                  return;
                              }
                              std::string().swap(self->out_);
                              spare_buffers().give_back(std::move(self->out_body_));
                              std::string().swap(self->out_body_);
                              if (ec) {
                                  self->close();
                                  return;
                              }
                              then(*self);
                          });
    }

    void linger() {
        phase_ = Phase::lingering;
        deadline_ = Clock::now() + kLingerTime;
        error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        drain();
    }

    void drain() {
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
            if (self->phase_ != Phase::lingering) {
                return;
            }
            std::optional<std::string_view> bytes;
            if (!ec) {
                bytes = self->read_available();
            }
            if (!bytes) {
                self->close();
                return;
            }
            self->drain();
        });
    }

    ServiceLoop& service_;
    tcp::socket socket_;
    RequestDecoder decoder_;
    Phase phase_ = Phase::reading;
    Clock::time_point idle_since_;
    std::optional<Clock::time_point> request_started_;
    Clock::time_point deadline_;
    std::string out_;
    std::string out_body_;
    static constexpr std::size_t kOwnBufferBytes = 4096;
    std::unique_ptr<char[]> own_buffer_;
};

namespace {

bool out_of_descriptors(const error_code& ec) {
    return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
           ec == std::errc::too_many_files_open_in_system;
}

}  // namespace

ServiceLoop::~ServiceLoop() {
    // A scan still running finishes first; its answer then has nowhere to go.
    scans.reset();
    for (auto& connection : std::vector(connections.begin(), connections.end())) {
        connection->close();
    }
}

void ServiceLoop::accept() {
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor.is_open()) {
            return;
        }
        if (ec) {
            if (out_of_descriptors(ec) && !evict_one()) {
                // Nothing to give up: try again a little later instead of spinning.
                accept_retry.expires_after(std::chrono::milliseconds(50));
                accept_retry.async_wait([this](const error_code& e) {
                    if (!e) {
                        accept();
                    }
                });
                return;
            }
            accept();
            return;
        }
        add(std::move(socket));
        accept();
    });
}

void ServiceLoop::add(tcp::socket socket) {
    if (connections.size() >= limits.max_connections && !evict_one()) {
        error_code ignored;
        socket.close(ignored);
        return;
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    connections.push_back(connection);
    connection->position = std::prev(connections.end());
    connection->start();
    start_sweep();
}

// Makes room: the connection idle the longest, else the one that has spent
// the longest on an unfinished request. Connections being answered stay.
bool ServiceLoop::evict_one() {
    Connection* oldest_idle = nullptr;
    Connection* slowest = nullptr;
    for (const auto& c : connections) {
        if (c->idle()) {
            if (!oldest_idle || c->idle_since() < oldest_idle->idle_since()) {
                oldest_idle = c.get();
            }
        } else if (c->receiving()) {
            if (!slowest || c->request_started() < slowest->request_started()) {
                slowest = c.get();
            }
        }
    }
    Connection* victim = oldest_idle ? oldest_idle : slowest;
    if (!victim) {
        return false;
    }
    const auto keep = victim->shared_from_this();
    victim->close();
    return true;
}

void ServiceLoop::forget(Connection& connection) { connections.erase(connection.position); }

void ServiceLoop::start_sweep() {
    if (sweeping) {
        return;
    }
    sweeping = true;
    const auto shortest = std::min(limits.idle_timeout, limits.request_timeout);
    const auto tick = std::clamp(shortest / 20, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
    sweep_timer.expires_after(tick);
    sweep_timer.async_wait([this](const error_code& ec) {
        sweeping = false;
        if (!ec) {
            sweep();
        }
    });
}

// Closes what is past its time. One timer for all connections keeps a
// request free of timer work; the price is a time-out up to one tick late.
void ServiceLoop::sweep() {
    const auto now = Clock::now();
    std::vector<std::shared_ptr<Connection>> expired;
    for (const auto& c : connections) {
        if (c->deadline() <= now) {
            expired.push_back(c);
        }
    }
    for (const auto& c : expired) {
        c->close();
    }
    if (!connections.empty()) {
        start_sweep();
    }
}

// Sessions of agents that crashed or went quiet time out even when no event
// comes; the page hears of it.
void ServiceLoop::expire_sessions_later() {
    session_timer.expires_after(kSessionExpiryTick);
    session_timer.async_wait([this](const error_code& ec) {
        if (ec) {
            return;
        }
        if (auto status = context.runtime->expire_sessions()) {
            emit_status(*context.app, *status);
        }
        expire_sessions_later();
    });
}

void ServiceLoop::defer(DeferredAnswer work, std::function<void(HttpResponse)> done) {
    // The answer comes back to the service's thread. The scan runner's owner
    // stops it before this loop goes.
    auto job = [this, work = std::move(work), done]() mutable {
        HttpResponse response;
        try {
            response = work();
        } catch (const std::exception& e) {
            response = error_response(500, "internal_error", e.what());
        }
        asio::post(io, [done = std::move(done), response = std::move(response)]() mutable {
            done(std::move(response));
        });
    };
    if (context.run_scan) {
        if (!context.run_scan(std::move(job))) {
            done(error_response(503, "device_scan_busy"));
        }
        return;
    }
    if (!scans) {
        scans = std::make_unique<asio::thread_pool>(1);
    }
    asio::post(*scans, std::move(job));
}

struct HttpService::Impl : ServiceLoop {
    using ServiceLoop::ServiceLoop;
};

HttpService::HttpService(ServiceContext context, ServiceLimits limits)
    : impl_(std::make_unique<Impl>(std::move(context), limits)) {}

HttpService::~HttpService() { stop(); }

Result<std::uint16_t> HttpService::bind(std::uint16_t port) {
    auto failed = [port](const error_code& ec) {
        return fail(ec.message() + " (127.0.0.1:" + std::to_string(port) + ")");
    };
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    auto& acceptor = impl_->acceptor;
    error_code ec;
    acceptor.open(endpoint.protocol(), ec);
    if (ec) {
        return failed(ec);
    }
    platform::prepare_listening_socket(static_cast<platform::SocketHandle>(acceptor.native_handle()));
    acceptor.bind(endpoint, ec);
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error_code ignored;
        acceptor.close(ignored);
        return failed(ec);
    }
    impl_->port = acceptor.local_endpoint(ec).port();
    return impl_->port;
}

void HttpService::run() {
    if (!impl_->acceptor.is_open()) {
        return;
    }
    impl_->accept();
    impl_->expire_sessions_later();
    for (;;) {
        try {
            impl_->io.run();
            return;
        } catch (const std::exception&) {
            // Whatever escaped one handler (out of memory, say): keep serving.
        }
    }
}

void HttpService::stop() {
    if (impl_) {
        impl_->io.stop();
    }
}

ServiceThread::ServiceThread(std::unique_ptr<HttpService> service, std::uint16_t port)
    : service_(std::move(service)), port_(port), thread_([service = service_.get()] { service->run(); }) {}

ServiceThread::~ServiceThread() { stop(); }

void ServiceThread::request_stop() { service_->stop(); }

void ServiceThread::stop() {
    service_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

Result<std::unique_ptr<ServiceThread>> start_http_server(ServiceContext context, std::uint16_t port) {
    // Room for the connection limit and the rest of the program.
    platform::allow_open_descriptors(ServiceLimits{}.max_connections + 1024);
    auto service = std::make_unique<HttpService>(std::move(context));
    const auto bound = GLIMMERLY_TRY(service->bind(port));
    return std::make_unique<ServiceThread>(std::move(service), bound);
}

}  // namespace glimmerly
