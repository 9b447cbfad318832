// The real glimmerly-light on a private X display: the window as the user
// sees it, and what a close request does to it.
//
// No window manager runs under Xvfb, so the test plays a small one itself:
// it maps and configures what the program asks for, records requests to
// minimise (ICCCM WM_CHANGE_STATE) and sends close requests the way a window
// manager does (WM_PROTOCOLS / WM_DELETE_WINDOW).

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "support/display_session.h"
#include "support/http_client.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/temp_dir.h"

namespace glimmerly {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Selecting SubstructureRedirect on the root makes this connection the display's window manager.
// The server then hands it the map and configure requests of every other client, where they would
// otherwise take effect directly. A background thread serves those requests until the object is
// destroyed.
class MiniWindowManager {
public:
    // When the display cannot be opened, no thread starts and ok() reports false.
    explicit MiniWindowManager(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
        if (display_ == nullptr) {
            return;
        }
        // The requests are routed here only after this selection reaches the server. XSync waits
        // for that before the constructor returns, so the program launched afterwards is served.
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(display_, False);
        change_state_ = XInternAtom(display_, "WM_CHANGE_STATE", False);
        // The thread starts last, after change_state_ is set, because handle reads that atom.
        thread_ = std::thread([this] { loop(); });
    }
    ~MiniWindowManager() {
        // The loop checks stop_ after each poll of at most 20 ms, so the join returns soon. The
        // connection is closed only after the thread has finished using it.
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool ok() const { return display_ != nullptr; }
    bool minimise_requested(Window window) {
        // The lock is needed because the event thread inserts into minimised_ at the same time.
        std::lock_guard lock(mutex_);
        return minimised_.contains(window);
    }

private:
    void loop() {
        while (!stop_) {
            // Waiting on the connection's socket with a 20 ms limit lets the loop notice stop_
            // even when no events come. XPending then also picks up events Xlib has already
            // buffered.
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, 20);
            while (XPending(display_) > 0) {
                XEvent event;
                XNextEvent(display_, &event);
                handle(event);
            }
        }
    }
    // Map requests are granted, and configure requests are applied with exactly the fields asked
    // for. A WM_CHANGE_STATE message asking for IconicState is only recorded, and the window is
    // not actually iconified. All other events are ignored.
    void handle(const XEvent& event) {
        if (event.type == MapRequest) {
            XMapWindow(display_, event.xmaprequest.window);
        } else if (event.type == ConfigureRequest) {
            const auto& r = event.xconfigurerequest;
            // The fields follow XWindowChanges' order: position, size, border, sibling and stack
            // mode. value_mask tells XConfigureWindow which of these to use.
            XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
            XConfigureWindow(display_, r.window, static_cast<unsigned>(r.value_mask), &changes);
        } else if (event.type == ClientMessage && event.xclient.message_type == change_state_ &&
                   event.xclient.data.l[0] == IconicState) {
            std::lock_guard lock(mutex_);
            minimised_.insert(event.xclient.window);
        }
        // The map or configure reaches the server at once rather than with a later request.
        XFlush(display_);
    }

    Display* display_;
    Atom change_state_ = None;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    // Windows that asked to be minimised, guarded by mutex_.
    std::set<Window> minimised_;
    std::thread thread_;
};

// Reads _NET_WM_NAME as UTF8_STRING, asking for up to 1024 32-bit units. For 8-bit data, count is
// the length in bytes. When the property is absent, the result is empty.
std::string window_title(Display* display, Window window) {
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr) {
        title.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return title;
}

// Returns the instance name, the first half of WM_CLASS, not the class half, or empty when the
// hint is missing.
std::string window_class(Display* display, Window window) {
    XClassHint hint{};
    std::string out;
    if (XGetClassHint(display, window, &hint) != 0) {
        out = hint.res_name != nullptr ? hint.res_name : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
    }
    return out;
}

// The window's pixels as the X server has them (24-bit colour).
struct Shot {
    int width = 0;
    int height = 0;
    std::vector<unsigned long> pixels;
    // Pixels are stored row by row. For example, in a 1120-wide shot (560, 4) is index 4 × 1120 +
    // 560 = 5040. x and y must lie within width and height.
    unsigned long at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Takes the whole window at its current size. Each pixel is masked to its low 24 bits so it
// compares directly with rgb() values. A window that is gone or unreadable gives an empty 0×0
// shot.
Shot take_shot(Display* display, Window window) {
    Shot shot;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        return shot;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        return shot;
    }
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.reserve(static_cast<std::size_t>(shot.width * shot.height));
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            shot.pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
        }
    }
    XDestroyImage(image);
    return shot;
}

// Kept as build artefacts (build/artifacts/<name>.png, or .ppm without ImageMagick) to look at.
void keep_shot(const Shot& shot, const std::string& name) {
    // The artifacts folder sits two levels above the built program.
    const fs::path folder = test::built_program("glimmerly-light").parent_path().parent_path() / "artifacts";
    fs::create_directories(folder);
    const fs::path ppm = folder / (name + ".ppm");
    {
        // The inner block closes the stream, so the file is complete before convert reads it.
        std::ofstream out(ppm, std::ios::binary);
        // Binary PPM: a P6 header with size and maximum 255, then three bytes per pixel. Red comes
        // from bits 16–23, green from 8–15 and blue from 0–7; the cast to char keeps each value's
        // low 8 bits.
        out << "P6\n" << shot.width << ' ' << shot.height << "\n255\n";
        for (const unsigned long pixel : shot.pixels) {
            const char rgb[] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
            out.write(rgb, 3);
        }
    }
    // The .ppm is removed only when convert exists and succeeds, leaving the .png alone. Otherwise
    // the .ppm stays.
    if (fs::exists("/usr/bin/convert") &&
        test::run_process({"/usr/bin/convert", ppm.string(), (folder / (name + ".png")).string()}).exit_code == 0) {
        fs::remove(ppm);
    }
}

// Skips the leading '#' and parses the rest as hexadecimal: "#000010" gives 16.
unsigned long rgb(const char* hex) { return std::stoul(std::string(hex + 1), nullptr, 16); }

// The window backend's trace: its steps in order, with their times.
std::vector<std::pair<std::string, long long>> trace_steps(const std::string& err) {
    // Group 1 is the time and group 2 is the rest of the line, the step's name. The pairs are
    // stored as (name, time) in the order they appear.
    static const std::regex step("glimmerly-light-window: step (\\d+) ([^\n]+)");
    std::vector<std::pair<std::string, long long>> steps;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), step); it != std::sregex_iterator(); ++it) {
        steps.emplace_back((*it)[2].str(), std::stoll((*it)[1].str()));
    }
    return steps;
}

// Gives the position of the first step with exactly that name, or -1. The tests compare positions
// to check the order of steps.
std::ptrdiff_t step_index(const std::vector<std::pair<std::string, long long>>& steps, const std::string& name) {
    const auto found = std::ranges::find(steps, name, &std::pair<std::string, long long>::first);
    return found == steps.end() ? -1 : found - steps.begin();
}

// Windows come and go while the test looks (the toolkit makes short-lived
// ones); a query about one that is gone is no reason to end the test, which
// Xlib's default handler would do.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class MainWindowOnX : public ::testing::Test {
protected:
    void SetUp() override {
        // The handler is process-wide. It is set before any connection is opened so that every
        // later query falls under it.
        XSetErrorHandler(ignore_x_error);
        std::string why;
        session = test::DisplaySession::start(&why);
        if (!session) {
            // A skip in SetUp keeps the test body from running.
            GTEST_SKIP() << why;
        }
        display = XOpenDisplay(session->display().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        // The program is released before the test's own X connection closes.
        app.reset();
        if (display != nullptr) {
            XCloseDisplay(display);
        }
    }

    // Starts from the session's variables, then adds a private HOME and the fixture's port.
    // extra_env is applied last, so it can override any of these.
    void launch(const std::map<std::string, std::string>& extra_env = {}) {
        test::ProcessOptions options;
        options.env = session->environment();
        options.env["HOME"] = home.path().string();
        options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(port);
        for (const auto& [name, value] : extra_env) {
            options.env[name] = value;
        }
        app = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{test::built_program("glimmerly-light").string()}, options);
    }

    // The program's top-level window, once it is there.
    Window find_window(std::chrono::milliseconds timeout) {
        // Polls the root's direct children every 50 ms and stops at the first one named
        // glimmerly-light that is viewable. Unmapped windows of the same class are passed over.
        // The result is None when the timeout passes.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            Window root_return, parent;
            Window* children = nullptr;
            unsigned count = 0;
            Window found = None;
            if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count) != 0) {
                for (unsigned i = 0; i < count && found == None; ++i) {
                    if (window_class(display, children[i]) == "glimmerly-light" && viewable(children[i])) {
                        found = children[i];
                    }
                }
                XFree(children);
            }
            if (found != None) {
                return found;
            }
            std::this_thread::sleep_for(50ms);
        }
        return None;
    }

    bool viewable(Window window) {
        XWindowAttributes attributes{};
        // IsViewable needs the window and all its ancestors mapped. A window that has vanished
        // also gives false, since the failed query's error is ignored.
        return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }

    void send_close_request(Window window) {
        // Builds the client message a window manager sends: type WM_PROTOCOLS, the
        // WM_DELETE_WINDOW atom in data[0] and a timestamp in data[1]. The format is 32 because
        // the data holds longs. With an empty event mask, the event goes only to the client that
        // created the window.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }

    std::unique_ptr<test::DisplaySession> session;
    Display* display = nullptr;
    test::TempDir home;
    // Chosen once per test. free_port has already released it, so the program can bind it.
    std::uint16_t port = test::free_port();
    std::unique_ptr<test::ChildProcess> app;
};

TEST_F(MainWindowOnX, OpensWithItsTitleAndSizeAndACloseRequestKeepsTheProgramRunning) {
    MiniWindowManager wm(session->display());
    ASSERT_TRUE(wm.ok());
    launch();
    // The listening line comes before any window check, so a failure to start is reported first.
    auto line = app->read_line(20s);
    ASSERT_EQ(line, "glimmerly-light: local service listening on http://127.0.0.1:" + std::to_string(port))
        << app->drain_stderr();

    Window window = find_window(10s);
    ASSERT_NE(window, None) << app->drain_stderr();
    EXPECT_EQ(window_title(display, window), "Glimmerly Light");
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    EXPECT_EQ(attributes.width, 1120);
    EXPECT_EQ(attributes.height, 760);
    XSizeHints hints{};
    long supplied = 0;
    // The minimum size must be supplied as a WM_NORMAL_HINTS field (PMinSize), not merely implied.
    ASSERT_NE(XGetWMNormalHints(display, window, &hints, &supplied), 0);
    ASSERT_TRUE(hints.flags & PMinSize);
    EXPECT_EQ(hints.min_width, 900);
    EXPECT_EQ(hints.min_height, 680);

    // No tray host on this bus: the program says so once, and a close
    // request minimises the window instead of hiding it.
    const std::string err = app->drain_stderr();
    EXPECT_NE(err.find("glimmerly-light: no system tray available; closing the window minimises it\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("without a window"), std::string::npos) << err;
    send_close_request(window);
    // Waits up to 100 × 20 ms, about 2 s, for the mini window manager to record the request.
    for (int i = 0; i < 100 && !wm.minimise_requested(window); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(wm.minimise_requested(window));
    EXPECT_TRUE(app->running());
    // The service still answers after the close request.
    EXPECT_EQ(test::http_get(port, "/state").status, 200);
    EXPECT_FALSE(fs::exists(home.path() / ".glimmerly-light"));  // nothing written at start

    app->signal(SIGTERM);
    // A SIGTERM must end the program with exit code 0.
    EXPECT_EQ(app->wait(5s), 0) << app->drain_stderr();
}

TEST_F(MainWindowOnX, WithoutADisplayItRunsWithoutAWindow) {
    test::ProcessOptions options;
    options.env["HOME"] = home.path().string();
    options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(port);
    // DISPLAY and WAYLAND_DISPLAY are given no value, so the program has no display to find.
    options.env["DISPLAY"] = std::nullopt;
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    app = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{test::built_program("glimmerly-light").string()}, options);
    ASSERT_EQ(app->read_line(10s), "glimmerly-light: local service listening on http://127.0.0.1:" +
                                       std::to_string(port));
    EXPECT_EQ(app->drain_stderr(), "glimmerly-light: no display; running without a window\n");
    // No toolkit at all: neither GTK nor WebKit is mapped into the process.
    const std::string maps = test::read_text("/proc/" + std::to_string(app->pid()) + "/maps");
    EXPECT_EQ(maps.find("libgtk"), std::string::npos);
    EXPECT_EQ(maps.find("libwebkit2gtk"), std::string::npos);
    EXPECT_EQ(maps.find("glimmerly-light-window"), std::string::npos);

    // A display that cannot be opened counts as none.
    test::TempDir other;
    // The second instance gets its own HOME and port, so it does not clash with the first, which
    // is still running.
    options.env["HOME"] = other.path().string();
    options.env["DISPLAY"] = ":999";
    const std::uint16_t second_port = test::free_port();
    options.env["GLIMMERLY_SERVICE_PORT"] = std::to_string(second_port);
    test::ChildProcess second({test::built_program("glimmerly-light").string()}, options);
    ASSERT_EQ(second.read_line(10s), "glimmerly-light: local service listening on http://127.0.0.1:" +
                                         std::to_string(second_port));
    EXPECT_NE(second.drain_stderr().find("glimmerly-light: no display; running without a window\n"),
              std::string::npos);
}

// The window backend is linked with GTK only: WebKit (and with it two hundred
// libraries) is loaded by the backend itself once its window is on screen.
TEST(WindowBackendProgram, IsNotLinkedWithWebKit) {
    // The backend lies in lib/glimmerly-light, next to the bin folder of the built program.
    const fs::path backend =
        test::built_program("glimmerly-light").parent_path().parent_path() / "lib/glimmerly-light/glimmerly-light-window";
    // ldd lists every shared library the backend pulls in, directly or through its dependencies.
    // GTK must be among them, and the three WebKit-related libraries must not.
    const auto linked = test::run_process({"/usr/bin/ldd", backend.string()});
    ASSERT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_NE(linked.out.find("libgtk-3.so"), std::string::npos) << linked.out;
    for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libsoup"}) {
        EXPECT_EQ(linked.out.find(library), std::string::npos) << library << " in\n" << linked.out;
    }
}

// The window appears with a frame of its own (the light's state in the
// page's colours) before WebKit is loaded; the page replaces it once drawn.
TEST_F(MainWindowOnX, DrawsItsOwnFirstFrameBeforeWebKitIsLoadedAndThePageReplacesIt) {
    MiniWindowManager wm(session->display());
    ASSERT_TRUE(wm.ok());
    // The test sets GLIMMERLY_TRACE_PAGE and reads the backend's step lines from standard error.
    launch({{"GLIMMERLY_TRACE_PAGE", "1"}});
    ASSERT_TRUE(app->read_line(20s)) << app->drain_stderr();
    const Window window = find_window(10s);
    ASSERT_NE(window, None) << app->drain_stderr();

    // Looked at as soon as the backend says the frame is out: the page takes
    // far longer (WebKit, its processes, the page's own first paint).
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Checks every 5 ms, so the shot below is taken right after the first-frame step appears.
    while (step_index(trace_steps(app->drain_stderr()), "first-frame") < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    const Shot frame = take_shot(display, window);
    // If the page has already been drawn by the time of the shot, the frame's colours are not
    // checked.
    const bool page_already_drawn = step_index(trace_steps(app->drain_stderr()), "page on screen") >= 0;
    ASSERT_EQ(frame.width, 1120);
    keep_shot(frame, "window-first-frame");
    if (!page_already_drawn) {
        // The top bar, and the page's background under the status panel.
        EXPECT_EQ(frame.at(frame.width / 2, 4), rgb("#263238"));
        EXPECT_EQ(frame.at(frame.width / 2, frame.height - 20), rgb("#eef1f4"));
    }

    while (step_index(trace_steps(app->drain_stderr()), "page on screen") < 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    const auto steps = trace_steps(app->drain_stderr());
    // Three rules must hold: first-frame comes before webkit-loaded, both in order and in time
    // (equal times allowed); and webkit-loaded comes before page on screen.
    const auto first_frame = step_index(steps, "first-frame");
    const auto webkit_loaded = step_index(steps, "webkit-loaded");
    const auto page_drawn = step_index(steps, "page on screen");
    ASSERT_GE(first_frame, 0) << app->drain_stderr();
    ASSERT_GE(webkit_loaded, 0) << app->drain_stderr();
    ASSERT_GE(page_drawn, 0) << app->drain_stderr();
    EXPECT_LT(first_frame, webkit_loaded);
    EXPECT_LE(steps[static_cast<std::size_t>(first_frame)].second, steps[static_cast<std::size_t>(webkit_loaded)].second);
    EXPECT_LT(webkit_loaded, page_drawn);

    // The page itself now: far more than the frame's few colours.
    std::this_thread::sleep_for(300ms);
    const Shot page = take_shot(display, window);
    keep_shot(page, "window-page");
    // Compares the number of distinct 24-bit colours in each shot. The page must have more than
    // the frame.
    EXPECT_GT(std::set<unsigned long>(page.pixels.begin(), page.pixels.end()).size(),
              std::set<unsigned long>(frame.pixels.begin(), frame.pixels.end()).size());

    app->signal(SIGTERM);
    EXPECT_EQ(app->wait(5s), 0) << app->drain_stderr();
}

}  // namespace
}  // namespace glimmerly
