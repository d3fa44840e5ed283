#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "expr/rewriting/metric.h"
#include "graphics/recordingdrawing.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/recordfixture.h"

namespace {

using recordtest::error_of;
using recordtest::first_line;
using recordtest::grid_mesh;
using recordtest::place;
using recordtest::problem_fixture;

// A record whose plot mesh is the plain copy of the cells it selects: no sample count, so no
// refinement.
plotbase &plain_place(problem_fixture &f) {
    plotbase &b = place(f);
    b.points[0] = 0;
    return b;
}

// The plot mesh is a faithful copy of the source cells it holds: each plot cell's nodes lie
// where its source cell's nodes lie and keep them as source positions, regions, materials and
// boundary ids come along, and neighbours are the copies of the source neighbours (0 where the
// neighbour was not copied).
void expect_copy_of_source(const plotbasestate &s) {
    const compmesh &source = *s.refmesh;
    const plotmesh &plot = *s.pmesh;
    std::set<int32_t> copied;
    for (int32_t q = 1; q <= plot.NCELLS; ++q) {
        const int32_t c = plot.SRCCELL[q];
        ASSERT_TRUE(c >= 1 && c <= source.NCELLS) << q;
        if (q > 1) {
            EXPECT_GT(c, plot.SRCCELL[q - 1]) << "cells keep their source order";
        }
        copied.insert(c);
        EXPECT_EQ(plot.CELLREG[q], source.CELLREG[c]);
        EXPECT_EQ(plot.CELLMAT[q], source.CELLMAT[c]);
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t n = plot.NODIX(q, k);
            const dpoint3 &at = source.POS[source.NODIX(c, k)];
            EXPECT_EQ(plot.POS[n].distance(at), 0) << q << " " << k;
            EXPECT_EQ(plot.SRCPOS[n].distance(at), 0) << q << " " << k;
            EXPECT_EQ(plot.BDID(q, k), source.BDID(c, k)) << q << " " << k;
        }
    }
    for (int32_t q = 1; q <= plot.NCELLS; ++q)
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t nabor = source.NABOR(plot.SRCCELL[q], k);
            const int32_t got = plot.NABOR(q, k);
            if (nabor > 0 && copied.count(nabor)) {
                ASSERT_GT(got, 0);
                EXPECT_EQ(plot.SRCCELL[got], nabor);
            } else {
                EXPECT_EQ(got, 0) << q << " " << k;
            }
        }
}

// The whole domain: every cell and node, labelled by the coordinates, fitted to the domain.
TEST(PlotMeshRecord, WholeDomainCopiesEveryCell) {
    problem_fixture f(2, -1, 0, 3, 2);
    compmesh &mesh = grid_mesh(f, 8, 4);
    plotbase &b = plain_place(f);
    plotbasestate &s = plot::state_of(b);
    EXPECT_EQ(&s, &plot::state_of(b));
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    EXPECT_EQ(b.valid, 1);
    EXPECT_EQ(s.pmesh->NCELLS, mesh.NCELLS);
    EXPECT_EQ(s.pmesh->NODES, mesh.NODES);
    expect_copy_of_source(s);
    EXPECT_EQ(b.bounds[0], -1);
    EXPECT_EQ(b.bounds[4], 2);
    EXPECT_DOUBLE_EQ(s.keepbox.xmin, -1.004);
    EXPECT_DOUBLE_EQ(s.keepbox.ymax, 2.002);
    EXPECT_EQ(s.fitbox.xmin, -1);
    EXPECT_EQ(s.fitbox.xmax, 3);
    EXPECT_EQ(s.fitbox.ymax, 2);
    EXPECT_STREQ(s.axlabel.text, "X");
    EXPECT_STREQ(s.aylabel.text, "Y");
}

// A valid record is not rebuilt; after an invalidation it is. Only records moved by the
// solution lose their plot mesh after a solve.
TEST(PlotMeshRecord, InvalidationRebuilds) {
    problem_fixture f;
    compmesh &mesh = grid_mesh(f, 2, 2);
    plotbase &still = plain_place(f);
    plotbase &moved = place(f);
    moved.grid_x = new tree(1.0);
    plotbasestate &s = plot::state_of(still);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    moved.valid = 1;
    const plotmesh *built = s.pmesh.get();
    EXPECT_TRUE(s.validate_plot_mesh(mesh));
    EXPECT_EQ(s.pmesh.get(), built);
    plotbase::invalidate_ongrids(f.pd.plot_bases);
    EXPECT_EQ(still.valid, 1);
    EXPECT_EQ(moved.valid, 0);
    moved.valid = 1;
    plotbase::invalidate_plotmeshes(f.pd.plot_bases);
    EXPECT_EQ(still.valid, 0);
    EXPECT_EQ(moved.valid, 0);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    EXPECT_EQ(s.pmesh->NCELLS, mesh.NCELLS);
}

// A frame at least as large as the domain selects nothing: the plot mesh keeps every cell. A
// frame inside the domain keeps the cells around the nodes it holds.
TEST(PlotMeshRecord, FramesInsideTheDomainSelect) {
    struct frame_case {
        double x0, y0, x1, y1;
        bool inside;
    } cases[] = {{-1, -1, 2, 2, false}, {0, 0, 1, 1, false}, {0.3, 0.2, 0.6, 0.45, true}};
    for (const frame_case &c : cases) {
        problem_fixture f;
        compmesh &mesh = grid_mesh(f, 10, 10);
        plotbase &b = plain_place(f);
        b.framed = 1;
        const double frame[6] = {c.x0, c.y0, -1e300, c.x1, c.y1, 1e300};
        std::copy(frame, frame + 6, b.frame);
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(s.validate_plot_mesh(mesh));
        EXPECT_EQ(s.framezoom, c.inside ? 1 : 0) << c.x0;
        expect_copy_of_source(s);
        if (!c.inside) {
            EXPECT_EQ(s.pmesh->NCELLS, mesh.NCELLS);
            continue;
        }
        // Exactly the cells with a node in the widened frame.
        std::set<int32_t> expected;
        for (int32_t cell = 1; cell <= mesh.NCELLS; ++cell)
            for (int32_t k = 1; k <= 3; ++k)
                if (s.keepbox.contains(mesh.POS[mesh.NODIX(cell, k)].x,
                                       mesh.POS[mesh.NODIX(cell, k)].y))
                    expected.insert(cell);
        std::set<int32_t> kept;
        for (int32_t q = 1; q <= s.pmesh->NCELLS; ++q)
            kept.insert(s.pmesh->SRCCELL[q]);
        EXPECT_EQ(kept, expected);
    }
}

// A zoom window inside one cell holds no node: the corner lookups keep that cell.
TEST(PlotMeshRecord, ZoomInsideOneCellKeepsIt) {
    problem_fixture f;
    compmesh &mesh = grid_mesh(f, 2, 2);
    plotbase &b = plain_place(f);
    b.zoom = 1;
    b.auto_bounds = 0;
    b.zoom_exprs[0] = new tree(0.3);
    b.zoom_exprs[1] = new tree(0.05);
    b.zoom_exprs[3] = new tree(0.1);
    b.zoom_exprs[4] = new tree(0.05);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    ASSERT_EQ(s.pmesh->NCELLS, 1);
    const int32_t cell = s.pmesh->SRCCELL[1];
    for (int32_t k = 1; k <= 4; ++k) {
        EXPECT_EQ(s.ccorners[k], cell) << k;
        EXPECT_EQ(s.pcorners[k], 1) << k;
    }
    EXPECT_DOUBLE_EQ(b.bounds[3], 0.4);
    EXPECT_DOUBLE_EQ(b.bounds[4], 0.1);
}

// ON REGION keeps the region's cells only.
TEST(PlotMeshRecord, RegionsSelectTheirCells) {
    problem_fixture f;
    compmesh &mesh = grid_mesh(f, 6, 3, 0.5);
    plotbase &b = plain_place(f);
    b.regions.append(2);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    EXPECT_EQ(s.pmesh->NCELLS, mesh.NCELLS / 2);
    for (int32_t q = 1; q <= s.pmesh->NCELLS; ++q)
        EXPECT_EQ(s.pmesh->CELLREG[q], 2);
    expect_copy_of_source(s);
}

// A zoom window beside the domain is empty in 1D and 2D, where it is placed at the zoom; in
// 3D windows are not tested.
TEST(PlotMeshRecord, EmptyZoomWindows) {
    struct window_case {
        int32_t dimension;
        double x, y, w, h;
        const char *error;
    } cases[] = {
        {2, -3, 0, 1, 1, "Empty ZOOM Box(X)"},
        {2, 1.5, 0, 1, 1, "Empty ZOOM Box(X)"},
        {2, 0, -2, 1, 1, "Empty ZOOM Box(Y)"},
        {1, -3, 0, 1, 1, "Empty ZOOM Box(X)"},
        {1, 0, -2, 1, 1, ""},
        {3, -3, 0, 1, 1, ""},
        {2, 1, 1, 1, 1, ""},
    };
    for (const window_case &c : cases) {
        problem_fixture f(c.dimension);
        grid_mesh(f, 2, 2);
        plotbase &b = place(f);
        b.zoom = 1;
        b.zoom_locator = textlocator{meshtest::script, 12, 9};
        b.zoom_exprs[0] = new tree(c.x);
        b.zoom_exprs[1] = new tree(c.y);
        b.zoom_exprs[3] = new tree(c.w);
        b.zoom_exprs[4] = new tree(c.h);
        const recordtest::raised_error e = error_of([&] { plot::state_of(b).eval_zoom(&f.pd); });
        EXPECT_EQ(e.message, c.error) << c.dimension << " " << c.x << " " << c.y;
        if (*c.error) {
            EXPECT_EQ(e.kind, rt_script);
            EXPECT_EQ(e.line, 9);
            EXPECT_EQ(e.column, 12);
        } else {
            EXPECT_EQ(b.bounds[0], c.x);
            EXPECT_EQ(b.bounds[3], c.x + c.w);
        }
    }
}

// A plot of a 1D problem that needs a 2D plot mesh is refused at the plot; a 3D plot without
// a plane or a surface has nothing to show.
TEST(PlotMeshRecord, PlotFormsThatTheMeshCannotHold) {
    problem_fixture f(1);
    compmesh line(&f.pd, basisfun::lin2);
    line.attach_domain(&f.geometry.d);
    plotbase &b = place(f);
    const recordtest::raised_error e =
        error_of([&] { plot::state_of(b).validate_plot_mesh(line); });
    EXPECT_EQ(e.message, "This Plot Form is not supported in 1D");
    EXPECT_EQ(e.line, 4);
    EXPECT_EQ(e.column, 7);
    EXPECT_EQ(b.valid, 0);

    compmesh solid(&f.pd, basisfun::tet4);
    solid.attach_domain(&f.geometry.d);
    EXPECT_EQ(first_line(error_of([&] { plot::state_of(b).validate_plot_mesh(solid); }).message),
              "Error: no plot surface selector");
}

// A cut plane of a 3D problem labels its axes with the projection's terms: coefficients near
// 0 are left out, a coefficient of 1 is not written, a negative one follows the plus sign.
TEST(PlotMeshRecord, CutPlaneLabels) {
    problem_fixture f(3);
    f.pd.coord_names.create(0, 4);
    for (const char *name : {"x", "y", "z", "t"})
        f.pd.coord_names.append(name);
    plotbase &b = place(f);
    plotbasestate &s = plot::state_of(b);
    s.pdedat = &f.pd;
    b.cut = 1;
    const double projection[7] = {0, 1, 4e-6, -2, -1e-6, 1.000004, 0.5};
    std::copy(projection, projection + 7, s.pmatrix);
    s.fix_labels();
    EXPECT_STREQ(s.axlabel.text, "x+-2*z");
    EXPECT_STREQ(s.aylabel.text, "y+0.5*z");
    // Off a cut plane, and on one of a 2D problem, the labels are the coordinates.
    f.pd.dimension = 2;
    s.fix_labels();
    EXPECT_STREQ(s.axlabel.text, "x");
    EXPECT_STREQ(s.aylabel.text, "y");
    // Paths label themselves.
    s.axlabel.assign("distance");
    b.fromto = 1;
    s.fix_labels();
    EXPECT_STREQ(s.axlabel.text, "distance");
}

// The horizontal axis of a path plot: distance along the path or a source coordinate.
TEST(PlotMeshRecord, AxisValuesOfPathNodes) {
    problem_fixture f;
    compmesh &mesh = grid_mesh(f, 1, 1);
    plotbase &b = place(f);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    s.pmesh->POS[3].x = 7.5;
    s.pmesh->SRCPOS[3] = dpoint3{2, 3, 4};
    const struct {
        int32_t tag;
        double value;
    } cases[] = {{0, 7.5}, {9, 7.5}, {1, 2}, {2, 3}, {3, 4}};
    for (const auto &c : cases) {
        s.axistag = c.tag;
        EXPECT_EQ(s.plot_spot(3, false), c.value) << c.tag;
        EXPECT_DOUBLE_EQ(s.plot_spot(3, true), std::log(c.value)) << c.tag;
    }
    s.axistag = 4;
    EXPECT_EQ(first_line(error_of([&] { s.plot_spot(3, false); }).message),
              "Error: Illegal Axis Tag");
}

// In an axisymmetric problem the nodes on the axis are evaluated a point tolerance off it.
TEST(PlotMeshRecord, AxisymmetricNodesStayOffTheAxis) {
    for (int32_t kind : {5, 6}) {
        problem_fixture f;
        f.geometry.d.bounds.gridlock = 0.01;
        f.pd.metric->dimension = 2;
        f.pd.metric->system = kind;
        compmesh &mesh = grid_mesh(f, 2, 2);
        plotbase &b = place(f);
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(s.validate_plot_mesh(mesh));
        for (int32_t n = 1; n <= s.pmesh->NODES; ++n) {
            const dpoint3 &at = s.pmesh->POS[n];
            const dpoint3 &source = s.pmesh->SRCPOS[n];
            const double radius = kind == 5 ? at.y : at.x;
            EXPECT_EQ(kind == 5 ? source.y : source.x, radius == 0 ? 0.01 : radius);
            EXPECT_EQ(kind == 5 ? source.x : source.y, kind == 5 ? at.x : at.y);
        }
    }
}

// What the debug output of a plot mesh shows.
TEST(PlotMeshRecord, DebugOutput) {
    problem_fixture f;
    compmesh &mesh = grid_mesh(f, 4, 2, 0.5);
    plotbase &b = plain_place(f);
    b.regions.append(1);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    char *buffer = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&buffer, &size);
    s.print_marked(out);
    s.print(out, "contour");
    fclose(out);
    const std::string text(buffer, size);
    free(buffer);
    EXPECT_EQ(text.substr(0, text.find("PLOTBASE")), "8 MARKED CELLS\n 1 2 3 4 9 10 11 12\n"
                                                     "9 MARKED NODES\n 1 2 3 6 7 8 11 12 13\n");
    for (const char *field : {"pbasenum = 1", "npointx = 0", "OnRegion (1): 1", "pvalid = 1",
                              "axlabel = X", "pmesh = 9 nodes 8 cells", "zoombox = (0,0,"})
        EXPECT_NE(text.find(field), std::string::npos) << field;

    // The debug view draws the plot mesh and the path's end points in blue, then pauses.
    auto *picture = new recording_drawing;
    f.pd.drawings[0].reset(picture);
    s.epoint1 = dpoint3{0.25, 0.5, 0};
    s.epoint2 = dpoint3{0.5, 0.75, 0};
    s.show_plot_mesh(8, "look");
    const std::vector<std::string> &calls = picture->calls;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[calls.size() - 2], "line_points (0.25,0.5) (0.5,0.75)");
    EXPECT_EQ(calls[calls.size() - 3], "set_color 7");
    EXPECT_EQ(calls.back(), "swap");
    EXPECT_GT(calls.size(), 10u);
}

} // namespace
