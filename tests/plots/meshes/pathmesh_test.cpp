// Straight path plot meshes: the walk through a copy of the mesh gives line cells whose nodes
// stand on the path at their distance from the start, whose values are the field's there, and
// whose pieces begin and end where the path enters and leaves the mesh.
#include <cmath>
#include <random>

#include "plots/meshes/pathfixture.h"
#include "plots/plotfixture.h"
#include "plots/records/recordfixture.h"

namespace {

using pathtest::expect_path_form;
using pathtest::path_place;
using pathtest::pieces;
using restest::residual_problem;

// u = x^2 + xy on quadratic cells is exact: the elevation from (0, 0.25) to (1, 0.75) has at
// every node the field's value at its source position (to the locator's precision), which
// lies on the path at the node's distance; the path spans 0 to its length exactly.
TEST(PathMesh, ElevationOfAQuadraticFieldMatchesTheField) {
    for (int32_t n : {3, 4, 7}) {
        SCOPED_TRACE("n " + std::to_string(n));
        residual_problem f;
        pathtest::solved_square(f, n, true, [](double x, double y) { return x * x + x * y; });
        plotbase &b = path_place(f, {0, 0.25}, {1, 0.75});
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, f.mesh()));
        expect_path_form(s);
        const plotmesh &line = *s.pmesh;
        const double length = std::sqrt(1.25);
        EXPECT_EQ(s.eleng, length);
        ASSERT_EQ(pieces(line).size(), 1u);
        EXPECT_EQ(line.POS[1].x, 0);
        EXPECT_EQ(line.POS[line.NODES].x, length);
        EXPECT_EQ(line.SRCPOS[line.NODES].x, 1);
        EXPECT_EQ(line.SRCPOS[line.NODES].y, 0.75);
        // Refined towards the sample count: cells of about 2 * length / 20.
        EXPECT_GE(line.NCELLS, 5);
        treevector2 expressions;
        expressions.resize(1, 1);
        expressions[1].push(restest::var(1));
        dvector2 values;
        valuerange range;
        ASSERT_TRUE(s.build_line_data(values, range, expressions));
        for (int32_t k = 1; k <= line.NODES; ++k) {
            const dpoint3 &p = line.SRCPOS[k];
            // On the path, at the node's distance from the start.
            EXPECT_NEAR(p.y, 0.25 + 0.5 * p.x, 1e-12) << k;
            // The locator rounds a point's local coordinates through single precision (steps
            // of 2^-24), which moves a value by up to that times the field's change over a cell.
            EXPECT_NEAR(values[1][k], p.x * p.x + p.x * p.y, 1e-7) << k;
        }
        expressions.release(true);
    }
}

// Where pieces begin and end: a start inside the mesh is the start point, a start outside the
// first entry; an end inside is the end point at the path's length exactly, an end outside
// the last exit.
TEST(PathMesh, PiecesBeginAndEndWhereThePathMeetsTheMesh) {
    const struct {
        dpoint from, to;
        double first_x, first_source_x, last_x, last_source_x;
    } cases[] = {
        {{0.2, 0.3}, {0.8, 0.3}, 0, 0.2, 0.6, 0.8},   // inside to inside
        {{-0.5, 0.3}, {0.5, 0.3}, 0.5, 0, 1.0, 0.5},  // outside to inside
        {{0.5, 0.3}, {1.5, 0.3}, 0, 0.5, 0.5, 1.0},   // inside to outside
        {{-1.0, 0.3}, {2.0, 0.3}, 1.0, 0, 2.0, 1.0},  // across
        {{0.8, 0.37}, {0.1, 0.37}, 0, 0.8, 0.7, 0.1}, // backwards
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.from.x) + " to " + std::to_string(c.to.x));
        residual_problem f;
        pathtest::solved_square(f, 5, false, [](double x, double) { return x; });
        plotbase &b = path_place(f, c.from, c.to);
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, f.mesh()));
        expect_path_form(s);
        const plotmesh &line = *s.pmesh;
        ASSERT_EQ(pieces(line).size(), 1u);
        const auto [first, last] = pieces(line).front();
        EXPECT_NEAR(line.POS[first].x, c.first_x, 1e-12);
        EXPECT_NEAR(line.SRCPOS[first].x, c.first_source_x, 1e-12);
        EXPECT_NEAR(line.POS[last].x, c.last_x, 1e-12);
        EXPECT_NEAR(line.SRCPOS[last].x, c.last_source_x, 1e-12);
        EXPECT_EQ(line.PATHMARK[first], 2);
        EXPECT_EQ(line.PATHMARK[last], 3);
        // The horizontal range is the path's extent on the axis it runs along (x).
        EXPECT_EQ(s.axistag, 1);
        EXPECT_NEAR(s.fitbox.xmin, std::min(c.first_source_x, c.last_source_x), 1e-12);
        EXPECT_NEAR(s.fitbox.xmax, std::max(c.first_source_x, c.last_source_x), 1e-12);
        // The path marks hold the ends; the path vertices the first and last node.
        ASSERT_GE(s.path_marks.length(), 2);
        EXPECT_EQ(s.path_marks[1], first);
        EXPECT_EQ(s.path_marks[s.path_marks.length()], last);
        ASSERT_EQ(s.path_vertices.length(), 2);
        EXPECT_EQ(s.path_vertices[1], 1);
        EXPECT_EQ(s.path_vertices[2], line.NODES);
    }
}

// The square without its middle: a path across the hole gives two pieces, the second from the
// re-entry.
TEST(PathMesh, PathAcrossAHoleGivesTwoPieces) {
    residual_problem f;
    pathtest::solved_square(f, 4, false, [](double x, double) { return x; });
    compmesh &m = f.mesh();
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        const dpoint3 centre = m.cell_centre(c, m.basis);
        if (centre.x > 0.25 && centre.x < 0.75 && centre.y > 0.25 && centre.y < 0.75)
            m.delete_cell(c);
    }
    m.compress_cells();
    m.compress_nodes();
    // The hole's outline is a boundary of the domain, as a mesh builder leaves it.
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k) {
            if (m.NABOR(c, k) != 0 || m.BDID(c, k) != 0) continue;
            m.BDID(c, k) = 9;
            for (int32_t j = 1; j <= 3; ++j) {
                const int32_t node = m.NODIX(c, j);
                if (j != k && m.NODEKIND[node] == meshbits::interior) {
                    m.NODEKIND[node] = meshbits::edge;
                    m.KINDEX[node] = 9;
                }
            }
        }
    f.solution([](int32_t, const dpoint3 &p, int32_t) { return p.x; });
    for (double y : {0.5, 0.4, 0.6}) {
        SCOPED_TRACE("y " + std::to_string(y));
        plotbase &b = path_place(f, {-0.2, y}, {1.2, y});
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, m));
        expect_path_form(s);
        const plotmesh &line = *s.pmesh;
        const auto found = pieces(line);
        ASSERT_EQ(found.size(), 2u);
        const double ends[4] = {0, 0.25, 0.75, 1};
        int32_t k = 0;
        for (const auto &[first, last] : found) {
            EXPECT_NEAR(line.SRCPOS[first].x, ends[k++], 1e-12);
            EXPECT_NEAR(line.SRCPOS[last].x, ends[k++], 1e-12);
        }
    }
}

// A path through a boundary vertex meets two boundary sides there: one entry, one piece, no
// cell of no length at its start. Jittered meshes and tilted paths keep the form.
TEST(PathMesh, EntriesAtOnePlaceCountOnce) {
    for (int32_t n : {4, 5}) {
        residual_problem f;
        pathtest::solved_square(f, n, false, [](double x, double) { return x; });
        // Through the boundary vertex (2/n, 0), upwards and slanting.
        for (double slant : {0.0, 0.3}) {
            SCOPED_TRACE("n " + std::to_string(n) + " slant " + std::to_string(slant));
            const double x0 = 2.0 / n;
            plotbase &b = path_place(f, {x0 - 0.5 * slant, -0.5}, {x0 + slant, 1.0});
            plotbasestate &s = plot::state_of(b);
            ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, f.mesh()));
            expect_path_form(s);
            const plotmesh &line = *s.pmesh;
            ASSERT_EQ(pieces(line).size(), 1u);
            EXPECT_NEAR(line.SRCPOS[1].y, 0, 1e-12);
            EXPECT_NEAR(line.SRCPOS[1].x, x0, 1e-12);
            for (int32_t c = 1; c <= line.NCELLS; ++c)
                EXPECT_GT(line.POS[line.NODIX(c, 2)].x - line.POS[line.NODIX(c, 1)].x, 0) << c;
        }
    }
}

// Random paths through jittered linear meshes and straight quadratic ones: the line mesh keeps
// its form, and every line cell's middle lies near its source cell (the walk moves the copy's
// vertices by up to half a cell, so a line cell may reach beyond the cell it crossed).
TEST(PathMesh, RandomPathsThroughJitteredMeshes) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> place(-0.3, 1.3);
    for (int32_t trial = 0; trial < 12; ++trial) {
        residual_problem f;
        pathtest::solved_square(f, 6, trial % 2 == 1, [](double x, double y) { return x - y; });
        compmesh &m = f.mesh();
        std::uniform_real_distribution<double> shift(-0.04, 0.04);
        // Quadratic cells stay straight: only the corners of linear cells move.
        for (int32_t k = 1; k <= m.NODES && trial % 2 == 0; ++k)
            if (m.NODEKIND[k] == meshbits::interior && m.POS[k].x > 0 && m.POS[k].x < 1 &&
                m.POS[k].y > 0 && m.POS[k].y < 1) {
                m.POS[k].x += shift(random);
                m.POS[k].y += shift(random);
            }
        dpoint from{place(random), place(random)}, to{place(random), place(random)};
        SCOPED_TRACE("trial " + std::to_string(trial));
        plotbase &b = path_place(f, from, to, 10 + trial);
        plotbasestate &s = plot::state_of(b);
        if (!plotbase1::validate_1dplot_mesh(s, m)) continue;
        expect_path_form(s);
        const plotmesh &line = *s.pmesh;
        for (int32_t c = 1; c <= line.NCELLS; ++c) {
            const dpoint3 &p = line.SRCPOS[line.NODIX(c, 1)], &q = line.SRCPOS[line.NODIX(c, 2)];
            const dpoint3 middle{(p.x + q.x) / 2, (p.y + q.y) / 2, 0};
            EXPECT_LT(m.in_cell(line.SRCCELL[c], middle), 0.5) << "cell " << c;
        }
    }
}

// A path across the border of two materials has two nodes at the same distance there, each
// carrying its own material's value; a path along the border keeps its form and spans the
// whole path.
TEST(PathMesh, MaterialInterfaces) {
    residual_problem f;
    pathtest::two_materials(f, 3);
    treevector2 expressions;
    expressions.resize(1, 1);
    expressions[1].resize(2, 2);
    expressions[1][1] = new tree(1.0);
    expressions[1][2] = new tree(2.0);
    {
        plotbase &b = path_place(f, {0.2, 0.3}, {1.8, 0.6});
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, f.mesh()));
        expect_path_form(s);
        const plotmesh &line = *s.pmesh;
        int32_t changes = 0;
        for (int32_t c = 1; c <= line.NCELLS; ++c) {
            const int32_t next = line.NABOR(c, 1);
            if (next > 0 && line.CELLMAT[next] != line.CELLMAT[c]) {
                ++changes;
                EXPECT_NEAR(line.SRCPOS[line.NODIX(c, 2)].x, 1, 1e-12);
            }
        }
        EXPECT_EQ(changes, 1);
        dvector2 values;
        valuerange range;
        ASSERT_TRUE(s.build_line_data(values, range, expressions));
        for (int32_t k = 1; k <= line.NODES; ++k)
            EXPECT_EQ(values[1][k], line.KINDEX[k]) << k;
        EXPECT_EQ(range.minimum, 1);
        EXPECT_EQ(range.maximum, 2);
    }
    for (double x : {1.0, 0.999999}) {
        SCOPED_TRACE("along x = " + std::to_string(x));
        plotbase &b = path_place(f, {x, 0.1}, {x, 0.9});
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, f.mesh()));
        expect_path_form(s);
        const plotmesh &line = *s.pmesh;
        ASSERT_EQ(pieces(line).size(), 1u);
        EXPECT_EQ(line.POS[1].x, 0);
        EXPECT_NEAR(line.POS[line.NODES].x, 0.8, 1e-12);
        EXPECT_EQ(s.axistag, 2);
    }
    expressions.release(true);
}

// The axis: a path within 0.95 of an axis takes that coordinate as its axis and label, any
// other path the distance.
TEST(PathMesh, AxisAndLabel) {
    const struct {
        dpoint from, to;
        int32_t tag;
        const char *label;
    } cases[] = {
        {{0.1, 0.2}, {0.9, 0.3}, 1, "x"},
        {{0.3, 0.0}, {0.35, 1.0}, 2, "y"},
        {{0.1, 0.1}, {0.9, 0.9}, 0, "Distance"},
    };
    for (const auto &c : cases) {
        residual_problem f;
        pathtest::solved_square(f, 3, false, [](double x, double) { return x; });
        f.pd.coord_names.create(0, 4);
        f.pd.coord_names.append("x");
        f.pd.coord_names.append("y");
        plotbase &b = path_place(f, c.from, c.to);
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, f.mesh()));
        EXPECT_EQ(s.axistag, c.tag);
        EXPECT_STREQ(s.axlabel.text, c.label);
    }
}

// Coincident ends are a script error at the plot statement.
TEST(PathMesh, ZeroLengthPath) {
    residual_problem f;
    pathtest::solved_square(f, 3, false, [](double x, double) { return x; });
    plotbase &b = path_place(f, {0.5, 0.5}, {0.5, 0.5});
    plotbasestate &s = plot::state_of(b);
    const recordtest::raised_error e =
        recordtest::error_of([&] { plotbase1::validate_1dplot_mesh(s, f.mesh()); });
    EXPECT_EQ(e.message, "ZERO Length Plot Axis");
    EXPECT_EQ(e.line, 4);
    EXPECT_EQ(e.column, 7);
}

// A one-dimensional problem's elevation spans the whole x range of its mesh, along x.
TEST(PathMesh, OneDimensionalProblemSpansTheMesh) {
    residual_problem f(1, basisfun::lin2);
    compmesh &m = f.mesh();
    const double xs[] = {-1.0, -0.25, 0.5, 2.0};
    for (double x : xs)
        m.new_node1(x, 0);
    for (int32_t c = 1; c <= 3; ++c)
        meshtest::add_cell(m, {c, c + 1});
    for (int32_t c = 1; c <= 3; ++c)
        m.set_nabors(c, c < 3 ? c + 1 : 0, c > 1 ? c - 1 : 0, 0, 0);
    m.find_bounds();
    plotbasevector &bases = f.pd.plot_bases;
    plotbase &b = bases[bases.push()];
    b.setup(1, 0, 0, textlocator{meshtest::script, 7, 4});
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, m));
    const plotmesh &line = *s.pmesh;
    ASSERT_EQ(line.NODES, 4);
    ASSERT_EQ(line.NCELLS, 3);
    for (int32_t k = 1; k <= 4; ++k)
        EXPECT_EQ(line.SRCPOS[k].x, xs[k - 1]) << k;
    EXPECT_EQ(s.axistag, 1);
    EXPECT_EQ(s.fitbox.xmin, -1);
    EXPECT_EQ(s.fitbox.xmax, 2);
    EXPECT_EQ(b.bounds[0], -1);
    EXPECT_EQ(b.bounds[3], 2);
    EXPECT_EQ(line.PATHMARK[1], 2);
    EXPECT_EQ(line.PATHMARK[4], 3);
    EXPECT_EQ(line.PATHMARK[2], 1);
}

} // namespace

namespace {

// A path that starts in a hole of the mesh begins at the hole's far side: the cell finder
// decides that no cell holds the start, and the entry behind it is passed over.
TEST(PathMesh, StartInAHoleBeginsAtTheNextEntry) {
    residual_problem f;
    pathtest::solved_square(f, 4, false, [](double x, double) { return x; });
    compmesh &m = f.mesh();
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        const dpoint3 centre = m.cell_centre(c, m.basis);
        if (centre.x > 0.25 && centre.x < 0.75 && centre.y > 0.25 && centre.y < 0.75)
            m.delete_cell(c);
    }
    m.compress_cells();
    m.compress_nodes();
    f.solution([](int32_t, const dpoint3 &p, int32_t) { return p.x; });
    plotbase &b = path_place(f, {0.5, 0.4}, {1.2, 0.4});
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, m));
    expect_path_form(s);
    const plotmesh &line = *s.pmesh;
    ASSERT_EQ(pieces(line).size(), 1u);
    EXPECT_NEAR(line.SRCPOS[1].x, 0.75, 1e-12);
    EXPECT_NEAR(line.POS[1].x, 0.25, 1e-12);
    EXPECT_NEAR(line.SRCPOS[line.NODES].x, 1, 1e-12);
}

// A walk that keeps stepping (here a folded 1D mesh whose chain turns back on itself) ends
// with an internal error after four steps per cell instead of running for ever.
TEST(PathMesh, EndlessWalkStops) {
    residual_problem f(1, basisfun::lin2);
    compmesh &m = f.mesh();
    for (double x : {0.0, 1.0, 0.5})
        m.new_node1(x, 0);
    meshtest::add_cell(m, {1, 2});
    meshtest::add_cell(m, {2, 3});
    m.set_nabors(1, 2, 0, 0, 0);
    m.set_nabors(2, 0, 1, 0, 0);
    m.find_bounds();
    plotbasevector &bases = f.pd.plot_bases;
    plotbase &b = bases[bases.push()];
    b.setup(1, 0, 0, textlocator{meshtest::script, 7, 4});
    plotbasestate &s = plot::state_of(b);
    const recordtest::raised_error e =
        recordtest::error_of([&] { plotbase1::validate_1dplot_mesh(s, m); });
    EXPECT_EQ(plottest::error_of([&] { plotbase1::validate_1dplot_mesh(s, m); }),
              "Error: Path Walk Does Not End");
    EXPECT_EQ(e.kind, rt_error);
}

} // namespace

namespace {

// A straight path through the tetrahedra of the cube [0, 2]^3: one piece from the entry face
// to the exit face (or to the path's end inside), every node on the path at its distance.
TEST(PathMesh, PathThroughTetrahedra) {
    const struct {
        dpoint3 from, to;
        double first_x, last_x;
    } cases[] = {
        {{-0.5, 0.7, 0.9}, {2.5, 1.1, 1.3}, 0, 2},
        {{0.3, 0.7, 0.9}, {1.5, 1.1, 1.3}, 0.3, 1.5},
        {{0.6, -0.5, 0.8}, {1.1, 2.5, 1.3}, 0.6 + 0.5 / 6, 1.1 - 0.5 / 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("from x " + std::to_string(c.from.x));
        meshtest::cube_domain cube(2);
        plotbase b;
        b.setup(1, 12, 1, textlocator{meshtest::script, 7, 4});
        b.fromto = 1;
        b.from_point =
            compose(treeops::pointval, tree_ptr(new tree(c.from.x)), tree_ptr(new tree(c.from.y)))
                .release();
        b.from_point->child(3) = new tree(c.from.z);
        b.from_point->arity = 3;
        b.to_point =
            compose(treeops::pointval, tree_ptr(new tree(c.to.x)), tree_ptr(new tree(c.to.y)))
                .release();
        b.to_point->child(3) = new tree(c.to.z);
        b.to_point->arity = 3;
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, cube.m));
        expect_path_form(s);
        const plotmesh &line = *s.pmesh;
        ASSERT_EQ(pieces(line).size(), 1u);
        EXPECT_NEAR(line.SRCPOS[1].x, c.first_x, 1e-9);
        EXPECT_NEAR(line.SRCPOS[line.NODES].x, c.last_x, 1e-9);
        const dpoint3 d{c.to.x - c.from.x, c.to.y - c.from.y, c.to.z - c.from.z};
        const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        for (int32_t n = 1; n <= line.NODES; ++n) {
            const double t = line.POS[n].x / length;
            EXPECT_NEAR(line.SRCPOS[n].y, c.from.y + t * d.y, 1e-9) << n;
            EXPECT_NEAR(line.SRCPOS[n].z, c.from.z + t * d.z, 1e-9) << n;
        }
    }
}

} // namespace

namespace {

// A 1D mesh of two materials, whose interface node is split in two linked across it: the walk
// steps over the link, so the path has both nodes at the same place, each carrying its own
// material's value.
TEST(PathMesh, OneDimensionalInterface) {
    residual_problem f(1, basisfun::lin2);
    compmesh &m = f.mesh();
    for (double x : {0.0, 0.5, 1.0, 1.0, 1.5, 2.0})
        m.new_node1(x, 0);
    for (int32_t c = 1; c <= 2; ++c)
        meshtest::add_cell(m, {c, c + 1}, 1);
    for (int32_t c = 3; c <= 4; ++c)
        meshtest::add_cell(m, {c + 1, c + 2}, 2);
    m.set_nabors(1, 2, 0, 0, 0);
    m.set_nabors(2, 0, 1, 0, 0);
    m.set_nabors(3, 4, 0, 0, 0);
    m.NABOR(2, 1) = -3;
    m.NABOR(3, 2) = -2;
    m.set_nabors(4, 0, 3, 0, 0);
    for (int32_t c = 1; c <= 4; ++c)
        m.CELLMAT[c] = m.CELLREG[c];
    m.find_bounds();
    plotbasevector &bases = f.pd.plot_bases;
    plotbase &b = bases[bases.push()];
    b.setup(1, 0, 0, textlocator{meshtest::script, 7, 4});
    plotbasestate &s = plot::state_of(b);
    ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, m));
    const plotmesh &line = *s.pmesh;
    ASSERT_EQ(line.NODES, 6);
    ASSERT_EQ(pieces(line).size(), 1u);
    EXPECT_EQ(line.SRCPOS[3].x, 1);
    EXPECT_EQ(line.SRCPOS[4].x, 1);
    treevector2 expressions;
    expressions.resize(1, 1);
    expressions[1].resize(2, 2);
    expressions[1][1] = new tree(1.0);
    expressions[1][2] = new tree(2.0);
    dvector2 values;
    valuerange range;
    ASSERT_TRUE(s.build_line_data(values, range, expressions));
    const double expected[6] = {1, 1, 1, 2, 2, 2};
    for (int32_t n = 1; n <= 6; ++n)
        EXPECT_EQ(values[1][n], expected[n - 1]) << n;
    expressions.release(true);
}

} // namespace
