#pragma once

// The program's side of its window backend (glimmerly-light-window, see
// window_backend.cpp): starts it when the window is first wanted, asks it
// over the socket and hears its reports. The main loop never waits for it:
// what is asked before the backend is up waits in the socket, and what the
// program knows of the window is what the backend last reported.
//
// Three owners share the one process, each with its own part: the window
// (here: show, hide, its state), the page (BackendPageView) and the tray's
// GTK parts (tray_toolkit()). The process ends with the page unless the
// tray still needs it for its XEmbed icon, which only the tray knows.

#include <filesystem>
#include <functional>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "shell/platform/main_window.h"
#include "tray_toolkit.h"
#include "window_channel.h"
#include "window_protocol.h"

namespace glimmerly::platform {

struct WindowBackendEvents {
    std::function<void()> close_requested;  // the user asked the window to close
    std::function<void()> view_closed;      // automation ended its session
};

// What the page's part hears.
struct BackendPageEvents {
    std::function<void(std::string_view text)> message;
    // A script's value; nothing when it failed.
    std::function<void(unsigned id, std::optional<std::string> value)> evaluated;
    // The backend ended: asked (`lost` false) or by itself, a crash (true).
    std::function<void(bool lost)> ended;
};

// Where the backend is: <prefix>/lib/glimmerly-light/ beside <prefix>/bin/,
// the same shape as the build tree (build/bin, build/lib/glimmerly-light).
Result<std::filesystem::path> window_backend_program();

class WindowBackendClient {
public:
    WindowBackendClient(bool automation, WindowBackendEvents events);
    ~WindowBackendClient();
    WindowBackendClient(const WindowBackendClient&) = delete;
    WindowBackendClient& operator=(const WindowBackendClient&) = delete;

    // Starts the backend if it does not run. `started`, when given, hears
    // whether it came up (it fails when the display cannot be opened).
    void start(std::function<void(Done)> started = {});
    bool running() const { return channel_ != nullptr; }
    // Sends one request; dropped while the backend does not run.
    void send(Operation operation, std::string_view payload = {});

    // The window.
    void show();
    void hide();
    void minimise();
    // As the backend last reported it; nothing shown while it does not run.
    const WindowState& state() const { return state_; }
    // Whether the window has the focus, as last reported.
    bool focused() const { return focused_; }
    // As the backend finds it when asked; at once while it does not run or is not up yet.
    void ask_state(std::function<void(WindowState)> answer);

    // The page's part.
    void set_page_events(BackendPageEvents events) { page_ = std::move(events); }
    // The page is released: the backend ends, unless the tray needs it, in
    // which case only the view goes.
    void release_page();

    // The tray's GTK parts, for the tray to own.
    TrayToolkit tray_toolkit();

private:
    void receive(Frame frame);
    void ended(Error why);
    // Closes the socket (the backend ends) and forgets what it reported.
    void stop(bool lost);

    bool automation_;
    WindowBackendEvents events_;
    BackendPageEvents page_;
    TrayToolkitEvents tray_;
    std::function<bool()> tray_needs_backend_;
    std::unique_ptr<WindowChannel> channel_;
    bool ready_ = false;
    bool show_asked_ = false;  // whether the last request was to show the window
    std::vector<std::function<void(Done)>> starting_;
    WindowState state_;
    bool focused_ = false;
    std::deque<std::function<void(WindowState)>> state_answers_;
};

}  // namespace glimmerly::platform
