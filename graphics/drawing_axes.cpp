#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"
#include "graphics/drawing.h"
#include "graphics/logsubdivisions.h"
#include "graphics/plotstyle.h"
#include "graphics/textwidth.h"

// Labels carry six significant digits, or as many more as tell a tick from the next: a
// window a hundredth wide at x = 1000 steps in the seventh.
int32_t drawing::label_digits(double largest, double step) {
    double m = std::fabs(largest);
    const int32_t top = normalise_decimal(m);
    m = std::fabs(step);
    const int32_t bottom = normalise_decimal(m);
    return std::clamp(top - bottom + 1, 6, 15);
}

// The formatter's count is a field of characters, in which the point and the zeros that lead
// a fraction take the places of digits: six characters showed 0.30002 as "0.3000" and a
// close-spaced axis as a column of equal labels. The field is widened by them; the exponent
// form (below 0.01, and where the whole part has more digits than are shown) keeps the digits
// in its mantissa.
const char *drawing::number_label(bstring &text, double value, int32_t digits) {
    double m = std::fabs(value);
    const int32_t e = normalise_decimal(m);
    const int32_t leading_zeros = e == -1 || e == -2 ? -e : 0;
    format_number(text, value, digits + 1 + leading_zeros, true, true);
    const char *p = text.text ? text.text : "";
    while (*p == ' ')
        ++p;
    return p;
}

// ---- frame and captions ----

void drawing::draw_axes(const char *x_name, const char *y_name) {
    traced trace("drawing::draw_axes");
    const plotstyle &s = look();
    set_color(uint8_t(s.frame_color));
    rect(plot_range);
    if (log_x)
        log_x_axis(x_name);
    else
        linear_x_axis(x_name);
    if (log_y)
        log_y_axis(y_name);
    else
        linear_y_axis(y_name);
}

void drawing::x_caption(const char *caption) {
    const plotstyle &s = look();
    set_textcolor(uint8_t(s.text_color));
    char_height = span_y / s.textsize[0];
    char_width = span_x / s.textsize[0];
    if (caption) {
        set_font(s.font, s.textsize[0], 0, 0);
        set_textcenter(0.5, 0);
        text_at(window_range.xcentre, window_range.ymin + 0.2 * char_height, caption);
    }
    // The labels under the axis: turned upright when asked, and always on a log axis, whose
    // decade labels are long.
    if (s.vertical_x_labels || log_x) {
        set_font(s.font, s.textsize[1], 0, 90);
        set_textcenter(1, 0.5);
    } else {
        set_font(s.font, s.textsize[1], 0, 0);
        set_textcenter(0.5, 1);
    }
}

void drawing::y_caption(const char *caption) {
    const plotstyle &s = look();
    set_textcolor(uint8_t(s.text_color));
    char_height = span_y / s.textsize[0];
    char_width = span_x / s.textsize[0];
    if (caption) {
        set_font(s.font, s.textsize[0], 0, 90);
        set_textcenter(0.5, 0);
        // Centred on the page's middle, the caption fits beside the frame: a longer one is cut
        // short rather than run over the title or off the page.
        const double room = 2 *
                            std::min(window_range.ycentre - plot_range.ymin,
                                     plot_range.ymax - window_range.ycentre) /
                            char_height;
        text_at(window_range.xmin + 1.2 * char_width, window_range.ycentre,
                shortened_to_ems(caption, room).c_str());
    }
    if (s.horizontal_y_labels || log_y) {
        set_font(s.font, s.textsize[1], 0, 0);
        set_textcenter(1, 0.5);
    } else {
        set_font(s.font, s.textsize[1], 0, 90);
        set_textcenter(0.5, 0);
    }
}

void drawing::title(const char *text) {
    const plotstyle &s = look();
    set_font(s.font, s.textsize[0], 0, 0);
    set_textcolor(uint8_t(s.text_color));
    set_textcenter(0.5, -1);
    text_at(window_range.xcentre, plot_range.ymax, text);
}

void drawing::two_line_notice(const char *line1, const char *line2) {
    set_font(1, 7, 0, 0);
    set_textcenter(0.5, 0.5);
    set_textcolor(color_index(palette_color::gray90));
    text_at(0.5, 0.6, line1);
    text_at(0.5, 0.4, line2);
}

// ---- ticks ----

void drawing::major_tick(int32_t tick_style, const dpoint &a, const dpoint &b, const dpoint &d) {
    switch (tick_style) {
    case 0:
        line_points(a, {a.x + d.x, a.y + d.y});
        return;
    case 1:
        line_points(a, {a.x + d.x, a.y + d.y});
        line_points(b, {b.x - d.x, b.y - d.y});
        return;
    case 2:
        line_points(a, {a.x - d.x, a.y - d.y});
        return;
    case 3:
        line_points(a, {a.x - d.x, a.y - d.y});
        line_points(b, {b.x + d.x, b.y + d.y});
        return;
    case 4:
        line_points({a.x + d.x, a.y + d.y}, {b.x - d.x, b.y - d.y});
        return;
    case 5:
        line_points({a.x - d.x, a.y - d.y}, {b.x + d.x, b.y + d.y});
        return;
    default:
        return;
    }
}

void drawing::minor_tick(int32_t tick_style, const dpoint &a, const dpoint &b, const dpoint &d) {
    // Grid lines are for the major ticks; between them the frame gets ticks on both sides.
    if (tick_style == 4) tick_style = 1;
    if (tick_style == 5) tick_style = 3;
    if (tick_style < 0 || tick_style > 3) return;
    major_tick(tick_style, a, b, d);
}

// ---- linear axes ----

void drawing::linear_x_axis(const char *caption) {
    traced trace("drawing::linear_x_axis");
    x_caption(caption);
    linear_axis(true);
}

void drawing::linear_y_axis(const char *caption) {
    traced trace("drawing::linear_y_axis");
    y_caption(caption);
    linear_axis(false);
}

void drawing::linear_axis(bool x_axis) {
    const plotstyle &s = look();
    // Positions run along the axis; the other coordinate of a point lies across it.
    const double lo = x_axis ? plot_range.xmin : plot_range.ymin;
    const double hi = x_axis ? plot_range.xmax : plot_range.ymax;
    const double side = x_axis ? plot_range.ymin : plot_range.xmin;
    const double far_side = x_axis ? plot_range.ymax : plot_range.xmax;
    const double across_cell = x_axis ? char_height : char_width;
    const double along_cell = x_axis ? char_width : char_height;
    auto at = [x_axis](double along, double across) {
        return x_axis ? dpoint{along, across} : dpoint{across, along};
    };

    tickrec t;
    if (x_axis)
        nice_ticks(data_range.xmin, data_range.xmax, s.x_ticks, 0.01, t);
    else
        nice_ticks(data_range.ymin, data_range.ymax, s.y_ticks, 0.01, t);
    const double tick = 0.2 * across_cell;
    const double e = 0.01 * along_cell;
    set_color(uint8_t(s.frame_color));
    set_textcolor(uint8_t(s.text_color));

    // A large or small scale shows once, and the labels the multiples.
    double factor = t.scale;
    if (t.exponent < -1 || t.exponent > 2) {
        char text[32];
        snprintf(text, sizeof text, "e%d", t.exponent);
        dpoint p = x_axis ? dpoint{plot_range.xmax, plot_range.ymin - 2 * char_height}
                          : dpoint{plot_range.xmin - 3 * char_width, plot_range.ymax};
        text_at_point(p, text);
        factor = 1;
    }

    bstring label;
    const int32_t digits = label_digits(
        std::max(std::fabs(t.first * t.mantissa * factor), std::fabs(t.last * t.mantissa * factor)),
        t.mantissa * factor);
    for (int32_t i = t.first; i <= t.last; ++i)
        text_at_point(at(t.mantissa * t.scale * i, side - 0.5 * across_cell),
                      number_label(label, i * t.mantissa * factor, digits));

    // Major ticks, from one step below the first label.
    for (int64_t j = int64_t(t.first) - 1; j <= t.last; ++j) {
        const double y = t.scale * t.mantissa * double(j);
        if (y - lo > -e) major_tick(s.tick_style, at(y, side), at(y, far_side), at(0, 2 * tick));
    }
    // Minor ticks between them, when asked for.
    if (!(x_axis ? s.x_minor > 0 : s.y_minor > 0)) return;
    const double step = t.mantissa * t.scale / t.minor_count;
    for (int64_t j = int64_t(t.first) - 1; j <= t.last; ++j) {
        const double y = t.scale * t.mantissa * double(j);
        for (int32_t k = 1; k < t.minor_count; ++k) {
            const double y1 = y + k * step;
            if (y1 - lo > -e && y1 - hi < e)
                minor_tick(s.tick_style, at(y1, side), at(y1, far_side), at(0, tick));
        }
    }
}

// ---- logarithmic axes ----

void drawing::log_x_axis(const char *caption) {
    traced trace("drawing::log_x_axis");
    x_caption(caption);
    log_axis(true);
}

void drawing::log_y_axis(const char *caption) {
    traced trace("drawing::log_y_axis");
    y_caption(caption);
    log_axis(false);
}

void drawing::log_axis(bool x_axis) {
    const plotstyle &s = look();
    const double lo = x_axis ? plot_range.xmin : plot_range.ymin;
    const double hi = x_axis ? plot_range.xmax : plot_range.ymax;
    const double side = x_axis ? plot_range.ymin : plot_range.xmin;
    const double far_side = x_axis ? plot_range.ymax : plot_range.xmax;
    const double across_cell = x_axis ? char_height : char_width;
    auto at = [x_axis](double along, double across) {
        return x_axis ? dpoint{along, across} : dpoint{across, along};
    };

    int32_t first, last, level;
    log_decades(lo, hi, 10, first, last, level);
    const double tick = 0.2 * across_cell;
    const double label_at = side - 0.5 * across_cell;
    set_textcolor(uint8_t(s.text_color));
    set_color(uint8_t(s.frame_color));
    const dpoint d = at(0, tick);
    // A decade at an end of the range belongs to it: k ln 10 and the log of 10^k may differ
    // in their last bit.
    const double slack = 1e-9 * std::max({1.0, std::fabs(lo), std::fabs(hi)});
    auto inside = [lo, hi, slack](double v) { return v >= lo - slack && v <= hi + slack; };

    char text[32];
    const int32_t rows = log_subdivisions::count[level];
    for (int32_t e = first; e <= last; ++e) {
        const double y = e * std::numbers::ln10;
        if (inside(y)) {
            snprintf(text, sizeof text, "1e%d  ", e);
            text_at_point(at(y, label_at), text);
            major_tick(s.tick_style, at(y, side), at(y, far_side), d);
        }
        for (int32_t j = 2; j <= rows; ++j) {
            const double y1 = y + log_subdivisions::log_factor(j, level);
            if (!inside(y1)) continue;
            snprintf(text, sizeof text, "%d", log_subdivisions::factor(j, level));
            text_at_point(at(y1, label_at), text);
            minor_tick(s.tick_style, at(y1, side), at(y1, far_side), d);
        }
    }
}

// ---- curves with axes ----

void drawing::xy_plot(const dvector &x, const dvector &y, int32_t log_flags, const char *x_name,
                      const char *y_name) {
    traced trace("drawing::xy_plot");
    if (x.length() == 0 || y.length() == 0) return;
    auto [y_min, y_max] = y.minmax();
    set_scale(x[1], y_min, x[x.length()], y_max, log_flags, false);
    draw_axes(x_name, y_name);
    set_color(uint8_t(look().curve_color));
    // On the axes the scale made logarithmic the curve's points are too.
    polyline_xy_log(x, y, log_bits);
}
