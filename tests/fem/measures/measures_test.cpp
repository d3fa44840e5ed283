// Variable ranges, the coupling measure, the residual norm and the largest cell error.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "baselib/containers/dmatrix.h"
#include "baselib/text/textfile.h"
#include "fem/measures/measurefixture.h"

using namespace meastest;
using femtest::raised;

namespace {

// ---- ranges ---------------------------------------------------------------------------------

struct range_case {
    const char *name;
    std::vector<double> values; // nodal values; one value for a global
    bool global;
    double threshold;
    bool time_derivative;
    double mean, minimum, maximum, range;
};

TEST(VariableRanges, ScaleEveryVariableByItsSpread) {
    const double x = 0.002; // XERRLIM as preset
    const range_case cases[] = {
        {"spread", {1, -2, 3}, false, 0, false, 2, -2, 3, 5},
        {"threshold above the spread", {1, 2}, false, 10, false, 1.5, 1, 2, 10},
        {"constant: a tenth of its mean", {4, 4, 4}, false, 0, true, 4, 4, 4, 0.4},
        {"steady and identically 0", {0, 0}, false, 0, false, 0, 0, 0, 1.0},
        {"a global with threshold 5 and value 2", {2}, true, 5, false, 2, 0, 5, 5},
        {"a global without threshold", {-3}, true, 0, true, 3, 0, 3, 3},
        // A spread far below the mean takes XERRLIM times the mean.
        {"tiny spread",
         {1000, 1000.001},
         false,
         0,
         false,
         1000.0005,
         1000,
         1000.001,
         x * 1000.0005},
    };
    for (const range_case &c : cases) {
        SCOPED_TRACE(c.name);
        measure_problem f;
        f.variables(c.global ? 0 : 1, c.global ? 1 : 0);
        dvector2 u;
        u.Resize(1, 1);
        u[1].resize(int32_t(c.values.size()), int32_t(c.values.size()));
        for (size_t k = 0; k < c.values.size(); ++k)
            u[1][int32_t(k) + 1] = c.values[k];
        f.rec().size_variables(1);
        f.rec().variable(1).threshold = c.threshold;
        f.rec().variable(1).time_derivative = c.time_derivative;
        measures::get_range(&f.pd, u);
        const variable_range &v = f.rec().variable(1);
        EXPECT_DOUBLE_EQ(v.mean, c.mean);
        EXPECT_DOUBLE_EQ(v.minimum, c.minimum);
        EXPECT_DOUBLE_EQ(v.maximum, c.maximum);
        EXPECT_DOUBLE_EQ(v.range, c.range);
    }
}

// A variable whose answer is 0 comes out of the solves as round-off. Measured against that
// spread, every estimate of its error was huge and the mesh refined for ever; next to the
// other field's size, passed through the variable's equation, it counts as zero and takes
// range 1. Values that either scale finds real keep their spread: a field dwarfed only in
// size by another in other units, or one whose equation holds itself only weakly.
TEST(VariableRanges, RoundOffBesideTheOtherFieldsCountsAsZero) {
    struct roundoff_case {
        const char *name;
        double u;               // the other field runs from 0 to u
        std::vector<double> v;  // the values of the variable measured
        double to_u, to_itself; // the coupling of its equation to u and to itself
        double threshold;
        bool time_derivative;
        double range;
    };
    const roundoff_case cases[] = {
        {"round-off", 0.01, {1e-17, -2e-16, 5e-17}, 0.7, 1, 0, false, 1.0},
        {"round-off of a time-dependent variable", 0.01, {1e-17, -2e-16}, 0.7, 1, 0, true, 1.0},
        {"a small answer", 0.01, {1e-7, -2e-7}, 0.7, 1, 0, false, 3e-7},
        {"round-off under a threshold", 0.01, {1e-17, -2e-16}, 0.7, 1, 1e-3, false, 1e-3},
        {"an equation without the other field", 0.01, {1e-17, -2e-16}, 0, 1, 0, false, 2.1e-16},
        {"no coupling measured yet", 0.01, {1e-17, -2e-16}, 0, 0, 0, false, 2.1e-16},
        {"a displacement beside a stress", 1e8, {0, 1e-4}, 1e-12, 1, 0, false, 1e-4},
        {"an equation that holds itself weakly", 1, {1e-4, 4e-4}, 1, 1e-12, 0, false, 3e-4},
        {"round-off in an equation that holds itself weakly",
         1,
         {1e-17, -2e-16},
         1,
         1e-12,
         0,
         false,
         1.0},
    };
    for (const roundoff_case &c : cases) {
        SCOPED_TRACE(c.name);
        measure_problem f(1, basisfun::lin2);
        f.regions(1);
        f.variables(2);
        const int32_t cells = int32_t(c.v.size()) - 1;
        chain(f, std::vector<double>(size_t(cells), 1.0));
        dvector2 u;
        u.Resize(2, 2);
        for (dvector &x : u)
            x.resize(cells + 1, cells + 1);
        for (int32_t n = 1; n <= cells + 1; ++n) {
            u[1][n] = c.u * (n - 1) / cells;
            u[2][n] = c.v[size_t(n - 1)];
        }
        f.rec().size_variables(2);
        f.rec().variable(2).threshold = c.threshold;
        f.rec().variable(2).time_derivative = c.time_derivative;
        dtensor &coupling = f.rec().coupling;
        coupling.create(cells, 2, 2, cells);
        coupling.set_identity();
        if (c.to_itself > 0 || c.to_u > 0)
            for (int32_t cell = 1; cell <= cells; ++cell) {
                coupling(cell, 2, 1) = c.to_u;
                coupling(cell, 2, 2) = c.to_itself;
            }
        measures::get_range(&f.pd, u);
        EXPECT_NEAR(f.rec().variable(2).range, c.range, 1e-6 * c.range);
        EXPECT_DOUBLE_EQ(f.rec().variable(1).range, c.u);
    }
}

TEST(VariableRanges, TimeDependentZeroVariableStopsAtItsDeclaration) {
    measure_problem f;
    f.variables(2);
    dvector2 u;
    u.Resize(2, 2);
    for (dvector &v : u) {
        v.resize(3, 3);
        v.fill(0);
    }
    u[1][2] = 1;
    textfile script;
    script.set_name("ranges.pde");
    f.rec().size_variables(2);
    f.rec().variable(2).time_derivative = 1;
    f.rec().variable(2).where = textlocator{&script, 4, 7}; // column 4, line 7
    try {
        measures::get_range(&f.pd, u);
        FAIL() << "no error";
    } catch (const rt_exception &e) {
        EXPECT_STREQ(e.message, "Variable has unknown range\nProvide a Threshold clause ()\nto "
                                "quantify error estimates.");
        EXPECT_EQ(e.kind, 100);
        ASSERT_NE(e.location, nullptr);
        EXPECT_EQ(e.location->line, 7);
        EXPECT_EQ(e.location->column, 4);
    }
    // A threshold quantifies it.
    f.rec().variable(2).threshold = 0.5;
    measures::get_range(&f.pd, u);
    EXPECT_DOUBLE_EQ(f.rec().variable(2).range, 0.5);
}

// ---- the residual norm ----------------------------------------------------------------------

// One linear cell on [0, 1], one variable: the coupling of each node is its one cell's.
struct one_cell : measure_problem {
    explicit one_cell(int32_t fields = 1) : measure_problem(1, basisfun::lin2) {
        meshtest::hand_domain &p = geometry;
        int32_t j1 = p.joint(0, 0), j2 = p.joint(1, 0);
        regions(1);
        variables(fields);
        chain(*this, {1.0});
        mesh().NODEKIND[1] = meshbits::joint;
        mesh().KINDEX[1] = j1;
        mesh().NODEKIND[2] = meshbits::joint;
        mesh().KINDEX[2] = j2;
        lay_out();
        rec().coupling.create(1, fields, fields, 1);
        rec().coupling.set_identity();
    }
};

TEST(ResidualNorm, IsThePNormOfTheConvertedEntries) {
    one_cell f;
    f.pd.select.enorm = 1; // p = 2
    systemrec &s = f.sys();
    ASSERT_EQ(s.total_unknowns, 2);
    s.rhs.resize(2, 2);
    s.rhs[f.unknown(1, 1)] = 3;
    s.rhs[f.unknown(1, 2)] = 4;
    dvector norms;
    EXPECT_DOUBLE_EQ(measures::res_norm(&f.pd, norms, false), std::sqrt(12.5));
    ASSERT_EQ(norms.length(), 1);
    EXPECT_DOUBLE_EQ(norms[1], std::sqrt(12.5));
    EXPECT_DOUBLE_EQ(f.rec().residual_norms[1], std::sqrt(12.5));
    // Rows scaled by LSCALE are divided back before the conversion.
    s.lscale.resize(2, 2);
    s.lscale.fill(4);
    s.rhs.mulc_serial(4);
    s.rhs_scaled = 1;
    EXPECT_DOUBLE_EQ(measures::res_norm(&f.pd, norms, false), std::sqrt(12.5));
    // The coupling turns equation units into variable units.
    f.rec().coupling(1, 1, 1) = 2;
    EXPECT_DOUBLE_EQ(measures::res_norm(&f.pd, norms, false), std::sqrt(12.5) / 2);
    // With ENORM 4 the norm leans on the larger entry: (3^16 + 4^16) / 2, to the 1/16.
    f.pd.select.enorm = 4;
    const double expected = std::pow((std::pow(1.5, 16) + std::pow(2.0, 16)) / 2, 1.0 / 16);
    EXPECT_NEAR(measures::res_norm(&f.pd, norms, false), expected, 1e-13);
}

TEST(ResidualNorm, TimeWeightCountsTimeDependentVariablesTwice) {
    // u with the entries 3 and 4 and a time derivative, v with zeros: p = 2.
    one_cell f(2);
    f.pd.select.enorm = 1;
    f.rec().size_variables(2);
    f.rec().variable(1).time_derivative = 1;
    systemrec &s = f.sys();
    s.rhs.resize(s.total_unknowns, s.total_unknowns);
    s.rhs.fill(0);
    s.rhs[f.unknown(1, 1)] = 3;
    s.rhs[f.unknown(1, 2)] = 4;
    dvector norms;
    EXPECT_DOUBLE_EQ(measures::res_norm(&f.pd, norms, false), 2.5);
    EXPECT_DOUBLE_EQ(measures::res_norm(&f.pd, norms, true), std::sqrt(50.0 / 6));
    EXPECT_DOUBLE_EQ(norms[1], std::sqrt(12.5));
    EXPECT_EQ(norms[2], 0);
}

// The overall norm weighs each variable's changes against its range, so that a relative
// tolerance can judge it whatever the units; the per-variable norms stay in the units.
TEST(ResidualNorm, TheOverallNormIsRelativeToEachRange) {
    // u with the entries 3 and 4 and range 2, v with 3e10 and 4e10 and range 1e10: p = 2.
    one_cell f(2);
    f.pd.select.enorm = 1;
    f.rec().size_variables(2);
    f.rec().variable(1).range = 2;
    f.rec().variable(2).range = 1e10;
    systemrec &s = f.sys();
    s.rhs.resize(s.total_unknowns, s.total_unknowns);
    s.rhs[f.unknown(1, 1)] = 3;
    s.rhs[f.unknown(1, 2)] = 4;
    s.rhs[f.unknown(2, 1)] = 3e10;
    s.rhs[f.unknown(2, 2)] = 4e10;
    dvector norms;
    EXPECT_DOUBLE_EQ(measures::res_norm(&f.pd, norms, false),
                     std::sqrt((1.5 * 1.5 + 2 * 2 + 3 * 3 + 4 * 4) / 4.0));
    EXPECT_DOUBLE_EQ(norms[1], std::sqrt(12.5));
    EXPECT_DOUBLE_EQ(norms[2], std::sqrt(12.5) * 1e10);
}

TEST(ResidualNorm, SingularCouplingIsAnError) {
    one_cell f;
    f.rec().coupling(1, 1, 1) = 0;
    f.sys().rhs.resize(2, 2);
    f.sys().rhs.fill(1);
    dvector norms;
    const std::string message = raised([&] { measures::res_norm(&f.pd, norms, false); }).first;
    EXPECT_EQ(message, "Singular Matrix");
}

// ---- the coupling measure -------------------------------------------------------------------

TEST(CouplingMeasure, IsTheMagnitudeOfEachJacobianBlock) {
    // Two variables on the linear unit square: u couples to itself by the stiffness and to v
    // by -2 v (the mass), v only to itself by the stiffness.
    measure_problem f;
    square(f, 2, false);
    f.variables(2);
    f.poisson(1, num(0));
    f.poisson(2, num(0));
    f.jacobian(1, 1, 2, integral(mul(num(-2), beta(f.mesh().basis, 0))));
    f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x; });
    measures::build_measure(&f.pd, f.values, 0);
    const dtensor &t = f.rec().coupling;
    ASSERT_EQ(t.count, f.mesh().NCELLS);
    ASSERT_EQ(t.rows, 2);
    for (int32_t c = 1; c <= f.mesh().NCELLS; ++c) {
        // Each right triangle of legs 1/2: the stiffness [[1,-1,0],[-1,2,-1],[0,-1,1]]/2 up
        // to the node order, whatever the size; the mass 2 * area/12 * [[2,1,1],[1,2,1],
        // [1,1,2]] with the area 1/8.
        EXPECT_NEAR(t(c, 1, 1), std::sqrt(2.5), 1e-12);
        EXPECT_NEAR(t(c, 2, 2), std::sqrt(2.5), 1e-12);
        EXPECT_NEAR(t(c, 1, 2), std::sqrt(18.0) / 48, 1e-12);
        EXPECT_EQ(t(c, 2, 1), 0);
    }
    // A node's measure sums its cells': six around the centre.
    dmatrix m;
    const int32_t centre = femtest::node_at(f.mesh(), 0.5, 0.5);
    measures::node_measure(&f.pd, m, centre, 2);
    EXPECT_NEAR(m(1, 1), 6 * std::sqrt(2.5), 1e-11);
    EXPECT_NEAR(m(1, 2), 6 * std::sqrt(18.0) / 48, 1e-11);
    EXPECT_EQ(m(2, 1), 0);
}

TEST(CouplingMeasure, TimeDependentEquationsAddTheirTimeJacobianTimesW0) {
    // du/dt - div(grad(u)) with the time Jacobian the mass: E = stiffness^2 + (w0 mass)^2, the
    // mass of a right triangle of legs 1/2 summing (1/96)^2 * 18 in squares. The mass enters
    // the step's matrix as w0 times itself, so its squares weigh w0^2: with w0 alone they
    // would change against the stiffness's with the unit of time.
    for (bool timed : {false, true}) {
        SCOPED_TRACE(timed);
        measure_problem f;
        square(f, 2, false);
        f.variables(1);
        f.poisson(1, num(0));
        equationrec &eq = f.equation(1);
        eq.time_jacobians.resize(1, 1);
        measure_problem::put(eq.time_jacobians[1], 1, integral(beta(f.mesh().basis, 0)));
        f.rec().size_variables(1);
        f.rec().variable(1).time_derivative = timed;
        f.sys().time_weights[0] = 100;
        f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x; });
        measures::build_measure(&f.pd, f.values, 0);
        const double expected =
            timed ? std::sqrt(2.5 + 100 * 100 * 18.0 / (96 * 96)) : std::sqrt(2.5);
        for (int32_t c = 1; c <= f.mesh().NCELLS; ++c)
            EXPECT_NEAR(f.rec().coupling(c, 1, 1), expected, 1e-12);
    }
}

// A linear run assembles once and takes later steps of other sizes: what the spatial measure
// reads is weighed by the w0 of the step it measures, not of the step that assembled. The time
// part of the coupling was that of the start-up's smallest step for the whole run.
TEST(CouplingMeasure, TheTimePartIsWeighedByTheStepMeasured) {
    measure_problem f;
    square(f, 2, false);
    f.variables(1);
    f.poisson(1, num(0));
    equationrec &eq = f.equation(1);
    eq.time_jacobians.resize(1, 1);
    measure_problem::put(eq.time_jacobians[1], 1, integral(beta(f.mesh().basis, 0)));
    f.rec().size_variables(1);
    f.rec().variable(1).time_derivative = true;
    f.sys().time_weights[0] = 100;
    f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.x; });
    measures::build_measure(&f.pd, f.values, 0);
    for (const double w0 : {10.0, 1000.0, 100.0}) {
        SCOPED_TRACE(w0);
        f.sys().time_weights[0] = w0;
        measures::measure_zgalerkin(&f.pd, f.values, 1.0, false);
        const double expected = std::sqrt(2.5 + w0 * w0 * 18.0 / (96 * 96));
        for (int32_t c = 1; c <= f.mesh().NCELLS; ++c)
            EXPECT_NEAR(f.rec().coupling(c, 1, 1), expected, 1e-12 * expected);
    }
    // A slice added by a refinement starts as the identity, whatever the step.
    const int32_t added = f.mesh().new_tri(1, 2, 4, 1);
    f.sys().time_weights[0] = 10;
    measures::measure_zgalerkin(&f.pd, f.values, 1.0, false);
    EXPECT_EQ(f.rec().coupling(added, 1, 1), 1);
}

TEST(CouplingMeasure, NewCellsStartFromTheIdentityAndSkippedOnesKeepTheirs) {
    measure_problem f;
    square(f, 1, false);
    f.variables(1);
    f.active_only(1, {1}, 2);
    f.poisson(1, num(0));
    f.solution([](int32_t, const dpoint3 &q, int32_t) { return q.y; });
    measures::build_measure(&f.pd, f.values, 0);
    EXPECT_NEAR(f.rec().coupling(1, 1, 1), std::sqrt(2.5), 1e-12);
    // Cell 1 dies and keeps what it had; a cell of region 2, where u does not live, is added.
    compmesh &m = f.mesh();
    const int32_t added = m.new_tri(1, 2, 4, 2);
    m.CELLFLAGS[1] &= uint16_t(~meshbits::live);
    f.rec().coupling(1, 1, 1) = 7;
    measures::build_measure(&f.pd, f.values, 0);
    EXPECT_EQ(f.rec().coupling.count, added);
    EXPECT_EQ(f.rec().coupling(1, 1, 1), 7);
    EXPECT_NEAR(f.rec().coupling(2, 1, 1), std::sqrt(2.5), 1e-12);
    EXPECT_EQ(f.rec().coupling(added, 1, 1), 1);
}

TEST(CouplingMeasure, DebugSwitchReportsTheTime) {
    measure_problem f;
    square(f, 1, false);
    f.variables(1);
    f.poisson(1, num(0));
    f.solution([](int32_t, const dpoint3 &, int32_t) { return 0.0; });
    EXPECT_EQ(debug_text([&] { measures::build_measure(&f.pd, f.values, 0); }), "");
    f.pd.select.debug_measure = 1;
    std::string text = debug_text([&] { measures::build_measure(&f.pd, f.values, 0); });
    EXPECT_EQ(text.rfind("BUILD_MEASURE TIME=", 0), 0u) << text;
    EXPECT_EQ(text.substr(text.size() - 4), " MS\n");
}

// ---- the largest cell error -----------------------------------------------------------------

TEST(MaxMeasure, TakesLiveCellsOnly) {
    measure_problem f;
    square(f, 1, false);
    compmesh &m = f.mesh();
    m.MEASURE[1] = 0.5;
    m.MEASURE[2] = 0.25;
    EXPECT_EQ(measures::max_measure(&f.pd, m), 0.5);
    m.CELLFLAGS[1] &= uint16_t(~meshbits::live);
    EXPECT_EQ(measures::max_measure(&f.pd, m), 0.25);
    m.CELLFLAGS[2] &= uint16_t(~meshbits::live);
    EXPECT_EQ(measures::max_measure(&f.pd, m), 0);
}

} // namespace
