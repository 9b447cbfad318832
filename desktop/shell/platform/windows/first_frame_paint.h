#pragma once

// The main window's own first frame, drawn with GDI until the page's view
// covers it: the page's top bar (name, the light's message, its state and
// lamps) and the sessions panel with the live session count, laid out as the
// page lays them out so that the view takes over without a jump.

#include <windows.h>

#include <string_view>

#include "shell/first_frame.h"

namespace glimmerly::platform {

// Paints the whole client area of `hwnd` into `target`; `font` gives the face.
void paint_first_frame(HWND hwnd, HDC target, const FirstFrame& frame, const FirstFrameColours& colours,
                       const LOGFONTW& font);

// "#rrggbb" as a COLORREF; black for anything else.
COLORREF colour_of(std::string_view css);

}  // namespace glimmerly::platform
