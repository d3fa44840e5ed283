#pragma once
#include <cstdint>

// The plot-appearance record of one kind of plot (a frame). Run control gives each problem six
// and sets their frame settings, text sizes and fonts; the graphics layer reads them and adds
// what it draws with.
class plotstyle {
public:
    static constexpr int32_t font_count = 3; // "Arial", "Times", "Courier New"

    int32_t frames = 0;
    int32_t textsize[2] = {40, 45};
    int32_t font = 0;

    // The defaults of a record.
    void init(int32_t mode);
    // 6 selects a default set of frames.
    void set_frames(int32_t n);
    // Sizes of 0 or below become 40 and 45.
    void set_textsize(int32_t a, int32_t b);
    void set_font(int32_t n);
};
