#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "baselib/containers/dpointvector.h"
#include "baselib/containers/spointvector.h"
#include "baselib/geometry/boundsrec.h"
#include "baselib/geometry/dpoint.h"
#include "baselib/geometry/drotation.h"
#include "baselib/geometry/rangeinfo.h"
#include "baselib/geometry/spoint.h"
#include "baselib/runtime/problempart.h"

class bfilio;
class bstring;
class bstringvector;
class bvector;
class drawlist;
class dvector;
class PageList;
class pagelist_tasks;
class plotpanel_tasks;
class plotstyle;
struct plotwindowrec;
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

// The ticks of an axis or the steps of a list of levels: the values mantissa * scale * i for
// i = first .. last.
struct tickrec {
    double mantissa = 0;     // 1, 2, 3 or 5, moved by powers of ten so that labels print short
    double scale = 1;        // a power of ten
    int32_t first = 0;       // tick numbers
    int32_t last = 0;        //
    int32_t exponent = 0;    // log10 of scale
    int32_t minor_count = 0; // minor intervals per step
};

// A picture being drawn: the device-independent canvas of every plot, legend and debug view.
// Primitives append items to the display list that select_list chose (the plot, grid or label
// list of the drawing's own PageList); points are world coordinates of the window or scale
// last set, or 3D points projected through the box and view last set.
//
// Coordinates go through three stages: world values; transformed values (the natural log on a
// logarithmic axis), in which every 2D range here is kept; and the unit frame of the display
// lists, u = (x - origin x) / span x, v = (y - origin y) / span y, rounded to float. A point
// whose frame coordinates are not finite is never written: a polyline or curve breaks there,
// any other item that needs it is left out.
//
// Used by one thread at a time. Only publishing and storing the lists cross threads, through
// the GUI service of the bound window. The operations the domain, mesh and front views call
// are virtual, so that their tests can record the calls instead.
class drawing {
public:
    enum : int32_t { plot_list = 0, grid_list = 1, label_list = 2 };

    // ---- state, read by the axes, legends and plot code ----
    drawlist *current = nullptr; // the list primitives append to
    PageList *pages = nullptr;   // owned
    plotwindowrec *window = nullptr;
    const plotstyle *style = nullptr; // lent; null draws in the default look
    int32_t list_type = plot_list;
    uint8_t log_x = 0, log_y = 0;               // 2D logarithmic axes
    uint8_t log3_x = 0, log3_y = 0, log3_z = 0; // 3D logarithmic axes
    uint8_t equal_z = 0;                        // z scaled like x and y in 3D
    uint16_t log_bits = 0;                      // 1 log x, 2 log y
    double origin_x = 0, origin_y = 0;          // the window: transformed coordinates of the
    double span_x = 0, span_y = 0;              // frame's lower left corner, and its size
    rangeinfo data_range;                       // world coordinates (the first four values)
    rangeinfo plot_range;                       // transformed; the frame of the axes
    rangeinfo window_range;                     // transformed, with spans and centres
    double char_width = 0, char_height = 0;     // the caption cell, transformed coordinates
    // Lines of caption type kept free above the frame's ticks by the margins of a 2D scale,
    // for a caption the picture writes over its frame (the status pictures); 0 for none.
    double caption_room = 0;
    dpoint3 extent3; // 3D box extents after the equal-scale rules
    dbox box3;       // the 3D box, transformed coordinates
    drotation view;  // world to screen of 3D drawing
    // The corners of the box as drawn (widened by the margin): (x0,y0,z0), (x1,y0,z0),
    // (x1,y1,z0), (x0,y1,z0), then the same at z1; and where the box frame projects them.
    dpoint3 corners[8];
    dpoint projected[8];
    boundsrec bounds3; // the box being drawn

    // ---- construction and binding ----
    drawing();
    // Bound to a window (null for none) with a style (lent; null for none).
    drawing(plotwindowrec *shown_in, const plotstyle *look);
    // Lets the lists go through the window's GUI service (on this thread when unbound).
    virtual ~drawing();
    drawing(const drawing &) = delete;
    drawing &operator=(const drawing &) = delete;

    // Asks the bound window to repaint; nothing without a window.
    virtual void refresh();
    // Notices such as a log axis falling back to linear; nothing here.
    virtual void notice(const char *text);

    // Unbound, no style, no logs, an empty window, a new empty PageList (the old one is let
    // go as the destructor does).
    void reset();
    // The style and the window. A window is given this drawing's lists to show, and the grid
    // list becomes current; without one the plot list does.
    void bind(plotwindowrec *shown_in, const plotstyle *look);
    void set_style(const plotstyle *look) { style = look; }
    // The style read for sizes, fonts and colours: the bound one or the default look.
    const plotstyle &look() const;
    // The GUI service that runs list operations for other threads; null when unbound.
    pagelist_tasks *gui() const;

    // 0 the plot list, 1 the grid list, 2 the label list; any other type is only stored.
    // Returns 1 when the drawing is bound to a window (which notes the list as used), else 0.
    virtual int32_t select_list(int32_t type);
    // The palette index of a named colour.
    virtual uint8_t color_index(palette_color color) const;

    // ---- window and scale (2D) ----
    // Width over height of the list's frame: the window's, or 4/3, 1 and 0.48 for the plot,
    // grid and label lists.
    double getwindowaspect(int32_t type) const;
    // The window onto the range; with aspect set, widened right or up to the list's aspect.
    virtual void set_window(const rangeinfo &range, bool aspect);
    void set_window_xy(double x0, double y0, double x1, double y1, bool aspect);
    // The data range of a 2D picture with margins for the axes; log flags 1 for x, 2 for y.
    // An axis asked to be logarithmic over bounds that are not all positive stays linear,
    // with a notice.
    virtual void set_scale(double x0, double y0, double x1, double y1, int32_t log_flags,
                           bool equal);
    void set_scale_range(const rangeinfo &range, int32_t log_flags, bool equal);
    // The same over the range widened by 5 % at each end (of the logarithmic extent on a log
    // axis); returns the widened lower y end in world units.
    double set_scale_margin(const rangeinfo &range, int32_t log_flags, bool equal);
    // Widens the window range for the axis labels and sets the window to it.
    void set_margins();

    // ---- transforms ----
    spoint to_page(double x, double y) const;
    spoint to_page(const dpoint &p) const { return to_page(p.x, p.y); }
    // Natural logs first of x (flag 1) and y (flag 2).
    spoint to_page_log(double x, double y, int32_t flags) const;
    spoint to_page_log(const dpoint &p, int32_t flags) const {
        return to_page_log(p.x, p.y, flags);
    }
    spoint project(const dpoint3 &p) const;
    spoint project_xyz(double x, double y, double z) const { return project(dpoint3{x, y, z}); }
    // Natural logs first of x (flag 1), y (2) and z (4).
    spoint project_log(const dpoint3 &p, int32_t flags) const;

    // ---- 3D box and view ----
    // The box to draw, widened by the margin factor; sets the plot range to a square that
    // holds the projected box in every view. "BAD X-Coordinate Range(..)" (or Y) when an
    // extent is not positive.
    virtual void set_box3d(const boundsrec &bounds, int32_t log_flags, bool equal_xy, bool equal_z,
                           double margin);
    // Resolves and places the viewpoint on the box, and builds the projection.
    virtual void set_view(viewpoint &vp);
    // The projected frame of the 3D box with its end values and axis captions.
    virtual void draw_box3d(const boundsrec &bounds, double z_low, double z_high,
                            const char *x_name, const char *y_name, const char *z_name);
    // The small picture of a view for the rotation window: a unit cube, its axes and the
    // rays from the eye's side; angles in radians.
    void view_preview(double distance_factor, double polar_angle, double azimuth_angle);

    // ---- settings: one item each ----
    virtual void set_color(uint8_t index);
    void set_pen(uint8_t index, int32_t width, int32_t style_byte);
    // The process-wide width written with every colour; 0 selects the default. Returns the
    // width set.
    static int32_t set_linewidth(int32_t width);
    static int32_t linewidth();
    // The line and text colour of item i of n in the style's contour colours.
    void set_contour_color(int32_t i, int32_t n);
    virtual void set_textcolor(uint8_t index);
    // Family, size (text lines in the frame's height), style bits, angle in degrees.
    virtual void set_font(int32_t family, int32_t size, int32_t style_bits, int32_t angle);
    // Text justification: fractions of the text's width and ascent (0.5, 0.5 centres).
    virtual void set_textcenter(double h, double v);
    void unclip();

    // ---- output ----
    // Writes the three lists' pictures to a stored-plot stream with ids position * 4 + 0, 1,
    // 2: at once on the GUI thread (or unbound), else through the GUI thread, waiting.
    void GUIwriteplot(bfilio &out, int32_t position);
    void writeplot(bfilio &out, int32_t position);
    // Writes the three lists' pictures to a picture file: kind 5 Encapsulated PostScript
    // (".eps" appended to the name), kind 4 EMF, which writes nothing; bitmaps are the plot
    // window's, so any other kind writes nothing here. The picture is width by 3/4 width,
    // the pen its line-width factor. Returns "Export Failed!" when the file cannot be
    // written (errno then holds the system's reason, 0 for none), else null.
    virtual const char *exportplot(const char *name, int32_t kind, int32_t width, int32_t pen);
    // The palette kind of exported pictures: 6, the program's own, from start-up.
    static uint16_t palette_kind();
    static void set_palette_kind(uint16_t kind);

    // ---- 2D primitives (world coordinates) ----
    void move_to(double x, double y);
    void move_to_point(const dpoint &p) { move_to(p.x, p.y); }
    void draw_to(double x, double y);
    void draw_to_point(const dpoint &p) { draw_to(p.x, p.y); }
    void line(double x1, double y1, double x2, double y2);
    virtual void line_points(const dpoint &p, const dpoint &q);
    // A move, then the text when the pointer is not null.
    void text_at(double x, double y, const char *text);
    // A move, then the text when it is not empty.
    virtual void text_at_point(const dpoint &p, const char *text);
    // The text at the current point when the pointer is not null.
    void show_text(const char *text);
    void rect(const rangeinfo &range);
    void rect_fill(const rangeinfo &range);
    void ellipse(const rangeinfo &range);
    void ellipse_fill(const rangeinfo &range);
    // Angles in radians.
    void arc(const rangeinfo &range, double a0, double a1);
    void arc_fill(const rangeinfo &range, double a0, double a1);
    void clip_range(const rangeinfo &range);
    // The range's x and y through the drawing's own log axes first.
    void clip_range_log(const rangeinfo &range);

    // Log flags of their own: 1 natural log of x, 2 of y.
    void move_log(double x, double y, int32_t flags);
    void move_log_point(const dpoint &p, int32_t flags) { move_log(p.x, p.y, flags); }
    void draw_log(double x, double y, int32_t flags);
    void draw_log_point(const dpoint &p, int32_t flags) { draw_log(p.x, p.y, flags); }
    void text_log(double x, double y, const char *text, int32_t flags);
    void text_log_point(const dpoint &p, const char *text, int32_t flags) {
        text_log(p.x, p.y, text, flags);
    }
    void line_log(const dpoint &p, const dpoint &q, int32_t flags);
    void line_log_xy(double x1, double y1, double x2, double y2, int32_t flags);
    void rect_log(const dpoint &p, const dpoint &q, int32_t flags);

    // Appended to the current list as they are: a frame position, and a text there.
    virtual void put_move(const dpoint &p);
    virtual void put_text(const char *text);

    // ---- polylines and fills ----
    void polyline(const dpointvector &points);
    void polyline_range(const dpointvector &points, int32_t first, int32_t count);
    // Up to the shorter vector's length.
    void polyline_xy(const dvector &x, const dvector &y);
    void polyline_log(const dpointvector &points, int32_t flags);
    void polyline_xy_log(const dvector &x, const dvector &y, int32_t flags);
    void polyfill(const dpointvector &points);
    void polyfill_xy(const dvector &x, const dvector &y);
    // The three points, not closed.
    void triangle(const dpoint &p1, const dpoint &p2, const dpoint &p3);
    void triangle_fill(const dpoint &p1, const dpoint &p2, const dpoint &p3);

    // Cells: filled in the fill colour, then outlined in the edge colour.
    virtual void fill_triangle(const dpoint &p1, const dpoint &p2, const dpoint &p3, uint8_t fill,
                               uint8_t edge);
    void fill_triangle_xy(double x1, double y1, double x2, double y2, double x3, double y3,
                          uint8_t fill, uint8_t edge);
    // A quadratic triangle's outline: corner, side node, corner, side node, corner, side node.
    void fill_polygon6(const dpoint &p1, const dpoint &p2, const dpoint &p3, const dpoint &p4,
                       const dpoint &p5, const dpoint &p6, uint8_t fill, uint8_t edge);
    void fill_polygon6_xy(const double xy[12], uint8_t fill, uint8_t edge);
    // A cubic triangle's outline: each corner followed by the two nodes of the next side.
    void fill_polygon9(const dpoint p[9], uint8_t fill, uint8_t edge);
    void fill_polygon9_xy(const double xy[18], uint8_t fill, uint8_t edge);
    // Filled only; then, for edge flags not 0, the selected edges in the edge colour: 4 the
    // edge p2-p3, 2 p3-p1, 1 p1-p2.
    void fill_triangle_edges(const dpoint &p1, const dpoint &p2, const dpoint &p3, uint8_t fill,
                             uint8_t edge, uint8_t edge_flags);
    // Paints the triangle in the contour colours of the bands between the levels
    // L[1] < ... < L[n] (values a1, a2, a3 at the corners); the part above L[n] stays
    // unpainted, and so does the part below L[1] when keep_below is set.
    void fill_triangle_bands(const dpoint &p1, const dpoint &p2, const dpoint &p3, double a1,
                             double a2, double a3, const dvector &levels, bool keep_below);

    // ---- curves ----
    // A curve through the points (world coordinates, logs taken by the drawing's axes), with
    // the label in a gap of the curve when a label is given. The label record holds the
    // centres of the labels placed so far on the picture (transformed coordinates); a new
    // label keeps clear of them and is appended.
    void curve_points(const dpointvector &points, dpointvector &labels, const char *label);
    // "LENGTH ERROR" when the vectors differ in length.
    void curve_xy(const dvector &x, const dvector &y, dpointvector &labels, const char *label);
    // The points split into runs by their flags (0 leaves the point out and ends the run, 3
    // ends the run after the point), each run a curve that may carry the label. "LENGTH
    // ERROR" when x and y differ in length; flags past the end of the flag vector count as
    // ordinary points.
    void curve_masked(const dvector &x, const dvector &y, dpointvector &labels, const char *label,
                      const bvector &flags);
    void curve_masked_points(const dpointvector &points, dpointvector &labels, const char *label,
                             const bvector &flags);
    // A curve through points in transformed coordinates.
    void labelled_curve(const dpointvector &points, dpointvector &labels, const char *label);
    // Restarts the choice of label positions, so that a picture repeats.
    void set_label_seed(uint32_t seed) { label_state_ = seed; }
    // The points with logs taken by the drawing's axes; make_points from two vectors
    // ("LENGTH ERROR" when they differ in length).
    void log_points(dpointvector &out, const dpointvector &in) const;
    void make_points(dpointvector &out, const dvector &x, const dvector &y) const;

    // ---- arrows and arcs ----
    void arrow(const dpoint &p, double dx, double dy, double head_fraction);
    // A line from p to q with a head of two barbs, each head_fraction of the line long.
    void arrow_to(const dpoint &p, const dpoint &q, double head_fraction);
    // An elliptic arc (semi-axes a, b, rotated by rotation) drawn as chords from the start
    // point, taken to lie on the ellipse at the start angle, over the sweep; a chord is at
    // most chord_limit long and spans at most 10 degrees and a fifth of the sweep.
    void arc_chords(const dpoint &start, double a, double b, double start_angle, double sweep,
                    double chord_limit, double rotation);
    // The same at height z in 3D (no rotation, no chord limit); clipped to a range.
    void arc3(const dpoint &start, double z, double a, double b, double start_angle, double sweep);
    void arc3_clipped(const dpoint &start, double z, double a, double b, double start_angle,
                      double sweep, const rangeinfo &range);

    // ---- 3D primitives (through the view) ----
    void move3(const dpoint3 &p);
    void move3_xyz(double x, double y, double z) { move3(dpoint3{x, y, z}); }
    void draw3(const dpoint3 &p);
    void draw3_xyz(double x, double y, double z) { draw3(dpoint3{x, y, z}); }
    virtual void line3(const dpoint3 &p, const dpoint3 &q);
    // The 2D points lifted to height z.
    void line3_at_z(const dpoint &p, const dpoint &q, double z);
    // Nothing for fewer than 2 points.
    void polyline3(const dpoint3vector &points);
    // Nothing when x has fewer than 2 entries or another vector is shorter than x.
    void polyline3_xy_z(const dvector &x, const dvector &y, double z);
    void polyline3_points_z(const dpointvector &points, double z);
    void polyline3_xyz(const dvector &x, const dvector &y, const dvector &z);
    void rect3(const dpoint3 &p, const dpoint3 &q);
    void rect3_fill(const dpoint3 &p, const dpoint3 &q);
    // Nothing for an empty text.
    virtual void text3_at(const dpoint3 &p, const char *text);
    void text3_string(const dpoint3 &p, const bstring &text);
    // Log flags of their own: 1 x, 2 y, 4 z.
    void line3_log(const dpoint3 &p, const dpoint3 &q, int32_t flags);
    void line3_log_at_z(const dpoint &p, const dpoint &q, double z, int32_t flags);
    void move3_log(const dpoint3 &p, int32_t flags);
    void draw3_log(const dpoint3 &p, int32_t flags);

    // ---- axes and captions (drawing_axes.cpp) ----
    // The frame of the plot range with its two axes, linear or logarithmic as the scale set.
    void draw_axes(const char *x_name, const char *y_name);
    // The caption (null for none) in the text colour, and the font and justification of the
    // axis's tick labels. Sets the character cell from the window and the style.
    void x_caption(const char *caption);
    void y_caption(const char *caption);
    // Centred above the plot range.
    void title(const char *text);
    // Two large grey lines across the middle of the frame, for a plot that has no picture.
    void two_line_notice(const char *line1, const char *line2);
    void linear_x_axis(const char *caption);
    void linear_y_axis(const char *caption);
    void log_x_axis(const char *caption);
    void log_y_axis(const char *caption);
    // A tick at frame side point a, whose opposite side point is b; d points into the frame
    // from a. The tick style (0-5) chooses inward or outward ticks, on one side or both, or
    // grid lines across.
    void major_tick(int32_t tick_style, const dpoint &a, const dpoint &b, const dpoint &d);
    void minor_tick(int32_t tick_style, const dpoint &a, const dpoint &b, const dpoint &d);
    // A curve of y over x with its axes, scaled to x[1] .. x[n] and the range of y, on log
    // axes where log_flags ask for them and the values allow. Nothing for empty vectors.
    void xy_plot(const dvector &x, const dvector &y, int32_t log_flags, const char *x_name,
                 const char *y_name);

    // ---- tick generators (drawing_ticks.cpp) ----
    // Steps of 1, 2, 3 or 5 times a power of ten, about n of them over lo .. hi, the first
    // and last within tolerance steps of the ends. A range too narrow for its size (or not
    // finite) gives the single tick hi. Counts are taken between 1 and 1000.
    static void nice_ticks(double lo, double hi, int32_t n, double tolerance, tickrec &ticks);
    // The tick values over a .. b for about n ticks, at most 64 and at least one, ascending.
    // snap widens the list by a step at an end that falls short of a or b; ends replaces the
    // outermost values by a and b. Returns the count.
    static int32_t tick_values(double a, double b, int32_t n, dvector &values, bool snap,
                               bool ends);
    // The decades that the natural-log range p .. q touches, and how densely to subdivide
    // them (level 1, decades only, to 4, every integer) when about c decades fit.
    static void log_decades(double p, double q, double c, int32_t &first, int32_t &last,
                            int32_t &level);
    // The logarithmic tick values from the first at or above a (and, with fill, the one
    // before it) to the first above b. Returns the count.
    static int32_t log_ticks(double a, double b, double c, dvector &values, bool fill);
    // The power of ten that prints a value of this size compactly: 0 for 0.1 .. 999.999.
    static int32_t decade_exponent(double x);
    // The letter of contour level i: a-z, A-Z, then a-z again.
    static char label_char(int32_t i);
    // 0-9, then A-Z.
    static char digit_char(int32_t i);

    // ---- legends (drawing_legend.cpp) ----
    // The levels listed top down beside their letters or colour bands, under the text lines,
    // with the maximum and minimum when max_min is set. Each value prints with its own
    // exponent when own_exponent is set, else all share one shown as "Scale = E%d". prefix
    // above 0 leads every letter (1a, 1b ...); above 1 also puts the legend in the right half.
    // Draws into the current list, normally the label list.
    void draw_legend(const dvector &levels, bool max_min, bool own_exponent, bool band_mode,
                     double minimum, double maximum, const bstringvector &lines, int32_t prefix);
    void legend_letters(const dvector &levels, bool max_min, bool own_exponent, double minimum,
                        double maximum, const bstringvector &lines, int32_t prefix);
    void legend_bands(const dvector &levels, bool max_min, bool own_exponent, double minimum,
                      double maximum, const bstringvector &lines, int32_t prefix);
    void legend_captions(const dvector &levels, bool max_min, bool own_exponent, int32_t band_mode,
                         double minimum, double maximum, const char *text1, const char *text2,
                         int32_t prefix);
    // The value right-aligned at (x, y), rounded to digits.
    void value_label(double y, double x, double value, int32_t digits, int32_t exponent);
    // The text from x1 and the value right-aligned at x2, on the baseline y.
    void legend_row(double y, double x1, double x2, const char *text, double value, int32_t digits,
                    int32_t exponent);

    // ---- 3D box frame (drawing_box3d.cpp) ----
    // The frame and the captions of draw_box3d, without end values.
    void draw_box3d_captions(const char *x_name, const char *y_name, const char *z_name);
    // The caption at the middle of the projected edge from corner `from` to corner `to`
    // (1-8), turned along it, and the two end values when they differ; side 1 writes above
    // the edge, 0 below.
    void label_box_edge(int32_t from, int32_t to, double from_value, double to_value, int32_t side,
                        const char *caption);
    // The projected edge i-j unless it touches the hidden corner.
    void box_edge(int32_t i, int32_t j, int32_t hidden);

private:
    // The frame point of a transformed point; false when it is not finite.
    bool frame_point(double x, double y, spoint &out) const {
        out.x = float((x - origin_x) / span_x);
        out.y = float((y - origin_y) / span_y);
        return is_finite(out);
    }
    bool frame_point3(const dpoint3 &p, spoint &out) const;
    static bool is_finite(const spoint &p);
    void let_go();
    void put_line(const spoint &p, const spoint &q);
    void put_text_at(const spoint &p, bool placed, const char *text);
    void put_box(const rangeinfo &range, uint32_t opcode);
    void put_arc_box(const rangeinfo &range, double a0, double a1, uint32_t opcode);
    // Maps n transformed points from at(i), i = 0 .. n - 1, into the frame list and writes
    // them. A poly breaks at a point that does not map; a fill is left out.
    template <class At> void put_mapped(int32_t n, At at, uint32_t opcode);
    void put_world_poly(const dpoint *p, int32_t n, uint32_t opcode);
    void fill_outline(const dpoint *p, int32_t n, uint8_t fill, uint8_t edge);
    void curve_runs(const dpoint *p, int32_t n, dpointvector &labels, const char *label);
    void masked_runs(const dpoint *p, int32_t n, dpointvector &labels, const char *label,
                     const bvector &flags);
    void labelled_run(const dpoint *p, int32_t n, dpointvector &labels, const char *label);
    int32_t next_label_draw();

    // 3D polylines: whether the pen is down (the last point was drawn or moved to).
    bool pen3_ = false;
    void put_polyline3_point(const dpoint3 &p);

    // The ticks and labels of one axis, x or y.
    void linear_axis(bool x_axis);
    void log_axis(bool x_axis);
    // The ticks of a linear axis, the texts of its labels in order and the power of ten
    // written beyond them ("" when the labels show the values themselves).
    struct axis_texts {
        tickrec ticks;
        std::vector<std::string> labels;
        std::string power;
    };
    axis_texts linear_labels(bool x_axis) const;
    // A label of a logarithmic axis: where it stands along the axis and its text.
    struct log_label {
        double at;
        std::string text;
        bool decade;
    };
    std::vector<log_label> log_labels(bool x_axis) const;
    // What the y axis's caption, labels and power of ten take of the left margin, as shares
    // of the frame's width, when the labels are written across.
    struct left_margin_texts {
        double caption_em = 0, label_em = 0; // the ems of their types
        // The caption's baseline where it stands nearest the page's edge with its ink on it.
        double caption_edge = 0;
        // From the frame to the nearest baseline of a caption clear of the labels.
        double caption_beside = 0;
        // From the frame to the far end of the power of ten; 0 without one.
        double power_reach = 0;
    };
    left_margin_texts y_margin_texts() const;
    // The left margin, a share of the plot's width: `left` when the y axis's texts fit in it,
    // else the least in which they stand apart and on the page.
    double y_labels_margin(double left, double a) const;
    void box_frame(double x0, double x1, double y0, double y1, double z_low, double z_high,
                   const char *x_name, const char *y_name, const char *z_name);
    void value_text(bstring &out, double value, int32_t digits, int32_t exponent) const;
    // The significant digits that label values up to `largest` apart by `step`: six, or as
    // many more as tell one from the next (at most 15).
    static int32_t label_digits(double largest, double step);
    // The text of an axis or box label: the value to the significant digits, without trailing
    // zeros or leading blanks; it points into `text`.
    static const char *number_label(bstring &text, double value, int32_t digits);

    dpointvector curve_scratch_;
    dpointvector run_scratch_;
    dpoint3vector band_scratch_[2];
    spointvector frame_points_; // scratch of every polyline and fill
    dpointvector world_points_; // scratch of the outline fills and bands
    uint32_t label_state_ = 1;
};

// A drawing bound to a pane of a plot panel, through which a drawing thread hands finished
// pictures to the GUI thread. Every operation may be called from any thread. The problem
// record owns a run's drawings as its parts.
class fdrawing : public drawing, public problem_part {
public:
    plotpanel_tasks *panel = nullptr; // the panel of the bound window; null when unbound

    fdrawing() = default;
    fdrawing(plotwindowrec *shown_in, const plotstyle *look, plotpanel_tasks *shown_by);

    // Binds the window without a style and remembers the panel.
    void attach(plotwindowrec *shown_in, plotpanel_tasks *shown_by);
    // Asks the panel to repaint the bound pane.
    void refresh() override;
    // Publishes the load lists as the picture, waiting until the GUI thread has; then asks
    // for a repaint. merge appends them to the picture shown instead.
    virtual void swap();
    // The same for the picture alone (grid and label lists): the page labels shown stay.
    void swap_picture();
    virtual void merge();
    // Shows the pane full size, and returns it to the grid; neither waits.
    virtual void explode();
    void implode();
    // Bound to a pane, the pane's window writes the picture in any type (waiting until it
    // is written, and showing its own failure); unbound, the drawing writes types 4 and 5
    // of its own lists, and other types write nothing.
    const char *exportplot(const char *name, int32_t type, int32_t width, int32_t pen) override;
};
