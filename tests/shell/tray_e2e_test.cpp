// The tray as a desktop panel sees it: glimmerly-light on a private display
// and session bus, a StatusNotifierWatcher of the test's own, the item and
// its menu driven over D-Bus, the window watched through X11.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "shell/private_desktop.h"
#include "shell/webdriver_client.h"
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
constexpr const char* kNoHostNotice =
    "glimmerly-light: no system tray available; closing the window minimises it";

fs::path program_under_test() { return test::built_program("glimmerly-light"); }

class TrayEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { desktop = new PrivateDesktop(); }
    static void TearDownTestSuite() {
        delete desktop;
        desktop = nullptr;
    }

    std::unique_ptr<ChildProcess> launch(bool with_bus = true,
                                         const std::map<std::string, std::string>& extra_env = {},
                                         const std::vector<std::string>& args = {}) {
        test::ProcessOptions options;
        desktop->add_to(options);
        if (!with_bus) {
            options.env["DBUS_SESSION_BUS_ADDRESS"] = std::nullopt;
            options.env["XDG_RUNTIME_DIR"] = home.path().string();
        }
        options.env["HOME"] = home.path().string();
        options.env["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
        options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(port);
        for (const auto& [name, value] : extra_env) {
            options.env[name] = value;
        }
        std::vector<std::string> argv{program_under_test().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = std::make_unique<ChildProcess>(argv, options);
        child_ = child.get();
        return child;
    }

    // Waits for the service's line, which comes once the tray is built and
    // the window shown. The test's watcher answers meanwhile.
    bool ready(ChildProcess& child) {
        const std::string expected = "glimmerly-light: local service listening on http://127.0.0.1:" + std::to_string(port);
        std::optional<std::string> line;
        until([&] { return (line = child.read_line(10ms)).has_value() || !child.running(); }, 60s);
        EXPECT_EQ(line, expected) << child.drain_stderr();
        return line == expected;
    }

    static std::optional<bool> mapped() { return desktop->window_mapped(kTitle); }
    bool wait_mapped(bool state) {
        return until([&] { return mapped() == state; }, 10s);
    }

    // Waits while the program's standard error keeps flowing: a full pipe
    // would stall it (sanitizer builds write a lot there).
    bool until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
        return wait_for(
            [&] {
                if (child_ != nullptr) {
                    child_->drain_stderr();
                }
                return done();
            },
            timeout);
    }

    GDBusConnection* bus() { return desktop->bus(); }

    static PrivateDesktop* desktop;
    ChildProcess* child_ = nullptr;
    test::TempDir home;
    std::uint16_t port = test::free_port();
};

PrivateDesktop* TrayEndToEnd::desktop = nullptr;

// The names of a process's descendants (their /proc comm).
std::vector<std::string> descendant_names(int pid) {
    std::map<int, std::vector<int>> children;
    std::map<int, std::string> names;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // pid (comm) state ppid ...
        const auto open = line.find('(');
        const auto close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        const int self = std::stoi(name);
        names[self] = line.substr(open + 1, close - open - 1);
        const int parent = std::atoi(line.c_str() + close + 4);
        children[parent].push_back(self);
    }
    std::vector<std::string> found;
    std::vector<int> todo{pid};
    while (!todo.empty()) {
        const int next = todo.back();
        todo.pop_back();
        for (int child : children[next]) {
            found.push_back(names[child]);
            todo.push_back(child);
        }
    }
    return found;
}

bool runs_webkit(int pid) {
    for (const auto& name : descendant_names(pid)) {
        if (name.starts_with("WebKit")) {
            return true;
        }
    }
    return false;
}

struct MenuEntry {
    int id;
    std::string label;
};

std::vector<MenuEntry> menu_layout(GDBusConnection* bus, const std::string& service, const std::string& path) {
    std::vector<MenuEntry> entries;
    std::string error;
    GVariant* reply = test::call(bus, service, path, "com.canonical.dbusmenu", "GetLayout",
                                 g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), &error);
    EXPECT_NE(reply, nullptr) << error;
    if (reply == nullptr) {
        return entries;
    }
    guint revision = 0;
    GVariant* root = nullptr;
    g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* properties = nullptr;
        GVariant* grandchildren = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &properties, &grandchildren);
        const gchar* label = "";
        g_variant_lookup(properties, "label", "&s", &label);
        entries.push_back({id, label});
        g_variant_unref(properties);
        g_variant_unref(grandchildren);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return entries;
}

void click_menu_item(GDBusConnection* bus, const std::string& service, const std::string& path, int id,
                     int timeout_ms = 3000) {
    GVariant* reply = test::call(bus, service, path, "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                                 timeout_ms);
    if (reply != nullptr) {
        g_variant_unref(reply);
    }
}

void activate(GDBusConnection* bus, const std::string& service) {
    std::string error;
    GVariant* reply = test::call(bus, service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 0, 0), &error);
    ASSERT_NE(reply, nullptr) << error;
    g_variant_unref(reply);
}

GVariant* item_property(GDBusConnection* bus, const std::string& service, const char* name) {
    GVariant* reply = test::call(bus, service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                 g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) {
        return nullptr;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

TEST_F(TrayEndToEnd, StatusNotifierItemAndItsMenu) {
    const fs::path settings = home.path() / ".glimmerly-light/config.json";
    test::write_text(settings, "{\n  \"activeAgent\": \"codex\"\n}\n");
    const auto settings_time = fs::last_write_time(settings);
    const fs::path autostart_entry = home.path() / ".config/autostart/glimmerly-light.desktop";

    TestWatcher watcher(bus());
    ASSERT_TRUE(watcher.owned());
    auto child = launch();
    ASSERT_TRUE(ready(*child));
    ASSERT_TRUE(until([&] { return !watcher.registered.empty(); }));
    const std::string service = watcher.registered.front();
    EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-")) << service;
    EXPECT_TRUE(wait_mapped(true));
    EXPECT_EQ(child->drain_stderr().find(kNoHostNotice), std::string::npos);

    // With a tray, closing the window hides it; the program stays.
    desktop->request_close(kTitle);
    EXPECT_TRUE(wait_mapped(false));
    EXPECT_EQ(test::http_get(port, "/state").status, 200);
    activate(bus(), service);
    EXPECT_TRUE(wait_mapped(true));

    // What a panel reads to draw the item.
    {
        GVariant* tooltip = item_property(bus(), service, "ToolTip");
        ASSERT_NE(tooltip, nullptr);
        const gchar* title = nullptr;
        g_variant_get_child(tooltip, 2, "&s", &title);
        EXPECT_STREQ(title, "Glimmerly Light");
        g_variant_unref(tooltip);

        GVariant* is_menu = item_property(bus(), service, "ItemIsMenu");
        ASSERT_NE(is_menu, nullptr);
        EXPECT_FALSE(g_variant_get_boolean(is_menu));
        g_variant_unref(is_menu);

        GVariant* pixmaps = item_property(bus(), service, "IconPixmap");
        ASSERT_NE(pixmaps, nullptr);
        ASSERT_GE(g_variant_n_children(pixmaps), 1u);
        gint32 width = 0, height = 0;
        GVariant* bytes = nullptr;
        g_variant_get_child(pixmaps, 0, "(ii@ay)", &width, &height, &bytes);
        EXPECT_EQ(width, 32);
        EXPECT_EQ(height, 32);
        gsize size = 0;
        const auto* argb = static_cast<const guchar*>(g_variant_get_fixed_array(bytes, &size, 1));
        ASSERT_EQ(size, 32u * 32u * 4u);
        EXPECT_EQ(argb[0], 0) << "corner pixel should be transparent";
        // Middle column, top lamp: opaque and red.
        const guchar* lamp = argb + (7 * 32 + 16) * 4;
        EXPECT_EQ(lamp[0], 255);
        EXPECT_GT(lamp[1], 150);
        EXPECT_LT(lamp[3], 120);
        g_variant_unref(bytes);
        g_variant_unref(pixmaps);
    }

    // Left click (Activate) hides a shown window and shows a hidden one.
    activate(bus(), service);
    EXPECT_TRUE(wait_mapped(false));
    activate(bus(), service);
    EXPECT_TRUE(wait_mapped(true));

    GVariant* menu_property = item_property(bus(), service, "Menu");
    ASSERT_NE(menu_property, nullptr);
    const std::string menu_path = g_variant_get_string(menu_property, nullptr);
    g_variant_unref(menu_property);
    const auto menu = menu_layout(bus(), service, menu_path);
    std::vector<std::string> labels;
    for (const auto& entry : menu) {
        labels.push_back(entry.label);
    }
    ASSERT_EQ(labels, (std::vector<std::string>{"打开配置页", "隐藏窗口", "切换开机自启动", "退出"}));
    const int show = menu[0].id, hide = menu[1].id, toggle = menu[2].id, quit = menu[3].id;

    click_menu_item(bus(), service, menu_path, hide);
    EXPECT_TRUE(wait_mapped(false));
    click_menu_item(bus(), service, menu_path, show);
    EXPECT_TRUE(wait_mapped(true));

    ASSERT_FALSE(fs::exists(autostart_entry));
    click_menu_item(bus(), service, menu_path, toggle);
    ASSERT_TRUE(until([&] { return fs::exists(autostart_entry); }));
    EXPECT_NE(test::read_text(autostart_entry).find("\nExec=" + fs::canonical(program_under_test()).string() + "\n"),
              std::string::npos)
        << test::read_text(autostart_entry);
    click_menu_item(bus(), service, menu_path, toggle);
    EXPECT_TRUE(until([&] { return !fs::exists(autostart_entry); }));

    // Quit while hidden: exit status 0, the settings file as it was.
    click_menu_item(bus(), service, menu_path, hide);
    EXPECT_TRUE(wait_mapped(false));
    click_menu_item(bus(), service, menu_path, quit, 500);
    EXPECT_EQ(child->wait(5s), 0) << child->drain_stderr();
    EXPECT_EQ(test::read_text(settings), "{\n  \"activeAgent\": \"codex\"\n}\n");
    EXPECT_EQ(fs::last_write_time(settings), settings_time);
}

// The title and body of the item's tool tip, as a panel shows them.
std::pair<std::string, std::string> tool_tip(GDBusConnection* bus, const std::string& service) {
    GVariant* tooltip = item_property(bus, service, "ToolTip");
    if (tooltip == nullptr) {
        return {};
    }
    const gchar* title = nullptr;
    const gchar* body = nullptr;
    g_variant_get_child(tooltip, 2, "&s", &title);
    g_variant_get_child(tooltip, 3, "&s", &body);
    std::pair<std::string, std::string> text{title, body};
    g_variant_unref(tooltip);
    return text;
}

// Hooks reach the real service while the window is hidden; the panel is
// told, and the tool tip counts the sessions until they are done.
TEST_F(TrayEndToEnd, TheToolTipCountsTheSessions) {
    TestWatcher watcher(bus());
    auto child = launch();
    ASSERT_TRUE(ready(*child));
    ASSERT_TRUE(until([&] { return !watcher.registered.empty(); }));
    const std::string service = watcher.registered.front();
    ASSERT_TRUE(wait_mapped(true));
    desktop->request_close(kTitle);
    ASSERT_TRUE(wait_mapped(false));
    EXPECT_EQ(tool_tip(bus(), service), (std::pair<std::string, std::string>{"Glimmerly Light", ""}));

    int announced = 0;
    const guint subscription = g_dbus_connection_signal_subscribe(
        bus(), nullptr, "org.kde.StatusNotifierItem", "NewToolTip", "/StatusNotifierItem", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer data) {
            ++*static_cast<int*>(data);
        },
        &announced, nullptr);
    const auto claude = [&](const char* event, const char* session) {
        const std::string body =
            std::string(R"({"hook_event_name":")") + event + R"(","session_id":")" + session + R"("})";
        EXPECT_EQ(test::http_post(port, "/hooks/claude-code", body).status, 200);
    };
    const auto shows = [&](const std::string& body) {
        return until([&] { return tool_tip(bus(), service).second == body; });
    };

    claude("UserPromptSubmit", "A");
    claude("UserPromptSubmit", "B");
    claude("PermissionRequest", "C");
    EXPECT_TRUE(shows("2 个会话在工作 · 1 个在等待")) << tool_tip(bus(), service).second;
    EXPECT_EQ(tool_tip(bus(), service).first, "Glimmerly Light");
    EXPECT_TRUE(until([&] { return announced > 0; })) << "no NewToolTip signal";

    for (const char* session : {"A", "B", "C"}) {
        claude("Stop", session);
    }
    EXPECT_TRUE(shows("")) << tool_tip(bus(), service).second;
    g_dbus_connection_signal_unsubscribe(bus(), subscription);
}

// Minimised by the window manager, or left on another desktop, the window
// is still visible to the toolkit; one click brings it back all the same,
// and the click after hides it, however late the toolkit hears of the change.
// A window manager of the test's own (JWM, two desktops) does the minimising.
TEST_F(TrayEndToEnd, OneClickBringsBackAMinimisedWindowOrOneOnAnotherDesktop) {
    ASSERT_TRUE(fs::exists("/usr/bin/jwm")) << "jwm is missing (scripts/setup)";
    test::TempDir wm_home;
    const fs::path config = wm_home.path() / "jwmrc";
    test::write_text(config, "<?xml version=\"1.0\"?>\n<JWM><Desktops width=\"2\" height=\"1\"/></JWM>\n");
    test::ProcessOptions wm_options;
    desktop->add_to(wm_options);
    wm_options.env["HOME"] = wm_home.path().string();
    ChildProcess window_manager({"/usr/bin/jwm", "-f", config.string()}, wm_options);
    ASSERT_TRUE(until([] { return desktop->window_manager_running(); }, 10s));

    TestWatcher watcher(bus());
    auto child = launch();
    ASSERT_TRUE(ready(*child));
    ASSERT_TRUE(until([&] { return !watcher.registered.empty(); }));
    const std::string service = watcher.registered.front();
    ASSERT_TRUE(wait_mapped(true));

    desktop->iconify(kTitle);
    ASSERT_TRUE(wait_mapped(false)) << "the window manager did not minimise the window";
    activate(bus(), service);
    EXPECT_TRUE(wait_mapped(true)) << "one click did not bring the minimised window back";
    activate(bus(), service);
    EXPECT_TRUE(wait_mapped(false)) << "the next click should hide it";
    activate(bus(), service);
    ASSERT_TRUE(wait_mapped(true));

    desktop->switch_desktop(1);
    ASSERT_TRUE(wait_mapped(false)) << "the window manager did not switch desktops";
    activate(bus(), service);
    EXPECT_TRUE(wait_mapped(true)) << "one click did not bring the window to the current desktop";

    // Hidden on one desktop, asked for on another: it comes where the user is.
    activate(bus(), service);
    ASSERT_TRUE(wait_mapped(false));
    desktop->switch_desktop(0);
    activate(bus(), service);
    EXPECT_TRUE(wait_mapped(true)) << "the hidden window came back on the desktop it was hidden from";
}

TEST_F(TrayEndToEnd, WithoutAnyHostStartsAndRegistersWhenAWatcherAppears) {
    auto child = launch();
    ASSERT_TRUE(ready(*child));
    EXPECT_TRUE(wait_mapped(true));
    EXPECT_NE(child->drain_stderr().find(kNoHostNotice), std::string::npos);

    TestWatcher watcher(bus());
    ASSERT_TRUE(until([&] { return !watcher.registered.empty(); }));
    const std::string service = watcher.registered.front();
    EXPECT_TRUE(service.starts_with("org.kde.StatusNotifierItem-"));

    // A host that asks for the menu (right click) gets it; the window stays.
    EXPECT_FALSE(desktop->popup_shown());
    GVariant* reply = test::call(bus(), service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ContextMenu",
                                 g_variant_new("(ii)", 200, 150));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    EXPECT_TRUE(until([] { return desktop->popup_shown(); }));
    EXPECT_EQ(mapped(), true);

    activate(bus(), service);
    EXPECT_TRUE(wait_mapped(false));
}

TEST_F(TrayEndToEnd, WithoutASessionBusStartsWithoutTray) {
    auto child = launch(/*with_bus=*/false);
    ASSERT_TRUE(ready(*child));
    EXPECT_TRUE(wait_mapped(true));
    EXPECT_NE(child->drain_stderr().find(kNoHostNotice), std::string::npos);
}

TEST_F(TrayEndToEnd, FallsBackToTheX11SystemTray) {
    desktop->own_system_tray(true);
    auto child = launch();
    ASSERT_TRUE(ready(*child));
    EXPECT_TRUE(wait_mapped(true));
    // A tray: no notice, and closing the window hides it.
    EXPECT_EQ(child->drain_stderr().find(kNoHostNotice), std::string::npos);
    desktop->request_close(kTitle);
    EXPECT_TRUE(wait_mapped(false));
    desktop->own_system_tray(false);
}

// Hidden for longer than the release delay, the page and every WebKit process
// go; shown again, the page is back and drawn.
TEST_F(TrayEndToEnd, ThePageIsReleasedWhileHiddenAndComesBack) {
    TestWatcher watcher(bus());
    auto child = launch(true, {{"GLIMMERLY_VIEW_RELEASE_DELAY_MS", "1000"}});
    ASSERT_TRUE(ready(*child));
    ASSERT_TRUE(until([&] { return !watcher.registered.empty(); }));
    const std::string service = watcher.registered.front();
    ASSERT_TRUE(wait_mapped(true));
    ASSERT_TRUE(until([&] { return desktop->window_colours(kTitle) > 8; }, 30s)) << "the page was never drawn";
    // The window draws its own first frame before WebKit loads.
    EXPECT_TRUE(until([&] { return runs_webkit(child->pid()); }, 30s));

    // Hidden, then shown before the delay: nothing is released.
    desktop->request_close(kTitle);
    ASSERT_TRUE(wait_mapped(false));
    activate(bus(), service);
    ASSERT_TRUE(wait_mapped(true));
    EXPECT_TRUE(runs_webkit(child->pid()));

    desktop->request_close(kTitle);
    ASSERT_TRUE(wait_mapped(false));
    EXPECT_TRUE(until([&] { return !runs_webkit(child->pid()); }, 15s))
        << "still running: " << testing::PrintToString(descendant_names(child->pid()));
    // The rest of the program goes on.
    EXPECT_EQ(test::http_get(port, "/health").status, 200);

    activate(bus(), service);
    ASSERT_TRUE(wait_mapped(true));
    EXPECT_TRUE(until([&] { return desktop->window_colours(kTitle) > 8; }, 30s)) << "the page was not drawn again";
    EXPECT_TRUE(until([&] { return runs_webkit(child->pid()); }, 30s));
}

// What the user left on the page outlives its release: the guide's step and
// an unsaved change in the animation editor. The page is driven through
// WebKitWebDriver; its session ends with the released view, so a second
// driver reaches the new view through the same inspector server address
// (WEBKIT_INSPECTOR_SERVER, which every window host inherits).
TEST_F(TrayEndToEnd, TheGuideStepAndAnUnsavedEditOutliveTheRelease) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "WebKit's automation does not come up in time under the thread sanitizer";
#endif
    ASSERT_TRUE(fs::exists("/usr/bin/WebKitWebDriver")) << "webkit2gtk-driver is missing (scripts/setup)";
    TestWatcher watcher(bus());
    const std::string inspector = "127.0.0.1:" + std::to_string(test::free_port());
    auto child = launch(true,
                        {{"GLIMMERLY_VIEW_RELEASE_DELAY_MS", "500"},
                         {"WEBKIT_INSPECTOR_SERVER", inspector},
                         // Nothing listens there: the update check fails at once, without the network.
                         {"GLIMMERLY_UPDATE_BASE_URL", "http://127.0.0.1:" + std::to_string(test::free_port())}},
                        {"--automation"});
    ASSERT_TRUE(ready(*child));
    ASSERT_TRUE(until([&] { return !watcher.registered.empty(); }));
    const std::string service = watcher.registered.front();
    ASSERT_TRUE(wait_mapped(true));

    test::ProcessOptions driver_options;
    desktop->add_to(driver_options);
    const auto drive = [&](std::unique_ptr<test::WebDriverClient>& driver) {
        driver = std::make_unique<test::WebDriverClient>(driver_options, inspector);
        ASSERT_TRUE(driver->ready(10s));
        auto failed = driver->create_session();
        ASSERT_FALSE(failed) << *failed;
        ASSERT_TRUE(until([&] { return driver->execute("return !!document.querySelector('.app-shell');") == true; },
                          20s))
            << "the page never showed its panels";
    };
    const std::string red_working = R"([data-action="toggle-lamp"][data-state="working"][data-lamp="red"])";
    const auto page_state = [&](test::WebDriverClient& driver) {
        return driver.execute(
            "const step = document.querySelector('.step.is-current .step-number');"
            "return {step: step ? step.textContent : null,"
            "        redWhileWorking: document.querySelector(arguments[0]).getAttribute('aria-pressed')};",
            nlohmann::json::array({red_working}));
    };

    std::unique_ptr<test::WebDriverClient> driver;
    drive(driver);
    // A first start opens the guide: the user skips it, turns the red lamp
    // of "working" off without saving, then opens the guide again and goes on
    // to its last step.
    if (driver->execute("return document.documentElement.classList.contains('is-onboarding');") == true) {
        ASSERT_EQ(driver->click(R"([data-action="skip"])"), std::nullopt);
    }
    ASSERT_EQ(page_state(*driver)["redWhileWorking"], "true");
    ASSERT_EQ(driver->click(red_working), std::nullopt);
    ASSERT_EQ(driver->click(R"([data-action="show-guide"])"), std::nullopt);
    ASSERT_TRUE(until([&] { return page_state(*driver)["step"] == "2"; }));
    ASSERT_EQ(driver->click(R"([data-action="next"])"), std::nullopt);
    const nlohmann::json left = page_state(*driver);
    ASSERT_EQ(left, (nlohmann::json{{"step", "3"}, {"redWhileWorking", "false"}}));

    // Closed, and hidden past the release delay: every WebKit process goes.
    desktop->request_close(kTitle);
    ASSERT_TRUE(wait_mapped(false));
    EXPECT_TRUE(until([&] { return !runs_webkit(child->pid()); }, 15s))
        << "still running: " << testing::PrintToString(descendant_names(child->pid()));
    driver.reset();

    // Shown again: the page is drawn and the user finds what they left.
    activate(bus(), service);
    ASSERT_TRUE(wait_mapped(true));
    EXPECT_TRUE(until([&] { return desktop->window_colours(kTitle) > 8; }, 30s)) << "the page was not drawn again";
    drive(driver);
    EXPECT_EQ(page_state(*driver), left);
    EXPECT_TRUE(child->running());
}

// A second start asks the running copy to show its window and ends; copies
// started together leave exactly one.
TEST_F(TrayEndToEnd, OneCopyPerUser) {
    TestWatcher watcher(bus());
    auto first = launch();
    ASSERT_TRUE(ready(*first));
    ASSERT_TRUE(until([&] { return !watcher.registered.empty(); }));
    ASSERT_TRUE(wait_mapped(true));
    desktop->request_close(kTitle);
    ASSERT_TRUE(wait_mapped(false));

    const auto started = std::chrono::steady_clock::now();
    auto second = launch();
    int code = -1;
    ASSERT_TRUE(until([&] { return !second->running(); }, 2s)) << second->drain_stderr();
    code = second->wait(100ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(wait_mapped(true));
    EXPECT_EQ(watcher.registered.size(), 1u) << "a second tray icon";
    EXPECT_TRUE(first->running());

    // Another home folder is another user's copy: it runs.
    test::TempDir other_home;
    test::ProcessOptions options;
    desktop->add_to(options);
    options.env["HOME"] = other_home.path().string();
    options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(test::free_port());
    ChildProcess other({program_under_test().string()}, options);
    EXPECT_TRUE(until([&] { return other.read_line(10ms).has_value() || !other.running(); }, 30s));
    EXPECT_TRUE(other.running());
}

TEST_F(TrayEndToEnd, CopiesStartedTogetherLeaveOne) {
    test::ProcessOptions options;
    desktop->add_to(options);
    options.env["HOME"] = home.path().string();
    options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(port);
    std::vector<std::unique_ptr<ChildProcess>> copies;
    for (int i = 0; i < 3; ++i) {
        copies.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{program_under_test().string()}, options));
    }
    const auto running = [&] {
        int n = 0;
        for (auto& copy : copies) {
            copy->drain_stderr();
            n += copy->running() ? 1 : 0;
        }
        return n;
    };
    EXPECT_TRUE(until([&] { return running() == 1; }, 30s));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(running(), 1);
    for (auto& copy : copies) {
        if (!copy->running()) {
            EXPECT_EQ(copy->wait(1s), 0);
        }
    }
    // The one left serves once its window backend is up, which a sanitizer
    // build takes seconds to start.
    EXPECT_TRUE(until([&] { return test::http_get(port, "/health").status == 200; }, 30s));
}

}  // namespace
}  // namespace glimmerly
