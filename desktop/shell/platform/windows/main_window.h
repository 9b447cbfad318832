#pragma once

// The window labelled "main" on Windows: the page in WebView2 when a runtime
// is found, else a small window that says what is missing and where to get
// it. Which one is decided each time the window is shown while there is no
// page, so that a runtime installed meanwhile is used without a restart.
// The window appears at once with a frame of its own (the light's state and
// the session count in the page's colours, drawn with GDI); the runtime is
// looked up and started only once it is on screen, and the page's view then
// covers that frame.
// Once the window has been hidden for a while the page's webview goes with
// its browser processes (see idle_page_releaser.h); the window itself stays.

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "page_connection.h"
#include "page_view.h"
#include "platform/program_host.h"
#include "shell/first_frame.h"
#include "shell/platform/main_window.h"

struct IVirtualDesktopManager;

namespace glimmerly::platform {

class Win32MainWindow final : public HostWindow {
public:
    Win32MainWindow();
    ~Win32MainWindow() override;
    Win32MainWindow(const Win32MainWindow&) = delete;
    Win32MainWindow& operator=(const Win32MainWindow&) = delete;

    void start(std::function<void(Done)> started) override { started({}); }
    PageView& page_view() override { return view_; }
    void attach_page(PageConnection* page) override;
    void follow_tray(std::function<bool()> tray_shown) override { tray_shown_ = std::move(tray_shown); }
    void follow_first_frame(std::function<FirstFrame()> current) override { first_frame_ = std::move(current); }

    void show() override;
    void hide() override;
    WindowState state() const override;
    bool focused() const override;
    void head_start() override;

    // The small window, for the message loop's dialog keys; null when there is none.
    HWND runtime_window() const { return runtime_; }

private:
    HWND current() const { return main_ != nullptr ? main_ : runtime_; }
    bool on_current_desktop(HWND hwnd) const;
    HWND window_to_show();
    HWND make_main_window();
    // Looks the runtime up if need be and starts the page; posted after a
    // show, called directly for a head start.
    void start_page();
    void take_first_frame();
    void paint_first_frame(HWND hwnd);
    // The small window, made if need be, saying `why` there is no page.
    HWND runtime_window_for(const Error& why);
    void fill_runtime_window(HWND hwnd);
    void lay_out_runtime_window(HWND hwnd);
    void close(HWND hwnd);
    void hidden(HWND hwnd);
    void page_lost();
    void page_shown();
    void report_page_lost();
    // Handles a failure of the page to start, if there was one.
    bool page_failed();

    static LRESULT CALLBACK main_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK runtime_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

    HWND main_ = nullptr;
    // The view has its runtime and its place in main_.
    bool placed_ = false;
    HWND runtime_ = nullptr;
    std::function<FirstFrame()> first_frame_;
    FirstFrame frame_;
    std::wstring runtime_text_;
    HFONT font_ = nullptr;
    mutable IVirtualDesktopManager* desktops_ = nullptr;  // kept for the life of the program
    mutable bool desktops_tried_ = false;
    std::function<bool()> tray_shown_;
    ULONGLONG last_page_lost_ = 0;
    WebView2PageView view_;
    PageConnection* page_ = nullptr;
};

}  // namespace glimmerly::platform
