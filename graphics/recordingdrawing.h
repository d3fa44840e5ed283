#pragma once
#include <string>
#include <vector>

#include "graphics/drawing.h"

// A drawing that writes down every call as a line of text ("line3 (0,0,0) (1,0,0)"), for
// tests of the pictures that the domain, mesh and node-front code draw, and for debug prints.
// A named colour's palette index is its place in the palette_color list.
class recording_drawing : public fdrawing {
public:
    std::vector<std::string> calls;

    // The calls whose text starts with the given word.
    int32_t count(const char *word) const;

    int32_t select_list(int32_t type) override;
    uint8_t color_index(palette_color color) const override;
    void set_color(uint8_t index) override;
    void set_textcolor(uint8_t index) override;
    void set_font(int32_t family, int32_t size, int32_t style_bits, int32_t angle) override;
    void set_textcenter(double h, double v) override;
    void set_window(const rangeinfo &range, bool aspect) override;
    void set_scale(double x0, double y0, double x1, double y1, int32_t log_flags,
                   bool equal) override;
    void set_box3d(const boundsrec &bounds, int32_t log_flags, bool equal_xy, bool equal_z,
                   double margin) override;
    void set_view(viewpoint &view) override;
    void draw_box3d(const boundsrec &bounds, double z_low, double z_high, const char *x_caption,
                    const char *y_caption, const char *z_caption) override;
    void line_points(const dpoint &p, const dpoint &q) override;
    void fill_triangle(const dpoint &p1, const dpoint &p2, const dpoint &p3, uint8_t fill,
                       uint8_t edge) override;
    void text_at_point(const dpoint &p, const char *text) override;
    void line3(const dpoint3 &p, const dpoint3 &q) override;
    void text3_at(const dpoint3 &p, const char *text) override;
    void put_move(const dpoint &p) override;
    void put_text(const char *text) override;
    void swap() override;
    void merge() override;
    void explode() override;

private:
    void record(const char *format, ...) __attribute__((format(printf, 2, 3)));
};
