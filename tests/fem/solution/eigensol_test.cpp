// The eigenvalue solver on problems made by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "baselib/containers/dmatrix.h"
#include "baselib/linalg/sparsecholesky.h"
#include "fem/assembly/coupling.h"
#include "fem/solution/cgsolve.h"
#include "fem/solution/eigenfixture.h"
#include "fem/structure/loading.h"

namespace {

using namespace eigtest;

const double pi2 = M_PI * M_PI;

// The unit square with MODES = 4 on P2 cells: 2, 5 (twice) and 8 times pi^2 within 0.5 %,
// one " Pass %d Lambda Err=" line per pass, the eigenvalue list of the record filled.
TEST(EigenSolve, UnitSquareFourModes) {
    eigen_problem f;
    f.square(8, 4);
    f.limit(0.002);
    f.start_vectors(start::random);
    EXPECT_EQ(f.run(), 8);
    const double expected[] = {2 * pi2, 5 * pi2, 5 * pi2, 8 * pi2};
    for (int32_t i = 1; i <= 4; ++i) {
        EXPECT_NEAR(f.lambda(i), expected[i - 1], 0.005 * expected[i - 1]) << i;
        EXPECT_EQ(f.pd.eigenvalues[i], f.lambda(i));
    }
    EXPECT_GE(f.log_count(" Pass 1 Lambda Err="), 1) << f.thread_log.log;
    EXPECT_GE(f.log_count(" Pass 2 Lambda Err="), 1) << f.thread_log.log;
    EXPECT_EQ(f.log_count("PASS LIMIT"), 0);
    EXPECT_EQ(solution_of(f.pd).converged, 1);
}

} // namespace

namespace {

using namespace eigtest;

// The relative error of lambda_1 on the n x n square with P2 cells, solved tightly.
double first_mode_error(int32_t n) {
    eigen_problem f;
    f.square(n, 1);
    f.limit(1e-9);
    f.pd.select.overshoot = 1e-3;
    f.start_vectors(start::trig);
    f.run();
    return (f.lambda(1) - 2 * pi2) / (2 * pi2);
}

// Over three nested meshes the error of lambda_1 falls at the rate h^4 of quadratic cells
// (from above: the discrete eigenvalue is an upper bound).
TEST(EigenSolve, FirstEigenvalueConvergesAtRateFour) {
    const double e4 = first_mode_error(4), e8 = first_mode_error(8), e16 = first_mode_error(16);
    EXPECT_GT(e4, 0);
    EXPECT_GT(e8, 0);
    EXPECT_GT(e16, 0);
    EXPECT_NEAR(std::log2(e4 / e8), 4, 0.4) << e4 << " " << e8;
    EXPECT_NEAR(std::log2(e8 / e16), 4, 0.4) << e8 << " " << e16;
}

// -div(grad(u)) - 30 u = lambda u: the eigenvalues come by magnitude, -10.26 before 19.35,
// whichever start, and the same start gives the same bits in every run. (The mesh is
// symmetric about the diagonal, and so is the trigonometric start: it finds the symmetric
// member of the pair at 5 pi^2 - 30, the random one the lower of the two.)
TEST(EigenSolve, ShiftedProblemOrdersByMagnitude) {
    double first[2][2];
    for (start kind : {start::trig, start::random}) {
        for (int32_t run = 0; run < 2; ++run) {
            eigen_problem f;
            f.square(8, 2, -30);
            f.limit(1e-5);
            f.start_vectors(kind, 5);
            f.run();
            EXPECT_NEAR(f.lambda(1), 2 * pi2 - 30, 0.005 * 10.26);
            EXPECT_NEAR(f.lambda(2), 5 * pi2 - 30, 0.005 * 19.35);
            if (run == 0) {
                first[int(kind)][0] = f.lambda(1);
                first[int(kind)][1] = f.lambda(2);
            } else {
                EXPECT_EQ(first[int(kind)][0], f.lambda(1));
                EXPECT_EQ(first[int(kind)][1], f.lambda(2));
            }
        }
    }
    EXPECT_NEAR(first[0][0], first[1][0], 1e-6 * 10.26);
}

// A single vector between two eigenvalues of nearly equal magnitude settles too slowly: the
// passes stop at the limit of 21 with "PASS LIMIT" in the log, and the run counts as failed.
TEST(EigenSolve, PassLimitIsAFailure) {
    eigen_problem f;
    f.square(6, 1, -34.3, 1);
    f.limit(1e-4);
    f.start_vectors(start::random, 3);
    EXPECT_EQ(f.run(), 8);
    EXPECT_EQ(f.log_count(" Pass "), 21) << f.thread_log.log;
    EXPECT_EQ(f.log_count(" Pass 21 Lambda Err="), 1);
    EXPECT_EQ(f.log_count("PASS LIMIT (21)"), 1) << f.thread_log.log;
    EXPECT_EQ(solution_of(f.pd).converged, 0);
}

// The first pass measures against the starting estimates: 1.0 gives a change near 1 - 1 /
// lambda_1; the right value gives almost none.
TEST(EigenSolve, FirstPassMeasuresAgainstTheEstimates) {
    for (double estimate : {1.0, 2 * pi2}) {
        eigen_problem f;
        f.square(6, 1);
        f.limit(0.002);
        f.start_vectors(start::trig);
        solution_of(f.pd).subspace_values.fill(estimate);
        f.run();
        const std::string &log = f.thread_log.log;
        const size_t at = log.find(" Pass 1 Lambda Err=");
        ASSERT_NE(at, std::string::npos) << log;
        const double err = std::stod(log.substr(at + 19));
        if (estimate == 1.0)
            EXPECT_NEAR(err, 1 - 1 / (2 * pi2), 0.01) << log;
        else
            EXPECT_LT(err, 0.01) << log;
    }
}

} // namespace

namespace {

using namespace eigtest;

// MODES = 1 iterates two vectors: with the SOLVE debug level above 1 every pass writes the
// solved vectors 1 and 2, and no third; the list holds the one wanted eigenvalue.
TEST(EigenSolve, OneModeIteratesTwoVectors) {
    eigen_problem f;
    f.square(4, 1);
    ASSERT_EQ(f.pd.subspace, 2);
    f.limit(0.002);
    f.pd.select.debug_solve = 2;
    f.start_vectors(start::trig);
    const std::string text = debug_text([&] { f.run(); });
    const int32_t passes = f.log_count(" Pass ");
    ASSERT_GE(passes, 1);
    auto count = [&](const std::string &word) {
        int32_t n = 0;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("SOLVED UVAR[1]\n"), passes);
    EXPECT_EQ(count("SOLVED UVAR[2]\n"), passes);
    EXPECT_EQ(count("SOLVED UVAR[3]"), 0);
    EXPECT_EQ(f.pd.eigenvalues.length(), 1);
    EXPECT_NEAR(f.pd.eigenvalues[1], 2 * pi2, 0.01 * 2 * pi2);
}

} // namespace

namespace {

using namespace eigtest;

// What a run shows: the convergence plot gets one point per pass and a new title from the
// second pass on, the error plot one point per grid; the eigen monitors are drawn after the
// passes and, within them, only once the monitor interval has passed, or at every pass with
// BUSYMON.
TEST(EigenSolve, ShowsPassesAndMonitors) {
    for (bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "BUSYMON" : "interval");
        eigen_problem f;
        f.square(4, 1);
        f.limit(0.002);
        f.pd.select.busymon = busy ? 1 : 0;
        f.start_vectors(start::trig);
        f.run();
        const int32_t passes = f.log_count(" Pass ");
        ASSERT_GE(passes, 2);
        const recording_views &v = f.views;
        EXPECT_EQ(v.calls.front().rfind("setup_convergence", 0), 0u);
        EXPECT_EQ(v.count("push_next"), passes);
        EXPECT_EQ(v.count("sync"), passes);
        int32_t renamed = 0;
        for (const std::string &call : v.calls)
            if (call.find("log Convergence(") != std::string::npos) ++renamed;
        EXPECT_EQ(renamed, passes - 1);
        EXPECT_EQ(v.count("show_eig_monitors"), busy ? passes + 1 : 1);
        int32_t error_points = 0;
        for (const std::string &call : v.calls)
            if (call.rfind("push 2 2 ", 0) == 0) ++error_points;
        EXPECT_EQ(error_points, 1);
    }
}

} // namespace

namespace {

using namespace eigtest;

// "Finish Iteration" (104) ends the passes after the current one, and with refinement on
// there is no second grid; a stopped run has not failed. "Finish Modes" (105) also ends the
// solves of a pass after the first vector.
TEST(EigenSolve, StopRequestsEndThePasses) {
    for (int32_t level : {104, 105}) {
        SCOPED_TRACE(level);
        eigen_problem f;
        f.square(4, 1);
        f.limit(1e-9);
        f.pd.select.regrid = 1;
        f.pd.select.debug_solve = 2;
        f.start_vectors(start::random);
        f.pd.stop_request.store(level);
        const std::string text = debug_text([&] { f.run(); });
        EXPECT_EQ(f.log_count(" Pass "), 1) << f.thread_log.log;
        EXPECT_EQ(f.log_count("PASS LIMIT"), 0);
        EXPECT_EQ(f.pd.regrids, 1);
        EXPECT_EQ(solution_of(f.pd).converged, 1);
        EXPECT_NE(text.find("SOLVED UVAR[1]"), std::string::npos);
        EXPECT_EQ(text.find("SOLVED UVAR[2]") != std::string::npos, level == 104);
    }
}

} // namespace

namespace {

using namespace eigtest;

tree *larger(tree *a, tree *b) {
    return compose(treeops::maxop, tree_ptr(a), tree_ptr(b)).release();
}

// The eigenvalue term of a test: the tree, and whether the matrix of the term may serve it.
struct term_case {
    const char *name;
    std::function<tree *()> term;
    bool served;
};

const term_case term_cases[] = {
    {"integral(u)", [] { return integral(eigvec(1)); }, true},
    {"integral((1 + x) u)", [] { return integral(mul(add(num(1), x_leaf()), eigvec(1))); }, true},
    // Not linear: the matrix is made, and the first projection's assembled terms refuse it.
    {"integral(u u)", [] { return integral(mul(eigvec(1), eigvec(1))); }, false},
    // max(u, u) is u, but a function of u is never probed.
    {"integral(max(u, u))", [] { return integral(larger(eigvec(1), eigvec(1))); }, false},
};

// The relative difference of two projections, entry by entry against the largest.
double projection_difference(const dmatrix &a, const dmatrix &b) {
    double largest = 0, difference = 0;
    for (int32_t i = 1; i <= a.rows(); ++i)
        for (int32_t j = 1; j <= a.cols(); ++j) {
            largest = std::fmax(largest, std::fabs(a(i, j)));
            difference = std::fmax(difference, std::fabs(a(i, j) - b(i, j)));
        }
    return difference / largest;
}

// The matrix of the eigenvalue term serves a term linear in u, with and without a coefficient,
// once the first projection has checked it; its projection is then the assembled one. A term
// not linear in u, or one that is not probed, is assembled throughout.
TEST(EigenSolve, TermMatrixServesOnlyLinearTerms) {
    using use = eigensol::eigen_terms::matrix_use;
    for (const term_case &c : term_cases) {
        SCOPED_TRACE(c.name);
        eigen_problem f;
        f.square(4, 2, 0, 0, c.term());
        f.limit(1e-4);
        f.start_vectors(start::random);
        bind_solution(f.pd);
        loading::map_matrix(&f.pd, 3);
        coupling::build_matrix(&f.pd, *f.pd.data->eigenvectors[1], 0, false);
        eigensol::eigen_terms terms;
        eigensol::term_matrix(&f.pd, terms);
        dmatrix k1, m1, k2, m2, k3, m3;
        eigensol::subspace(&f.pd, k1, m1, &terms);
        EXPECT_EQ(terms.use, c.served ? use::checked : use::none);
        eigensol::subspace(&f.pd, k2, m2, &terms);
        eigensol::subspace(&f.pd, k3, m3, nullptr);
        EXPECT_LT(projection_difference(m2, m3), 1e-12);
        EXPECT_LT(projection_difference(k2, k3), 1e-12);
        // The probe gave vector 1 back untouched.
        EXPECT_EQ(f.pd.data->eigenvectors[1], solution_of(f.pd).subspace_slots[1]);
    }
}

// Passes solved with the Cholesky factors check the term's matrix before their first pass,
// with the assembled term of a combination of their vectors: the first projection then finds
// it checked, or refused, and assembles none. The iterative solves leave the check to the
// projection.
TEST(EigenSolve, FirstSolvesCheckTheTermMatrix) {
    using use = eigensol::eigen_terms::matrix_use;
    for (const term_case &c : term_cases) {
        SCOPED_TRACE(c.name);
        eigen_problem f;
        f.square(4, 2, 0, 0, c.term());
        f.limit(1e-4);
        f.start_vectors(start::random);
        bind_solution(f.pd);
        loading::map_matrix(&f.pd, 3);
        coupling::build_matrix(&f.pd, *f.pd.data->eigenvectors[1], 0, false);
        coupling::build_precon(&f.pd, system_of(f.pd).jacobian);
        eigensol::eigen_terms terms;
        eigensol::term_matrix(&f.pd, terms);
        eigensol::eigen_terms iterative;
        eigensol::term_matrix(&f.pd, iterative);
        sparsecholesky factors;
        eigensol::factor_for_passes(&f.pd, factors);
        ASSERT_TRUE(factors.ready());
        eigensol::e_solve(&f.pd, &terms, &factors);
        EXPECT_EQ(terms.use, c.served ? use::checked : use::none);
        const use probed = iterative.use;
        eigensol::e_solve(&f.pd, &iterative);
        EXPECT_EQ(iterative.use, probed);
    }
}

// Whole runs with the term served by its matrix and with the same term assembled (max(u, u))
// take the same passes to the same eigenvalues.
TEST(EigenSolve, TermMatrixLeavesTheEigenvalues) {
    auto run = [](tree *term, std::string &log) {
        eigen_problem f;
        f.square(8, 4, 0, 0, term);
        f.limit(1e-5);
        f.start_vectors(start::random);
        EXPECT_EQ(f.run(), 8);
        EXPECT_EQ(solution_of(f.pd).converged, 1);
        log = f.thread_log.log;
        std::vector<double> values;
        for (int32_t i = 1; i <= 4; ++i)
            values.push_back(f.lambda(i));
        return values;
    };
    std::string served_log, assembled_log;
    const std::vector<double> served = run(integral(eigvec(1)), served_log);
    const std::vector<double> assembled =
        run(integral(larger(eigvec(1), eigvec(1))), assembled_log);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(served[i], assembled[i], 1e-9 * assembled[i]) << i + 1;
    auto passes = [](const std::string &log) {
        int32_t n = 0;
        for (size_t at = log.find(" Pass "); at != std::string::npos;
             at = log.find(" Pass ", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(passes(served_log), passes(assembled_log));
}

} // namespace

namespace {

using namespace eigtest;

// The grid's system matrix made as a run makes it before its passes.
void grid_matrix(eigen_problem &f) {
    bind_solution(f.pd);
    loading::map_matrix(&f.pd, 3);
    coupling::build_matrix(&f.pd, *f.pd.data->eigenvectors[1], 0, false);
    coupling::build_precon(&f.pd, system_of(f.pd).jacobian);
}

// The passes are factored only where Cholesky serves and pays: a symmetric definite system.
// A shift that makes it indefinite, a system not marked symmetric and a DIRECT run (which
// keeps its LU factors) are left to their own solves, and so is a refined grid of two vectors
// whose few passes would not repay its factors, which the run's first grid does. Where
// factored, each vector's solve meets its right-hand side to rounding, and the projection that
// takes the right-hand sides for the products of K, and the term's matrix over the unknowns
// for those of M, is the one that multiplies by K and assembles M.
TEST(EigenSolve, PassesAreFactoredWhereCholeskyServes) {
    const struct {
        const char *name;
        int32_t squares, grid;
        double shift;
        bool symmetric, direct, factored;
    } cases[] = {
        {"symmetric definite", 6, 1, 0, true, false, true},
        {"indefinite", 6, 1, -30, true, false, false},
        {"not symmetric", 6, 1, 0, false, false, false},
        {"DIRECT", 6, 1, 0, true, true, false},
        {"first grid of 6 561 nodes", 40, 1, 0, true, false, true},
        {"refined grid of 6 561 nodes", 40, 2, 0, true, false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        eigen_problem f;
        f.square(c.squares, 1, c.shift);
        f.limit(1e-5);
        f.start_vectors(start::random);
        f.pd.formulation->facts.symmetric = c.symmetric ? 1 : 0;
        f.pd.select.direct = c.direct ? 1 : 0;
        grid_matrix(f);
        solution_of(f.pd).grid = c.grid;
        sparsecholesky factors;
        // Only the indefinite one tells the later grids not to try.
        EXPECT_EQ(eigensol::factor_for_passes(&f.pd, factors), c.shift == 0);
        EXPECT_EQ(factors.ready(), c.factored);
        if (!c.factored) continue;
        eigensol::eigen_terms terms;
        eigensol::term_matrix(&f.pd, terms);
        eigensol::e_solve(&f.pd, &terms, &factors);
        EXPECT_LT(cgsolve::residual_ratio(&f.pd), 1e-12);
        EXPECT_TRUE(terms.by_unknowns);
        dmatrix k1, m1, k2, m2;
        eigensol::subspace(&f.pd, k1, m1, &terms);
        eigensol::subspace(&f.pd, k2, m2, nullptr);
        EXPECT_LT(projection_difference(k1, k2), 1e-12);
        EXPECT_LT(projection_difference(m1, m2), 1e-12);
    }
}

// Passes solved with the Cholesky factors and with the LU factors of DIRECT are both exact:
// they take the same passes to the same eigenvalues.
TEST(EigenSolve, FactoredPassesMatchTheDirectPasses) {
    auto run = [](bool direct, int32_t &passes) {
        eigen_problem f;
        f.square(8, 4);
        f.limit(1e-5);
        f.pd.select.direct = direct ? 1 : 0;
        f.start_vectors(start::random);
        EXPECT_EQ(f.run(), 8);
        EXPECT_EQ(solution_of(f.pd).converged, 1);
        passes = f.log_count(" Pass ");
        std::vector<double> values;
        for (int32_t i = 1; i <= 4; ++i)
            values.push_back(f.lambda(i));
        return values;
    };
    int32_t factored_passes = 0, direct_passes = 0;
    const std::vector<double> factored = run(false, factored_passes);
    const std::vector<double> direct = run(true, direct_passes);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_NEAR(factored[i], direct[i], 1e-10 * direct[i]) << i + 1;
    EXPECT_EQ(factored_passes, direct_passes);
}

} // namespace
