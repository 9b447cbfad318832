#include "main_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <algorithm>
#include <iostream>
#include <utility>

#include "core/platform/windows/wide_text.h"
#include "first_frame_paint.h"
#include "webview2_registry.h"
#include "win32.h"

namespace glimmerly::platform {

namespace {

constexpr int kRuntimeWidth = 480;
constexpr int kRuntimeHeight = 140;
constexpr int kIconResource = 1;
constexpr UINT_PTR kDownloadButton = 1;
constexpr UINT_PTR kCloseButton = 2;
// Posted to the window just shown: the runtime is looked up and the page
// started only once the window is on screen.
constexpr UINT kStartPageMessage = WM_APP + 0x49;
// The main window: its children (the page's view) are not painted over.
constexpr DWORD kMainStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

constexpr const wchar_t* kRuntimeText =
    L"配置页需要 Microsoft Edge WebView2 运行时才能显示，这台电脑上还没有安装。\r\n"
    L"托盘图标、本地服务和灯的连接照常工作。安装运行时后，再次打开配置页即可。";
constexpr const wchar_t* kRuntimeTooOldText =
    L"这台电脑上的 Microsoft Edge WebView2 运行时（{found}）版本过旧，配置页需要 {minimum} 或更新的版本。\r\n"
    L"托盘图标、本地服务和灯的连接照常工作。更新运行时后，再次打开配置页即可。";
constexpr const wchar_t* kNoDataFolderText =
    L"找不到本地应用数据文件夹（%LOCALAPPDATA%），配置页的 WebView2 数据无处存放，因此无法显示。\r\n"
    L"托盘图标、本地服务和灯的连接照常工作。";
constexpr const wchar_t* kFolderUnusableText =
    L"管理员策略或环境变量 WEBVIEW2_BROWSER_EXECUTABLE_FOLDER 指定的 WebView2 运行时文件夹不可用，配置页无法显示。\r\n"
    L"托盘图标、本地服务和灯的连接照常工作。";
constexpr const wchar_t* kDownloadLabel = L"下载 WebView2 运行时";
constexpr const wchar_t* kCloseLabel = L"关闭";

std::wstring replaced(std::wstring text, std::wstring_view field, const std::wstring& value) {
    if (const auto at = text.find(field); at != std::wstring::npos) {
        text.replace(at, field.size(), value);
    }
    return text;
}

// What the small window says for the reason there is no page.
std::wstring runtime_text(const Error& why) {
    if (why.code == kWebView2TooOld) {
        return replaced(replaced(kRuntimeTooOldText, L"{found}", widen_text(why.cause)), L"{minimum}",
                        widen_text(kMinimumWebView2Version));
    }
    if (why.code == kWebView2NoDataFolder) {
        return kNoDataFolderText;
    }
    if (why.code == kWebView2FolderUnusable) {
        return kFolderUnusableText;
    }
    return kRuntimeText;
}

HINSTANCE instance() { return ::GetModuleHandleW(nullptr); }

int scaled(int logical, UINT dpi) { return ::MulDiv(logical, static_cast<int>(dpi), 96); }

UINT window_dpi(HWND hwnd) {
    const UINT dpi = hwnd != nullptr ? ::GetDpiForWindow(hwnd) : ::GetDpiForSystem();
    return dpi != 0 ? dpi : 96;
}

// The outer size of a window whose client area is `width` by `height` logical pixels.
SIZE outer_size(int width, int height, DWORD style, UINT dpi) {
    RECT rect{0, 0, scaled(width, dpi), scaled(height, dpi)};
    ::AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

// A window of that client size, centred in the primary monitor's work area.
HWND create_centred(const wchar_t* window_class, DWORD style, int width, int height, void* self) {
    const UINT dpi = window_dpi(nullptr);
    const SIZE size = outer_size(width, height, style, dpi);
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + std::max(0L, (work.right - work.left - size.cx) / 2);
    const int y = work.top + std::max(0L, (work.bottom - work.top - size.cy) / 2);
    return ::CreateWindowExW(0, window_class, kWindowTitle, style, x, y, size.cx, size.cy, nullptr, nullptr,
                             instance(), self);
}

void register_class(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = instance();
    window_class.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.hIcon = static_cast<HICON>(::LoadImageW(instance(), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                         ::GetSystemMetrics(SM_CXICON),
                                                         ::GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    window_class.hIconSm = static_cast<HICON>(::LoadImageW(instance(), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                                           ::GetSystemMetrics(SM_CXSMICON),
                                                           ::GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
    window_class.lpszClassName = name;
    ::RegisterClassExW(&window_class);
}

// WM_DPICHANGED: the window takes the place and size Windows suggests for the new scale.
void move_to_suggested(HWND hwnd, LPARAM lparam) {
    const auto* suggested = reinterpret_cast<const RECT*>(lparam);
    ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
}

template <typename T>
T* self_of(HWND hwnd, UINT message, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        return self;
    }
    return reinterpret_cast<T*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

}  // namespace

Win32MainWindow::Win32MainWindow() {
    register_class(kMainWindowClass, main_procedure);
    register_class(kRuntimeWindowClass, runtime_procedure);
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
}

Win32MainWindow::~Win32MainWindow() {
    if (view_.exists()) {
        view_.release();
    }
    // The windows go first, told that their object is gone.
    for (HWND hwnd : {main_, runtime_}) {
        if (hwnd != nullptr) {
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            ::DestroyWindow(hwnd);
        }
    }
    if (desktops_ != nullptr) {
        desktops_->Release();
    }
    if (font_ != nullptr) {
        ::DeleteObject(font_);
    }
}

void Win32MainWindow::attach_page(PageConnection* page) {
    page_ = page;
    view_.set_events(page != nullptr ? page->view_events() : PageViewEvents{});
}

void Win32MainWindow::page_shown() {
    if (page_ != nullptr) {
        page_->window_shown();
    }
}

void Win32MainWindow::report_page_lost() {
    if (page_ != nullptr) {
        page_->view_events().lost();
    }
}

void Win32MainWindow::show() {
    HWND hwnd = window_to_show();
    if (hwnd == nullptr) {
        return;
    }
    if (!on_current_desktop(hwnd)) {
        // A window shown again after a hide opens on the current virtual
        // desktop; activating it where it is would switch desktops.
        ::ShowWindow(hwnd, SW_HIDE);
    }
    ::ShowWindow(hwnd, SW_SHOW);
    if (::IsIconic(hwnd)) {
        ::ShowWindow(hwnd, SW_RESTORE);
    }
    ::SetForegroundWindow(hwnd);
    // The first frame is on screen before anything slower starts.
    ::UpdateWindow(hwnd);
    if (hwnd == main_) {
        view_.focus();
    }
    ::PostMessageW(hwnd, kStartPageMessage, 0, 0);
}

void Win32MainWindow::hide() {
    if (HWND hwnd = current(); hwnd != nullptr) {
        ::ShowWindow(hwnd, SW_HIDE);
        hidden(hwnd);
    }
}

WindowState Win32MainWindow::state() const {
    HWND hwnd = current();
    if (hwnd == nullptr || ::IsWindowVisible(hwnd) == FALSE) {
        return {};
    }
    return {.visible = true, .minimised = ::IsIconic(hwnd) != FALSE, .on_current_desktop = on_current_desktop(hwnd)};
}

// The foreground window is the top-level one, also while the page's view
// inside it has the keyboard.
bool Win32MainWindow::focused() const {
    HWND hwnd = current();
    return hwnd != nullptr && ::IsWindowVisible(hwnd) != FALSE && ::IsIconic(hwnd) == FALSE &&
           ::GetForegroundWindow() == hwnd;
}

// Without the virtual desktop service (before Windows 10, Wine) there is
// only the one desktop.
bool Win32MainWindow::on_current_desktop(HWND hwnd) const {
    if (desktops_ == nullptr && !desktops_tried_) {
        desktops_tried_ = true;
        ::CoCreateInstance(CLSID_VirtualDesktopManager, nullptr, CLSCTX_INPROC_SERVER, IID_IVirtualDesktopManager,
                           reinterpret_cast<void**>(&desktops_));
    }
    BOOL here = TRUE;
    if (desktops_ != nullptr && FAILED(desktops_->IsWindowOnCurrentVirtualDesktop(hwnd, &here))) {
        here = TRUE;
    }
    return here != FALSE;
}

// The window that appears at once: the small one when the last look found no
// runtime (it is looked for again once that is shown), else the main window
// with its own first frame until the page covers it.
HWND Win32MainWindow::window_to_show() {
    if (main_ == nullptr && runtime_ != nullptr) {
        return runtime_;
    }
    if (main_ == nullptr) {
        main_ = make_main_window();
        if (main_ == nullptr) {
            return runtime_window_for(Error());
        }
    }
    if (page_ == nullptr || !page_->has_view()) {
        take_first_frame();
        ::InvalidateRect(main_, nullptr, FALSE);
    }
    return main_;
}

HWND Win32MainWindow::make_main_window() {
    placed_ = false;
    return create_centred(kMainWindowClass, kMainStyle, kWidth, kHeight, this);
}

void Win32MainWindow::start_page() {
    const bool showing = state().visible;
    if (main_ == nullptr || !placed_) {
        auto runtime = locate_webview2_runtime();
        if (!runtime) {
            // That none is installed is what the small window is for; anything else is worth a line.
            if (runtime.error().code != kWebView2Missing) {
                std::cerr << "glimmerly-light: " << runtime.error().message << '\n';
            }
            if (main_ != nullptr) {
                ::DestroyWindow(main_);
                main_ = nullptr;
            }
            HWND small = runtime_window_for(runtime.error());
            if (showing && small != nullptr && ::IsWindowVisible(small) == FALSE) {
                ::ShowWindow(small, SW_SHOW);
                ::SetForegroundWindow(small);
            }
            return;
        }
        if (main_ == nullptr) {
            main_ = make_main_window();
            if (main_ == nullptr) {
                return;
            }
        }
        view_.place(main_, std::move(*runtime));
        placed_ = true;
        if (runtime_ != nullptr) {
            // A runtime installed meanwhile: the page's window takes the small one's place.
            const bool small_shown = ::IsWindowVisible(runtime_) != FALSE;
            ::DestroyWindow(runtime_);
            runtime_ = nullptr;
            if (small_shown) {
                take_first_frame();
                ::ShowWindow(main_, SW_SHOW);
                ::SetForegroundWindow(main_);
                ::UpdateWindow(main_);
            }
        }
    }
    page_shown();
    if (page_failed()) {
        return;
    }
    if (!showing) {
        // A head start, or a window hidden again before this came: the
        // usual delay lets the page go unless a show follows.
        hidden(main_);
    }
}

void Win32MainWindow::head_start() {
    // A shown window has started its page already, or is about to.
    if (!state().visible) {
        start_page();
    }
}

// What the window draws until the page covers it, as the program has it now.
void Win32MainWindow::take_first_frame() { frame_ = first_frame_ ? first_frame_() : FirstFrame{}; }

void Win32MainWindow::paint_first_frame(HWND hwnd) {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(hwnd, &paint);
    if (dc == nullptr) {
        return;
    }
    LOGFONTW font{};
    ::GetObjectW(font_, sizeof font, &font);
    platform::paint_first_frame(hwnd, dc, frame_, first_frame_colours(), font);
    ::EndPaint(hwnd, &paint);
}

// The runtime started but could not make the page: say so in the small
// window rather than show an empty one.
bool Win32MainWindow::page_failed() {
    auto why = view_.take_failure();
    if (!why) {
        return false;
    }
    std::cerr << "glimmerly-light: " << why->message << '\n';
    report_page_lost();
    const bool was_visible = main_ != nullptr && ::IsWindowVisible(main_);
    if (main_ != nullptr) {
        ::DestroyWindow(main_);
        main_ = nullptr;
        placed_ = false;
    }
    HWND small = runtime_window_for(Error());
    if (was_visible && small != nullptr) {
        ::ShowWindow(small, SW_SHOW);
    }
    return true;
}

// A page whose process ended is made again at once while the window is
// shown (what the user left in it is lost with the process), else at the
// next show. One that keeps failing is left until the next show.
void Win32MainWindow::page_lost() {
    if (!view_.exists()) {
        return;
    }
    std::cerr << "glimmerly-light: the page's WebView2 process ended; the page is made again\n";
    view_.release();
    report_page_lost();
    const ULONGLONG now = ::GetTickCount64();
    const bool again_soon = last_page_lost_ != 0 && now - last_page_lost_ < 10'000;
    last_page_lost_ = now;
    if (main_ != nullptr && ::IsWindowVisible(main_) && !again_soon) {
        page_shown();
        page_failed();
    }
}

HWND Win32MainWindow::runtime_window_for(const Error& why) {
    runtime_text_ = runtime_text(why);
    if (runtime_ == nullptr) {
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
        runtime_ = create_centred(kRuntimeWindowClass, style, kRuntimeWidth, kRuntimeHeight, this);
    } else {
        ::SetDlgItemTextW(runtime_, kRuntimeTextControl, runtime_text_.c_str());
    }
    return runtime_;
}

void Win32MainWindow::lay_out_runtime_window(HWND hwnd) {
    const UINT dpi = window_dpi(hwnd);
    const int margin = scaled(16, dpi);
    const int button_height = scaled(28, dpi);
    RECT client{};
    ::GetClientRect(hwnd, &client);
    const int width = client.right - margin * 2;
    auto place = [&](UINT_PTR id, int x, int y, int w, int h) {
        ::SetWindowPos(::GetDlgItem(hwnd, static_cast<int>(id)), nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    place(static_cast<UINT_PTR>(kRuntimeTextControl), margin, margin, width, client.bottom - margin * 3 - button_height);
    const int close_width = scaled(80, dpi);
    const int download_width = scaled(180, dpi);
    const int y = client.bottom - margin - button_height;
    place(kCloseButton, client.right - margin - close_width, y, close_width, button_height);
    place(kDownloadButton, client.right - margin - close_width - scaled(8, dpi) - download_width, y, download_width,
          button_height);
}

void Win32MainWindow::fill_runtime_window(HWND hwnd) {
    auto child = [&](const wchar_t* window_class, const wchar_t* text, DWORD style, UINT_PTR id) {
        HWND control = ::CreateWindowExW(0, window_class, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, hwnd,
                                         reinterpret_cast<HMENU>(id), instance(), nullptr);
        ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
    };
    child(L"STATIC", runtime_text_.c_str(), SS_LEFT, static_cast<UINT_PTR>(kRuntimeTextControl));
    child(L"BUTTON", kDownloadLabel, WS_TABSTOP | BS_DEFPUSHBUTTON, kDownloadButton);
    child(L"BUTTON", kCloseLabel, WS_TABSTOP | BS_PUSHBUTTON, kCloseButton);
    lay_out_runtime_window(hwnd);
}

// Close requests hide the window (the tray brings it back); without a
// tray they minimise it.
void Win32MainWindow::close(HWND hwnd) {
    if (tray_shown_ && tray_shown_()) {
        ::ShowWindow(hwnd, SW_HIDE);
        hidden(hwnd);
    } else {
        ::ShowWindow(hwnd, SW_MINIMIZE);
    }
}

void Win32MainWindow::hidden(HWND hwnd) {
    if (hwnd == main_ && page_ != nullptr) {
        page_->window_hidden();
    }
}

LRESULT CALLBACK Win32MainWindow::main_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = self_of<Win32MainWindow>(hwnd, message, lparam);
    if (self == nullptr) {
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    switch (message) {
    case WM_CLOSE:
        self->close(hwnd);
        return 0;
    case WM_PAINT:
        self->paint_first_frame(hwnd);
        return 0;
    case WM_ERASEBKGND:
        return 1;  // WM_PAINT covers all of it
    case kStartPageMessage:
        self->start_page();
        return 0;
    case WM_SIZE:
        self->view_.fit();
        ::InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
    case WM_SETFOCUS:
        self->view_.focus();
        return 0;
    case kPageLostMessage:
        self->page_lost();
        return 0;
    case kPageFailedMessage:
        self->page_failed();
        return 0;
    case WM_GETMINMAXINFO: {
        const SIZE minimum = outer_size(kMinWidth, kMinHeight, kMainStyle, window_dpi(hwnd));
        auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
        info->ptMinTrackSize = POINT{minimum.cx, minimum.cy};
        return 0;
    }
    case WM_DPICHANGED:
        move_to_suggested(hwnd, lparam);
        return 0;
    default:
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

LRESULT CALLBACK Win32MainWindow::runtime_procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = self_of<Win32MainWindow>(hwnd, message, lparam);
    if (self == nullptr) {
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
    switch (message) {
    case WM_CREATE:
        self->fill_runtime_window(hwnd);
        return 0;
    case kStartPageMessage:
        self->start_page();
        return 0;
    case WM_COMMAND:
        if (LOWORD(wparam) == kDownloadButton) {
            ::ShellExecuteW(hwnd, L"open", kRuntimeDownloadUrl, nullptr, nullptr, SW_SHOWNORMAL);
        } else if (LOWORD(wparam) == kCloseButton || LOWORD(wparam) == IDCANCEL) {
            self->close(hwnd);
        }
        return 0;
    case WM_CLOSE:
        self->close(hwnd);
        return 0;
    case WM_DPICHANGED:
        move_to_suggested(hwnd, lparam);
        self->lay_out_runtime_window(hwnd);
        return 0;
    case WM_CTLCOLORSTATIC:
        return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    default:
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }
}

}  // namespace glimmerly::platform
