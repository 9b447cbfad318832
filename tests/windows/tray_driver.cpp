// Drives glimmerly-light.exe's tray under Wine the way the shell does: the
// notify-icon callback messages (NOTIFYICON_VERSION_4) and the menu's
// WM_COMMAND, posted to the program's tray window; and reports on its windows.
// Usage: glimmerly-tray-driver click | double-click | menu <item index> | context | hover
//        | shown | minimise | minimised <main|runtime> | timed-click | menu-open | menu-close
//        | text (prints the runtime-needed window's text, UTF-8)
//        | balloon (prints the text of the notification area's balloon, UTF-8) | balloon-click
// Exit status 0 when done or when the asked state holds, 1 when not, 2 when
// the program's windows are not there. "shown" means visible and not minimised.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>

#include "platform/windows/win32.h"

namespace {

using namespace glimmerly::platform;

HWND tray_window() { return ::FindWindowW(kTrayWindowClass, nullptr); }

void notify(HWND tray, UINT event) {
    // As the shell sends it: the event and icon id in lParam, the anchor point in wParam.
    ::PostMessageW(tray, kTrayCallbackMessage, MAKEWPARAM(600, 580), MAKELPARAM(event, kTrayIconId));
}

void click(HWND tray) {
    notify(tray, WM_LBUTTONDOWN);
    notify(tray, WM_LBUTTONUP);
    notify(tray, NIN_SELECT);
}

// Wine's notification area reports a double click so: the second press
// comes as WM_LBUTTONDBLCLK, and each release is followed by NIN_SELECT.
void double_click(HWND tray) {
    click(tray);
    notify(tray, WM_LBUTTONDBLCLK);
    notify(tray, WM_LBUTTONUP);
    notify(tray, NIN_SELECT);
}

HWND window_of(std::string_view which) {
    return ::FindWindowW(which == "main" ? kMainWindowClass : kRuntimeWindowClass, kWindowTitle);
}

bool any_window_visible() {
    for (const auto* name : {"main", "runtime"}) {
        HWND hwnd = window_of(name);
        if (hwnd != nullptr && ::IsWindowVisible(hwnd)) {
            return true;
        }
    }
    return false;
}

void print_utf8(const wchar_t* text) {
    char utf8[4096]{};
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, nullptr, nullptr);
    std::fwrite(utf8, 1, std::strlen(utf8), stdout);
    std::fputc('\n', stdout);
}

// The balloon the notification area shows (a balloon tooltip, which answers
// WM_GETTEXT with its text); false when none is shown.
bool print_balloon() {
    bool found = false;
    ::EnumWindows(
        [](HWND hwnd, LPARAM found) -> BOOL {
            wchar_t name[64]{};
            ::GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
            const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
            if (std::wstring_view(name) != TOOLTIPS_CLASSW || (style & TTS_BALLOON) == 0 || !::IsWindowVisible(hwnd)) {
                return TRUE;
            }
            wchar_t text[1024]{};
            ::SendMessageTimeoutW(hwnd, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000,
                                  nullptr);
            print_utf8(text);
            *reinterpret_cast<bool*>(found) = true;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: glimmerly-tray-driver click | double-click | menu <index> | context | "
                   "hover | shown <main|runtime> | minimise <main|runtime> | minimised <main|runtime> | timed-click | "
                   "menu-open | text | balloon | balloon-click\n",
                   stderr);
        return 2;
    }
    const std::string_view command = argv[1];
    if (command == "shown") {
        HWND hwnd = window_of(argc > 2 ? argv[2] : "main");
        return hwnd == nullptr ? 2 : ::IsWindowVisible(hwnd) && !::IsIconic(hwnd) ? 0 : 1;
    }
    if (command == "text") {
        HWND hwnd = window_of("runtime");
        if (hwnd == nullptr) {
            return 2;
        }
        wchar_t text[1024]{};
        ::GetDlgItemTextW(hwnd, kRuntimeTextControl, text, static_cast<int>(std::size(text)));
        print_utf8(text);
        return 0;
    }
    if (command == "balloon") {
        return print_balloon() ? 0 : 1;
    }
    if (command == "minimise") {
        // What the title bar's minimise button sends.
        HWND hwnd = window_of(argc > 2 ? argv[2] : "main");
        return hwnd == nullptr ? 2 : ::PostMessageW(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0) ? 0 : 1;
    }
    if (command == "minimised") {
        HWND hwnd = window_of(argc > 2 ? argv[2] : "main");
        return hwnd == nullptr ? 2 : ::IsIconic(hwnd) ? 0 : 1;
    }
    if (command == "menu-open" || command == "menu-close") {
        // The popup menu's window class.
        HWND menu = ::FindWindowW(L"#32768", nullptr);
        const bool open = menu != nullptr && ::IsWindowVisible(menu);
        if (command == "menu-close" && open) {
            ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        }
        return open ? 0 : 1;
    }
    HWND tray = tray_window();
    if (tray == nullptr) {
        std::fputs("glimmerly-tray-driver: no tray window\n", stderr);
        return 2;
    }
    if (command == "click") {
        click(tray);
    } else if (command == "double-click") {
        double_click(tray);
    } else if (command == "context") {
        notify(tray, WM_RBUTTONDOWN);
        notify(tray, WM_RBUTTONUP);
        notify(tray, WM_CONTEXTMENU);
    } else if (command == "hover") {
        // The pointer moving over the icon, then resting on it.
        notify(tray, WM_MOUSEMOVE);
        notify(tray, NIN_POPUPOPEN);
    } else if (command == "balloon-click") {
        notify(tray, NIN_BALLOONUSERCLICK);
    } else if (command == "menu" && argc > 2) {
        ::PostMessageW(tray, WM_COMMAND, MAKEWPARAM(kFirstTrayCommand + std::atoi(argv[2]), 0), 0);
    } else if (command == "timed-click") {
        // From the click to a visible window, polled every millisecond.
        if (any_window_visible()) {
            std::fputs("glimmerly-tray-driver: a window is already shown\n", stderr);
            return 1;
        }
        const auto start = std::chrono::steady_clock::now();
        click(tray);
        while (!any_window_visible()) {
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
        std::printf("%.1f\n", elapsed.count());
    } else {
        std::fprintf(stderr, "glimmerly-tray-driver: unknown command %s\n", argv[1]);
        return 2;
    }
    return 0;
}
