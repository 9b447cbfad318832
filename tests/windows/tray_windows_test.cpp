// The notification-area icon against a real notification area: Wine's, whose
// icons are child windows of its stand-alone tray window (no XEmbed tray on
// the test's display). The pictures are read back from the screen; a balloon
// is a visible balloon tooltip whose text the window gives.

#include <gtest/gtest.h>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/platform/windows/wide_text.h"
#include "shell/platform/tray.h"
#include "shell/platform/windows/win32.h"
#include "windows/message_pump.h"

namespace glimmerly {

// For the failure messages.
void PrintTo(const LightFrame& lamps, std::ostream* out) {
    *out << "red " << int{lamps.red} << " yellow " << int{lamps.yellow} << " green " << int{lamps.green};
}

namespace {

using namespace std::chrono_literals;

class QuietWindow final : public MainWindow {
public:
    void show() override {}
    void hide() override {}
    WindowState state() const override { return {}; }
};

HWND our_tray_window() { return ::FindWindowW(platform::kTrayWindowClass, nullptr); }

// Our icon in Wine's notification area (the only one there in a unit test run).
HWND wine_icon_window() {
    HWND tray = ::FindWindowW(L"__winex11_standalone_tray", nullptr);
    return tray != nullptr ? ::FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr) : nullptr;
}

struct Picture {
    int width = 0;
    int height = 0;
    // 0xRRGGBB, row after row.
    std::vector<std::uint32_t> pixels;
};

// The icon as the screen shows it; no pixels while there is none.
Picture icon_on_screen() {
    HWND icon = wine_icon_window();
    RECT rect{};
    if (icon == nullptr || !::IsWindowVisible(icon) || !::GetWindowRect(icon, &rect)) {
        return {};
    }
    Picture picture{.width = rect.right - rect.left, .height = rect.bottom - rect.top, .pixels = {}};
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap != nullptr) {
        HGDIOBJ old = ::SelectObject(memory, bitmap);
        if (::BitBlt(memory, 0, 0, picture.width, picture.height, screen, rect.left, rect.top, SRCCOPY)) {
            const auto* first = static_cast<const std::uint32_t*>(bits);
            for (const auto* pixel = first; pixel != first + picture.width * picture.height; ++pixel) {
                picture.pixels.push_back(*pixel & 0x00FFFFFF);
            }
        }
        ::SelectObject(memory, old);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return picture;
}

// Which lamps the icon shows lit: a pixel of the lamp's lit colour in its
// third of the icon, top to bottom. Unlit lamps are dim, and the
// notification area leaves only the housing's edge blended with what was
// there before. The fixed picture shows all three lit.
std::optional<LightFrame> lamps_on_screen() {
    const Picture picture = icon_on_screen();
    if (picture.pixels.empty()) {
        return std::nullopt;
    }
    const auto lit_in_third = [&](int third, auto is_lit) -> std::uint8_t {
        for (int y = picture.height * third / 3; y < picture.height * (third + 1) / 3; ++y) {
            for (int x = 0; x < picture.width; ++x) {
                const std::uint32_t pixel = picture.pixels[static_cast<std::size_t>(y * picture.width + x)];
                if (is_lit(static_cast<int>(pixel >> 16), static_cast<int>((pixel >> 8) & 0xFF),
                           static_cast<int>(pixel & 0xFF))) {
                    return 1;
                }
            }
        }
        return 0;
    };
    return LightFrame{
        .red = lit_in_third(0, [](int r, int g, int b) { return r > 180 && g < 110 && b < 110; }),
        .yellow = lit_in_third(1, [](int r, int g, int b) { return r > 180 && g > 140 && b < 130; }),
        .green = lit_in_third(2, [](int r, int g, int b) { return r < 120 && g > 130 && b < 130; }),
    };
}

// The lamps the icon shows once they are `expected`, or at the time limit.
std::optional<LightFrame> shows(LightFrame expected) {
    std::optional<LightFrame> seen;
    pump_until([&] { return (seen = lamps_on_screen()) == expected; });
    return seen;
}

constexpr LightFrame kAllLit{1, 1, 1};

// The text of the balloon on the screen, if one is shown.
std::optional<std::wstring> balloon_text() {
    struct Search {
        std::optional<std::wstring> text;
    } search;
    ::EnumWindows(
        [](HWND hwnd, LPARAM found) -> BOOL {
            wchar_t name[64]{};
            ::GetClassNameW(hwnd, name, static_cast<int>(std::size(name)));
            const auto style = static_cast<DWORD>(::GetWindowLongPtrW(hwnd, GWL_STYLE));
            if (std::wstring_view(name) != TOOLTIPS_CLASSW || (style & TTS_BALLOON) == 0 || !::IsWindowVisible(hwnd)) {
                return TRUE;
            }
            // A tooltip window answers WM_GETTEXT with the tip it shows.
            wchar_t text[512]{};
            ::SendMessageTimeoutW(hwnd, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 2000,
                                  nullptr);
            reinterpret_cast<Search*>(found)->text = text;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.text;
}

class WindowsTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);  // the fixed picture is decoded with WIC
        auto made = make_tray(TraySetup{.window = window_,
                                        .autostart = nullptr,
                                        .resource_folder = {},
                                        .quit = [] {},
                                        .notice_clicked = [this](const std::string& key) { clicked_.push_back(key); }});
        ASSERT_TRUE(made.has_value()) << made.error().message << ": " << made.error().cause;
        tray_ = std::move(*made);
        if (!pump_until([] { return lamps_on_screen().has_value(); })) {
            GTEST_SKIP() << "no Wine stand-alone notification area on this display";
        }
    }
    void TearDown() override {
        tray_.reset();
        ::CoUninitialize();
    }

    void click_balloon() {
        ::PostMessageW(our_tray_window(), platform::kTrayCallbackMessage, MAKEWPARAM(600, 580),
                       MAKELPARAM(NIN_BALLOONUSERCLICK, platform::kTrayIconId));
        pump_until([] { return false; }, 200ms);
    }

    QuietWindow window_;
    std::unique_ptr<Tray> tray_;
    std::vector<std::string> clicked_;
};

TEST_F(WindowsTrayTest, TheLampsArePaintedInTheNotificationAreaAndTheFixedPictureComesBack) {
    EXPECT_EQ(shows(kAllLit), kAllLit);  // the fixed picture

    for (const LightFrame lamps : {kYellowOnly, kRedOnly, LightFrame{1, 0, 1}, kYellowOnly}) {
        tray_->show_lamps(lamps);
        EXPECT_EQ(shows(lamps), lamps);
    }

    tray_->show_lamps(std::nullopt);
    EXPECT_EQ(shows(kAllLit), kAllLit);
}

TEST_F(WindowsTrayTest, ARestartedNotificationAreaGetsTheLampsBack) {
    tray_->show_lamps(kGreenOnly);
    ASSERT_EQ(shows(kGreenOnly), kGreenOnly);

    // What an Explorer that restarts does: it forgets the icon, then announces itself.
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = our_tray_window();
    data.uID = platform::kTrayIconId;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
    ASSERT_TRUE(pump_until([] { return !lamps_on_screen().has_value(); }));
    ::PostMessageW(our_tray_window(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);

    EXPECT_EQ(shows(kGreenOnly), kGreenOnly);
}

TEST_F(WindowsTrayTest, ANoticeIsTheIconsBalloonReplacedByTheNextAndItsClickIsReportedOnce) {
    tray_->notify({.key = "claude-code/s-1", .title = "Claude Code 正在等待 · alpha", .body = "要运行 npm test 吗？"});
    std::optional<std::wstring> shown;
    EXPECT_TRUE(pump_until([&] { return (shown = balloon_text()) == std::wstring(L"要运行 npm test 吗？"); }))
        << (shown ? narrow_text(*shown) : std::string("no balloon"));

    // Without a body the title is the balloon's text: an empty one would show nothing.
    tray_->notify({.key = "summary", .title = "3 个会话在等待", .body = ""});
    EXPECT_TRUE(pump_until([&] { return (shown = balloon_text()) == std::wstring(L"3 个会话在等待"); }))
        << (shown ? narrow_text(*shown) : std::string("no balloon"));

    click_balloon();
    EXPECT_EQ(clicked_, std::vector<std::string>{"summary"});
    // Nothing new was shown: a second click has no notice to name.
    click_balloon();
    EXPECT_EQ(clicked_, std::vector<std::string>{"summary"});
}

}  // namespace
}  // namespace glimmerly
