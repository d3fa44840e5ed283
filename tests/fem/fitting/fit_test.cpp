// The FIT projection, saved values, cell averages and extremes: fields of the basis's order
// are reproduced, smoothing keeps linear fields, LUMP is constant in a cell, SAVE takes the
// highest region at a shared node, extremes report the first node of a tie and the largest of
// negative values over time, and the faults of a tree list or of a solve are reported.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "fem/fitting/fitfixture.h"

using namespace fittest;

namespace {

double quadratic(const dpoint3 &p) {
    return 1 + 2 * p.x - p.y + 3 * p.x * p.y - p.y * p.y;
}
tree *quadratic_tree() {
    return add(add(add(num(1), mul(num(2), x_leaf())),
                   sub(mul(num(3), mul(x_leaf(), y_leaf())), y_leaf())),
               mul(num(-1), mul(y_leaf(), y_leaf())));
}
double linear(const dpoint3 &p) {
    return 0.5 - 2 * p.x + 3 * p.y;
}

double worst_misfit(fit_problem &f, int32_t k, double (*field)(const dpoint3 &)) {
    double worst = 0;
    const compmesh &m = f.mesh();
    for (int32_t n = 1; n <= m.NODES; ++n)
        worst = std::fmax(worst, std::fabs(f.nodal(k)[n] - field(m.POS[n])));
    return worst;
}

} // namespace

// FIT of a field the basis holds gives the field back at every node: linear fields on linear
// cells, quadratic ones on quadratic cells. Smoothing leaves a linear field alone (its
// Laplacian vanishes once the boundary term is counted), and a weight of 0 is no smoothing.
TEST(Fitting, FitReproducesFieldsOfTheBasisOrder) {
    struct {
        uint8_t basis;
        double (*field)(const dpoint3 &);
        tree *(*make)();
    } cases[] = {
        {basisfun::tri3, linear, [] { return restest::linear(0.5, -2, 3); }},
        {basisfun::tri6, quadratic, quadratic_tree},
        {basisfun::tri6, linear, [] { return restest::linear(0.5, -2, 3); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(basisfun::basis_names[c.basis]);
        fit_problem f(4, c.basis, 0, 7);
        const int32_t plain = f.record(treeops::fitfun, c.make());
        const int32_t zero = f.record(treeops::fitfun, c.make());
        f.table()[zero].second = num(0);
        f.validate({plain, zero});
        EXPECT_TRUE(f.valid(plain));
        EXPECT_LT(worst_misfit(f, plain, c.field), 1e-6);
        ASSERT_EQ(f.nodal(zero).length(), f.mesh().NODES);
        for (int32_t n = 1; n <= f.mesh().NODES; ++n)
            EXPECT_EQ(f.nodal(zero)[n], f.nodal(plain)[n]) << n;
        if (c.field != linear) continue;
        const int32_t smoothed = f.record(treeops::fitfun, c.make());
        f.table()[smoothed].second = num(0.2);
        f.validate({smoothed});
        EXPECT_LT(worst_misfit(f, smoothed, c.field), 1e-6);
    }
}

// Smoothing a field the basis cannot hold flattens it: the smoothed fit varies less.
TEST(Fitting, SmoothingFlattensAFit) {
    fit_problem f(6);
    tree *bump = mul(mul(x_leaf(), x_leaf()), mul(y_leaf(), y_leaf()));
    const int32_t plain = f.record(treeops::fitfun, bump);
    const int32_t smoothed = f.record(treeops::fitfun, trees::copy_tree(bump).release());
    f.table()[smoothed].second = num(0.3);
    f.validate({plain, smoothed});
    auto spread = [&](int32_t k) {
        double low = 1e300, high = -1e300;
        for (int32_t n = 1; n <= f.mesh().NODES; ++n) {
            low = std::fmin(low, f.nodal(k)[n]);
            high = std::fmax(high, f.nodal(k)[n]);
        }
        return high - low;
    };
    EXPECT_LT(spread(smoothed), 0.8 * spread(plain));
}

// LUMP holds each cell's average; read anywhere in the cell it is that value, and its
// derivatives are 0.
TEST(Fitting, LumpIsConstantInEachCell) {
    fit_problem f(3, basisfun::tri3, 0, 5);
    const int32_t k = f.record(treeops::LUMP, mul(x_leaf(), y_leaf()));
    f.validate({k});
    ASSERT_TRUE(f.valid(k));
    compmesh &m = f.mesh();
    ASSERT_EQ(f.nodal(k).length(), m.NCELLS);
    trvnTLS &tls = *trvnTLS::current();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    ev.bind_problem(&f.pd);
    ev.setup(e, at, m);
    tree *value = record_leaf(treeops::LUMP, k);
    tree *slope = record_leaf(treeops::LUMP, k);
    slope->slot(1) = 1;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        // x y is exactly integrated by the rule: the average over the triangle.
        const dpoint3 &a = m.POS[m.NODIX(c, 1)], &b = m.POS[m.NODIX(c, 2)],
                      &d = m.POS[m.NODIX(c, 3)];
        const double mean =
            (a.x * a.y + b.x * b.y + d.x * d.y) / 12 + (a.x + b.x + d.x) * (a.y + b.y + d.y) / 12;
        EXPECT_NEAR(f.nodal(k)[c], mean, 1e-12) << c;
        m.load_cell(e, c);
        for (const double *local :
             {basisfun::node_local(e.basis, 1), basisfun::node_local(e.basis, 3)}) {
            at.set_local(local);
            EXPECT_EQ(ev.value(value), f.nodal(k)[c]);
            EXPECT_EQ(ev.value(slope), 0);
        }
    }
    trees::destroy_tree(value);
    trees::destroy_tree(slope);
}

// SAVE evaluates at every node in the cell of the highest region there.
TEST(Fitting, SaveTakesTheHighestRegionAtASharedNode) {
    fit_problem f(4, basisfun::tri3, 0.5, 3);
    const int32_t k =
        f.record(treeops::SAVE, num(0), {add(num(10), x_leaf()), add(num(20), x_leaf())});
    f.validate({k});
    ASSERT_TRUE(f.valid(k));
    compmesh &m = f.mesh();
    for (int32_t n = 1; n <= m.NODES; ++n) {
        const double x = m.POS[n].x;
        EXPECT_DOUBLE_EQ(f.nodal(k)[n], (x < 0.5 - 1e-9 ? 10 : 20) + x) << n;
    }
    EXPECT_EQ(f.pd.formulation->facts.fit_basis[k], basisfun::tri3);
}

// A global maximum or minimum met at several nodes is reported at the lowest-numbered one.
TEST(Fitting, GlobalExtremesTakeTheFirstNodeOfATie) {
    fit_problem f(4, basisfun::tri3, 0, 11);           // numbered in a shuffled order
    tree *hill = mul(y_leaf(), sub(num(1), y_leaf())); // 1/4 along y = 1/2, 0 along y = 0, 1
    const int32_t high = f.record(treeops::globalmax, hill);
    const int32_t low = f.record(treeops::globalmin, trees::copy_tree(hill).release());
    f.validate({high, low});
    compmesh &m = f.mesh();
    int32_t first_high = 0, first_low = 0;
    for (int32_t n = m.NODES; n >= 1; --n) {
        if (std::fabs(m.POS[n].y - 0.5) < 1e-12) first_high = n;
        if (m.POS[n].y == 0 || m.POS[n].y == 1) first_low = n;
    }
    EXPECT_DOUBLE_EQ(f.data().global_values[high], 0.25);
    EXPECT_EQ(f.data().global_where[high].distance(m.POS[first_high]), 0);
    EXPECT_EQ(f.data().global_values[low], 0);
    EXPECT_EQ(f.data().global_where[low].distance(m.POS[first_low]), 0);
}

// The time extremes follow the expression over the steps; a maximum of values that are all
// negative is the largest of them, with its time.
TEST(Fitting, TimeExtremesOfANegativeExpression) {
    fit_problem f(2);
    const int32_t high = f.record(treeops::timemax, sub(num(-1), t_leaf()), {}, 1, 2);
    const int32_t low = f.record(treeops::timemin, sub(num(-1), t_leaf()), {}, 1, 2);
    for (double t : {0.0, 1.0, 2.0, 3.0}) {
        f.fits->invalidate_fits(3, 0);
        EXPECT_FALSE(f.valid(high));
        f.validate({high, low}, t);
    }
    EXPECT_EQ(f.data().global_values[high], -1);
    EXPECT_EQ(f.data().global_aux[high], 0);
    EXPECT_EQ(f.data().global_values[low], -4);
    EXPECT_EQ(f.data().global_aux[low], 3);
}

// A tree list that is neither one tree nor one per region is refused.
TEST(Fitting, IncompleteRegionalTreeList) {
    fit_problem f(2, basisfun::tri3, 0.5);
    const int32_t k = f.record(treeops::fitfun, num(1), {num(1), num(2), num(3)}); // two regions
    auto [message, kind] = femtest::raised([&] { f.validate({k}); });
    EXPECT_NE(message.find("Incomplete Regional Tree List"), std::string::npos) << message;
    EXPECT_FALSE(f.valid(k));
}

// A projection whose solve does not converge is a failure, not a result.
TEST(Fitting, AFitThatDoesNotConvergeFails) {
    fit_problem f(6);
    const int32_t k = f.record(treeops::fitfun, mul(x_leaf(), mul(x_leaf(), y_leaf())));
    f.fits->tolerance = 1e-15;
    f.fits->iteration_limit = 1;
    auto [message, kind] = femtest::raised([&] { f.validate({k}); });
    EXPECT_NE(message.find("FIT did not converge: residual "), std::string::npos) << message;
    EXPECT_FALSE(f.valid(k));
}
