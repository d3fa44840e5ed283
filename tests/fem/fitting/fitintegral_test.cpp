// Integrals over the mesh: areas of the whole square, of a region and of the live cells; the
// divergence theorem on a non-convex polygon (normals and side weights); a side between two
// selected regions counted once; a periodic side counted whole.
#include <gtest/gtest.h>

#include <cmath>

#include "fem/fitting/fitfixture.h"

using namespace fittest;

namespace {

// The L-shape: the unit square without its upper right quarter, as region 1 (region 2 the
// quarter).
int32_t quarter(double x, double y) {
    return x > 0.5 && y > 0.5 ? 2 : 1;
}

struct l_problem : fit_problem {
    // Sides between the two regions carry boundary id 5.
    explicit l_problem(int32_t n) : fit_problem(n, basisfun::tri3, 0.5) {
        compmesh &m = mesh();
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            const dpoint3 centre = m.cell_centre(c, m.basis);
            m.CELLREG[c] = quarter(centre.x, centre.y);
        }
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            for (int32_t j = 1; j <= 3; ++j) {
                const int32_t n = m.NABOR(c, j);
                if (n > 0 && m.CELLREG[n] != m.CELLREG[c]) m.BDID(c, j) = 5;
            }
    }

    int32_t integral(treeops kind, tree *expr, std::initializer_list<int32_t> regions,
                     std::initializer_list<int32_t> sides = {}) {
        const int32_t k = record(kind, expr, {trees::copy_tree(expr), trees::copy_tree(expr)});
        fitrec &r = table()[k];
        for (int32_t g : regions)
            r.regions.set(g);
        for (int32_t b : sides)
            r.edges.set(b);
        return k;
    }

    double value(int32_t k) {
        validate({k});
        return data().global_values[k];
    }
};

// p = x^3 + x^2 y - 2 y^3 + x y: grad p and its divergence 6x - 10y.
tree *grad_p_normal() {
    tree *gx = add(add(mul(num(3), mul(x_leaf(), x_leaf())), mul(num(2), mul(x_leaf(), y_leaf()))),
                   y_leaf());
    tree *gy = add(sub(mul(x_leaf(), x_leaf()), mul(num(6), mul(y_leaf(), y_leaf()))), x_leaf());
    tree *v = new tree(treeops::vector, int16_t(0));
    v->arity = 2;
    v->value_class = Vector;
    v->child(1) = gx;
    v->child(2) = gy;
    return compose(treeops::vncomp, v);
}
tree *laplacian_p() {
    return sub(mul(num(6), x_leaf()), mul(num(10), y_leaf()));
}

} // namespace

// AREA_INTEGRAL(1) is the measure of what the selectors admit: the whole square, the
// L-shaped region, the quarter, and the live cells only; AREA_INTEGRAL(x) on the square is
// one half.
TEST(FitIntegrals, VolumeIntegralsMeasureTheSelectedCells) {
    l_problem f(4);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {})), 1.0, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {1})), 0.75, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {2})), 0.25, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, x_leaf(), {})), 0.5, 1e-12);
    // Each region its own tree.
    const int32_t k = f.integral(treeops::volint, num(1), {});
    trees::destroy_tree(f.table()[k].regiontrees[2]);
    f.table()[k].regiontrees[2] = num(3);
    EXPECT_NEAR(f.value(k), 0.75 + 3 * 0.25, 1e-12);

    compmesh &m = f.mesh();
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        if (m.CELLREG[c] == 2) m.CELLFLAGS[c] &= uint16_t(~meshbits::live);
    EXPECT_NEAR(f.value(f.integral(treeops::volint, num(1), {})), 0.75, 1e-12);
}

// The boundary integral of grad(p).n equals the area integral of div grad p for a cubic p,
// on the non-convex L-shape (its re-entrant sides carry id 5) and on the whole square.
TEST(FitIntegrals, BoundaryIntegralObeysTheDivergenceTheorem) {
    l_problem f(4);
    struct {
        std::initializer_list<int32_t> regions;
        std::initializer_list<int32_t> sides;
    } cases[] = {{{1}, {1, 2, 3, 4, 5}}, {{1, 2}, {1, 2, 3, 4}}, {{2}, {2, 3, 5}}};
    for (const auto &c : cases) {
        const double flux =
            f.value(f.integral(treeops::bdryint, grad_p_normal(), c.regions, c.sides));
        const double source = f.value(f.integral(treeops::volint, laplacian_p(), c.regions));
        EXPECT_NEAR(flux, source, 1e-10 * std::fmax(1.0, std::fabs(source)));
        EXPECT_GT(std::fabs(source), 0.1);
    }
}

// The side between the regions is reached from both sides: with both regions selected each
// half counts, so its length comes out once; with one region the whole side from that one.
// Without a selected id nothing is summed.
TEST(FitIntegrals, SideBetweenSelectedRegionsCountsOnce) {
    l_problem f(4);
    EXPECT_NEAR(f.value(f.integral(treeops::bdryint, num(1), {1, 2}, {5})), 1.0, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::bdryint, num(1), {1}, {5})), 1.0, 1e-12);
    EXPECT_NEAR(f.value(f.integral(treeops::bdryint, num(1), {}, {1, 5})), 2.0, 1e-12);
    EXPECT_EQ(f.value(f.integral(treeops::bdryint, num(1), {}, {})), 0.0);
}

// A side with a periodic partner (a negative neighbour) is not halved.
TEST(FitIntegrals, PeriodicSideIsNotHalved) {
    l_problem f(4);
    compmesh &m = f.mesh();
    // Pair the left and right sides at the same height as periodic neighbours.
    for (int32_t c = 1; c <= m.NCELLS; ++c)
        for (int32_t j = 1; j <= 3; ++j) {
            if (m.BDID(c, j) != 4) continue;
            const dpoint3 a = m.cell_centre(c, m.basis);
            for (int32_t o = 1; o <= m.NCELLS; ++o)
                for (int32_t k = 1; k <= 3; ++k)
                    if (m.BDID(o, k) == 2 && std::fabs(m.cell_centre(o, m.basis).y - a.y) < 1e-9) {
                        m.NABOR(c, j) = -o;
                        m.NABOR(o, k) = -c;
                    }
        }
    EXPECT_NEAR(f.value(f.integral(treeops::bdryint, num(1), {}, {2, 4})), 2.0, 1e-12);
}
