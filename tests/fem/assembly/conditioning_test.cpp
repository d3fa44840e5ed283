// What follows the assembly: the symmetry test with its choice of method, the scales, the
// preconditioner and its fallbacks, the direct solve's band, and the JACOBIAN records.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "expr/records/fitrec.h"
#include "fem/assembly/jacobianfixture.h"
#include "fem/measures/measurerec.h"

using namespace jactest;

namespace {

// -div(grad(u_k)) + u_k (+ u_k,x when convected: not symmetric) for the fields, on the unit
// square in 2 x 2 quadratic cells, assembled at a smooth solution. sign -1 turns the equations
// round.
struct conditioned {
    residual_problem f;
    void build(int32_t fields, bool convected, double sign = 1,
               std::function<void(residual_problem &)> before = nullptr) {
        unit_square(f);
        f.variables(fields);
        for (int32_t v = 1; v <= fields; ++v) {
            tree *g = mul(num(sign), add(stiffness(v, 2), integral(var(v))));
            if (convected) g = add(g, integral(var(v, 1)));
            f.residual(v, 1, g, integral(num(1)));
        }
        square_mesh(f, 2);
        if (before) before(f);
        derive_jacobians(f);
        f.lay_out();
        f.solution([](int32_t v, const dpoint3 &q, int32_t) { return q.x * q.y + v; });
        coupling::build_matrix(&f.pd, f.values, 0, false);
    }
    systemrec &s() { return f.sys(); }
};

} // namespace

// A problem that is not symmetric leaves Orthomin for Lanczos: with the inverse diagonal for
// one variable, with the block inverse for two.
TEST(Conditioning, NonsymmetricProblemsTakeLanczos) {
    const struct {
        int32_t fields;
        bool convected;
        int32_t method, preconditioner;
        bool symmetric;
    } cases[] = {
        {1, true, solvermethod::lanczos, precondkind::dinv, false},
        {2, true, solvermethod::lanczos, precondkind::binv, false},
        {1, false, solvermethod::orthomin, precondkind::ilu, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fields * 10 + c.convected);
        conditioned p;
        p.build(c.fields, c.convected);
        EXPECT_EQ(p.s().method, c.method);
        EXPECT_EQ(p.s().solver.method, c.method);
        EXPECT_EQ(p.s().preconditioner, c.preconditioner);
        EXPECT_EQ(p.f.form().facts.symmetric != 0, c.symmetric);
    }
}

// SCALING off: rows by the weight, columns 1. SCALING 23 on a nonsymmetric problem: rows by
// range times weight (the range here the variable's threshold), columns by 1/sqrt(magnitude).
TEST(Conditioning, ScalingModes) {
    for (int32_t mode : {0, 23}) {
        SCOPED_TRACE(mode);
        conditioned p;
        p.build(1, true, 1, [mode](residual_problem &f) {
            f.pd.select.scaling = mode != 0;
            f.pd.select.scaling_value = mode;
            measures_of(f.pd).size_variables(1);
            measures_of(f.pd).variable(1).threshold = 3;
        });
        systemrec &s = p.s();
        const double w = s.variable_weights[1], h = s.space_magnitudes[1];
        ASSERT_NE(h, 0);
        for (int32_t n = 1; n <= p.f.mesh().NODES; ++n) {
            const int32_t q = p.f.unknown(1, n);
            EXPECT_EQ(s.lscale[q], mode == 0 ? w : 3 * w);
            EXPECT_EQ(s.rscale[q], mode == 0 ? 1.0 : 1 / std::sqrt(std::fabs(h)));
        }
    }
}

// The assembly measures the ranges from the values it is given, and a rescale from the current
// solution: the rows follow the range, and so does the right-hand side of the scaled system.
TEST(Conditioning, MeasuredRangesReachTheScaling) {
    conditioned p;
    p.build(1, true, 1, [](residual_problem &f) {
        f.pd.select.scaling = 1;
        f.pd.select.scaling_value = 23;
    });
    residual_problem &f = p.f;
    systemrec &s = p.s();
    const int32_t nodes = f.mesh().NODES;
    // x y + 1 on the unit square: range 1. Five times that: 5.
    EXPECT_DOUBLE_EQ(measures_of(f.pd).variable(1).range, 1);
    // The coupling measure is rebuilt with the matrix: one block per cell.
    ASSERT_EQ(measures_of(f.pd).coupling.count, f.mesh().NCELLS);
    EXPECT_GT(measures_of(f.pd).coupling(1, 1, 1), 0);
    f.values[1].mulc_serial(5);
    coupling::build_matrix(&f.pd, f.values, 0, false);
    const double w = s.variable_weights[1];
    EXPECT_DOUBLE_EQ(measures_of(f.pd).variable(1).range, 5);
    for (int32_t n = 1; n <= nodes; ++n)
        EXPECT_DOUBLE_EQ(s.lscale[f.unknown(1, n)], 5 * w);

    std::vector<double> diagonal(size_t(s.total_unknowns) + 1);
    for (int32_t i = 1; i <= s.total_unknowns; ++i)
        diagonal[size_t(i)] = s.jacobian.get(i, i);
    s.rhs.resize(s.total_unknowns, s.total_unknowns);
    for (int32_t i = 1; i <= s.total_unknowns; ++i)
        s.rhs[i] = 2 * s.lscale[i];
    s.rhs_scaled = 1;
    // The solution grows to range 7 without a new assembly.
    f.values[1].mulc_serial(7.0 / 5);
    coupling::rescale_matrix(&f.pd);
    EXPECT_DOUBLE_EQ(measures_of(f.pd).variable(1).range, 7);
    for (int32_t n = 1; n <= nodes; ++n) {
        const int32_t q = f.unknown(1, n);
        EXPECT_DOUBLE_EQ(s.lscale[q], 7 * w);
        EXPECT_DOUBLE_EQ(s.rhs[q], 14 * w);
        EXPECT_NEAR(s.jacobian.get(q, q), diagonal[size_t(q)] * 7 / 5,
                    1e-12 * std::fabs(diagonal[size_t(q)]));
    }
}

// SCALING on without a mode scales a nonsymmetric problem's columns by each variable's range
// and its rows by the inverse of range times magnitude, so that every unknown is a share of
// its variable's range and every row a share of its equation's terms, whatever the units of
// either.
TEST(Conditioning, DefaultScalingOfANonsymmetricProblem) {
    conditioned p;
    p.build(1, true, 1, [](residual_problem &f) {
        f.pd.select.scaling = 1;
        f.pd.select.scaling_value = 0;
        measures_of(f.pd).size_variables(1);
        measures_of(f.pd).variable(1).threshold = 3;
    });
    systemrec &s = p.s();
    ASSERT_FALSE(p.f.form().facts.symmetric != 0);
    EXPECT_EQ(p.f.pd.select.scaling_value, 52);
    const double h = s.space_magnitudes[1];
    for (int32_t n = 1; n <= p.f.mesh().NODES; ++n) {
        const int32_t q = p.f.unknown(1, n);
        EXPECT_DOUBLE_EQ(s.lscale[q], 1 / (3 * h));
        EXPECT_DOUBLE_EQ(s.rscale[q], 3);
    }
}

// Two coupled fields, -div(grad(u_k)) + u_k + u_j/2, a symmetric system; the second equation
// written times a constant, or the second field in other units, makes the assembled matrix
// unsymmetric, but not the problem. It stays symmetric, with the factor that undoes the
// constant in the second equation's rows, and its scaled matrix is the plain one's.
TEST(Conditioning, AnEquationTimesAConstantStaysSymmetric) {
    auto build = [](conditioned &p, double equation_factor, double unit) {
        residual_problem &f = p.f;
        unit_square(f);
        f.variables(2);
        for (int32_t v = 1; v <= 2; ++v) {
            const int32_t other = 3 - v;
            // The second field's values are `unit` times the first's kind: the equations read
            // it divided by the unit. The second equation is written times its factor.
            const double row = v == 2 ? equation_factor : 1;
            auto read = [&](int32_t k) { return k == 2 ? 1 / unit : 1.0; };
            tree *g = add(integral(mul(num(row * read(v)), var(v, 1)), 1),
                          integral(mul(num(row * read(v)), var(v, 2)), 2));
            g = add(g, integral(mul(num(row * read(v)), var(v))));
            g = add(g, integral(mul(num(row * 0.5 * read(other)), var(other))));
            f.residual(v, 1, g, integral(num(row)));
        }
        square_mesh(f, 2);
        f.pd.select.scaling = 1;
        measures_of(f.pd).size_variables(2);
        measures_of(f.pd).variable(1).threshold = 1;
        measures_of(f.pd).variable(2).threshold = unit;
        derive_jacobians(f);
        f.lay_out();
        f.solution([unit](int32_t v, const dpoint3 &q, int32_t) {
            return (v == 2 ? unit : 1) * (q.x * q.y + v);
        });
        coupling::build_matrix(&f.pd, f.values, 0, false);
    };
    conditioned plain;
    build(plain, 1, 1);
    ASSERT_TRUE(plain.f.form().facts.symmetric != 0);
    EXPECT_EQ(plain.s().equation_factors.length(), 0);
    const SparseMx &a = plain.s().jacobian;
    for (const auto &[equation_factor, unit] :
         std::vector<std::pair<double, double>>{{1e6, 1}, {1e-6, 1}, {1, 1e6}, {1e3, 1e-4}}) {
        SCOPED_TRACE(std::to_string(equation_factor) + " " + std::to_string(unit));
        conditioned p;
        build(p, equation_factor, unit);
        systemrec &s = p.s();
        EXPECT_TRUE(p.f.form().facts.symmetric != 0);
        EXPECT_EQ(s.method, solvermethod::orthomin);
        ASSERT_EQ(s.equation_factors.length(), s.total_unknowns);
        EXPECT_TRUE(s.jacobian.is_symmetric(1e-10, 0, 0));
        // The scaled matrix is the plain problem's, but for rounding.
        const SparseMx &b = s.jacobian;
        for (int32_t i = 1; i <= a.count; ++i)
            for (int32_t j = 1; j <= a.count; ++j)
                EXPECT_NEAR(b.get(i, j), a.get(i, j), 1e-9 * std::fabs(a.get(i, i)));
    }
}

// A symmetric problem is scaled alike on both sides (RSCALE = |LSCALE|), so that it stays
// symmetric; with SCALING on and no mode, by the range.
TEST(Conditioning, SymmetricScaling) {
    conditioned p;
    p.build(1, false, 1, [](residual_problem &f) {
        f.pd.select.scaling = 1;
        f.pd.select.scaling_value = 0;
        measures_of(f.pd).size_variables(1);
        measures_of(f.pd).variable(1).threshold = 4;
    });
    systemrec &s = p.s();
    ASSERT_TRUE(p.f.form().facts.symmetric != 0);
    EXPECT_EQ(p.f.pd.select.scaling_value, 52);
    for (int32_t n = 1; n <= p.f.mesh().NODES; ++n) {
        const int32_t q = p.f.unknown(1, n);
        EXPECT_EQ(s.rscale[q], std::fabs(s.lscale[q]));
        EXPECT_EQ(s.lscale[q], 4 * s.variable_weights[1]);
    }
    EXPECT_TRUE(s.jacobian.is_symmetric(1e-12, 0, 0));
}

// A constraint that no unknown reaches keeps its row out of the scaling: LSCALE -1, RSCALE 1.
TEST(Conditioning, EmptyConstraintRow) {
    conditioned p;
    p.build(1, false, 1, [](residual_problem &f) {
        f.pd.constraints = 1;
        constrn::new_constraint(f.form().constraints);
    });
    systemrec &s = p.s();
    const int32_t row = s.solved_unknowns + 1;
    ASSERT_EQ(row, s.total_unknowns);
    EXPECT_EQ(s.extra_diagonal[1], 0);
    EXPECT_EQ(s.lscale[row], -1);
    EXPECT_EQ(s.rscale[row], 1);
}

// The incomplete factor of a symmetric matrix with a negative diagonal fails: with two
// variables the same assembly is preconditioned with the block inverse, with one with the
// inverse diagonal.
TEST(Conditioning, FailedIncompleteFactorFallsBack) {
    for (int32_t fields : {1, 2}) {
        SCOPED_TRACE(fields);
        conditioned p;
        p.build(fields, false, -1);
        systemrec &s = p.s();
        ASSERT_EQ(s.preconditioner, precondkind::ilu);
        coupling::build_precon(&p.f.pd, s.jacobian);
        const int32_t expected = fields == 1 ? precondkind::dinv : precondkind::binv;
        EXPECT_EQ(s.preconditioner, expected);
        EXPECT_EQ(s.solver.precond, expected);
        // The fallback preconditions: its application is the inverse of the diagonal blocks.
        if (fields == 2) {
            EXPECT_EQ(s.solver.P, &s.precon);
            EXPECT_EQ(s.precon.count, s.jacobian.count);
        } else {
            EXPECT_EQ(s.solver.diag, &s.precon_vector);
            EXPECT_EQ(s.precon_vector.length(), s.jacobian.count);
        }
    }
}

// Each kind the switches choose leaves the solver record what that kind needs.
TEST(Conditioning, PreconditionerKinds) {
    conditioned p;
    p.build(2, false);
    systemrec &s = p.s();
    for (int32_t kind : {precondkind::none, precondkind::dinv, precondkind::ata, precondkind::binv,
                         precondkind::ilu, precondkind::blu}) {
        SCOPED_TRACE(kind);
        s.preconditioner = kind;
        coupling::build_precon(&p.f.pd, s.jacobian);
        EXPECT_EQ(s.preconditioner, kind);
        EXPECT_EQ(s.solver.precond, kind);
    }
}

// DIRECT: a singular system stops the run with the solver's failure instead of solving with
// broken factors. A matrix whose band no storage of that kind could hold (an entry in the far
// corner of 70000 rows) is factored and solved exactly; the factors of the matrix the
// preconditioner was last built for are the only ones kept.
TEST(Conditioning, DirectSolveFactors) {
    conditioned p;
    // The second variable has no equation: its rows are empty.
    p.build(2, false, 1, [](residual_problem &f) {
        residual_problem::put(f.equation(2).galerkin, 1, num(0));
        f.pd.select.direct = 1;
    });
    auto [message, kind] =
        femtest::raised([&] { coupling::build_precon(&p.f.pd, p.s().jacobian); });
    EXPECT_NE(message.find("Solver Failed.\nYour system appears to have no unique solution."),
              std::string::npos)
        << message;
    EXPECT_FALSE(p.s().factor.ready());

    cmatrix wide;
    const int32_t n = 70000;
    wide.resize(n, n);
    for (int32_t i = 1; i <= n; ++i)
        wide.store(i, i, 2);
    wide.store(1, n, 1);
    coupling::build_precon(&p.f.pd, wide);
    ASSERT_TRUE(p.s().factor.ready());
    EXPECT_EQ(p.s().factored_matrix, &wide);
    dvector b, x;
    b.create(n, n);
    b.fill(2);
    p.s().factor.solve(x, b);
    EXPECT_EQ(x[1], 0.5);
    EXPECT_EQ(x[2], 1);
    EXPECT_EQ(x[n], 1);
}

// JACOBIAN(u, u) of a Poisson problem reads the assembled diagonal, node by node, unscaled.
TEST(Conditioning, JacobianRecordsReadTheDiagonal) {
    conditioned p;
    int32_t record = 0;
    p.build(1, false, 1, [&record](residual_problem &f) {
        record = f.form().fits.new_fit();
        f.form().fits[record].jrow = 1;
        f.form().fits[record].jcol = 1;
        f.pd.jacobian_fits = {record};
    });
    systemrec &s = p.s();
    problemdata &data = *p.f.pd.data;
    ASSERT_GE(data.fit_values.count(), record);
    ASSERT_EQ(data.global_valid[record], 1);
    const dvector &diagonal = data.fit_values[record];
    ASSERT_EQ(diagonal.length(), p.f.mesh().NODES);
    for (int32_t n = 1; n <= p.f.mesh().NODES; ++n) {
        const int32_t i = p.f.unknown(1, n);
        EXPECT_DOUBLE_EQ(diagonal[n], s.jacobian.get(i, i) / (s.lscale[i] * s.rscale[i])) << n;
        EXPECT_GT(diagonal[n], 0);
    }
    // The record reads as a field: at every node its value there.
    tree *leaf = new tree(treeops::jelem, int16_t(record));
    trvnTLS &tls = *current_context()->tls;
    evaluator &ev = tls.evaluators[0];
    ev.bind_problem(&p.f.pd);
    ev.setup(tls.elements[0], tls.locators[0], p.f.mesh());
    for (int32_t n = 1; n <= p.f.mesh().NODES; ++n) {
        ASSERT_GT(p.f.mesh().locate_node(tls.locators[0], n, 0), 0);
        ev.point = &tls.locators[0];
        ev.current = &tls.elements[0];
        EXPECT_NEAR(ev.value(leaf), diagonal[n], 1e-12 * std::fabs(diagonal[n])) << n;
    }
    trees::destroy_tree(leaf);
}
