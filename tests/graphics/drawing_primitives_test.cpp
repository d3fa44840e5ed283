// The primitives of a drawing, checked by the words they write: points, texts, boxes and
// arcs, polylines and fills, cells, colour bands, curves with labels, arrows, chord arcs and
// the 3D forms; and points that do not exist, which are never written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "baselib/containers/bvector.h"
#include "baselib/containers/dpointvector.h"
#include "baselib/containers/dvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/text/bstring.h"
#include "fakegui.h"
#include "graphics/drawing.h"
#include "graphics/drawlist.h"
#include "graphics/pagelist.h"
#include "graphics/palette.h"
#include "graphics/plotstyle.h"

namespace {

using namespace fakegui;
using words = std::vector<uint32_t>;
constexpr double pi = std::numbers::pi;
// NaN and infinity stand for coordinates that do not exist. The tests of missing points use both,
// since the drawing must drop an undefined value as well as an infinite one.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// create(0, n) leaves the vector empty with n as its second argument, so the appends alone set its
// length. The elements are then read from index 1, as the loop over x[1] .. x[8] in the masked
// curve test does.
dpointvector points_of(std::initializer_list<dpoint> list) {
    dpointvector v;
    v.create(0, int32_t(list.size()));
    for (const dpoint &p : list)
        v.append(p);
    return v;
}

dvector values_of(std::initializer_list<double> list) {
    dvector v;
    v.create(0, int32_t(list.size()));
    for (double x : list)
        v.append(x);
    return v;
}

// The list is of int so that plain literals can be written in the tests; each flag is then
// narrowed to the byte that the vector holds.
bvector flags_of(std::initializer_list<int> list) {
    bvector v;
    v.create(0, int32_t(list.size()));
    for (int x : list)
        v.append(uint8_t(x));
    return v;
}

// A drawing whose frame is the window (0, 0)-(2, 4): u = x / 2, v = y / 4.
struct framed : drawing {
    // Both window sides are powers of two, so mapping to the frame adds no rounding of its own and
    // the expected words can be compared bit for bit.
    framed() { set_window_xy(0, 0, 2, 4, false); }
    // Reads the list that the drawing is writing to at the moment, as raw words. A test that
    // selects another list would get that one instead.
    words written() const { return load_words(*current); }
    std::vector<item> items() const { return items_of(written()); }
};

// A drawing whose frame is the unit square, and whose 3D view shows x and y as they are.
struct unit_framed : drawing {
    // After set_identity the y and z rows are exchanged, so that a 3D point lands on the page by
    // its x and y alone: (0.5, 0.25, 0) is written as (0.5, 0.25). Whatever z a test passes only
    // changes the depth, which is not written.
    unit_framed() {
        set_window_xy(0, 0, 1, 1, false);
        view.set_identity();
        view.yrow[1] = 0;
        view.yrow[2] = 1; // depth is z
        view.zrow[1] = 1;
        view.zrow[2] = 0; // screen up is y
    }
    std::vector<item> items() const { return items_of(load_words(*current)); }
};

// Packs up to four characters into one word in memory order and leaves the unused bytes zero.
// Longer strings are cut, so a text of more than four characters needs further words. A text of
// exactly four is followed by a zero word: "abcd" takes two words where "ab" takes one.
uint32_t text_word(const char *four) {
    uint32_t w = 0;
    std::memcpy(&w, four, std::min<size_t>(4, std::strlen(four)));
    return w;
}

// ---- points, texts, boxes ----

TEST(DrawingPrimitives, PointTextAndBoxItems) {
    // Powers of e make the logarithms whole numbers: ln e is 1 and ln e*e is 2. Any last-bit error
    // of the double logarithm is lost when the result is rounded to float.
    const double e = std::exp(1.0);
    rangeinfo box;
    box.xmin = 0;
    box.ymin = 0;
    box.xmax = 1;
    box.ymax = 2;
    // Under a logarithmic x axis this box runs from ln 1 = 0 to ln e*e = 2, which is the full
    // width of the framed window; its y range 0 .. 4 is already the full height.
    rangeinfo logbox;
    logbox.xmin = 1;
    logbox.xmax = e * e;
    logbox.ymin = 0;
    logbox.ymax = 4;
    // The first word of an item holds the number of argument words in its upper half and the
    // opcode in its lower half: 0x00020004 is a move with two arguments. The point (1, 2) gives u
    // = 1 / 2 and v = 2 / 4.
    const words move_half = {0x00020004, f(0.5), f(0.5)};
    struct point_case {
        const char *name;
        std::function<void(drawing &)> draw;
        words expected;
    };
    const point_case cases[] = {
        {"move_to", [](drawing &d) { d.move_to(1, 2); }, move_half},
        {"move_to_point",
         [](drawing &d) {
             d.move_to_point({1, 2});
         },
         move_half},
        {"draw_to", [](drawing &d) { d.draw_to(0.5, 1); }, {0x00020006, f(0.25), f(0.25)}},
        {"line", [](drawing &d) { d.line(0, 0, 2, 4); }, {0x00040008, f(0), f(0), f(1), f(1)}},
        {"line_points",
         [](drawing &d) {
             d.line_points({2, 4}, {1, 1});
         },
         {0x00040008, f(1), f(1), f(0.5), f(0.25)}},
        {"text_at",
         [](drawing &d) { d.text_at(1, 2, "ab"); },
         {0x00020004, f(0.5), f(0.5), 0x0001001E, text_word("ab")}},
        {"text_at without text", [](drawing &d) { d.text_at(1, 2, nullptr); }, move_half},
        {"text_at_point",
         [](drawing &d) {
             d.text_at_point({1, 2}, "abcd");
         },
         {0x00020004, f(0.5), f(0.5), 0x0002001E, text_word("abcd"), 0}},
        {"text_at_point empty",
         [](drawing &d) {
             // An empty text still moves to its place and writes no print item, just as a null
             // text does. The 3D form differs: text3_at with an empty text writes nothing.
             d.text_at_point({1, 2}, "");
         },
         move_half},
        {"show_text", [](drawing &d) { d.show_text("x"); }, {0x0001001E, text_word("x")}},
        {"show_text without text", [](drawing &d) { d.show_text(nullptr); }, {}},
        {"rect", [&](drawing &d) { d.rect(box); }, {0x0004000A, f(0), f(0), f(0.5), f(0.5)}},
        {"rect_fill",
         [&](drawing &d) { d.rect_fill(box); },
         {0x0004000C, f(0), f(0), f(0.5), f(0.5)}},
        {"ellipse", [&](drawing &d) { d.ellipse(box); }, {0x0004000E, f(0), f(0), f(0.5), f(0.5)}},
        {"ellipse_fill",
         [&](drawing &d) { d.ellipse_fill(box); },
         {0x00040010, f(0), f(0), f(0.5), f(0.5)}},
        {"arc",
         [&](drawing &d) { d.arc(box, 0.5, 1.5); },
         {0x00060012, f(0), f(0), f(0.5), f(0.5), f(0.5), f(1.5)}},
        {"arc_fill",
         [&](drawing &d) { d.arc_fill(box, 0.5, 1.5); },
         {0x00060014, f(0), f(0), f(0.5), f(0.5), f(0.5), f(1.5)}},
        {"clip_range",
         [&](drawing &d) { d.clip_range(box); },
         {0x0004001F, f(0), f(0), f(0.5), f(0.5)}},
        {"clip_range_log",
         [&](drawing &d) {
             // This call has no flag argument for the axes; it follows the drawing's own log_x.
             // With only x logarithmic the box maps to 0 .. 1 in u through the logarithm and to 0
             // .. 1 in v directly.
             d.log_x = 1;
             d.clip_range_log(logbox);
         },
         {0x0004001F, f(0), f(0), f(1), f(1)}},
        {"move_log", [&](drawing &d) { d.move_log(e, 2, 1); }, move_half},
        {"draw_log_point",
         [&](drawing &d) {
             // The last argument selects the logarithmic axes: 1 for x, 2 for y, 3 for both. Here
             // x = ln 1 = 0 and y = ln e*e = 2, so the point is (0, 2 / 4).
             d.draw_log_point({1, e * e}, 3);
         },
         {0x00020006, f(0), f(0.5)}},
        {"text_log",
         [&](drawing &d) { d.text_log(1, e, "t", 2); },
         {0x00020004, f(0.5), f(0.25), 0x0001001E, text_word("t")}},
        {"line_log",
         [&](drawing &d) {
             // Only x goes through the logarithm, so the first y stays at e and is written as e /
             // 4, while the x values 1 and 2 become 0.5 and 1.
             d.line_log({e, e}, {e * e, 4}, 1);
         },
         {0x00040008, f(0.5), f(e / 4), f(1), f(1)}},
        {"line_log_xy",
         [&](drawing &d) { d.line_log_xy(1, e, 2, 1, 2); },
         {0x00040008, f(0.5), f(0.25), f(1), f(0)}},
        {"rect_log",
         [&](drawing &d) {
             // The upper corner is (ln e^2, ln e^4) = (2, 4), the far corner of the window, so the
             // rectangle fills the frame.
             d.rect_log({1, 1}, {e * e, e * e * e * e}, 3);
         },
         {0x0004000A, f(0), f(0), f(1), f(1)}},
        {"put_move is not mapped",
         [](drawing &d) {
             d.put_move({0.3, 0.7});
         },
         {0x00020004, f(0.3), f(0.7)}},
        {"put_text", [](drawing &d) { d.put_text("t"); }, {0x0001001E, text_word("t")}},
    };
    for (const point_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh drawing, so that state set by one, such as log_x, cannot reach the
        // next.
        framed d;
        c.draw(d);
        // The whole word stream is compared, so an item written too many fails as well as a wrong
        // argument.
        EXPECT_EQ(d.written(), c.expected);
    }
}

TEST(DrawingPrimitives, PolylinesAndFills) {
    const dpointvector points = points_of({{0, 0}, {1, 2}, {2, 4}});
    // The lengths differ on purpose: the pairwise forms must stop after the two points that both
    // vectors have.
    const dvector x = values_of({0, 1, 2}), y = values_of({4, 0});
    struct poly_case {
        const char *name;
        std::function<void(drawing &)> draw;
        words expected;
    };
    // Ranges count points from 1. The range that starts at point 2 asks for more than the three
    // points there are and ends at the last one, giving two points, or four argument words.
    const poly_case cases[] = {
        {"polyline",
         [&](drawing &d) { d.polyline(points); },
         {0x00060016, f(0), f(0), f(0.5), f(0.5), f(1), f(1)}},
        {"polyline_range clipped to the vector",
         [&](drawing &d) { d.polyline_range(points, 2, 5); },
         {0x00040016, f(0.5), f(0.5), f(1), f(1)}},
        {"polyline_range of nothing", [&](drawing &d) { d.polyline_range(points, 3, 0); }, {}},
        {"polyline_xy to the shorter vector",
         [&](drawing &d) { d.polyline_xy(x, y); },
         {0x00040016, f(0), f(1), f(0.5), f(0)}},
        {"polyline_xy_log",
         [&](drawing &d) {
             // Flag 2 takes the logarithm of y only: ln 1 = 0 and ln e^4 = 4 span the window's
             // height, while x = 1, 2 is mapped directly to 0.5 and 1.
             d.polyline_xy_log(values_of({1, 2}), values_of({1, std::exp(4.0)}), 2);
         },
         {0x00040016, f(0.5), f(0), f(1), f(1)}},
        {"polyfill",
         [&](drawing &d) { d.polyfill(points); },
         {0x00060018, f(0), f(0), f(0.5), f(0.5), f(1), f(1)}},
        {"polyfill_xy",
         [&](drawing &d) { d.polyfill_xy(x, y); },
         {0x00040018, f(0), f(1), f(0.5), f(0)}},
        {"triangle, not closed",
         [&](drawing &d) {
             // Three points make six argument words. The first point is not repeated here, unlike
             // in the cell outlines of fill_triangle, which write four points for a triangle.
             d.triangle({0, 0}, {2, 0}, {0, 4});
         },
         {0x00060016, f(0), f(0), f(1), f(0), f(0), f(1)}},
        {"triangle_fill",
         [&](drawing &d) {
             d.triangle_fill({0, 0}, {2, 0}, {0, 4});
         },
         {0x00060018, f(0), f(0), f(1), f(0), f(0), f(1)}},
        {"empty polyline", [&](drawing &d) { d.polyline(dpointvector()); }, {}},
    };
    for (const poly_case &c : cases) {
        SCOPED_TRACE(c.name);
        framed d;
        c.draw(d);
        EXPECT_EQ(d.written(), c.expected);
    }
}

// ---- cells ----

TEST(DrawingPrimitives, CellsAreFilledThenOutlined) {
    framed d;
    // The last two arguments are the fill colour and then the outline colour. They appear in the
    // low byte of the two colour items, 9 before the fill and 4 before the outline.
    d.fill_triangle({0, 0}, {2, 0}, {0, 4}, 9, 4);
    // The corners (0, 0), (2, 0), (0, 4) in frame coordinates, with the first one again at the
    // end. The fill and the outline share these eight words.
    const words outline = {f(0), f(0), f(1), f(0), f(0), f(1), f(0), f(0)};
    words expected = {0x00010001, 0x01000009, 0x00080018};
    expected.insert(expected.end(), outline.begin(), outline.end());
    expected.insert(expected.end(), {0x00010001, 0x01000004, 0x00080016});
    expected.insert(expected.end(), outline.begin(), outline.end());
    EXPECT_EQ(d.written(), expected);

    framed same;
    same.fill_triangle_xy(0, 0, 2, 0, 0, 4, 9, 4);
    EXPECT_EQ(same.written(), expected);

    // Quadratic and cubic outlines: every node in order, then the first again.
    framed six;
    // The nodes are x, y pairs in order around the outline, with each mid-side node between its
    // two corners: (1, 0) between (0, 0) and (2, 0), then (1, 2) and (0, 2).
    const double xy6[12] = {0, 0, 1, 0, 2, 0, 1, 2, 0, 4, 0, 2};
    six.fill_polygon6_xy(xy6, 1, 2);
    std::vector<item> items = six.items();
    ASSERT_EQ(opcodes_of(items), (words{DLcolorop, DLpolyfill, DLcolorop, DLpoly}));
    // Six nodes and the first repeated are seven points, so 14 words.
    EXPECT_EQ(items[1].args.size(), 14u);
    EXPECT_EQ(items[1].args, items[3].args);
    // The seventh point wraps round by i % 6 to node 0, which checks the closing point with the
    // same expression as the others.
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(items[1].arg(2 * i), float(xy6[2 * (i % 6)] / 2)) << i;
        EXPECT_EQ(items[1].arg(2 * i + 1), float(xy6[2 * (i % 6) + 1] / 4)) << i;
    }
    framed six_points;
    six_points.fill_polygon6({0, 0}, {1, 0}, {2, 0}, {1, 2}, {0, 4}, {0, 2}, 1, 2);
    EXPECT_EQ(six_points.written(), six.written());

    framed nine;
    double xy9[18];
    dpoint p9[9];
    for (int32_t i = 0; i < 9; ++i) {
        // The semi-axes equal the window's sides, so u is the cosine and v the sine. The angles
        // run to 4 radians, where both are negative: nodes outside the frame are expected as they
        // are, not clipped or dropped.
        p9[i] = {2 * std::cos(i * 0.5), 4 * std::sin(i * 0.5)};
        xy9[2 * i] = p9[i].x;
        xy9[2 * i + 1] = p9[i].y;
    }
    nine.fill_polygon9_xy(xy9, 1, 2);
    items = nine.items();
    ASSERT_EQ(opcodes_of(items), (words{DLcolorop, DLpolyfill, DLcolorop, DLpoly}));
    // Nine nodes and the first repeated make ten points. Word 18 is therefore the x of the closing
    // point and word 16 the x of the ninth node.
    EXPECT_EQ(items[3].args.size(), 20u);
    EXPECT_EQ(items[3].arg(18), items[3].arg(0));
    EXPECT_EQ(items[3].arg(16), float(p9[8].x / 2));
    framed nine_points;
    nine_points.fill_polygon9(p9, 1, 2);
    EXPECT_EQ(nine_points.written(), nine.written());
}

TEST(DrawingPrimitives, TriangleEdgesStrokeOnlyTheFlaggedEdges) {
    const dpoint p1{0, 0}, p2{2, 0}, p3{0, 4};
    const words e23 = {0x00040008, f(1), f(0), f(0), f(1)};
    const words e31 = {0x00040008, f(0), f(1), f(0), f(0)};
    const words e12 = {0x00040008, f(0), f(0), f(1), f(0)};
    struct edge_case {
        // Bit 1 stands for the edge from p1 to p2, bit 2 for p3 to p1 and bit 4 for p2 to p3. The
        // lines come out in the order 2-3, 3-1, 1-2 whatever the flags: 5 = 4 + 1 gives 2-3 and
        // then 1-2.
        uint8_t flags;
        std::vector<words> lines;
    };
    const edge_case cases[] = {
        {0, {}}, {7, {e23, e31, e12}}, {5, {e23, e12}}, {2, {e31}}, {1, {e12}}};
    for (const edge_case &c : cases) {
        SCOPED_TRACE(int(c.flags));
        framed d;
        d.fill_triangle_edges(p1, p2, p3, 9, 4, c.flags);
        // The fill is expected for every flag value, with its closed outline of four points.
        words expected = {0x00010001, 0x01000009, 0x00080018, f(0), f(0), f(1),
                          f(0),       f(0),       f(1),       f(0), f(0)};
        // The line colour is set only when at least one edge is stroked, so flags of 0 leave
        // nothing after the fill.
        if (c.flags) expected.insert(expected.end(), {0x00010001, 0x01000004});
        for (const words &line : c.lines)
            expected.insert(expected.end(), line.begin(), line.end());
        EXPECT_EQ(d.written(), expected);
    }
}

// ---- colour bands ----

// The bands of levels 1, 2, 3 over the triangle (0,0), (1,0), (0,1).
struct band_picture {
    // The style is declared before the drawing that is given its address, so it is built first and
    // destroyed last.
    plotstyle style;
    unit_framed d;
    std::vector<item> items;

    band_picture(double a1, double a2, double a3, bool keep_below) {
        build_palettes();
        style.init(0);
        d.set_style(&style);
        // Three levels bound two bands, and colours are asked for as band 1 or 2 of 2. Values
        // under level 1 are painted as band 1 unless keep_below is set; values over level 3 are
        // not painted at all.
        d.fill_triangle_bands({0, 0}, {1, 0}, {0, 1}, a1, a2, a3, values_of({1, 2, 3}), keep_below);
        items = d.items();
    }
};

TEST(DrawingBands, BelowAboveAndAcrossOneLevel) {
    band_picture below(0.1, 0.2, 0.3, false);
    ASSERT_EQ(opcodes_of(below.items), (words{DLcolorop, DLtxcolor, DLpolyfill}));
    uint32_t band1 = uint32_t(below.style.contour_color(1, 2));
    uint32_t band2 = uint32_t(below.style.contour_color(2, 2));
    EXPECT_EQ(below.items[0].args[0] & 0xff, band1);
    EXPECT_EQ(below.items[1].args[0], band1);
    // A triangle that no level cuts is written as its three corners. The parts of a cut triangle
    // repeat their first point at the end.
    EXPECT_EQ(below.items[2].args, (words{f(0), f(0), f(1), f(0), f(0), f(1)}));

    // The same triangle as above, now with keep_below: the region under the first level is left as
    // it was, so not even a colour item appears.
    EXPECT_TRUE(band_picture(0.1, 0.2, 0.3, true).items.empty());
    EXPECT_TRUE(band_picture(4, 5, 6, false).items.empty());

    // One level crossed: the part above in band 2, the part below in band 1.
    band_picture across(1.5, 2.5, 1.5, false);
    ASSERT_EQ(opcodes_of(across.items),
              (words{DLcolorop, DLtxcolor, DLpolyfill, DLcolorop, DLtxcolor, DLpolyfill}));
    EXPECT_EQ(across.items[1].args[0], band2);
    EXPECT_EQ(across.items[2].args,
              (words{f(0.5), f(0), f(1), f(0), f(0.5), f(0.5), f(0.5), f(0)}));
    EXPECT_EQ(across.items[4].args[0], band1);
    EXPECT_EQ(across.items[5].args,
              (words{f(0), f(0), f(0.5), f(0), f(0.5), f(0.5), f(0), f(1), f(0), f(0)}));

    // No levels, nothing to paint.
    unit_framed none;
    none.fill_triangle_bands({0, 0}, {1, 0}, {0, 1}, 1, 2, 3, dvector(), false);
    EXPECT_TRUE(none.items().empty());
}

// Even-odd test: counts the polygon's edges that cross the horizontal ray to the right of the
// point. The comparison of yi and yj skips level edges, so the division is never by zero, and a
// repeated closing point adds an edge of no length that is skipped too. Closed and open polygons
// therefore both work.
bool inside(const std::vector<spoint> &polygon, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
        double xi = polygon[i].x, yi = polygon[i].y, xj = polygon[j].x, yj = polygon[j].y;
        if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) in = !in;
    }
    return in;
}

// For random triangles and levels, every point of the triangle below the top level lies in
// exactly one band polygon, painted in the colour of its band; the part above lies in none.
TEST(DrawingBands, BandsCoverThePartBelowTheTopLevelExactlyOnce) {
    build_palettes();
    plotstyle style;
    style.init(0);
    // A fixed seed, so that the trial number in a failure message leads back to the same triangle
    // when the test is run again.
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1), value(0, 10);
    int32_t checked = 0;
    for (int32_t trial = 0; trial < 300; ++trial) {
        dpoint p[3];
        for (dpoint &q : p)
            q = {unit(random), unit(random)};
        // Twice the signed area. Slivers are left out, since too little of them would remain once
        // the points near edges and levels are skipped.
        double area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
        if (std::fabs(area) < 0.05) continue;
        double a[3] = {value(random), value(random), value(random)};
        int32_t n = 1 + int32_t(random() % 6);
        std::vector<double> levels;
        // Draws levels until n of them lie more than 0.3 apart. It must end: five levels rule out
        // at most 5 * 0.6 = 3 of the range of 10. The spacing leaves a stretch of at least 0.1 to
        // sample between neighbours after 0.1 is skipped beside each.
        while (int32_t(levels.size()) < n) {
            double l = value(random);
            bool apart = true;
            for (double m : levels)
                apart = apart && std::fabs(l - m) > 0.3;
            if (apart) levels.push_back(l);
        }
        std::sort(levels.begin(), levels.end());
        dvector level_vector;
        level_vector.create(0, n);
        for (double l : levels)
            level_vector.append(l);
        bool keep_below = random() % 2;

        unit_framed d;
        d.set_style(&style);
        d.fill_triangle_bands(p[0], p[1], p[2], a[0], a[1], a[2], level_vector, keep_below);
        struct band {
            uint32_t colour;
            std::vector<spoint> polygon;
        };
        std::vector<band> bands;
        // A fill item does not carry its colour, so the latest colour item before it is remembered
        // while the items are walked in order.
        uint32_t colour = 0;
        for (const item &it : d.items()) {
            if (it.opcode == DLcolorop) colour = it.args[0] & 0xff;
            if (it.opcode != DLpolyfill) continue;
            band b{colour, {}};
            for (size_t k = 0; k + 1 < it.args.size(); k += 2)
                b.polygon.push_back({it.arg(k), it.arg(k + 1)});
            bands.push_back(b);
        }

        for (int32_t s = 0; s < 60; ++s) {
            double u = unit(random), v = unit(random);
            // Folds the unit square onto the half where u + v <= 1, so no sample is wasted: (0.8,
            // 0.6) becomes (0.2, 0.4).
            if (u + v > 1) {
                u = 1 - u;
                v = 1 - v;
            }
            double w = 1 - u - v;
            // Points close to a side are skipped, because the polygons are stored as floats and
            // rounding could put such a point on either side of the boundary.
            if (u < 0.01 || v < 0.01 || w < 0.01) continue;
            // The weights w, u, v belong to corners 0, 1, 2. The same weights give the place and
            // the value there, as the value is linear over the triangle.
            double x = w * p[0].x + u * p[1].x + v * p[2].x;
            double y = w * p[0].y + u * p[1].y + v * p[2].y;
            double at = w * a[0] + u * a[1] + v * a[2];
            bool near_level = false;
            for (double l : levels)
                near_level = near_level || std::fabs(at - l) < 0.1;
            if (near_level) continue;
            // With levels 2, 5, 7 a value of 6 gives k = 2, the second of two bands. A value of 8
            // gives k = 3 = n and is expected to be unpainted; a value of 1 gives k = 0, painted
            // as band 1 unless keep_below is set.
            int32_t k = 0; // the band: the last level below the value
            while (k < n && levels[k] < at)
                ++k;
            int32_t expected = (k == n || (k == 0 && keep_below)) ? 0 : 1;
            int32_t count = 0;
            uint32_t found = 0;
            for (const band &b : bands)
                if (inside(b.polygon, x, y)) {
                    ++count;
                    found = b.colour;
                }
            // A count of 0 where 1 is expected is a hole between bands; a count of 2 is an
            // overlap.
            ASSERT_EQ(count, expected) << "trial " << trial << " value " << at;
            if (count == 1) {
                // Points under the lowest level have k = 0 and share the colour of band 1, hence
                // the maximum.
                EXPECT_EQ(found, uint32_t(style.contour_color(std::max(k, 1), n - 1)))
                    << "trial " << trial << " value " << at;
            }
            ++checked;
        }
    }
    // At most 300 * 60 = 18000 points can be tested, and several conditions skip some. This bound
    // keeps the test from passing with hardly any checked.
    EXPECT_GT(checked, 5000);
}

// ---- curves ----

TEST(DrawingCurves, MaskedCurvesRunBetweenTheGaps) {
    framed d;
    dpointvector labels;
    const dvector x = values_of({0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75});
    const dvector y = values_of({0, 0, 0, 0, 0, 0, 0, 0});
    // Flag 1 is an ordinary point and 0 leaves the point out. Flag 3 keeps its point as the last
    // of its run and starts a new run after it: point 6 ends the second polyline at 1.25 / 2 =
    // 0.625, and the third starts at point 7.
    d.curve_masked(x, y, labels, nullptr, flags_of({1, 1, 0, 1, 1, 3, 1, 1}));
    std::vector<item> items = d.items();
    ASSERT_EQ(opcodes_of(items), (words{DLpoly, DLpoly, DLpoly}));
    EXPECT_EQ(items[0].args, (words{f(0), f(0), f(0.125), f(0)}));
    EXPECT_EQ(items[1].args, (words{f(0.375), f(0), f(0.5), f(0), f(0.625), f(0)}));
    EXPECT_EQ(items[2].args, (words{f(0.75), f(0), f(0.875), f(0)}));

    // The same over a point vector; flags missing at the end count as ordinary points, and
    // runs of one point draw nothing.
    framed p;
    dpointvector points;
    for (int32_t i = 1; i <= 8; ++i)
        points.append({x[i], y[i]});
    p.curve_masked_points(points, labels, nullptr, flags_of({1, 1, 0, 1, 1, 3, 1}));
    EXPECT_EQ(p.written(), d.written());
    framed lone;
    // Each run holds a single point: 2 stands between two gaps, 4 ends its own run by flag 3, and
    // 5 and 7 are each cut off by a gap.
    lone.curve_masked_points(points, labels, nullptr, flags_of({0, 1, 0, 3, 1, 0, 1, 0}));
    EXPECT_EQ(lone.items().size(), 0u);

    try {
        // Eight x values against two y values must raise the length error. ADD_FAILURE is reached
        // only when the call returns normally.
        d.curve_masked(x, values_of({0, 0}), labels, nullptr, flags_of({}));
        ADD_FAILURE();
    } catch (const rt_exception &e) {
        EXPECT_EQ(std::string(e.message).rfind("Error: LENGTH ERROR\n", 0), 0u);
    }
    try {
        // The unmasked curve checks the lengths too, unlike polyline_xy, which draws as far as the
        // shorter vector goes.
        d.curve_xy(x, values_of({0}), labels, "a");
        ADD_FAILURE();
    } catch (const rt_exception &e) {
        EXPECT_EQ(std::string(e.message).rfind("Error: LENGTH ERROR\n", 0), 0u);
    }
}

TEST(DrawingCurves, ShortCurvesAndCurvesWithoutLabelsArePolylines) {
    dpointvector labels;
    framed three;
    // Three points with a caption still give one plain polyline, with no gap and no text, and a
    // single point below gives nothing.
    three.curve_points(points_of({{0, 0}, {1, 1}, {2, 2}}), labels, "a");
    EXPECT_EQ(opcodes_of(three.items()), (words{DLpoly}));
    framed one;
    one.curve_points(points_of({{0, 0}}), labels, "a");
    EXPECT_TRUE(one.written().empty());
    framed unlabelled;
    unlabelled.curve_xy(values_of({0, 1, 2, 3, 4}), values_of({0, 1, 0, 1, 0}), labels, "");
    EXPECT_EQ(opcodes_of(unlabelled.items()), (words{DLpoly}));
    EXPECT_TRUE(labels.length() == 0);

    // On log axes the curve goes through the logarithms.
    framed logs;
    logs.log_x = 1;
    // x runs from ln 1 = 0 to ln e^2 = 2, the full width, while y stays linear from 0 to 4. The
    // curve needs no flag argument: it reads log_x from the drawing.
    logs.curve_points(points_of({{1, 0}, {std::exp(2.0), 4}}), labels, nullptr);
    EXPECT_EQ(logs.written(), (words{0x00040016, f(0), f(0), f(1), f(1)}));
}

// A curve along y = 0 from x = 0 to 19 in unit steps, with a caption cell of 2 by 1.
struct labelled_line : framed {
    // The place of the label is appended to the caller's vector, which the tests read back and
    // pass on to a further curve. The seed is set before the curve is drawn because the place
    // depends on it.
    explicit labelled_line(dpointvector &labels, const char *label = "L", uint32_t seed = 1) {
        set_window_xy(0, -10, 20, 10, false);
        // The cell is set directly instead of by a caption. Two units of x are one cell, so the
        // points stand half a cell apart and the checks divide distances in x by 2.
        char_width = 2;
        char_height = 1;
        set_label_seed(seed);
        dpointvector points;
        for (int32_t i = 0; i < 20; ++i)
            points.append({double(i), 0});
        labelled_curve(points, labels, label);
    }
};

TEST(DrawingCurves, LabelSitsInAGapOfTheCurve) {
    dpointvector labels;
    labelled_line d(labels);
    std::vector<item> items = d.items();
    // The two parts of the curve, then a line from each of them towards the label, then the
    // centred text at its place.
    ASSERT_EQ(opcodes_of(items),
              (words{DLpoly, DLpoly, DLline, DLline, DLtxcenter, DLmove, DLprint}));
    ASSERT_EQ(labels.length(), 1);
    const dpoint m = labels[1];
    // The gap: the first part ends at P(k), the second starts at P(l), the first point at
    // least a cell from P(k); the label's centre lies between them.
    double end_k = items[0].arg(items[0].args.size() - 2) * 20.0;
    double start_l = items[1].arg(0) * 20.0;
    // The gap is at least one cell and no wider than needed: the point before P(l), one unit
    // nearer, would be less than a cell away. If the first part ends at 8, the second starts at
    // 10, since (10 - 8) / 2 = 1 and (9 - 8) / 2 = 0.5.
    EXPECT_GE((start_l - end_k) / 2, 1);
    EXPECT_LT((start_l - 1 - end_k) / 2, 1);
    EXPECT_GT(m.x, end_k);
    EXPECT_LT(m.x, start_l);
    EXPECT_EQ(m.y, 0);
    // The curve runs on from both sides to within half a cell of the label's centre.
    EXPECT_EQ(items[2].arg(0) * 20.0, end_k);
    // The slack of 1e-6 allows for the line's end having been rounded to float.
    EXPECT_LE(std::fabs(items[2].arg(2) * 20.0 - m.x) / 2, 0.5 + 1e-6);
    EXPECT_EQ(items[3].arg(2) * 20.0, start_l);
    EXPECT_LE(std::fabs(items[3].arg(0) * 20.0 - m.x) / 2, 0.5 + 1e-6);
    EXPECT_EQ(items[4].args, (words{f(0.5), f(0.5)}));
    EXPECT_EQ(items[5].arg(0), float(m.x / 20));
    EXPECT_EQ(items[6].args, (words{text_word("L")}));

    // A second curve that lies within two cells of that label everywhere goes without one.
    framed crowded;
    crowded.set_window_xy(0, -10, 20, 10, false);
    crowded.char_width = 2;
    crowded.char_height = 1;
    dpointvector near;
    // The points reach from 1 to the left of the label to 0.9 to its right, at most half a cell,
    // and lie half a cell above it. No point is far enough from the recorded label to take
    // another.
    for (int32_t i = 0; i < 20; ++i)
        near.append({m.x + 0.1 * (i - 10), 0.5});
    crowded.labelled_curve(near, labels, "M");
    EXPECT_EQ(opcodes_of(crowded.items()), (words{DLpoly}));
    EXPECT_EQ(labels.length(), 1);
}

TEST(DrawingCurves, LabelPlacesRepeatWithTheSeed) {
    // A labelled contour: several curves sharing one label record.
    auto contour = [](uint32_t seed) {
        framed d;
        d.set_window_xy(-2, -2, 2, 2, false);
        d.char_width = 0.1;
        d.char_height = 0.1;
        d.set_label_seed(seed);
        dpointvector labels;
        for (int32_t ring = 1; ring <= 4; ++ring) {
            dpointvector points;
            for (int32_t i = 0; i <= 200; ++i)
                points.append(
                    {0.4 * ring * std::cos(i * pi / 100), 0.4 * ring * std::sin(i * pi / 100)});
            d.labelled_curve(points, labels, "a");
        }
        return d.written();
    };
    EXPECT_EQ(contour(5), contour(5));
    // One other seed might happen to choose the same places, so it is enough that one of four
    // gives a different picture.
    bool differs = false;
    for (uint32_t seed = 6; seed < 10; ++seed)
        differs = differs || contour(seed) != contour(5);
    EXPECT_TRUE(differs);
}

// Before any caption sets the cell it is 0, and every distance in cells is infinite: the
// label still goes in, and the gap closes in its ten steps.
TEST(DrawingCurves, LabelWithoutACaptionCellEnds) {
    dpointvector labels;
    framed d;
    d.set_window_xy(0, -10, 20, 10, false);
    dpointvector points;
    for (int32_t i = 0; i < 20; ++i)
        points.append({double(i), 0});
    d.labelled_curve(points, labels, "L");
    std::vector<item> items = d.items();
    EXPECT_EQ(items.back().opcode, uint32_t(DLprint));
    EXPECT_EQ(labels.length(), 1);
}

// ---- points that do not exist ----

TEST(DrawingPrimitives, PointsThatDoNotExistAreNeverWritten) {
    struct missing_case {
        const char *name;
        std::function<void(drawing &)> draw;
        std::vector<words> polys; // the point counts of the DLpoly items, or other opcodes
        // This list is compared with all the items written, so it also shows that nothing else was
        // drawn; polys holds the full arguments of the polylines alone.
        words opcodes;
    };
    const missing_case cases[] = {
        {"polyline breaks at a NaN",
         [](drawing &d) {
             // The third point splits the line into points 1 and 2 and points 4 and 5. No segment
             // bridges the hole.
             d.polyline(points_of({{0, 0}, {1, 1}, {nan, 1}, {2, 2}, {2, 4}}));
         },
         {{f(0), f(0), f(0.5), f(0.25)}, {f(1), f(0.5), f(1), f(1)}},
         {DLpoly, DLpoly}},
        {"a lone point before a break is dropped",
         [](drawing &d) {
             // The infinite second point leaves (0, 0) as a run of one, which cannot be drawn;
             // only the run after it remains.
             d.polyline(points_of({{0, 0}, {inf, 1}, {2, 2}, {2, 4}}));
         },
         {{f(1), f(0.5), f(1), f(1)}},
         {DLpoly}},
        {"a point too far for a float",
         [](drawing &d) {
             // 1e300 is finite as a double, but its u of 5e299 is far beyond the float range, so
             // the point is treated as missing. Being the last, it only shortens the line.
             d.polyline(points_of({{0, 0}, {1, 1}, {2, 2}, {1e300, 0}}));
         },
         {{f(0), f(0), f(0.5), f(0.25), f(1), f(0.5)}},
         {DLpoly}},
        {"log of a bound that is not positive",
         [](drawing &d) {
             // ln 0 and ln -1 do not exist, so the last two points go. The first two have x = ln 1
             // = 0 and y mapped directly to 0 and 0.25.
             d.polyline_log(points_of({{1, 0}, {1, 1}, {0, 1}, {-1, 2}}), 1);
         },
         {{f(0), f(0), f(0), f(0.25)}},
         {DLpoly}},
        {"fill with a hole is left out",
         [](drawing &d) {
             // A fill cannot be split into runs as a line can: without the missing corner it would
             // cover another area, so nothing is written.
             d.polyfill(points_of({{0, 0}, {1, nan}, {2, 2}}));
         },
         {},
         {}},
        {"cell with a hole: no fill, the outline broken at the hole",
         [](drawing &d) {
             // The outline is (0, 0), the hole, (1, 1) and (0, 0) again. The first run is a lone
             // point and is dropped; the second is the closing side from (1, 1) to (0, 0). Both
             // colour items are still written.
             d.fill_triangle({0, 0}, {nan, 0}, {1, 1}, 1, 2);
         },
         {{f(0.5), f(0.25), f(0), f(0)}},
         {DLcolorop, DLcolorop, DLpoly}},
        {"line", [](drawing &d) { d.line(0, 0, inf, 1); }, {}, {}},
        {"move", [](drawing &d) { d.move_to(nan, 0); }, {}, {}},
        {"text goes with its place", [](drawing &d) { d.text_at(nan, 0, "a"); }, {}, {}},
        {"raw move",
         [](drawing &d) {
             // The raw form skips the mapping but not the check: 1e40 exceeds the largest float,
             // about 3.4e38.
             d.put_move({1e40, 0});
         },
         {},
         {}},
        {"rect",
         [](drawing &d) {
             rangeinfo r;
             // One missing side is enough to drop the whole rectangle.
             r.xmax = nan;
             d.rect(r);
         },
         {},
         {}},
        {"curve breaks too",
         [](drawing &d) {
             dpointvector labels;
             // The third point has no x, which leaves two runs of two points. A caption is given,
             // but neither run carries one.
             d.curve_xy(values_of({0, 1, nan, 1, 2}), values_of({0, 1, 1, 2, 4}), labels, "a");
         },
         {{f(0), f(0), f(0.5), f(0.25)}, {f(0.5), f(0.5), f(1), f(1)}},
         {DLpoly, DLpoly}},
        {"arrow",
         [](drawing &d) {
             // The missing component takes away the shaft and both barbs, not only the end that
             // depends on it.
             d.arrow({0, 0}, nan, 1, 0.1);
         },
         {},
         {}},
    };
    for (const missing_case &c : cases) {
        SCOPED_TRACE(c.name);
        framed d;
        c.draw(d);
        std::vector<item> items = d.items();
        EXPECT_EQ(opcodes_of(items), c.opcodes);
        // Counts the polylines met so far. The bound in the loop prevents reading past the
        // expected list, and the final comparison catches polylines that were expected but did not
        // come.
        size_t poly = 0;
        for (const item &it : items)
            if (it.opcode == DLpoly && poly < c.polys.size()) {
                EXPECT_EQ(it.args, c.polys[poly++]);
            }
        EXPECT_EQ(poly, c.polys.size());
    }

    // A 3D polyline moves again after a point that does not exist.
    unit_framed d;
    dpoint3vector points;
    for (dpoint3 p : {dpoint3{0, 0, 0}, dpoint3{0.5, 0, 0}, dpoint3{nan, 0, 0}, dpoint3{1, 1, 0},
                      dpoint3{0, 1, 0}})
        points.append(p);
    d.polyline3(points);
    EXPECT_EQ(opcodes_of(d.items()), (words{DLmove, DLdraw, DLmove, DLdraw}));
}

// ---- arrows and arcs ----

TEST(DrawingPrimitives, ArrowHeadsAreShapedInTheFrame) {
    unit_framed d;
    // The last argument is the head's length as a share of the shaft: 0.25 * 0.4 = 0.1. The shaft
    // comes first, then a line from the tip for each barb.
    d.arrow_to({0.5, 0.5}, {0.5, 0.9}, 0.25);
    std::vector<item> items = d.items();
    ASSERT_EQ(opcodes_of(items), (words{DLline, DLline, DLline}));
    EXPECT_EQ(items[0].args, (words{f(0.5), f(0.5), f(0.5), f(0.9)}));
    // h = (0, 0.1): barbs at Q - (-0.0333, 0.0943) and Q - (0.0333, 0.0943).
    EXPECT_EQ(items[1].arg(0), 0.5f);
    EXPECT_EQ(items[1].arg(1), 0.9f);
    // The check allows only a few units in the last place, so the barb factors really are 0.333
    // across and 0.943 along the shaft; an exact third, 0.03333, would fail.
    EXPECT_FLOAT_EQ(items[1].arg(2), 0.5 + 0.0333);
    EXPECT_FLOAT_EQ(items[1].arg(3), 0.9 - 0.0943);
    EXPECT_FLOAT_EQ(items[2].arg(2), 0.5 - 0.0333);
    EXPECT_FLOAT_EQ(items[2].arg(3), 0.9 - 0.0943);

    unit_framed same;
    // This form takes the shaft as a displacement: (0, 0.4) from (0.5, 0.5) is the arrow to (0.5,
    // 0.9) above.
    same.arrow({0.5, 0.5}, 0, 0.4, 0.25);
    EXPECT_EQ(load_words(*same.current), load_words(*d.current));
}

// Counts the chords of an unrotated arc that starts at angle 0, so the start point (a, 0) fits the
// semi-axes passed.
int32_t lines_of(double sweep, double limit, double a = 1, double b = 1) {
    unit_framed d;
    d.arc_chords({a, 0}, a, b, 0, sweep, limit, 0);
    int32_t n = 0;
    for (const item &it : d.items())
        n += it.opcode == DLline;
    return n;
}

TEST(DrawingArcs, ChordCounts) {
    // A full turn takes 36 chords of 10 degrees. Half a radian would need only 3 at that step but
    // takes 5, and the direction of the sweep does not matter.
    EXPECT_EQ(lines_of(2 * pi, 100), 36);
    EXPECT_EQ(lines_of(0.5, 100), 5);
    EXPECT_EQ(lines_of(-0.5, 100), 5);
    EXPECT_EQ(lines_of(pi / 2, 0.01), 157); // the chord limit over the smaller semi-axis
    // The step is 0.01 / 0.5 = 0.02 radians, and pi / 2 / 0.02 = 78.5 gives 78, so the count is
    // cut down and not rounded.
    EXPECT_EQ(lines_of(pi / 2, 0.01, 1, 0.5), 78);
    // No sweep, or a semi-axis of zero as in the next line, draws nothing.
    EXPECT_EQ(lines_of(0, 100), 0);
    EXPECT_EQ(lines_of(1, 100, 0, 1), 0);
    EXPECT_EQ(lines_of(1, 0), 100000); // no chord limit to speak of: held at a count
}

// The chords join up and their ends lie on the (rotated) ellipse through the start point,
// up to the chord rule's own error: each chord is the true one lengthened by d / (2 sin d/2).
TEST(DrawingArcs, ChordsFollowTheEllipse) {
    std::mt19937 random(5);
    // The sweeps go beyond a full turn of 6.28 in both directions, so arcs that overlap themselves
    // are covered too.
    std::uniform_real_distribution<double> axis(0.05, 0.3), angle(-pi, pi), sweep(-7, 7);
    for (int32_t trial = 0; trial < 100; ++trial) {
        const double a = axis(random), b = axis(random), t0 = angle(random), d = sweep(random);
        const double rho = trial % 3 == 0 ? 0 : angle(random);
        const dpoint centre{0.5, 0.5};
        // The point at parameter t on the ellipse, first in its own axes, then turned by rho and
        // moved to the centre. It supplies both the start point and the expected chord ends.
        auto on_ellipse = [&](double t) {
            double x = a * std::cos(t), y = b * std::sin(t);
            return dpoint{centre.x + x * std::cos(rho) - y * std::sin(rho),
                          centre.y + y * std::cos(rho) + x * std::sin(rho)};
        };
        unit_framed pic;
        // A chord limit of 1 over a semi-axis of at most 0.3 allows steps above 3 radians, so here
        // the sweep alone decides the number of chords.
        pic.arc_chords(on_ellipse(t0), a, b, t0, d, 1, rho);
        std::vector<item> items = pic.items();
        ASSERT_FALSE(items.empty());
        // Each item is one chord and all chords cover equal parameter steps, so the step follows
        // from their number.
        const double step = d / double(items.size());
        // For a full turn in 36 chords the step is 0.1745 and the chords are about 0.13 percent
        // too long. With a larger semi-axis of 0.3 that allows an error of about 0.00076.
        const double stretch = std::fabs(step) / (2 * std::sin(std::fabs(step) / 2)) - 1;
        const double tolerance = stretch * 2 * std::max(a, b) + 1e-6;
        for (size_t i = 0; i < items.size(); ++i) {
            dpoint end = on_ellipse(t0 + double(i + 1) * step);
            EXPECT_NEAR(items[i].arg(2), end.x, tolerance) << trial;
            EXPECT_NEAR(items[i].arg(3), end.y, tolerance) << trial;
            if (i > 0) {
                // The words themselves are compared, so each chord starts at exactly the float
                // point where the last one ended.
                EXPECT_EQ(items[i].args[0], items[i - 1].args[2]);
                EXPECT_EQ(items[i].args[1], items[i - 1].args[3]);
            }
        }
    }
}

TEST(DrawingArcs, ArcsIn3D) {
    unit_framed d;
    d.arc3({0.75, 0.5}, 0, 0.25, 0.25, 0, 2 * pi);
    std::vector<item> items = d.items();
    // One move to the start and 36 draws. The arc starts at the right end of a circle of radius
    // 0.25, so its centre is (0.5, 0.5).
    ASSERT_EQ(items.size(), 37u);
    EXPECT_EQ(items[0].opcode, uint32_t(DLmove));
    EXPECT_EQ(items[0].args, (words{f(0.75), f(0.5)}));
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_EQ(items[i].opcode, uint32_t(DLdraw));
    // The end misses the start by the chords' slight excess length, about 0.0013 * 0.5 = 0.0006,
    // which is within the tolerance.
    EXPECT_NEAR(items.back().arg(0), 0.75, 1e-3);

    unit_framed none;
    // The first call has a semi-axis of zero and the second a sweep of zero. Neither may leave
    // even the opening move behind.
    none.arc3({0.75, 0.5}, 0, 0, 0.25, 0, 1);
    none.arc3_clipped({0.75, 0.5}, 0, 0.25, 0.25, 0, 0, rangeinfo());
    EXPECT_TRUE(none.items().empty());

    // Clipped to the upper half: only chords there are drawn, and they stay in it.
    rangeinfo upper;
    upper.xmin = 0;
    upper.xmax = 1;
    upper.ymin = 0.5;
    upper.ymax = 1;
    unit_framed clipped;
    clipped.arc3_clipped({0.75, 0.5}, 0, 0.25, 0.25, 0, 2 * pi, upper);
    items = clipped.items();
    // Half of the 36 chords lie above the centre, and the two places where the circle crosses the
    // boundary may add one each. The clipped form writes separate lines, since its pieces need not
    // join up.
    EXPECT_GE(items.size(), 18u);
    EXPECT_LE(items.size(), 20u);
    for (const item &it : items) {
        EXPECT_EQ(it.opcode, uint32_t(DLline));
        EXPECT_GE(it.arg(1), 0.5f);
        EXPECT_GE(it.arg(3), 0.5f);
    }
}

// ---- 3D forms ----

TEST(DrawingPrimitives, ThreeDimensionalForms) {
    const dvector x = values_of({0, 0.5, 1}), y = values_of({0, 0.25, 0.5}),
                  z = values_of({0, 0, 0});
    // Serves as the y or the z vector beside an x of three. The 3D polylines then draw nothing,
    // where the plane polyline_xy goes on to the shorter length.
    const dvector shorter = values_of({0, 0.5});
    dpoint3vector one;
    one.append({0, 0, 0});
    bstring caption;
    caption.assign("c");
    struct form_case {
        const char *name;
        std::function<void(drawing &)> draw;
        words expected;
    };
    const form_case cases[] = {
        {"move3",
         [](drawing &d) {
             d.move3({0.5, 0.25, 0});
         },
         {0x00020004, f(0.5), f(0.25)}},
        {"draw3_xyz", [](drawing &d) { d.draw3_xyz(0.5, 0.25, 0); }, {0x00020006, f(0.5), f(0.25)}},
        {"line3",
         [](drawing &d) {
             d.line3({0, 0, 0}, {1, 0.5, 0});
         },
         {0x00040008, f(0), f(0), f(1), f(0.5)}},
        {"line3_at_z",
         [](drawing &d) {
             d.line3_at_z({0, 0}, {1, 0.5}, 0);
         },
         {0x00040008, f(0), f(0), f(1), f(0.5)}},
        {"polyline3_xy_z",
         [&](drawing &d) { d.polyline3_xy_z(x, y, 0); },
         {0x00020004, f(0), f(0), 0x00020006, f(0.5), f(0.25), 0x00020006, f(1), f(0.5)}},
        {"polyline3_xyz",
         [&](drawing &d) { d.polyline3_xyz(x, y, z); },
         {0x00020004, f(0), f(0), 0x00020006, f(0.5), f(0.25), 0x00020006, f(1), f(0.5)}},
        {"polyline3_points_z",
         [&](drawing &d) {
             d.polyline3_points_z(points_of({{0, 0}, {1, 1}}), 0);
         },
         {0x00020004, f(0), f(0), 0x00020006, f(1), f(1)}},
        {"one point", [&](drawing &d) { d.polyline3(one); }, {}},
        {"y shorter than x", [&](drawing &d) { d.polyline3_xy_z(x, shorter, 0); }, {}},
        {"z shorter than x", [&](drawing &d) { d.polyline3_xyz(x, y, shorter); }, {}},
        {"rect3",
         [](drawing &d) {
             d.rect3({0, 0, 0}, {1, 0.5, 0});
         },
         {0x0004000A, f(0), f(0), f(1), f(0.5)}},
        {"rect3_fill",
         [](drawing &d) {
             d.rect3_fill({0, 0, 0}, {1, 0.5, 0});
         },
         {0x0004000C, f(0), f(0), f(1), f(0.5)}},
        {"text3_at",
         [](drawing &d) {
             d.text3_at({1, 0.5, 0}, "t");
         },
         {0x00020004, f(1), f(0.5), 0x0001001E, text_word("t")}},
        {"text3_at empty",
         [](drawing &d) {
             // Without a text not even the move is written, for a C string and for an empty
             // bstring alike.
             d.text3_at({1, 0.5, 0}, "");
         },
         {}},
        {"text3_string",
         [&](drawing &d) {
             d.text3_string({1, 0.5, 0}, caption);
         },
         {0x00020004, f(1), f(0.5), 0x0001001E, text_word("c")}},
        {"text3_string empty",
         [](drawing &d) {
             d.text3_string({1, 0.5, 0}, bstring());
         },
         {}},
        {"line3_log",
         [](drawing &d) {
             // x goes from ln 1 = 0 to ln e = 1, while y keeps 1 and 0.5, so flags of 5 leave y
             // linear. What they do to z cannot show, because the depth is not written.
             d.line3_log({1, 1, 1}, {std::exp(1.0), 0.5, 1}, 5);
         },
         {0x00040008, f(0), f(1), f(1), f(0.5)}},
        {"line3_log_at_z",
         [](drawing &d) {
             d.line3_log_at_z({1, 1}, {std::exp(1.0), 0.5}, 0, 1);
         },
         {0x00040008, f(0), f(1), f(1), f(0.5)}},
        {"move3_log",
         [](drawing &d) {
             // Flag 2 acts on y only: ln of exp(0.5) is 0.5. x stays 1, and z may be 0 although it
             // has no logarithm.
             d.move3_log({1, std::exp(0.5), 0}, 2);
         },
         {0x00020004, f(1), f(0.5)}},
        {"draw3_log",
         [](drawing &d) {
             d.draw3_log({1, 1, 0}, 1);
         },
         {0x00020006, f(0), f(1)}},
    };
    for (const form_case &c : cases) {
        SCOPED_TRACE(c.name);
        unit_framed d;
        c.draw(d);
        EXPECT_EQ(load_words(*d.current), c.expected);
    }
}

} // namespace
