// Whether the Windows main window is in front of the user, asked of the real
// window. Without a WebView2 runtime (as in this prefix) the window shown is
// the small one that says so; the answer is the same for the page's window.

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include "shell/first_frame.h"
#include "shell/platform/windows/first_frame_paint.h"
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

// The window is on screen, drawn in the page's colours, before the runtime
// is looked for; without one, the small window then takes its place.
TEST(Win32MainWindow, AppearsWithItsOwnFrameBeforeTheRuntimeIsLookedFor) {
    platform::Win32MainWindow window;
    int frames_asked = 0;
    window.follow_first_frame([&] {
        ++frames_asked;
        FirstFrame frame;
        frame.state_label = "工作中";
        frame.live_sessions = 3;
        frame.sessions_label = "3 个会话";
        return frame;
    });
    auto find = [](const wchar_t* window_class) { return ::FindWindowW(window_class, platform::kWindowTitle); };

    window.show();
    HWND main = find(platform::kMainWindowClass);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(::IsWindowVisible(main));
    EXPECT_EQ(frames_asked, 1);
    EXPECT_EQ(find(platform::kRuntimeWindowClass), nullptr) << "looked for the runtime before the show";
    HDC dc = ::GetDC(main);
    EXPECT_EQ(::GetPixel(dc, 4, 4), platform::colour_of(first_frame_colours().top_bar)) << "the first frame's top bar";
    ::ReleaseDC(main, dc);

    EXPECT_TRUE(pump_until([&] {
        HWND small = find(platform::kRuntimeWindowClass);
        return small != nullptr && ::IsWindowVisible(small) && find(platform::kMainWindowClass) == nullptr;
    })) << "the runtime-needed window in its place";

    // Known to be missing: the small window comes at once, and is looked for again after.
    window.hide();
    window.show();
    EXPECT_TRUE(::IsWindowVisible(find(platform::kRuntimeWindowClass)));
    EXPECT_EQ(find(platform::kMainWindowClass), nullptr);

    // A head start shows nothing.
    window.hide();
    window.head_start();
    pump_until([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_FALSE(window.state().visible);
}

}  // namespace
}  // namespace glimmerly
