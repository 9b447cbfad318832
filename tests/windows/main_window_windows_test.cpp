// Whether the Windows main window is in front of the user, asked of the real
// window. Without a WebView2 runtime (as in this prefix) the window shown is
// the small one that says so; the answer is the same for the page's window.

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "shell/platform/windows/main_window.h"
#include "shell/platform/windows/win32.h"
#include "windows/message_pump.h"

namespace glimmerly {
namespace {

TEST(Win32MainWindow, FocusedOnlyWhileShownUnminimisedAndInFront) {
    platform::Win32MainWindow window;
    EXPECT_FALSE(window.focused()) << "never shown";

    window.show();
    EXPECT_TRUE(pump_until([&] { return window.focused(); })) << "shown";

    // Another window takes the front.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200,
                                   nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(other, nullptr);
    ::SetForegroundWindow(other);
    EXPECT_TRUE(pump_until([&] { return !window.focused(); })) << "behind another window";

    window.show();
    EXPECT_TRUE(pump_until([&] { return window.focused(); })) << "shown again";
    HWND shown = ::FindWindowW(platform::kRuntimeWindowClass, platform::kWindowTitle);
    ASSERT_NE(shown, nullptr);
    ::SendMessageW(shown, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(pump_until([&] { return !window.focused(); })) << "minimised";

    window.show();
    ASSERT_TRUE(pump_until([&] { return window.focused(); }));
    window.hide();
    EXPECT_FALSE(window.focused()) << "hidden";

    ::DestroyWindow(other);
}

}  // namespace
}  // namespace glimmerly
