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

namespace {

// How far the ink of a caption turned up the page reaches either side of its baseline, and
// the blank kept between two texts, in ems of their type: the rise covers the ascenders of
// the common types, the drop their descenders.
constexpr double caption_rise = 0.92, caption_drop = 0.22, text_gap = 0.2;

// The text sizes of captions and of tick labels: lines that fill the frame's height.
double caption_size(const plotstyle &s) {
    return s.textsize[0] > 0 ? s.textsize[0] : 40;
}
double label_size(const plotstyle &s) {
    return s.textsize[1] > 0 ? s.textsize[1] : 45;
}

} // namespace

drawing::left_margin_texts drawing::y_margin_texts() const {
    const plotstyle &s = look();
    const double a = 1 / caption_size(s);
    // The margin's cells are shares of the frame's width, the type is sized by its height.
    const double aspect = getwindowaspect(list_type);
    left_margin_texts t;
    t.caption_em = a / aspect;
    t.label_em = 1 / label_size(s) / aspect;
    double widest = 0, power = 0;
    if (log_y) {
        for (const log_label &label : log_labels(false))
            widest = std::max(widest, text_ems(label.text.c_str()));
    } else {
        const axis_texts texts = linear_labels(false);
        for (const std::string &label : texts.labels)
            widest = std::max(widest, text_ems(label.c_str()));
        if (!texts.power.empty()) power = text_ems(texts.power.c_str());
    }
    // The caption is never moved inwards from its place 1.2 cells from the edge.
    t.caption_edge = std::min(1.2 * a, caption_rise * t.caption_em);
    // The labels end half a cell from the frame.
    t.caption_beside = 0.5 * a + (widest + text_gap) * t.label_em + caption_drop * t.caption_em;
    // The power of ten ends three cells from it, and keeps a blank from the page's edge.
    if (power > 0) t.power_reach = 3 * a + (power + text_gap) * t.label_em;
    return t;
}

double drawing::y_labels_margin(double left, double a) const {
    const left_margin_texts t = y_margin_texts();
    const double need = std::max(t.caption_edge + t.caption_beside, t.power_reach);
    // The window holds the plot and both margins, and on a wide frame the room its aspect
    // adds: the shares of the frame's width are of all that.
    const double grow = std::max(getwindowaspect(list_type), 1.0);
    if (left / ((1 + left + a) * grow) >= need) return left;
    const double share = std::min(need * grow, 0.6);
    return share * (1 + a) / (1 - share);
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
    const bool across = s.horizontal_y_labels || log_y;
    if (caption) {
        set_font(s.font, s.textsize[0], 0, 90);
        set_textcenter(0.5, 0);
        double x = 1.2 * char_width, top = plot_range.ymax;
        if (across) {
            // Labels written across may need the caption's room: it then moves towards the
            // page's edge, as far as its ink stays on the page (the margin was made wide
            // enough there). The power of ten at the frame's top may stand in its column.
            const left_margin_texts t = y_margin_texts();
            const double frame = (plot_range.xmin - window_range.xmin) / span_x;
            const double beside = frame - t.caption_beside;
            const double cells = 1.2 * char_width / span_x;
            const double share = beside >= cells ? cells : std::max(beside, t.caption_edge);
            x = share * span_x;
            if (t.power_reach > 0 && frame - t.power_reach < share + caption_drop * t.caption_em)
                top -= (0.5 + text_gap) * span_y / label_size(s);
        }
        // Centred on the page's middle, the caption fits beside the frame: a longer one is cut
        // short rather than run over the title, the power of ten or off the page.
        const double room =
            2 * std::min(window_range.ycentre - plot_range.ymin, top - window_range.ycentre) /
            char_height;
        text_at(window_range.xmin + x, window_range.ycentre,
                shortened_to_ems(caption, room).c_str());
    }
    if (across) {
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

    const axis_texts texts = linear_labels(x_axis);
    const tickrec &t = texts.ticks;
    const double tick = 0.2 * across_cell;
    const double e = 0.01 * along_cell;
    set_color(uint8_t(s.frame_color));
    set_textcolor(uint8_t(s.text_color));

    if (!texts.power.empty()) {
        dpoint p = x_axis ? dpoint{plot_range.xmax, plot_range.ymin - 2 * char_height}
                          : dpoint{plot_range.xmin - 3 * char_width, plot_range.ymax};
        text_at_point(p, texts.power.c_str());
    }
    for (int32_t i = t.first; i <= t.last; ++i)
        text_at_point(at(t.mantissa * t.scale * i, side - 0.5 * across_cell),
                      texts.labels[size_t(i - t.first)].c_str());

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

drawing::axis_texts drawing::linear_labels(bool x_axis) const {
    const plotstyle &s = look();
    axis_texts texts;
    tickrec &t = texts.ticks;
    if (x_axis)
        nice_ticks(data_range.xmin, data_range.xmax, s.x_ticks, 0.01, t);
    else
        nice_ticks(data_range.ymin, data_range.ymax, s.y_ticks, 0.01, t);
    // A large or small scale shows once, and the labels the multiples.
    double factor = t.scale;
    if (t.exponent < -1 || t.exponent > 2) {
        texts.power = "e" + std::to_string(t.exponent);
        factor = 1;
    }
    bstring label;
    const int32_t digits = label_digits(
        std::max(std::fabs(t.first * t.mantissa * factor), std::fabs(t.last * t.mantissa * factor)),
        t.mantissa * factor);
    for (int32_t i = t.first; i <= t.last; ++i)
        texts.labels.emplace_back(number_label(label, i * t.mantissa * factor, digits));
    return texts;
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
    const double side = x_axis ? plot_range.ymin : plot_range.xmin;
    const double far_side = x_axis ? plot_range.ymax : plot_range.xmax;
    const double across_cell = x_axis ? char_height : char_width;
    auto at = [x_axis](double along, double across) {
        return x_axis ? dpoint{along, across} : dpoint{across, along};
    };

    const double tick = 0.2 * across_cell;
    const double label_at = side - 0.5 * across_cell;
    set_textcolor(uint8_t(s.text_color));
    set_color(uint8_t(s.frame_color));
    const dpoint d = at(0, tick);
    for (const log_label &label : log_labels(x_axis)) {
        text_at_point(at(label.at, label_at), label.text.c_str());
        if (label.decade)
            major_tick(s.tick_style, at(label.at, side), at(label.at, far_side), d);
        else
            minor_tick(s.tick_style, at(label.at, side), at(label.at, far_side), d);
    }
}

std::vector<drawing::log_label> drawing::log_labels(bool x_axis) const {
    const double lo = x_axis ? plot_range.xmin : plot_range.ymin;
    const double hi = x_axis ? plot_range.xmax : plot_range.ymax;
    int32_t first, last, level;
    log_decades(lo, hi, 10, first, last, level);
    // A decade at an end of the range belongs to it: k ln 10 and the log of 10^k may differ
    // in their last bit.
    const double slack = 1e-9 * std::max({1.0, std::fabs(lo), std::fabs(hi)});
    auto inside = [lo, hi, slack](double v) { return v >= lo - slack && v <= hi + slack; };

    std::vector<log_label> labels;
    char text[32];
    const int32_t rows = log_subdivisions::count[level];
    for (int32_t e = first; e <= last; ++e) {
        const double y = e * std::numbers::ln10;
        if (inside(y)) {
            snprintf(text, sizeof text, "1e%d  ", e);
            labels.push_back({y, text, true});
        }
        for (int32_t j = 2; j <= rows; ++j) {
            const double y1 = y + log_subdivisions::log_factor(j, level);
            if (!inside(y1)) continue;
            snprintf(text, sizeof text, "%d", log_subdivisions::factor(j, level));
            labels.push_back({y1, text, false});
        }
    }
    return labels;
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
