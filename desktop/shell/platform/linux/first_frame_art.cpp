#include "first_frame_art.h"

#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <numbers>
#include <string>
#include <string_view>

#include "page_assets.h"

namespace glimmerly::platform {

namespace {

// Sizes in pixels, as the page's style sheet has them (top bar, brand mark, panels).
constexpr double kTopBarHeight = 58;
constexpr double kMargin = 16;
constexpr double kPanelHeight = 132;

void set_colour(cairo_t* cr, const std::string& css, double alpha = 1.0) {
    GdkRGBA colour{0.5, 0.5, 0.5, 1.0};
    gdk_rgba_parse(&colour, css.c_str());
    cairo_set_source_rgba(cr, colour.red, colour.green, colour.blue, alpha);
}

void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    constexpr double quarter = std::numbers::pi / 2;
    radius = std::min({radius, width / 2, height / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -quarter, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, quarter);
    cairo_arc(cr, x + radius, y + height - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr, x + radius, y + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

void circle(cairo_t* cr, double x, double y, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, radius, 0, 2 * std::numbers::pi);
}

// One line of text at (x, y) (its top), cut with an ellipsis at `width`; its size.
PangoRectangle text(cairo_t* cr, const std::string& line, double x, double y, double size_px, bool bold,
                    double width = -1) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Sans");
    pango_font_description_set_absolute_size(font, size_px * PANGO_SCALE);
    pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_layout_set_font_description(layout, font);
    pango_font_description_free(font);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    if (width > 0) {
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    }
    pango_layout_set_text(layout, line.c_str(), -1);
    PangoRectangle extent{};
    pango_layout_get_pixel_extents(layout, nullptr, &extent);
    if (x >= 0) {
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
    }
    g_object_unref(layout);
    return extent;
}

const std::string& lamp_colour(const FirstFrameColours& colours, int lamp, bool lit) {
    if (!lit) {
        return colours.lamp_off;
    }
    return lamp == 0 ? colours.lamp_red : lamp == 1 ? colours.lamp_yellow : colours.lamp_green;
}

// The three lamps in a column (the brand mark) or a row (the status panel).
void lamps(cairo_t* cr, const FirstFramePicture& picture, double x, double y, double radius, double gap, bool row,
           const std::string& off_colour) {
    const LightFrame& lit = picture.frame.lamps;
    const bool on[] = {lit.red == 1, lit.yellow == 1, lit.green == 1};
    for (int i = 0; i < 3; ++i) {
        const double step = i * (2 * radius + gap);
        circle(cr, row ? x + step : x, row ? y : y + step, radius);
        set_colour(cr, on[i] ? lamp_colour(picture.colours, i, true) : off_colour);
        cairo_fill(cr);
    }
}

// The state pill's colour, as the page's top bar has it (its tones by state,
// their colours from its style sheet).
std::string tone(AgentState state) {
    std::string_view name = "--slate";
    switch (state) {
        case AgentState::idle: name = "--slate"; break;
        case AgentState::working: name = "--blue"; break;
        case AgentState::error: name = "--red"; break;
        case AgentState::waiting:
        case AgentState::offline: name = "--amber"; break;
        case AgentState::completed: name = "--green"; break;
    }
    const PageAsset* sheet = find_page_asset("style.css");
    const std::string_view css =
        sheet != nullptr ? std::string_view(reinterpret_cast<const char*>(sheet->bytes.data()), sheet->bytes.size())
                         : std::string_view{};
    return std::string(css_custom_property(css, name).value_or("#546e7a"));
}

}  // namespace

void draw_first_frame(cairo_t* cr, int width, int height, const FirstFramePicture& picture) {
    const FirstFrameColours& colours = picture.colours;
    const FirstFrame& frame = picture.frame;
    const double w = width;

    set_colour(cr, colours.background);
    cairo_rectangle(cr, 0, 0, w, height);
    cairo_fill(cr);

    // The top bar: the brand mark with the light's lamps, the name and message, the state.
    set_colour(cr, colours.top_bar);
    cairo_rectangle(cr, 0, 0, w, kTopBarHeight);
    cairo_fill(cr);
    rounded_rectangle(cr, 20, 9, 20, 40, 7);
    cairo_set_source_rgb(cr, 0x1a / 255.0, 0x23 / 255.0, 0x27 / 255.0);
    cairo_fill(cr);
    lamps(cr, picture, 30, 18, 4, 3, false, "#3a474d");

    const PangoRectangle label = text(cr, frame.state_label, -1, 0, 12, true);
    const double pill_width = std::max(64.0, label.width + 28.0);
    const double pill_x = w - 20 - pill_width;
    rounded_rectangle(cr, pill_x, 17, pill_width, 24, 12);
    set_colour(cr, tone(frame.state));
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    text(cr, frame.state_label, pill_x + (pill_width - label.width) / 2, 29 - label.height / 2.0 - label.y, 12, true);

    cairo_set_source_rgb(cr, 1, 1, 1);
    text(cr, "Glimmerly Light", 52, 9, 16, true);
    cairo_set_source_rgba(cr, 1, 1, 1, 0.74);
    text(cr, frame.message, 52, 32, 12, false, pill_x - 52 - 16);

    // The status panel: the lamps as the light shows them, the state, the message, the sessions.
    const double top = kTopBarHeight + kMargin;
    rounded_rectangle(cr, kMargin + 0.5, top + 0.5, w - 2 * kMargin - 1, kPanelHeight, 10);
    set_colour(cr, colours.panel);
    cairo_fill_preserve(cr);
    set_colour(cr, colours.border);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);

    const double box_x = kMargin + 24;
    const double box_y = top + (kPanelHeight - 52) / 2;
    rounded_rectangle(cr, box_x, box_y, 148, 52, 12);
    set_colour(cr, colours.top_bar);
    cairo_fill(cr);
    lamps(cr, picture, box_x + 30, box_y + 26, 16, 12, true, "#3a474d");

    const double text_x = box_x + 148 + 28;
    const double text_width = w - kMargin - 24 - text_x;
    set_colour(cr, colours.text);
    text(cr, frame.state_label, text_x, top + 24, 22, true, text_width);
    set_colour(cr, colours.muted);
    text(cr, frame.message, text_x, top + 60, 13, false, text_width);
    set_colour(cr, colours.text);
    text(cr, frame.sessions_label, text_x, top + 86, 13, true, text_width);
}

}  // namespace glimmerly::platform
