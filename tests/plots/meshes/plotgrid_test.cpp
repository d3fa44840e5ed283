#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "mesh/meshfixture.h"
#include "plots/meshes/plotbase2.h"
#include "plots/meshes/plotbase3.h"
#include "plots/records/plotbasestate.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/records/paramtable.h"
#include "expr/trees/idrec.h"
#include "expr/evaluation/trvntls.h"
#include "fem/femfixture.h"
#include "expr/rewriting/metric.h"
#include "plots/meshes/pathfixture.h"
#include "plots/records/recordfixture.h"
#include "plots/records/valuerange.h"

namespace {

using recordtest::grid_mesh;
using recordtest::place;
using recordtest::problem_fixture;

double corner_area(const coremesh &m, int32_t c) {
    const dpoint3 &p = m.POS[m.NODIX(c, 1)], &q = m.POS[m.NODIX(c, 2)], &r = m.POS[m.NODIX(c, 3)];
    return 0.5 * std::fabs((q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x));
}

double largest_area(const coremesh &m) {
    double largest = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) largest = std::max(largest, corner_area(m, c));
    return largest;
}

double total_area(const coremesh &m) {
    double sum = 0;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) sum += corner_area(m, c);
    return sum;
}

// Higher-order nodes on every side of the problem's triangle mesh.
void make_quadratic(compmesh &m) {
    m.set_basis(basisfun::tri6);
    std::vector<std::vector<int32_t>> chains;
    for (int32_t k = 1; k <= 3; ++k)
        chains.push_back(
            {basisfun::tri6_sides[k][1], basisfun::tri6_sides[k][2], basisfun::tri6_sides[k][3]});
    meshtest::add_side_nodes(m, chains);
}

// Whether the point lies in the triangle, within a small tolerance in area coordinates.
bool inside(const dpoint3 &p, const dpoint3 &q, const dpoint3 &r, const dpoint3 &at) {
    auto area = [](const dpoint3 &a, const dpoint3 &b, const dpoint3 &c) {
        return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    };
    const double whole = area(p, q, r);
    return area(at, q, r) / whole > -1e-9 && area(p, at, r) / whole > -1e-9 &&
           area(p, q, at) / whole > -1e-9;
}

// The centre of the plot cell's corners in source positions lies in its source cell.
void expect_in_source_cells(const plotmesh &p, const compmesh &mesh) {
    for (int32_t c = 1; c <= p.NCELLS; ++c) {
        ASSERT_TRUE(p.cell_live(c));
        const int32_t source = p.SRCCELL[c];
        ASSERT_TRUE(source >= 1 && source <= mesh.NCELLS) << c;
        dpoint3 centre{0, 0, 0};
        for (int32_t k = 1; k <= 3; ++k) {
            centre.x += p.SRCPOS[p.NODIX(c, k)].x / 3;
            centre.y += p.SRCPOS[p.NODIX(c, k)].y / 3;
        }
        EXPECT_TRUE(inside(mesh.POS[mesh.NODIX(source, 1)], mesh.POS[mesh.NODIX(source, 2)],
                           mesh.POS[mesh.NODIX(source, 3)], centre))
            << c;
    }
}

// The default contour resolution: a coarse quadratic mesh of the unit square is refined until
// no linear cell is larger than (1/51)^2 / 2, the copy covers the square, and every cell lies
// in its source cell.
TEST(PlotGrid, DefaultResolutionRefinesToTheCellSize) {
    problem_fixture f;
    compmesh &mesh = grid_mesh(f, 2, 2);
    make_quadratic(mesh);
    plotbase &b = place(f);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    const plotmesh &p = *s.pmesh;
    EXPECT_EQ(p.basis, basisfun::tri3);
    EXPECT_LE(largest_area(p), 0.5 / (51.0 * 51.0));
    EXPECT_NEAR(total_area(p), 1, 1e-12);
    EXPECT_NEAR(s.cellsize, 2 * 1.002 / 51, 1e-12);
    expect_in_source_cells(p, mesh);
}

// A cell 100 times the area limit is split down to it over several passes; a cell far larger
// stops after the tenth pass, still above the limit.
TEST(PlotGrid, RefinementStopsAfterTenPasses) {
    struct refine_case {
        int32_t npointx;
        bool reaches_limit;
    } cases[] = {{10, true}, {10000, false}};
    for (const refine_case &c : cases) {
        problem_fixture f;
        compmesh &mesh = grid_mesh(f, 1, 1);
        plotbase &b = place(f);
        b.points[0] = c.npointx;
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(s.validate_plot_mesh(mesh));
        const double limit = s.cellsize * s.cellsize / 2;
        if (c.npointx == 10) {
            EXPECT_GT(0.5 / limit, 99);
        }
        EXPECT_EQ(largest_area(*s.pmesh) <= limit, c.reaches_limit) << c.npointx;
        EXPECT_NEAR(total_area(*s.pmesh), 1, 1e-12);
        // Ten passes halve a cell at most a few times each: far from the million cells the
        // limit would take.
        EXPECT_LT(s.pmesh->NCELLS, 200000) << c.npointx;
        expect_in_source_cells(*s.pmesh, mesh);
    }
}

// Boundary classes: 1 on the outline and between materials, 2 on marked sides inside one
// material, 0 there when feature plots are off; no sample count keeps the quadratic copy and
// its boundary ids as they are.
TEST(PlotGrid, BoundaryClasses) {
    for (int32_t featureplot : {0, 255}) {
        for (int32_t npointx : {4, 0}) {
            problem_fixture f;
            compmesh &mesh = grid_mesh(f, 4, 2, 0.5);
            for (int32_t c = 1; c <= mesh.NCELLS; ++c)
                for (int32_t k = 1; k <= 3; ++k)
                    if (mesh.NABOR(c, k) > 0) mesh.BDID(c, k) = 7;
            if (npointx == 0) make_quadratic(mesh);
            f.pd.select.featureplot = uint8_t(featureplot);
            plotbase &b = place(f);
            b.points[0] = npointx;
            plotbasestate &s = plot::state_of(b);
            ASSERT_TRUE(s.validate_plot_mesh(mesh));
            const plotmesh &p = *s.pmesh;
            if (npointx == 0) {
                EXPECT_EQ(p.basis, basisfun::tri6);
                ASSERT_EQ(p.NCELLS, mesh.NCELLS);
                for (int32_t c = 1; c <= p.NCELLS; ++c)
                    for (int32_t k = 1; k <= 3; ++k)
                        EXPECT_EQ(p.BDID(c, k), mesh.BDID(p.SRCCELL[c], k));
                continue;
            }
            int32_t counts[3] = {0, 0, 0};
            for (int32_t c = 1; c <= p.NCELLS; ++c)
                for (int32_t k = 1; k <= 3; ++k) {
                    const int32_t id = p.BDID(c, k), n = p.NABOR(c, k);
                    ASSERT_TRUE(id >= 0 && id <= 2) << id;
                    counts[id] += 1;
                    if (id == 1) {
                        EXPECT_LE(n, 0) << "the outline or a material interface";
                    }
                    if (id == 2) {
                        ASSERT_GT(n, 0);
                        EXPECT_EQ(p.CELLMAT[n], p.CELLMAT[c]);
                    }
                    if (n < 0) {
                        EXPECT_EQ(id, 1);
                        EXPECT_NE(p.CELLMAT[-n], p.CELLMAT[c]);
                    }
                }
            EXPECT_GT(counts[1], 0);
            EXPECT_EQ(counts[2] > 0, featureplot != 255) << featureplot;
        }
    }
}

// A zoom window inside one cell: the corner lookups keep the cell, and the refined copy is
// trimmed to the widened window.
TEST(PlotGrid, ZoomInsideOneCellIsTrimmedToTheWindow) {
    problem_fixture f;
    compmesh &mesh = grid_mesh(f, 2, 2);
    plotbase &b = place(f);
    b.zoom = 1;
    b.auto_bounds = 0;
    b.zoom_exprs[0] = new tree(0.3);
    b.zoom_exprs[1] = new tree(0.05);
    b.zoom_exprs[3] = new tree(0.1);
    b.zoom_exprs[4] = new tree(0.05);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    const plotmesh &p = *s.pmesh;
    ASSERT_GT(p.NCELLS, 1);
    const rangeinfo &keep = s.keepbox;
    EXPECT_NEAR(total_area(p), (keep.xmax - keep.xmin) * (keep.ymax - keep.ymin), 1e-12);
    for (int32_t c = 1; c <= p.NCELLS; ++c)
        EXPECT_EQ(p.SRCCELL[c], s.ccorners[1]);
    for (int32_t n = 1; n <= p.NODES; ++n)
        EXPECT_TRUE(keep.contains(p.POS[n].x, p.POS[n].y)) << n;
}

} // namespace

namespace {

// The x coordinate, and a constant.
tree *x_leaf() {
    return new tree(1);
}

struct contour_fixture {
    femtest::solver_record thread;
    problem_fixture f;
    treevector trees;

    // The problem's domain is the rectangle (0, 0) - (width, height).
    explicit contour_fixture(double width = 1, double height = 1) : f(2, 0, 0, width, height) {
        trvnTLS::bind(trvnTLS::current(), &f.pd);
    }
    ~contour_fixture() { trees.release(true); }
};

// x over the unit square on a quadratic mesh: every plot node gets x at its evaluation point,
// the node pulled a thousandth of the way towards the centroid of its first cell, which lies
// in the source cell; the extremes are the first ones found.
TEST(PlotValues, ContourDataOfX) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 2, 2);
    make_quadratic(mesh);
    plotbase &b = place(t.f);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    t.trees.push(x_leaf());
    dvector values;
    valuerange range;
    ASSERT_TRUE(s.build_contour_data(values, range, t.trees, false, false));
    const plotmesh &p = *s.pmesh;
    ASSERT_EQ(values.length(), p.NODES);
    std::vector<bool> seen(p.NODES + 1, false);
    double low = 1e37, high = -1e37;
    dpoint low_at, high_at;
    for (int32_t c = 1; c <= p.NCELLS; ++c) {
        double sx = 0;
        for (int32_t k = 1; k <= 3; ++k)
            sx += 0.001 * p.SRCPOS[p.NODIX(c, k)].x;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t n = p.NODIX(c, k);
            if (seen[n]) continue;
            seen[n] = true;
            const double expected = (p.SRCPOS[n].x + sx) / 1.003;
            EXPECT_NEAR(values[n], expected, 1e-12) << n;
            EXPECT_NEAR(values[n], p.POS[n].x, 1e-3 * s.cellsize) << n;
            if (values[n] > high) high = values[n], high_at = dpoint{p.POS[n].x, p.POS[n].y};
            if (values[n] < low) low = values[n], low_at = dpoint{p.POS[n].x, p.POS[n].y};
        }
    }
    EXPECT_EQ(range.minimum, low);
    EXPECT_EQ(range.maximum, high);
    EXPECT_EQ(range.min_at.x, low_at.x);
    EXPECT_EQ(range.min_at.y, low_at.y);
    EXPECT_EQ(range.max_at.x, high_at.x);
    EXPECT_EQ(range.max_at.y, high_at.y);
}

// A constant: minimum = maximum, at the first node evaluated; an empty plot mesh leaves the
// range empty, and keep_range keeps what earlier data found.
TEST(PlotValues, ContourRanges) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 2, 2);
    plotbase &b = place(t.f);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    t.trees.push(new tree(2.5));
    dvector values;
    valuerange range;
    ASSERT_TRUE(s.build_contour_data(values, range, t.trees, false, false));
    EXPECT_EQ(range.minimum, 2.5);
    EXPECT_EQ(range.maximum, 2.5);
    const dpoint3 &first = s.pmesh->POS[s.pmesh->NODIX(1, 1)];
    EXPECT_EQ(range.min_at.x, first.x);
    EXPECT_EQ(range.max_at.y, first.y);

    range.maximum = 7;
    ASSERT_TRUE(s.build_contour_data(values, range, t.trees, false, true));
    EXPECT_EQ(range.maximum, 7);

    s.pmesh.reset(new plotmesh(basisfun::tri3, nullptr));
    ASSERT_TRUE(s.build_contour_data(values, range, t.trees, false, false));
    EXPECT_EQ(values.length(), 0);
    EXPECT_EQ(range.minimum, 1e37);
    EXPECT_EQ(range.maximum, -1e37);
}

// A plot cell without its source cell, and an expression that is not a scalar.
TEST(PlotValues, ContourDataErrors) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 2, 2);
    plotbase &b = place(t.f);
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    t.trees.push(x_leaf());
    dvector values;
    valuerange range;
    s.pmesh->SRCCELL[3] = 0;
    EXPECT_EQ(recordtest::first_line(recordtest::error_of([&] {
                                         s.build_contour_data(values, range, t.trees, false, false);
                                     }).message),
              "Error: Invalid Plot Cell Map");
    s.pmesh->SRCCELL[3] = 1;
    t.trees[1]->value_class = 3;
    const recordtest::raised_error e =
        recordtest::error_of([&] { s.build_contour_data(values, range, t.trees, false, false); });
    EXPECT_NE(e.message.find("Invalid Plot Data"), std::string::npos) << e.message;

    // Surface weights of a surface plot whose faces are on no side of a source cell.
    t.trees[1]->value_class = 0;
    b.surface = 1;
    s.plotfaces.append(9);
    EXPECT_EQ(recordtest::first_line(recordtest::error_of([&] {
                                         s.build_contour_data(values, range, t.trees, true, false);
                                     }).message),
              "Error: Bad Evaluation Side");
    // Without weights wanted the sides are not looked at.
    EXPECT_TRUE(s.build_contour_data(values, range, t.trees, false, false));
}

} // namespace

namespace {

// A 2 x 3 matrix without axes: nodes (i, j) at (i, j), numbered (i - 1) * 3 + j, four
// triangles covering the rectangle, and the index labels.
TEST(PlotMatrix, GridWithoutAxes) {
    contour_fixture t;
    grid_mesh(t.f, 1, 1);
    plotbase &b = place(t.f);
    b.matrix = 1;
    plotbasestate &s = plot::state_of(b);
    s.pdedat = &t.f.pd;
    ASSERT_TRUE(plotbase2::build_matrixgrid(s, 2, 3));
    const plotmesh &p = *s.pmesh;
    ASSERT_EQ(p.NODES, 6);
    EXPECT_EQ(p.NCELLS, 4);
    for (int32_t i = 1; i <= 2; ++i)
        for (int32_t j = 1; j <= 3; ++j) {
            const int32_t n = (i - 1) * 3 + j;
            EXPECT_EQ(p.POS[n].x, i);
            EXPECT_EQ(p.POS[n].y, j);
            EXPECT_EQ(p.SRCPOS[n].distance(p.POS[n]), 0);
        }
    EXPECT_NEAR(total_area(p), 2, 1e-12);
    for (int32_t c = 1; c <= p.NCELLS; ++c) {
        const dpoint3 &a = p.POS[p.NODIX(c, 1)], &q = p.POS[p.NODIX(c, 2)],
                      &r = p.POS[p.NODIX(c, 3)];
        EXPECT_GT((q.x - a.x) * (r.y - a.y) - (q.y - a.y) * (r.x - a.x), 0) << "counter-clockwise";
    }
    int32_t inner = 0;
    for (int32_t c = 1; c <= p.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            inner += p.NABOR(c, k) > 0;
    EXPECT_EQ(inner, 6);
    EXPECT_STREQ(s.axlabel.text, "Index 1");
    EXPECT_STREQ(s.aylabel.text, "Index 2");
    EXPECT_EQ(b.bounds[0], 1);
    EXPECT_EQ(b.bounds[3], 2);
    EXPECT_EQ(b.bounds[4], 3);
}

// An axis of another length than the matrix's rows or columns is a script error at the axis
// expression, never a read past either array.
TEST(PlotMatrix, AxisOfAnotherLength) {
    contour_fixture t;
    grid_mesh(t.f, 1, 1);
    plotbase &b = place(t.f);
    b.matrix = 1;
    plotbasestate &s = plot::state_of(b);
    s.pdedat = &t.f.pd;
    for (int32_t axis : {0, 1}) {
        tree *values = new tree(5.0);
        values->where = textlocator{meshtest::script, 12, 9};
        b.vs_exprs[axis] = values;
        const recordtest::raised_error e =
            recordtest::error_of([&] { plotbase2::build_matrixgrid(s, 2, 3); });
        EXPECT_EQ(recordtest::first_line(e.message), axis == 0
                                                         ? "ARRAYS are different length (1 : 2)"
                                                         : "ARRAYS are different length (1 : 3)")
            << axis;
        EXPECT_EQ(e.line, 9);
        EXPECT_EQ(e.column, 12);
        delete b.vs_exprs[axis];
        b.vs_exprs[axis] = nullptr;
    }
    // An axis of the right length is taken.
    b.vs_exprs[0] = new tree(5.0);
    ASSERT_TRUE(plotbase2::build_matrixgrid(s, 1, 3));
    EXPECT_EQ(s.pmesh->NODES, 3);
    EXPECT_EQ(s.pmesh->POS[2].x, 5);
}

} // namespace

namespace {

tree *vector_of(tree *x, tree *y) {
    tree *v = compose(treeops::vector, tree_ptr(x), tree_ptr(y)).release();
    v->value_class = 1;
    return v;
}

// The constant vector (1, 2): every plot node holds it, the range is its magnitude.
TEST(PlotVectors, ConstantVectorData) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 2, 2);
    make_quadratic(mesh);
    plotbase &b = place(t.f);
    b.vector = 1;
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    EXPECT_EQ(s.pmesh->basis, basisfun::tri6) << "vector plot meshes are not made linear";
    t.trees.push(vector_of(new tree(1.0), new tree(2.0)));
    dpointvector vectors;
    valuerange range;
    ASSERT_TRUE(s.build_vector_data(vectors, range, t.trees));
    ASSERT_EQ(vectors.length(), s.pmesh->NODES);
    for (int32_t n = 1; n <= vectors.length(); ++n) {
        EXPECT_EQ(vectors[n].x, 1) << n;
        EXPECT_EQ(vectors[n].y, 2) << n;
    }
    EXPECT_DOUBLE_EQ(range.minimum, std::sqrt(5.0));
    EXPECT_DOUBLE_EQ(range.maximum, std::sqrt(5.0));

    t.trees[1]->child(2)->value_class = 3;
    const recordtest::raised_error e =
        recordtest::error_of([&] { s.build_vector_data(vectors, range, t.trees); });
    EXPECT_NE(e.message.find("Vector components must be scalar"), std::string::npos) << e.message;
}

// The sample grid of 51 on the unit square: one spacing in both directions, every sample in
// its plot cell and none outside the plot mesh.
TEST(PlotVectors, SampleGrid) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 3, 3);
    plotbase &b = place(t.f);
    b.vector = 1;
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    EXPECT_DOUBLE_EQ(s.vxspace, 1.0 / 50);
    EXPECT_EQ(s.vxspace, s.vyspace);
    const plotmesh &p = *s.pmesh;
    ASSERT_EQ(s.sample_points.length(), 50 * 50);
    ASSERT_EQ(s.sample_cells.length(), 50 * 50);
    for (int32_t k = 1; k <= s.sample_points.length(); ++k) {
        const dpoint3 &at = s.sample_points[k];
        const int32_t c = s.sample_cells[k];
        ASSERT_TRUE(c >= 1 && c <= p.NCELLS);
        EXPECT_TRUE(inside(p.POS[p.NODIX(c, 1)], p.POS[p.NODIX(c, 2)], p.POS[p.NODIX(c, 3)], at))
            << k;
        EXPECT_TRUE(s.marked_cells.test(c));
    }
}

// Counts of 1 sample twice per axis (no division by zero); a window of no width is spaced by
// its height, and one of no extent at all samples nothing (no endless count).
TEST(PlotVectors, DegenerateSampleGrids) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 2, 2);
    plotbase &b = place(t.f);
    b.vector = 1;
    b.points[0] = 1;
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    EXPECT_EQ(s.vxspace, 1);
    EXPECT_EQ(s.vyspace, 1);
    EXPECT_LE(s.sample_points.length(), 1);

    b.zoom = 1;
    b.points[0] = 5;
    s.fitbox.xmax = s.fitbox.xmin = 0.5;
    s.vector_plot_mesh();
    EXPECT_EQ(s.vxspace, 0.25);
    EXPECT_EQ(s.vyspace, 0.25);
    EXPECT_GT(s.sample_points.length(), 0);

    s.fitbox.ymax = s.fitbox.ymin = 0.5;
    s.vector_plot_mesh();
    EXPECT_EQ(s.sample_points.length(), 0);
}

} // namespace

namespace {

// What the thread writes to its debug stream while the work runs.
template <typename F> std::string debug_of(F work) {
    char *buffer = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&buffer, &size);
    FILE *saved = current_context()->debug;
    current_context()->debug = stream;
    work();
    current_context()->debug = saved;
    fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

// An expression that fails in the cells of one region: its listing and "IN CONTEXT" go to the
// debug stream, and the failure becomes a script error at the expression.
TEST(PlotValues, EvaluationFailuresAreReportedAtTheExpression) {
    for (bool vectors : {false, true}) {
        contour_fixture t;
        compmesh &mesh = grid_mesh(t.f, 4, 2, 0.5);
        plotbase &b = place(t.f);
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(s.validate_plot_mesh(mesh));
        // A vector where a scalar is evaluated, and a scalar where a vector is.
        tree *good = vectors ? vector_of(new tree(1.0), new tree(2.0)) : new tree(1.0);
        tree *bad = vectors
                        ? new tree(treeops::arrayref, int16_t(77))
                        : compose(treeops::vector, tree_ptr(new tree(1.0)), tree_ptr(new tree(2.0)))
                              .release();
        bad->value_class = vectors ? 1 : 0;
        bad->where = textlocator{meshtest::script, 5, 11};
        t.trees.push(good);
        t.trees.push(bad);
        dvector values;
        dpointvector arrows;
        valuerange range;
        recordtest::raised_error e;
        const std::string debug = debug_of([&] {
            e = recordtest::error_of([&] {
                if (vectors)
                    s.build_vector_data(arrows, range, t.trees);
                else
                    s.build_contour_data(values, range, t.trees, false, false);
            });
        });
        EXPECT_NE(debug.find(vectors ? "BUILD_VECTOR_DATA: EXCEPTION EVALUATING"
                                     : "BUILD_CONTOUR_DATA: EXCEPTION EVALUATING"),
                  std::string::npos)
            << debug;
        EXPECT_NE(debug.find("IN CONTEXT"), std::string::npos) << debug;
        EXPECT_FALSE(e.message.empty());
        EXPECT_EQ(e.kind, rt_script) << e.message;
        EXPECT_EQ(e.line, 11);
        EXPECT_EQ(e.column, 5);
    }
}

} // namespace

namespace {

// ON GRID (x + 1, 2 y): every node moves to the values at its source position, the window
// follows; a plot cell without its source cell cannot be moved.
TEST(PlotGrid, MovedGrid) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 2, 2);
    plotbase &b = place(t.f);
    b.grid_x = compose(treeops::addop, tree_ptr(new tree(1)), tree_ptr(new tree(1.0))).release();
    b.grid_y = compose(treeops::mulop, tree_ptr(new tree(2.0)), tree_ptr(new tree(2))).release();
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(mesh));
    const plotmesh &p = *s.pmesh;
    for (int32_t n = 1; n <= p.NODES; ++n) {
        EXPECT_NEAR(p.POS[n].x, p.SRCPOS[n].x + 1, 1e-12) << n;
        EXPECT_NEAR(p.POS[n].y, 2 * p.SRCPOS[n].y, 1e-12) << n;
    }
    EXPECT_NEAR(b.bounds[0], 1, 1e-12);
    EXPECT_NEAR(b.bounds[3], 2, 1e-12);
    EXPECT_NEAR(b.bounds[4], 2, 1e-12);
    EXPECT_NEAR(s.keepbox.ymax, 2, 1e-12);

    s.pmesh->SRCCELL[2] = 0;
    EXPECT_EQ(
        recordtest::first_line(recordtest::error_of([&] { plotbase2::move_plot_grid(s); }).message),
        "Error: Invalid Plot Cell Map");
}

} // namespace

namespace {

// A 3 x 4 matrix: 12 values row by row on a 3 x 4 node grid, its range without positions.
TEST(PlotMatrix, ValuesRowByRow) {
    idrec name{bstring("mat")}; // outlives the problem's table, which names it
    contour_fixture t;
    grid_mesh(t.f, 1, 1);
    // The MATRIX definition "mat" of constant rows.
    paramtable &table = t.f.pd.formulation->params;
    const int32_t m = table.new_param(&name);
    name.define(idkind::MatrixName, m, 0, 0, nullptr);
    params::define_param(table, m, 0, 0, nullptr);
    treevector2 &rows = table[m].matrix_elements;
    rows.resize(3, 3);
    for (int32_t i = 1; i <= 3; ++i)
        for (int32_t j = 1; j <= 4; ++j)
            rows[i].push(new tree(double((i - 1) * 4 + j)));
    plotbase &b = place(t.f);
    b.matrix = 1;
    plotbasestate &s = plot::state_of(b);
    s.pdedat = &t.f.pd;
    tree *leaf = new tree(treeops::matrixref, int16_t(m));
    leaf->value_class = 4;
    t.trees.push(leaf);
    dvector values;
    valuerange range;
    ASSERT_TRUE(s.build_contour_data(values, range, t.trees, false, false));
    ASSERT_EQ(values.length(), 12);
    for (int32_t k = 1; k <= 12; ++k)
        EXPECT_EQ(values[k], k);
    EXPECT_EQ(range.minimum, 1);
    EXPECT_EQ(range.maximum, 12);
    ASSERT_EQ(s.pmesh->NODES, 12);
    EXPECT_EQ(s.pmesh->NCELLS, 2 * 2 * 3);
    EXPECT_EQ(s.pmesh->POS[5].x, 2);
    EXPECT_EQ(s.pmesh->POS[5].y, 1);
}

} // namespace

namespace {

// A path across the unit square at y = 0.4: two line cells, each in the source cell that holds
// its middle. Each expression gets its values at the nodes; the range covers them all.
TEST(PlotValues, LineData) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 2, 2);
    plotbase &b = place(t.f);
    plotbasestate &s = plot::state_of(b);
    s.pdedat = &t.f.pd;
    s.refmesh = &mesh;
    s.pmesh = std::make_unique<plotmesh>(basisfun::lin2, nullptr);
    plotmesh &p = *s.pmesh;
    for (double x : {0.1, 0.3, 0.45})
        p.new_node(dpoint3{x, 0.4, 0}, 0);
    trvnTLS &tls = *trvnTLS::current();
    tls.elements[1].set_basis(mesh.basis);
    tls.locators[1].set_element(tls.elements[1]);
    finder::build_finder(mesh.finder, mesh, 0);
    for (int32_t c = 1; c <= 2; ++c) {
        const int32_t cell = p.new_cell(1);
        p.set_line_nodes(cell, c, c + 1);
        tls.locators[1].global = dpoint3{0.5 * (p.POS[c].x + p.POS[c + 1].x), 0.4, 0};
        p.SRCCELL[cell] = finder::find_cell(mesh.finder, tls.locators[1], 0.001);
        ASSERT_GT(p.SRCCELL[cell], 0);
    }
    treevector2 expressions;
    expressions.resize(2, 2);
    expressions[1].push(x_leaf());
    expressions[2].push(new tree(3.0));
    dvector2 values;
    valuerange range;
    ASSERT_TRUE(s.build_line_data(values, range, expressions));
    ASSERT_EQ(values.count(), 2);
    for (int32_t n = 1; n <= 3; ++n) {
        EXPECT_NEAR(values[1][n], p.POS[n].x, 1e-12) << n;
        EXPECT_EQ(values[2][n], 3) << n;
    }
    EXPECT_NEAR(range.minimum, 0.1, 1e-12);
    EXPECT_EQ(range.maximum, 3);
    EXPECT_NEAR(range.min_at.x, 0.1, 1e-12);
    EXPECT_NEAR(range.max_at.x, 0.1, 1e-12) << "the first node evaluated holds the maximum";
    expressions.release(true);
}

} // namespace

namespace {

// The grid plot of a 1D problem: the nodes move to 2 x, the values count the nodes.
TEST(PlotValues, MeshPlotOfA1DProblem) {
    contour_fixture t;
    t.f.pd.dimension = 1;
    t.f.pd.mesh.reset(new compmesh(&t.f.pd, basisfun::lin2, false, false));
    compmesh &mesh = *t.f.pd.mesh;
    for (double x : {0.0, 0.25, 1.0})
        mesh.new_node1(x, 0);
    for (int32_t c = 1; c <= 2; ++c)
        mesh.set_line_nodes(mesh.new_cell(1), c, c + 1);
    plotbase &b = place(t.f);
    plotbasestate &s = plot::state_of(b);
    s.pdedat = &t.f.pd;
    s.refmesh = &mesh;
    s.pmesh = std::make_unique<plotmesh>(basisfun::lin2, nullptr);
    s.pmesh->copy_mesh(mesh);
    t.trees.push(compose(treeops::mulop, tree_ptr(new tree(2.0)), tree_ptr(x_leaf())).release());
    dvector values;
    valuerange range;
    s.build_meshplot1(values, range, t.trees);
    const plotmesh &p = *s.pmesh;
    ASSERT_EQ(values.length(), 3);
    for (int32_t n = 1; n <= 3; ++n) {
        EXPECT_NEAR(p.POS[n].x, 2 * mesh.POS[n].x, 1e-12) << n;
        EXPECT_EQ(values[n], n);
    }
    EXPECT_EQ(range.low, 0);
    EXPECT_EQ(range.minimum, 0);
    EXPECT_EQ(range.high, 3);
    EXPECT_EQ(range.maximum, 3);
}

} // namespace

namespace {

// A line plot mesh through the points on the problem's 2D mesh: one lin2 cell per segment,
// each with the source cell that holds the segment's middle.
plotmesh &line_through(plotbasestate &s, compmesh &mesh, std::initializer_list<dpoint> points) {
    s.refmesh = &mesh;
    s.pmesh = std::make_unique<plotmesh>(basisfun::lin2, nullptr);
    plotmesh &p = *s.pmesh;
    for (const dpoint &q : points)
        p.new_node(dpoint3{q.x, q.y, 0}, 0);
    trvnTLS &tls = *trvnTLS::current();
    tls.elements[1].set_basis(mesh.basis);
    tls.locators[1].set_element(tls.elements[1]);
    finder::build_finder(mesh.finder, mesh, 0);
    for (int32_t c = 1; c < p.NODES; ++c) {
        const int32_t cell = p.new_cell(1);
        p.set_line_nodes(cell, c, c + 1);
        tls.locators[1].global =
            dpoint3{0.5 * (p.POS[c].x + p.POS[c + 1].x), 0.5 * (p.POS[c].y + p.POS[c + 1].y), 0};
        p.SRCCELL[cell] = finder::find_cell(mesh.finder, tls.locators[1], 0.001);
    }
    return p;
}

// The path's normal at every node, read back by the plot expressions themselves: the plane's
// normal on a straight path, else the tangent of the node's first cell turned right or left.
// The locator keeps the mark that its normal is the path's.
TEST(PlotValues, LineDataNormalsComeFromThePath) {
    const double r = 1 / std::sqrt(2.0);
    const struct normal_case {
        bool fromto, right;
        dpoint first, second; // the normal in the first cell, and in the second
    } cases[] = {
        {true, false, {0.6, 0.8}, {0.6, 0.8}},
        {false, true, {r, -r}, {1, 0}},
        {false, false, {-r, r}, {-1, 0}},
    };
    for (const normal_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.fromto) + " " + std::to_string(c.right));
        contour_fixture t;
        compmesh &mesh = grid_mesh(t.f, 2, 2);
        plotbase &b = place(t.f);
        b.fromto = c.fromto;
        plotbasestate &s = plot::state_of(b);
        s.pdedat = &t.f.pd;
        s.rightnormal = c.right;
        s.pcoef[1] = 3;
        s.pcoef[2] = 4;
        // Up the diagonal, then straight up.
        const plotmesh &p = line_through(s, mesh, {{0.1, 0.05}, {0.3, 0.25}, {0.3, 0.45}});
        treevector2 expressions;
        expressions.resize(2, 2);
        expressions[1].push(new tree(treeops::unormx, int16_t(0)));
        expressions[2].push(new tree(treeops::unormy, int16_t(0)));
        dvector2 values;
        valuerange range;
        ASSERT_TRUE(s.build_line_data(values, range, expressions));
        for (int32_t n = 1; n <= p.NODES; ++n) {
            const dpoint &expected = n < 3 ? c.first : c.second;
            EXPECT_NEAR(values[1][n], expected.x, 1e-15) << n;
            EXPECT_NEAR(values[2][n], expected.y, 1e-15) << n;
        }
        const locator &at = trvnTLS::current()->locators[0];
        EXPECT_EQ(at.path_normal, 1);
        EXPECT_EQ(at.unit_tangent.x, 0) << "the last node's cell goes straight up";
        EXPECT_EQ(at.unit_tangent.y, 1);
        expressions.release(true);
    }
}

// A line expression failing in the second region: its listing and "IN CONTEXT" go to the
// debug stream, and the failure is the script error at the expression.
TEST(PlotValues, LineDataFailureIsReportedAtTheExpression) {
    contour_fixture t;
    compmesh &mesh = grid_mesh(t.f, 4, 2, 0.5);
    plotbase &b = place(t.f);
    plotbasestate &s = plot::state_of(b);
    s.pdedat = &t.f.pd;
    line_through(s, mesh, {{0.1, 0.4}, {0.4, 0.4}, {0.9, 0.4}});
    treevector2 expressions;
    expressions.resize(1, 1);
    tree *bad =
        compose(treeops::vector, tree_ptr(new tree(1.0)), tree_ptr(new tree(2.0))).release();
    bad->value_class = 0;
    bad->where = textlocator{meshtest::script, 3, 14};
    expressions[1].push(new tree(1.0));
    expressions[1].push(bad);
    dvector2 values;
    valuerange range;
    recordtest::raised_error e;
    const std::string debug = debug_of(
        [&] { e = recordtest::error_of([&] { s.build_line_data(values, range, expressions); }); });
    EXPECT_NE(debug.find("BUILD_LINE_DATA: EXCEPTION EVALUATING"), std::string::npos) << debug;
    EXPECT_NE(debug.find("IN CONTEXT"), std::string::npos) << debug;
    EXPECT_EQ(e.kind, rt_script) << e.message;
    EXPECT_EQ(e.line, 14);
    EXPECT_EQ(e.column, 3);
    // The nodes of the first region kept their values.
    EXPECT_EQ(values[1][1], 1);
    expressions.release(true);
}

} // namespace

namespace {

// A constant ARRAY or MATRIX definition of the problem; returns its leaf.
struct definitions {
    std::vector<std::unique_ptr<idrec>> names; // outlive the problem's table, which names them
    paramtable *table = nullptr;

    int32_t add(const char *name, int32_t kind) {
        names.push_back(std::make_unique<idrec>(bstring(name)));
        const int32_t k = table->new_param(names.back().get());
        names.back()->define(kind, k, 0, 0, nullptr);
        params::define_param(*table, k, 0, 0, nullptr);
        return k;
    }
    tree *array(const std::vector<double> &values, textlocator where) {
        const int32_t a = add("axis", idkind::ArrayName);
        for (double v : values)
            (*table)[a].array_elements.push(new tree(v));
        tree *leaf = new tree(treeops::arrayref, int16_t(a));
        leaf->value_class = 3;
        leaf->where = where;
        return leaf;
    }
    tree *matrix(int32_t rows, int32_t columns) {
        const int32_t m = add("mat", idkind::MatrixName);
        treevector2 &list = (*table)[m].matrix_elements;
        list.resize(rows, rows);
        for (int32_t i = 1; i <= rows; ++i)
            for (int32_t j = 1; j <= columns; ++j)
                list[i].push(new tree(double(10 * i + j)));
        tree *leaf = new tree(treeops::matrixref, int16_t(m));
        leaf->value_class = 4;
        return leaf;
    }
};

// The axes of a 2 x 3 matrix plot: an axis of another length than the matrix's rows or
// columns stops the plot at the axis expression; axes of the right lengths place the nodes.
TEST(PlotMatrix, AxesOfTheMatrixPlot) {
    const struct axis_case {
        std::vector<double> xs, ys; // empty: no axis expression
        const char *error;
    } cases[] = {
        {{0.5, 1, 4}, {}, "ARRAYS are different length (3 : 2)"},
        {{}, {1, 2}, "ARRAYS are different length (2 : 3)"},
        {{}, {1, 2, 3, 4}, "ARRAYS are different length (4 : 3)"},
        {{0.5, 4}, {-1, 0, 2}, nullptr},
    };
    for (const axis_case &c : cases) {
        SCOPED_TRACE(c.error ? c.error : "fitting axes");
        definitions defs;
        contour_fixture t;
        defs.table = &t.f.pd.formulation->params;
        grid_mesh(t.f, 1, 1);
        plotbase &b = place(t.f);
        b.matrix = 1;
        plotbasestate &s = plot::state_of(b);
        s.pdedat = &t.f.pd;
        const textlocator where{meshtest::script, 6, 21};
        // The record owns its axis expressions.
        b.vs_exprs[0] = c.xs.empty() ? nullptr : defs.array(c.xs, where);
        b.vs_exprs[1] = c.ys.empty() ? nullptr : defs.array(c.ys, where);
        t.trees.push(defs.matrix(2, 3));
        dvector values;
        valuerange range;
        const recordtest::raised_error e = recordtest::error_of(
            [&] { s.build_contour_data(values, range, t.trees, false, false); });
        if (c.error) {
            EXPECT_EQ(recordtest::first_line(e.message), c.error);
            EXPECT_EQ(e.kind, rt_script);
            EXPECT_EQ(e.line, 21);
            EXPECT_EQ(e.column, 6);
        } else {
            ASSERT_TRUE(e.message.empty()) << e.message;
            const plotmesh &p = *s.pmesh;
            ASSERT_EQ(p.NODES, 6);
            for (int32_t i = 1; i <= 2; ++i)
                for (int32_t j = 1; j <= 3; ++j) {
                    const int32_t n = (i - 1) * 3 + j;
                    EXPECT_EQ(p.POS[n].x, c.xs[size_t(i - 1)]) << n;
                    EXPECT_EQ(p.POS[n].y, c.ys[size_t(j - 1)]) << n;
                    EXPECT_EQ(values[n], 10 * i + j) << "row by row";
                }
            EXPECT_EQ(b.bounds[0], 0.5);
            EXPECT_EQ(b.bounds[1], -1);
            EXPECT_EQ(b.bounds[3], 4);
            EXPECT_EQ(b.bounds[4], 2);
        }
    }
}

// A matrix without rows gives an empty plot mesh, never a first column read from nothing.
TEST(PlotMatrix, NoRows) {
    contour_fixture t;
    grid_mesh(t.f, 1, 1);
    plotbase &b = place(t.f);
    b.matrix = 1;
    plotbasestate &s = plot::state_of(b);
    s.pdedat = &t.f.pd;
    ASSERT_TRUE(plotbase2::build_matrixgrid(s, 0, 3));
    EXPECT_EQ(s.pmesh->NODES, 0);
    EXPECT_EQ(s.pmesh->NCELLS, 0);
}

} // namespace

namespace {

// Two materials, each with its own tree: a node is evaluated once, with the tree of the first
// plot cell that holds it. Without sample counts the interface nodes are shared and take the
// left material's value; a refined plot mesh splits them, so every cell sees its own.
TEST(PlotValues, EachNodeTakesTheTreeOfItsFirstCell) {
    for (int32_t npointx : {0, 6}) {
        SCOPED_TRACE(npointx);
        contour_fixture t;
        compmesh &mesh = grid_mesh(t.f, 4, 2, 0.5);
        plotbase &b = place(t.f);
        b.points[0] = npointx;
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(s.validate_plot_mesh(mesh));
        t.trees.push(new tree(1.0));
        t.trees.push(new tree(2.0));
        dvector values;
        valuerange range;
        ASSERT_TRUE(s.build_contour_data(values, range, t.trees, false, false));
        const plotmesh &p = *s.pmesh;
        std::vector<int32_t> first(size_t(p.NODES + 1), 0);
        int32_t shared = 0;
        for (int32_t c = 1; c <= p.NCELLS; ++c)
            for (int32_t k = 1; k <= p.nodes_per_cell; ++k) {
                const int32_t n = p.NODIX(c, k);
                const int32_t region = mesh.CELLREG[p.SRCCELL[c]];
                if (first[size_t(n)] == 0) {
                    first[size_t(n)] = region;
                    EXPECT_EQ(values[n], region) << n;
                } else if (first[size_t(n)] != region) {
                    ++shared;
                }
            }
        EXPECT_EQ(shared > 0, npointx == 0);
        EXPECT_EQ(range.minimum, 1);
        EXPECT_EQ(range.maximum, 2);
    }
}

// u = x as a quadratic field on the unit square: the contour data is the field at each node's
// evaluation point (a thousandth of the way towards its first cell's centroid), up to the
// locator's single-precision local coordinates.
TEST(PlotValues, ContourDataOfAQuadraticField) {
    restest::residual_problem f;
    pathtest::solved_square(f, 2, true, [](double x, double) { return x; });
    plotbasevector &bases = f.pd.plot_bases;
    plotbase &b = bases[bases.push()];
    b.setup(1, 51, 1, textlocator{meshtest::script, 7, 4});
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(s.validate_plot_mesh(f.mesh()));
    treevector trees;
    trees.push(restest::var(1));
    dvector values;
    valuerange range;
    ASSERT_TRUE(s.build_contour_data(values, range, trees, false, false));
    const plotmesh &p = *s.pmesh;
    std::vector<bool> seen(size_t(p.NODES + 1), false);
    for (int32_t c = 1; c <= p.NCELLS; ++c) {
        double sx = 0;
        for (int32_t k = 1; k <= 3; ++k)
            sx += 0.001 * p.SRCPOS[p.NODIX(c, k)].x;
        for (int32_t k = 1; k <= 3; ++k) {
            const int32_t n = p.NODIX(c, k);
            if (seen[size_t(n)]) continue;
            seen[size_t(n)] = true;
            EXPECT_NEAR(values[n], (p.SRCPOS[n].x + sx) / 1.003, 1e-7) << n;
        }
    }
    EXPECT_NEAR(range.minimum, 0, 1e-4);
    EXPECT_NEAR(range.maximum, 1, 1e-4);
    trees.release(true);
}

// In an axisymmetric problem the nodes on the axis are evaluated a point tolerance off it:
// the vector (x, y) at every node is its source position, the radius there at least 0.01.
TEST(PlotValues, NodesOnTheAxisAreEvaluatedOffIt) {
    for (int32_t kind : {5, 6}) {
        SCOPED_TRACE(kind);
        contour_fixture t;
        t.f.geometry.d.bounds.gridlock = 0.01;
        t.f.pd.metric->dimension = 2;
        t.f.pd.metric->system = kind;
        compmesh &mesh = grid_mesh(t.f, 2, 2);
        plotbase &b = place(t.f);
        b.vector = 1;
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(s.validate_plot_mesh(mesh));
        t.trees.push(vector_of(x_leaf(), new tree(2)));
        dpointvector vectors;
        valuerange range;
        ASSERT_TRUE(s.build_vector_data(vectors, range, t.trees));
        int32_t on_axis = 0;
        for (int32_t n = 1; n <= s.pmesh->NODES; ++n) {
            const dpoint3 &at = s.pmesh->POS[n];
            const double radius = kind == 5 ? at.y : at.x;
            on_axis += radius == 0;
            EXPECT_EQ(kind == 5 ? vectors[n].y : vectors[n].x, radius == 0 ? 0.01 : radius) << n;
            EXPECT_EQ(kind == 5 ? vectors[n].x : vectors[n].y, kind == 5 ? at.x : at.y) << n;
        }
        EXPECT_GT(on_axis, 0);
    }
}

// The sample grid of a vector plot on the 2 x 1 rectangle: the distinct sample abscissae step
// by vxspace and the ordinates by vyspace, equal unless zoomed; every sample lies in its plot
// cell.
TEST(PlotVectors, SampleSpacing) {
    const struct spacing_case {
        bool zoomed;
        int32_t npointx, npointy;
        double dx, dy;
    } cases[] = {
        {false, 51, 0, 2.0 / 50, 2.0 / 50},
        {true, 51, 0, 2.0 / 50, 1.0 / 50},
        {true, 51, 11, 2.0 / 50, 1.0 / 10},
        {false, 51, 11, 1.0 / 10, 1.0 / 10},
    };
    for (const spacing_case &c : cases) {
        SCOPED_TRACE(std::to_string(c.zoomed) + " " + std::to_string(c.npointy));
        contour_fixture t(2, 1);
        compmesh &mesh = grid_mesh(t.f, 4, 2);
        plotbase &b = place(t.f);
        b.vector = 1;
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(s.validate_plot_mesh(mesh));
        b.zoom = c.zoomed;
        b.points[0] = c.npointx;
        b.points[1] = c.npointy;
        s.vector_plot_mesh();
        EXPECT_DOUBLE_EQ(s.vxspace, c.dx);
        EXPECT_DOUBLE_EQ(s.vyspace, c.dy);
        const plotmesh &p = *s.pmesh;
        std::vector<double> xs, ys;
        for (int32_t k = 1; k <= s.sample_points.length(); ++k) {
            const dpoint3 &at = s.sample_points[k];
            const int32_t cell = s.sample_cells[k];
            ASSERT_TRUE(cell >= 1 && cell <= p.NCELLS);
            EXPECT_TRUE(inside(p.POS[p.NODIX(cell, 1)], p.POS[p.NODIX(cell, 2)],
                               p.POS[p.NODIX(cell, 3)], at))
                << k;
            xs.push_back(at.x);
            ys.push_back(at.y);
        }
        for (std::vector<double> *v : {&xs, &ys}) {
            std::sort(v->begin(), v->end());
            v->erase(std::unique(v->begin(), v->end()), v->end());
            ASSERT_GE(v->size(), 2u);
            const double step = v == &xs ? c.dx : c.dy;
            for (size_t k = 1; k < v->size(); ++k)
                EXPECT_NEAR((*v)[k] - (*v)[k - 1], step, 1e-12);
        }
    }
}

} // namespace

namespace {

// Surface weights on one sheared tetrahedron: a node's weight is the area of its source cell's
// side on the plotted surface over that side's projection on the x-y plane, from the last
// side whose boundary is plotted; a cell with no such side stops the plot.
TEST(PlotValues, SurfaceWeights) {
    // Face k lies opposite node k: face 4 has the normal (-0.5, 0, 1), face 1 (0.5, 1, 1).
    const double face4 = std::sqrt(1.25), face1 = 1.5;
    const struct weight_case {
        int32_t bdid[5]; // by face 1-4
        double weight;   // 0: none
    } cases[] = {
        {{0, 0, 0, 0, 5}, face4},
        {{0, 5, 0, 0, 0}, face1},
        {{0, 5, 0, 0, 5}, face4},
        {{0, 6, 0, 0, 7}, 0},
    };
    for (const weight_case &c : cases) {
        contour_fixture t;
        t.f.pd.dimension = 3;
        t.f.pd.mesh.reset(new compmesh(&t.f.pd, basisfun::tet4, false, false));
        compmesh &mesh = *t.f.pd.mesh;
        for (const dpoint3 &q :
             {dpoint3{0, 0, 0}, dpoint3{1, 0, 0.5}, dpoint3{0, 1, 0}, dpoint3{0, 0, 1}})
            mesh.new_node3(q.x, q.y, q.z, 0);
        mesh.new_tet(1, 2, 3, 4, 1);
        for (int32_t k = 1; k <= 4; ++k)
            mesh.BDID(1, k) = c.bdid[k];
        plotbase &b = place(t.f);
        b.surface = 1;
        plotbasestate &s = plot::state_of(b);
        s.pdedat = &t.f.pd;
        s.refmesh = &mesh;
        s.plotfaces.append(5);
        s.pmesh = std::make_unique<plotmesh>(basisfun::tri3, nullptr);
        plotmesh &p = *s.pmesh;
        for (int32_t k = 1; k <= 3; ++k)
            p.new_node(mesh.POS[k], 0);
        p.new_tri(1, 2, 3, 1);
        p.SRCCELL[1] = 1;
        t.trees.push(new tree(1.0));
        dvector values;
        valuerange range;
        const recordtest::raised_error e = recordtest::error_of(
            [&] { s.build_contour_data(values, range, t.trees, true, false); });
        if (c.weight == 0) {
            EXPECT_EQ(recordtest::first_line(e.message), "Error: Bad Evaluation Side");
            continue;
        }
        ASSERT_TRUE(e.message.empty()) << e.message;
        ASSERT_EQ(s.surfweight.length(), 3);
        for (int32_t n = 1; n <= 3; ++n)
            EXPECT_NEAR(s.surfweight[n], c.weight, 1e-12) << n;
    }
}

} // namespace

namespace {

// The unit cube of 2^3 grid cubes of six tetrahedra as the problem's mesh, cut by the plane
// x + y + z = 1.5 (a hexagon).
plotbasestate &cube_cut(contour_fixture &t) {
    t.f.pd.dimension = 3;
    t.f.pd.mesh.reset(new compmesh(&t.f.pd, basisfun::tet4, false, false));
    compmesh &m = *t.f.pd.mesh;
    m.attach_domain(&t.f.geometry.d);
    t.f.geometry.d.bounds.gridlock = 1e-9;
    meshtest::build_tet4(m, 2);
    for (int32_t n = 1; n <= m.NODES; ++n)
        m.POS[n] = dpoint3{m.POS[n].x / 2, m.POS[n].y / 2, m.POS[n].z / 2};
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLMAT[c] = 1;
    m.find_bounds();
    plotbase &b = place(t.f);
    b.cut = 1;
    b.sampled = 0;
    b.points[0] = 0;
    plotbasestate &s = plot::state_of(b);
    s.refmesh = &m;
    s.pdedat = &t.f.pd;
    plotbase3::plane_axes(s, 1, 1, 1, -1.5);
    plotbase3::cut_3d_cells(s);
    return s;
}

// On a cut, a vector of three components is shown through its projection onto the plot axes;
// the locator carries the plane's normal.
TEST(PlotVectors, VectorsOnACutAreProjected) {
    const double r = 1 / std::sqrt(3.0);
    contour_fixture t;
    plotbasestate &s = cube_cut(t);
    ASSERT_GT(s.pmesh->NODES, 0);
    const dpoint3 v{1, 2, 3};
    tree *vector =
        compose(treeops::vector, tree_ptr(new tree(v.x)), tree_ptr(new tree(v.y))).release();
    vector->child(3) = new tree(v.z);
    vector->value_class = 1;
    t.trees.push(vector);
    dpointvector vectors;
    valuerange range;
    ASSERT_TRUE(s.build_vector_data(vectors, range, t.trees));
    dpoint3 shown = v;
    plotbase3::project(s, shown, v);
    // The part along the normal is dropped: |v|^2 = 14, (v . n)^2 = 12.
    EXPECT_NEAR(shown.x * shown.x + shown.y * shown.y, 2, 1e-12);
    for (int32_t n = 1; n <= vectors.length(); ++n) {
        EXPECT_NEAR(vectors[n].x, shown.x, 1e-15) << n;
        EXPECT_NEAR(vectors[n].y, shown.y, 1e-15) << n;
    }
    EXPECT_NEAR(range.maximum, std::sqrt(2.0), 1e-12);
    const locator &at = trvnTLS::current()->locators[0];
    EXPECT_NEAR(at.unit_normal.x, r, 1e-15);
    EXPECT_NEAR(at.unit_normal.z, r, 1e-15);
}

} // namespace
