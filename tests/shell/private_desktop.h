#pragma once

// A display and a session bus of the test's own (DisplaySession), plus what
// the tray tests need to look at them: window state through Xlib, calls
// over GDBus, and a StatusNotifierWatcher of their own.

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/display_session.h"
#include "support/temp_dir.h"

namespace glimmerly::test {

class PrivateDesktop {
public:
    // Throws when Xvfb or dbus-daemon cannot be started.
    PrivateDesktop();
    ~PrivateDesktop();
    PrivateDesktop(const PrivateDesktop&) = delete;
    PrivateDesktop& operator=(const PrivateDesktop&) = delete;

    GDBusConnection* bus() const { return bus_; }
    // DISPLAY and DBUS_SESSION_BUS_ADDRESS for a program under test.
    void add_to(ProcessOptions& options) const;

    // Whether a top-level window with this title is mapped; nothing when
    // there is no such window.
    std::optional<bool> window_mapped(const std::string& title) const;

    // Asks the window of this title to close, as its close button does.
    void request_close(const std::string& title) const;

    // Asks the window manager to minimise the window of this title (ICCCM's
    // WM_CHANGE_STATE, what a client's own minimise request sends).
    void iconify(const std::string& title) const;
    // Asks the window manager to show another desktop (EWMH).
    void switch_desktop(int index) const;
    // Whether a window manager has announced itself (EWMH).
    bool window_manager_running() const;

    // Distinct colours in a sample grid over the mapped window of this title:
    // 1 or 2 for an empty window, many once a page is drawn in it.
    std::size_t window_colours(const std::string& title) const;

    // Whether a pop-up (an override-redirect window: a menu) is shown.
    bool popup_shown() const;

    // Acts as an X11 system tray (owns _NET_SYSTEM_TRAY_S0), or stops.
    void own_system_tray(bool own);

private:
    TempDir suppressions_;
    std::unique_ptr<DisplaySession> session_;
    GDBusConnection* bus_ = nullptr;
    void* x_display_ = nullptr;
    unsigned long tray_window_ = 0;
};

// Runs the default main context until `done` or the time-out.
bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Calls a method; the reply, or nothing on an error (written to `error`).
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const std::string& interface,
               const std::string& method, GVariant* args, std::string* error = nullptr, int timeout_ms = 3000);

// A StatusNotifierWatcher on the private bus, as a panel would run it.
class TestWatcher {
public:
    explicit TestWatcher(GDBusConnection* bus);
    ~TestWatcher();
    bool owned() const { return owned_; }
    // Service names passed to RegisterStatusNotifierItem, in order.
    std::vector<std::string> registered;
    // Senders of those calls.
    std::vector<std::string> senders;

private:
    GDBusConnection* bus_;
    guint object_ = 0;
    guint name_ = 0;
    bool owned_ = false;
};

}  // namespace glimmerly::test
