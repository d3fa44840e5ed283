#pragma once
// Problems for path plot meshes: a solved field on a triangle mesh of the unit square (or of
// two regions side by side), plot-mesh records with a straight path or a boundary loop, and
// the checks every path plot mesh must pass.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr/records/plotbase.h"
#include "fem/assembly/residualfixture.h"
#include "plots/meshes/plotbase1.h"
#include "plots/records/plotbasestate.h"
#include "plots/records/valuerange.h"

namespace pathtest {

using restest::residual_problem;

inline tree *point_tree(double x, double y) {
    return compose(treeops::pointval, tree_ptr(new tree(x)), tree_ptr(new tree(y))).release();
}

// A plot-mesh record of the problem: sampled with the count, on the straight path between the
// two points.
inline plotbase &path_place(residual_problem &f, dpoint from, dpoint to, int32_t count = 20) {
    plotbasevector &bases = f.pd.plot_bases;
    const int32_t index = bases.push();
    plotbase &b = bases[index];
    b.setup(index, count, 1, textlocator{meshtest::script, 7, 4});
    b.fromto = 1;
    b.from_point = point_tree(from.x, from.y);
    b.to_point = point_tree(to.x, to.y);
    return b;
}

// The unit square of n x n squares, tri3 or tri6, one region; the field u(x, y) as the
// solution of variable 1.
template <typename F> void solved_square(residual_problem &f, int32_t n, bool quadratic, F u) {
    restest::unit_square(f);
    compmesh &m = f.mesh();
    femtest::grid(m, 1, 1, n, n, [](double, double) { return 1; });
    if (quadratic) restest::to_tri6(m);
    meshtest::tag_plane(m);
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLMAT[c] = 1;
    m.find_bounds();
    f.pd.solution_basis = m.basis;
    f.variables(1);
    f.solution([&](int32_t, const dpoint3 &p, int32_t) { return u(p.x, p.y); });
}

// [0, 2] x [0, 1] in regions (and materials) 1 left of x = 1 and 2 right of it.
inline void two_materials(residual_problem &f, int32_t ny) {
    restest::two_regions(f, ny, false);
    compmesh &m = f.mesh();
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        m.CELLMAT[c] = m.CELLREG[c];
    f.variables(1);
    f.solution([](int32_t, const dpoint3 &p, int32_t) { return p.x; });
}

// The pieces of a line mesh as (first node, last node) by its links.
inline std::vector<std::pair<int32_t, int32_t>> pieces(const plotmesh &line) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t c = 1; c <= line.NCELLS; ++c) {
        if (line.NABOR(c, 2) != 0) continue;
        int32_t last = c;
        int32_t guard = 0;
        while (line.NABOR(last, 1) > 0 && ++guard <= line.NCELLS)
            last = line.NABOR(last, 1);
        out.emplace_back(line.NODIX(c, 1), line.NODIX(last, 2));
    }
    return out;
}

// What every straight path's line mesh keeps: lin2 cells linked both ways; along a piece the
// distances never fall and each node's x is its source position's distance from the start;
// consecutive cells share their node unless the material changes, where a second node stands
// at the same place with the new material; the path marks 2 and 3 end the pieces.
inline void expect_path_form(const plotbasestate &s) {
    const plotmesh &line = *s.pmesh;
    ASSERT_EQ(line.basis, basisfun::lin2);
    ASSERT_EQ(line.PATHMARK.length(), line.NODES);
    for (int32_t c = 1; c <= line.NCELLS; ++c) {
        const int32_t a = line.NODIX(c, 1), b = line.NODIX(c, 2);
        EXPECT_LE(line.POS[a].x, line.POS[b].x + 1e-12) << "cell " << c;
        for (int32_t n : {a, b})
            EXPECT_NEAR(line.POS[n].x, s.epoint1.distance(line.SRCPOS[n]), 1e-9) << "node " << n;
        const int32_t next = line.NABOR(c, 1);
        if (next > 0) {
            EXPECT_EQ(line.NABOR(next, 2), c);
            const int32_t d = line.NODIX(next, 1);
            if (line.CELLMAT[next] == line.CELLMAT[c]) {
                EXPECT_EQ(d, b) << "cell " << c;
            } else {
                EXPECT_NE(d, b) << "cell " << c;
                EXPECT_EQ(line.POS[d].x, line.POS[b].x);
                EXPECT_EQ(line.SRCPOS[d].x, line.SRCPOS[b].x);
                EXPECT_EQ(line.SRCPOS[d].y, line.SRCPOS[b].y);
                EXPECT_EQ(line.KINDEX[d], line.CELLMAT[next]);
                EXPECT_EQ(line.KINDEX[b], line.CELLMAT[c]);
            }
        } else {
            EXPECT_EQ(line.PATHMARK[b], 3) << "cell " << c;
        }
        if (line.NABOR(c, 2) == 0) {
            EXPECT_EQ(line.PATHMARK[a], 2) << "cell " << c;
        }
    }
}

} // namespace pathtest
