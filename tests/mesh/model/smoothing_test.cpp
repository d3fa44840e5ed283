// Node-moving sweeps, the diagonal swap and node spreading: what the sweeps may move and
// where they leave it, the dispatch of the node fronts, and the placement of spread nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "baselib/containers/dvector.h"
#include "baselib/functions/specialfun.h"
#include "baselib/geometry/dplane.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treevector.h"
#include "mesh/generation/relaxer.h"
#include "mesh/model/compmeshfixture.h"
#include "mesh/model/smoothing.h"
#include "problem/pderec.h"

using namespace meshtest;

namespace {

// ---- trees of the curved surface z = 0.3 (x^2 + y^2) ----

tree *num(double v) {
    return compose(v).release();
}
tree *mul(tree *a, tree *b) {
    return compose(treeops::mulop, tree_ptr(a), tree_ptr(b)).release();
}
tree *add(tree *a, tree *b) {
    return compose(treeops::addop, tree_ptr(a), tree_ptr(b)).release();
}
tree *sub(tree *a, tree *b) {
    return compose(treeops::subop, tree_ptr(a), tree_ptr(b)).release();
}
tree *vector3(tree *a, tree *b, tree *c) {
    tree *v = new tree(treeops::vector, int16_t(0));
    v->child(1) = a;
    v->child(2) = b;
    v->child(3) = c;
    modifier context(nullptr, 0, 0);
    treeclas::classify_value(context, v, 0);
    return v;
}

constexpr double bowl = 0.3;

double bowl_height(double x, double y) {
    return bowl * (x * x + y * y);
}

// The level function and gradient of the bowl for each listed region; the other regions of
// the lists are left without them.
struct bowl_surface {
    treevector levels, gradients;

    bowl_surface(int32_t regions, const std::vector<int32_t> &with) {
        levels.create(regions, regions);
        gradients.create(regions, regions);
        for (int32_t r = 1; r <= regions; ++r)
            levels[r] = gradients[r] = nullptr;
        for (int32_t r : with) {
            levels[r] = sub(new tree(3), mul(num(bowl), add(mul(new tree(1), new tree(1)),
                                                            mul(new tree(2), new tree(2)))));
            gradients[r] =
                vector3(mul(num(-2 * bowl), new tree(1)), mul(num(-2 * bowl), new tree(2)), num(1));
        }
    }
    ~bowl_surface() {
        levels.release(true);
        gradients.release(true);
    }
};

const treevector flat_levels, flat_gradients;
const lvector none;

// The unit square in n x n squares of two triangles, its boundary nodes Joint (corners) and
// Edge nodes, the interior ones moved at random by up to a quarter of a square, every node
// size the square's side. Optionally the whole mesh lies on the bowl. Cells right of
// x = split are region 2.
struct square_mesh {
    compmesh m{nullptr, basisfun::tri3, true, false};
    dvector sizes;
    int32_t n;

    square_mesh(int32_t squares, uint32_t seed, bool on_bowl = false, double split = 2)
        : n(squares) {
        build_tri3(m, n);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> jiggle(-0.25 / n, 0.25 / n);
        for (int32_t k = 1; k <= m.NODES; ++k) {
            dpoint3 &p = m.POS[k];
            const int32_t on = (p.x == 0 || p.x == 1) + (p.y == 0 || p.y == 1);
            m.NODEKIND[k] = on == 2   ? meshbits::joint
                            : on == 1 ? meshbits::edge
                                      : meshbits::interior;
            if (on == 0) {
                p.x += jiggle(random);
                p.y += jiggle(random);
            }
            if (on_bowl) p.z = bowl_height(p.x, p.y);
        }
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            const dpoint3 centre = m.cell_centre(c, basisfun::tri3);
            if (centre.x > split) m.CELLREG[c] = 2;
        }
        sizes.resize(m.NODES, m.NODES);
        sizes.fill(1.0 / n);
        for (int32_t k = 1; k <= m.NODES; ++k)
            m.SCALE[k] = 1.0 / n;
    }
    std::vector<dpoint3> positions() const { return {m.POS.begin(), m.POS.end()}; }
};

double area(const coremesh &m, int32_t c) {
    auto xy = [&](int32_t k) {
        const dpoint3 &p = m.POS[m.NODIX(c, k)];
        return dpoint{p.x, p.y};
    };
    return triangle_area2(xy(1), xy(2), xy(3));
}

bool same_place(const dpoint3 &a, const dpoint3 &b) {
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// The moves a sweep may make: none of a node that is not a live interior one (nor of the
// listed ones), and a moved node on the bowl stays on it.
void expect_allowed_moves(const coremesh &m, const std::vector<dpoint3> &before, bool on_bowl,
                          const std::vector<int32_t> &fixed, const std::string &label) {
    int32_t moved = 0;
    for (int32_t k = 1; k <= m.NODES; ++k) {
        const dpoint3 &p = m.POS[k];
        const bool still = same_place(p, before[size_t(k) - 1]);
        const bool interior = m.node_live(k) && m.NODEKIND[k] == meshbits::interior;
        const bool listed = std::find(fixed.begin(), fixed.end(), k) != fixed.end();
        if (!interior || listed) {
            EXPECT_TRUE(still) << label << " node " << k;
            continue;
        }
        if (still) continue;
        ++moved;
        if (on_bowl) {
            EXPECT_NEAR(p.z, bowl_height(p.x, p.y), 1e-4) << label << " node " << k;
        }
    }
    EXPECT_GT(moved, 0) << label;
}

void expect_upright(const coremesh &m, const std::string &label) {
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.cell_live(c)) {
            EXPECT_GT(area(m, c), 0) << label << " cell " << c;
        }
}

// A dead node inside the square and a face node among the interior ones: neither may move.
std::vector<int32_t> add_fixed_nodes(compmesh &m) {
    const int32_t dead = m.new_node2(0.5, 0.5, 0);
    m.kill_node(dead);
    int32_t face = 0;
    for (int32_t k = 1; k <= m.NODES && !face; ++k)
        if (m.node_live(k) && m.NODEKIND[k] == meshbits::interior) face = k;
    m.NODEKIND[face] = meshbits::face;
    return {dead, face};
}

} // namespace

// ---- node spreading --------------------------------------------------------------------------

TEST(Spreadout, EqualSizesGiveEqualSpacing) {
    for (double h : {0.5, 1.0, 3.0}) {
        dvector positions, sizes;
        coremesh1::spreadout(positions, sizes, h, h, h, 10 * h, 0.3, 0);
        ASSERT_EQ(positions.length(), 11) << h;
        for (int32_t j = 1; j <= 11; ++j) {
            EXPECT_NEAR(positions[j], (j - 1) * h, 1e-12 * h) << h;
            EXPECT_NEAR(sizes[j], h, 1e-12 * h) << h;
        }
    }
}

// Sizes grow from the two small ends and are capped in the middle; with more intervals than
// the sizes ask for, the spacing still follows the graded sizes: the intervals grow from each
// end up to the cap and are equal where the size is capped.
TEST(Spreadout, GradedSizesAndTheMinimumCount) {
    const double s0 = 0.1, s = 1, s1 = 0.2, length = 10, growth = 0.3;
    auto local = [&](double x) {
        return std::fmin(std::fmin(x * growth + s0, (length - x) * growth + s1), s);
    };
    dvector positions, sizes;
    coremesh1::spreadout(positions, sizes, s0, s, s1, length, growth, 0);
    const int32_t natural = positions.length() - 1;
    EXPECT_GT(natural, 10);
    EXPECT_LT(natural, 40);
    for (int32_t minimum : {0, natural, 3 * natural}) {
        coremesh1::spreadout(positions, sizes, s0, s, s1, length, growth, minimum);
        const int32_t q = positions.length() - 1;
        EXPECT_EQ(q, std::max(minimum, natural));
        EXPECT_EQ(positions[1], 0);
        EXPECT_NEAR(positions[q + 1], length, 1e-9);
        double capped = 0;
        for (int32_t j = 1; j <= q; ++j) {
            const double a = positions[j], b = positions[j + 1];
            ASSERT_LT(a, b);
            // The size is capped over the whole interval and the samples on either side.
            if (local(a - 0.1) == s && local(b + 0.1) == s) {
                if (capped == 0) capped = b - a;
                EXPECT_NEAR(b - a, capped, 1e-9 * capped) << minimum << " interval " << j;
            }
            if (j > 1 && b <= 2) {
                EXPECT_GE(b - a, positions[j] - positions[j - 1] - 1e-12);
            }
            if (j > 1 && a >= 8) {
                EXPECT_LE(b - a, positions[j] - positions[j - 1] + 1e-12);
            }
        }
        EXPECT_GT(capped, 0) << minimum;
        EXPECT_GT(capped, 5 * (positions[2] - positions[1])) << minimum;
        // No node asks for more than the spacing it has.
        EXPECT_LE(sizes[1], positions[2] - positions[1]);
        EXPECT_LE(sizes[q + 1], positions[q + 1] - positions[q]);
        for (int32_t j = 2; j <= q; ++j)
            EXPECT_LE(sizes[j], (positions[j + 1] - positions[j - 1]) / 2 + 1e-12);
    }
}

TEST(Spreadout, DegenerateLengthsAndSizes) {
    dvector positions, sizes;
    for (double length : {0.0, -1.0}) {
        coremesh1::spreadout(positions, sizes, 1, 1, 1, length, 0.3, 5);
        ASSERT_EQ(positions.length(), 1);
        EXPECT_EQ(positions[1], 0);
        EXPECT_EQ(sizes[1], 0);
    }
    // End sizes of nothing take the general size.
    coremesh1::spreadout(positions, sizes, 0, 2, -1, 8, 0.3, 0);
    EXPECT_EQ(positions.length(), 5);
    // No general size either: one interval over the whole length, rather than endless samples.
    coremesh1::spreadout(positions, sizes, 0, 0, 0, 5, 0.3, 0);
    ASSERT_EQ(positions.length(), 2);
    EXPECT_EQ(positions[2], 5);
}

// ---- diagonal swap ----------------------------------------------------------------------------

// The side of a cell through two nodes, in either order.
int32_t side_through(const coremesh &m, int32_t cell, int32_t p, int32_t q) {
    for (int32_t k = 1; k <= 3; ++k) {
        const std::vector<int32_t> v = side_vertices(m, cell, k);
        if (v == std::vector<int32_t>{std::min(p, q), std::max(p, q)}) return k;
    }
    return 0;
}

TEST(SwapDiagonal, OuterSidesKeepNeighboursAndIds) {
    struct swap_case {
        int32_t squares, a;
    } cases[] = {{1, 1}, {3, 9}};
    for (const swap_case &t : cases) {
        compmesh m{nullptr, basisfun::tri3, true, false};
        build_tri3(m, t.squares);
        const int32_t a = t.a, c = t.a + 1;
        const int32_t b = m.nabor_index(a, c), d = m.nabor_index(c, a);
        ASSERT_NE(b, 0);
        // Distinct ids on the four outer sides, to see each one land where its side went.
        std::vector<std::pair<int32_t, int32_t>> outer;
        std::vector<std::pair<int32_t, int32_t>> kept; // neighbour and id of each
        int32_t id = 10;
        for (int32_t cell : {a, c})
            for (int32_t k = 1; k <= 3; ++k) {
                if (m.NABOR(cell, k) == (cell == a ? c : a)) continue;
                std::vector<int32_t> v = side_vertices(m, cell, k);
                outer.emplace_back(v[0], v[1]);
                m.BDID(cell, k) = ++id;
                kept.emplace_back(m.NABOR(cell, k), id);
            }
        const int32_t G = m.NODIX(a, b), F = m.NODIX(c, d);
        const double total = area(m, a) + area(m, c);
        coremesh2::swap_diagonal(m, a, b, c, d);
        EXPECT_EQ(mesh_faults(m), "") << t.squares;
        EXPECT_GT(area(m, a), 0);
        EXPECT_GT(area(m, c), 0);
        EXPECT_NEAR(area(m, a) + area(m, c), total, 1e-12);
        for (size_t i = 0; i < outer.size(); ++i) {
            const auto [p, q] = outer[i];
            int32_t holder = 0, side = 0;
            for (int32_t cell : {a, c})
                if (int32_t k = side_through(m, cell, p, q)) {
                    EXPECT_EQ(holder, 0) << "side held twice";
                    holder = cell;
                    side = k;
                }
            ASSERT_NE(holder, 0) << p << "-" << q;
            EXPECT_EQ(m.NABOR(holder, side), kept[i].first);
            EXPECT_EQ(m.BDID(holder, side), kept[i].second);
        }
        const int32_t da = side_through(m, a, G, F), dc = side_through(m, c, G, F);
        ASSERT_NE(da, 0);
        ASSERT_NE(dc, 0);
        EXPECT_EQ(m.NABOR(a, da), c);
        EXPECT_EQ(m.NABOR(c, dc), a);
        EXPECT_EQ(m.BDID(a, da), 0);
        EXPECT_EQ(m.BDID(c, dc), 0);
    }
}

// ---- the 2D sweeps ----------------------------------------------------------------------------

TEST(Sweeps2, MeshWithoutInteriorNodesIsUnchanged) {
    square_mesh s(1, 1);
    const std::vector<dpoint3> before = s.positions();
    evaluator ev;
    ranfstate random;
    random.seed(3);
    sweep_result r =
        coremesh2::stretch_mesh(s.m, 0.01, s.sizes, flat_levels, flat_gradients, ev, none);
    EXPECT_EQ(r.passes, 1);
    r = coremesh2::relax_mesh(s.m, 0.01, s.sizes, flat_levels, flat_gradients, ev, random);
    EXPECT_EQ(r.passes, 1);
    EXPECT_EQ(s.positions().size(), before.size());
    for (int32_t k = 1; k <= s.m.NODES; ++k)
        EXPECT_TRUE(same_place(s.m.POS[k], before[size_t(k) - 1]));
}

// Random meshes, flat and on the bowl: each sweep moves only live interior nodes, leaves the
// moved ones on the surface and turns no flat cell over.
TEST(Sweeps2, MoveOnlyInteriorNodesAndKeepThemOnTheSurface) {
    evaluator ev;
    for (uint32_t seed = 1; seed <= 6; ++seed)
        for (bool on_bowl : {false, true})
            for (int32_t sweep : {1, 2}) {
                square_mesh s(5, seed, on_bowl);
                const std::vector<int32_t> fixed = add_fixed_nodes(s.m);
                s.sizes.resize(s.m.NODES, s.m.NODES);
                s.sizes[s.m.NODES] = 0.2;
                const std::vector<dpoint3> before = s.positions();
                bowl_surface bowl(1, {1});
                const treevector &levels = on_bowl ? bowl.levels : flat_levels;
                const treevector &gradients = on_bowl ? bowl.gradients : flat_gradients;
                ranfstate random;
                random.seed(seed);
                sweep_result r =
                    sweep == 1
                        ? coremesh2::stretch_mesh(s.m, 1e-3, s.sizes, levels, gradients, ev, none)
                        : coremesh2::relax_mesh(s.m, 1e-3, s.sizes, levels, gradients, ev, random);
                const std::string label = "seed " + std::to_string(seed) +
                                          (on_bowl ? " bowl" : " flat") + " sweep " +
                                          std::to_string(sweep);
                EXPECT_LE(r.passes, 40) << label;
                expect_allowed_moves(s.m, before, on_bowl, fixed, label);
                expect_upright(s.m, label);
            }
}

// A smoothed mesh is better than the jiggled one: the sweep settles, and the worst ratio of a
// cell's area to its longest side squared improves.
TEST(Sweeps2, SmoothingImprovesAJiggledGrid) {
    evaluator ev;
    auto worst = [](const coremesh &m) {
        double w = 1e300;
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            double longest = 0;
            for (int32_t k = 1; k <= 3; ++k) {
                const std::vector<int32_t> v = side_vertices(m, c, k);
                longest = std::fmax(longest, m.POS[v[0]].distance2(m.POS[v[1]]));
            }
            w = std::fmin(w, area(m, c) / longest);
        }
        return w;
    };
    for (int32_t sweep : {1, 2}) {
        square_mesh s(6, 11);
        const double jiggled = worst(s.m);
        ranfstate random;
        random.seed(5);
        sweep_result r = sweep == 1 ? coremesh2::stretch_mesh(s.m, 1e-3, s.sizes, flat_levels,
                                                              flat_gradients, ev, none)
                                    : coremesh2::relax_mesh(s.m, 1e-3, s.sizes, flat_levels,
                                                            flat_gradients, ev, random);
        EXPECT_LT(r.passes, 40) << sweep;
        EXPECT_GT(worst(s.m), jiggled) << sweep;
    }
}

// The node the 2D front placed itself stays put in the stretch; the relax moves it.
TEST(Sweeps2, FrontMovedNodeStaysInTheStretchOnly) {
    evaluator ev;
    for (int32_t sweep : {1, 2}) {
        square_mesh s(4, 2);
        int32_t marked = 0;
        for (int32_t k = 1; k <= s.m.NODES && !marked; ++k)
            if (s.m.NODEKIND[k] == meshbits::interior) marked = k;
        s.m.NODEFLAGS[marked] |= meshbits::front_moved;
        const dpoint3 before = s.m.POS[marked];
        ranfstate random;
        random.seed(1);
        if (sweep == 1)
            coremesh2::stretch_mesh(s.m, 1e-3, s.sizes, flat_levels, flat_gradients, ev, none);
        else
            coremesh2::relax_mesh(s.m, 1e-3, s.sizes, flat_levels, flat_gradients, ev, random);
        EXPECT_EQ(same_place(s.m.POS[marked], before), sweep == 1) << sweep;
    }
}

// The excluded region's cells pull on nothing: stretching with region 2 excluded is
// stretching with its cells gone.
TEST(Sweeps2, ExcludedRegionsPullOnNothing) {
    evaluator ev;
    square_mesh excluded(6, 4, false, 0.5), gone(6, 4, false, 0.5);
    for (int32_t c = 1; c <= gone.m.NCELLS; ++c)
        if (gone.m.CELLREG[c] == 2) gone.m.CELLFLAGS[c] &= uint16_t(~meshbits::live);
    lvector list;
    list.append(2);
    coremesh2::stretch_mesh(excluded.m, 1e-3, excluded.sizes, flat_levels, flat_gradients, ev,
                            list);
    coremesh2::stretch_mesh(gone.m, 1e-3, gone.sizes, flat_levels, flat_gradients, ev, none);
    square_mesh plain(6, 4, false, 0.5);
    coremesh2::stretch_mesh(plain.m, 1e-3, plain.sizes, flat_levels, flat_gradients, ev, none);
    bool differs = false;
    for (int32_t k = 1; k <= excluded.m.NODES; ++k) {
        EXPECT_TRUE(same_place(excluded.m.POS[k], gone.m.POS[k])) << k;
        differs = differs || !same_place(excluded.m.POS[k], plain.m.POS[k]);
    }
    EXPECT_TRUE(differs);
}

// On a curved mesh, a region without its surface functions keeps its nodes where they are;
// the other region's nodes still move, onto their surface.
TEST(Sweeps2, RegionWithoutSurfaceKeepsItsNodes) {
    evaluator ev;
    for (int32_t sweep : {1, 2}) {
        square_mesh s(6, 8, true, 0.5);
        bowl_surface bowl(2, {1});
        const std::vector<dpoint3> before = s.positions();
        ranfstate random;
        random.seed(2);
        if (sweep == 1)
            coremesh2::stretch_mesh(s.m, 1e-3, s.sizes, bowl.levels, bowl.gradients, ev, none);
        else
            coremesh2::relax_mesh(s.m, 1e-3, s.sizes, bowl.levels, bowl.gradients, ev, random);
        int32_t moved = 0;
        for (int32_t k = 1; k <= s.m.NODES; ++k) {
            if (s.m.NODEKIND[k] != meshbits::interior) continue;
            bool in_two = false, first_in_two = s.m.CELLREG[s.m.NODECELLS[k][1]] == 2;
            for (int32_t c : s.m.NODECELLS[k])
                in_two = in_two || s.m.CELLREG[c] == 2;
            const bool still = same_place(s.m.POS[k], before[size_t(k) - 1]);
            // The relax holds every node of region 2; the stretch those it would put onto
            // region 2's surface.
            if (sweep == 2 ? in_two : first_in_two) {
                EXPECT_TRUE(still) << sweep << " node " << k;
            }
            if (still) continue;
            ++moved;
            const dpoint3 &p = s.m.POS[k];
            EXPECT_NEAR(p.z, bowl_height(p.x, p.y), 1e-4);
        }
        EXPECT_GT(moved, 0) << sweep;
    }
}

// The ideal apex over a flat side lies on its perpendicular bisector, left of the side, at a
// height between the size and the side's length.
TEST(Sweeps2, Ortho2) {
    evaluator ev;
    ranfstate random;
    random.seed(9);
    struct apex_case {
        double size, weight;
    } cases[] = {{1, 1}, {0.5, 2}, {0, 1}};
    for (const apex_case &t : cases) {
        dpoint3 sum{1, 1, 1};
        const double w =
            coremesh2::ortho2(sum, {0, 0, 0}, {1, 0, 0}, t.size, nullptr, nullptr, ev, random);
        EXPECT_EQ(w, t.weight);
        const dpoint3 apex{(sum.x - 1) / w, (sum.y - 1) / w, (sum.z - 1) / w};
        EXPECT_NEAR(apex.x, 0.5, 1e-12);
        EXPECT_EQ(apex.z, 0);
        EXPECT_GT(apex.y, 0.3) << t.size;
        EXPECT_LT(apex.y, 1.1) << t.size;
    }
    dpoint3 sum{1, 2, 3};
    EXPECT_EQ(coremesh2::ortho2(sum, {1, 1, 0}, {1, 1, 0}, 1, nullptr, nullptr, ev, random), 0);
    EXPECT_TRUE(same_place(sum, {1, 2, 3}));
}

TEST(Sweeps2, ShortNodeSizesAreRefused) {
    square_mesh s(2, 1);
    dvector short_sizes;
    short_sizes.resize(3, 3);
    evaluator ev;
    EXPECT_EQ(first_line(error_of([&] {
                  coremesh2::stretch_mesh(s.m, 0.01, short_sizes, flat_levels, flat_gradients, ev,
                                          none);
              })),
              "Error: Smoothing Without Node Sizes");
}

// ---- the dispatch -----------------------------------------------------------------------------

TEST(DoRelax2, MethodsDispatch) {
    evaluator ev;
    auto run = [&](int32_t method) {
        square_mesh s(5, 7);
        compmesh2::do_relax2(s.m, 1e-3, method, s.sizes, flat_levels, flat_gradients, ev, none);
        return s.positions();
    };
    square_mesh stretched(5, 7), relaxed(5, 7);
    coremesh2::stretch_mesh(stretched.m, 1e-3, stretched.sizes, flat_levels, flat_gradients, ev,
                            none);
    relaxer::relax2(relaxed.m, 1e-3, 0, relaxed.sizes);
    const std::vector<dpoint3> untouched = square_mesh(5, 7).positions();
    struct dispatch_case {
        int32_t method;
        std::vector<dpoint3> expected;
    } cases[] = {
        {0, untouched}, {1, stretched.positions()}, {3, relaxed.positions()}, {4, untouched}};
    for (const dispatch_case &t : cases) {
        const std::vector<dpoint3> got = run(t.method);
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_TRUE(same_place(got[k], t.expected[k])) << t.method << " node " << k + 1;
    }
}

// Method 2 draws from the run's generator: reseeded alike, two runs give one mesh; another
// seed gives another.
TEST(DoRelax2, RelaxDrawsFromTheRunsGenerator) {
    pderec record{nullptr, bstring("job"), bstring(""), 1, false};
    evaluator ev;
    auto run = [&](uint32_t seed) {
        square_mesh s(5, 3);
        s.m.problem = &record;
        record.data->random.seed(seed);
        compmesh2::do_relax2(s.m, 1e-3, 2, s.sizes, flat_levels, flat_gradients, ev, none);
        s.m.problem = nullptr;
        return s.positions();
    };
    const std::vector<dpoint3> first = run(17), again = run(17), other = run(18);
    bool differs = false;
    for (size_t k = 0; k < first.size(); ++k) {
        EXPECT_TRUE(same_place(first[k], again[k])) << k + 1;
        differs = differs || !same_place(first[k], other[k]);
    }
    EXPECT_TRUE(differs);
}

// ---- 3D ---------------------------------------------------------------------------------------

// The cube [0, n]^3 of tetrahedra with its boundary nodes marked and its interior nodes moved
// at random by up to a fifth of a unit, sizes 1.
struct cube_mesh {
    compmesh m{nullptr, basisfun::tet4, true, false};

    cube_mesh(int32_t n, uint32_t seed) {
        build_tet4(m, n);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> jiggle(-0.2, 0.2);
        for (int32_t k = 1; k <= m.NODES; ++k) {
            dpoint3 &p = m.POS[k];
            const bool boundary =
                p.x == 0 || p.x == n || p.y == 0 || p.y == n || p.z == 0 || p.z == n;
            m.NODEKIND[k] = boundary ? meshbits::face : meshbits::interior;
            m.KINDEX[k] = 1;
            m.SCALE[k] = 1;
            if (boundary) continue;
            p.x += jiggle(random);
            p.y += jiggle(random);
            p.z += jiggle(random);
        }
    }
    std::vector<dpoint3> positions() const { return {m.POS.begin(), m.POS.end()}; }
};

TEST(Sweeps3, StretchMovesOnlyInteriorNodesAndTurnsNoCellOver) {
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        cube_mesh c(3, seed);
        const std::vector<int32_t> fixed = add_fixed_nodes(c.m);
        const std::vector<dpoint3> before = c.positions();
        std::string written;
        sweep_result r;
        written = debug_written([&] { r = coremesh3::stretch_mesh3(c.m, 1e-4, 0, c.m.SCALE); });
        EXPECT_TRUE(std::regex_match(written, std::regex("STRETCH_MESH3 TIME = [0-9]+ MS\n")))
            << written;
        EXPECT_LE(r.passes, 101);
        expect_allowed_moves(c.m, before, false, fixed, "seed " + std::to_string(seed));
        for (int32_t cell = 1; cell <= c.m.NCELLS; ++cell)
            EXPECT_GT(coremesh3::cell_volume(c.m, cell), 0) << cell;
    }
}

// Only the region's cells and interior nodes take part.
TEST(Sweeps3, StretchOfOneRegion) {
    cube_mesh c(3, 5);
    for (int32_t k = 1; k <= c.m.NODES; ++k)
        if (c.m.NODEKIND[k] == meshbits::interior && c.m.POS[k].x > 1.5) c.m.KINDEX[k] = 2;
    for (int32_t cell = 1; cell <= c.m.NCELLS; ++cell)
        if (c.m.cell_centre(cell, basisfun::tet4).x > 1.5) c.m.CELLREG[cell] = 2;
    const std::vector<dpoint3> before = c.positions();
    debug_written([&] { coremesh3::stretch_mesh3(c.m, 1e-4, 2, c.m.SCALE); });
    int32_t moved = 0;
    for (int32_t k = 1; k <= c.m.NODES; ++k) {
        const bool still = same_place(c.m.POS[k], before[size_t(k) - 1]);
        if (c.m.NODEKIND[k] != meshbits::interior || c.m.KINDEX[k] != 2)
            EXPECT_TRUE(still) << k;
        else
            moved += !still;
    }
    EXPECT_GT(moved, 0);
}

TEST(Sweeps3, DoRelax3AndDoStretch3) {
    for (int32_t method : {0, 1, 2, 4}) {
        cube_mesh c(3, 6);
        const std::vector<dpoint3> before = c.positions();
        compmesh3::do_relax3(c.m, 0.01, method, 0);
        for (int32_t k = 1; k <= c.m.NODES; ++k)
            EXPECT_TRUE(same_place(c.m.POS[k], before[size_t(k) - 1])) << method;
    }
    cube_mesh dispatched(3, 6), direct(3, 6);
    compmesh3::do_relax3(dispatched.m, 0.01, 3, 0);
    relaxer::relax3(direct.m, 0.01, 0);
    cube_mesh stretched(3, 6), by_hand(3, 6);
    debug_written([&] {
        compmesh3::do_stretch3(stretched.m, 0.01, 0);
        coremesh3::stretch_mesh3(by_hand.m, 0.01, 0, by_hand.m.SCALE);
    });
    const std::vector<dpoint3> start = cube_mesh(3, 6).positions();
    bool relaxed = false;
    for (int32_t k = 1; k <= direct.m.NODES; ++k) {
        EXPECT_TRUE(same_place(dispatched.m.POS[k], direct.m.POS[k])) << k;
        EXPECT_TRUE(same_place(stretched.m.POS[k], by_hand.m.POS[k])) << k;
        relaxed = relaxed || !same_place(direct.m.POS[k], start[size_t(k) - 1]);
    }
    EXPECT_TRUE(relaxed);
}

// The stretch against one plain pass after another over the node numbers: every node lands on
// exactly the same bits, and the sweep stops after the same pass with the same measure. The
// region leaves cells out whose vertices are listed and vertices of listed cells unlisted; a
// patch of size 0 gives cells of no mean size.
TEST(Sweeps3, StretchMatchesPlainPasses) {
    for (double tolerance : {0.0, 0.05}) {
        cube_mesh swept(4, 7);
        for (int32_t k = 1; k <= swept.m.NODES; ++k) {
            const dpoint3 &p = swept.m.POS[k];
            swept.m.SCALE[k] = p.z < 1.5 ? 0 : 0.5 + 0.25 * p.x;
            if (p.y > 2.5) swept.m.KINDEX[k] = 2;
        }
        for (int32_t cell = 1; cell <= swept.m.NCELLS; ++cell)
            if (swept.m.cell_centre(cell, basisfun::tet4).x > 3) swept.m.CELLREG[cell] = 2;
        compmesh &m = swept.m;
        const std::vector<dpoint3> start = swept.positions();
        std::vector<dpoint3> pos = start;
        int32_t passes = 0;
        double measure = 0;
        for (int32_t pass = 1; pass <= 101; ++pass) {
            std::vector<dpoint3> sums(pos.size());
            std::vector<double> weights(pos.size(), 0);
            for (int32_t cell = 1; cell <= m.NCELLS; ++cell) {
                if (m.CELLREG[cell] != 1) continue;
                dpoint3 centre;
                double mean = 0;
                for (int32_t k = 1; k <= 4; ++k) {
                    const dpoint3 &p = pos[size_t(m.NODIX(cell, k)) - 1];
                    centre.x += 0.25 * p.x;
                    centre.y += 0.25 * p.y;
                    centre.z += 0.25 * p.z;
                    mean += m.SCALE[m.NODIX(cell, k)];
                }
                mean /= 4;
                for (int32_t k = 1; k <= 4; ++k) {
                    const int32_t n = m.NODIX(cell, k);
                    if (m.NODEKIND[n] != meshbits::interior || m.KINDEX[n] != 1) continue;
                    const double d2 = pos[size_t(n) - 1].distance2(centre);
                    const double w = mean > 0 ? d2 / (mean * mean) : d2;
                    sums[size_t(n) - 1].x += w * centre.x;
                    sums[size_t(n) - 1].y += w * centre.y;
                    sums[size_t(n) - 1].z += w * centre.z;
                    weights[size_t(n) - 1] += w;
                }
            }
            double sum = 0;
            for (size_t i = 0; i < pos.size(); ++i) {
                const double w = weights[i];
                if (w == 0) continue;
                const dpoint3 d{sums[i].x / w - pos[i].x, sums[i].y / w - pos[i].y,
                                sums[i].z / w - pos[i].z};
                pos[i] = {pos[i].x + 0.5 * d.x, pos[i].y + 0.5 * d.y, pos[i].z + 0.5 * d.z};
                sum += d.magnitude2();
            }
            passes = pass;
            measure = std::sqrt(sum);
            if (measure < tolerance) break;
        }
        sweep_result r;
        debug_written([&] { r = coremesh3::stretch_mesh3(m, tolerance, 1, m.SCALE); });
        EXPECT_EQ(r.passes, passes) << tolerance;
        EXPECT_EQ(r.measure, measure) << tolerance;
        EXPECT_EQ(passes == 101, tolerance == 0) << passes;
        int32_t moved = 0;
        for (int32_t k = 1; k <= m.NODES; ++k) {
            const dpoint3 &p = m.POS[k], &q = pos[size_t(k) - 1];
            EXPECT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << k << " " << tolerance;
            moved += !same_place(p, start[size_t(k) - 1]);
        }
        EXPECT_GT(moved, 0);
    }
}
