#pragma once

// The program's one window, as the tray and the set-up step see it.

#include <functional>

namespace glimmerly {

// The window's size in logical pixels, the same on every platform.
constexpr int kWidth = 1120;
constexpr int kHeight = 760;
constexpr int kMinWidth = 900;
constexpr int kMinHeight = 680;

// The window as the system has it now. A minimised window, or one on
// another virtual desktop, is still "visible" to the system but not in
// front of the user.
struct WindowState {
    bool visible = false;
    bool minimised = false;
    bool on_current_desktop = true;
};

// The window labelled "main". Main (GTK) thread only.
class MainWindow {
public:
    virtual ~MainWindow() = default;
    // Shows the window, leaves the minimised state, brings it to the current
    // desktop and takes the focus; a failure of one step does not stop the next.
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual WindowState state() const = 0;
    // The state at the moment of asking, for a decision that must not act on
    // a stale report (a tray click). Where the window lives in another
    // process, the answer comes later.
    virtual void ask_state(std::function<void(WindowState)> answer) { answer(state()); }
    // The window is shown and has the keyboard focus.
    virtual bool focused() const { return false; }
    // A show is likely soon (the pointer is on the tray icon): starts what
    // showing needs. Without a show, it is let go after the usual delay.
    virtual void head_start() {}
};

}  // namespace glimmerly
