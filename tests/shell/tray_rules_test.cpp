// The tray's rules (menu table, tooltip, clicks, menu items, picture lookup),
// the tooltip's follower over a real store, and the XDG autostart entry,
// against real files in a temporary folder.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_entry.h"
#include "platform/linux/autostart_xdg.h"
#include "support/temp_dir.h"
#include "shell/platform/tray.h"
#include "tray_menu.h"
#include "tray_tooltip_follower.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;

class RecordingWindow : public MainWindow {
public:
    explicit RecordingWindow(bool visible) : state_{.visible = visible} {}
    explicit RecordingWindow(WindowState state) : state_(state) {}
    void show() override { calls.push_back("show"), state_ = {.visible = true}; }
    void hide() override { calls.push_back("hide"), state_.visible = false; }
    WindowState state() const override { return state_; }
    std::vector<std::string> calls;

private:
    WindowState state_;
};

// Answers from a script; remembers enable/disable calls.
class ScriptedAutostart : public Autostart {
public:
    explicit ScriptedAutostart(Result<bool> answer, bool writes_fail = false)
        : answer_(std::move(answer)), writes_fail_(writes_fail) {}
    Result<bool> is_enabled() override { return answer_; }
    Done enable() override { return record("enable", true); }
    Done disable() override { return record("disable", false); }
    std::vector<std::string> calls;

private:
    Done record(const char* what, bool value) {
        calls.push_back(what);
        if (writes_fail_) {
            return fail("read-only");
        }
        answer_ = value;
        return {};
    }
    Result<bool> answer_;
    bool writes_fail_;
};

TEST(TrayMenu, FourItemsInOrder) {
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& item : kTrayMenuItems) {
        items.emplace_back(item.id, item.label);
    }
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"show", "打开配置页"}, {"hide", "隐藏窗口"}, {"toggle-autostart", "切换开机自启动"}, {"quit", "退出"}}));
    EXPECT_EQ(kTrayTooltip, "Glimmerly Light");
}

// UTF-16 code units, as Windows counts the tip.
std::size_t utf16_units(std::string_view text) {
    std::size_t units = 0;
    for (const unsigned char c : text) {
        units += (c & 0xC0) != 0x80 ? 1 : 0;  // one per code point
        units += c >= 0xF0 ? 1 : 0;           // a surrogate pair beyond the BMP
    }
    return units;
}

AppStatus with_sessions(const std::vector<std::pair<AgentState, int>>& counts) {
    AppStatus status;
    for (const auto& [state, count] : counts) {
        for (int i = 0; i < count; ++i) {
            SessionStatus session;
            session.session_id = std::to_string(status.sessions.size());
            session.state = state;
            status.sessions.push_back(std::move(session));
        }
    }
    return status;
}

TEST(TrayMenu, TooltipCountsWhatWorksWaitsOrFailed) {
    using enum AgentState;
    const std::vector<std::pair<std::vector<std::pair<AgentState, int>>, std::string>> cases{
        {{}, "Glimmerly Light"},
        {{{completed, 3}, {idle, 1}, {offline, 1}}, "Glimmerly Light"},
        {{{waiting, 1}, {working, 2}, {completed, 1}, {error, 1}},
         "Glimmerly Light\n2 个会话在工作 · 1 个在等待 · 1 个出错"},
        // Only the counts that are not zero; the first one names the sessions.
        {{{error, 3}, {waiting, 1}}, "Glimmerly Light\n1 个会话在等待 · 3 个出错"},
        {{{error, 1}}, "Glimmerly Light\n1 个会话出错"},
    };
    for (const auto& [counts, expected] : cases) {
        EXPECT_EQ(tray_tooltip(with_sessions(counts)), expected);
    }
}

TEST(TrayMenu, TooltipFitsTheWindowsTip) {
    using enum AgentState;
    const std::string tooltip = tray_tooltip(with_sessions({{working, 12345}, {waiting, 23456}, {error, 34567}}));
    EXPECT_EQ(tooltip, "Glimmerly Light\n12345 个会话在工作 · 23456 个在等待 · 34567 个出错");
    EXPECT_LE(utf16_units(tooltip), 127u);
}

// The follower against a real store: each new text reaches the main
// thread's queue once, and stopping does not wait out its long time-out.
TEST(TrayTooltipFollower, HandsOverEachNewTextAndStopsAtOnce) {
    using namespace std::chrono_literals;
    test::TempDir home;
    auto runtime = std::make_shared<AppRuntime>(home.path() / "config.json", ServiceConfig{});
    auto queue = std::make_shared<MainThreadQueue>([] {});
    std::vector<std::string> shown;
    auto follower = std::make_unique<TrayTooltipFollower>(runtime, queue,
                                                          [&shown](const std::string& text) { shown.push_back(text); });
    // The test's thread plays the main thread.
    const auto shown_count = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (shown.size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            queue->drain();
        }
        return shown.size();
    };
    const auto event = [&](const char* session, AgentState state, UpdateKind kind) {
        runtime->update_state_for_agent(AgentId::claude_code, {"", state, kind}, SessionRef{session, std::nullopt});
    };

    event("A", AgentState::working, UpdateKind::prompt);
    ASSERT_EQ(shown_count(1), 1u);
    event("B", AgentState::waiting, UpdateKind::attention);
    ASSERT_EQ(shown_count(2), 2u);
    // Changes no count: nothing to hand over.
    event("A", AgentState::working, UpdateKind::tool_activity);
    event("A", AgentState::completed, UpdateKind::stop);
    ASSERT_EQ(shown_count(3), 3u);
    EXPECT_EQ(shown, (std::vector<std::string>{"Glimmerly Light\n1 个会话在工作",
                                               "Glimmerly Light\n1 个会话在工作 · 1 个在等待",
                                               "Glimmerly Light\n1 个会话在等待"}));

    const auto stopping = std::chrono::steady_clock::now();
    follower.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    queue->drain();
    EXPECT_EQ(shown.size(), 3u);
}

// Only a window in front of the user hides; a minimised one, or one on
// another desktop, is brought back, and the next click hides it.
TEST(TrayMenu, LeftClickHidesOnlyAShownWindow) {
    struct Case {
        WindowState state;
        const char* first_click;
    };
    const std::vector<Case> cases{
        {{.visible = true, .minimised = false}, "hide"},
        {{.visible = true, .minimised = true}, "show"},
        {{.visible = false, .minimised = false}, "show"},
        {{.visible = false, .minimised = true}, "show"},
        {{.visible = true, .minimised = false, .on_current_desktop = false}, "show"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "visible " << c.state.visible << " minimised " << c.state.minimised
                                        << " here " << c.state.on_current_desktop);
        RecordingWindow window(c.state);
        handle_tray_click(window);
        handle_tray_click(window);
        const std::string second = c.first_click == std::string("hide") ? "show" : "hide";
        EXPECT_EQ(window.calls, (std::vector<std::string>{c.first_click, second}));
    }
}

// What the shell reports of the left button, and where the window ends.
TEST(TrayMenu, ADoubleClickEndsWithTheWindowShown) {
    using enum TrayPointer;
    struct Case {
        const char* shell;
        std::vector<TrayPointer> events;
        bool shown_before;
        bool shown_after;
    };
    const std::vector<Case> cases{
        {"one click", {press, select}, false, true},
        {"one click", {press, select}, true, false},
        {"a double click without a second select", {press, select, double_click}, false, true},
        {"a double click without a second select", {press, select, double_click}, true, true},
        {"Wine's double click", {press, select, double_click, select}, false, true},
        {"Wine's double click", {press, select, double_click, select}, true, true},
        {"GTK's double click", {press, select, press, double_click, select}, false, true},
        {"double click, then one click", {press, select, double_click, select, press, select}, false, false},
        {"a double click without a second select, then one click",
         {press, select, double_click, press, select},
         false,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.shell << " on a " << (c.shown_before ? "shown" : "hidden") << " window");
        RecordingWindow window(c.shown_before);
        TrayClicks clicks;
        for (TrayPointer event : c.events) {
            switch (next_tray_click(clicks, event)) {
            case TrayClickAction::toggle: handle_tray_click(window); break;
            case TrayClickAction::show: show_main_window(window); break;
            case TrayClickAction::none: break;
            }
        }
        EXPECT_EQ(window_shown(window.state()), c.shown_after);
    }
}

TEST(TrayMenu, MenuItems) {
    struct Case {
        std::string id;
        bool visible;
        Result<bool> autostart;
        bool writes_fail;
        std::vector<std::string> window_calls;
        std::vector<std::string> autostart_calls;
        bool quits;
    };
    const std::vector<Case> cases{
        {"show", false, false, false, {"show"}, {}, false},
        {"show", true, false, false, {"show"}, {}, false},
        {"hide", true, false, false, {"hide"}, {}, false},
        {"hide", false, false, false, {"hide"}, {}, false},
        {"toggle-autostart", true, true, false, {}, {"disable"}, false},
        {"toggle-autostart", true, false, false, {}, {"enable"}, false},
        {"toggle-autostart", true, fail("unreadable"), false, {}, {"enable"}, false},
        {"toggle-autostart", true, true, true, {}, {"disable"}, false},
        {"quit", false, false, false, {}, {}, true},
        {"Quit", true, false, false, {}, {}, false},
        {"", true, false, false, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        RecordingWindow window(c.visible);
        ScriptedAutostart autostart(c.autostart, c.writes_fail);
        bool quit = false;
        handle_menu_item(c.id, window, autostart, [&] { quit = true; });
        EXPECT_EQ(window.calls, c.window_calls);
        EXPECT_EQ(autostart.calls, c.autostart_calls);
        EXPECT_EQ(quit, c.quits);
    }
}

TEST(TrayMenu, ToggleAutostartTwiceRestoresTheSetting) {
    for (bool before : {false, true}) {
        RecordingWindow window(true);
        ScriptedAutostart autostart(before);
        handle_menu_item("toggle-autostart", window, autostart, [] {});
        EXPECT_EQ(autostart.is_enabled(), !before);
        handle_menu_item("toggle-autostart", window, autostart, [] {});
        EXPECT_EQ(autostart.is_enabled(), before);
    }
}

class TrayPicture : public ::testing::Test {
protected:
    fs::path put_picture(const fs::path& folder, std::string_view bytes = "png") {
        const fs::path path = folder / kTrayPicture;
        fs::create_directories(path.parent_path());
        test::write_text(path, bytes);
        return path;
    }
    test::TempDir installed;
    test::TempDir source;
};

TEST_F(TrayPicture, ResourceFolderFirstThenSourceTree) {
    const fs::path in_source = put_picture(source.path());
    EXPECT_EQ(find_tray_picture(installed.path(), source.path()), in_source);
    EXPECT_EQ(find_tray_picture({}, source.path()), in_source);
    const fs::path in_resources = put_picture(installed.path());
    EXPECT_EQ(find_tray_picture(installed.path(), source.path()), in_resources);
}

TEST_F(TrayPicture, MissingInBothPlacesIsAnError) {
    auto found = find_tray_picture(installed.path(), source.path());
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().message.find("assets/tray/trafficTemplate.png"), std::string::npos);
}

class InertWindow : public RecordingWindow {
public:
    InertWindow() : RecordingWindow(false) {}
};

TEST_F(TrayPicture, AnUnreadablePictureFailsTheSetUp) {
    // A file that is there but is no picture: no fallback, the set-up fails.
    put_picture(installed.path(), "this is not a PNG");
    InertWindow window;
    auto tray = make_tray(TraySetup{.window = window,
                                    .autostart = std::make_unique<ScriptedAutostart>(false),
                                    .resource_folder = installed.path(),
                                    .quit = {},
                                    .notice_clicked = {}});
    ASSERT_FALSE(tray);
    EXPECT_NE(tray.error().message.find("cannot load the tray picture"), std::string::npos);
    EXPECT_TRUE(window.calls.empty());
}

TEST(DesktopEntry, ExecArgumentQuoting) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/usr/bin/glimmerly-light", "/usr/bin/glimmerly-light"},
        {"/opt/My Apps/glimmerly-light", "\"/opt/My Apps/glimmerly-light\""},
        {"/opt/a$b/x", "\"/opt/a\\\\$b/x\""},
        {"/opt/say \"hi\"/x", "\"/opt/say \\\\\"hi\\\\\"/x\""},
        {"/opt/back\\slash/x", "\"/opt/back\\\\\\\\slash/x\""},
        {"/opt/100%/x", "/opt/100%%/x"},
        {"/opt/100% sure/x", "\"/opt/100%% sure/x\""},
        {"/opt/it's/x", "\"/opt/it's/x\""},
        {"/opt/line\nbreak/x", "\"/opt/line\\nbreak/x\""},
        {"/opt/tick`/x", "\"/opt/tick\\\\`/x\""},
    };
    for (const auto& [argument, expected] : cases) {
        EXPECT_EQ(exec_argument(argument), expected) << argument;
    }
}

TEST(DesktopEntry, HiddenOnlyInTheMainGroup) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"[Desktop Entry]\nExec=x\n", false},
        {"[Desktop Entry]\nHidden=true\n", true},
        {"[Desktop Entry]\nHidden = true\r\n", true},
        {"[Desktop Entry]\nHidden=false\n", false},
        {"[Desktop Entry]\nHidden=True\n", false},
        {"# Hidden=true\n[Desktop Entry]\nExec=x\n", false},
        {"[Desktop Action quiet]\nHidden=true\n[Desktop Entry]\nExec=x\n", false},
        {"[Desktop Entry]\nExec=x\n[Desktop Action quiet]\nHidden=true\n", false},
        {"", false},
    };
    for (const auto& [text, hidden] : cases) {
        EXPECT_EQ(desktop_entry_hidden(text), hidden) << text;
    }
}

TEST(DesktopEntry, AutostartEntryText) {
    auto text = autostart_entry_text("/opt/My Apps/glimmerly-light");
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with("[Desktop Entry]\nType=Application\n"));
    EXPECT_NE(text->find("\nName=Glimmerly Light\n"), std::string::npos);
    EXPECT_NE(text->find("\nExec=\"/opt/My Apps/glimmerly-light\"\n"), std::string::npos);
    EXPECT_NE(text->find("\nIcon=glimmerly-light\n"), std::string::npos);
    EXPECT_FALSE(desktop_entry_hidden(*text));
    EXPECT_FALSE(autostart_entry_text("/opt/\xff/glimmerly-light"));
}

// Sets or removes an environment variable for one test.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(XdgAutostart, EntryPathFollowsXdgConfigHome) {
    test::TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    const fs::path in_config = home.path() / ".config/autostart/glimmerly-light.desktop";
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        EXPECT_EQ(platform::xdg_autostart_entry_path(), in_config);
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(platform::xdg_autostart_entry_path(), in_config);
    }
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/elsewhere/cfg");
        EXPECT_EQ(platform::xdg_autostart_entry_path(), fs::path("/elsewhere/cfg/autostart/glimmerly-light.desktop"));
    }
}

TEST(XdgAutostart, EnableDisableForTheRunningProgram) {
    test::TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    const fs::path entry = config.path() / "autostart/glimmerly-light.desktop";
    auto autostart = make_autostart();

    EXPECT_EQ(autostart->is_enabled(), false);
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);
    const std::string text = test::read_text(entry);
    EXPECT_NE(text.find("\nExec=" + fs::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos) << text;
    ASSERT_TRUE(autostart->enable());  // again: no harm
    EXPECT_EQ(test::read_text(entry), text);

    ASSERT_TRUE(autostart->disable());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(autostart->is_enabled(), false);
    EXPECT_TRUE(autostart->disable());  // nothing to remove is fine
}

TEST(XdgAutostart, HiddenEntryCountsAsDisabledAndEnableReplacesIt) {
    test::TempDir config;
    const fs::path entry = config.path() / "autostart/glimmerly-light.desktop";
    auto autostart = platform::make_xdg_autostart(entry, "/usr/bin/glimmerly-light");
    fs::create_directories(entry.parent_path());
    test::write_text(entry, "[Desktop Entry]\nType=Application\nExec=/usr/bin/glimmerly-light\nHidden=true\n");
    EXPECT_EQ(autostart->is_enabled(), false);
    ASSERT_TRUE(autostart->enable());
    EXPECT_EQ(autostart->is_enabled(), true);
    EXPECT_FALSE(desktop_entry_hidden(test::read_text(entry)));
}

TEST(XdgAutostart, ProgramPathWithSpaces) {
    test::TempDir config;
    const fs::path entry = config.path() / "autostart/glimmerly-light.desktop";
    auto autostart = platform::make_xdg_autostart(entry, "/home/me/My Programs/glimmerly-light");
    ASSERT_TRUE(autostart->enable());
    EXPECT_NE(test::read_text(entry).find("\nExec=\"/home/me/My Programs/glimmerly-light\"\n"), std::string::npos);
    EXPECT_EQ(autostart->is_enabled(), true);
}

TEST(XdgAutostart, FailuresAreReported) {
    test::TempDir config;
    // The config folder is a file: nothing can be written below it.
    test::write_text(config.path() / "file", "x");
    auto blocked = platform::make_xdg_autostart(config.path() / "file/autostart/glimmerly-light.desktop",
                                                "/usr/bin/glimmerly-light");
    EXPECT_FALSE(blocked->enable());
    // The entry is a folder: it cannot be read, nor removed as a file.
    const fs::path entry = config.path() / "autostart/glimmerly-light.desktop";
    fs::create_directories(entry / "inside");
    auto unreadable = platform::make_xdg_autostart(entry, "/usr/bin/glimmerly-light");
    EXPECT_FALSE(unreadable->is_enabled());
    EXPECT_FALSE(unreadable->disable());
    EXPECT_TRUE(fs::exists(entry / "inside"));
}

}  // namespace

}  // namespace glimmerly
