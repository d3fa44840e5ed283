#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <umfpack.h>

#include "baselib/containers/dvector.h"
#include "baselib/linalg/sparsecholesky.h"
#include "baselib/linalg/sparsefactor.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/threadcontext.h"

#ifndef TERVANE_WITH_EIGEN
#define TERVANE_WITH_EIGEN 0
#endif
#ifndef TERVANE_WITH_KLU
#define TERVANE_WITH_KLU 0
#endif

#if TERVANE_WITH_EIGEN
#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>
#endif
#if TERVANE_WITH_KLU
#include <klu.h>
#endif

// The direct solver's library beside the other sparse direct solvers at hand, on the matrices
// the program's runs factor: a convection-diffusion operator, a wider symmetric definite
// stencil, the 3D Laplacian (whose fill is the hard case), the mixed form of a biharmonic
// (a symmetric saddle system with a zero diagonal: Cholesky does not apply, and LDL' without
// pivoting stands only where its ordering steps around the zeros) and a coupled system of
// three unknowns a node. Each library factors and solves the
// same matrix on one thread:
//
//   umfpack    the program's own sparsefactor (UMFPACK, multifrontal LU with partial
//              pivoting, AMD or METIS, serial BLAS), as the solver calls it
//   eigen_lu   Eigen 3's SparseLU (supernodal LU, COLAMD ordering)
//   klu        KLU (left-looking LU after a block triangular form, AMD)
//   cholmod    the program's sparsecholesky (CHOLMOD's supernodal LL'), definite matrices only
//   eigen_ldlt Eigen 3's SimplicialLDLT (AMD, no pivoting), symmetric matrices only
//
// The time reported is that of the analysis and the factorisation together (sparsefactor's
// and sparsecholesky's include reading the program's matrix into compressed form); the
// counters give the analysis alone where the library makes it apart, the median time of one
// solve (sparsefactor's includes UMFPACK's iterative refinement, as the program solves), the
// entries of the factors (L and U, or L alone for a symmetric factorisation, whose U is its
// transpose), the memory the library reports for them where it does, and the relative
// residual ||b - A x|| / ||b||. For UMFPACK they add the strategy it chose (1 unsymmetric,
// 3 symmetric), the ordering (1 AMD or COLAMD, 3 METIS) and the operations it took, and for
// CHOLMOD its operations. A factorisation that the library reports failed is skipped with its
// reason.
namespace {

// Solves timed per factorisation; their median is reported.
constexpr int solve_repeats = 5;

using seconds_clock = std::chrono::steady_clock;

double seconds_since(seconds_clock::time_point start) {
    return std::chrono::duration<double>(seconds_clock::now() - start).count();
}

// ---- problems --------------------------------------------------------------------------------

// One matrix in every form a library reads, with its right-hand side.
struct problem {
    int32_t n = 0;
    // Compressed rows, 0-based, columns ascending.
    std::vector<int32_t> starts, columns;
    std::vector<double> values;
    SparseMx a; // the program's form, for sparsefactor and sparsecholesky
    std::vector<double> b;
    dvector b_program;
#if TERVANE_WITH_EIGEN
    Eigen::SparseMatrix<double, Eigen::ColMajor, int> e; // compressed columns, for KLU too
#endif

    // rows[i] holds row i's (column, value) pairs, 0-based.
    void make(std::vector<std::vector<std::pair<int32_t, double>>> &rows) {
        n = int32_t(rows.size());
        starts.assign(size_t(n) + 1, 0);
        a.resize(n, n);
#if TERVANE_WITH_EIGEN
        std::vector<Eigen::Triplet<double, int>> triplets;
#endif
        for (int32_t i = 0; i < n; ++i) {
            auto &row = rows[size_t(i)];
            std::sort(row.begin(), row.end());
            int32_t hint = 0;
            for (const auto &[j, v] : row) {
                columns.push_back(j);
                values.push_back(v);
                hint = a.store(i + 1, j + 1, v, hint);
#if TERVANE_WITH_EIGEN
                triplets.emplace_back(i, j, v);
#endif
            }
            starts[size_t(i) + 1] = int32_t(columns.size());
        }
#if TERVANE_WITH_EIGEN
        e.resize(n, n);
        e.setFromTriplets(triplets.begin(), triplets.end());
        e.makeCompressed();
#endif
        b.resize(size_t(n));
        b_program.create(n, n);
        for (int32_t i = 0; i < n; ++i) {
            b[size_t(i)] = 1.0 + std::sin(0.001 * (i + 1));
            b_program[i + 1] = b[size_t(i)];
        }
    }

    double residual(const double *x) const {
        double rr = 0, bb = 0;
        for (int32_t i = 0; i < n; ++i) {
            double r = b[size_t(i)];
            for (int32_t p = starts[size_t(i)]; p < starts[size_t(i) + 1]; ++p)
                r -= values[size_t(p)] * x[columns[size_t(p)]];
            rr += r * r;
            bb += b[size_t(i)] * b[size_t(i)];
        }
        return std::sqrt(rr / bb);
    }
};

using row_lists = std::vector<std::vector<std::pair<int32_t, double>>>;

// The 5-point convection-diffusion operator on an m x m grid (the iterative solvers' bench
// runs the same): upwind-like differences of a flow along both axes.
void convection_5pt(int32_t m, row_lists &rows) {
    constexpr double convection = 0.4;
    rows.assign(size_t(m) * m, {});
    for (int32_t j = 0; j < m; ++j)
        for (int32_t i = 0; i < m; ++i) {
            const int32_t k = j * m + i;
            auto &r = rows[size_t(k)];
            if (j > 0) r.emplace_back(k - m, -1.0 - convection);
            if (i > 0) r.emplace_back(k - 1, -1.0 - convection);
            r.emplace_back(k, 4.0);
            if (i < m - 1) r.emplace_back(k + 1, -1.0 + convection);
            if (j < m - 1) r.emplace_back(k + m, -1.0 + convection);
        }
}

// The 9-point Laplacian (bilinear elements' stiffness, times 3) on an m x m grid with the
// boundary held: symmetric definite, twice the 5-point stencil's entries.
void laplace_9pt(int32_t m, row_lists &rows) {
    rows.assign(size_t(m) * m, {});
    for (int32_t j = 0; j < m; ++j)
        for (int32_t i = 0; i < m; ++i) {
            auto &r = rows[size_t(j * m + i)];
            for (int32_t dj = -1; dj <= 1; ++dj)
                for (int32_t di = -1; di <= 1; ++di) {
                    const int32_t ii = i + di, jj = j + dj;
                    if (ii < 0 || ii >= m || jj < 0 || jj >= m) continue;
                    r.emplace_back(jj * m + ii, di == 0 && dj == 0 ? 8.0 : -1.0);
                }
        }
}

// The 7-point Laplacian on an m x m x m grid.
void laplace3d_7pt(int32_t m, row_lists &rows) {
    rows.assign(size_t(m) * m * m, {});
    for (int32_t l = 0; l < m; ++l)
        for (int32_t j = 0; j < m; ++j)
            for (int32_t i = 0; i < m; ++i) {
                const int32_t k = (l * m + j) * m + i;
                auto &r = rows[size_t(k)];
                r.emplace_back(k, 6.0);
                if (i > 0) r.emplace_back(k - 1, -1.0);
                if (i < m - 1) r.emplace_back(k + 1, -1.0);
                if (j > 0) r.emplace_back(k - m, -1.0);
                if (j < m - 1) r.emplace_back(k + m, -1.0);
                if (l > 0) r.emplace_back(k - m * m, -1.0);
                if (l < m - 1) r.emplace_back(k + m * m, -1.0);
            }
}

// The biharmonic split into two Laplacians, u and w interleaved at each node of an m x m
// grid: u's row is L w = f (no u of its own, so a zero diagonal), w's row L u - w = 0.
// Symmetric and indefinite. With its rows paired the other way it is block triangular, two
// Laplacians solved one after the other, which KLU's block triangular form finds; boundary
// rows that couple u and w both ways would not split so.
void biharmonic_mixed(int32_t m, row_lists &rows) {
    rows.assign(2 * size_t(m) * m, {});
    for (int32_t j = 0; j < m; ++j)
        for (int32_t i = 0; i < m; ++i) {
            const int32_t k = j * m + i;
            auto &ru = rows[2 * size_t(k)];
            auto &rw = rows[2 * size_t(k) + 1];
            auto laplacian = [&](int32_t node, double v) {
                ru.emplace_back(2 * node + 1, v); // on w
                rw.emplace_back(2 * node, v);     // on u
            };
            laplacian(k, 4.0);
            if (i > 0) laplacian(k - 1, -1.0);
            if (i < m - 1) laplacian(k + 1, -1.0);
            if (j > 0) laplacian(k - m, -1.0);
            if (j < m - 1) laplacian(k + m, -1.0);
            rw.emplace_back(2 * k + 1, -1.0);
        }
}

// Stream function, vorticity and temperature at each node of an m x m grid, as a Newton step
// of buoyant flow couples them: psi's row L psi - omega = 0, omega's a convection-diffusion
// row with the buoyancy's x-difference of T and the flow's y-difference of psi, T's a
// convection-diffusion row with the flow's y-difference of psi. Unsymmetric.
void coupled3(int32_t m, row_lists &rows) {
    constexpr double convection = 0.3, buoyancy = 0.5, transport = 0.25;
    rows.assign(3 * size_t(m) * m, {});
    for (int32_t j = 0; j < m; ++j)
        for (int32_t i = 0; i < m; ++i) {
            const int32_t k = j * m + i;
            const int32_t psi = 3 * k, omega = psi + 1, t = psi + 2;
            auto &rp = rows[size_t(psi)];
            auto &ro = rows[size_t(omega)];
            auto &rt = rows[size_t(t)];
            auto neighbour = [&](int32_t di, int32_t dj, int32_t &node) {
                const int32_t ii = i + di, jj = j + dj;
                if (ii < 0 || ii >= m || jj < 0 || jj >= m) return false;
                node = jj * m + ii;
                return true;
            };
            rp.emplace_back(psi, 4.0);
            rp.emplace_back(omega, -1.0);
            ro.emplace_back(omega, 4.0);
            rt.emplace_back(t, 4.0);
            const int32_t steps[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
            for (const auto &s : steps) {
                int32_t node = 0;
                if (!neighbour(s[0], s[1], node)) continue;
                const double upwind = s[0] + s[1] < 0 ? -1.0 - convection : -1.0 + convection;
                rp.emplace_back(3 * node, -1.0);
                ro.emplace_back(3 * node + 1, upwind);
                rt.emplace_back(3 * node + 2, upwind);
                if (s[1] == 0) ro.emplace_back(3 * node + 2, -buoyancy * s[0]);
                if (s[0] == 0) {
                    ro.emplace_back(3 * node, transport * s[1]);
                    rt.emplace_back(3 * node, transport * s[1]);
                }
            }
        }
}

enum class matrix_kind { convection, laplace9, laplace3d, biharmonic, coupled };

const char *matrix_name(matrix_kind kind) {
    switch (kind) {
    case matrix_kind::convection:
        return "convection_5pt_300x300";
    case matrix_kind::laplace9:
        return "laplace_9pt_300x300";
    case matrix_kind::laplace3d:
        return "laplace3d_7pt_40^3";
    case matrix_kind::biharmonic:
        return "biharmonic_mixed_200x200";
    case matrix_kind::coupled:
        return "coupled3_150x150";
    }
    return "";
}

problem &get_problem(matrix_kind kind) {
    static std::map<matrix_kind, std::unique_ptr<problem>> made;
    auto &slot = made[kind];
    if (slot) return *slot;
    slot = std::make_unique<problem>();
    row_lists rows;
    switch (kind) {
    case matrix_kind::convection:
        convection_5pt(300, rows);
        break;
    case matrix_kind::laplace9:
        laplace_9pt(300, rows);
        break;
    case matrix_kind::laplace3d:
        laplace3d_7pt(40, rows);
        break;
    case matrix_kind::biharmonic:
        biharmonic_mixed(200, rows);
        break;
    case matrix_kind::coupled:
        coupled3(150, rows);
        break;
    }
    slot->make(rows);
    return *slot;
}

// ---- what each library reports ---------------------------------------------------------------

struct measured {
    double analysis_seconds = -1; // -1 where the library does not make it apart
    double factor_seconds = 0;    // with the analysis
    std::vector<double> solve_seconds;
    double entries = 0;     // of the factors
    double library_mb = -1; // the factors' memory as the library reports it, -1 if it does not
    double residual = 0;
};

void report(benchmark::State &state, const problem &p, measured &m) {
    std::sort(m.solve_seconds.begin(), m.solve_seconds.end());
    if (m.analysis_seconds >= 0) state.counters["analysis_ms"] = 1e3 * m.analysis_seconds;
    state.counters["solve_ms"] = 1e3 * m.solve_seconds[m.solve_seconds.size() / 2];
    state.counters["factor_Mnz"] = m.entries / 1e6;
    state.counters["fill"] = m.entries / double(p.values.size());
    if (m.library_mb >= 0) state.counters["lib_MB"] = m.library_mb;
    state.counters["residual"] = m.residual;
}

// sparsefactor keeps the size of its factors to itself: the same analysis and factorisation,
// made here untimed with the orderings it tries, tells the entries and the memory of its L and
// U, and how they were made.
void umfpack_factor_size(benchmark::State &state, const problem &p, measured &m) {
    double control[UMFPACK_CONTROL], info[UMFPACK_INFO];
    umfpack_di_defaults(control);
    control[UMFPACK_PRL] = 0;
    // The matrix's rows as UMFPACK's columns: the transpose, as sparsefactor factors it.
    auto analyse = [&](double ordering, double &flops) {
        control[UMFPACK_ORDERING] = ordering;
        void *symbolic = nullptr;
        umfpack_di_symbolic(p.n, p.n, p.starts.data(), p.columns.data(), p.values.data(), &symbolic,
                            control, info);
        flops = info[UMFPACK_FLOPS_ESTIMATE];
        return symbolic;
    };
    double flops = 0;
    void *symbolic = analyse(UMFPACK_ORDERING_AMD, flops);
    if (flops > 1e10) {
        double other_flops = 0;
        void *other = analyse(UMFPACK_ORDERING_METIS, other_flops);
        if (other && other_flops < flops) std::swap(symbolic, other);
        if (other) umfpack_di_free_symbolic(&other);
    }
    void *numeric = nullptr;
    umfpack_di_numeric(p.starts.data(), p.columns.data(), p.values.data(), symbolic, &numeric,
                       control, info);
    m.entries = info[UMFPACK_LNZ] + info[UMFPACK_UNZ];
    m.library_mb = info[UMFPACK_NUMERIC_SIZE] * info[UMFPACK_SIZE_OF_UNIT] / 1e6;
    state.counters["strategy"] = info[UMFPACK_STRATEGY_USED];
    state.counters["ordering"] = info[UMFPACK_ORDERING_USED];
    state.counters["Gflop"] = info[UMFPACK_FLOPS] / 1e9;
    umfpack_di_free_numeric(&numeric);
    umfpack_di_free_symbolic(&symbolic);
}

bool run_umfpack(benchmark::State &state, problem &p, measured &m) {
    // A fresh one, so that its analysis is made again; asked for the cost first, it keeps the
    // analysis for the factorisation, as the solver does when it weighs a factorisation.
    sparsefactor factor;
    auto start = seconds_clock::now();
    factor.cost(p.a);
    m.analysis_seconds = seconds_since(start);
    const auto outcome = factor.factor(p.a, 0);
    m.factor_seconds = seconds_since(start);
    if (outcome != sparsefactor::outcome::factored) {
        state.SkipWithError("sparsefactor did not factor the matrix");
        return false;
    }
    dvector x;
    for (int r = 0; r < solve_repeats; ++r) {
        start = seconds_clock::now();
        factor.solve(x, p.b_program);
        m.solve_seconds.push_back(seconds_since(start));
    }
    m.residual = p.residual(x.begin());
    umfpack_factor_size(state, p, m);
    return true;
}

bool run_cholmod(benchmark::State &state, problem &p, measured &m) {
    sparsecholesky factor;
    auto start = seconds_clock::now();
    const auto outcome = factor.factor(p.a, sparsecholesky::limits{});
    m.factor_seconds = seconds_since(start);
    if (outcome != sparsecholesky::outcome::factored) {
        state.SkipWithError("sparsecholesky did not factor the matrix");
        return false;
    }
    std::vector<double> x;
    for (int r = 0; r < solve_repeats; ++r) {
        x = p.b;
        start = seconds_clock::now();
        factor.solve(x.data(), 1);
        m.solve_seconds.push_back(seconds_since(start));
    }
    m.residual = p.residual(x.data());
    m.entries = factor.factor_entries();
    m.library_mb = factor.estimate() / 1e6;
    state.counters["Gflop"] = factor.factor_flops() / 1e9;
    return true;
}

#if TERVANE_WITH_EIGEN
using eigen_vector = Eigen::VectorXd;

bool run_eigen_lu(benchmark::State &state, problem &p, measured &m) {
    Eigen::SparseLU<Eigen::SparseMatrix<double, Eigen::ColMajor, int>, Eigen::COLAMDOrdering<int>>
        lu;
    auto start = seconds_clock::now();
    lu.analyzePattern(p.e);
    m.analysis_seconds = seconds_since(start);
    lu.factorize(p.e);
    m.factor_seconds = seconds_since(start);
    if (lu.info() != Eigen::Success) {
        state.SkipWithError(("SparseLU: " + lu.lastErrorMessage()).c_str());
        return false;
    }
    const Eigen::Map<const eigen_vector> b(p.b.data(), p.n);
    eigen_vector x;
    for (int r = 0; r < solve_repeats; ++r) {
        start = seconds_clock::now();
        x = lu.solve(b);
        m.solve_seconds.push_back(seconds_since(start));
    }
    m.residual = p.residual(x.data());
    m.entries = double(lu.nnzL() + lu.nnzU());
    return true;
}

bool run_eigen_ldlt(benchmark::State &state, problem &p, measured &m) {
    Eigen::SimplicialLDLT<Eigen::SparseMatrix<double, Eigen::ColMajor, int>> ldlt;
    auto start = seconds_clock::now();
    ldlt.analyzePattern(p.e);
    m.analysis_seconds = seconds_since(start);
    ldlt.factorize(p.e);
    m.factor_seconds = seconds_since(start);
    if (ldlt.info() != Eigen::Success) {
        state.SkipWithError("SimplicialLDLT: a zero pivot");
        return false;
    }
    const Eigen::Map<const eigen_vector> b(p.b.data(), p.n);
    eigen_vector x;
    for (int r = 0; r < solve_repeats; ++r) {
        start = seconds_clock::now();
        x = ldlt.solve(b);
        m.solve_seconds.push_back(seconds_since(start));
    }
    m.residual = p.residual(x.data());
    // The unit lower factor's entries below the diagonal, and D.
    m.entries = double(ldlt.matrixL().nestedExpression().nonZeros());
    return true;
}
#endif

#if TERVANE_WITH_KLU
bool run_klu(benchmark::State &state, problem &p, measured &m) {
    // KLU takes compressed columns: Eigen's column-major arrays.
    int *col_starts = p.e.outerIndexPtr(), *rows = p.e.innerIndexPtr();
    double *values = p.e.valuePtr();
    klu_common common;
    klu_defaults(&common);
    auto start = seconds_clock::now();
    klu_symbolic *symbolic = klu_analyze(p.n, col_starts, rows, &common);
    m.analysis_seconds = seconds_since(start);
    klu_numeric *numeric =
        symbolic ? klu_factor(col_starts, rows, values, symbolic, &common) : nullptr;
    m.factor_seconds = seconds_since(start);
    if (!numeric) {
        if (symbolic) klu_free_symbolic(&symbolic, &common);
        state.SkipWithError(common.status == KLU_SINGULAR ? "KLU: singular" : "KLU failed");
        return false;
    }
    m.library_mb = double(common.memusage) / 1e6;
    std::vector<double> x;
    for (int r = 0; r < solve_repeats; ++r) {
        x = p.b;
        start = seconds_clock::now();
        klu_solve(symbolic, numeric, p.n, 1, x.data(), &common);
        m.solve_seconds.push_back(seconds_since(start));
    }
    m.residual = p.residual(x.data());
    // L and U of the diagonal blocks, and the entries of the blocks beside them.
    m.entries = double(numeric->lnz) + double(numeric->unz) + double(numeric->nzoff);
    klu_free_numeric(&numeric, &common);
    klu_free_symbolic(&symbolic, &common);
    return true;
}
#endif

// ---- registration ----------------------------------------------------------------------------

enum class library { umfpack, eigen_lu, klu, cholmod, eigen_ldlt };

const char *library_name(library lib) {
    switch (lib) {
    case library::umfpack:
        return "umfpack";
    case library::eigen_lu:
        return "eigen_lu";
    case library::klu:
        return "klu";
    case library::cholmod:
        return "cholmod";
    case library::eigen_ldlt:
        return "eigen_ldlt";
    }
    return "";
}

void factor_and_solve(benchmark::State &state, matrix_kind kind, library lib) {
    problem &p = get_problem(kind);
    for (auto _ : state) {
        measured m;
        bool ok = false;
        switch (lib) {
        case library::umfpack:
            ok = run_umfpack(state, p, m);
            break;
        case library::cholmod:
            ok = run_cholmod(state, p, m);
            break;
#if TERVANE_WITH_EIGEN
        case library::eigen_lu:
            ok = run_eigen_lu(state, p, m);
            break;
        case library::eigen_ldlt:
            ok = run_eigen_ldlt(state, p, m);
            break;
#endif
#if TERVANE_WITH_KLU
        case library::klu:
            ok = run_klu(state, p, m);
            break;
#endif
        default:
            break;
        }
        if (!ok) return;
        state.SetIterationTime(m.factor_seconds);
        report(state, p, m);
    }
}

bool available(library lib) {
    switch (lib) {
    case library::eigen_lu:
    case library::eigen_ldlt:
        return TERVANE_WITH_EIGEN != 0;
    case library::klu:
        return TERVANE_WITH_KLU != 0;
    default:
        return true;
    }
}

void register_all() {
    for (matrix_kind kind : {matrix_kind::convection, matrix_kind::laplace9, matrix_kind::laplace3d,
                             matrix_kind::biharmonic, matrix_kind::coupled})
        for (library lib : {library::umfpack, library::eigen_lu, library::klu, library::cholmod,
                            library::eigen_ldlt}) {
            if (!available(lib)) continue;
            const bool definite = kind == matrix_kind::laplace9 || kind == matrix_kind::laplace3d;
            const bool symmetric = definite || kind == matrix_kind::biharmonic;
            // Cholesky needs a definite matrix; LDL' without pivoting is tried on the
            // symmetric saddle system too, to show what a zero diagonal does to it.
            if (lib == library::cholmod && !definite) continue;
            if (lib == library::eigen_ldlt && !symmetric) continue;
            const std::string name = std::string(matrix_name(kind)) + "/" + library_name(lib);
            benchmark::RegisterBenchmark(name.c_str(), factor_and_solve, kind, lib)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        }
}

} // namespace

int main(int argc, char **argv) {
    // The solver's progress lines (a long factorisation's operations and time) stay out of
    // the table.
    current_context()->debug = nullptr;
    register_all();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
