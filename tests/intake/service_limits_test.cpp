// The service against clients that are slow, idle, greedy or malformed.

#include <gtest/gtest.h>

#include <thread>

#include "core/settings_file.h"
#include "intake/http_service.h"
#include "raw_connection.h"
#include "support/http_client.h"
#include "support/recording_event_sink.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::RawConnection;
using Clock = std::chrono::steady_clock;

class LimitedService {
public:
    explicit LimitedService(ServiceLimits limits = {}) {
        runtime = std::make_shared<AppRuntime>(settings_path(home.path()), ServiceConfig{});
        app = std::make_shared<test::RecordingEventSink>();
        service = std::make_unique<HttpService>(ServiceContext{runtime, app, {}}, limits);
        port = service->bind(0).value();
        thread = std::thread([this] { service->run(); });
    }
    ~LimitedService() {
        service->stop();
        thread.join();
    }

    std::string state() { return test::http_get(port, "/state").body; }

    test::TempDir home;
    std::shared_ptr<AppRuntime> runtime;
    std::shared_ptr<test::RecordingEventSink> app;
    std::unique_ptr<HttpService> service;
    std::thread thread;
    std::uint16_t port = 0;
};

ServiceLimits short_limits() {
    ServiceLimits limits;
    limits.idle_timeout = 300ms;
    limits.request_timeout = 800ms;
    return limits;
}

std::string post_text(const std::string& target, const std::string& body, const std::string& extra_headers = {}) {
    return "POST " + target + " HTTP/1.1\r\n" + extra_headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string cut_short(std::string request) {
    request.resize(request.size() - 5);
    return request;
}

// How long until the server closes the connection (checked to be within `limit`).
std::chrono::milliseconds time_to_close(RawConnection& c, std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    EXPECT_TRUE(c.closed_within(limit));
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST(ServiceLimits, OversizedBodyIsRefusedAndChangesNothing) {
    LimitedService s;
    const std::string before = s.state();
    const std::string big(16 * 1024 * 1024 + 1, ' ');
    auto answer = test::http_post(s.port, "/state", "{\"state\":\"error\"}" + big);
    EXPECT_EQ(answer.status, 413);
    EXPECT_EQ(answer.body, R"({"error":"payload_too_large"})");

    // Announced too large: refused before the body is read, even when it never comes.
    RawConnection c(s.port);
    c.send("POST /state HTTP/1.1\r\nContent-Length: 300000000\r\n\r\n{\"state\":");
    auto refused = c.read_answer();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_TRUE(c.closed_within(3s));

    EXPECT_EQ(s.state(), before);
    EXPECT_EQ(s.app->count(), 0u);
}

TEST(ServiceLimits, ABodyOfExactlyTheLimitIsARequest) {
    ServiceLimits limits;
    limits.request.max_body_bytes = 64 * 1024;
    LimitedService s(limits);
    std::string padded = "{\"state\":\"working\"}";
    padded.resize(limits.request.max_body_bytes, ' ');
    EXPECT_EQ(test::http_post(s.port, "/state", padded).status, 200);
    EXPECT_EQ(json::parse(s.state())["state"], "working");
    EXPECT_EQ(test::http_post(s.port, "/state", padded + " ").status, 413);
    EXPECT_EQ(s.app->count(), 1u);
}

TEST(ServiceLimits, ChunkedBodiesCountTowardsTheLimit) {
    ServiceLimits limits = short_limits();
    limits.request.max_body_bytes = 1000;
    LimitedService s(limits);
    const std::string before = s.state();
    RawConnection c(s.port);
    std::string chunk(600, ' ');
    std::string text = "POST /state HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 2; ++i) {
        text += "258\r\n" + chunk + "\r\n";
    }
    text += "0\r\n\r\n";
    c.send(text);
    auto answer = c.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_EQ(answer->body, R"({"error":"payload_too_large"})");
    EXPECT_EQ(s.state(), before);
}

// The values the program uses: an idle connection goes after 5 s, no sooner.
TEST(ServiceLimits, IdleConnectionsCloseAfterFiveSeconds) {
    LimitedService s;
    RawConnection fresh(s.port);
    RawConnection used(s.port);
    used.send("GET /health HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(used.read_answer());
    const auto start = Clock::now();
    EXPECT_FALSE(fresh.closed_within(4500ms));
    EXPECT_TRUE(fresh.closed_within(1500ms));
    EXPECT_TRUE(used.closed_within(500ms));
    // The waits above add their own scheduling delays on a loaded machine.
    EXPECT_LT(Clock::now() - start, 6500ms);
}

TEST(ServiceLimits, SlowRequestsAreCutOff) {
    LimitedService s(short_limits());
    // One header byte at a time: busy, but never done.
    RawConnection headers(s.port);
    // A whole header and a body that stalls half way.
    RawConnection body(s.port);
    body.send("POST /state HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"state\":");
    const auto start = Clock::now();
    const std::string slow = "GET /health HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
    std::size_t sent = 0;
    while (headers.send(slow.substr(sent++ % slow.size(), 1)) && !headers.closed_within(50ms) &&
           Clock::now() - start < 3s) {
    }
    const auto header_time = Clock::now() - start;
    EXPECT_GT(header_time, 700ms);
    EXPECT_LT(header_time, 1500ms);
    EXPECT_TRUE(body.closed_within(1s));
    EXPECT_EQ(json::parse(s.state())["state"], "idle");
    // A connection that answered keeps its full idle time after each request.
    RawConnection busy(s.port);
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(150ms);
        ASSERT_TRUE(busy.send("GET /health HTTP/1.1\r\n\r\n"));
        ASSERT_TRUE(busy.read_answer()) << i;
    }
    EXPECT_LT(time_to_close(busy, 1s), 450ms);
}

TEST(ServiceLimits, BeyondTheCapTheLongestIdleConnectionGoes) {
    ServiceLimits limits;
    limits.max_connections = 8;
    LimitedService s(limits);
    std::vector<std::unique_ptr<RawConnection>> open;
    for (int i = 0; i < 8; ++i) {
        open.push_back(std::make_unique<RawConnection>(s.port));
        std::this_thread::sleep_for(5ms);
        if (i == 0) {
            // The first one stays in the middle of a request: it is not idle.
            open[0]->send("GET /health HTTP/1.1\r\n");
        }
    }
    // The second became idle first; the first is busy receiving.
    RawConnection newcomer(s.port);
    EXPECT_TRUE(open[1]->closed_within(1s));
    ASSERT_TRUE(newcomer.send("GET /health HTTP/1.1\r\n\r\n"));
    auto answer = newcomer.read_answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    ASSERT_TRUE(open[0]->send("\r\n"));
    EXPECT_TRUE(open[0]->read_answer());
    for (std::size_t i = 2; i < open.size(); ++i) {
        EXPECT_FALSE(open[i]->closed_within(0ms)) << i;
    }
}

// Requests that are cut short, malformed or oversized: each is answered
// with a 4xx or closed, nothing changes, and the service goes on.
TEST(ServiceLimits, BadInputIsRefusedWithoutHarm) {
    LimitedService s(short_limits());
    const std::string before = s.state();
    const std::string long_line = "GET /health HTTP/1.1\r\nX-Long: " + std::string(9000, 'a') + "\r\n\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int status;  // 0: closed without an answer
    };
    const Case cases[] = {
        {"body shorter than announced", cut_short(post_text("/state", "{\"state\":\"error\"}")), 0},
        {"invalid chunk size", "POST /state HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n", 400},
        {"negative length", "POST /state HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400},
        {"two different lengths", "POST /state HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", 400},
        {"length and chunked", "POST /state HTTP/1.1\r\nContent-Length: 19\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"header line over 8 KiB", long_line, 431},
        {"not HTTP", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 400},
        {"bytes that are not UTF-8 in the target", "GET /st\xff\xfe HTTP/1.1\r\n\r\n", 0},
        {"bytes that are not UTF-8 in a header", "GET /health HTTP/1.1\r\nX-A: \xc3\x28\xff\r\n\r\n", 0},
        {"not UTF-8 in the body", post_text("/state", "{\"state\":\"error\",\"message\":\"\xff\"}"), 400},
        {"unknown version", "GET /health HTTP/3.0\r\n\r\n", 400},
        {"bare line feeds", "GET /health HTTP/1.1\nHost: 127.0.0.1\n\n", 0},
    };
    for (const auto& c : cases) {
        RawConnection connection(s.port);
        ASSERT_TRUE(connection.send(c.bytes)) << c.what;
        auto answer = connection.read_answer(2s);
        if (c.status != 0) {
            ASSERT_TRUE(answer) << c.what;
            EXPECT_EQ(answer->status, c.status) << c.what << ": " << answer->head;
        } else if (answer) {
            // Either refused or, where the bytes still form a request, answered.
            EXPECT_TRUE(answer->status == 200 || (answer->status >= 400 && answer->status < 500))
                << c.what << ": " << answer->head;
        }
        if (!answer || answer->status == 400 || answer->status == 413 || answer->status == 431) {
            EXPECT_TRUE(connection.closed_within(2s)) << c.what;
        }
        EXPECT_EQ(s.state(), before) << c.what;
    }

    // Reset in the middle of a request.
    {
        RawConnection connection(s.port);
        connection.send(cut_short(post_text("/state", "{\"state\":\"error\"}")));
        std::this_thread::sleep_for(20ms);
        connection.reset();
    }
    EXPECT_EQ(s.state(), before);
    EXPECT_EQ(s.app->count(), 0u);
    EXPECT_EQ(test::http_get(s.port, "/health").status, 200);
}

TEST(ServiceLimits, WellFormedEdgesOfTheProtocolWork) {
    LimitedService s(short_limits());
    // Pipelined: answers come in order, each change applied once.
    RawConnection pipe(s.port);
    pipe.send(post_text("/state", R"({"state":"working"})") + "GET /state HTTP/1.1\r\n\r\n" +
              post_text("/state", R"({"state":"Waiting"})") + "GET /health HTTP/1.1\r\n\r\n");
    auto first = pipe.read_answer();
    auto second = pipe.read_answer();
    auto third = pipe.read_answer();
    auto fourth = pipe.read_answer();
    ASSERT_TRUE(first && second && third && fourth);
    EXPECT_EQ(json::parse(first->body)["state"], "working");
    EXPECT_EQ(second->body, first->body);
    EXPECT_EQ(third->body, R"({"error":"invalid_state"})");
    EXPECT_EQ(fourth->body, R"({"ok":true,"service":"glimmerly-light","version":1})");

    // A body longer than announced: the announced part is the request, the rest is garbage.
    RawConnection longer(s.port);
    longer.send(post_text("/state", R"({"state":"error"})") + "trailing");
    auto applied = longer.read_answer();
    ASSERT_TRUE(applied);
    EXPECT_EQ(applied->status, 200);
    auto garbage = longer.read_answer(2s);
    EXPECT_TRUE(!garbage || garbage->status == 400);
    EXPECT_TRUE(longer.closed_within(2s));

    // Chunked, with the client waiting for "100 Continue" first.
    RawConnection chunked(s.port);
    chunked.send("POST /state HTTP/1.1\r\nExpect: 100-continue\r\nTransfer-Encoding: chunked\r\n\r\n");
    auto go_on = chunked.read_answer();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    chunked.send("9\r\n{\"state\":\r\nc\r\n\"completed\"}\r\n0\r\n\r\n");
    auto done = chunked.read_answer();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 200);
    EXPECT_EQ(json::parse(done->body)["state"], "completed");

    // HTTP/1.0 closes unless asked to stay; HEAD has no body.
    RawConnection old(s.port);
    old.send("HEAD /state HTTP/1.0\r\n\r\n");
    auto head = old.read_answer(5s, /*without_body=*/true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 404);
    EXPECT_NE(head->head.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(old.closed_within(1s));
    EXPECT_EQ(s.app->count(), 3u);
}

// One connection kept alive carries hooks large and small, one after the
// other and pipelined: each answer belongs to its own request, and nothing
// of a larger earlier body or answer shows in a later one.
TEST(ServiceLimits, HooksOfEverySizeOnOneConnectionAreEachAnsweredForThemselves) {
    LimitedService s;
    const auto hook = [](const std::string& event, const std::string& session, std::size_t padding) {
        json payload = {{"hook_event_name", event}, {"session_id", session}, {"cwd", "/src/" + session}};
        payload["padding"] = std::string(padding, 'x');
        return post_text("/hooks/claude-code", payload.dump(), "Content-Type: application/json\r\n");
    };
    const auto check = [](const std::optional<test::RawAnswer>& answer, const char* message) {
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        const json body = json::parse(answer->body);
        EXPECT_EQ(body["ok"], true);
        EXPECT_EQ(body["state"]["message"], message) << answer->body;
        EXPECT_FALSE(body["state"].contains("sessions"));
    };

    RawConnection c(s.port);
    c.send(hook("PreToolUse", "big", 6000));
    check(c.read_answer(), "Claude Code 正在工作");
    c.send(hook("Stop", "big", 0));
    check(c.read_answer(), "Claude Code 已完成最新回复");
    c.send(hook("Notification", "small", 2000) + hook("Stop", "small", 10) + hook("PreToolUse", "third", 3000));
    check(c.read_answer(), "Claude Code 正在等待 · small");
    check(c.read_answer(), "Claude Code 已完成最新回复 · small");
    check(c.read_answer(), "Claude Code 正在工作 · third");

    const json state = json::parse(s.state());
    EXPECT_EQ(state["sessions"].size(), 3u);
}

}  // namespace
}  // namespace glimmerly
