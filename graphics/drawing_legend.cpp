#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/containers/dvector.h"
#include "baselib/runtime/numutil.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"
#include "baselib/text/bstringvector.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"
#include "graphics/textwidth.h"

namespace {

// The digits that tell neighbouring levels apart: enough for the smallest step between them
// at the size of the largest level, and 4 when the levels do not step at all.
int32_t level_digits(const dvector &levels) {
    const int32_t n = levels.length();
    if (n <= 1) return 4;
    const double mag = std::max(std::fabs(levels[1]), std::fabs(levels[n]));
    const double step = std::min(
        {(levels[n] - levels[1]) / (n - 1), levels[2] - levels[1], levels[n] - levels[n - 1]});
    if (!(step > 0)) return 4;
    const double digits = std::log10(mag / step) + 2.999999;
    return std::isfinite(digits) ? int32_t(std::trunc(digits)) : 4;
}

} // namespace

void drawing::value_text(bstring &out, double value, int32_t digits, int32_t exponent) const {
    // Rounded to the digits shown, halves away from zero, unless that scale is beyond
    // what a double holds exactly.
    const double f = power10(int16_t(std::clamp(digits - exponent, -330, 330)));
    if (std::fabs(value * f) < 1e9) value = std::round(value * f) / f;
    if (exponent == 0)
        format_number(out, value, digits, false, false);
    else
        format_number(out, value, digits + 3, true, false);
}

void drawing::value_label(double y, double x, double value, int32_t digits, int32_t exponent) {
    bstring text;
    value_text(text, value, digits, exponent);
    set_textcenter(1, 0.5);
    text_at(x, y, text.text ? text.text : "");
}

void drawing::legend_row(double y, double x1, double x2, const char *text, double value,
                         int32_t digits, int32_t exponent) {
    set_textcenter(0, 0);
    text_at(x1, y, text);
    bstring number;
    value_text(number, value, digits, exponent);
    set_textcenter(1, 0);
    text_at(x2, y, number.text ? number.text : "");
}

void drawing::draw_legend(const dvector &levels, bool max_min, bool own_exponent, bool band_mode,
                          double minimum, double maximum, const bstringvector &lines,
                          int32_t prefix) {
    traced trace("drawing::draw_legend");
    const plotstyle &s = look();
    const int32_t n = levels.length();
    const uint8_t black = color_index(palette_color::black);

    // Digits, and the exponent the values share.
    int32_t digits = level_digits(levels);
    int32_t common = 0;
    double factor = 1;
    if (own_exponent) {
        digits = 5;
    } else {
        const double mag = n == 0 ? 0 : std::max(std::fabs(levels[1]), std::fabs(levels[n]));
        common = decade_exponent(mag);
        factor = power10(int16_t(-common));
        digits = std::max(digits, 4);
    }
    auto exponent_of = [own_exponent](double v) { return own_exponent ? decade_exponent(v) : 0; };
    // The rule above counts digits from the levels' size and step, but the printed width
    // also spends characters on "0." and on an exponent: close levels below 1 (0.135 and
    // 0.14 at 4 characters) would read alike. Each further digit is added until every two
    // different neighbouring levels read differently, as far as the formatter reaches.
    const int32_t most = own_exponent ? 15 : 18;
    bstring upper_text, lower_text;
    for (int32_t i = 2; i <= n && digits < most; ++i) {
        if (!(levels[i] != levels[i - 1])) continue;
        for (;;) {
            value_text(upper_text, levels[i] * factor, digits, exponent_of(levels[i]));
            value_text(lower_text, levels[i - 1] * factor, digits, exponent_of(levels[i - 1]));
            if (upper_text.compare_text(lower_text.text ? lower_text.text : "") != 0 ||
                digits >= most)
                break;
            ++digits;
        }
    }

    // One world unit is one text row.
    int32_t rows = n + lines.length + 2;
    if (max_min) rows += 2;
    if (common != 0) rows += 2;
    rows = std::max(rows, s.textsize[1]);
    const double width = getwindowaspect(list_type) * rows;
    set_window_xy(0, 0, width, rows, false);
    set_font(s.font, rows, 0, 0);

    // The labels at the top.
    double y = rows - 2;
    set_textcolor(uint8_t(s.text_color));
    set_textcenter(0, 0);
    // A label wider than the legend is cut short where the page ends.
    for (int32_t i = 1; i <= lines.length; ++i) {
        move_to(1, y);
        const char *label = lines.data[i].text ? lines.data[i].text : "";
        show_text(shortened_to_ems(label, width - 1.5).c_str());
        y -= 1;
    }

    set_color(black);
    line(1, y + 0.5, width, y + 0.5);
    y -= 1;

    // The values sit in the right half of the legend when a prefix takes the left.
    const double left = prefix > 1 ? width / 2 : 1;
    const double right = prefix > 1 ? width : width / 2;
    const double value_x = std::min(right, digits + 4 + left);

    if (max_min) {
        legend_row(y, left, value_x, "max", maximum * factor, digits, exponent_of(maximum));
        y -= 1;
    }

    if (n > 0 && band_mode) {
        const double yb = y + 0.5;
        line(left + 2, yb, left + 3, yb);
        value_label(yb, value_x, levels[n] * factor, digits, exponent_of(levels[n]));
        double band_y = yb;
        for (int32_t i = n - 1; i >= 1; --i) {
            band_y = yb - (n - i);
            set_color(uint8_t(s.contour_color(i, n - 1)));
            rangeinfo band;
            band.xmin = left;
            band.ymin = band_y;
            band.xmax = left + 2;
            band.ymax = band_y + 1;
            rect_fill(band);
            set_color(black);
            line(left + 2, band_y, left + 3, band_y);
            value_label(band_y, value_x, levels[i] * factor, digits, exponent_of(levels[i]));
        }
        y = band_y - 1.5;
    } else if (n > 0) {
        char text[32];
        for (int32_t i = n; i >= 1; --i) {
            set_textcolor(uint8_t(s.contour_color(i, n)));
            if (prefix > 0)
                snprintf(text, sizeof text, "%d%c :", prefix, label_char(i));
            else
                snprintf(text, sizeof text, "%c :", label_char(i));
            legend_row(y, left, value_x, text, levels[i] * factor, digits, exponent_of(levels[i]));
            y -= 1;
        }
    }

    set_textcolor(uint8_t(s.text_color));
    if (max_min) {
        legend_row(y, left, value_x, "min", minimum * factor, digits, exponent_of(minimum));
        y -= 1;
    }

    // A scale the values share is printed once, below them.
    set_textcenter(0, 0);
    if (common != 0) {
        char text[32];
        snprintf(text, sizeof text, "Scale = E%d", common);
        text_at(left, y - 1, text);
    }
}

void drawing::legend_letters(const dvector &levels, bool max_min, bool own_exponent, double minimum,
                             double maximum, const bstringvector &lines, int32_t prefix) {
    draw_legend(levels, max_min, own_exponent, false, minimum, maximum, lines, prefix);
}

void drawing::legend_bands(const dvector &levels, bool max_min, bool own_exponent, double minimum,
                           double maximum, const bstringvector &lines, int32_t prefix) {
    draw_legend(levels, max_min, own_exponent, true, minimum, maximum, lines, prefix);
}

void drawing::legend_captions(const dvector &levels, bool max_min, bool own_exponent,
                              int32_t band_mode, double minimum, double maximum, const char *text1,
                              const char *text2, int32_t prefix) {
    bstringvector lines;
    lines.create(0, 2);
    lines.append(text1 ? text1 : "");
    lines.append(text2 ? text2 : "");
    draw_legend(levels, max_min, own_exponent, band_mode != 0, minimum, maximum, lines, prefix);
}
