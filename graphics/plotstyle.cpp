#include "graphics/plotstyle.h"

#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "graphics/palette.h"

void plotstyle::init(int32_t mode) {
    traced trace("plotstyle::init");
    palette &p = default_palette();
    if (p.count == 0) p.build(6);
    default_frames();
    textsize[0] = 40;
    textsize[1] = 45;
    font = 0;
    set_palette_mode(mode);
}

void plotstyle::set_palette_mode(int32_t mode) {
    const palette &p = default_palette();
    palette_mode = mode;
    if (mode == 0 || mode == 1) {
        curve_color = p.black;
        second_color = p.gray50;
        frame_color = mode == 0 ? p.blue : p.gray50;
        text_color = p.black;
        background_color = p.white;
        color_count = mode == 0 ? p.spectrum_count : p.grey_count;
    } else {
        color_count = 2;
    }
    palette_value = color_count;
}

void plotstyle::set_palette(int32_t mode, int32_t value, int32_t reverse_flag) {
    const palette &p = default_palette();
    if (mode >= 0 && mode <= 2) {
        curve_color = p.black;
        second_color = mode == 2 ? p.black : p.gray50;
        frame_color = mode == 2 ? p.black : p.gray50;
        text_color = p.black;
        background_color = p.white;
        static const int32_t counts[3] = {64, 32, 2};
        color_count = counts[mode];
    }
    palette_value = value;
    reverse = uint8_t(reverse_flag);
    palette_mode = mode;
}

void plotstyle::set_textsize(int32_t size1, int32_t size2) {
    textsize[0] = size1 > 0 ? size1 : 40;
    textsize[1] = size2 > 0 ? size2 : 45;
}

void plotstyle::set_font(int32_t family) {
    font = uint8_t(family);
}

void plotstyle::set_frames(int32_t value) {
    if (value != 6) {
        tick_style = value;
        return;
    }
    tick_style = 3;
    x_ticks = 5;
    x_minor = 5;
    y_ticks = 5;
    y_minor = 5;
    vertical_x_labels = 0;
    horizontal_y_labels = 1;
}

void plotstyle::set_axes(int32_t x_count, int32_t x_minor_setting, int32_t vertical_x,
                         int32_t y_count, int32_t y_minor_setting, int32_t horizontal_y) {
    x_ticks = x_count;
    x_minor = x_minor_setting;
    vertical_x_labels = vertical_x;
    y_ticks = y_count;
    y_minor = y_minor_setting;
    horizontal_y_labels = horizontal_y;
}

void plotstyle::set_colors(int32_t curve, int32_t second, int32_t frame, int32_t text,
                           int32_t background) {
    curve_color = curve;
    second_color = second;
    frame_color = frame;
    text_color = text;
    background_color = background;
}

void plotstyle::copy_colors(const plotstyle &source) {
    curve_color = source.curve_color;
    second_color = source.second_color;
    frame_color = source.frame_color;
    text_color = source.text_color;
    background_color = source.background_color;
    color_count = source.color_count;
    palette_value = source.palette_value;
}

int32_t plotstyle::contour_color(int32_t i, int32_t n) const {
    const palette &p = default_palette();
    const int64_t c = color_count;
    // Worked in 64 bits and doubles: item numbers and counts come from scripts.
    int64_t d;
    if (n == 0) {
        d = c / 2;
    } else {
        double x = double(c) / double(n);
        if (x >= 1) {
            // The n items spread over the c colours, each at the middle of its share; a share
            // beyond any colour is clamped before the conversion, which could not hold it.
            double at = std::trunc(x * (double(i) - 0.5) + 0.5);
            d = at > double(c) ? c + 1 : at < 0 ? 0 : int64_t(at);
        } else if (c > 0) {
            // More items than colours: the colours repeat (an item below 1 stays white).
            d = (int64_t(i) - 1) % c + 1;
        } else {
            d = 0;
        }
    }
    if (d > c || d < 1) return p.white;

    // The colour count may come from another style (copy_colors); a colour past the table
    // of this mode is as absent as one past the count.
    switch (palette_mode) {
    case 0:
        if (reverse) d = c - d + 1;
        return d <= p.spectrum_count ? p.spectrum_color(int32_t(d)) : p.white;
    case 1:
        return d <= p.grey_count ? p.grey_color(int32_t(d)) : p.white;
    case 2: {
        int64_t g = 16 * d - 7;
        return g <= p.grey_count ? p.grey_color(int32_t(g)) : p.white;
    }
    default:
        return p.red;
    }
}
