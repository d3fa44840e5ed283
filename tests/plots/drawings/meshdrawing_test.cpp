// Pictures of domains and meshes: which edges and sides are drawn, in which colours, with
// which axes, and the words they leave in the display list.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "domain/domaintest.h"
#include "graphics/drawing.h"
#include "graphics/plotstyle.h"
#include "graphics/recordingdrawing.h"
#include "plots/drawings/meshdrawing.h"
#include "plots/drawings/plotaxes.h"
#include "plots/drawings/plotdomainviews.h"
#include "plots/plotfixture.h"

using domaintest::plane_domain;

namespace {

// The points of a recorded "line_points (x,y) (x,y)" call.
bool line_ends(const std::string &call, dpoint &p, dpoint &q) {
    // sscanf returns the number of fields it filled, so 4 means that both points were read; a call
    // of another form gives fewer and the result is false.
    return sscanf(call.c_str(), "line_points (%lf,%lf) (%lf,%lf)", &p.x, &p.y, &q.x, &q.y) == 4;
}

std::vector<std::string> recorded(const recording_drawing &picture, const char *word) {
    std::vector<std::string> found;
    // The space ends the word, so a longer call name with the same beginning does not match. A
    // call without arguments, such as "swap", is not found this way either.
    const std::string prefix = std::string(word) + " ";
    for (const std::string &call : picture.calls)
        if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
    return found;
}

// Two unit squares side by side, regions 1 (left) and 2 (right), sharing the edge x = 1.
struct two_squares {
    plane_domain p;
    // Signed number of the edge x = 1 as the left square uses it, running from (1,0) to (1,1).
    int32_t shared = 0;
    two_squares() {
        const int32_t a = p.joint(0, 0), b = p.joint(1, 0), c = p.joint(1, 1), d = p.joint(0, 1);
        const int32_t e = p.joint(2, 0), f = p.joint(2, 1);
        const int32_t left[4] = {p.line(a, b), p.line(b, c), p.line(c, d), p.line(d, a)};
        // The right square reuses the left one's edge with a minus sign because its loop runs that
        // edge backwards, from (1,1) to (1,0). The domain therefore has seven edges, not eight.
        const int32_t right[4] = {p.line(b, e), p.line(e, f), p.line(f, c), -left[1]};
        shared = left[1];
        for (const int32_t *edges : {left, right}) {
            const int32_t loop = p.d.loops.new_loop();
            for (int32_t k = 0; k < 4; ++k)
                p.d.loops.add_edge(loop, edges[k]);
            const int32_t r = p.d.regions.new_region(includereg, 0, 1);
            p.d.regions[r].loops.append(loop);
            for (int32_t k = 0; k < 4; ++k) {
                // The first region to use an edge takes left_region and the second takes
                // right_region, so the order of the squares matters: the shared edge ends with 1
                // on its left and 2 on its right. The number may be negative here and must still
                // lead to the same edge record.
                edgerec &edge = p.edge(edges[k]);
                (edge.left_region ? edge.right_region : edge.left_region) = r;
            }
        }
        // The boxes are set by hand and have to agree with the joints above, since the scale
        // expected of show_region follows from them.
        p.d.regions[1].box = dbox{{0, 0, 0}, {1, 1, 0}};
        p.d.regions[2].box = dbox{{1, 0, 0}, {2, 1, 0}};
    }
};

rangeinfo unit_window() {
    // Only the upper corner is set; the expected scales rely on the lower one being (0,0) from the
    // start.
    rangeinfo r;
    r.xmax = r.ymax = 1;
    return r;
}

// A drawing whose frame is the unit square, so that its list holds world coordinates.
struct unit_drawing : drawing {
    unit_drawing() { set_window(unit_window(), false); }
    // The list is read anew at each call, so a count taken after more drawing includes the new
    // items.
    std::vector<plottest::list_item> items() const { return plottest::load_items(current); }
    int32_t count(uint32_t opcode) const { return plottest::count_items(items(), opcode); }
};

lvector colours_of(const coremesh &m) {
    lvector colours;
    // Cells are numbered from 1. The result is a copy: a later change of CELLREG does not reach
    // it, which the zero region test depends on.
    colours.create(m.NCELLS, m.NCELLS);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        colours[c] = m.CELLREG[c];
    return colours;
}

} // namespace

TEST(ShowSegment, EdgeFlagsAndColours) {
    struct row {
        int32_t flags;
        bool force;
        int32_t colour;
        int32_t ink; // -1: nothing drawn
    };
    // Bit 1 of the flags lets the edge appear in domain views and bit 2 replaces its colour by 11.
    // Force stands in for bit 1 only, so flags 2 with force still gives 11 and not 5. Colours of
    // zero or below come out as 0.
    const row rows[] = {
        {1, false, 5, 5},  // drawn in domain views, in its colour
        {0, false, 5, -1}, // not drawn in domain views
        {0, true, 5, 5},   // forced
        {1, false, 0, 0},  // black
        {1, false, -3, 0}, // black
        {3, false, 5, 11}, // gray75
        {2, true, 5, 11},
    };
    for (const row &r : rows) {
        SCOPED_TRACE("flags " + std::to_string(r.flags) + " colour " + std::to_string(r.colour));
        plane_domain p;
        const int32_t e = p.line(p.joint(0, 0), p.joint(1, 2));
        p.edge(e).flags = r.flags;
        recording_drawing picture;
        plot::show_segment(p.d, picture, e, r.colour, r.force);
        if (r.ink < 0) {
            // An edge that is left out must not leave a colour change behind either.
            EXPECT_TRUE(picture.calls.empty());
            continue;
        }
        EXPECT_EQ(picture.calls, (std::vector<std::string>{"set_color " + std::to_string(r.ink),
                                                           "line_points (0,0) (1,2)"}));
    }
}

TEST(ShowSegment, ArcsByShortChordsAlongTheCircle) {
    plane_domain p;
    const double r = 2;
    // The arc goes from (5,1) to (3,3) about (3,1), a quarter turn of radius 2.
    const int32_t a = p.joint(3 + r, 1), b = p.joint(3, 1 + r);
    const int32_t e = p.centre_arc(a, b, dpoint{3, 1});
    recording_drawing picture;
    // The sign gives only the direction of use, so show_segment gets the plain edge number.
    plot::show_segment(p.d, picture, std::abs(e), 4, false);
    // With a diameter of 4 a chord is about 0.12 long and turns 0.06 radians, so a quarter turn of
    // 1.571 needs about 26 of them.
    const std::vector<std::string> lines = recorded(picture, "line_points");
    // Chords of about 3 % of the circle's diameter over a quarter turn.
    ASSERT_GE(lines.size(), size_t(M_PI / 2 / 0.06));
    dpoint from = p.at(a);
    for (const std::string &call : lines) {
        dpoint s, t;
        ASSERT_TRUE(line_ends(call, s, t));
        // Each chord has to begin where the one before ended, the first at joint a. The tolerance
        // leaves room for the few digits kept in the recorded text.
        EXPECT_NEAR(s.distance(from), 0, 1e-5);
        // The chords are walked by rotation steps: a drawing's accuracy, not the arc's.
        EXPECT_NEAR(t.distance(dpoint{3, 1}), r, 1e-3 * r);
        EXPECT_LE(s.distance(t), 1.01 * 0.03 * 2 * r);
        from = t;
    }
    // After the loop this is the end of the last chord; the small errors of the rotation steps may
    // have added up to 0.002 by then.
    EXPECT_NEAR(from.distance(p.at(b)), 0, 1e-3 * r);
}

TEST(ShowSegment, SplinesByTenChords) {
    plane_domain p;
    const int32_t a = p.joint(0, 0), b = p.joint(4, 0);
    const int32_t e = p.line(a, b);
    edgerec &edge = p.edge(e);
    // The edge is made as a straight line between its joints and then turned into a cubic, so the
    // spline must start and end at the same two points.
    edge.shape = edgeshape::cubic;
    edge.spline.set(dpoint{0, 0}, dpoint{4, 0}, dpoint{0, 0.3}, dpoint{0, -0.2}, 4.2);
    recording_drawing picture;
    plot::show_segment(p.d, picture, e, 4, false);
    const std::vector<std::string> lines = recorded(picture, "line_points");
    ASSERT_EQ(lines.size(), 10u);
    for (size_t k = 0; k < lines.size(); ++k) {
        dpoint s, t;
        ASSERT_TRUE(line_ends(lines[k], s, t));
        // The chords divide the parameter range of 4.2 evenly: the first ends at 0.42 and the last
        // at 4.2, the end of the edge.
        const dpoint want = edge.spline.point_at(4.2 * double(k + 1) / 10);
        EXPECT_NEAR(t.x, want.x, 1e-5);
        EXPECT_NEAR(t.y, want.y, 1e-5);
    }
}

// With a colour per region the shared edge is drawn by both regions, the right one last.
TEST(ShowDomain, RegionColoursAndSharedEdges) {
    two_squares squares;
    recording_drawing picture;
    plot::show_domain(squares.p.d, picture, unit_window(), -1, false);
    const plotstyle &look = picture.look();
    const std::string first = "set_color " + std::to_string(look.contour_color(1, 2));
    const std::string second = "set_color " + std::to_string(look.contour_color(2, 2));
    // Four edges for each of the two regions; the shared one counts twice although the domain has
    // only seven.
    ASSERT_EQ(recorded(picture, "line_points").size(), 8u);
    std::vector<std::string> shared_colours;
    std::string colour;
    // The colour in force is carried along the calls. Both regions draw the shared edge in its
    // stored direction, so one text finds it both times, even though the right loop runs it
    // backwards.
    for (const std::string &call : picture.calls) {
        if (call.rfind("set_color", 0) == 0) colour = call;
        if (call == "line_points (1,0) (1,1)") shared_colours.push_back(colour);
    }
    EXPECT_EQ(shared_colours, (std::vector<std::string>{first, second}));

    recording_drawing black;
    plot::show_domain(squares.p.d, black, unit_window(), 0, false);
    for (const std::string &call : recorded(black, "set_color"))
        EXPECT_EQ(call, "set_color 0");

    // An edge not drawn in domain views is left out unless forced.
    squares.p.edge(squares.shared).flags = 0;
    recording_drawing unforced, forced;
    plot::show_domain(squares.p.d, unforced, unit_window(), 0, false);
    plot::show_domain(squares.p.d, forced, unit_window(), 0, true);
    // Two lines fewer than the forced picture, since the shared edge is missing from both regions.
    EXPECT_EQ(recorded(unforced, "line_points").size(), 6u);
    EXPECT_EQ(recorded(forced, "line_points").size(), 8u);
}

TEST(ShowRegion, ScaledToTheRegionWithItsOwnEdges) {
    two_squares squares;
    recording_drawing picture;
    plot::show_region(squares.p.d, picture, 2);
    ASSERT_FALSE(picture.calls.empty());
    // The box from (1,0) to (2,1) is widened by 5 % of its size, 0.05, at each end. The last two
    // numbers are the log and equal scale settings.
    EXPECT_EQ(picture.calls[0], "set_scale (0.95,-0.05) (2.05,1.05) 0 1");
    const std::vector<std::string> lines = recorded(picture, "line_points");
    // The edges come in the order they were made, each in its stored direction, so the shared edge
    // is first although the loop lists it last.
    EXPECT_EQ(lines,
              (std::vector<std::string>{"line_points (1,0) (1,1)", "line_points (1,0) (2,0)",
                                        "line_points (2,0) (2,1)", "line_points (2,1) (1,1)"}));
    // Every edge in the region's colour (the axes before them keep the frame's colour).
    const std::string colour = "set_color " + std::to_string(picture.look().contour_color(2, 2));
    std::string last_colour;
    for (const std::string &call : picture.calls) {
        if (call.rfind("set_color", 0) == 0) last_colour = call;
        if (call.rfind("line_points", 0) == 0) {
            EXPECT_EQ(last_colour, colour) << call;
        }
    }
}

// The domain views the plot floor hands to the domain draw as the plot operations do.
TEST(PlotDomainViews, DrawAsThePlotOperations) {
    two_squares squares;
    plot_domainviews views;
    recording_drawing through_views, direct;
    views.show_domain(squares.p.d, through_views, unit_window(), -1, 0);
    views.show_region(squares.p.d, through_views, 1);
    views.set_axes(through_views, unit_window(), 0, true, "X", "Y");
    plot::show_domain(squares.p.d, direct, unit_window(), -1, false);
    plot::show_region(squares.p.d, direct, 1);
    plot::set_axes(direct, unit_window(), 0, true, "X", "Y");
    // All three operations append to one recorder, so this compares their order as well as their
    // contents.
    EXPECT_EQ(through_views.calls, direct.calls);
    // Two empty recordings would also be equal, so the comparison needs this check to mean
    // anything.
    EXPECT_FALSE(through_views.calls.empty());
}

TEST(DrawMesh, OutlinesDrawEachSideOnceOrEverySideOfARegion) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 2);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLREG[c] = c <= 4 ? 1 : 2;
    const lvector colours = colours_of(m);
    struct row {
        int32_t region;
        // Region 0 stands for the whole mesh, where a side between two cells is drawn once: 6
        // horizontal, 6 vertical and 4 diagonal ones. For a single region each cell draws all its
        // sides, 4 x 3, so inner ones appear twice.
        int32_t sides;
    };
    // The 2 x 2 grid has 16 sides; region 2 has four cells of three sides each.
    for (const row &r : {row{0, 16}, row{2, 12}, row{1, 12}}) {
        SCOPED_TRACE("region " + std::to_string(r.region));
        unit_drawing picture;
        plot::draw_mesh(m, picture, m.POS, basisfun::tri3, colours, r.region, false, 2);
        EXPECT_EQ(picture.count(DLmove), r.sides);
        EXPECT_EQ(picture.count(DLdraw), r.sides);
        // One colour per cell drawn.
        EXPECT_EQ(picture.count(DLcolorop), r.region == 0 ? 8 : 4);
    }
}

TEST(DrawMesh, QuadraticSidesRunThroughTheirMiddleNodes) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 1);
    // The basis is changed before the side nodes are added, so the chains below use the node
    // places of the six node cell.
    m.set_basis(basisfun::tri6);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t k = 1; k <= 3; ++k)
        chains.push_back(
            {basisfun::tri6_sides[k][1], basisfun::tri6_sides[k][2], basisfun::tri6_sides[k][3]});
    meshtest::add_side_nodes(m, chains);
    const lvector colours = colours_of(m);
    unit_drawing picture;
    plot::draw_mesh(m, picture, m.POS, basisfun::tri6, colours, 0, false, 1);
    // Five sides, each a move and two draws.
    EXPECT_EQ(picture.count(DLmove), 5);
    EXPECT_EQ(picture.count(DLdraw), 10);

    unit_drawing painted;
    plot::draw_mesh(m, painted, m.POS, basisfun::tri6, colours, 0, true, 1);
    // Each cell filled and outlined as a hexagon, closed.
    int32_t fills = 0;
    for (const plottest::list_item &item : painted.items())
        if (item.opcode == DLpolyfill) {
            ++fills;
            // Six nodes and the first one again make 7 points of two words each.
            EXPECT_EQ(item.words.size(), 14u);
        }
    EXPECT_EQ(fills, 2);
}

TEST(DrawMesh, PaintedCellsAndTheirRegions) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 2);
    const lvector colours = colours_of(m);
    recording_drawing picture;
    plot::draw_mesh(m, picture, m.POS, basisfun::tri3, colours, 0, true, 3);
    const std::vector<std::string> fills = recorded(picture, "fill_triangle");
    ASSERT_EQ(fills.size(), 8u);
    // The text of each fill ends with its colour and a 0. All cells of the fresh grid are in
    // region 1, and the colour is taken for a count of 3.
    const std::string tail = " " + std::to_string(picture.look().contour_color(1, 3)) + " 0";
    for (const std::string &fill : fills)
        EXPECT_EQ(fill.substr(fill.size() - tail.size()), tail);

    // The colours were copied before this and still hold 1 for cell 5, so the error has to come
    // from the cell's region.
    m.CELLREG[5] = 0;
    recording_drawing again;
    EXPECT_EQ(plottest::error_of(
                  [&] { plot::draw_mesh(m, again, m.POS, basisfun::tri3, colours, 0, true, 3); }),
              "Error: ZERO REGION");
}

TEST(ShowMesh, AxesThenTheMeshOrNothingWithoutPositions) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 1);
    const lvector colours = colours_of(m);
    recording_drawing empty;
    dpoint3vector none;
    plot::show_mesh(m, empty, unit_window(), none, basisfun::tri3, "x", "y", colours, false, 1);
    EXPECT_TRUE(empty.calls.empty());
    // The recorder's calls and the display list are checked separately, as an item could reach the
    // list without a recorded call.
    EXPECT_TRUE(plottest::load_items(empty.current).empty());

    recording_drawing picture;
    plot::show_mesh(m, picture, unit_window(), basisfun::tri3, "x", "y", colours, true, 1);
    ASSERT_GE(picture.calls.size(), 3u);
    EXPECT_EQ(picture.calls[0], "set_scale (-0.05,-0.05) (1.05,1.05) 0 1");
    EXPECT_EQ(recorded(picture, "fill_triangle").size(), 2u);
}

TEST(ShowMesh, RegionMeshDrawsTheRegionInItsBox) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 2);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLREG[c] = c <= 4 ? 1 : 2;
    regionrec region;
    region.number = 2;
    // The upper half of the unit square, where cells 5 to 8 of the grid lie.
    region.box = dbox{{0, 0.5, 0}, {1, 1, 0}};
    unit_drawing picture;
    plot::show_region_mesh(m, picture, region, m.POS, basisfun::tri3, nullptr, nullptr,
                           colours_of(m), false, 2);
    // The region's box with its margin; the taller side grows for equal scales.
    EXPECT_NEAR(picture.data_range.xmin, -0.05, 1e-12);
    EXPECT_NEAR(picture.data_range.xmax, 1.05, 1e-12);
    // The box is 0.5 high, so its 5 % margin puts the bottom at 0.475. Equal scales can only push
    // it lower, hence a bound and not an exact value.
    EXPECT_LE(picture.data_range.ymin, 0.5 - 0.025 + 1e-12);
    // The axes draw lines of their own; the region's sides come after its cells' colours.
    const std::vector<plottest::list_item> items = picture.items();
    int32_t moves = 0;
    bool in_cells = false;
    int32_t colours_seen = 0;
    for (const plottest::list_item &item : items) {
        if (item.opcode == DLcolorop) ++colours_seen;
        // The first colour change belongs to the axes. The counter is raised before this test, so
        // moves count from the second change on.
        if (item.opcode == DLcolorop && colours_seen >= 2) in_cells = true;
        if (in_cells && item.opcode == DLmove) ++moves;
    }
    EXPECT_GE(moves, 12);
}

TEST(ShowDbMesh, GridListPublishedAtOnce) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 1);
    recording_drawing picture;
    plot::show_dbmesh(m, picture, unit_window(), basisfun::tri3, "PX", "PY", colours_of(m), false,
                      1);
    ASSERT_GE(picture.calls.size(), 3u);
    // The list is selected before anything is written and swapped after everything, so the picture
    // appears complete.
    EXPECT_EQ(picture.calls.front(), "select_list 1");
    EXPECT_EQ(picture.calls[1], "set_scale (-0.05,-0.05) (1.05,1.05) 0 1");
    EXPECT_EQ(picture.calls.back(), "swap");
    EXPECT_EQ(plottest::count_items(plottest::load_items(picture.current), DLunclip), 1);
}

TEST(LabelMesh, NodeAndCellNumbers) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 1);
    // Node 3 is the corner (0,1). It and cell 2, whose flags are cleared next, must get no label,
    // while the others keep their numbers.
    m.kill_node(3);
    m.CELLFLAGS[2] = 0;
    recording_drawing picture;
    plot::label_mesh(m, picture, 30, 3, 4);
    EXPECT_EQ(picture.calls,
              (std::vector<std::string>{"set_font 1 30 0 0", "set_textcenter 0.5 0.5",
                                        "set_textcolor 3", "text_at_point (0,0) 1",
                                        "text_at_point (1,0) 2", "text_at_point (1,1) 4",
                                        "set_textcolor 4", "text_at_point (0.666667,0.333333) 1"}));
}

TEST(ShowNodePair, SquareWindowAroundTheTwoNodes) {
    plotmesh m(basisfun::tri3, nullptr);
    // The grid has 5 nodes in a row, so the node in row j and column i, both from 0, has number 5j
    // + i + 1; the two below are 7 and 8.
    plottest::build_grid(m, 4);
    // Nodes (0.25, 0.25) and (0.5, 0.25): their cells reach from (0, 0) to (0.75, 0.5).
    const int32_t a = 1 * 5 + 1 + 1, b = 1 * 5 + 2 + 1;
    two_squares outline;
    recording_drawing picture;
    plot::show_node_pair(m, picture, a, b, basisfun::tri3, "x", "y", &outline.p.d);
    ASSERT_FALSE(picture.calls.empty());
    double x0, y0, x1, y1;
    int logs, equal;
    ASSERT_EQ(sscanf(picture.calls[0].c_str(), "set_scale (%lf,%lf) (%lf,%lf) %d %d", &x0, &y0, &x1,
                     &y1, &logs, &equal),
              6);
    // Side 5 x 0.75, widened by 5 % at each end, about the centre (0.375, 0.25).
    EXPECT_NEAR(x1 - x0, 3.75 * 1.1, 1e-5);
    // The height equals the width although the cells reach only 0.5 upwards, as the larger extent
    // sets both. The window is 4.125 wide and runs from -1.6875 to 2.4375 in x.
    EXPECT_NEAR(y1 - y0, 3.75 * 1.1, 1e-5);
    EXPECT_NEAR((x0 + x1) / 2, 0.375, 1e-5);
    EXPECT_NEAR((y0 + y1) / 2, 0.25, 1e-5);
    // These lines come from the outline domain: four edges for each square, the shared one twice.
    EXPECT_EQ(recorded(picture, "line_points").size(), 8u);
}

TEST(Draw3dBoundary, BoundarySidesAtHeight) {
    plotmesh m(basisfun::tri3, nullptr);
    plottest::build_grid(m, 1);
    recording_drawing picture;
    m.draw_3d_boundary(picture, 7, 2.5);
    // The diagonal between the two cells is no boundary and is left out. The two outer sides of
    // cell 1 come first, then those of cell 2, after a single colour change.
    EXPECT_EQ(picture.calls,
              (std::vector<std::string>{"set_color 7", "line3 (1,0,2.5) (1,1,2.5)",
                                        "line3 (0,0,2.5) (1,0,2.5)", "line3 (1,1,2.5) (0,1,2.5)",
                                        "line3 (0,1,2.5) (0,0,2.5)"}));
    recording_drawing none;
    // Colour 255 means no drawing at all, so not even the colour is set.
    m.draw_3d_boundary(none, 255, 2.5);
    EXPECT_TRUE(none.calls.empty());
}
