// Boundary-loop path meshes: the walk over the boundary nodes of the cells beside a loop of the
// domain, with a corner node at each joint and the side the listed region lies on.
#include <cmath>
#include <initializer_list>

#include "plots/meshes/pathfixture.h"
#include "plots/records/recordfixture.h"

namespace {

using pathtest::pieces;
using restest::residual_problem;

// Loop `loop` of the domain made of the signed edges.
void make_loop(residual_problem &f, int32_t loop, std::initializer_list<int32_t> edges) {
    domain &d = f.dom();
    while (d.loops.count < loop)
        d.loops.new_loop();
    for (int32_t e : edges) {
        d.loops.add_edge(loop, e);
        d.edge_list[std::abs(e)].bloops.append(loop);
    }
}

plotbase &loop_place(residual_problem &f, int32_t loop, int32_t count,
                     std::initializer_list<int32_t> regions = {}) {
    plotbasevector &bases = f.pd.plot_bases;
    const int32_t index = bases.push();
    plotbase &b = bases[index];
    b.setup(index, count, 1, textlocator{meshtest::script, 7, 4});
    b.loop = loop;
    for (int32_t r : regions)
        b.regions.append(r);
    return b;
}

// The unit square's outline (edges 1 bottom, 2 right, 3 top, 4 left, counter-clockwise): the
// path starts at joint 1 (0,0), turns at the three other corners with a node of its own of
// PATHMARK 0 at the same distance, and comes back to its start at the outline's length.
TEST(LoopMesh, ClosedLoopReturnsToItsStart) {
    for (int32_t count : {0, 32, 13}) {
        SCOPED_TRACE("count " + std::to_string(count));
        residual_problem f;
        pathtest::solved_square(f, 4, count == 13, [](double x, double) { return x; });
        make_loop(f, 1, {1, 2, 3, 4});
        plotbase &b = loop_place(f, 1, count);
        plotbasestate &s = plot::state_of(b);
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, f.mesh()));
        const plotmesh &line = *s.pmesh;
        ASSERT_EQ(pieces(line).size(), 1u);
        EXPECT_EQ(line.SRCPOS[1].x, 0);
        EXPECT_EQ(line.SRCPOS[1].y, 0);
        EXPECT_EQ(line.POS[1].x, 0);
        EXPECT_EQ(line.SRCPOS[line.NODES].x, 0);
        EXPECT_EQ(line.SRCPOS[line.NODES].y, 0);
        EXPECT_NEAR(line.POS[line.NODES].x, 4, 1e-12);
        EXPECT_NEAR(s.eleng, 4, 1e-12);
        EXPECT_STREQ(s.axlabel.text, "Distance");
        // The corners, in order, each a node of its own after the side that reaches it.
        const double corners[3][2] = {{1, 0}, {1, 1}, {0, 1}};
        ASSERT_EQ(s.path_vertices.length(), 5);
        EXPECT_EQ(s.path_vertices[1], 1);
        EXPECT_EQ(s.path_vertices[5], line.NODES);
        for (int32_t k = 0; k < 3; ++k) {
            const int32_t corner = s.path_vertices[k + 2];
            EXPECT_EQ(line.SRCPOS[corner].x, corners[k][0]) << k;
            EXPECT_EQ(line.SRCPOS[corner].y, corners[k][1]) << k;
            EXPECT_EQ(line.PATHMARK[corner], 0) << k;
            EXPECT_NEAR(line.POS[corner].x, k + 1, 1e-12) << k;
            EXPECT_EQ(line.POS[corner - 1].x, line.POS[corner].x) << k;
            EXPECT_EQ(line.SRCPOS[corner - 1].x, line.SRCPOS[corner].x) << k;
        }
        EXPECT_EQ(line.PATHMARK[1], 2);
        EXPECT_EQ(line.PATHMARK[line.NODES], 3);
        // Every node on the outline, the distances growing by the steps between them.
        for (int32_t c = 1; c <= line.NCELLS; ++c) {
            const dpoint3 &p = line.SRCPOS[line.NODIX(c, 1)], &q = line.SRCPOS[line.NODIX(c, 2)];
            EXPECT_NEAR(line.POS[line.NODIX(c, 2)].x - line.POS[line.NODIX(c, 1)].x, p.distance(q),
                        1e-12);
            EXPECT_TRUE(q.x == 0 || q.x == 1 || q.y == 0 || q.y == 1) << c;
        }
        // Without a sample count the loop keeps the mesh's own sides, four per edge.
        if (count == 0) {
            EXPECT_EQ(line.NCELLS, 16);
        }
        if (count == 32) {
            EXPECT_EQ(line.NCELLS, 32);
        }
    }
}

// ON REGION on the border between two regions: the cells of the listed region, and the
// normal turned to the side away from it (right of the edge for the region on its left).
TEST(LoopMesh, RegionOnAnInteriorBorderSetsTheNormal) {
    const struct {
        int32_t region;
        uint8_t rightnormal;
    } cases[] = {{1, 1}, {2, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE("region " + std::to_string(c.region));
        residual_problem f;
        pathtest::two_materials(f, 3);
        make_loop(f, 1, {7}); // (1,0) to (1,1), region 1 on its left
        plotbase &b = loop_place(f, 1, 6, {c.region});
        plotbasestate &s = plot::state_of(b);
        s.rightnormal = 7;
        ASSERT_TRUE(plotbase1::validate_1dplot_mesh(s, f.mesh()));
        EXPECT_EQ(s.rightnormal, c.rightnormal);
        const plotmesh &line = *s.pmesh;
        ASSERT_EQ(pieces(line).size(), 1u);
        EXPECT_EQ(line.SRCPOS[1].y, 0);
        EXPECT_EQ(line.SRCPOS[line.NODES].y, 1);
        EXPECT_NEAR(line.POS[line.NODES].x, 1, 1e-12);
        for (int32_t k = 1; k <= line.NCELLS; ++k) {
            EXPECT_EQ(line.CELLREG[k], c.region) << k;
            EXPECT_EQ(f.mesh().CELLREG[line.SRCCELL[k]], c.region) << k;
        }
        for (int32_t n = 1; n <= line.NODES; ++n)
            EXPECT_EQ(line.SRCPOS[n].x, 1) << n;
    }
}

// A chain of the loop's edges that ends before an edge bordering a listed region is a script
// error without a place.
TEST(LoopMesh, NoEdgeBordersTheListedRegion) {
    residual_problem f;
    pathtest::two_materials(f, 2);
    make_loop(f, 1, {1, 2, 3, 4, 5, 6});
    plotbase &b = loop_place(f, 1, 6, {5});
    plotbasestate &s = plot::state_of(b);
    const recordtest::raised_error e =
        recordtest::error_of([&] { plotbase1::validate_1dplot_mesh(s, f.mesh()); });
    EXPECT_EQ(e.message, "No Edges on Requested Elevation");
    EXPECT_EQ(e.line, 0);
}

// The loop refinement stops after ten passes like every other refinement of a plot mesh, and
// a limit of 0 splits nothing: only the cells off the loop go.
TEST(LoopMesh, RefinementIsBounded) {
    residual_problem f;
    pathtest::solved_square(f, 2, false, [](double x, double) { return x; });
    make_loop(f, 1, {1, 2, 3, 4});
    plotbase &b = loop_place(f, 1, 8);
    plotbasestate &s = plot::state_of(b);
    s.refmesh = &f.mesh();
    s.pdedat = &f.pd;
    const int32_t first = plotbase1::map_loop_cells(s);
    EXPECT_EQ(first, 1);
    EXPECT_NEAR(s.eleng, 4, 1e-12);
    s.copy_pmesh(false);
    const int32_t cells = s.pmesh->NCELLS;
    plotbase1::refine_loop(s, 0);
    EXPECT_EQ(s.pmesh->NCELLS, cells);
    plotbase1::refine_loop(s, -1);
    EXPECT_EQ(s.pmesh->NCELLS, cells);
    // A limit no side reaches: ten passes, each halving the sides on the loop at most once.
    plotbase1::refine_loop(s, 1e-9);
    int32_t on_loop = 0;
    for (int32_t c = 1; c <= s.pmesh->NCELLS; ++c)
        for (int32_t k = 1; k <= 3; ++k)
            on_loop += s.pmesh->NABOR(c, k) == 0 && s.pmesh->BDID(c, k) != 0;
    EXPECT_GT(on_loop, 8);
    EXPECT_LE(on_loop, 8 << 10);
    plotbase1::loop_mesh(s, first, 0.1);
    EXPECT_EQ(pieces(*s.pmesh).size(), 1u);
    EXPECT_NEAR(s.pmesh->POS[s.pmesh->NODES].x, 4, 1e-9);
}

} // namespace
