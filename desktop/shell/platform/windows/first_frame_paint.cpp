#include "first_frame_paint.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "core/platform/windows/wide_text.h"

namespace glimmerly::platform {

namespace {

// The page's sizes (style.css), in logical pixels.
constexpr int kTopBarHeight = 62;
constexpr int kGap = 12;
constexpr int kSidebarWidth = 310;
constexpr int kPanelHeaderHeight = 46;
constexpr int kPanelHeight = 150;
constexpr int kLamp = 14;
constexpr int kRadius = 10;

class Painter {
public:
    Painter(HDC dc, UINT dpi, const LOGFONTW& font) : dc_(dc), dpi_(dpi), face_(font) {}
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    int px(int logical) const { return ::MulDiv(logical, static_cast<int>(dpi_), 96); }

    void fill(const RECT& rect, COLORREF colour) const {
        HBRUSH brush = ::CreateSolidBrush(colour);
        ::FillRect(dc_, &rect, brush);
        ::DeleteObject(brush);
    }

    void round(const RECT& rect, int radius, COLORREF inside, COLORREF edge) const {
        HBRUSH brush = ::CreateSolidBrush(inside);
        HPEN pen = ::CreatePen(PS_SOLID, std::max(1, px(1)), edge);
        HGDIOBJ old_brush = ::SelectObject(dc_, brush);
        HGDIOBJ old_pen = ::SelectObject(dc_, pen);
        ::RoundRect(dc_, rect.left, rect.top, rect.right, rect.bottom, radius, radius);
        ::SelectObject(dc_, old_brush);
        ::SelectObject(dc_, old_pen);
        ::DeleteObject(brush);
        ::DeleteObject(pen);
    }

    void disc(int x, int y, int size, COLORREF colour) const {
        round(RECT{x, y, x + size, y + size}, size, colour, colour);
    }

    // One line of text in `rect`, cut with "…" when it does not fit.
    void text(const std::string& value, RECT rect, int size, bool bold, COLORREF colour, UINT align = DT_LEFT) const {
        LOGFONTW font = face_;
        font.lfHeight = -px(size);
        font.lfWeight = bold ? FW_BOLD : FW_NORMAL;
        font.lfQuality = CLEARTYPE_QUALITY;
        HFONT handle = ::CreateFontIndirectW(&font);
        HGDIOBJ old = ::SelectObject(dc_, handle);
        ::SetTextColor(dc_, colour);
        const std::wstring wide = widen_text(value);
        ::DrawTextW(dc_, wide.c_str(), static_cast<int>(wide.size()), &rect,
                    align | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        ::SelectObject(dc_, old);
        ::DeleteObject(handle);
    }

private:
    HDC dc_;
    UINT dpi_;
    LOGFONTW face_;
};

}  // namespace

COLORREF colour_of(std::string_view css) {
    unsigned value = 0;
    if (css.size() != 7 || css[0] != '#' ||
        std::from_chars(css.data() + 1, css.data() + 7, value, 16).ptr != css.data() + 7) {
        return RGB(0, 0, 0);
    }
    return RGB((value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff);
}

void paint_first_frame(HWND hwnd, HDC target, const FirstFrame& frame, const FirstFrameColours& colours,
                       const LOGFONTW& font) {
    RECT client{};
    ::GetClientRect(hwnd, &client);
    const int width = client.right;
    const int height = client.bottom;
    if (width <= 0 || height <= 0) {
        return;
    }
    // Drawn off screen and copied in one go: no half-drawn frame shows.
    HDC dc = ::CreateCompatibleDC(target);
    HBITMAP bitmap = ::CreateCompatibleBitmap(target, width, height);
    HGDIOBJ old_bitmap = ::SelectObject(dc, bitmap);
    ::SetBkMode(dc, TRANSPARENT);
    UINT dpi = ::GetDpiForWindow(hwnd);
    const Painter p(dc, dpi != 0 ? dpi : 96, font);

    const COLORREF on_dark = colour_of(colours.lamp_off);
    p.fill(client, colour_of(colours.background));

    // The top bar: the name and the light's message, the state with its lamps.
    const int bar = p.px(kTopBarHeight);
    p.fill(RECT{0, 0, width, bar}, colour_of(colours.top_bar));
    const int pad = p.px(20);
    const std::array<std::pair<std::uint8_t, const std::string*>, 3> lamps{{
        {frame.lamps.red, &colours.lamp_red},
        {frame.lamps.yellow, &colours.lamp_yellow},
        {frame.lamps.green, &colours.lamp_green},
    }};
    const int lamp = p.px(kLamp);
    const int lamp_step = lamp + p.px(6);
    const int label_width = p.px(90);
    const int lamps_left = width - pad - label_width - p.px(10) - lamp_step * 3;
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        const COLORREF colour = lamps[i].first != 0 ? colour_of(*lamps[i].second) : colour_of(colours.top_bar);
        const int x = lamps_left + static_cast<int>(i) * lamp_step;
        p.round(RECT{x, (bar - lamp) / 2, x + lamp, (bar + lamp) / 2}, lamp, colour, on_dark);
    }
    p.text(frame.state_label, RECT{width - pad - label_width, 0, width - pad, bar}, 13, true, RGB(255, 255, 255),
           DT_RIGHT);
    const int text_right = lamps_left - p.px(16);
    p.text("Glimmerly Light", RECT{pad, p.px(10), text_right, p.px(34)}, 16, true, RGB(255, 255, 255));
    p.text(frame.message, RECT{pad, p.px(34), text_right, p.px(52)}, 12, false, on_dark);

    // The sidebar's first panel (the light) and the sessions panel, where the page has them.
    const int gap = p.px(kGap);
    const int top = bar + gap;
    const int panel_height = p.px(kPanelHeight);
    const int header = p.px(kPanelHeaderHeight);
    const COLORREF panel = colour_of(colours.panel);
    const COLORREF border = colour_of(colours.border);
    const COLORREF text = colour_of(colours.text);
    const COLORREF muted = colour_of(colours.muted);
    const auto panel_at = [&](RECT rect, const char* title) {
        p.round(rect, p.px(kRadius) * 2, panel, border);
        p.fill(RECT{rect.left + p.px(1), rect.top + header, rect.right - p.px(1), rect.top + header + std::max(1, p.px(1))},
               border);
        p.text(title, RECT{rect.left + p.px(14), rect.top, rect.right - p.px(14), rect.top + header}, 13, true, text);
    };

    const RECT side{gap, top, gap + p.px(kSidebarWidth), top + panel_height};
    panel_at(side, "Runtime");
    const int big = p.px(26);
    const int big_step = big + p.px(10);
    for (std::size_t i = 0; i < lamps.size(); ++i) {
        const COLORREF colour = lamps[i].first != 0 ? colour_of(*lamps[i].second) : on_dark;
        p.disc(side.left + p.px(14) + static_cast<int>(i) * big_step, side.top + header + p.px(16), big, colour);
    }
    p.text(frame.state_label, RECT{side.left + p.px(14), side.top + header + p.px(52), side.right - p.px(14),
                                   side.bottom - p.px(8)},
           13, false, muted);

    const RECT sessions{side.right + gap, top, std::max<LONG>(side.right + gap + p.px(100), width - gap), top + panel_height};
    panel_at(sessions, "会话");
    p.text(frame.sessions_label,
           RECT{sessions.left + p.px(14), sessions.top + header, sessions.right - p.px(14), sessions.bottom - p.px(8)},
           13, false, muted);

    ::BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    ::SelectObject(dc, old_bitmap);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
}

}  // namespace glimmerly::platform
