#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"
#include "graphics/textwidth.h"

namespace {

// The twelve edges of the box by their corners, bottom face, uprights, top face.
constexpr int32_t box_edges[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {1, 5}, {2, 6},
                                      {3, 7}, {4, 8}, {5, 6}, {6, 7}, {7, 8}, {8, 5}};

// The edges that carry the x, y and z captions when corner h (the row) is hidden: visible
// edges on the outline of the picture, each from its first corner to its second. The z edge
// always runs upwards.
constexpr int32_t caption_edges[8][3][2] = {{{4, 3}, {3, 2}, {4, 8}}, {{4, 3}, {1, 4}, {1, 5}},
                                            {{2, 1}, {1, 4}, {2, 6}}, {{2, 1}, {3, 2}, {3, 7}},
                                            {{1, 2}, {4, 1}, {4, 8}}, {{1, 2}, {2, 3}, {1, 5}},
                                            {{3, 4}, {2, 3}, {2, 6}}, {{3, 4}, {4, 1}, {3, 7}}};

// Corners 1, 4, 5 and 8 lie at the low x, corners 1, 2, 5 and 6 at the low y.
bool low_x(int32_t corner) {
    int32_t c = (corner - 1) % 4;
    return c == 0 || c == 3;
}

bool low_y(int32_t corner) {
    return (corner - 1) % 4 < 2;
}

} // namespace

void drawing::draw_box3d(const boundsrec &bounds, double z_low, double z_high, const char *x_name,
                         const char *y_name, const char *z_name) {
    traced trace("drawing::draw_box3d");
    const dbox &b = bounds.BOX;
    box_frame(b.min.x, b.max.x, b.min.y, b.max.y, z_low, z_high, x_name, y_name, z_name);
}

void drawing::draw_box3d_captions(const char *x_name, const char *y_name, const char *z_name) {
    traced trace("drawing::draw_box3d_captions");
    box_frame(0, 0, 0, 0, 0, 0, x_name, y_name, z_name);
}

void drawing::box_frame(double x0, double x1, double y0, double y1, double z_low, double z_high,
                        const char *x_name, const char *y_name, const char *z_name) {
    const plotstyle &s = look();
    // The corner nearest to the eye is hidden behind the others' faces.
    set_color(uint8_t(s.frame_color));
    int32_t hidden = 1;
    double nearest = 0;
    for (int32_t c = 1; c <= 8; ++c) {
        double depth = view.project(projected[c - 1], corners[c - 1]);
        if (c == 1 || depth < nearest) {
            nearest = depth;
            hidden = c;
        }
    }
    for (const auto &edge : box_edges)
        box_edge(edge[0], edge[1], hidden);
    // The axis captions, on box edges chosen by the hidden corner.
    set_textcolor(uint8_t(s.text_color));
    const auto &edges = caption_edges[hidden - 1];
    const int32_t *x = edges[0];
    const int32_t *y = edges[1];
    const int32_t *z = edges[2];
    label_box_edge(x[0], x[1], low_x(x[0]) ? x0 : x1, low_x(x[1]) ? x0 : x1, 0, x_name);
    label_box_edge(y[0], y[1], low_y(y[0]) ? y0 : y1, low_y(y[1]) ? y0 : y1, 0, y_name);
    label_box_edge(z[0], z[1], z_low, z_high, 1, z_name);
}

void drawing::box_edge(int32_t i, int32_t j, int32_t hidden) {
    if (i == hidden || j == hidden) return;
    line_points(projected[i - 1], projected[j - 1]);
}

void drawing::label_box_edge(int32_t from, int32_t to, double from_value, double to_value,
                             int32_t side, const char *caption) {
    const plotstyle &s = look();
    const dpoint &a = projected[from - 1];
    const dpoint &b = projected[to - 1];
    const dpoint d{b.x - a.x, b.y - a.y};
    int32_t angle = int32_t(std::trunc(std::atan2(d.y, d.x) * 180 / std::numbers::pi));
    if (angle < 0) angle += 360;
    // Texts run along the edge, kept off it by a twentieth of its length on the chosen side;
    // each stands out from the edge on that side.
    const dpoint o = side ? dpoint{-0.05 * d.y, 0.05 * d.x} : dpoint{0.05 * d.y, -0.05 * d.x};
    const double vertical = side ? 0 : 1;
    const bool values = from_value != to_value;
    // Labelled as the axis ticks are, so that ends close together read apart.
    bstring text;
    std::string from_text, to_text;
    if (values) {
        const int32_t digits = label_digits(std::max(std::fabs(from_value), std::fabs(to_value)),
                                            to_value - from_value);
        from_text = number_label(text, from_value, digits);
        to_text = number_label(text, to_value, digits);
    }
    if (caption && *caption) {
        dpoint at{a.x + d.x / 2 + o.x, a.y + d.y / 2 + o.y};
        // The caption sits in the middle of the edge, the end values at its ends: where they
        // would meet, the caption moves out beyond them, by their line and a gap.
        if (values) {
            const double size1 = s.textsize[0], size2 = s.textsize[1];
            const double aspect = getwindowaspect(list_type);
            // Lengths in the frame with its height 1: world x scaled by the aspect.
            const dpoint d_frame{span_x != 0 ? d.x * aspect / span_x : 0,
                                 span_y != 0 ? d.y / span_y : 0};
            const double edge = std::hypot(d_frame.x, d_frame.y) * size1;
            const double ends =
                std::max(text_ems(from_text.c_str()), text_ems(to_text.c_str())) * size1 / size2;
            // A gap of an em between the caption and either end value.
            const double offset =
                std::hypot(span_x != 0 ? o.x * aspect / span_x : 0, span_y != 0 ? o.y / span_y : 0);
            if (edge / 2 - text_ems(caption) / 2 < ends + 1 && offset > 0) {
                const double shift = 1.4 / size2 / offset;
                at.x += o.x * shift;
                at.y += o.y * shift;
            }
        }
        set_font(s.font, s.textsize[0], 0, angle);
        set_textcenter(0.5, vertical);
        text_at_point(at, caption);
    }
    if (!values) return;
    set_font(s.font, s.textsize[1], 0, angle);
    set_textcenter(0, vertical);
    text_at_point({a.x + o.x, a.y + o.y}, from_text.c_str());
    set_textcenter(1, vertical);
    text_at_point({b.x + o.x, b.y + o.y}, to_text.c_str());
}
