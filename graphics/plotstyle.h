#pragma once
#include <cstdint>

// The look of one kind of plot frame, apart from its data: the palette mode and the colours
// taken from the default palette, text sizes and font, ticks and tick labels. A drawing reads
// its style for every caption, tick, legend and contour colour; the problem record holds one
// per kind of frame and the script's settings change them through the setters.
class plotstyle {
public:
    static constexpr int32_t font_count = 3; // "Arial", "Times", "Courier New"

    uint8_t reverse = 0; // the spectrum is used from its far end
    int32_t x_ticks = 5; // target number of x tick intervals
    int32_t x_minor = 5; // minor x ticks when above 0
    int32_t y_ticks = 5;
    int32_t y_minor = 5;
    int32_t vertical_x_labels = 0;   // x tick labels turned by 90 degrees
    int32_t horizontal_y_labels = 1; // y tick labels written across, right-aligned
    int32_t textsize[2] = {40, 45};  // captions; tick labels, values and legends (lines per frame)
    uint8_t font = 0;                // font family 0, 1, 2
    // Indexes into the default palette.
    int32_t curve_color = 0;
    int32_t second_color = 0;
    int32_t frame_color = 0;
    int32_t text_color = 0;
    int32_t background_color = 0;
    int32_t color_count = 0;   // colours that contour_color chooses among: 64, 32 or 2
    int32_t palette_value = 0; // kept for the caller; the drawing does not read it
    int32_t tick_style = 3;    // 0-5
    int32_t palette_mode = 0;  // 0 colour spectrum, 1 grey ramp, 2 monochrome

    // The defaults of a style in a palette mode; builds the default palette when nobody has.
    void init(int32_t mode);
    void set_palette_mode(int32_t mode);
    // Mode 0 spectrum, 1 greys, 2 monochrome; other modes change only the stored numbers.
    void set_palette(int32_t mode, int32_t value, int32_t reverse_flag);
    // Sizes of 0 or below become 40 and 45.
    void set_textsize(int32_t size1, int32_t size2);
    void set_font(int32_t family);
    // 6 restores the default ticks and labels; any other value becomes the tick style.
    void set_frames(int32_t value);
    void default_frames() { set_frames(6); }
    void set_axes(int32_t x_count, int32_t x_minor_setting, int32_t vertical_x, int32_t y_count,
                  int32_t y_minor_setting, int32_t horizontal_y);
    void set_colors(int32_t curve, int32_t second, int32_t frame, int32_t text, int32_t background);
    // The five colours, the colour count and the palette value of another style.
    void copy_colors(const plotstyle &source);
    // The default palette's index for item i of n (a contour level, a band, a region); n = 0
    // asks for the middle colour.
    int32_t contour_color(int32_t i, int32_t n) const;
};
