// The whole Program over a stand-in host (main loop, window with its page
// view, tray): it comes up in its written order, goes down in the reverse
// one with every thread joined, and a quit during an update download
// cancels it and leaves no partial file behind. The store, the service, the
// updater and the release server are the real ones.

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "core/app_runtime.h"
#include "core/settings_file.h"
#include "page_connection.h"
#include "program.h"
#include "support/http_client.h"
#include "support/temp_dir.h"
#include "update/update_fixtures.h"
#include "update/updater.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

// What the host saw, in order, from any thread.
class Log {
public:
    // Called from the program's threads and the test thread alike. notify_all wakes every waiter
    // in wait_for, so each one rescans the whole list against its own match.
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
        changed_.notify_all();
    }
    // Returns a copy taken under the lock, so a caller can scan it while other threads keep
    // appending.
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    // The first entry that `match` accepts, waiting for it up to `limit`.
    std::optional<std::string> wait_for(const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds limit = 20s) const {
        // The predicate scans every entry on each wake, so an entry logged before the wait began
        // is found at once. When the limit passes with no match, found stays empty and the
        // caller's ASSERT on it fails.
        std::unique_lock lock(mutex_);
        std::optional<std::string> found;
        changed_.wait_for(lock, limit, [&] {
            const auto it = std::find_if(entries_.begin(), entries_.end(), match);
            if (it != entries_.end()) {
                found = *it;
            }
            return found.has_value();
        });
        return found;
    }

private:
    // Mutable so that the const readers can still lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

bool starts(const std::string& text, std::string_view prefix) { return text.starts_with(prefix); }

bool listening(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A main loop of our own: the queue's tasks and the timers, on the thread that runs it.
class FakeMainLoop final : public MainLoop {
public:
    // The queue calls this wake-up after a post, possibly from another thread. It sets woken_
    // under the mutex, so run() leaves its wait at once instead of at the next 10 ms tick.
    FakeMainLoop()
        : queue_(std::make_shared<MainThreadQueue>([this] {
              std::lock_guard lock(mutex_);
              woken_ = true;
              wake_.notify_all();
          })) {}

    std::shared_ptr<MainThreadQueue> queue() override { return queue_; }

    // Each timer is a shared function. The returned cancel closure empties that function instead
    // of searching timers_, and run() skips empty ones. A cancel after the timer has already fired
    // does nothing.
    ScheduleTask schedule() override {
        return [this](std::chrono::milliseconds delay, std::function<void()> task) -> std::function<void()> {
            auto timer = std::make_shared<std::function<void()>>(std::move(task));
            std::lock_guard lock(mutex_);
            timers_.emplace_back(Clock::now() + delay, timer);
            return [timer] { *timer = nullptr; };
        };
    }

    // Each turn waits at most 10 ms for a wake-up, then drains posted tasks and fires due timers.
    // The 10 ms bound lets timers and a quit be seen even when nothing posts.
    void run() override {
        running_ = true;
        while (running_) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, 10ms, [this] { return woken_; });
                // Cleared so that the next turn waits again unless another post arrives.
                woken_ = false;
            }
            queue_->drain();
            // Due timers are copied out by due_timers and run outside the mutex. A running task
            // can therefore schedule another timer without deadlocking on mutex_.
            for (auto& task : due_timers()) {
                if (*task) {
                    (*task)();
                }
            }
        }
    }

    // Only clears the flag. The loop stops after it finishes the current turn's tasks and timers.
    void quit() override { running_ = false; }

private:
    // Moves out of timers_ every entry whose time has come, so each fires at most once. For
    // example, a timer with delay 0 is due on the next turn, while a later one stays for a later
    // turn.
    std::vector<std::shared_ptr<std::function<void()>>> due_timers() {
        std::lock_guard lock(mutex_);
        std::vector<std::shared_ptr<std::function<void()>>> due;
        const auto now = Clock::now();
        std::erase_if(timers_, [&](const auto& timer) {
            if (timer.first > now) {
                return false;
            }
            due.push_back(timer.second);
            return true;
        });
        return due;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool woken_ = false;
    bool running_ = false;  // main thread only
    std::vector<std::pair<Clock::time_point, std::shared_ptr<std::function<void()>>>> timers_;
    std::shared_ptr<MainThreadQueue> queue_;
};

// The page's view: records what the program sends the page.
class FakePageView final : public PageView {
public:
    explicit FakePageView(Log& log) : log_(log) {}
    void load(const std::string&) override { log_.add("page loaded"); }
    // Answers each script at once with no result, so code that waits on a script's completion goes
    // on.
    void run_script(const std::string&, ScriptDone done) override {
        if (done) {
            done(std::nullopt);
        }
    }
    void deliver(const std::string& message_json) override { log_.add("to page " + message_json); }
    void release() override { log_.add("page released"); }

private:
    Log& log_;
};

class FakeWindow final : public HostWindow {
public:
    explicit FakeWindow(Log& log) : log_(log), view_(log) { log_.add("window made"); }
    ~FakeWindow() override { log_.add("window gone"); }

    // Reports the start as done synchronously, with a default Done, so the program's start-up
    // continues within the same call.
    void start(std::function<void(Done)> started) override {
        log_.add("window started");
        started({});
    }
    PageView& page_view() override { return view_; }
    // The program passes nullptr to detach. The log records which case happened, and the ordering
    // test expects "page detached" after "tray gone".
    void attach_page(PageConnection* page) override {
        page_ = page;
        log_.add(page != nullptr ? "page attached" : "page detached");
    }
    // tray_shown() calls the stored callback, and returns false while none has been given.
    void follow_tray(std::function<bool()> tray_shown) override { tray_shown_ = std::move(tray_shown); }
    // Forwards the show to the attached page, as a real window would, so the page connection
    // learns that the window was shown.
    void show() override {
        log_.add("window shown");
        if (page_ != nullptr) {
            page_->window_shown();
        }
    }
    void hide() override {}
    WindowState state() const override { return {.visible = true}; }

    // Main thread: a message from the page, as the view hands it over.
    void page_says(const json& message) {
        // Must run on the main thread; tests post it through on_main_thread. The JSON is dumped to
        // text because view_events takes the raw message string. The message is dropped while no
        // page is attached.
        if (page_ != nullptr) {
            page_->view_events().message(message.dump());
        }
    }
    bool tray_shown() const { return tray_shown_ && tray_shown_(); }

private:
    Log& log_;
    FakePageView view_;
    PageConnection* page_ = nullptr;
    std::function<bool()> tray_shown_;
};

class FakeTray final : public Tray {
public:
    // service_port is a callback, read only at quit time rather than here, so the port is known
    // once the service that starts after the tray is up.
    FakeTray(Log& log, std::function<void()> quit, std::function<std::uint16_t()> service_port,
             std::function<void(const std::string&)> notice_clicked)
        : notice_clicked(std::move(notice_clicked)),
          log_(log),
          quit_(std::move(quit)),
          service_port_(std::move(service_port)) {
        log_.add("tray made");
    }
    // The service (started after the tray) must be down before the tray goes.
    ~FakeTray() override {
        // Probes the port recorded at quit. The first test expects "service closed", which shows
        // the service went down before the tray was destroyed.
        log_.add(std::string("tray gone; service ") + (listening(port_seen_) ? "still listening" : "closed"));
    }
    bool shown() const override { return true; }
    // Writes the three lamps as digits, e.g. red 1, yellow 0, green 0 gives "lamps 100"; nullopt
    // gives "lamps fixed".
    void show_lamps(const std::optional<LightFrame>& lamps) override {
        log_.add(lamps ? "lamps " + std::to_string(lamps->red) + std::to_string(lamps->yellow) +
                             std::to_string(lamps->green)
                       : std::string("lamps fixed"));
    }
    void notify(const DesktopNotice& notice) override {
        log_.add("notice " + notice.key + " " + notice.title + " | " + notice.body);
    }
    void set_tooltip(const std::string& text) override { log_.add("tooltip " + text); }

    // The menu's 退出.
    void choose_quit() {
        // Reads the port while the program still runs, so the destructor can later probe that same
        // port.
        port_seen_ = service_port_();
        quit_();
    }

    std::function<void(const std::string&)> notice_clicked;

private:
    Log& log_;
    std::function<void()> quit_;
    std::function<std::uint16_t()> service_port_;
    std::uint16_t port_seen_ = 0;
};

class FakeHost final : public ProgramHost {
public:
    // With with_window false, make_window returns nullptr. The windowless test then expects
    // host.tray to stay nullptr.
    explicit FakeHost(bool with_window) : with_window_(with_window) {}

    MainLoop& main_loop() override { return loop; }
    // Always false, so the program never defers to another copy and starts itself.
    bool hand_over_to_running_copy(const ProgramContext&, std::function<void()>) override { return false; }
    std::unique_ptr<HostWindow> make_window(std::function<void()>) override {
        if (!with_window_) {
            return nullptr;
        }
        auto made = std::make_unique<FakeWindow>(log);
        window = made.get();
        return made;
    }
    // Calls settled before returning, so whatever the program does on the tray settling happens
    // during this call.
    Result<std::unique_ptr<Tray>> make_tray(TraySetup setup, std::function<void()> settled) override {
        auto made =
            std::make_unique<FakeTray>(log, std::move(setup.quit), service_port, std::move(setup.notice_clicked));
        tray = made.get();
        settled();
        return std::unique_ptr<Tray>(std::move(made));
    }
    std::string_view no_window_notice() const override { return "no window\n"; }

    // Runs `task` on the program's main thread.
    void on_main_thread(std::function<void()> task) { loop.queue()->post(std::move(task)); }

    // Public so the tests can reach them. window and tray point into objects the program owns, so
    // they are only valid while the program keeps them.
    FakeMainLoop loop;
    Log log;
    FakeWindow* window = nullptr;
    FakeTray* tray = nullptr;
    std::function<std::uint16_t()> service_port;

private:
    bool with_window_;
};

class ProgramTest : public ::testing::Test {
protected:
    // Every path lives under the test's temporary home. Settings are loaded here from that home's
    // settings file, so a test must write its settings before calling context.
    ProgramContext context(std::shared_ptr<Updater> updater = nullptr) {
        ProgramContext c;
        c.home = home.path();
        c.resource_folder = home.path() / "resources";
        c.service_port = 0;  // any free port
        const auto config = settings_path(c.home);
        c.runtime = std::make_shared<AppRuntime>(config, load_settings(config));
        c.updater = std::move(updater);
        return c;
    }

    // Runs the program on a thread of its own, as a system's main thread would.
    void start(FakeHost& host, ProgramContext c) {
        // service_port is set before run() starts, so a quit through the tray can read it. run()
        // blocks on its thread until a quit, and its return value becomes exit_code.
        program = std::make_unique<Program>(host, std::move(c));
        host.service_port = [this] { return program->service_port(); };
        main = std::thread([this] { exit_code = program->run(); });
    }

    // Polls every 5 ms for up to 20 s. It returns 0 when the service never came up, which the
    // callers assert against.
    std::uint16_t wait_for_service() const {
        const auto deadline = Clock::now() + 20s;
        while (program->service_port() == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return program->service_port();
    }

    void TearDown() override {
        // Still joinable only when a test ended before joining. quit(0) and join stop run() before
        // program.reset(), so the program is never destroyed while its thread is running.
        if (main.joinable()) {
            program->quit(0);
            main.join();
        }
        program.reset();
    }

    test::TempDir home;
    std::unique_ptr<Program> program;
    std::thread main;
    std::atomic<int> exit_code{-1};
};

// Returns the position of the first entry that starts with prefix, or log.size() when there is
// none. Prefix matching lets "tray gone" match "tray gone; service closed".
std::size_t index_of(const std::vector<std::string>& log, std::string_view prefix) {
    const auto it = std::find_if(log.begin(), log.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    return it == log.end() ? log.size() : static_cast<std::size_t>(it - log.begin());
}

TEST_F(ProgramTest, StartsInItsOrderAndStopsInTheReverseOne) {
    FakeHost host(true);
    start(host, context());
    const std::uint16_t port = wait_for_service();
    ASSERT_NE(port, 0);
    // The page is joined to the program: a call through the view is answered through it.
    host.on_main_thread([&] { host.window->page_says({{"id", 7}, {"command", "get_status"}, {"args", json::object()}}); });
    ASSERT_TRUE(host.log.wait_for([](const std::string& e) { return starts(e, R"(to page {"kind":"reply","id":7,"ok":true)"); }));
    EXPECT_TRUE(host.window->tray_shown());

    // The quit goes through the tray's menu callback on the main thread, as a real menu click
    // would.
    host.on_main_thread([&] { host.tray->choose_quit(); });
    main.join();
    EXPECT_EQ(exit_code, 0);
    EXPECT_FALSE(listening(port));

    const auto log = host.log.entries();
    const std::vector<std::string> order{"window made", "window started", "page attached", "tray made",
                                         "window shown", "page loaded", "tray gone", "page detached", "window gone"};
    std::size_t previous = 0;
    // Each step must sit at or after the previous one in the log. For example, "window shown" at 4
    // and "page loaded" at 5 pass, while "page detached" logged before "tray gone" would fail.
    for (const auto& entry : order) {
        const std::size_t at = index_of(log, entry);
        ASSERT_LT(at, log.size()) << entry << " never happened";
        EXPECT_GE(at, previous) << entry << " came too early";
        previous = at;
    }
    EXPECT_EQ(log[index_of(log, "tray gone")], "tray gone; service closed");
}

// With both settings on, the tray's picture follows the light and a waiting
// session is announced; a click on the notice shows the window and asks the
// page to bring that session into view.
TEST_F(ProgramTest, TheTrayFollowsTheLightAndAClickedNoticeRevealsItsSession) {
    // Written to the settings file before start, so that context() loads these values.
    ServiceConfig settings;
    settings.tray_icon_follows_light = true;
    settings.notifications.waiting = true;
    ASSERT_TRUE(write_config(settings_path(home.path()), settings));
    FakeHost host(true);
    start(host, context());
    const std::uint16_t port = wait_for_service();
    ASSERT_NE(port, 0);
    // Idle cycles red, yellow, green.
    ASSERT_TRUE(host.log.wait_for([](const std::string& e) { return e == "lamps 100"; }));
    ASSERT_TRUE(host.log.wait_for([](const std::string& e) { return e == "lamps 010"; }, 2s));

    // The body's cwd ends in "alpha", which appears in the notice title. The notice key is the
    // JSON array of the agent and the session id.
    ASSERT_EQ(test::http_post(port, "/hooks/claude-code",
                              R"({"hook_event_name":"Notification","session_id":"s1","cwd":"/work/alpha",)"
                              R"("message":"Claude needs your permission to use Bash"})")
                  .status,
              200);
    const auto notice = host.log.wait_for([](const std::string& e) { return starts(e, "notice "); });
    ASSERT_TRUE(notice);
    EXPECT_EQ(*notice, R"(notice ["claude-code","s1"] Claude Code 正在等待 · alpha | Claude needs your permission to use Bash)");

    // Counted before the click, so the check afterwards can require exactly one more "window
    // shown".
    const auto shown_before = std::ranges::count(host.log.entries(), std::string("window shown"));
    host.on_main_thread([&] { host.tray->notice_clicked(R"(["claude-code","s1"])"); });
    ASSERT_TRUE(host.log.wait_for([](const std::string& e) { return e.find("revealSession") != std::string::npos; }));
    const auto log = host.log.entries();
    EXPECT_EQ(std::ranges::count(log, std::string("window shown")), shown_before + 1);
    EXPECT_EQ(std::ranges::count(log, std::string(R"(to page {"kind":"event","event":"revealSession","payload":{"key":"[\"claude-code\",\"s1\"]"}})")), 1)
        << testing::PrintToString(log);
    program->quit(0);
    main.join();
}

TEST_F(ProgramTest, WithoutAWindowTheSameProgramRunsWithNoTray) {
    FakeHost host(false);
    start(host, context());
    const std::uint16_t port = wait_for_service();
    ASSERT_NE(port, 0);
    // The service listens while run() goes on. quit(3) then passes 3 through as run()'s result,
    // and the port closes.
    EXPECT_TRUE(listening(port));
    program->quit(3);
    main.join();
    EXPECT_EQ(exit_code, 3);
    EXPECT_FALSE(listening(port));
    EXPECT_EQ(host.tray, nullptr);
}

// The release server answers the package's headers and then sends nothing:
// the download stays under way until the quit cancels it.
TEST_F(ProgramTest, QuittingDuringAnUpdateDownloadCancelsItAndRemovesThePartialFile) {
    test::TempDir work;
    const fs::path downloads = work.path() / "tmp";
    fs::create_directories(downloads);
    // The updater's partial file is expected under TMPDIR, which is pointed at a fresh folder so
    // its files can be counted. The old value is put back at the end.
    const char* old_tmp = std::getenv("TMPDIR");
    const std::string saved = old_tmp != nullptr ? old_tmp : "";
    ::setenv("TMPDIR", downloads.c_str(), 1);

    const auto key = test::make_signing_key(work.path(), "k");
    const fs::path prefix = work.path() / "prefix";
    test::write_text(prefix / "bin/glimmerly-light", "old");
    test::write_text(prefix / "share/glimmerly-light/notes.txt", "old");
    test::write_tar_gz(work.path() / "p.tar.gz", {{test::TarEntry::file, "bin/glimmerly-light", "new", 0755}});
    test::ReleaseServer server;
    // A 1 MiB body, stalled after the headers, so the download stays under way.
    server.set("/p.tar.gz", {.body = std::string(1 << 20, 'x'), .stall = true});
    // A manifest that offers 0.1.12 over the current 0.1.11. It points at the stalled package and
    // carries a signature made with the test key over the real archive.
    server.set("/glimmerly-light/updates/stable/linux-x86_64.json",
               {.body = json{{"version", "0.1.12"},
                             {"notes", "n"},
                             {"pub_date", nullptr},
                             {"platforms",
                              {{"linux-x86_64",
                                {{"url", server.base_url() + "/p.tar.gz"},
                                 {"signature", test::base64(test::minisign_sign(key, work.path() / "p.tar.gz"))}}}}}}
                            .dump()});
    UpdaterConfig config;
    config.settings.base_url = server.base_url();
    config.settings.public_key = key.public_key_base64;
    config.current_version = "0.1.11";
    config.platform = "linux-x86_64";
    // The prefix's program still reads "old", so the end of the test can show that nothing was
    // installed.
    config.program = prefix / "bin/glimmerly-light";

    FakeHost host(true);
    start(host, context(std::make_shared<Updater>(config)));
    ASSERT_NE(wait_for_service(), 0);
    // Commands 1 and 2 go through the page. Only the check's reply is awaited, because the
    // download never finishes.
    host.on_main_thread([&] { host.window->page_says({{"id", 1}, {"command", "updater.check"}, {"args", json::object()}}); });
    ASSERT_TRUE(host.log.wait_for([](const std::string& e) { return starts(e, R"(to page {"kind":"reply","id":1,"ok":true)"); }));
    host.on_main_thread(
        [&] { host.window->page_says({{"id", 2}, {"command", "updater.download_and_install"}, {"args", json::object()}}); });
    // Counts regular files recursively, so a file placed in a subfolder of downloads counts too.
    const auto partial = [&] {
        std::size_t files = 0;
        for (const auto& entry : fs::recursive_directory_iterator(downloads)) {
            files += entry.is_regular_file() ? 1 : 0;
        }
        return files;
    };
    // The package file is there while the download waits for the server.
    const auto deadline = Clock::now() + 20s;
    while (partial() == 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    // Exactly one file is expected, the partial package. On failure, the whole host log is
    // printed.
    ASSERT_EQ(partial(), 1u) << "the download never started; the page got:\n" << [&] {
        std::string all;
        for (const auto& entry : host.log.entries()) {
            all += entry + '\n';
        }
        return all;
    }();
    // Gives the download a moment in its stalled wait before the quit arrives.
    std::this_thread::sleep_for(100ms);

    const auto asked = Clock::now();
    host.on_main_thread([&] { host.tray->choose_quit(); });
    main.join();
    // Measured from the quit request to the join. Under 2 s means the stalled download did not
    // hold up shutdown.
    const auto took = Clock::now() - asked;
    EXPECT_EQ(exit_code, 0);
    EXPECT_LT(took, 2s) << "the download held up the quit";
    // An empty folder shows the partial file was removed, and "old" shows nothing was installed.
    EXPECT_TRUE(fs::is_empty(downloads)) << "a partial download was left behind";
    EXPECT_EQ(test::read_text(prefix / "bin/glimmerly-light"), "old");

    // Restores TMPDIR, or removes it when it was unset before the test.
    if (old_tmp != nullptr) {
        ::setenv("TMPDIR", saved.c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

}  // namespace
}  // namespace glimmerly
