#pragma once

// The window's own first frame, drawn with cairo and Pango in the page's
// colours and the shape of its top bar and status panel, so that the page
// later takes the same place without a jump.

#include <cairo.h>

#include "window_protocol.h"

namespace glimmerly::platform {

void draw_first_frame(cairo_t* cr, int width, int height, const FirstFramePicture& picture);

}  // namespace glimmerly::platform
