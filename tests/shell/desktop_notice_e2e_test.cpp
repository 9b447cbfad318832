// The tray as the light and the desktop's notices, as a desktop sees them:
// glimmerly-light on a private display and session bus, with a
// StatusNotifierWatcher of the test's own and a real notification server
// (dunst, which prints every notice it takes), hooks sent to the real service.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/settings_file.h"
#include "shell/private_desktop.h"
#include "support/http_client.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ChildProcess;
using test::PrivateDesktop;
using test::TestWatcher;
using test::wait_for;

constexpr const char* kTitle = "Glimmerly Light";

// One notice as the server printed it.
struct ShownNotice {
    unsigned id = 0;
    std::string summary;
    std::string body;
    bool operator==(const ShownNotice&) const = default;
};

// dunst on the test's display and bus; -print writes each notice it takes
// (a new one or a replacement) as a block of "\tname: value" lines, one
// line at a time through stdbuf, into a file.
class NotificationServer {
public:
    explicit NotificationServer(const PrivateDesktop& desktop) {
        desktop.add_to(options_);
        options_.env["HOME"] = home_.path().string();
        options_.env["XDG_CONFIG_HOME"] = (home_.path() / ".config").string();
        printed_ = home_.path() / "printed";
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/bin/sh", "-c", "exec stdbuf -oL /usr/bin/dunst -print > \"$0\"", printed_.string()},
            options_);
    }

    // Reads what dunst printed so far.
    const std::vector<ShownNotice>& notices() {
        std::ifstream printed(printed_);
        printed.seekg(static_cast<std::streamoff>(read_));
        std::string text;
        while (std::getline(printed, text)) {
            if (printed.eof()) {
                break;  // a line still being written: read again next time
            }
            read_ += text.size() + 1;
            raw_ += text + "\n";
            const std::optional<std::string> line = text;
            const auto field = [&](std::string_view name) -> std::optional<std::string> {
                const std::string prefix = "\t" + std::string(name) + ": ";
                if (!line->starts_with(prefix)) {
                    return std::nullopt;
                }
                std::string value = line->substr(prefix.size());
                if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
                    value = value.substr(1, value.size() - 2);
                }
                return value;
            };
            if (*line == "{") {
                current_ = {};
            } else if (auto summary = field("summary")) {
                current_.summary = *summary;
            } else if (auto body = field("body")) {
                current_.body = *body;
            } else if (auto id = field("id")) {
                current_.id = static_cast<unsigned>(std::stoul(*id));
                notices_.push_back(current_);
            }
        }
        return notices_;
    }

    // dunstctl against this server.
    std::string control(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/dunstctl"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run_process(argv, options_).out;
    }

    bool running() { return process_->running(); }
    // What dunst printed, as it is: for a failure's message.
    std::string raw_;

private:
    test::TempDir home_;
    fs::path printed_;
    std::size_t read_ = 0;
    test::ProcessOptions options_;
    std::unique_ptr<ChildProcess> process_;
    std::vector<ShownNotice> notices_;
    ShownNotice current_;
};

class DesktopNoticeEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new PrivateDesktop(); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    void settings(bool tray_follows, DesktopNotificationChoice notices) {
        ServiceConfig config;
        config.tray_icon_follows_light = tray_follows;
        config.notifications = notices;
        // Idle as one still picture, so that idle and waiting each have one.
        config.device_animation_config.animations["idle"] = DeviceAnimation{SolidAnimation{kGreenOnly}};
        ASSERT_TRUE(write_config(settings_path(home->path()), config));
    }

    std::unique_ptr<ChildProcess> launch() {
        test::ProcessOptions options;
        desktop->add_to(options);
        options.env["HOME"] = home->path().string();
        options.env["XDG_CONFIG_HOME"] = (home->path() / ".config").string();
        options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(port);
        options.env["GLIMMERLY_NOTICE_GAP_MS"] = "300";
        auto child = std::make_unique<ChildProcess>(
            std::vector<std::string>{test::built_program("glimmerly-light").string()}, options);
        child_ = child.get();
        const std::string expected =
            "glimmerly-light: local service listening on http://127.0.0.1:" + std::to_string(port);
        std::optional<std::string> line;
        until([&] { return (line = child->read_line(10ms)).has_value() || !child->running(); }, 60s);
        EXPECT_EQ(line, expected) << child->drain_stderr();
        return child;
    }

    bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        return wait_for(
            [&] {
                if (child_ != nullptr) {
                    err_ = child_->drain_stderr();
                }
                return done();
            },
            timeout);
    }

    bool wait_mapped(bool state) {
        return until([&] { return desktop->window_mapped(kTitle) == state; }, 10s);
    }

    // Claude Code's hook, for session `id` in the folder /work/alpha.
    void claude(const std::string& event, const std::string& id, const std::string& message = "") {
        nlohmann::json body{{"hook_event_name", event}, {"session_id", id}, {"cwd", "/work/alpha"}};
        if (!message.empty()) {
            body["message"] = message;
        }
        EXPECT_EQ(test::http_post(port, "/hooks/claude-code", body.dump()).status, 200);
    }

    GDBusConnection* bus() { return desktop->bus(); }

    // The program's standard error so far.
    std::string err_;

    static PrivateDesktop* desktop;
    ChildProcess* child_ = nullptr;
    std::unique_ptr<test::TempDir> home = std::make_unique<test::TempDir>();
    std::uint16_t port = test::free_port();
};

PrivateDesktop* DesktopNoticeEndToEnd::desktop = nullptr;

TEST_F(DesktopNoticeEndToEnd, AWaitingSessionIsAnnouncedReplacedAndItsClickShowsTheWindow) {
    ASSERT_TRUE(fs::exists("/usr/bin/dunst")) << "dunst is missing (scripts/setup)";
    settings(false, {.waiting = true, .error = false, .completed = false});
    NotificationServer server(*desktop);
    ASSERT_TRUE(until([&] { return server.control({"is-paused"}).starts_with("false"); }));
    TestWatcher watcher(bus());
    auto child = launch();
    ASSERT_TRUE(wait_mapped(true));
    desktop->request_close(kTitle);
    ASSERT_TRUE(wait_mapped(false));

    claude("Notification", "s1", "Claude needs your permission to use Bash");
    ASSERT_TRUE(until([&] { return !server.notices().empty(); }))
        << err_ << child->drain_stderr() << "\ndisplayed: " << server.control({"count", "displayed"}) << server.raw_;
    const ShownNotice first = server.notices().front();
    EXPECT_EQ(first.summary, "Claude Code 正在等待 · alpha");
    EXPECT_EQ(first.body, "Claude needs your permission to use Bash");

    // Answered, then waiting again past the gap: the same notice, replaced.
    claude("UserPromptSubmit", "s1");
    std::this_thread::sleep_for(400ms);
    claude("Notification", "s1", "Claude needs your permission to use Edit");
    ASSERT_TRUE(until([&] { return server.notices().size() >= 2; })) << child->drain_stderr();
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(server.notices().size(), 2u) << "one change, one notice";
    EXPECT_EQ(server.notices()[1], (ShownNotice{first.id, first.summary, "Claude needs your permission to use Edit"}));
    EXPECT_EQ(server.control({"count", "displayed"}), "1\n");

    // Its default action brings the window back.
    server.control({"action", "0"});
    EXPECT_TRUE(wait_mapped(true)) << child->drain_stderr();
}

TEST_F(DesktopNoticeEndToEnd, NoNoticeWhileTheWindowHasTheFocus) {
    settings(false, {.waiting = true, .error = false, .completed = false});
    NotificationServer server(*desktop);
    ASSERT_TRUE(until([&] { return server.control({"is-paused"}).starts_with("false"); }));
    TestWatcher watcher(bus());
    auto child = launch();
    ASSERT_TRUE(wait_mapped(true));
    // The window is shown at every start and takes the focus.
    std::this_thread::sleep_for(500ms);
    claude("Notification", "s1", "first");
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(server.notices().empty()) << "a notice while the user looks at the window";

    // Not a vacuous pass: hidden, the next one is shown.
    desktop->request_close(kTitle);
    ASSERT_TRUE(wait_mapped(false));
    claude("Notification", "s2", "second");
    ASSERT_TRUE(until([&] { return !server.notices().empty(); }));
    EXPECT_EQ(server.notices().front().body, "second");
}

TEST_F(DesktopNoticeEndToEnd, WithoutANotificationServerTheProgramSaysSoOnceAndGoesOn) {
    settings(false, {.waiting = true, .error = true, .completed = false});
    TestWatcher watcher(bus());
    auto child = launch();
    ASSERT_TRUE(wait_mapped(true));
    desktop->request_close(kTitle);
    ASSERT_TRUE(wait_mapped(false));
    claude("Notification", "s1", "first");
    ASSERT_TRUE(until([&] { return err_.find("no notification service") != std::string::npos; })) << err_;
    claude("Notification", "s2", "second");
    std::this_thread::sleep_for(1500ms);
    err_ = child->drain_stderr();
    EXPECT_EQ(err_.find("no notification service"), err_.rfind("no notification service")) << err_;
    EXPECT_EQ(test::http_get(port, "/health").status, 200);
    EXPECT_TRUE(child->running());
}

// The item's pictures, each (width, height, ARGB bytes).
using Pixmaps = std::vector<std::tuple<int, int, std::vector<std::uint8_t>>>;

Pixmaps icon_pixmaps(GDBusConnection* bus, const std::string& service) {
    Pixmaps pixmaps;
    GVariant* reply = test::call(bus, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
    if (reply == nullptr) {
        return pixmaps;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    for (gsize i = 0; i < g_variant_n_children(value); ++i) {
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(value, i, "(ii@ay)", &width, &height, &bytes);
        gsize size = 0;
        const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &size, 1));
        pixmaps.emplace_back(width, height, std::vector<std::uint8_t>(data, data + size));
        g_variant_unref(bytes);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return pixmaps;
}

// The colour in the middle of a lamp (0 red, 1 yellow, 2 green) of the 32-pixel picture, as ARGB.
std::array<std::uint8_t, 4> lamp_pixel(const Pixmaps& pixmaps, int lamp) {
    for (const auto& [width, height, argb] : pixmaps) {
        if (width == 32) {
            const int y = std::array{6, 16, 26}[static_cast<std::size_t>(lamp)];
            const std::uint8_t* p = argb.data() + (y * 32 + 16) * 4;
            return {p[0], p[1], p[2], p[3]};
        }
    }
    return {};
}

TEST_F(DesktopNoticeEndToEnd, TheTrayIconIsTheLightWhenAskedAndTheFixedPictureOtherwise) {
    for (const bool follows : {true, false}) {
        SCOPED_TRACE(follows ? "following the light" : "fixed picture");
        home = std::make_unique<test::TempDir>();
        port = test::free_port();
        settings(follows, {});
        TestWatcher watcher(bus());
        int new_icons = 0;
        const guint subscription = g_dbus_connection_signal_subscribe(
            bus(), nullptr, "org.kde.StatusNotifierItem", "NewIcon", "/StatusNotifierItem", nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
                ++*static_cast<int*>(data);
            },
            &new_icons, nullptr);
        auto child = launch();
        ASSERT_TRUE(until([&] { return !watcher.registered.empty(); }));
        const std::string service = watcher.registered.back();

        // Idle shows green alone; waiting, yellow alone.
        Pixmaps idle;
        ASSERT_TRUE(until([&] {
            idle = icon_pixmaps(bus(), service);
            return !follows || (!idle.empty() && lamp_pixel(idle, 2)[2] > 0x80);
        }));
        claude("Notification", "s1", "waiting");
        Pixmaps waiting;
        // Idle cycles through its lamps, so a picture that differs from the
        // one above may be idle's next frame, and idle's yellow frame looks
        // like waiting: the yellow picture must still be there after more
        // than a whole idle cycle.
        const auto yellow_alone = [](const Pixmaps& picture) {
            return !picture.empty() && lamp_pixel(picture, 1)[1] > 0xc0 && lamp_pixel(picture, 2)[2] < 0x80;
        };
        bool changed = until([&] {
            waiting = icon_pixmaps(bus(), service);
            return follows ? yellow_alone(waiting) : waiting != idle;
        }, 2s);
        if (follows && changed) {
            std::this_thread::sleep_for(1600ms);
            waiting = icon_pixmaps(bus(), service);
            changed = yellow_alone(waiting);
        }
        if (follows) {
            ASSERT_TRUE(changed) << "the picture did not follow the light";
            EXPECT_TRUE(until([&] { return new_icons > 0; })) << "no NewIcon signal";
            std::set<int> sizes;
            for (const auto& [width, height, argb] : waiting) {
                EXPECT_EQ(width, height);
                EXPECT_EQ(argb.size(), static_cast<std::size_t>(width * height * 4));
                sizes.insert(width);
            }
            EXPECT_EQ(sizes, (std::set<int>{16, 22, 24, 32, 48, 64}));
            // ARGB: alpha first. Yellow is lit, green no longer.
            EXPECT_EQ(lamp_pixel(waiting, 1)[0], 255);
            EXPECT_GT(lamp_pixel(waiting, 1)[1], 0xc0);
            EXPECT_LT(lamp_pixel(waiting, 2)[2], 0x80);
            EXPECT_GT(lamp_pixel(idle, 2)[2], 0x80);
        } else {
            EXPECT_FALSE(changed) << "the fixed picture changed";
            ASSERT_FALSE(waiting.empty());
            // The picture file's own sizes.
            EXPECT_EQ(std::get<0>(waiting.front()), 32);
            EXPECT_EQ(waiting.size(), 2u);
            EXPECT_EQ(new_icons, 0);
        }
        g_dbus_connection_signal_unsubscribe(bus(), subscription);
        child.reset();
        child_ = nullptr;
    }
}

}  // namespace
}  // namespace glimmerly
