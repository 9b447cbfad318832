// The bridge between page and program without a webview: messages from the
// page refused or answered, and events raised on other threads reaching the
// page on the main loop's thread in the order they were raised.

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <thread>

#include "bridge_script.h"
#include "commands.h"
#include "core/settings_file.h"
#include "page_bridge.h"
#include "platform/main_thread.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

using Json = CommandJson;

// Stands in for the webview: keeps the messages the scripts carry.
struct FakePage {
    std::thread::id main_thread = std::this_thread::get_id();
    std::vector<Json> messages;
    std::atomic<bool> off_main_thread{false};

    PageDeliver deliver() {
        return [this](const std::string& message_json) {
            if (std::this_thread::get_id() != main_thread) {
                off_main_thread = true;
            }
            messages.push_back(Json::parse(message_json));
        };
    }
};

class Bridge : public ::testing::Test {
protected:
    test::TempDir home;
    std::shared_ptr<AppRuntime> runtime =
        std::make_shared<AppRuntime>(settings_path(home.path()), ServiceConfig{});
    FakePage page;
    std::shared_ptr<MainThreadQueue> queue = platform::make_main_thread_queue();
    std::shared_ptr<PageChannel> channel = std::make_shared<PageChannel>(queue, page.deliver());
    std::shared_ptr<const CommandTable> commands = std::make_shared<const CommandTable>(desktop_commands(
        CommandContext{.runtime = runtime, .app = channel, .home = home.path(), .resource_folder = {}, .list_devices = {},
                       .run_blocking = {}}));
    PageBridge bridge{commands, channel};

    // Runs the main loop until `done` holds (or a few seconds pass).
    void run_until(const std::function<bool()>& done) {
        const gint64 deadline = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < deadline) {
            g_main_context_iteration(nullptr, FALSE);
            if (!done()) {
                g_usleep(200);
            }
        }
    }

    std::vector<Json> of_kind(const std::string& kind) const {
        std::vector<Json> out;
        for (const auto& m : page.messages) {
            if (m["kind"] == kind) {
                out.push_back(m);
            }
        }
        return out;
    }
};

TEST_F(Bridge, MalformedMessagesAreRefusedAndChangeNothing) {
    struct Case {
        std::string message;
        std::string kind;  // "refused" (no id to answer) or "reply"
        std::string error;
        std::string code;  // of a reply
    };
    const Case cases[] = {
        {"not json", "refused", "invalid message: not JSON", ""},
        {"[1,2]", "refused", "invalid message: expected an object, got array", ""},
        {"\"set_manual_state\"", "refused", "invalid message: expected an object, got string", ""},
        {R"({"command":"set_manual_state","args":{"state":"working"}})", "refused", "invalid message: missing `id`",
         ""},
        {R"({"id":{},"command":"get_status"})", "refused",
         "invalid message: `id` must be an integer or a string, got object", ""},
        {R"({"id":1,"args":{}})", "reply", "invalid message: missing `command`", "invalid_message"},
        {R"({"id":2,"command":5,"args":{}})", "reply", "invalid message: `command` must be a string, got number",
         "invalid_message"},
        {R"({"id":3,"command":"set_manual_state","args":["working"]})", "reply",
         "invalid message: args of command `set_manual_state` must be an object, got array", "invalid_message"},
        {R"({"id":4,"command":"set_manual_state","args":{"state":"Working"}})", "reply",
         "invalid args `state` for command `set_manual_state`: unknown variant `Working`", "invalid_args"},
        {R"({"id":5,"command":"set_manual_state","args":{}})", "reply",
         "invalid args `state` for command `set_manual_state`: missing required key state", "invalid_args"},
        {R"({"id":"five","command":"rm","args":{}})", "reply", "unknown command `rm`", "unknown_command"},
    };
    const AppStatus before = runtime->snapshot();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        page.messages.clear();
        bridge.receive(c.message);
        run_until([&] { return !page.messages.empty(); });
        ASSERT_EQ(page.messages.size(), 1u);
        const Json& m = page.messages[0];
        EXPECT_EQ(m["kind"], c.kind);
        EXPECT_EQ(m["error"], c.error);
        if (c.kind == "reply") {
            EXPECT_EQ(m["ok"], false);
            EXPECT_EQ(m["id"], Json::parse(c.message)["id"]);
            EXPECT_EQ(m.value("code", ""), c.code);
        }
    }
    EXPECT_EQ(runtime->snapshot(), before);
}

TEST_F(Bridge, AFailureWithoutACodeRepliesItsTextAlone) {
    CommandTable table;
    table.add_sync("get_status", [](const CommandJson&) -> Result<CommandJson> { return fail("it broke"); });
    table.add_sync("updater.check", [](const CommandJson&) -> Result<CommandJson> {
        return fail_coded("update_manifest_invalid", "no manifest", "a detail the page never sees");
    });
    PageBridge coded_bridge{std::make_shared<const CommandTable>(std::move(table)), channel};
    coded_bridge.receive(R"({"id":1,"command":"get_status"})");
    coded_bridge.receive(R"({"id":2,"command":"updater.check"})");
    run_until([&] { return page.messages.size() == 2; });
    ASSERT_EQ(page.messages.size(), 2u);
    EXPECT_EQ(page.messages[0].dump(), R"({"kind":"reply","id":1,"ok":false,"error":"it broke"})");
    EXPECT_EQ(page.messages[1].dump(),
              R"({"kind":"reply","id":2,"ok":false,"error":"no manifest","code":"update_manifest_invalid"})");
}

// The view state the page handed over goes back into the next page as a JSON
// literal, and only as one.
TEST(BridgeScript, HandsTheViewStateBackOnlyAsJson) {
    const auto member = [](const std::string& script) {
        const std::string key = "viewState: ";
        const auto at = script.find(key);
        if (at == std::string::npos) return std::string("<missing>");
        const auto end = script.find(",\n      updater:", at);
        return script.substr(at + key.size(), end - at - key.size());
    };
    const std::string big = "{\"x\":\"" + std::string(kMaxViewStateBytes, 'a') + "\"}";
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "null"},
        {R"({"version":1, "guide": {"stage":"install"}})", R"({"guide":{"stage":"install"},"version":1})"},
        {"null", "null"},
        {"", "null"},
        {"{", "null"},
        {"1, updater: evil()", "null"},
        {R"({"note":"</script>\u2028"})", R"({"note":"</script>\u2028"})"},
        {big, "null"},
    };
    for (const auto& [state, expected] : cases) {
        SCOPED_TRACE(state.value_or("(none)").substr(0, 60));
        EXPECT_EQ(member(bridge_script(state)), expected);
    }
    EXPECT_NE(bridge_script().find("set captureViewState(f)"), std::string::npos);
}

TEST_F(Bridge, ACommandPushesItsEventBeforeItsReply) {
    bridge.receive(R"({"id":7,"command":"set_manual_state","args":{"state":"waiting"}})");
    EXPECT_TRUE(page.messages.empty());  // nothing runs inside the page's own message
    run_until([&] { return page.messages.size() >= 2; });
    ASSERT_EQ(page.messages.size(), 2u);
    EXPECT_EQ(page.messages[0]["kind"], "event");
    EXPECT_EQ(page.messages[0]["event"], "status");
    EXPECT_EQ(page.messages[0]["payload"]["state"], "waiting");
    EXPECT_EQ(page.messages[1]["kind"], "reply");
    EXPECT_EQ(page.messages[1]["id"], 7);
    EXPECT_EQ(page.messages[1]["ok"], true);
    EXPECT_EQ(page.messages[1]["value"], page.messages[0]["payload"]);
}

TEST_F(Bridge, PerCallEventsComeInOrderBeforeTheReplyFromAnyThread) {
    CommandTable table;
    table.add("updater.download_and_install", [](CommandCall call) {
        std::thread([call] {
            for (int i = 0; i < 50; ++i) {
                call.event(Json{{"event", "Progress"}, {"data", {{"chunkLength", i}}}});
            }
            call.reply(Json(nullptr));
        }).detach();
    });
    PageBridge own{std::make_shared<const CommandTable>(std::move(table)), channel};
    own.receive(R"({"id":1,"command":"updater.download_and_install","args":{}})");
    run_until([&] { return !of_kind("reply").empty(); });
    auto events = of_kind("callEvent");
    ASSERT_EQ(events.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(events[i]["payload"]["data"]["chunkLength"], i);
    }
    EXPECT_EQ(page.messages.back()["kind"], "reply");
    EXPECT_FALSE(page.off_main_thread);
}

// The view went between a reply being raised and the main loop running it:
// the reply waiting in the queue, and any later one, reach nothing.
TEST_F(Bridge, AClosedChannelDropsWhatWaitsAndWhatComesLater) {
    channel->reply(Json(1), Json("before"));
    channel->close();
    std::thread([this] { channel->reply(Json(2), Json("after")); }).join();
    channel->emit("status", Json{{"x", 1}});
    bool drained = false;
    queue->post([&drained] { drained = true; });
    run_until([&] { return drained; });
    EXPECT_TRUE(page.messages.empty());
}

TEST_F(Bridge, AnUnchangedStatusIsNotSentAgain) {
    AppStatus status = runtime->snapshot();
    emit_status(*channel, status);
    emit_status(*channel, status);  // the bridge's unchanged link status, a pass later
    status.serial.error = "another error";
    emit_status(*channel, status);
    emit_status(*channel, runtime->snapshot());
    run_until([&] { return of_kind("event").size() >= 3; });
    g_main_context_iteration(nullptr, FALSE);
    auto events = of_kind("event");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1]["payload"]["serial"]["error"], "another error");
    EXPECT_EQ(events[2]["payload"], Json(runtime->snapshot()));
}

// A request (reveal this session) is sent every time; a page made again
// right after it missed it, and gets it once when it first speaks.
TEST_F(Bridge, ARequestReachesAPageMadeAgainOnceWhenItFirstSpeaks) {
    const Json reveal{{"key", "[\"claude-code\",\"s1\"]"}};
    channel->emit_request("revealSession", reveal);
    channel->emit_request("revealSession", reveal);
    run_until([&] { return of_kind("event").size() >= 2; });
    channel->page_spoke();  // a page that heard them: nothing again
    channel->forget_sent();  // the view is made again
    channel->page_spoke();
    channel->page_spoke();
    run_until([&] { return of_kind("event").size() >= 3; });
    g_main_context_iteration(nullptr, FALSE);
    auto events = of_kind("event");
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[2]["event"], "revealSession");
    EXPECT_EQ(events[2]["payload"], reveal);
    // Once handed over it is not repeated by a later page.
    channel->forget_sent();
    channel->page_spoke();
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(of_kind("event").size(), 3u);
}

// Status events raised on a service-like thread while the page calls
// commands: every script runs on the main thread, the other thread's events
// arrive in the order raised, and every call is answered once.
TEST_F(Bridge, EventsFromAnotherThreadWhileThePageCallsCommands) {
    constexpr int kEvents = 300;
    constexpr int kCalls = 200;
    std::thread raiser([this] {
        for (int i = 0; i < kEvents; ++i) {
            AppStatus status = runtime->update_state(StateUpdate{"raised " + std::to_string(i), AgentState::working,
                                                                 UpdateKind::tool_activity});
            emit_status(*channel, status);
        }
    });
    for (int i = 0; i < kCalls; ++i) {
        const char* state = i % 2 == 0 ? "completed" : "idle";
        bridge.receive(Json{{"id", i}, {"command", i % 3 == 0 ? "get_status" : "set_manual_state"},
                            {"args", {{"state", state}}}}
                           .dump());
        g_main_context_iteration(nullptr, FALSE);
    }
    raiser.join();
    run_until([&] { return of_kind("reply").size() == kCalls && of_kind("event").size() >= kEvents; });

    auto replies = of_kind("reply");
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(replies[i]["id"], i);
        EXPECT_EQ(replies[i]["ok"], true);
    }
    int next = 0;
    for (const auto& event : of_kind("event")) {
        const std::string message = event["payload"]["message"];
        if (message.starts_with("raised ")) {
            EXPECT_EQ(message, "raised " + std::to_string(next));
            ++next;
        }
    }
    EXPECT_EQ(next, kEvents);
    EXPECT_FALSE(page.off_main_thread);
}

// WebView2 takes the message itself (PostWebMessageAsJson); WebKitGTK runs
// a script that hands the same text to the bridge script.
TEST_F(Bridge, ViewsThatRunScriptsHandTheMessageToTheBridgeScript) {
    EXPECT_EQ(page_delivery_script(R"({"kind":"reply","id":7})"),
              R"(window.__glimmerlyReceive&&window.__glimmerlyReceive({"kind":"reply","id":7});)");
}

}  // namespace
}  // namespace glimmerly
