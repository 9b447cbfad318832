// The notification-area icon on Windows: Shell_NotifyIconW with
// NOTIFYICON_VERSION_4, the picture decoded with WIC, the menu with
// TrackPopupMenu. The rules (menu, click) are the portable ones of tray_menu.
// The lamps' pictures are drawn by tray_lamp_art; notices are the icon's
// balloons (NIF_INFO), which Windows 10 and 11 show as the program's toasts.

#include <windows.h>

#include <shellapi.h>
#include <windowsx.h>
#include <wincodec.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/platform/windows/wide_text.h"
#include "shell/platform/tray.h"
#include "tray_lamp_art.h"
#include "tray_menu.h"
#include "win32.h"

namespace glimmerly {

namespace {

using platform::kFirstTrayCommand;
using platform::kTrayCallbackMessage;
using platform::kTrayIconId;

template <typename T>
struct Released {
    T* p = nullptr;
    ~Released() {
        if (p != nullptr) {
            p->Release();
        }
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

std::string hresult_text(HRESULT hr) { return system_error_text(static_cast<DWORD>(hr)); }

// An icon of `size` pixels whose colour `fill` writes into `bits` as straight
// BGRA rows, top-down. Null when the system refuses (GetLastError says why)
// or when `fill` returns false.
template <typename Fill>
HICON make_icon(int size, Fill fill) {
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof header;
    header.bV5Width = size;
    header.bV5Height = -size;  // top-down
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (color == nullptr) {
        return nullptr;
    }
    // The alpha channel decides; the mask only has to be there.
    const std::vector<std::uint8_t> clear(static_cast<std::size_t>((size + 15) / 16 * 2 * size), 0);
    HBITMAP mask = ::CreateBitmap(size, size, 1, 1, clear.data());
    HICON icon = nullptr;
    if (fill(static_cast<BYTE*>(bits)) && mask != nullptr) {
        ICONINFO info{};
        info.fIcon = TRUE;
        info.hbmColor = color;
        info.hbmMask = mask;
        icon = ::CreateIconIndirect(&info);
    }
    ::DeleteObject(color);
    if (mask != nullptr) {
        ::DeleteObject(mask);
    }
    return icon;
}

// The lamps of `lamps` as an icon of `size` pixels; null when it cannot be made.
HICON make_lamp_icon(LightFrame lamps, int size) {
    const std::vector<std::uint8_t> rgba = tray_lamp_rgba(lamps, size);
    if (rgba.size() != static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4) {
        return nullptr;
    }
    return make_icon(size, [&](BYTE* bits) {
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            bits[i] = rgba[i + 2];
            bits[i + 1] = rgba[i + 1];
            bits[i + 2] = rgba[i];
            bits[i + 3] = rgba[i + 3];
        }
        return true;
    });
}

// `text` in a fixed NOTIFYICONDATAW field, cut to fit without splitting a character.
template <std::size_t N>
void copy_field(const std::string& text, wchar_t (&field)[N]) {
    const std::wstring wide = widen_text(text);
    std::size_t length = std::min(wide.size(), N - 1);
    if (length < wide.size() && length > 0 && IS_HIGH_SURROGATE(wide[length - 1])) {
        --length;
    }
    wide.copy(field, length);
    field[length] = L'\0';
}

// The least time between two head starts for a pointer on the icon, in milliseconds.
constexpr ULONGLONG kHeadStartInterval = 1000;
// The program's own icon in glimmerly-light.rc.
constexpr int kIconResource = 1;

// The program's icon at the size of a notice's picture; null in a program
// without one (tests).
HICON load_program_icon() {
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                           ::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON),
                                           LR_DEFAULTCOLOR));
}

// The notification area's icon size on the monitor `hwnd` is on: per-monitor
// DPI aware, the system's metrics would give the size at start.
int small_icon_size(HWND hwnd) {
    const UINT dpi = hwnd != nullptr ? ::GetDpiForWindow(hwnd) : 0;
    return dpi != 0 ? ::GetSystemMetricsForDpi(SM_CXSMICON, dpi) : ::GetSystemMetrics(SM_CXSMICON);
}

// The PNG at `path` as an icon of the notification area's size.
Result<HICON> load_icon(const std::filesystem::path& path) {
    const auto failed = [&](std::string what, HRESULT hr) {
        return fail("cannot load the tray picture " + path.string(), what + ": " + hresult_text(hr));
    };
    Released<IWICImagingFactory> factory;
    HRESULT hr = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                    reinterpret_cast<void**>(factory.out()));
    if (FAILED(hr)) {
        return failed("no image decoder", hr);
    }
    Released<IWICBitmapDecoder> decoder;
    hr = factory->CreateDecoderFromFilename(path.wstring().c_str(), nullptr, GENERIC_READ,
                                            WICDecodeMetadataCacheOnDemand, decoder.out());
    if (FAILED(hr)) {
        return failed("cannot decode", hr);
    }
    Released<IWICBitmapFrameDecode> frame;
    hr = decoder->GetFrame(0, frame.out());
    if (FAILED(hr)) {
        return failed("no image in the file", hr);
    }
    const UINT size = static_cast<UINT>(::GetSystemMetrics(SM_CXSMICON));
    Released<IWICBitmapScaler> scaler;
    hr = factory->CreateBitmapScaler(scaler.out());
    if (SUCCEEDED(hr)) {
        hr = scaler->Initialize(frame.p, size, size, WICBitmapInterpolationModeFant);
    }
    Released<IWICFormatConverter> converter;
    if (SUCCEEDED(hr)) {
        hr = factory->CreateFormatConverter(converter.out());
    }
    if (SUCCEEDED(hr)) {
        hr = converter->Initialize(scaler.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom);
    }
    if (FAILED(hr)) {
        return failed("cannot convert", hr);
    }

    // WIC delivers rows top-down, as make_icon wants them.
    HICON icon = make_icon(static_cast<int>(size), [&](BYTE* bits) {
        hr = converter->CopyPixels(nullptr, size * 4, size * size * 4, bits);
        return SUCCEEDED(hr);
    });
    if (icon == nullptr) {
        return failed("cannot make an icon", FAILED(hr) ? hr : HRESULT_FROM_WIN32(::GetLastError()));
    }
    return icon;
}

class WindowsTray final : public Tray {
public:
    WindowsTray(TraySetup setup, HICON icon)
        : window_(setup.window),
          autostart_(std::move(setup.autostart)),
          quit_(std::move(setup.quit)),
          notice_clicked_(std::move(setup.notice_clicked)),
          icon_(icon),
          program_icon_(load_program_icon()) {}

    ~WindowsTray() override {
        if (hwnd_ != nullptr) {
            // The icon goes with the program rather than linger until the pointer passes over it.
            NOTIFYICONDATAW data = icon_data();
            ::Shell_NotifyIconW(NIM_DELETE, &data);
            ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
            ::DestroyWindow(hwnd_);
        }
        forget_lamp_icons();
        ::DestroyIcon(icon_);
        if (program_icon_ != nullptr) {
            ::DestroyIcon(program_icon_);
        }
    }
    WindowsTray(const WindowsTray&) = delete;
    WindowsTray& operator=(const WindowsTray&) = delete;

    Done start() {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof window_class;
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = instance;
        window_class.lpszClassName = platform::kTrayWindowClass;
        if (::RegisterClassExW(&window_class) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            return fail("cannot create the tray", system_error_text(::GetLastError()));
        }
        taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
        // A hidden top-level window rather than a message-only one: only those
        // hear the TaskbarCreated broadcast.
        hwnd_ = ::CreateWindowExW(0, platform::kTrayWindowClass, platform::kWindowTitle, WS_OVERLAPPED, 0, 0, 0, 0,
                                  nullptr, nullptr, instance, this);
        if (hwnd_ == nullptr) {
            return fail("cannot create the tray", system_error_text(::GetLastError()));
        }
        // An Explorer that is not up yet (a start at log-on) announces itself
        // with TaskbarCreated; the icon is added then.
        add_icon();
        return {};
    }

    // The notification area is always there on Windows (it may restart).
    bool shown() const override { return true; }

    void show_lamps(const std::optional<LightFrame>& lamps) override {
        const std::optional<std::uint8_t> wanted = lamps ? std::optional(lamp_bits(*lamps)) : std::nullopt;
        if (wanted == lamps_) {
            return;
        }
        lamps_ = wanted;
        show_picture();
    }

    void notify(const DesktopNotice& notice) override {
        if (notice.title.empty() && notice.body.empty()) {
            return;  // an empty balloon would only take the last one away
        }
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_INFO;
        // A balloon without text is none at all: a notice without a body shows its title as the text.
        if (notice.body.empty()) {
            copy_field(notice.title, data.szInfo);
        } else {
            copy_field(notice.title, data.szInfoTitle);
            copy_field(notice.body, data.szInfo);
        }
        data.dwInfoFlags = NIIF_USER | NIIF_RESPECT_QUIET_TIME;
        if (program_icon_ != nullptr) {
            data.hBalloonIcon = program_icon_;
            data.dwInfoFlags |= NIIF_LARGE_ICON;
        }
        // The icon has one balloon: this one replaces the last, whatever its key.
        if (::Shell_NotifyIconW(NIM_MODIFY, &data)) {
            notice_key_ = notice.key;
        }
    }
    void set_tooltip(const std::string& text) override {
        std::wstring tooltip = widen_text(text);
        if (tooltip == tooltip_) {
            return;
        }
        tooltip_ = std::move(tooltip);
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_TIP | NIF_SHOWTIP;
        copy_tip(data);
        // Fails while the notification area is away; add_icon brings the new text when it is back.
        ::Shell_NotifyIconW(NIM_MODIFY, &data);
    }

private:
    NOTIFYICONDATAW icon_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = hwnd_;
        data.uID = kTrayIconId;
        return data;
    }

    // szTip keeps 127 characters and its terminator; tray_tooltip stays inside that.
    void copy_tip(NOTIFYICONDATAW& data) const { tooltip_.copy(data.szTip, std::size(data.szTip) - 1); }

    static std::uint8_t lamp_bits(const LightFrame& lamps) {
        return static_cast<std::uint8_t>((lamps.red != 0 ? 1 : 0) | (lamps.yellow != 0 ? 2 : 0) |
                                         (lamps.green != 0 ? 4 : 0));
    }

    // The picture for now: the lamps' own at the current icon size, drawn
    // once per lamps and size, or the fixed one.
    HICON picture() {
        if (!lamps_) {
            return icon_;
        }
        const int size = small_icon_size(hwnd_);
        for (const LampIcon& drawn : lamp_icons_) {
            if (drawn.lamps == *lamps_ && drawn.size == size) {
                return drawn.icon;
            }
        }
        const std::uint8_t bits = *lamps_;
        const LightFrame frame{static_cast<std::uint8_t>(bits & 1), static_cast<std::uint8_t>((bits >> 1) & 1),
                               static_cast<std::uint8_t>((bits >> 2) & 1)};
        HICON icon = make_lamp_icon(frame, size);
        if (icon == nullptr) {
            return icon_;  // the fixed picture rather than none
        }
        lamp_icons_.push_back({*lamps_, size, icon});
        return icon;
    }

    void show_picture() {
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_ICON;
        data.hIcon = picture();
        // Fails while the notification area is away; add_icon brings the picture when it is back.
        ::Shell_NotifyIconW(NIM_MODIFY, &data);
    }

    void forget_lamp_icons() {
        for (const LampIcon& drawn : lamp_icons_) {
            ::DestroyIcon(drawn.icon);
        }
        lamp_icons_.clear();
    }

    // Adds the icon; false when the notification area is not there (yet).
    bool add_icon() {
        NOTIFYICONDATAW data = icon_data();
        data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = kTrayCallbackMessage;
        data.hIcon = picture();
        copy_tip(data);
        if (!::Shell_NotifyIconW(NIM_ADD, &data)) {
            return false;
        }
        data.uVersion = NOTIFYICON_VERSION_4;
        ::Shell_NotifyIconW(NIM_SETVERSION, &data);
        return true;
    }

    void quit() {
        if (quit_) {
            quit_();
        }
    }

    void show_menu(int x, int y) {
        HMENU menu = ::CreatePopupMenu();
        if (menu == nullptr) {
            return;
        }
        for (std::size_t i = 0; i < kTrayMenuItems.size(); ++i) {
            const std::wstring label = widen_text(kTrayMenuItems[i].label);
            ::AppendMenuW(menu, MF_STRING, kFirstTrayCommand + i, label.c_str());
        }
        // Without the foreground the menu would stay open when the user clicks
        // elsewhere; the WM_NULL afterwards lets a second right click work.
        ::SetForegroundWindow(hwnd_);
        const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
        ::TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, x, y, hwnd_, nullptr);
        ::PostMessageW(hwnd_, WM_NULL, 0, 0);
        ::DestroyMenu(menu);
    }

    // A click is likely: the window starts what showing needs. The pointer
    // moving over the icon reports many times a second; once in a while is enough.
    void pointer_on_icon() {
        const ULONGLONG now = ::GetTickCount64();
        if (last_head_start_ != 0 && now - last_head_start_ < kHeadStartInterval) {
            return;
        }
        last_head_start_ = now;
        window_.head_start();
    }

    void on_pointer(TrayPointer event) {
        switch (next_tray_click(clicks_, event)) {
        case TrayClickAction::toggle:
            handle_tray_click(window_);
            break;
        case TrayClickAction::show:
            show_main_window(window_);
            break;
        case TrayClickAction::none:
            break;
        }
    }

    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == kTrayCallbackMessage) {
            // NOTIFYICON_VERSION_4: the event in the low word, the anchor point in wparam.
            switch (LOWORD(lparam)) {
            case WM_LBUTTONDOWN:
                on_pointer(TrayPointer::press);
                break;
            case WM_LBUTTONDBLCLK:
                on_pointer(TrayPointer::double_click);
                break;
            case NIN_SELECT:  // left button released on the icon
                on_pointer(TrayPointer::select);
                break;
            case NIN_KEYSELECT:  // the keyboard's equivalent
                clicks_ = {};
                handle_tray_click(window_);
                break;
            case WM_CONTEXTMENU:
                show_menu(GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam));
                break;
            case WM_MOUSEMOVE:
            case NIN_POPUPOPEN:  // the pointer rests on the icon
                pointer_on_icon();
                break;
            case NIN_BALLOONUSERCLICK:
                if (!notice_key_.empty() && notice_clicked_) {
                    // Taken before the call: a notice shown from inside it keeps its own key.
                    const std::string key = std::exchange(notice_key_, std::string());
                    notice_clicked_(key);
                }
                break;
            default:
                break;
            }
            return 0;
        }
        if (message == WM_COMMAND && HIWORD(wparam) == 0) {
            const UINT command = LOWORD(wparam);
            if (command >= kFirstTrayCommand && command < kFirstTrayCommand + kTrayMenuItems.size()) {
                handle_menu_item(kTrayMenuItems[command - kFirstTrayCommand].id, window_, *autostart_,
                                 [this] { quit(); });
            }
            return 0;
        }
        if (taskbar_created_ != 0 && message == taskbar_created_) {
            // Explorer restarted (or its scale changed): the notification area
            // forgot the icon, and the lamps are drawn again at its size.
            forget_lamp_icons();
            add_icon();
            return 0;
        }
        switch (message) {
        case WM_DPICHANGED:
            // The tray window moved to a monitor of another scale: the lamps at that size.
            if (lamps_) {
                show_picture();
            }
            return 0;
        case WM_CLOSE:  // taskkill without /F and the like: leave as the quit item does
            quit();
            return 0;
        case WM_ENDSESSION:
            if (wparam != FALSE) {
                quit();
            }
            return 0;
        default:
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* self = static_cast<WindowsTray*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        }
        auto* self = reinterpret_cast<WindowsTray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        return self != nullptr ? self->handle(hwnd, message, wparam, lparam)
                               : ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

    MainWindow& window_;
    std::unique_ptr<Autostart> autostart_;
    std::function<void()> quit_;
    std::function<void(const std::string&)> notice_clicked_;
    // The fixed picture.
    HICON icon_;
    // The notices' picture; null where the program has none (tests).
    HICON program_icon_;
    HWND hwnd_ = nullptr;
    // The lamps shown (red 1, yellow 2, green 4), or the fixed picture.
    std::optional<std::uint8_t> lamps_;
    struct LampIcon {
        std::uint8_t lamps;
        int size;
        HICON icon;
    };
    // At most eight per icon size the system asked for.
    std::vector<LampIcon> lamp_icons_;
    // The key of the notice the balloon shows, until it is clicked.
    std::string notice_key_;
    UINT taskbar_created_ = 0;
    TrayClicks clicks_;
    ULONGLONG last_head_start_ = 0;
    std::wstring tooltip_ = widen_text(kTrayTooltip);
};

}  // namespace

Result<std::unique_ptr<Tray>> make_tray(TraySetup setup) {
    const auto picture = GLIMMERLY_TRY(find_tray_picture(setup.resource_folder, GLIMMERLY_SOURCE_RESOURCES));
    const auto icon = GLIMMERLY_TRY(load_icon(picture));
    if (!setup.autostart) {
        setup.autostart = make_autostart();
    }
    auto tray = std::make_unique<WindowsTray>(std::move(setup), icon);
    GLIMMERLY_TRY(tray->start());
    return std::unique_ptr<Tray>(std::move(tray));
}

}  // namespace glimmerly
