#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/linalg/sparsemx.h"
#include "baselib/linalg/dbandmx.h"
#include "baselib/containers/dtensor.h"
#include "baselib/containers/dvectorpool.h"
#include "baselib/containers/lvector.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/runtime/threadcontext.h"
// after the matrix headers: the thread library's keywords clash with their names
#include "baselib/runtime/servicepool.h"

namespace {

// ---- test matrices ------------------------------------------------------------------------

struct test_matrix {
    std::string name;
    bool symmetric;
    int32_t block; // rows per node block
    std::function<void(SparseMx &)> build;
};

void laplacian_1d(SparseMx &a, int32_t n) {
    a.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        if (i > 1) a.store(i, i - 1, -1.0);
        a.store(i, i, 2.0);
        if (i < n) a.store(i, i + 1, -1.0);
    }
}

// The 5-point stencil on an m x m grid; cx and cy add first-order convection, which makes
// the matrix non-symmetric; diagonal varies with position so that scalings matter.
void grid_2d(SparseMx &a, int32_t m, double cx, double cy, bool varying) {
    const int32_t n = m * m;
    a.resize(n, n);
    for (int32_t j = 1; j <= m; ++j)
        for (int32_t i = 1; i <= m; ++i) {
            const int32_t k = (j - 1) * m + i;
            const double w = varying ? 1.0 + 3.0 * k / n : 1.0;
            if (j > 1) a.store(k, k - m, w * (-1.0 - cy));
            if (i > 1) a.store(k, k - 1, w * (-1.0 - cx));
            a.store(k, k, w * 4.0);
            if (i < m) a.store(k, k + 1, w * (-1.0 + cx));
            if (j < m) a.store(k, k + m, w * (-1.0 + cy));
        }
}

// Two unknowns per node of an m x m grid, coupled inside each node by an SPD 2 x 2 block.
void block_grid(SparseMx &a, int32_t m) {
    SparseMx g;
    grid_2d(g, m, 0, 0, false);
    const int32_t nodes = m * m;
    a.resize(2 * nodes, 2 * nodes);
    const double k[2][2] = {{2.0, 0.9}, {0.9, 1.0}};
    const double scale[2] = {1.0, 10.0};
    for (int32_t r = 1; r <= nodes; ++r)
        for (int32_t c = 1; c <= nodes; ++c) {
            const double v = g.get(r, c);
            if (v == 0) continue;
            for (int32_t p = 0; p < 2; ++p)
                for (int32_t q = 0; q < 2; ++q)
                    a.store(2 * r - 1 + p, 2 * c - 1 + q,
                            v * k[p][q] * std::sqrt(scale[p] * scale[q]));
        }
}

const std::vector<test_matrix> &matrices() {
    static const std::vector<test_matrix> table = {
        {"1D Laplacian", true, 1, [](SparseMx &a) { laplacian_1d(a, 60); }},
        {"2D Laplacian", true, 1, [](SparseMx &a) { grid_2d(a, 12, 0, 0, false); }},
        {"convection-diffusion", false, 1, [](SparseMx &a) { grid_2d(a, 12, 0.4, -0.25, true); }},
        {"node blocks", true, 2, [](SparseMx &a) { block_grid(a, 8); }},
    };
    return table;
}

// ---- preconditioner data ------------------------------------------------------------------

// diag for DInv: the inverse diagonal (its square root for Orthomin); for AtA: the inverse
// column norms.
void scaling(const SparseMx &a, int32_t method, int32_t precond, dvector &d) {
    const int32_t n = a.count;
    d.create(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        if (precond == 1) {
            const double v = 1.0 / std::fabs(a.get(i, i));
            d[i] = method == 0 ? std::sqrt(v) : v;
            continue;
        }
        double sum = 0;
        for (int32_t r = 1; r <= n; ++r)
            sum += a.get(r, i) * a.get(r, i);
        d[i] = 1.0 / std::sqrt(sum);
    }
}

// P for BInv: the inverse of the block diagonal (its symmetric square root for Orthomin is
// not needed: P A P of a symmetric P keeps A symmetric).
void block_inverse(const SparseMx &a, int32_t m, SparseMx &p) {
    const int32_t n = a.count;
    p.resize(n, n);
    for (int32_t k = 1; k <= n; k += m) {
        if (m == 1) {
            p.store(k, k, 1.0 / a.get(k, k));
            continue;
        }
        const double a11 = a.get(k, k), a12 = a.get(k, k + 1), a21 = a.get(k + 1, k),
                     a22 = a.get(k + 1, k + 1);
        const double det = a11 * a22 - a12 * a21;
        p.store(k, k, a22 / det);
        p.store(k, k + 1, -a12 / det);
        p.store(k + 1, k, -a21 / det);
        p.store(k + 1, k + 1, a11 / det);
    }
}

// Everything a solve may point at for its preconditioner, made the way the solvers' builder
// makes it: the incomplete Cholesky factor for the symmetric methods, the incomplete LU
// factors with their pivots for the others, the band factors, the inverse node blocks.
struct precond_data {
    dvector d;
    SparseMx p;
    dbandmxp band;
    dtensor blocks;

    void attach(sparsecg &solver, const SparseMx &a, int32_t block) {
        const int32_t n = a.count;
        switch (solver.precond) {
        case 1:
        case 2:
            scaling(a, solver.method, solver.precond, d);
            solver.diag = &d;
            break;
        case 3:
            block_inverse(a, block, p);
            solver.P = &p;
            break;
        case 4:
            p.copy(a, nullptr);
            solver.P = &p;
            if (solver.method == 0 || solver.method == 3 || solver.method == 4) {
                ASSERT_TRUE(p.ilu_factor(n));
                break;
            }
            ASSERT_TRUE(p.lu_factor(d));
            solver.diag = &d;
            break;
        case 5: {
            int32_t lower = 0, upper = 0;
            a.bandwidth(lower, upper);
            const_cast<SparseMx &>(a).to_band(band, 2 * std::max(lower, upper));
            band.Factor();
            solver.band = &band;
            break;
        }
        case 7:
            a.block_inverse_tensor(blocks, block, false);
            solver.blocks = &blocks;
            break;
        default:
            break;
        }
    }
};

double true_residual(const SparseMx &a, const dvector &x, const dvector &b) {
    dvector ax;
    a.mv_serial(ax, x);
    double rr = 0, bb = 0;
    for (int32_t i = 1; i <= b.length(); ++i) {
        rr += (b[i] - ax[i]) * (b[i] - ax[i]);
        bb += b[i] * b[i];
    }
    return std::sqrt(rr / bb);
}

void fill_rhs(dvector &b, int32_t n) {
    b.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        b[i] = 1.0 + std::sin(0.7 * i);
}

// ---- a matrix that records its hooks ------------------------------------------------------

class watched_matrix : public SparseMx {
public:
    std::string label;
    std::vector<double> shown;
    int32_t services = 0;
    int32_t throw_at_service = 0; // throw at this service call, 0 never

    int32_t progress_begin(const char *text, int32_t) override {
        label = text;
        return 7;
    }
    void show_value(double value) override { shown.push_back(value); }
    void service() override {
        if (++services == throw_at_service) throw rt_exception("interrupted", rt_error);
    }
    int32_t stop_at = 0; // the stop request comes at this iteration, 0 never
    int32_t stop_checks = 0;
    bool stop_requested() override { return ++stop_checks == stop_at; }
};

// Debug output of the calling thread, captured while the object lives.
class captured_debug {
public:
    captured_debug() : saved_(current_context()->debug), file_(std::tmpfile()) {
        current_context()->debug = file_;
    }
    ~captured_debug() {
        current_context()->debug = saved_;
        std::fclose(file_);
    }
    std::string text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string s;
        int ch;
        while ((ch = std::fgetc(file_)) != EOF)
            s.push_back(static_cast<char>(ch));
        return s;
    }

private:
    FILE *saved_;
    FILE *file_;
};

// Whether every vector the pool has made is back: taking that many must not make another.
bool all_returned(dvectorpool &pool) {
    const int32_t made = pool.slot_count();
    std::vector<dvector *> taken;
    for (int32_t i = 0; i < made; ++i)
        taken.push_back(pool.get_work(1, 1));
    const bool same = pool.slot_count() == made;
    for (dvector *v : taken)
        pool.return_work(v);
    return same;
}

// ---- solves -------------------------------------------------------------------------------

// Which method is meant for which matrices, and the preconditioners it applies here.
struct method_case {
    int32_t method;
    bool symmetric_only;
    std::vector<int32_t> preconds;
};

const method_case method_cases[] = {
    {0, true, {0, 1, 2, 3, 4, 5}},     // Orthomin
    {4, true, {0, 1, 2, 3, 4, 5, 6}},  // PCG
    {1, false, {0, 1, 2, 3, 4, 6, 7}}, // Bicgstab
    {2, false, {0, 1, 2, 3, 4, 6}},    // Lanczos
    {3, false, {0, 1, 2, 3, 4}},       // Vandenberg
    {5, false, {0, 1, 2, 3, 4}},       // LSQR
};

// One suite instance per matrix and worker count, so that the solves of the table run side
// by side.
class SparsecgSolves : public ::testing::TestWithParam<std::tuple<int32_t, int32_t>> {};

TEST_P(SparsecgSolves, EveryMethodSolvesItsMatricesToASmallTrueResidual) {
    const test_matrix &tm = matrices()[std::get<0>(GetParam())];
    const int32_t workers = std::get<1>(GetParam());
    SparseMx a;
    tm.build(a);
    dvector b;
    fill_rhs(b, a.count);
    ServicePool threads(workers, stdout, stdout);
    for (const method_case &mc : method_cases) {
        if (mc.symmetric_only && !tm.symmetric) continue;
        for (int32_t pc : mc.preconds) {
            SCOPED_TRACE(tm.name + ", " + sparsecg::method_names[mc.method] + "/" +
                         sparsecg::precond_names[pc] + ", " + std::to_string(workers) + " workers");
            dvectorpool pool(4, 16);
            dvector x;
            precond_data data;
            sparsecg solver;
            solver.method = mc.method;
            solver.precond = pc;
            solver.rtol = 1e-13;
            solver.pool = &pool;
            solver.threads = &threads;
            data.attach(solver, a, tm.block);
            EXPECT_TRUE(solver.cg(a, x, b));
            EXPECT_FALSE(solver.stopped_at_limit);
            EXPECT_LE(true_residual(a, x, b), 1e-8);
            EXPECT_TRUE(all_returned(pool));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Matrices, SparsecgSolves,
                         ::testing::Combine(::testing::Range(0, 4), ::testing::Values(1, 3)));

// A right-hand side that is zero needs no iteration; x of another length is made b's length.
TEST(Sparsecg, ZeroRightHandSideReturnsZeroWithoutIterating) {
    for (int32_t method = 0; method < 6; ++method) {
        SCOPED_TRACE(sparsecg::method_names[method]);
        watched_matrix a;
        laplacian_1d(a, 10);
        dvector b, x;
        b.create(10, 10);
        b.fill(0.0);
        x.create(3, 3);
        x.fill(5.0);
        dvectorpool pool(2, 8);
        sparsecg solver;
        solver.method = method;
        solver.pool = &pool;
        solver.iterations = -1;
        EXPECT_TRUE(solver.cg(a, x, b));
        EXPECT_EQ(solver.iterations, -1);
        ASSERT_EQ(x.length(), 10);
        for (int32_t i = 1; i <= 10; ++i)
            EXPECT_EQ(x[i], 0.0);
        ASSERT_GE(a.shown.size(), 2u);
        EXPECT_EQ(a.shown.front(), 1.0);
        EXPECT_EQ(a.shown.back(), 1.0);
        EXPECT_TRUE(all_returned(pool));
    }
}

TEST(Sparsecg, ProgressLabelJoinsMethodAndPreconditionerNames) {
    watched_matrix a;
    laplacian_1d(a, 20);
    dvector b, x, d;
    fill_rhs(b, 20);
    scaling(a, 2, 1, d);
    dvectorpool pool(2, 8);
    sparsecg solver;
    solver.method = 2;
    solver.precond = 1;
    solver.diag = &d;
    solver.rtol = 1e-12;
    solver.pool = &pool;
    EXPECT_TRUE(solver.cg(a, x, b));
    EXPECT_EQ(a.label, "Lanczos/DInv");
    // the convergence test looks at a full history first
    EXPECT_GT(solver.iterations, 12);
}

// A solve whose numbers turn into NaN has no answer: it fails instead of looking converged.
TEST(Sparsecg, NotANumberEndsTheSolveAsAFailure) {
    struct nan_case {
        const char *name;
        int32_t method;
        bool zero_matrix; // else a NaN in b
    };
    const nan_case cases[] = {
        {"NaN right-hand side, PCG", 4, false},
        {"NaN right-hand side, Lanczos", 2, false},
        {"zero matrix, Bicgstab", 1, true},
    };
    for (const nan_case &nc : cases) {
        SCOPED_TRACE(nc.name);
        SparseMx a;
        laplacian_1d(a, 10);
        if (nc.zero_matrix) a.zero();
        dvector b, x;
        fill_rhs(b, 10);
        if (!nc.zero_matrix) b[4] = std::numeric_limits<double>::quiet_NaN();
        dvectorpool pool(2, 8);
        sparsecg solver;
        solver.method = nc.method;
        solver.rtol = 1e-10;
        solver.pool = &pool;
        captured_debug debug;
        EXPECT_FALSE(solver.cg(a, x, b));
        EXPECT_FALSE(solver.success);
        EXPECT_NE(debug.text().find("SPARSECG Aborts"), std::string::npos);
        EXPECT_TRUE(all_returned(pool));
    }
}

// An exception from a hook passes through the solve, which still gives its vectors back.
TEST(Sparsecg, ExceptionThroughTheSolveGivesTheWorkVectorsBack) {
    for (int32_t method = 0; method < 6; ++method) {
        SCOPED_TRACE(sparsecg::method_names[method]);
        watched_matrix a;
        laplacian_1d(a, 40);
        a.throw_at_service = 2;
        dvector b, x;
        fill_rhs(b, 40);
        dvectorpool pool(2, 8);
        sparsecg solver;
        solver.method = method;
        solver.pool = &pool;
        EXPECT_THROW(solver.cg(a, x, b), rt_exception);
        EXPECT_TRUE(all_returned(pool));
        for (dvector *v : solver.work)
            EXPECT_EQ(v, nullptr);
    }
}

// Four times the limit ends the solve; it is a success only when the true residual meets the
// tolerances as relaxed by then, and the debug stream says it was stopped there, with or
// without the report line.
TEST(Sparsecg, SolveStoppedAtFourTimesTheLimitSaysSoAndChecksItsResidual) {
    SparseMx a;
    laplacian_1d(a, 200);
    dvector b, x;
    fill_rhs(b, 200);
    dvectorpool pool(2, 8);
    for (bool report : {true, false}) {
        sparsecg solver;
        solver.method = 4;
        solver.maxit = 5;
        solver.report = report;
        solver.pool = &pool;
        captured_debug debug;
        // Tolerances 0 stay 0 however far they are relaxed: 20 steps leave a residual.
        EXPECT_FALSE(solver.cg(a, x, b));
        EXPECT_EQ(solver.iterations, 20);
        EXPECT_TRUE(solver.stopped_at_limit);
        const std::string text = debug.text();
        EXPECT_EQ(text.find("PCG/No ITERATION 20, RNORM=") == 0, report) << text;
        EXPECT_NE(text.find("PCG/No STOPPED AT THE ITERATION LIMIT 20, TRUE RESIDUAL "),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("(FAILED)\n"), std::string::npos) << text;
        EXPECT_TRUE(all_returned(pool));
    }

    // No convergence test runs before iteration 13: with a limit of 3 a system that the
    // method solves in ten steps is stopped at 12, and its answer meets the relaxed tolerance.
    SparseMx small;
    laplacian_1d(small, 10);
    dvector small_b, small_x;
    fill_rhs(small_b, 10);
    sparsecg limited;
    limited.method = 4;
    limited.maxit = 3;
    limited.rtol = 1e-8;
    limited.pool = &pool;
    {
        captured_debug debug;
        EXPECT_TRUE(limited.cg(small, small_x, small_b));
        EXPECT_TRUE(limited.stopped_at_limit);
        EXPECT_NE(debug.text().find("PCG/No STOPPED AT THE ITERATION LIMIT 12, TRUE RESIDUAL "),
                  std::string::npos)
            << debug.text();
        EXPECT_NE(debug.text().find("(ACCEPTED)\n"), std::string::npos) << debug.text();
        EXPECT_LE(true_residual(small, small_x, small_b), 1e-10);
        // It met only the tolerance relaxed past its limit, and says so to its caller.
        EXPECT_TRUE(limited.loosened);
        EXPECT_GT(limited.loosened_rtol, limited.rtol);
    }

    // a converged solve says nothing of the kind
    sparsecg converged;
    converged.method = 4;
    converged.rtol = 1e-12;
    converged.report = true;
    converged.pool = &pool;
    captured_debug second;
    EXPECT_TRUE(converged.cg(a, x, b));
    EXPECT_FALSE(converged.stopped_at_limit);
    EXPECT_FALSE(converged.loosened);
    EXPECT_EQ(second.text().find("STOPPED"), std::string::npos);
}

// Two fields at every node of a line, each in units of its own: the second's numbers are a
// million times the first's, and its equation, stiffer, settles in fewer steps. Measured as
// they stand, the second decided alone when the answer had stopped changing, and the first
// was left as far off as it started; measured each in its own unit, both meet the tolerance, with
// every preconditioner of the symmetric methods, which measure their iterate in terms of their own.
TEST(Sparsecg, UnknownsOfSeveralKindsAreEachMeasuredInTheirOwnUnits) {
    const int32_t nodes = 80, n = 2 * nodes;
    const double big = 1e6;
    SparseMx a;
    a.resize(n, n);
    for (int32_t i = 1; i <= nodes; ++i) {
        const int32_t u = 2 * i - 1, v = 2 * i;
        if (i > 1) a.store(u, u - 2, -1.0);
        a.store(u, u, 2.0);
        if (i < nodes) a.store(u, u + 2, -1.0);
        if (i > 1) a.store(v, v - 2, -1.0);
        a.store(v, v, 40.0);
        if (i < nodes) a.store(v, v + 2, -1.0);
    }
    // The answer: a lopsided hump in each field, the second a million times larger.
    dvector exact, b;
    exact.create(n, n);
    for (int32_t i = 1; i <= nodes; ++i) {
        const double x = double(i) / (nodes + 1);
        const double hump = 4 * x * (1 - x) * (1 + 3 * x * x);
        exact[2 * i - 1] = hump;
        exact[2 * i] = big * hump;
    }
    b.create(n, n);
    a.mv_serial(b, exact);
    lvector kinds;
    kinds.create(n, n);
    for (int32_t i = 1; i <= n; ++i)
        kinds[i] = 2 - i % 2;
    dvector units;
    units.create(2, 2);
    units[1] = 1;
    units[2] = big;
    auto first_error = [&](const dvector &x) {
        double worst = 0;
        for (int32_t i = 1; i <= nodes; ++i)
            worst = std::max(worst, std::fabs(x[2 * i - 1] - exact[2 * i - 1]));
        return worst;
    };
    dvectorpool pool(2, 12);
    SparseMx factor;
    dvector d;
    for (const auto &[method, precond] :
         std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 1}, {0, 4}, {4, 1}}) {
        SCOPED_TRACE("method " + std::to_string(method) + " precond " + std::to_string(precond));
        for (bool measured : {false, true}) {
            sparsecg solver;
            solver.method = method;
            solver.precond = precond;
            solver.rtol = 1e-4;
            solver.pool = &pool;
            if (precond == 1) {
                scaling(a, method, precond, d);
                solver.diag = &d;
            }
            if (precond == 4) {
                factor.copy_compact(a);
                ASSERT_TRUE(factor.ilu_factor(n, false));
                solver.P = &factor;
            }
            if (measured) {
                solver.kinds = &kinds;
                solver.units = &units;
            }
            dvector x;
            ASSERT_TRUE(solver.cg(a, x, b));
            // The incomplete factor of a line's matrix is complete: it solves either way.
            if (measured) {
                EXPECT_LT(first_error(x), 1e-2);
            } else if (precond != 4) {
                EXPECT_GT(first_error(x), 0.1);
            }
            EXPECT_TRUE(all_returned(pool));
        }
    }
}

// Found by review: the symmetric methods on a non-symmetric matrix ran to four times the
// limit and reported success with a residual far above b; the caller never fell back.
TEST(Sparsecg, SymmetricMethodsOnANonSymmetricMatrixFailAtTheLimit) {
    SparseMx a;
    grid_2d(a, 12, 0.9, -0.7, true);
    dvector b, x;
    fill_rhs(b, a.count);
    for (int32_t method : {0, 4}) {
        SCOPED_TRACE(sparsecg::method_names[method]);
        dvectorpool pool(2, 8);
        sparsecg solver;
        solver.method = method;
        solver.maxit = 50;
        solver.rtol = 1e-10;
        solver.pool = &pool;
        captured_debug debug;
        EXPECT_FALSE(solver.cg(a, x, b));
        EXPECT_TRUE(solver.stopped_at_limit);
        EXPECT_GT(true_residual(a, x, b), 1.0);
        EXPECT_NE(debug.text().find("STOPPED AT THE ITERATION LIMIT 200, TRUE RESIDUAL "),
                  std::string::npos)
            << debug.text();
        EXPECT_TRUE(all_returned(pool));
    }
}

// A solve the user stops ends as a success with the answer it has, even one farther from b
// than the zero start (a few conjugate-gradient steps on a long chain give that).
TEST(Sparsecg, ASolveEndedByTheStopRequestSucceeds) {
    watched_matrix a;
    laplacian_1d(a, 200);
    a.stop_at = 15;
    dvector b, x;
    fill_rhs(b, 200);
    dvectorpool pool(2, 8);
    sparsecg solver;
    solver.method = 4;
    solver.rtol = 1e-12;
    solver.pool = &pool;
    captured_debug debug;
    EXPECT_TRUE(solver.cg(a, x, b));
    EXPECT_EQ(solver.iterations, 15);
    EXPECT_FALSE(solver.stopped_at_limit);
    EXPECT_GT(true_residual(a, x, b), 1.0);
    EXPECT_EQ(debug.text().find("SPARSECG Fails"), std::string::npos) << debug.text();
    EXPECT_TRUE(all_returned(pool));
}

// LSQR with b = 0: x = 0 is exact, found without iterating (its start used to divide by the
// zero norm of b).
TEST(Sparsecg, LsqrWithAZeroRightHandSideReturnsZero) {
    for (int32_t precond : {0, 1}) {
        SparseMx a;
        grid_2d(a, 5, 0.3, 0.2, true);
        dvector b, x;
        b.create(a.count, a.count);
        b.fill(0.0);
        dvectorpool pool(2, 8);
        precond_data data;
        sparsecg solver;
        solver.method = 5;
        solver.precond = precond;
        solver.pool = &pool;
        data.attach(solver, a, 1);
        EXPECT_TRUE(solver.cg(a, x, b)) << precond;
        for (int32_t i = 1; i <= a.count; ++i)
            EXPECT_EQ(x[i], 0.0) << i;
        EXPECT_TRUE(all_returned(pool));
    }
}

// The transposed preconditioner is the transpose of the plain one: v . (M u) = (M^T v) . u
// for every preconditioner a method applies. One without a transposed form refuses it with
// an error instead of passing as the identity.
TEST(Sparsecg, TransposedPreconditionersAreTransposes) {
    struct pair_case {
        int32_t method;
        bool symmetric;
        std::vector<int32_t> preconds;
        std::vector<int32_t> refused;
    };
    const pair_case cases[] = {
        {4, true, {0, 1, 2, 3, 4, 6}, {5}},  // PCG: the Cholesky-type factor
        {2, false, {0, 1, 2, 3, 4, 6}, {7}}, // Lanczos: the LU factors with pivots
        {0, true, {1, 2, 3, 4}, {5}},        // Orthomin
    };
    for (const pair_case &pc : cases) {
        SparseMx a;
        if (pc.symmetric)
            grid_2d(a, 6, 0, 0, false);
        else
            grid_2d(a, 6, 0.4, -0.25, true);
        const int32_t n = a.count;
        dvector u, v, mu, mtv;
        u.create(n, n);
        v.create(n, n);
        for (int32_t i = 1; i <= n; ++i) {
            u[i] = std::sin(1.3 * i);
            v[i] = std::cos(0.7 * i) + 0.1;
        }
        std::vector<int32_t> all = pc.preconds;
        all.insert(all.end(), pc.refused.begin(), pc.refused.end());
        for (int32_t p : all) {
            SCOPED_TRACE(std::string(sparsecg::method_names[pc.method]) + "/" +
                         sparsecg::precond_names[p]);
            dvectorpool pool(2, 8);
            precond_data data;
            sparsecg solver;
            solver.method = pc.method;
            solver.precond = p;
            solver.pool = &pool;
            solver.A = &a;
            data.attach(solver, a, 1);
            mu.create(n, n);
            mtv.create(n, n);
            solver.precondition(mu, u);
            bool refused = false;
            try {
                solver.precondition_t(mtv, v);
            } catch (const rt_exception &) {
                refused = true;
            }
            const bool expect_refused =
                std::find(pc.refused.begin(), pc.refused.end(), p) != pc.refused.end();
            EXPECT_EQ(refused, expect_refused);
            if (refused) continue;
            double left = 0, right = 0, scale = 0;
            for (int32_t i = 1; i <= n; ++i) {
                left += v[i] * mu[i];
                right += mtv[i] * u[i];
                scale += std::fabs(v[i] * mu[i]);
            }
            EXPECT_NEAR(left, right, 1e-12 * scale);
        }
    }
}

// The change estimate: the size itself for the first eleven entries, then the root mean
// square of the last twelve changes; the means divide the older entries by twelve.
TEST(Sparsecg, HistoryEstimatesTheChangeOfTheSize) {
    asymptote h;
    for (int32_t k = 1; k < 12; ++k) {
        EXPECT_EQ(h.update(k, 2.0 * k, 1.0), 2.0 * k);
        EXPECT_EQ(h.residual_mean, static_cast<double>(1e37f));
    }
    // sizes 2, 4, ..., 24 after k = 12: twelve changes of 2 each (the first from 0)
    EXPECT_DOUBLE_EQ(h.update(12, 24.0, 1.0), 2.0);
    EXPECT_DOUBLE_EQ(h.size_mean, (2.0 + 22.0) * 11 / 2 / 12);
    EXPECT_DOUBLE_EQ(h.residual_mean, 11.0 / 12);
}

} // namespace

namespace {

// A symmetric method on an indefinite non-symmetric matrix: its residual grows without bound,
// and the solve aborts on that growth instead of running to the limit.
TEST(Sparsecg, GrowingResidualAbortsTheSolve) {
    SparseMx a;
    const int32_t n = 30;
    a.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        a.store(i, i, (i % 2 ? 1.0 : -1.0) * (1 + 0.1 * i));
        if (i < n) a.store(i, i + 1, 1.0);
        if (i > 1) a.store(i, i - 1, -1.0);
    }
    dvector b, x;
    fill_rhs(b, n);
    for (int32_t method : {0, 4}) {
        SCOPED_TRACE(sparsecg::method_names[method]);
        dvectorpool pool(2, 8);
        sparsecg solver;
        solver.method = method;
        solver.rtol = 1e-12;
        solver.report = true;
        solver.pool = &pool;
        captured_debug debug;
        EXPECT_FALSE(solver.cg(a, x, b));
        EXPECT_LT(solver.iterations, 4 * solver.maxit);
        const std::string text = debug.text();
        EXPECT_EQ(text.rfind("SPARSECG Aborts (", 0), 0u) << text;
        EXPECT_EQ(text.find("ITERATION"), std::string::npos) << text; // no summary line
        EXPECT_TRUE(all_returned(pool));
    }
}

// Strong convection defeats unpreconditioned Bicgstab; past the limit the relaxed tolerances
// let the stopping rule settle on an x farther from b than zero is. That is a failure, not an
// answer; a solve cut off at four times the limit keeps its answer (see above).
TEST(Sparsecg, AnswerWorseThanTheZeroStartIsAFailure) {
    SparseMx a;
    const int32_t m = 40;
    grid_2d(a, m, 10.0, 7.0, false);
    dvector b, x;
    b.create(m * m, m * m);
    for (int32_t i = 1; i <= m * m; ++i)
        b[i] = 1.0 + std::sin(i);
    dvectorpool pool(2, 8);
    sparsecg solver;
    solver.method = 1;
    solver.maxit = 100;
    solver.rtol = 1e-10;
    solver.pool = &pool;
    captured_debug debug;
    EXPECT_FALSE(solver.cg(a, x, b));
    EXPECT_FALSE(solver.stopped_at_limit);
    EXPECT_GT(true_residual(a, x, b), 1.0);
    EXPECT_EQ(debug.text().rfind("SPARSECG Fails: true residual ", 0), 0u) << debug.text();
    EXPECT_TRUE(all_returned(pool));
}

// A preconditioner a method does not apply leaves the method unpreconditioned.
TEST(Sparsecg, PreconditionerAMethodDoesNotApplyIsIgnored) {
    SparseMx a;
    grid_2d(a, 8, 0.3, 0.1, true);
    dvector b, x_plain, x_other;
    fill_rhs(b, a.count);
    dvectorpool pool(2, 8);
    for (int32_t precond : {5, 8}) {
        sparsecg plain, other;
        plain.method = other.method = 3;
        plain.rtol = other.rtol = 1e-12;
        plain.pool = other.pool = &pool;
        other.precond = precond;
        EXPECT_TRUE(plain.cg(a, x_plain, b));
        EXPECT_TRUE(other.cg(a, x_other, b));
        EXPECT_EQ(plain.iterations, other.iterations);
        for (int32_t i = 1; i <= a.count; ++i)
            EXPECT_EQ(x_plain[i], x_other[i]);
    }
}

// Jacobi sweeps on a strictly diagonally dominant matrix converge to the solution; they use
// the vector that PCG reserves when sweeps are asked for.
TEST(Sparsecg, JacobiSweepsSolveADiagonallyDominantMatrix) {
    SparseMx a;
    const int32_t n = 50;
    a.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        if (i > 1) a.store(i, i - 1, -1.0);
        a.store(i, i, 4.0 + 0.1 * i);
        if (i < n) a.store(i, i + 1, -1.5);
    }
    dvector b, x, d;
    fill_rhs(b, n);
    scaling(a, 4, 1, d);
    x.create(n, n);
    x.fill(0.0);
    dvectorpool pool(2, 8);
    sparsecg solver;
    solver.method = 4;
    solver.sweeps = 100;
    solver.A = &a;
    solver.b = &b;
    solver.diag = &d;
    solver.pool = &pool;
    solver.do_method(0);
    ASSERT_NE(solver.work[5], nullptr);
    solver.jacobi_sweeps(x, b);
    solver.do_method(4);
    EXPECT_LE(true_residual(a, x, b), 1e-10);
    EXPECT_TRUE(all_returned(pool));
}

} // namespace

namespace {

// Systems whose first step is exact: a multiple of the identity, and a diagonal matrix with
// its own inverse diagonal as the preconditioner; a right-hand side of ones makes every
// rounding exact, so that norms come out exactly 0. The recursive residual then vanishes while
// the driver fills its history; the solve must keep the solution it found.
TEST(Sparsecg, SystemSolvedByTheFirstStepStaysSolved) {
    struct exact_case {
        const char *name;
        bool identity; // else diagonal 1..n with the inverse diagonal
        bool ones;     // else the varying right-hand side
    };
    const exact_case cases[] = {{"3 I, no preconditioner", true, false},
                                {"3 I, ones", true, true},
                                {"diagonal, inverse diagonal", false, false}};
    const int32_t n = 16;
    for (const exact_case &ec : cases)
        for (int32_t method = 0; method < sparsecg::method_count; ++method) {
            SCOPED_TRACE(std::string(ec.name) + ", " + sparsecg::method_names[method]);
            SparseMx a;
            a.resize(n, n);
            for (int32_t i = 1; i <= n; ++i)
                a.store(i, i, ec.identity ? 3.0 : static_cast<double>(i));
            dvector b, x;
            fill_rhs(b, n);
            if (ec.ones) b.fill(1.0);
            dvectorpool pool(2, 8);
            precond_data data;
            sparsecg solver;
            solver.method = method;
            solver.precond = ec.identity ? 0 : 1;
            solver.rtol = 1e-12;
            solver.pool = &pool;
            data.attach(solver, a, 1);
            EXPECT_TRUE(solver.cg(a, x, b));
            EXPECT_LE(true_residual(a, x, b), 1e-14);
        }
}

// A field of unknowns fed by one more unknown that nothing feeds, as a global variable's
// source feeds a field: the mass and stiffness matrix of a line, a last column that couples
// the extra unknown into every row, and a last row of its diagonal alone. A right-hand side
// in that row alone has a shadow residual that the transpose keeps in the row: Lanczos's
// shadow vanished at the first step and, without a preconditioner, its iterations drifted off
// to a residual 8e14 times b's.
TEST(Sparsecg, LanczosSolvesARightHandSideInARowThatFeedsNothing) {
    const int32_t n = 40;
    SparseMx a;
    a.resize(n + 1, n + 1);
    for (int32_t i = 1; i <= n; ++i) {
        if (i > 1) a.store(i, i - 1, -1.0 + 1.0 / 6);
        a.store(i, i, 2.0 + 4.0 / 6);
        if (i < n) a.store(i, i + 1, -1.0 + 1.0 / 6);
        a.store(i, n + 1, -1.0 / n);
    }
    a.store(n + 1, n + 1, 1.0);
    dvector b;
    b.create(n + 1, n + 1);
    b.fill(0.0);
    b[n + 1] = 1.0;
    for (int32_t pc : {0, 1, 2, 3, 4, 6}) {
        SCOPED_TRACE(sparsecg::precond_names[pc]);
        dvector x;
        dvectorpool pool(2, 8);
        precond_data data;
        sparsecg solver;
        solver.method = 2;
        solver.precond = pc;
        solver.rtol = 1e-12;
        solver.pool = &pool;
        data.attach(solver, a, 1);
        EXPECT_TRUE(solver.cg(a, x, b));
        EXPECT_LE(true_residual(a, x, b), 1e-8);
    }
}

// Lanczos needs the transpose of its preconditioner, which the block sweeps do not have: the
// solve ends in that error and gives its vectors back. Bicgstab applies only the sweeps
// themselves and solves the same system.
TEST(Sparsecg, BlockSweepsHaveNoTransposeForLanczos) {
    SparseMx a;
    block_grid(a, 4);
    dvector b, x;
    fill_rhs(b, a.count);
    dvectorpool pool(2, 8);
    for (int32_t method : {2, 1}) {
        precond_data data;
        sparsecg solver;
        solver.method = method;
        solver.precond = 7;
        solver.rtol = 1e-12;
        solver.pool = &pool;
        data.attach(solver, a, 2);
        if (method == 1) {
            EXPECT_TRUE(solver.cg(a, x, b));
            EXPECT_LE(true_residual(a, x, b), 1e-8);
            continue;
        }
        try {
            solver.cg(a, x, b);
            ADD_FAILURE() << "Lanczos/BSGS solved without a transposed block sweep";
        } catch (const rt_exception &e) {
            ASSERT_NE(e.message, nullptr);
            EXPECT_NE(std::string(e.message).find("bsgs_solvet not implemented"), std::string::npos)
                << e.message;
        }
        EXPECT_TRUE(all_returned(pool));
    }
}

// A preconditioner whose data the caller did not supply is refused before the solve starts,
// instead of being read through a null pointer; so is a solve without a work-vector pool.
TEST(Sparsecg, MissingPreconditionerDataIsRefused) {
    struct missing_case {
        int32_t method;
        int32_t precond;
        bool pool;
    };
    const missing_case cases[] = {{4, 1, true}, {2, 2, true}, {0, 3, true}, {4, 4, true},
                                  {1, 4, true}, {0, 5, true}, {1, 7, true}, {4, 0, false}};
    SparseMx a;
    laplacian_1d(a, 8);
    dvector b, x;
    fill_rhs(b, 8);
    for (const missing_case &mc : cases) {
        SCOPED_TRACE(std::string(sparsecg::method_names[mc.method]) + "/" +
                     sparsecg::precond_names[mc.precond]);
        dvectorpool pool(2, 8);
        SparseMx p;
        dvector d;
        sparsecg solver;
        solver.method = mc.method;
        solver.precond = mc.precond;
        solver.pool = mc.pool ? &pool : nullptr;
        // Lanczos, Bicgstab and LSQR take ILU's pivots too: the factors alone are not enough.
        if (mc.precond == 4 && mc.method == 1) {
            p.copy(a, nullptr);
            ASSERT_TRUE(p.lu_factor(d));
            solver.P = &p;
        }
        EXPECT_THROW(solver.cg(a, x, b), rt_exception);
        EXPECT_TRUE(all_returned(pool));
    }
}

} // namespace

// Solves that step side by side, their operator products made together in blocks, give what
// each gives alone, bit for bit, with as many iterations: more solves than one block holds,
// right-hand sides that need different counts of iterations, both preconditioners the
// shared products serve.
TEST(Sparsecg, SolvesSideBySideGiveWhatEachGivesAlone) {
    for (int32_t which : {1, 3}) {
        const test_matrix &tm = matrices()[size_t(which)];
        SparseMx a;
        tm.build(a);
        const int32_t n = a.count;
        for (int32_t pc : {0, 4}) {
            SCOPED_TRACE(tm.name + ", preconditioner " + std::to_string(pc));
            dvectorpool pool(4, 64);
            precond_data data;
            auto configure = [&](sparsecg &s) {
                s.method = 0;
                s.precond = pc;
                s.rtol = 1e-10;
                s.pool = &pool;
            };
            sparsecg model;
            configure(model);
            data.attach(model, a, tm.block);
            constexpr int32_t count = SparseMx::block_limit + 3;
            std::vector<dvector> b(count), alone(count), together(count);
            std::vector<int32_t> iterations(count);
            std::vector<bool> solved(count);
            for (int32_t k = 0; k < count; ++k) {
                b[size_t(k)].create(n, n);
                for (int32_t i = 1; i <= n; ++i)
                    b[size_t(k)][i] = std::sin(0.3 * (k + 1) * i) + (k % 3 == 0 ? 1.0 : 0.0);
                sparsecg s;
                configure(s);
                s.P = model.P;
                s.diag = model.diag;
                solved[size_t(k)] = s.cg(a, alone[size_t(k)], b[size_t(k)]);
                iterations[size_t(k)] = s.iterations;
            }
            std::vector<std::unique_ptr<sparsecg>> solves;
            std::vector<sparsecg *> running;
            for (int32_t k = 0; k < count; ++k) {
                solves.push_back(std::make_unique<sparsecg>());
                sparsecg &s = *solves.back();
                configure(s);
                s.P = model.P;
                s.diag = model.diag;
                ASSERT_TRUE(s.operator_shared());
                ASSERT_TRUE(s.start(a, together[size_t(k)], b[size_t(k)]));
                running.push_back(&s);
            }
            std::vector<double> space;
            std::vector<bool> finished(count, false);
            while (!running.empty()) {
                sparsecg::apply_operators(running, space);
                std::vector<sparsecg *> still;
                for (sparsecg *s : running)
                    if (s->step()) {
                        const size_t k =
                            size_t(std::find_if(solves.begin(), solves.end(),
                                                [&](const auto &u) { return u.get() == s; }) -
                                   solves.begin());
                        EXPECT_EQ(s->finish(), solved[k]);
                        finished[k] = true;
                    } else {
                        still.push_back(s);
                    }
                running.swap(still);
            }
            std::vector<int32_t> counts;
            for (int32_t k = 0; k < count; ++k) {
                EXPECT_TRUE(finished[size_t(k)]);
                EXPECT_EQ(solves[size_t(k)]->iterations, iterations[size_t(k)]) << "solve " << k;
                counts.push_back(iterations[size_t(k)]);
                for (int32_t i = 1; i <= n; ++i)
                    ASSERT_EQ(together[size_t(k)][i], alone[size_t(k)][i])
                        << "solve " << k << ", entry " << i;
            }
            // The solves did not all end together: the blocks shrank as they went.
            EXPECT_NE(*std::min_element(counts.begin(), counts.end()),
                      *std::max_element(counts.begin(), counts.end()));
            EXPECT_TRUE(all_returned(pool));
        }
    }
}

// A chain of uneven cells insulated at both ends, whose level only the integral constraint in
// the appended last row fixes. Eliminated in order, the chain's own rows end on a pivot that
// is round-off (the chain alone is singular): its reciprocal, 1e13 and more, made a factor that
// sent the solve to an answer far off, which it took for converged, or, when the round-off
// came out negative, refused the factor that fills nothing. The factor is made, and solves the
// constrained chain; without the constraint row the chain is refused.
TEST(Sparsecg, ACompleteFactorSolvesAChainWhoseLevelAConstraintFixes) {
    for (int32_t cells : {4, 10, 39, 40, 80, 199, 400, 1000}) {
        SCOPED_TRACE(cells);
        const int32_t n = cells + 1, total = n + 1;
        std::vector<double> width(static_cast<size_t>(cells) + 1);
        for (int32_t c = 1; c <= cells; ++c)
            width[size_t(c)] = (1.0 + 0.5 * std::sin(1.3 * c)) / cells;
        SparseMx a, chain;
        a.resize(total, total);
        for (int32_t c = 1; c <= cells; ++c) {
            const double k = 1.0 / width[size_t(c)];
            a.add(c, c, k);
            a.add(c + 1, c + 1, k);
            a.add(c, c + 1, -k);
            a.add(c + 1, c, -k);
            a.add(c, total, width[size_t(c)] / 2);
            a.add(c + 1, total, width[size_t(c)] / 2);
            a.add(total, c, width[size_t(c)] / 2);
            a.add(total, c + 1, width[size_t(c)] / 2);
        }
        a.store(total, total, 0.0);
        chain.resize(n, n);
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t p = 1; p <= a.row[i].length(); ++p)
                if (a.row[i].index(p) <= n) chain.store(i, a.row[i].index(p), a.row[i].value(p));

        dvector expected, b, x;
        expected.create(total, total);
        for (int32_t i = 1; i <= total; ++i)
            expected[i] = std::cos(3.0 * i / total);
        a.mv_serial(b, expected);

        precond_data data;
        data.p.copy(a, nullptr);
        ASSERT_TRUE(data.p.fills_nothing());
        EXPECT_FALSE(chain.ilu_factor(n, false));
        const bool factored = data.p.ilu_factor(n, false);
        EXPECT_TRUE(factored);
        if (!factored) continue;
        dvectorpool pool(4, 16);
        sparsecg solver;
        solver.method = 0;
        solver.precond = 4;
        solver.rtol = 1e-13;
        solver.pool = &pool;
        solver.P = &data.p;
        EXPECT_TRUE(solver.cg(a, x, b));
        ASSERT_EQ(x.length(), total);
        for (int32_t i = 1; i <= total; ++i)
            ASSERT_NEAR(x[i], expected[i], 1e-9) << "entry " << i;
    }
}
