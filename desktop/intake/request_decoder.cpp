#include "request_decoder.h"

#include <optional>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/status.hpp>

#include "responses.h"
#include "spare_buffers.h"

namespace glimmerly {

namespace http = boost::beast::http;

namespace {

// A request parser that keeps only what the service reads: the request
// line, a few fields and the body. Beast's own request parser would store
// every field of every request in a container of its own.
class Parser : public http::basic_parser<true> {
public:
    HttpRequest request;
    http::verb method = http::verb::unknown;
    unsigned version = 11;
    bool expects_continue = false;

private:
    using string_view = boost::beast::string_view;

    static void keep_first(std::optional<std::string>& kept, string_view value) {
        if (!kept) {
            kept.emplace(value.data(), value.size());
        }
    }

    static bool named(string_view name, std::string_view expected) {
        return boost::beast::iequals(name, string_view(expected.data(), expected.size()));
    }

    void on_request_impl(http::verb verb, string_view method_text, string_view target, int v,
                         boost::system::error_code&) override {
        method = verb;
        request.method.assign(method_text.data(), method_text.size());
        request.target.assign(target.data(), target.size());
        version = static_cast<unsigned>(v);
    }

    void on_response_impl(int, string_view, int, boost::system::error_code& ec) override {
        ec = http::error::bad_method;
    }

    // The first of repeated fields counts.
    void on_field_impl(http::field field, string_view name, string_view value, boost::system::error_code&) override {
        switch (field) {
            case http::field::host:
                keep_first(request.host, value);
                return;
            case http::field::origin:
                keep_first(request.origin, value);
                return;
            case http::field::expect:
                if (!seen_expect_) {
                    seen_expect_ = true;
                    expects_continue = boost::beast::iequals(value, "100-continue");
                }
                return;
            default:
                break;
        }
        if (named(name, kMachineHeader)) {
            keep_first(request.machine, value);
        } else if (named(name, kAgentPidHeader)) {
            keep_first(request.agent_pid, value);
        } else if (named(name, kAgentStartHeader)) {
            keep_first(request.agent_start, value);
        }
    }

    void on_header_impl(boost::system::error_code&) override {}

    void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::system::error_code&) override {
        // The body limit was checked against the length before this.
        if (length) {
            if (*length >= SpareBuffers::kSmallest) {
                request.body = spare_buffers().take();
            }
            request.body.reserve(static_cast<std::size_t>(*length));
        }
    }

    std::size_t on_body_impl(string_view body, boost::system::error_code&) override {
        request.body.append(body.data(), body.size());
        return body.size();
    }

    void on_chunk_header_impl(std::uint64_t, string_view, boost::system::error_code&) override {}

    std::size_t on_chunk_body_impl(std::uint64_t, string_view body, boost::system::error_code&) override {
        request.body.append(body.data(), body.size());
        return body.size();
    }

    void on_finish_impl(boost::system::error_code&) override {}

    bool seen_expect_ = false;
};

}  // namespace

struct RequestDecoder::Impl {
    RequestLimits limits;
    std::optional<Parser> parser;
    std::string pending;  // bytes the parser has not taken yet
    bool continue_offered = false;
    bool rejected = false;

    explicit Impl(RequestLimits l) : limits(l) { reset(); }

    void reset() {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(limits.max_header_bytes));
        parser->body_limit(static_cast<std::uint64_t>(limits.max_body_bytes));
        parser->eager(true);
        continue_offered = false;
    }

    Step reject(const boost::system::error_code& ec) {
        rejected = true;
        pending.clear();
        Step step;
        step.event = Event::rejected;
        if (ec == http::error::body_limit) {
            step.rejection = error_response(413, "payload_too_large");
        } else if (ec == http::error::header_limit) {
            step.rejection = error_response(431, "header_too_large");
        } else {
            step.rejection = error_response(400, "bad_request");
        }
        return step;
    }

    Step take_request() {
        if (parser->version < 10 || parser->version > 11) {
            return reject(http::error::bad_version);
        }
        Step step;
        step.event = Event::request;
        DecodedRequest& out = step.request;
        out.keep_alive = parser->keep_alive();
        out.head = parser->method == http::verb::head;
        out.version = parser->version;
        out.request = std::move(parser->request);
        reset();
        // A connection that once carried a large body should not keep its buffer while idle.
        if (pending.empty() && pending.capacity() > 16 * 1024) {
            std::string().swap(pending);
        }
        return step;
    }

    bool expects_continue() const { return parser->expects_continue; }

    Step feed(std::string_view bytes) {
        if (rejected) {
            return {};
        }
        pending.append(bytes);
        while (!pending.empty()) {
            boost::system::error_code ec;
            const std::size_t used = parser->put(boost::asio::const_buffer(pending.data(), pending.size()), ec);
            pending.erase(0, used);
            if (ec == http::error::need_more) {
                break;
            }
            if (ec) {
                return reject(ec);
            }
            if (parser->is_done()) {
                return take_request();
            }
            if (used == 0) {
                break;
            }
        }
        if (parser->is_header_done() && !continue_offered && expects_continue()) {
            continue_offered = true;
            return {Event::expect_continue, {}, {}};
        }
        return {};
    }
};

RequestDecoder::RequestDecoder(RequestLimits limits) : impl_(std::make_unique<Impl>(limits)) {}
RequestDecoder::~RequestDecoder() = default;
RequestDecoder::RequestDecoder(RequestDecoder&&) noexcept = default;
RequestDecoder& RequestDecoder::operator=(RequestDecoder&&) noexcept = default;

RequestDecoder::Step RequestDecoder::feed(std::string_view bytes) { return impl_->feed(bytes); }

bool RequestDecoder::in_request() const { return !impl_->pending.empty() || impl_->parser->got_some(); }

std::string format_answer_head(const HttpResponse& answer, bool keep_alive, unsigned version) {
    const auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(answer.status)));
    std::string out;
    out.reserve(120);
    out += "HTTP/1.1 ";
    out += std::to_string(answer.status);
    out += ' ';
    out.append(reason.data(), reason.size());
    out += "\r\nContent-Type: application/json\r\nContent-Length: ";
    out += std::to_string(answer.body.size());
    if (!keep_alive) {
        out += "\r\nConnection: close";
    } else if (version == 10) {
        out += "\r\nConnection: keep-alive";
    }
    out += "\r\n\r\n";
    return out;
}

std::string format_answer(const HttpResponse& answer, bool keep_alive, bool head, unsigned version) {
    std::string out = format_answer_head(answer, keep_alive, version);
    if (!head) {
        out += answer.body;
    }
    return out;
}

}  // namespace glimmerly
