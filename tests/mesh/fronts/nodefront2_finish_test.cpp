// Finishing the 2D front's triangles: diagonal swaps towards equal areas, subdivision of cells
// too long for their spacing before any swap, the five-pass limit of the smoothing hooks,
// aligned regions left alone, and nodes moved onto the creases of a surface.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "expr/rewriting/treedif.h"
#include "expr/trees/modifier.h"
#include "expr/trees/treeclas.h"
#include "mesh/fronts/front2fixture.h"

namespace {

using namespace front2test;

std::set<std::set<int32_t>> cell_sets(const coremesh &m) {
    std::set<std::set<int32_t>> sets;
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) sets.insert({m.NODIX(c, 1), m.NODIX(c, 2), m.NODIX(c, 3)});
    return sets;
}

// Two triangles of unequal areas on a long shared side Q-R, P above it and F just below:
// the other diagonal P-F is short and makes two equal triangles.
struct kite {
    target_mesh t;
    nodefront2 f;
    int32_t p = 0, q = 0, r = 0, e = 0;

    explicit kite(double spacing) {
        p = t.new_node(dpoint3{0, 0.3, 0}, 1);
        q = t.new_node(dpoint3{-1, 0, 0}, 1);
        r = t.new_node(dpoint3{1, 0, 0}, 1);
        e = t.new_node(dpoint3{0, -0.1, 0}, 1);
        for (int32_t n = 1; n <= t.NODES; ++n)
            t.SCALE[n] = spacing;
        t.new_tri(p, q, r, 1);
        t.new_tri(r, q, e, 1);
        coremesh2::resolve_nabors2(t);
        f.construct(nullptr, &t, nullptr, 1, 4);
    }
};

TEST(NodeFront2Finish, ALongDiagonalIsSwappedTowardsEqualAreas) {
    kite k(10);
    lvector aligned;
    EXPECT_EQ(1, k.f.scan_legs2(aligned));
    EXPECT_EQ((std::set<std::set<int32_t>>{{k.p, k.q, k.e}, {k.p, k.e, k.r}}), cell_sets(k.t));
    EXPECT_EQ("", meshtest::check_written(k.t, basisfun::tri3,
                                          meshcheck::shared_nodes | meshcheck::inverted |
                                              meshcheck::list_nabors));
}

TEST(NodeFront2Finish, AlignedRegionsKeepTheirCells) {
    kite k(0.2);
    lvector aligned;
    aligned.append(1);
    const auto before = cell_sets(k.t);
    EXPECT_EQ(0, k.f.scan_legs2(aligned));
    EXPECT_EQ(before, cell_sets(k.t));
    EXPECT_EQ(4, k.t.NODES);
}

// A cell whose longest side exceeds twice its vertices' mean spacing is split there, and no
// swap is tried on it first: the new node lies on Q-R and P never joins F.
TEST(NodeFront2Finish, ALongCellIsSubdividedBeforeAnySwap) {
    kite k(0.2);
    lvector aligned;
    const std::string written =
        meshtest::debug_written([&] { EXPECT_GE(k.f.scan_legs2(aligned), 1); });
    EXPECT_EQ(0u, written.find("SUBDIVIDE 1\n"));
    bool on_side = false;
    for (int32_t n = 5; n <= k.t.NODES; ++n)
        if (k.t.POS[n].y == 0 && k.t.POS[n].x == 0) on_side = true;
    EXPECT_TRUE(on_side);
    for (const auto &cell : cell_sets(k.t))
        EXPECT_FALSE(cell.count(k.p) && cell.count(k.e));
}

// While every pass still subdivides, the hooks end after the fifth.
TEST(NodeFront2Finish, TheHooksStopAfterFivePasses) {
    target_mesh t;
    domain d(nullptr);
    d.default_size = 0.01;
    const int32_t a = t.new_node(dpoint3{0, 0, 0}, 1), b = t.new_node(dpoint3{1, 0, 0}, 1),
                  c = t.new_node(dpoint3{1, 1, 0}, 1), e = t.new_node(dpoint3{0, 1, 0}, 1);
    for (int32_t n = 1; n <= t.NODES; ++n)
        t.SCALE[n] = 0.01;
    t.new_tri(a, b, c, 1);
    t.new_tri(a, c, e, 1);
    coremesh2::resolve_nabors2(t);
    nodefront2 f;
    f.construct(nullptr, &t, &d, 1, 4);
    int32_t result = 0;
    const std::string written = meshtest::debug_written([&] { result = f.do_relax_hooks(0, 1); });
    EXPECT_GT(result, 0);
    // A pass starts again from the low cell numbers.
    int32_t passes = 0, last = 1 << 30;
    for (size_t at = 0; (at = written.find("SUBDIVIDE ", at)) != std::string::npos; ++at) {
        const int32_t cell = std::atoi(written.c_str() + at + 10);
        if (cell < last) ++passes;
        last = cell;
    }
    EXPECT_EQ(5, passes);
    EXPECT_EQ(0, t.relaxing);
    EXPECT_EQ("", meshtest::check_written(t, basisfun::tri3,
                                          meshcheck::shared_nodes | meshcheck::inverted |
                                              meshcheck::list_nabors));
}

// ---- creases ----------------------------------------------------------------------------

// The unit square in n x n squares of two triangles each, its outline nodes edge nodes, on a
// domain of one region whose surface is z = |x - crease| (crease < 0: the plane z = 0).
struct crease_mesh {
    target_mesh t;
    domain d{nullptr};
    nodefront2 f;

    crease_mesh(int32_t n, double crease) {
        d.dimension = 2;
        d.regions.new_region(includereg, 0, 1);
        d.phoney_sheets();
        if (crease >= 0) {
            modifier context(nullptr, 0, 0);
            tree *height = compose(treeops::abs,
                                   compose(treeops::subop, tree_ptr(new tree(1)), compose(crease)))
                               .release();
            tree *function =
                compose(treeops::subop, tree_ptr(new tree(3)), tree_ptr(height)).release();
            treeclas::classify_value(context, function, 0);
            tree *gradient = treedif::gradient3(context, function).release();
            treeclas::classify_value(context, gradient, 0);
            d.surface_functions[0].replace(1, function);
            d.surface_functions[1].replace(1, gradient);
        }
        for (int32_t j = 0; j <= n; ++j)
            for (int32_t i = 0; i <= n; ++i) {
                const double x = double(i) / n, y = double(j) / n;
                const int32_t k =
                    t.new_node(dpoint3{x, y, crease >= 0 ? std::fabs(x - crease) : 0}, 1);
                t.SCALE[k] = 1.0 / n;
                if (i == 0 || j == 0 || i == n || j == n) t.NODEKIND[k] = meshbits::edge;
            }
        auto at = [n](int32_t i, int32_t j) { return j * (n + 1) + i + 1; };
        for (int32_t j = 0; j < n; ++j)
            for (int32_t i = 0; i < n; ++i) {
                t.new_tri(at(i, j), at(i + 1, j), at(i + 1, j + 1), 1);
                t.new_tri(at(i, j), at(i + 1, j + 1), at(i, j + 1), 1);
            }
        coremesh2::resolve_nabors2(t);
        t.owner_domain = &d;
        f.construct(nullptr, &t, &d, 1, 4);
    }
};

TEST(NodeFront2Finish, AFlatSurfaceHasNoCreases) {
    crease_mesh m(4, -1);
    std::vector<dpoint3> before(m.t.POS.begin(), m.t.POS.end());
    EXPECT_EQ(0, m.f.follow_breaks());
    for (int32_t n = 1; n <= m.t.NODES; ++n) {
        EXPECT_EQ(before[size_t(n - 1)].x, m.t.POS[n].x);
        EXPECT_EQ(before[size_t(n - 1)].y, m.t.POS[n].y);
    }
}

// Nodes near the crease x = 0.4 move onto it and take the crease mark; boundary nodes stay.
TEST(NodeFront2Finish, NodesNearACreaseMoveOntoIt) {
    crease_mesh m(5, 0.41);
    std::vector<dpoint3> before(m.t.POS.begin(), m.t.POS.end());
    EXPECT_GT(m.f.follow_breaks(), 0);
    int32_t marked = 0;
    for (int32_t n = 1; n <= m.t.NODES; ++n) {
        if (m.t.NODEKIND[n] != meshbits::interior && n <= int32_t(before.size())) {
            EXPECT_EQ(before[size_t(n - 1)].x, m.t.POS[n].x) << n;
            continue;
        }
        if (!(m.t.NODEFLAGS[n] & meshbits::front_moved)) continue;
        ++marked;
        EXPECT_NEAR(0.41, m.t.POS[n].x, 0.002) << n;
    }
    EXPECT_GT(marked, 0);
    EXPECT_EQ("", meshtest::mesh_faults(m.t));
}

// A crease through the middle of sides, far from both ends: nothing moves in the first pass,
// and from the second on those sides are split at the crease, the new nodes marked.
TEST(NodeFront2Finish, SidesFarFromBothEndsAreSplitAtTheCrease) {
    crease_mesh m(5, 0.5);
    const int32_t nodes = m.t.NODES, cells = m.t.NCELLS;
    EXPECT_GT(m.f.follow_breaks(), 0);
    EXPECT_GT(m.t.NODES, nodes);
    EXPECT_GT(m.t.NCELLS, cells);
    for (int32_t n = nodes + 1; n <= m.t.NODES; ++n) {
        EXPECT_TRUE(m.t.NODEFLAGS[n] & meshbits::front_moved) << n;
        EXPECT_NEAR(0.5, m.t.POS[n].x, 0.002) << n;
    }
    for (int32_t n = 1; n <= nodes; ++n)
        EXPECT_NE(0.5, m.t.POS[n].x) << n;
    EXPECT_EQ("", meshtest::mesh_faults(m.t));
    double sum = 0;
    for (int32_t c = 1; c <= m.t.NCELLS; ++c) {
        const dpoint3 &a = m.t.POS[m.t.NODIX(c, 1)], &b = m.t.POS[m.t.NODIX(c, 2)],
                      &e = m.t.POS[m.t.NODIX(c, 3)];
        const double area = ((b.x - a.x) * (e.y - a.y) - (b.y - a.y) * (e.x - a.x)) / 2;
        EXPECT_GT(area, 0) << c;
        sum += area;
    }
    EXPECT_NEAR(1, sum, 1e-12);
}

} // namespace
