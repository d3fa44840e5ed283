#pragma once
#include <cstdint>

#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/geometry/rangeinfo.h"

struct viewpoint;

// The named entries of the plot palette.
enum class palette_color : uint8_t {
    black,
    white,
    red,
    orange,
    yellow,
    green,
    cyan,
    blue,
    magenta,
    gray50,
    gray60,
    gray75,
    gray90
};

// A picture being drawn: the device-independent canvas that the domain review, the mesh debug
// view and the node-front views draw on from the solver thread. Primitives go to the display
// list that select_list chose; points are world coordinates of the window or scale last set,
// or 3D points projected through the box and view last set.
class drawing {
public:
    enum : int32_t { plot_list = 0, grid_list = 1, label_list = 2 };

    virtual ~drawing() = default;

    // 0 the plot list, 1 the grid list, 2 the label list; 1 when the drawing is bound to a
    // window, else 0.
    virtual int32_t select_list(int32_t type) = 0;
    // The palette index of a named colour.
    virtual uint8_t color_index(palette_color color) const = 0;
    virtual void set_color(uint8_t index) = 0;
    virtual void set_textcolor(uint8_t index) = 0;
    // Family, size (text lines in the frame's height), style bits, angle in degrees.
    virtual void set_font(int32_t family, int32_t size, int32_t style, int32_t angle) = 0;
    // Text justification: fractions of the text's width and ascent (0.5, 0.5 centres).
    virtual void set_textcenter(double h, double v) = 0;

    // The world window, widened to the list's aspect when asked.
    virtual void set_window(const rangeinfo &range, bool aspect) = 0;
    // The data range of a 2D picture; log flags 1 for x, 2 for y.
    virtual void set_scale(double x0, double y0, double x1, double y1, int32_t log_flags,
                           bool equal) = 0;
    // The 3D box of a picture, widened by the margin factor.
    virtual void set_box3d(const boundsrec &bounds, int32_t log_flags, bool equal_xy, bool equal_z,
                           double margin) = 0;
    // Places the viewpoint on the 3D box and builds the projection.
    virtual void set_view(const viewpoint &view) = 0;
    // The projected frame of the 3D box with its end values and axis captions.
    virtual void draw_box3d(const boundsrec &bounds, double z_low, double z_high,
                            const char *x_caption, const char *y_caption,
                            const char *z_caption) = 0;

    virtual void line_points(const dpoint &p, const dpoint &q) = 0;
    virtual void fill_triangle(const dpoint &p1, const dpoint &p2, const dpoint &p3, uint8_t fill,
                               uint8_t edge) = 0;
    // Nothing for an empty text.
    virtual void text_at_point(const dpoint &p, const char *text) = 0;
    virtual void line3(const dpoint3 &p, const dpoint3 &q) = 0;
    // Nothing for an empty text.
    virtual void text3_at(const dpoint3 &p, const char *text) = 0;

    // Appended to the current display list as they are: the text position, and a caption
    // there.
    virtual void put_move(const dpoint &p) = 0;
    virtual void put_text(const char *text) = 0;
};

// A drawing bound to a pane of the run's plot panel.
class fdrawing : public drawing {
public:
    // Publishes the finished picture to the GUI thread; merge adds it to what is shown.
    virtual void swap() = 0;
    virtual void merge() = 0;
    // Shows the drawing's pane at full size, without waiting.
    virtual void explode() = 0;
};
