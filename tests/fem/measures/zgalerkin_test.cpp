// The spatial error measure on known solutions: it must vanish where the discrete solution is
// exact, flag coarse cells where it is not, and fall as the mesh is refined.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fem/measures/measurefixture.h"

using namespace meastest;

namespace {

const double pi = 3.14159265358979323846;

// u = x^2 + y^2 solves -div(grad(u)) = -4.
void quadratic_problem(measure_problem &f, int32_t n, bool quadratic) {
    square(f, n, quadratic);
    f.variables(1);
    f.poisson(1, num(-4));
    f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x * q.x + q.y * q.y; });
}

// u = sin(pi x) sin(pi y) solves -div(grad(u)) = 2 pi^2 u.
void sine_problem(measure_problem &f, int32_t n, bool quadratic) {
    square(f, n, quadratic);
    f.variables(1);
    tree *source =
        mul(num(2 * pi * pi), mul(sine(mul(num(pi), x_leaf())), sine(mul(num(pi), y_leaf()))));
    f.poisson(1, source);
    f.solution(
        [](int32_t, const dpoint3 &q, int32_t) { return std::sin(pi * q.x) * std::sin(pi * q.y); });
}

double measure(measure_problem &f, double factor = 1, bool accumulate = false) {
    measures::build_measure(&f.pd, f.values, 0);
    return measures::measure_ss(&f.pd, f.values, factor, accumulate);
}

TEST(SpatialMeasure, VanishesOnTheExactQuadraticSolution) {
    {
        measure_problem f;
        quadratic_problem(f, 3, true);
        measure(f);
        compmesh &m = f.mesh();
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            EXPECT_LT(m.MEASURE[c], 1e-10) << "cell " << c;
    }
    // A wrong source is seen at once. (One problem at a time: each holds the thread's
    // solver record.)
    measure_problem g;
    square(g, 3, true);
    g.variables(1);
    g.poisson(1, num(-3));
    g.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x * q.x + q.y * q.y; });
    measure(g);
    EXPECT_GT(measures::max_measure(&g.pd, g.mesh()), 1e-3);
}

TEST(SpatialMeasure, VanishesOnExactQuadraticsInEveryDimension) {
    // u = sum of x_i^2 solves -div(grad(u)) = -2 d on quadratic lines, triangles and
    // tetrahedra; each dimension tests the residual with its own error bubble.
    for (int32_t d = 1; d <= 3; ++d) {
        SCOPED_TRACE(d);
        measure_problem f(uint8_t(d), d == 1   ? basisfun::lin2
                                      : d == 2 ? basisfun::tri3
                                               : basisfun::tet4);
        compmesh &m = f.mesh();
        if (d == 1) {
            meshtest::build_lin2(m, 4);
            m.set_basis(basisfun::lin3);
            meshtest::add_side_nodes(m, {{1, 3, 2}});
        } else if (d == 2) {
            meshtest::build_tri6(m, 3);
        } else {
            meshtest::build_tet10(m, 2);
        }
        m.find_bounds();
        f.pd.solution_basis = m.basis;
        f.variables(1);
        f.poisson(1, num(-2.0 * d));
        f.solution(
            [](int32_t, const dpoint3 &q, int32_t) { return q.x * q.x + q.y * q.y + q.z * q.z; });
        measure(f);
        double largest = 0;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            largest = std::max(largest, m.MEASURE[c]);
        EXPECT_LT(largest, 1e-10);
        // The same cells with a source off by one are measured at once.
        f.poisson(1, num(-2.0 * d - 1));
        measure(f);
        EXPECT_GT(measures::max_measure(&f.pd, m), 1e-4);
    }
}

TEST(SpatialMeasure, FlagsTheCoarseLinearSolution) {
    measure_problem f;
    quadratic_problem(f, 2, false);
    const double norm = measure(f);
    const double limit = 0.002; // XERRLIM as preset
    int32_t above = 0;
    for (int32_t c = 1; c <= f.mesh().NCELLS; ++c)
        above += f.mesh().MEASURE[c] > limit;
    EXPECT_GT(above, 0);
    EXPECT_GT(norm, limit);
}

TEST(SpatialMeasure, FallsWithEveryHalvingOfTheCells) {
    for (bool quadratic : {false, true}) {
        SCOPED_TRACE(quadratic ? "P2" : "P1");
        std::vector<double> rms;
        for (int32_t n : {4, 8, 16}) {
            measure_problem f;
            sine_problem(f, n, quadratic);
            f.pd.select.enorm = 1; // the root mean square over the cells
            rms.push_back(measure(f));
        }
        for (size_t k = 1; k < rms.size(); ++k) {
            EXPECT_GT(rms[k - 1] / rms[k], 1.5) << rms[k - 1] << " then " << rms[k];
            EXPECT_GT(rms[k], 0);
        }
    }
}

TEST(SpatialMeasure, SameNumbersOnAnyWorkerCount) {
    auto run = [](int32_t workers, dvector &coupling, dvector &cells) {
        measure_problem f;
        sine_problem(f, 6, true);
        std::unique_ptr<worker_pool> pool;
        if (workers > 0) {
            pool = std::make_unique<worker_pool>(workers, 2);
            f.sys().pool = &pool->pool;
        }
        const double norm = measure(f);
        f.sys().pool = nullptr;
        const dmatrix &t = f.rec().coupling.data;
        coupling.resize(t.rows() * t.cols(), t.rows() * t.cols());
        for (int32_t k = 1; k <= coupling.length(); ++k)
            coupling[k] = t.data()[k - 1];
        cells.assign(f.mesh().MEASURE);
        return norm;
    };
    dvector c0, m0, c1, m1, c8, m8;
    const double alone = run(0, c0, m0);
    EXPECT_EQ(run(1, c1, m1), alone);
    EXPECT_EQ(run(8, c8, m8), alone);
    EXPECT_TRUE(same_bits(c1, c0));
    EXPECT_TRUE(same_bits(c8, c0));
    EXPECT_TRUE(same_bits(m1, m0));
    EXPECT_TRUE(same_bits(m8, m0));
}

// -u'' = 0 with u = x on linear cells: every cell's residual is the same, its coupling is 2/h,
// so its change is h/2; with the size factor a cell smaller than the mean counts with its
// share of the mean.
TEST(SpatialMeasure, SmallCellsCountWithTheirShareOfTheMeanSize) {
    struct lengths_case {
        const char *name;
        bool dead_cell;
    };
    for (lengths_case c : {lengths_case{"live cells", false}, {"beside a dead cell", true}}) {
        SCOPED_TRACE(c.name);
        measure_problem f(1, basisfun::lin2);
        // Four cells of length 1 and one of 4/19, a quarter of the mean 20/19.
        chain(f, {1, 1, 4.0 / 19, 1, 1});
        if (c.dead_cell) {
            // A cell a merge left behind: dead, its nodes out of use (inside the range of u).
            compmesh &m = f.mesh();
            const int32_t a = m.new_node1(0.5, 0), b = m.new_node1(0.7, 0);
            const int32_t dead = meshtest::add_cell(m, {a, b});
            m.delete_cell(dead);
        }
        f.variables(1);
        f.poisson(1, num(0));
        f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x; });
        measure(f);
        const compmesh &m = f.mesh();
        const double range = 4 + 4.0 / 19;
        // A cell of length l >= mean: sqrt(0.5 (l/2 / range)^2).
        auto expected = [&](double l, double h) {
            return std::sqrt(0.5 * h * (l / 2 / range) * (l / 2 / range));
        };
        EXPECT_NEAR(m.MEASURE[1], expected(1, 1), 1e-13);
        EXPECT_NEAR(m.MEASURE[3], expected(4.0 / 19, 0.25), 1e-13);
        EXPECT_NEAR(m.MEASURE[5], expected(1, 1), 1e-13);
    }
}

TEST(SpatialMeasure, AccumulatesModesInQuadrature) {
    // One triangle: its error, scaled to 4 by the error weight, after a mode that left 3.
    measure_problem f;
    unit_square(f);
    compmesh &m = f.mesh();
    m.new_node2(0, 0, 0);
    m.new_node2(1, 0, 0);
    m.new_node2(0, 1, 0);
    m.new_tri(1, 2, 3, 1);
    meshtest::tag_plane(m);
    m.find_bounds();
    f.variables(1);
    f.poisson(1, num(1));
    f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x * q.y + q.x; });
    measure(f);
    const double own = m.MEASURE[1];
    ASSERT_GT(own, 0);
    f.rec().variable(1).error_weight = 4 / own;
    measure(f);
    EXPECT_NEAR(m.MEASURE[1], 4, 1e-12);
    m.MEASURE[1] = 3;
    measure(f, 1, true);
    EXPECT_NEAR(m.MEASURE[1], 5, 1e-12);
}

TEST(SpatialMeasure, EigenvalueFactorScalesTheSourceOfSteadyVariables) {
    // u = sin(pi x) sin(pi y) is the first mode of -div(grad(u)) = lambda u with lambda =
    // 2 pi^2: as the source u with factor lambda its quadratic cells measure small; with the
    // factor 1 they do not.
    auto run = [](double factor) {
        measure_problem f;
        square(f, 8, true);
        f.variables(1);
        f.poisson(1, var(1));
        f.solution([](int32_t, const dpoint3 &q, int32_t) {
            return std::sin(pi * q.x) * std::sin(pi * q.y);
        });
        return measure(f, factor);
    };
    EXPECT_LT(run(2 * pi * pi), run(1) / 10);
}

TEST(SpatialMeasure, TimeDependentVariableBalancesTheTimeResidual) {
    // du/dt - div(grad(u)) = 0 with u = x^2 + y^2 and du/dt = 4: R + T - S vanishes when the
    // time residual carries the rate, whatever the factor (which weighs steady sources only).
    measure_problem f;
    square(f, 3, true);
    f.variables(1);
    f.poisson(1, num(0));
    measure_problem::put(f.equation(1).time_galerkin, 1, integral(num(4)));
    f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x * q.x + q.y * q.y; });
    f.rec().size_variables(1);
    f.rec().variable(1).time_derivative = 1;
    measure(f, 123);
    for (int32_t c = 1; c <= f.mesh().NCELLS; ++c)
        EXPECT_LT(f.mesh().MEASURE[c], 1e-10);
}

TEST(SpatialMeasure, WritesTheSpatialErrorsLine) {
    measure_problem f;
    quadratic_problem(f, 2, false);
    measures::build_measure(&f.pd, f.values, 0);
    std::string text =
        debug_text([&] { measures::measure_zgalerkin(&f.pd, f.values, 1.0, false); });
    EXPECT_EQ(text.rfind("RMS Spatial Errors ", 0), 0u) << text;
}

} // namespace
