// The eigenvalue solver: subspace iteration on the run's eigenvectors.
#include "fem/solution/eigensol.h"

#include <cmath>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector.h"
#include "baselib/containers/dvector2.h"
#include "baselib/linalg/qz.h"
#include "baselib/linalg/sparsecholesky.h"
#include "baselib/linalg/sparsefactor.h"
#include "baselib/linalg/sparsecg.h"
#include "baselib/linalg/sparsemx.h"
#include "baselib/runtime/mutex.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/problemdata.h"
#include "baselib/containers/nvector.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/text/datetime.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/fitting/fitsolver.h"
#include "fem/measures/measures.h"
#include "fem/solution/cgsolve.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "fem/structure/loading.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

// Below it an eigenvalue counts as zero when it divides a change.
constexpr double tiny_eigenvalue = 1e-300;

// A system matrix whose entries match their mirrors to this, beside their row's size, is
// symmetric but for the rounding of its assembly and scaling.
constexpr double symmetric_to_rounding = 1e-12;

// The passes of a grid are solved with the Cholesky factors of its matrix where they cost
// less than the iterative solves they replace, counted in operations on the entries of the
// matrix's lower triangle (L entries) and of the factor (F entries):
// - an iterative solve takes about 20 iterations, each a product with the matrix and the two
//   sweeps of its incomplete factor, 8 operations an L entry;
// - a solve with the factors reads each of their entries twice, 4 operations an F entry;
// - making the factors costs their operations and about 300 more an F entry: the analysis,
//   the memory, and its first touch, a page fault of 15 us for every 340 entries here.
// The drum of 17 000 unknowns (P2, F = 6 L, 6e7 operations) factored in about 100 ms and
// solved a pass of its 8 vectors in 6 ms, where the iterative solves took 50 ms. A run's first
// grid starts from vectors that need several passes (the drum 13); a refined grid starts from
// the last grid's modes and settles in one to three, where the factors of a few thousand
// unknowns for two vectors cost more than they save.
constexpr double iterative_operations = 8 * 20;
constexpr double factored_operations = 4;
constexpr double making_operations = 300;
constexpr double first_grid_passes = 8, refined_grid_passes = 2;
// Beyond a fill of 32 the solves lose their lead whatever the passes. The factorisation runs
// unwatched: it is kept to ten times the work that the LU factorisation runs unwatched, about
// a second, so that a stop request still answers.
constexpr double pass_factor_flops = 2e9;
constexpr double pass_factor_fill = 32;

// Stop levels of the stop menu that end a loop after its current step.
constexpr int32_t finish_stage = 102, finish_grid = 103, finish_iteration = 104;

// Subspace vector i of the run (1..q), each with one item per field variable.
dvector2 &vector_of(pderec &p, int32_t i) {
    problemdata *d = p.data;
    if (!d || !d->eigenvectors || i < 1 || i > d->eigenvector_count || !d->eigenvectors[i])
        Thrower::internal_error("Eigenvector missing");
    return *d->eigenvectors[i];
}

// The increment x that the last linear solve left, one entry per unknown.
const dvector &solution_increment(pderec &p) {
    const dvector &x = solution_of(p).increment;
    if (x.length() != system_of(p).total_unknowns)
        Thrower::internal_error("No solution of the linear system");
    return x;
}

int32_t subspace_size(const pderec &p) {
    const problemdata *d = p.data;
    const int32_t q = d ? d->eigenvector_count : 0;
    if (q < 1 || q < p.subspace) Thrower::internal_error("Subspace not initialised");
    return p.subspace > 0 ? p.subspace : q;
}

// The mode number that expressions read, and its status line.
void set_mode(pderec &p, int32_t mode) {
    if (p.data) p.data->mode = mode;
}

void show_mode(pderec &p, int32_t mode) {
    char text[32];
    snprintf(text, sizeof text, "%d", mode);
    MutexLock hold(&p.status_lock, "eigensol::show_mode");
    p.report_text(p.lines.set, text);
}

int32_t stop_level(const pderec &p) {
    return p.stop_request.load();
}

// XERRLIM and ERRLIM as the script's expressions give them now.
double spatial_limit(pderec &p) {
    const problemdata *d = p.data;
    if (!d) return 0.002;
    if (d->xerrlim > 0) return d->xerrlim;
    if (d->errlim > 0) return d->errlim;
    return d->default_errlim;
}

double error_limit(pderec &p) {
    const problemdata *d = p.data;
    if (!d) return 0.002;
    return d->errlim > 0 ? d->errlim : d->default_errlim;
}

// ERRLIM and XERRLIM from the script's parameters of those names (the presets where it has
// none), into the problem's data where the measures read them.
void evaluate_limits(pderec &p) {
    trvnTLS *tls = trvnTLS::current();
    if (!p.data || !tls) return;
    p.data->errlim_param = p.errlim_name;
    p.data->xerrlim_param = p.xerrlim_name;
    p.data->terrlim_param = p.terrlim_name;
    evaluator &ev = tls->evaluators[0];
    ev.bind_problem(&p);
    if (p.data->eigenvector_count >= 1) ev.solution = &vector_of(p, 1);
    ev.eval_errlims();
}

// FIT results read the eigenvector of the current mode: stale whenever the mode changes.
void fits_stale(pderec &p) {
    if (p.fit_work) fits_of(p).invalidate_fits(3, 0);
}

// The first equation set becomes the current one (all variables when the script names no
// sets).
void first_set_current(pderec &p) {
    if (p.equation_groups.empty()) return;
    nvector set;
    set.create(0, 8);
    for (int32_t v : p.equation_groups.front())
        set.append(int16_t(v));
    if (set.length() > 0) p.set_eqset(set);
}

// Eigenvalue problems solve for field variables only; a global variable has no place in the
// subspace vectors.
void refuse_globals(pderec &p) {
    if (p.global_vars <= 0) return;
    const char *message = "Global variables are not supported in eigenvalue problems.";
    const int32_t first = p.field_vars + 1;
    if (p.measures) {
        measurerec &rec = *p.measures;
        if (first < int32_t(rec.variables.size()) && rec.variables[size_t(first)].where.file)
            Thrower::parse_error(rec.variables[size_t(first)].where, message);
    }
    Thrower::parse_error_unplaced(message);
}

// The estimates the first pass measures against: the starting values, 1.0 without them.
void starting_estimates(pderec &p, dvector &previous, int32_t q) {
    const solutionrec &s = solution_of(p);
    previous.resize(q, q);
    for (int32_t i = 1; i <= q; ++i)
        previous[i] = i <= s.subspace_values.length() ? s.subspace_values[i] : 1.0;
}

// The Ritz values of a pass become the run's eigenvalues: those the expressions read (LAMBDA),
// the solution record's and the wanted modes of the problem record's list.
void publish_eigenvalues(pderec &p, const dvector &lambda) {
    const int32_t q = lambda.length();
    solutionrec &s = solution_of(p);
    s.subspace_values.resize(q, q);
    for (int32_t i = 1; i <= q; ++i)
        s.subspace_values[i] = lambda[i];
    if (p.data) {
        p.data->eigenvalues.resize(q, q);
        for (int32_t i = 1; i <= q; ++i)
            p.data->eigenvalues[i] = lambda[i];
    }
    for (int32_t i = 1; i <= p.eigenvalues.length() && i <= q; ++i)
        p.eigenvalues[i] = lambda[i];
}

// A line of the run log after the elapsed-time prefix, flushed.
void log_line(pderec &p, const char *text) {
    p.log_elapsed(text, "");
}

// The eigen monitors at most once per monitor interval of processor time (always with
// BUSYMON); the interval grows to ten times what a drawing costs.
void eigen_monitors(pderec &p, uint32_t &last, int64_t &interval, bool now) {
    const uint32_t clock = cpu_msec(0);
    if (!now && !p.select.busymon && int64_t(clock - last) <= interval) return;
    views_of(p).show_eig_monitors(p, p.monitors, 0);
    const uint32_t after = cpu_msec(0);
    last = after;
    if (10 * int64_t(after - clock) > interval) interval = 10 * int64_t(after - clock);
}

// One run of the iterative solver on the system as it stands (K x = b from x = 0, into the
// solution increment) with the run's iteration budget; false when it fails.
bool iterative_attempt(pderec &p, double rt, double at) {
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    sparsecg &cg = s.solver;
    cg.threads = s.pool;
    dvector &x = sol.increment;
    const int32_t n = s.rhs.length();
    if (x.length() != n) x.resize(n, n);
    cg.rtol = rt;
    cg.atol = at;
    cg.maxit = std::max(sol.iterate, 1);
    cg.equations = s.total_unknowns;
    cg.iterations = 0;
    cg.pool = &p.work_vectors;
    cg.report = true;
    return cg.cg(s.jacobian, x, s.rhs) && cgsolve::residual_ratio(&p) <= cgsolve::accepted_residual;
}

// Solves K x = b (b in the system's right-hand side, scaled) into the solution increment,
// starting from the multiple of the subspace vector v that leaves the least residual. Once the
// passes settle, v is nearly an eigenvector and that multiple (1/lambda) nearly the answer: the
// solve only finds the correction d in K d = b - K x0. Its error need only be small beside d,
// the change this pass makes, for the passes to converge as with exact solves: the correction
// is the vector's own error, so an error of c |d| (c the relative tolerance `correction`) only
// slows the passes' rate by about c and moves the Ritz values by about c^2 times this pass's
// change, never below what the passes measure. Beside x the solve keeps the tolerance rtol.
// Where that start does not serve (a direct solver, a failed correction) the solve starts
// from zero.
void solve_from_vector(pderec &p, const dvector2 &v, double rtol, double correction) {
    systemrec &s = system_of(p);
    const int32_t n = s.total_unknowns;
    const bool served = s.rhs.length() == n && s.rscale.length() == n && !p.select.direct &&
                        !cgsolve::factored(&p) && cgsolve::iteration_budget(&p) > 0;
    if (!served) {
        cgsolve::solve(&p, rtol, 0, 1);
        return;
    }
    dvector start, product, b;
    start.create(n, 0);
    product.create(n, 0);
    operate::unmap_variable(&p, start, v);
    start.div_serial(s.rscale);
    s.jacobian.mv_serial(product, start);
    const double kk = product.dot_serial(product);
    const double alpha = kk > 0 ? product.dot_serial(s.rhs) / kk : 0;
    if (!(alpha != 0) || !std::isfinite(alpha)) {
        cgsolve::solve(&p, rtol, 0, 1);
        return;
    }
    b.copy(s.rhs);
    for (int32_t r = 1; r <= n; ++r) {
        start[r] *= alpha;
        s.rhs[r] -= alpha * product[r];
    }
    const double size = std::sqrt(start.dot_serial(start) / n);
    if (!iterative_attempt(p, correction, rtol * size)) {
        s.rhs.copy(b);
        cgsolve::solve(&p, rtol, 0, 1);
        return;
    }
    s.rhs.copy(b);
    dvector &x = solution_of(p).increment;
    for (int32_t r = 1; r <= n; ++r)
        x[r] += start[r];
}

// One subspace vector's inner solve when the pass solves its vectors side by side: the
// right-hand side b (scaled), the start x0 of solve_from_vector with b - K x0, and the
// correction found. Without a start (x0 empty) the vector is solved alone, from zero.
struct inner_solve {
    dvector rhs, start, shifted, x;
    double size = 0;
    std::unique_ptr<sparsecg> cg;
    bool solved = false;
};

// x0 and b - K x0 for the solve of K x = b (b in rhs) from vector v, as solve_from_vector
// starts; false when that start does not serve.
bool shifted_start(pderec &p, const dvector2 &v, inner_solve &solve) {
    systemrec &s = system_of(p);
    const int32_t n = s.total_unknowns;
    if (solve.rhs.length() != n) return false;
    dvector product;
    solve.start.create(n, 0);
    product.create(n, 0);
    operate::unmap_variable(&p, solve.start, v);
    solve.start.div_serial(s.rscale);
    s.jacobian.mv_serial(product, solve.start);
    const double kk = product.dot_serial(product);
    const double alpha = kk > 0 ? product.dot_serial(solve.rhs) / kk : 0;
    if (!(alpha != 0) || !std::isfinite(alpha)) {
        solve.start.release();
        return false;
    }
    solve.shifted.copy(solve.rhs);
    for (int32_t r = 1; r <= n; ++r) {
        solve.start[r] *= alpha;
        solve.shifted[r] -= alpha * product[r];
    }
    solve.size = std::sqrt(solve.start.dot_serial(solve.start) / n);
    solve.x.create(n, 0);
    return true;
}

// The corrections of every vector with a start, found side by side: the solves step in turn,
// and each round of steps makes all their operator products in one pass over the matrix and
// its factor. Each solve's arithmetic is that of its own run of the iterative solver.
void solve_side_by_side(pderec &p, std::vector<inner_solve> &solves, double rtol,
                        double correction) {
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    const sparsecg &model = s.solver;
    std::vector<sparsecg *> running;
    std::vector<double> space;
    try {
        for (inner_solve &solve : solves) {
            if (solve.start.length() == 0) continue;
            solve.cg = std::make_unique<sparsecg>();
            sparsecg &cg = *solve.cg;
            cg.method = model.method;
            cg.precond = model.precond;
            cg.sweeps = model.sweeps;
            cg.diag = model.diag;
            cg.P = model.P;
            cg.band = model.band;
            cg.blocks = model.blocks;
            cg.threads = s.pool;
            cg.rtol = correction;
            cg.atol = rtol * solve.size;
            cg.maxit = std::max(sol.iterate, 1);
            cg.equations = s.total_unknowns;
            cg.pool = &p.work_vectors;
            cg.report = true;
            cg.grouped = true;
            if (cg.start(s.jacobian, solve.x, solve.shifted))
                running.push_back(&cg);
            else
                solve.solved = cg.finish();
        }
        while (!running.empty()) {
            sparsecg::apply_operators(running, space);
            std::vector<sparsecg *> still;
            for (sparsecg *cg : running) {
                if (!cg->step()) {
                    still.push_back(cg);
                    continue;
                }
                for (inner_solve &solve : solves)
                    if (solve.cg.get() == cg) solve.solved = cg->finish();
            }
            running.swap(still);
        }
    } catch (...) {
        for (sparsecg *cg : running)
            cg->abandon();
        throw;
    }
}

// The nodes that one round of rotate combines: q blocks of them stay in the first cache.
constexpr int32_t rotated_chunk = 256;

// out = w in and out += w in over a chunk: of a length known here and on arrays that do not
// overlap, so that the compiler makes each a loop of vector operations.
template <int32_t length>
void scaled_chunk(double *__restrict out, const double *__restrict in, double w) {
    for (int32_t k = 0; k < length; ++k)
        out[k] = w * in[k];
}

template <int32_t length>
void added_chunk(double *__restrict out, const double *__restrict in, double w) {
    for (int32_t k = 0; k < length; ++k)
        out[k] += w * in[k];
}

// Replaces the arrays columns[1..q] (count entries each, from index 0) by their combinations
// columns[l] = sum_i phi(i, l) columns[i], with weights[(l - 1) q + i - 1] = phi(i, l). The
// sums run along the arrays a chunk of entries at a time, each entry's sum in the order of i
// as one entry at a time would add it; with squares, each new entry's square times weight is
// added to squares[l] in the order of the entries.
void rotate(const std::vector<double *> &columns, int32_t count, const std::vector<double> &weights,
            int32_t q, double weight, dvector *squares) {
    std::vector<double> block(size_t(q) * rotated_chunk);
    for (int32_t first = 0; first < count; first += rotated_chunk) {
        const int32_t length = std::min(rotated_chunk, count - first);
        for (int32_t l = 1; l <= q; ++l) {
            double *out = &block[size_t(l - 1) * rotated_chunk];
            const double *w = &weights[size_t(l - 1) * size_t(q)];
            if (length == rotated_chunk) {
                scaled_chunk<rotated_chunk>(out, columns[1] + first, w[0]);
                for (int32_t i = 2; i <= q; ++i)
                    added_chunk<rotated_chunk>(out, columns[size_t(i)] + first, w[i - 1]);
                continue;
            }
            const double *in = columns[1] + first;
            for (int32_t k = 0; k < length; ++k)
                out[k] = w[0] * in[k];
            for (int32_t i = 2; i <= q; ++i) {
                const double wi = w[i - 1];
                in = columns[size_t(i)] + first;
                for (int32_t k = 0; k < length; ++k)
                    out[k] += wi * in[k];
            }
        }
        for (int32_t l = 1; l <= q; ++l) {
            const double *out = &block[size_t(l - 1) * rotated_chunk];
            std::copy(out, out + length, columns[size_t(l)] + first);
            if (!squares) continue;
            double sum = (*squares)[l];
            for (int32_t k = 0; k < length; ++k)
                sum += out[k] * out[k] * weight;
            (*squares)[l] = sum;
        }
    }
}

// phi by columns, as rotate reads it.
std::vector<double> rotation_weights(const dmatrix &phi, int32_t q) {
    std::vector<double> weights(size_t(q) * size_t(q));
    for (int32_t l = 1; l <= q; ++l)
        for (int32_t i = 1; i <= q; ++i)
            weights[size_t(l - 1) * size_t(q) + size_t(i - 1)] = phi(i, l);
    return weights;
}

// terms[l] = sum_i phi(i, l) terms[i], l = 1..q, entry by entry.
void combine(std::vector<dvector> &terms, const dmatrix &phi, int32_t q) {
    const int32_t n = terms[1].length();
    for (int32_t i = 2; i <= q; ++i)
        if (terms[size_t(i)].length() != n) return;
    std::vector<double *> columns(size_t(q) + 1, nullptr);
    for (int32_t i = 1; i <= q; ++i)
        columns[size_t(i)] = terms[size_t(i)].begin();
    rotate(columns, n, rotation_weights(phi, q), q, 1.0, nullptr);
}

// Whether the source now in the system matches the kept one within rounding.
bool same_source(const dvector &assembled, const dvector &kept) {
    const int32_t n = assembled.length();
    if (kept.length() != n) return false;
    double difference = 0, size = 0;
    for (int32_t r = 1; r <= n; ++r) {
        const double d = assembled[r] - kept[r];
        difference += d * d;
        size += assembled[r] * assembled[r];
    }
    return difference <= 1e-16 * size;
}

// The source S = M v from the term's matrix over the unknowns and v in equation order (u),
// its rows then carried as the assembly carries them.
void term_product(pderec &p, const SparseMx &term, const dvector &u) {
    systemrec &s = system_of(p);
    const int32_t n = s.total_unknowns;
    if (s.source.length() != n) s.source.resize(n, n);
    term.mv_serial(s.source, u);
    operate::carry_source_rows(&p);
}

// Whether the grid's matrix of the eigenvalue term gives the source just assembled from v
// (in the system's source, left there): one that does not stops serving.
bool term_matrix_matches(pderec &p, eigensol::eigen_terms &terms, const dvector2 &v) {
    systemrec &s = system_of(p);
    dvector assembled;
    assembled.copy(s.source);
    operate::source_product(&p, terms.matrix, v);
    const bool same = same_source(assembled, s.source);
    if (same && terms.by_unknowns) {
        dvector u;
        u.create(s.total_unknowns, 0);
        operate::unmap_variable(&p, u, v);
        term_product(p, *terms.by_unknowns, u);
        if (!same_source(assembled, s.source)) terms.by_unknowns.reset();
    }
    s.source.copy(assembled);
    if (!same) {
        terms.use = eigensol::eigen_terms::matrix_use::none;
        terms.matrix.clear();
        terms.by_unknowns.reset();
    }
    return same;
}

// The source S = M vector i (the vector's value conditions imposed): the kept term where the
// terms are trusted, else assembled. Vector 1's term is assembled and checked against the kept
// one, a mismatch beyond rounding ending the trust, unless the grid's matrix of the term has
// passed its check: the terms it admits read nothing that changes from pass to pass. Passes
// solved with the Cholesky factors check the matrix before their first terms
// (check_term_matrix): those come from its products.
void eigen_term(pderec &p, int32_t i, eigensol::eigen_terms *terms) {
    using use = eigensol::eigen_terms::matrix_use;
    systemrec &s = system_of(p);
    const int32_t n = s.total_unknowns;
    const dvector *kept = nullptr;
    if (terms && terms->trusted && size_t(i) < terms->of.size() &&
        terms->of[size_t(i)].length() == n && s.source.length() == n)
        kept = &terms->of[size_t(i)];
    const bool checked = terms && terms->use == use::checked;
    if (kept && (i > 1 || checked)) {
        s.source.copy(*kept);
        return;
    }
    if (!kept && checked) {
        dvector2 &v = vector_of(p, i);
        if (!terms->by_unknowns) {
            operate::source_product(&p, terms->matrix, v);
            return;
        }
        dvector u;
        u.create(n, 0);
        operate::unmap_variable(&p, u, v);
        term_product(p, *terms->by_unknowns, u);
        return;
    }
    operate::build_source(&p, 0);
    if (!kept) return;
    if (!same_source(s.source, *kept)) {
        terms->trusted = false;
        terms->use = use::none;
    }
}

// The grid's eigenvalue term as a matrix of the unknowns, the entries that meet summed and
// each row's columns in order; values without an unknown have no column.
void term_as_matrix(pderec &p, const std::vector<operate::source_entry> &entries, SparseMx &M) {
    const systemrec &s = system_of(p);
    const int32_t n = s.total_unknowns;
    const lvector2 &map = s.equation_map;
    auto column_of = [&](const operate::source_entry &e) -> int32_t {
        if (e.row < 1 || e.row > n || e.variable < 1 || e.variable > map.count()) return 0;
        const lvector &row = map[e.variable];
        const int32_t c = e.node >= 1 && e.node <= row.length() ? row[e.node] : 0;
        return c >= 1 && c <= n ? c : 0;
    };
    // The entries bucketed by row, then each row sorted by column and its repeats summed.
    std::vector<int32_t> ends(size_t(n) + 1, 0);
    for (const operate::source_entry &e : entries)
        if (column_of(e) != 0) ++ends[size_t(e.row)];
    for (int32_t r = 1; r <= n; ++r)
        ends[size_t(r)] += ends[size_t(r) - 1];
    std::vector<std::pair<int32_t, double>> cells(size_t(ends[size_t(n)]));
    std::vector<int32_t> next(ends.begin(), ends.end() - 1);
    for (const operate::source_entry &e : entries)
        if (const int32_t c = column_of(e)) cells[size_t(next[size_t(e.row) - 1]++)] = {c, e.value};
    std::vector<int32_t> starts(size_t(n) + 1, 0), columns;
    std::vector<double> values;
    columns.reserve(cells.size());
    values.reserve(cells.size());
    for (int32_t r = 1; r <= n; ++r) {
        const auto first = cells.begin() + ends[size_t(r) - 1];
        const auto last = cells.begin() + ends[size_t(r)];
        std::stable_sort(first, last,
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto at = first; at != last; ++at) {
            if (columns.size() > size_t(starts[size_t(r) - 1]) && columns.back() == at->first)
                values.back() += at->second;
            else {
                columns.push_back(at->first);
                values.push_back(at->second);
            }
        }
        starts[size_t(r)] = int32_t(columns.size());
    }
    M.set_pattern(n, starts, columns);
    for (int32_t r = 1; r <= n; ++r) {
        ldvector &row = M.row[r];
        for (int32_t k = 1; k <= row.length(); ++k)
            row.value(k) = values[size_t(starts[size_t(r) - 1] + k - 1)];
    }
}

// The grid's eigenvalue term as a matrix of the unknowns on the system matrix's pattern (made
// in place, where sorting the entries into a pattern of their own took twice their memory),
// the entries that meet summed in the order they come; one outside the pattern is inserted.
// False, and the matrix of no use, when an entry has no unknown for its row or column.
bool term_on_pattern(pderec &p, const std::vector<operate::source_entry> &entries, SparseMx &M) {
    const systemrec &s = system_of(p);
    const int32_t n = s.total_unknowns;
    const lvector2 &map = s.equation_map;
    if (s.jacobian.count != n) return false;
    M.copy_pattern(s.jacobian);
    for (const operate::source_entry &e : entries) {
        if (e.row < 1 || e.row > n || e.variable < 1 || e.variable > map.count()) return false;
        const lvector &row = map[e.variable];
        const int32_t c = e.node >= 1 && e.node <= row.length() ? row[e.node] : 0;
        if (c < 1 || c > n) return false;
        M.add(e.row, c, e.value);
    }
    return true;
}

// Values that stand in for subspace vector 1 (mode 1) while the object lives.
struct stand_in {
    pderec &p;
    dvector2 &v;
    stand_in(pderec &run, dvector2 &values, dvector2 &vector) : p(run), v(vector) {
        p.data->eigenvectors[1] = &values;
        set_mode(p, 1);
        fits_stale(p);
    }
    ~stand_in() {
        p.data->eigenvectors[1] = &v;
        set_mode(p, 0);
        fits_stale(p);
    }
    stand_in(const stand_in &) = delete;
    stand_in &operator=(const stand_in &) = delete;
};

// The eigenvalue term as source entries (operate::source_columns, any_reading as there),
// probed with values that stand in for subspace vector 1 (mode 1); false, with no entries,
// where it cannot be probed or fails at the probe's values.
bool probe_term(pderec &p, std::vector<operate::source_entry> &entries, bool any_reading) {
    entries.clear();
    problemdata *d = p.data;
    if (!d || d->eigenvector_count < 1 || !d->eigenvectors) return false;
    dvector2 &v = vector_of(p, 1);
    dvector2 probe;
    probe.Resize(v.count(), v.count());
    for (int32_t k = 1; k <= v.count(); ++k) {
        probe[k].resize(v[k].length(), v[k].length());
        probe[k].fill(0.0);
    }
    // The probe stands in for vector 1 while the source is evaluated, and not a moment longer.
    bool made = false;
    try {
        stand_in probing(p, probe, v);
        made = operate::source_columns(&p, probe, 0, entries, any_reading);
    } catch (const rt_exception &e) {
        // A stop of the run goes on; a source that fails at the probe's values is assembled.
        if (e.kind != rt_script) throw;
        made = false;
    }
    if (!made) entries.clear();
    return made;
}

} // namespace

void eigensol::term_matrix(pderec *problem, eigen_terms &terms) {
    traced trace("eigensol::term_matrix");
    using use = eigen_terms::matrix_use;
    terms.use = probe_term(*problem, terms.matrix, false) ? use::unchecked : use::none;
    terms.by_unknowns.reset();
}

double eigensol::pass_error(const dvector &lambda, const dvector &previous, int32_t modes) {
    if (modes < 1) return 0;
    double sum = 0;
    for (int32_t i = 1; i <= modes; ++i) {
        const double now = i <= lambda.length() ? lambda[i] : 0;
        const double before = i <= previous.length() ? previous[i] : 0;
        // A zero eigenvalue would make the change 0/0 and pass as converged.
        const double change = (now - before) / std::fmax(std::fabs(now), tiny_eigenvalue);
        sum += change * change;
    }
    return std::sqrt(sum / modes);
}

void eigensol::reduced_eigen(dvector &lambda, dmatrix &phi, dmatrix &k, dmatrix &m, int32_t q,
                             bool use_qz) {
    traced trace("eigensol::reduced_eigen");
    if (lambda.length() != q) lambda.resize(q, q);
    if (use_qz) {
        dvector alfr, alfi, beta;
        int32_t error = 0;
        qz_eigen(k, m, alfr, alfi, beta, 1, phi, error);
        if (error != 0) Thrower::internal_error("RGG failure");
        for (int32_t i = 1; i <= q; ++i)
            lambda[i] = beta[i] != 0 ? alfr[i] / beta[i] : alfr[i];
    } else {
        // The Cholesky path needs a symmetric M; rounding in the projection may have left it
        // slightly off.
        m.Symmetrize();
        if (!phi.GenSymEigen(lambda, k, m))
            Thrower::run_halted("The eigenvalue term is not positive definite, so the "
                                "Cholesky reduction\nof the subspace problem failed.\n"
                                "Try SELECT EISPACK to use the QZ method instead.");
    }
    // Lowest eigenvalue first, each vector kept with its own.
    phi.SortEigen(lambda);
}

namespace {

// The term M v (unscaled) that made the right-hand side of the exact solve that made subspace
// vector i, where the vector (u, in equation order) is still that solve's answer to rounding;
// null otherwise.
const dvector *exact_product(const eigensol::eigen_terms *terms, int32_t i, const dvector &u) {
    if (!terms || size_t(i) >= terms->solved.size() || size_t(i) >= terms->sides.size())
        return nullptr;
    const dvector &x = terms->solved[size_t(i)];
    const int32_t n = u.length();
    if (x.length() != n || terms->sides[size_t(i)].length() != n) return nullptr;
    double largest = 0, moved = 0;
    for (int32_t r = 1; r <= n; ++r) {
        largest = std::fmax(largest, std::fabs(x[r]));
        moved = std::fmax(moved, std::fabs(u[r] - x[r]));
    }
    return moved <= 1e-12 * largest ? &terms->sides[size_t(i)] : nullptr;
}

} // namespace

void eigensol::subspace(pderec *problem, dmatrix &k, dmatrix &m, eigen_terms *terms) {
    traced trace("eigensol::subspace");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    const int32_t q = subspace_size(p);
    const int32_t n = s.total_unknowns;
    if (k.rows() != q || k.cols() != q) k.Resize(q, q, 0);
    if (m.rows() != q || m.cols() != q) m.Resize(q, q, 0);
    dvector *w = p.work_vectors.get_work(n, n);
    dvector y, product;
    y.create(n, 0);
    // Vector j in equation order, as the projections read it: made again only when the
    // vector's value conditions have been imposed anew (column j), not once per column.
    std::vector<dvector> ordered(size_t(q) + 1);
    auto unmapped = [&](int32_t j, bool anew) -> const dvector & {
        dvector &u = ordered[size_t(j)];
        if (anew || u.length() != n) {
            if (u.length() != n) u.resize(n, n);
            u.fill(0.0);
            operate::unmap_variable(problem, u, vector_of(p, j));
        }
        return u;
    };
    try {
        for (int32_t i = 1; i <= q; ++i) {
            // Apply the operator to subspace vector i: y = K v_i in the unscaled system.
            set_mode(p, i);
            dvector2 &v = vector_of(p, i);
            operate::set_bvals(problem, v, 0, 0);
            const dvector &u = unmapped(i, true);
            // The products over the unknowns round otherwise than the entries' list: only
            // passes solved exactly take them (see eigen_term).
            if (terms && terms->use == eigen_terms::matrix_use::checked && terms->by_unknowns &&
                !terms->solved.empty()) {
                term_product(p, *terms->by_unknowns, u);
            } else if (terms && terms->use == eigen_terms::matrix_use::checked) {
                operate::source_product(problem, terms->matrix, v);
            } else {
                operate::build_source(problem, 0);
                if (terms && terms->use == eigen_terms::matrix_use::unchecked)
                    term_matrix_matches(p, *terms, v);
            }
            if (terms) {
                if (terms->of.size() != size_t(q) + 1) terms->of.resize(size_t(q) + 1);
                terms->of[size_t(i)].copy(s.source);
            }
            // A vector that an exact solve made is the solution of its right-hand side: K v_i
            // is the term that side was made of, unless the value conditions just imposed
            // moved the vector.
            if (const dvector *b = exact_product(terms, i, u)) {
                y.copy(*b);
            } else {
                w->copy(u);
                w->div_serial(s.rscale);
                s.jacobian.mv_serial(y, *w);
                y.div_serial(s.lscale);
            }
            // Equations symmetric only with their factors are projected with them: K and M
            // scaled alike by rows keep their eigenvalues, and the projections their symmetry.
            const dvector *mass = &s.source;
            if (s.equation_factors.length() == n) {
                y.prod_serial(y, s.equation_factors);
                product.copy(s.source);
                product.prod_serial(product, s.equation_factors);
                mass = &product;
            }
            // Project onto the subspace: K^ = V^T K V and M^ = V^T M V, column by column.
            for (int32_t j = 1; j <= q; ++j) {
                const dvector &vj = unmapped(j, false);
                k(j, i) = vj.dot_serial(y);
                m(j, i) = vj.dot_serial(*mass);
            }
        }
    } catch (...) {
        p.work_vectors.return_work(w);
        set_mode(p, 0);
        throw;
    }
    p.work_vectors.return_work(w);
    set_mode(p, 0);
    // Every vector's assembled term matched the matrix: it serves the next passes.
    if (terms && terms->use == eigen_terms::matrix_use::unchecked)
        terms->use = eigen_terms::matrix_use::checked;
}

void eigensol::variable_units(pderec *problem, dvector &units) {
    traced trace("eigensol::variable_units");
    pderec &p = *problem;
    const systemrec &s = system_of(p);
    const int32_t fields = p.field_vars;
    units.resize(fields, fields);
    units.fill(1.0);
    const dvector &factors = s.equation_factors;
    // The size of variable v's own block in the factored system; 0 where it has no unknown.
    auto size = [&](int32_t v) {
        if (v > s.equation_map.count()) return 0.0;
        for (int32_t q : s.equation_map[v]) {
            if (q < 1) continue;
            const double f = q <= factors.length() ? factors[q] : 1.0;
            const double h = v <= s.space_magnitudes.length() ? s.space_magnitudes[v] : 0.0;
            return std::fabs(f * h);
        }
        return 0.0;
    };
    const double first = size(1);
    for (int32_t v = 2; v <= fields; ++v) {
        // The nearest power of ten: variables whose blocks differ by less than a decade keep
        // one unit, as the plain problem's do, and a unit in millions or millionths is one.
        const double unit = std::sqrt(first / size(v));
        if (std::isfinite(unit) && unit > 0)
            units[v] = std::pow(10.0, std::round(std::log10(unit)));
    }
}

void eigensol::eig_expand(pderec *problem, const dmatrix &phi, eigen_terms *terms,
                          const dvector *units) {
    traced trace("eigensol::eig_expand");
    pderec &p = *problem;
    const int32_t q = subspace_size(p);
    // Only the field variables have nodal subspace vectors.
    const int32_t blocks = p.field_vars;
    std::vector<dvector2 *> vectors(size_t(q) + 1, nullptr);
    for (int32_t i = 1; i <= q; ++i) {
        vectors[size_t(i)] = &vector_of(p, i);
        if (vectors[size_t(i)]->count() < blocks)
            Thrower::internal_error("Eigenvector size mismatch");
    }
    dvector sums;
    sums.create(q, 0);
    int64_t entries = 0;
    std::vector<double *> values(size_t(q) + 1, nullptr);
    const std::vector<double> weights = rotation_weights(phi, q);
    for (int32_t v = 1; v <= blocks; ++v) {
        const int32_t nodes = (*vectors[1])[v].length();
        for (int32_t i = 2; i <= q; ++i)
            if ((*vectors[size_t(i)])[v].length() != nodes)
                Thrower::internal_error("Eigenvector size mismatch");
        entries += nodes;
        if (nodes == 0) continue;
        // Each variable's values count in its own unit: in another's, a variable in millions
        // would leave the others' values a millionth of the vector, and their modes with it.
        const double unit = units && v <= units->length() ? (*units)[v] : 1.0;
        for (int32_t i = 1; i <= q; ++i)
            values[size_t(i)] = (*vectors[size_t(i)])[v].begin();
        rotate(values, nodes, weights, q, 1 / (unit * unit), &sums);
    }
    if (entries == 0) return;
    const bool combine_terms = terms && terms->trusted && terms->of.size() == size_t(q) + 1;
    if (combine_terms) combine(terms->of, phi, q);
    for (int32_t l = 1; l <= q; ++l) {
        const double rms = std::sqrt(sums[l] / double(entries));
        // A vector of zeros stays as it is rather than becoming not-a-number.
        if (!(rms > 0) || !std::isfinite(rms)) continue;
        for (int32_t v = 1; v <= blocks; ++v)
            (*vectors[size_t(l)])[v].divc_serial(rms);
        if (combine_terms) terms->of[size_t(l)].divc_serial(rms);
    }
}

namespace {

// The solution x (scaled, one entry per unknown) as subspace vector v.
void take_solution(pderec &p, dvector2 &v, const dvector &x, int32_t i) {
    systemrec &s = system_of(p);
    const lvector2 &map = s.equation_map;
    for (int32_t k = 1; k <= p.field_vars && k <= map.count(); ++k) {
        dvector &values = v[k];
        const lvector &row = map[k];
        for (int32_t node = 1; node <= values.length() && node <= row.length(); ++node)
            if (const int32_t r = row[node]) values[node] = x[r] * s.rscale[r];
    }
    FILE *debug = current_context()->debug;
    if (p.select.debug_solve > 1 && debug) {
        fprintf(debug, "SOLVED UVAR[%d]\n", i);
        for (int32_t k = 1; k <= p.field_vars; ++k) {
            const dvector &values = v[k];
            for (int32_t node = 1; node <= values.length(); ++node) {
                fprintf(debug, "%10g", values[node]);
                if (node % 12 == 0 || node == values.length()) fputc('\n', debug);
            }
        }
        fflush(debug);
    }
}

// The source and right-hand side of vector i: its mode current, its value conditions imposed,
// b = M v * LSCALE.
void vector_source(pderec &p, int32_t i, eigensol::eigen_terms *terms) {
    systemrec &s = system_of(p);
    set_mode(p, i);
    show_mode(p, i);
    fits_stale(p);
    dvector2 &v = vector_of(p, i);
    operate::set_bvals(&p, v, 0, 0);
    eigen_term(p, i, terms);
    measures::get_range(&p, v);
    s.rhs.prod_serial(s.source, s.lscale);
    s.rhs_scaled = 1;
}

// Checks the grid's matrix of the eigenvalue term, before the first pass solved with the
// Cholesky factors takes its terms from it, with one assembled term: that of a combination of
// the q vectors, standing in for vector 1 (mode 1) as the probe did. The probe refuses a term
// that reads anything but the coordinates, constants and the vector, so that none reads the
// mode number; a term not linear in the vector, or a matrix that misses what the assembly
// makes, shows in the combination as in its vectors, and the combination is zero only where
// all of them are. The drum's first pass assembled 8 terms to check the matrix, a tenth of
// its run.
void check_term_matrix(pderec &p, eigensol::eigen_terms &terms, int32_t q) {
    dvector2 &first = vector_of(p, 1);
    dvector2 mixed;
    mixed.Resize(first.count(), first.count());
    for (int32_t k = 1; k <= first.count(); ++k)
        mixed[k].copy(first[k]);
    for (int32_t i = 2; i <= q; ++i) {
        const dvector2 &v = vector_of(p, i);
        // Weights of one sign and of different sizes: no two vectors cancel.
        const double weight = 1.0 / i;
        for (int32_t k = 1; k <= mixed.count() && k <= v.count(); ++k) {
            if (v[k].length() != mixed[k].length()) {
                terms.use = eigensol::eigen_terms::matrix_use::none;
                return;
            }
            for (int32_t node = 1; node <= v[k].length(); ++node)
                mixed[k][node] += weight * v[k][node];
        }
    }
    stand_in mixing(p, mixed, first);
    operate::set_bvals(&p, mixed, 0, 0);
    operate::build_source(&p, 0);
    if (term_matrix_matches(p, terms, mixed))
        terms.use = eigensol::eigen_terms::matrix_use::checked;
}

// The pass's solves with the Cholesky factors of the system matrix: every vector's right-hand
// side from the vector as the last pass left it, all solved in one call. A stop request after
// a vector's source ends the pass with the vectors assembled so far.
void solve_by_cholesky(pderec &p, sparsecholesky &factors, int32_t q,
                       eigensol::eigen_terms *terms) {
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    const int32_t n = s.total_unknowns;
    std::vector<double> block(size_t(n) * size_t(q));
    try {
        int32_t assembled = 0;
        if (terms) {
            terms->sides.resize(size_t(q) + 1);
            terms->solved.resize(size_t(q) + 1);
            // The term's matrix over the unknowns, for the terms and projections of these
            // passes: its products read a few bytes an entry where the entries' list reads its
            // cells' repeats of each. It serves where every entry has its unknowns, and is
            // checked with the entries' list before the first pass.
            if (terms->use == eigensol::eigen_terms::matrix_use::unchecked) {
                auto made = std::make_unique<SparseMx>();
                if (term_on_pattern(p, terms->matrix, *made)) terms->by_unknowns = std::move(made);
                check_term_matrix(p, *terms, q);
            }
        }
        while (assembled < q) {
            ++assembled;
            vector_source(p, assembled, terms);
            std::copy(s.rhs.begin(), s.rhs.end(), block.begin() + ptrdiff_t(assembled - 1) * n);
            if (terms) terms->sides[size_t(assembled)].copy(s.source);
            if (stop_level(p) > finish_iteration) break;
        }
        factors.solve(block.data(), assembled);
        dvector &x = sol.increment;
        if (x.length() != n) x.resize(n, n);
        for (int32_t i = 1; i <= assembled; ++i) {
            set_mode(p, i);
            const auto column = block.begin() + ptrdiff_t(i - 1) * n;
            std::copy(column, column + n, x.begin());
            take_solution(p, vector_of(p, i), x, i);
            if (terms) terms->solved[size_t(i)].prod_serial(x, s.rscale);
        }
        p.show_elapsed_time(p.lines.elapsed);
    } catch (...) {
        set_mode(p, 0);
        throw;
    }
    set_mode(p, 0);
}

// Whether the pass's solves can go side by side: the iterative solver on one thread, with a
// method and preconditioner whose products can be shared.
bool side_by_side(pderec &p) {
    systemrec &s = system_of(p);
    const int32_t n = s.total_unknowns;
    return !p.select.direct && !cgsolve::factored(&p) && s.rscale.length() == n &&
           s.solver.operator_shared() && !(s.pool && s.pool->count >= 2) &&
           cgsolve::iteration_budget(&p) > 0;
}

} // namespace

bool eigensol::factor_for_passes(pderec *problem, sparsecholesky &factors) {
    traced trace("eigensol::factor_for_passes");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    factors.release();
    const int32_t n = s.total_unknowns;
    const bool symmetric = p.formulation && p.formulation->facts.symmetric != 0;
    if (!symmetric || p.select.direct || s.factored_solves || cgsolve::factored(&p) || n < 1 ||
        s.jacobian.count != n || s.rscale.length() != n)
        return true;
    // The factors solve the matrix of the lower triangle: one symmetric only to the symmetry
    // test's 1e-6 would move the eigenvalues by as much.
    if (!s.jacobian.is_symmetric(symmetric_to_rounding, 0, 0)) return true;
    sparsecholesky::limits allowed;
    allowed.memory = sparsefactor::memory_bound();
    allowed.flops = pass_factor_flops;
    allowed.fill = pass_factor_fill;
    const double passes = solution_of(p).grid <= 1 ? first_grid_passes : refined_grid_passes;
    const double q = subspace_size(p);
    allowed.pays = [passes, q](const sparsecholesky &f) {
        const double making = f.factor_flops() + making_operations * f.factor_entries();
        const double factored = factored_operations * q * f.factor_entries();
        const double iterative = iterative_operations * q * f.matrix_entries();
        return making + passes * factored < passes * iterative;
    };
    const auto made = factors.factor(s.jacobian, allowed);
    if (FILE *debug = current_context()->debug) {
        fprintf(debug, "PASSES %s: %d UNKNOWNS, %.3g FACTOR ENTRIES, %.3g FLOPS\n",
                made == sparsecholesky::outcome::factored ? "FACTORED" : "NOT FACTORED", n,
                factors.factor_entries(), factors.factor_flops());
        fflush(debug);
    }
    if (made != sparsecholesky::outcome::factored) factors.release();
    return made != sparsecholesky::outcome::not_definite;
}

void eigensol::e_solve(pderec *problem, eigen_terms *terms, sparsecholesky *factors) {
    traced trace("eigensol::e_solve");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    const int32_t q = subspace_size(p);
    if (factors && factors->ready() && factors->order() == s.total_unknowns &&
        !cgsolve::factored(&p)) {
        solve_by_cholesky(p, *factors, q, terms);
        return;
    }
    const double overshoot = p.select.overshoot > 0 ? p.select.overshoot : 1e-6;
    const double rtol = overshoot * spatial_limit(p);
    // The passes' rate and Ritz values hardly feel a correction solved to 1 %, whatever the
    // error limit (solve_from_vector): tighter solves only cost iterations.
    const double correction = 1e-2;
    try {
        if (!side_by_side(p)) {
            for (int32_t i = 1; i <= q; ++i) {
                dvector2 &v = vector_of(p, i);
                // The source comes from this vector: the next one solves K x = M v.
                vector_source(p, i, terms);
                solve_from_vector(p, v, rtol, correction);
                p.show_elapsed_time(p.lines.elapsed);
                // The solution, unscaled, becomes the new subspace vector.
                take_solution(p, v, solution_increment(p), i);
                if (stop_level(p) > finish_iteration) break;
            }
        } else {
            // Every vector's right-hand side comes from the vector as the last pass left it,
            // so the solves need not wait for each other: they share the matrix's passes.
            std::vector<inner_solve> solves(size_t(q) + 1);
            for (int32_t i = 1; i <= q; ++i) {
                vector_source(p, i, terms);
                inner_solve &solve = solves[size_t(i)];
                solve.rhs.copy(s.rhs);
                shifted_start(p, vector_of(p, i), solve);
            }
            solve_side_by_side(p, solves, rtol, correction);
            solutionrec &sol = solution_of(p);
            for (int32_t i = 1; i <= q; ++i) {
                set_mode(p, i);
                inner_solve &solve = solves[size_t(i)];
                s.rhs.copy(solve.rhs);
                if (solve.solved) {
                    for (int32_t r = 1; r <= solve.x.length(); ++r)
                        solve.x[r] += solve.start[r];
                    sol.increment.copy(solve.x);
                    s.solver.iterations = solve.cg->iterations;
                } else {
                    // No start, or a correction that failed: the vector is solved alone.
                    cgsolve::solve(problem, rtol, 0, 1);
                }
                p.show_elapsed_time(p.lines.elapsed);
                take_solution(p, vector_of(p, i), solution_increment(p), i);
                if (stop_level(p) > finish_iteration) break;
            }
        }
    } catch (...) {
        set_mode(p, 0);
        throw;
    }
    set_mode(p, 0);
}

int32_t eigensol::do_eigen(pderec *problem) {
    traced trace("eigensol::do_eigen");
    pderec &p = *problem;
    refuse_globals(p);
    // The subspace vectors follow the mesh through every refinement: each regrid interpolates
    // them at the new nodes, and the next grid's passes start from them.
    bind_solution(p);
    solutionrec &sol = solution_of(p);
    solution_views &views = views_of(p);
    evaluate_limits(p);
    const int32_t q = subspace_size(p);
    const int32_t modes = p.select.modes < q ? p.select.modes : q;
    dmatrix k_hat, m_hat, phi;
    k_hat.Resize(q, q, 0);
    m_hat.Resize(q, q, 0);
    phi.Resize(q, q, 0);
    dvector lambda, previous;
    lambda.create(q, 0);
    starting_estimates(p, previous, q);
    const double xerrlim = spatial_limit(p), errlim = error_limit(p);
    const double tol = 0.1 * xerrlim;
    uint32_t last_monitor = cpu_msec(0);
    const int64_t deadtime = p.select.deadtime > 0 ? p.select.deadtime : 30000;
    int64_t interval = sol.monitor_interval > deadtime ? sol.monitor_interval : deadtime;
    p.regrids = 0;
    sol.grid = 0;
    sol.regrid_limit = p.select.gridlimit > 0 ? p.select.gridlimit : 10;
    sol.converged = 1;
    views.setup_convergence(p, errlim * p.select.overshoot, 2);
    views.setup_error(p, errlim, errlim * p.select.overshoot, 2);
    compmesh &m = *p.mesh;
    eigen_terms terms;
    sparsecholesky factors;
    bool definite = true;
    dvector units;
    for (;;) {
        // A new grid: rebuild the matrix and its preconditioner once, for all of the grid's passes.
        ++p.regrids;
        sol.grid = p.regrids;
        p.nodes = m.NODES;
        p.cells = m.NCELLS;
        p.eig_status();
        const double counts[2] = {double(m.NODES), double(m.NCELLS)};
        views.push(p, solution_views::node_plot, 2, counts);
        views.restart(p, solution_views::convergence_plot, 2);
        views.rename(p, solution_views::convergence_plot, "log Convergence");
        const double ones[2] = {1, 1};
        views.push(p, solution_views::convergence_plot, 2, ones);
        first_set_current(p);
        loading::map_matrix(problem, 3);
        set_mode(p, 0);
        systemrec &s = system_of(p);
        // The kept terms belong to the last grid's equations.
        terms = eigen_terms{};
        term_matrix(problem, terms);
        {
            // Variables that meet only in the eigenvalue term are weighed against each other
            // there: its factors go into the system's rows as the operator's do.
            SparseMx term;
            if (p.field_vars > 1 && terms.use != eigen_terms::matrix_use::none) {
                term_as_matrix(p, terms.matrix, term);
            } else if (p.field_vars > 1) {
                // A term that does not serve as a matrix still shows how it couples.
                std::vector<operate::source_entry> probed;
                if (probe_term(p, probed, true)) term_as_matrix(p, probed, term);
            }
            coupling::build_matrix(problem, vector_of(p, 1), 0, false,
                                   term.count > 0 ? &term : nullptr);
        }
        // The passes' Cholesky factors leave the iterative solver nothing to do: its
        // preconditioner is made only where they are not, and the last grid's LU factors go.
        // A system found indefinite stays so on the refined grids, whose eigenvalues lie
        // below the coarser grid's: they do not try again.
        if (definite) definite = factor_for_passes(problem, factors);
        if (factors.ready()) {
            s.factor.release();
            s.factored_matrix = nullptr;
        } else {
            coupling::build_precon(problem, s.jacobian);
        }
        variable_units(problem, units);
        // Starting vectors drawn alike in every variable are brought to the variables' own
        // units: drawn in one, the values of a variable in millionths would be nothing beside
        // the others', and the passes would never find the modes where it moves on its own.
        if (sol.subspace_fresh) {
            for (int32_t i = 1; i <= q; ++i) {
                dvector2 &v = vector_of(p, i);
                for (int32_t k = 2; k <= p.field_vars && k <= v.count(); ++k)
                    if (units[k] != 1) v[k].mulc_serial(units[k]);
            }
            sol.subspace_fresh = 0;
        }
        // Subspace iteration until the eigenvalues stop changing.
        double err = 0;
        int32_t pass = 0;
        do {
            ++pass;
            p.eig_status();
            if (pass > 1) {
                char title[48];
                snprintf(title, sizeof title, "log Convergence(%d)", pass);
                views.rename(p, solution_views::convergence_plot, title);
            }
            // One pass: solve for each vector, reduce to the subspace, and rotate the vectors onto
            // its eigenvectors.
            e_solve(problem, &terms, &factors);
            subspace(problem, k_hat, m_hat, &terms);
            reduced_eigen(lambda, phi, k_hat, m_hat, q, p.select.eispack != 0);
            eig_expand(problem, phi, &terms, &units);
            err = pass_error(lambda, previous, modes);
            views.push_next(p, solution_views::convergence_plot, 1, err);
            views.sync(p, solution_views::convergence_plot);
            p.show_elapsed_time(p.lines.elapsed);
            char line[80];
            snprintf(line, sizeof line, " Pass %d Lambda Err=%g\n", pass, err);
            log_line(p, line);
            publish_eigenvalues(p, lambda);
            for (int32_t i = 1; i <= q; ++i)
                previous[i] = lambda[i];
            eigen_monitors(p, last_monitor, interval, false);
            // A change that is not a number never passes for convergence.
        } while (!(err < tol) && pass <= pass_limit && stop_level(p) <= finish_grid);
        if (!(err < tol) && pass > pass_limit) {
            char line[96];
            snprintf(line, sizeof line, "PASS LIMIT (%d) Lambda Err=%g\n", pass, err);
            log_line(p, line);
            sol.converged = 0;
        }
        eigen_monitors(p, last_monitor, interval, true);
        // Estimate the error over all wanted modes, each measure added to the last.
        double e = 0;
        for (int32_t i = 1; i <= modes; ++i) {
            set_mode(p, i);
            fits_stale(p);
            views.invalidate_ongrids(p);
            e = measures::measure_ss(problem, vector_of(p, i), lambda[i], i > 1);
        }
        // Spread the summed error over the modes, in the estimate and in each cell.
        const double root = std::sqrt(double(modes));
        p.rms_error = e / root;
        for (int32_t c = 1; c <= m.NCELLS; ++c)
            if (m.cell_live(c)) m.MEASURE[c] /= root;
        p.max_error = measures::max_measure(problem, m);
        if (!p.resolve_fits.empty()) measures::resolve(problem, 0);
        set_mode(p, 0);
        p.eig_status();
        cgsolve::log_linstep(problem);
        const double errors[2] = {p.max_error, p.rms_error};
        views.push(p, solution_views::error_plot, 2, errors);
        if (!p.select.regrid || stop_level(p) > finish_stage) break;
        if (cgsolve::split_check(problem) <= 0) break;
        // At the regrid limit split_check counts the cells it would split but leaves them.
        if (sol.grid >= sol.regrid_limit) break;
    }
    sol.monitor_interval = interval;
    p.eig_status();
    set_mode(p, 0);
    return 8;
}
