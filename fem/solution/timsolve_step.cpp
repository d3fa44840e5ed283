// One implicit time step: weights, prediction, the Newton passes of each equation set.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include "baselib/containers/bvector.h"
#include "baselib/containers/nvector.h"
#include "baselib/geometry/normaccum.h"
#include "baselib/runtime/platform.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/datetime.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "expr/records/fitrec.h"
#include "expr/trees/tree.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/fitting/fitsolver.h"
#include "fem/measures/measures.h"
#include "fem/measures/measures_detail.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "fem/solution/timsolve.h"
#include "fem/solution/timsolve_detail.h"
#include "fem/structure/loading.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using measures_detail::time_dependent;

namespace {

// A sum of finite-element terms carries rounding of a few units in the last place of its terms
// for every term it adds: a thousand units is noise, far below any correction worth making.
constexpr double rounding_level = 1e3 * std::numeric_limits<double>::epsilon();

} // namespace

namespace timsolve_detail {

int32_t equation_sets(const pderec &p) {
    return std::max<int32_t>(int32_t(p.equation_groups.size()), 1);
}

void equation_set(const pderec &p, int32_t e, nvector &out) {
    out.resize(0, std::max(out.capacity(), p.total_vars + 1));
    if (e >= 1 && size_t(e) <= p.equation_groups.size() &&
        !p.equation_groups[size_t(e - 1)].empty()) {
        for (int32_t v : p.equation_groups[size_t(e - 1)])
            out.append(int16_t(v));
        return;
    }
    for (int32_t v = 1; v <= p.field_vars + p.global_vars; ++v)
        out.append(int16_t(v));
}

double terrlim(const pderec &p) {
    const problemdata *d = p.data;
    if (d && d->terrlim > 0) return d->terrlim;
    if (d && d->errlim > 0) return d->errlim;
    return d ? d->default_errlim : 0.002;
}

double least_step(double t) {
    return std::nextafter(t, HUGE_VAL) - t;
}

namespace {

bool time_extreme(const fitrec &record) {
    return record.kind == int32_t(treeops::timemin) || record.kind == int32_t(treeops::timemax);
}

} // namespace

void validate_all_fits(pderec &p, dvector2 &values, double time) {
    if (!p.fit_work || !p.formulation || p.formulation->fits.count == 0) return;
    const fitting &fits = p.formulation->fits;
    nvector list;
    list.create(0, fits.count);
    // The values of a step being solved are a prediction, or an attempt that may yet be
    // rejected: a running extreme that took them would report a value the solution never had.
    for (int32_t k = 1; k <= fits.count; ++k)
        if (!time_extreme(fits[k])) list.append(int16_t(k));
    p.fit_work->validate_fits(list, &values, time);
}

void step_fits(pderec &p, dvector2 &values, double time) {
    if (!p.fit_work || !p.formulation || !p.data) return;
    const fitting &fits = p.formulation->fits;
    bvector &valid = p.data->global_valid;
    for (int32_t k = 1; k <= fits.count && k <= valid.length(); ++k) {
        const fitrec &record = fits[k];
        if (time_extreme(record)) continue;
        if (record.rhsclass >= Varex || record.timeclass == Timex) valid[k] = 0;
    }
    validate_all_fits(p, values, time);
}

void keep_time_extremes(pderec &p, dvector2 &values, double time) {
    if (!p.fit_work || !p.formulation || !p.data) return;
    const fitting &fits = p.formulation->fits;
    nvector list;
    list.create(0, fits.count);
    for (int32_t k = 1; k <= fits.count; ++k) {
        if (!time_extreme(fits[k])) continue;
        list.append(int16_t(k));
        if (k <= p.data->global_valid.length()) p.data->global_valid[k] = 0;
    }
    p.fit_work->validate_fits(list, &values, time);
}

void invalidate_fits(pderec &p, int32_t level, int32_t variable) {
    if (p.fit_work) p.fit_work->invalidate_fits(level, variable);
}

} // namespace timsolve_detail

using namespace timsolve_detail;

timsolve::timsolve(pderec &owner)
    : problem(owner), solution_(solution_of(owner)), views_(views_of(owner)) {}

dvector2 &timsolve::level(int32_t k) {
    if (k == 0) return solution_.values;
    if (k < 1 || k > 4) Thrower::internal_error("Illegal time level");
    return solution_.history[k - 1];
}

dvector2 &timsolve::rates() {
    return solution_.rates;
}

void timsolve::publish_times() {
    pderec &p = problem;
    p.time = t[4];
    p.timestep = dt;
    if (problemdata *d = p.data) {
        d->time = t[4];
        d->timestep = dt;
        d->time_levels[0] = t[3];
        d->time_levels[1] = t[2];
        d->time_levels[2] = t[1];
        d->time_levels[3] = t[0];
    }
}

// ---- weights and prediction ----------------------------------------------------------------

void timsolve::time_weights(const double times[5], int32_t order, double w[4]) {
    double h1 = times[2] - times[1];
    double h2 = times[3] - times[2];
    if (h2 == 0) h2 = h1;
    double h3 = times[4] - times[3];
    if (h3 == 0) h3 = h2;
    // The oldest interval has none before it to stand in: the next one does.
    if (h1 == 0) h1 = h2;
    const double F = h1 + h2 + h3;
    switch (order) {
    case 1:
        w[3] = w[2] = 0;
        w[1] = -1 / h3;
        w[0] = 1 / h3;
        return;
    case 2:
        w[3] = 0;
        w[2] = h3 / (h2 * (h2 + h3));
        w[1] = -(h2 + h3) / (h2 * h3);
        w[0] = 1 / h3 + 1 / (h2 + h3);
        return;
    case 3:
        w[3] = -(h2 + h3) * h3 / (h1 * (h1 + h2) * F);
        w[2] = F * h3 / (h1 * h2 * (h2 + h3));
        w[1] = -F * (h2 + h3) / (h2 * (h1 + h2) * h3);
        w[0] = 1 / h3 + 1 / (h2 + h3) + 1 / F;
        return;
    default:
        Thrower::internal_error("Illegal Order in time_weights");
    }
}

void timsolve::time_weights(int32_t order) {
    systemrec &s = system_of(problem);
    time_weights(t, order, s.time_weights);
    if (problem.data) problem.data->dotwate = s.time_weights[0];
}

void timsolve::set_udot(int32_t order) {
    traced trace("timsolve::set_udot");
    dvector2 &u = level(0), &du = rates();
    const double *w = system_of(problem).time_weights;
    const int32_t blocks = std::min(u.count(), du.count());
    for (int32_t v = 1; v <= blocks; ++v) {
        dvector &d = du[v];
        const dvector &a = u[v];
        const int32_t n = std::min(d.length(), a.length());
        if (order <= 0) {
            d.fill(0);
            continue;
        }
        const dvector &b = level(1)[v];
        for (int32_t j = 1; j <= n; ++j)
            d[j] = w[0] * a[j] + w[1] * b[j];
        if (order > 1) {
            const dvector &c = level(2)[v];
            for (int32_t j = 1; j <= n; ++j)
                d[j] += w[2] * c[j];
        }
        if (order > 2) {
            const dvector &e = level(3)[v];
            for (int32_t j = 1; j <= n; ++j)
                d[j] += w[3] * e[j];
        }
    }
}

namespace {

// target = the polynomial through the points (times[i], values[i]), i < count, at x. Points
// at a time already taken are dropped, so repeated times lower the degree.
void extrapolate(dvector &target, double x, const double *times, const dvector *const *values,
                 int32_t count) {
    double at[3];
    const dvector *from[3];
    int32_t m = 0;
    for (int32_t i = 0; i < count; ++i) {
        bool repeated = false;
        for (int32_t k = 0; k < m; ++k)
            repeated = repeated || at[k] == times[i];
        if (repeated) continue;
        at[m] = times[i];
        from[m] = values[i];
        ++m;
    }
    double weight[3];
    for (int32_t i = 0; i < m; ++i) {
        weight[i] = 1;
        for (int32_t k = 0; k < m; ++k)
            if (k != i) weight[i] *= (x - at[k]) / (at[i] - at[k]);
    }
    const int32_t n = from[0]->length();
    if (target.length() != n) target.resize(n, std::max(n, target.capacity()));
    for (int32_t j = 1; j <= n; ++j) {
        double sum = 0;
        for (int32_t i = 0; i < m; ++i)
            sum += weight[i] * (*from[i])[j];
        target[j] = sum;
    }
}

} // namespace

void timsolve::guess_u(dvector2 &target, double x, int32_t order) {
    traced trace("timsolve::guess_u");
    pderec &p = problem;
    dvector2 &now = level(1);
    const int32_t blocks = now.count();
    if (target.count() != blocks) target.Resize(blocks, blocks);
    for (int32_t v = 1; v <= blocks; ++v) {
        // Newest first: the point at t(n) decides when the times repeat.
        const dvector *values[3] = {&now[v], &level(2)[v], &level(3)[v]};
        const double times[3] = {t[3], t[2], t[1]};
        if (!time_dependent(p, v) && !p.select.check_ss) {
            extrapolate(target[v], x, times, values, 1);
            continue;
        }
        if (p.select.stagger && order > 1) {
            const dvector *ends[2] = {&now[v], &level(3)[v]};
            const double end_times[2] = {t[3], t[1]};
            extrapolate(target[v], x, end_times, ends, 2);
            continue;
        }
        extrapolate(target[v], x, times, values, std::clamp(order, 0, 2) + 1);
    }
}

// ---- the linear system of a step --------------------------------------------------------------

void timsolve::tresidual(bool scale) {
    traced trace("timsolve::tresidual");
    pderec &p = problem;
    systemrec &s = system_of(p);
    dvector &b = s.rhs;
    const dvector &S = s.source, &R = s.residual, &T = s.time_residual;
    const int32_t n = S.length();
    if (b.length() != n || b.capacity() < S.capacity()) b.resize(n, S.capacity());
    // Rows of no variable of the set (constraints) balance the source against the residual.
    for (int32_t i = 1; i <= n; ++i)
        b[i] = S[i] - (i <= R.length() ? R[i] : 0);
    for (int32_t k = 1; k <= p.eqset_vars.length(); ++k) {
        const int32_t v = p.eqset_vars[k];
        if (v < 1 || v > s.equation_map.count() || !time_dependent(p, v)) continue;
        for (int32_t i : s.equation_map[v])
            if (i > 0 && i <= n && i <= T.length()) b[i] -= T[i];
    }
    if (scale && s.lscale.length() >= n) {
        for (int32_t i = 1; i <= n; ++i)
            b[i] *= s.lscale[i];
    }
    s.rhs_scaled = scale ? 1 : 0;
}

// The step's solve by the iterative solver, as tsolve set it up, with the verdicts that
// take or refuse its answer.
bool timsolve::iterative_solve(double rtol) {
    traced trace("timsolve::iterative_solve");
    pderec &p = problem;
    systemrec &s = system_of(p);
    sparsecg &cg = s.solver;
    coupling::size_kinds(&p, cg);
    bool solved = cg.cg(s.step_matrix, dx, s.rhs);
    // Past its iteration limit the solver relaxes its tolerances until it stops: an answer
    // that met only a tolerance looser than the step's own error limit is no answer to the
    // step, and is kept below only where what it leaves of each variable's rows meets the
    // solve's tolerance. Taken as it stood, a solve starved to a few iterations passed a step
    // 2 % off with no word. One that took some iterations more than its limit, at a tolerance
    // still well within the step's, stands.
    if (solved && cg.loosened && cg.loosened_rtol > terrlim(p)) {
        solved = false;
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "SOLVE MET ONLY ITS RELAXED TOLERANCE\n");
    }
    // Handed a right-hand side of rounding noise, the iterative solver chases the noise and
    // can end farther from it than it started, which it reports as a failure: a fixed step
    // whose prediction was already the answer (a mesh held still by its mover) halted the
    // run. There is nothing to correct then.
    if (!solved && rhs_within_rounding()) {
        dx.fill(0);
        solved = true;
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "RIGHT-HAND SIDE WITHIN ROUNDING: NO CORRECTION\n");
    }
    // The iterative solver stops on the change of its answer and judges the plain sum of
    // every row: on a fine mesh the mover's rows, whose corrections are tiny next to the
    // field's, kept a few units of their own rounding while the field's residual fell a
    // thousandfold, and the sum ended above where it started. A correction that balances
    // every variable's own rows to the tolerance of the variable's spread is what the step
    // asked for.
    if (!solved && correction_meets_tolerance(rtol)) {
        solved = true;
        if (FILE *debug = current_context()->debug)
            fprintf(debug, "RESIDUAL OF EVERY VARIABLE WITHIN TOLERANCE: CORRECTION ACCEPTED\n");
    }
    return solved;
}

bool timsolve::tsolve(double a, double b, double rtol, double atol, bool rebuild) {
    traced trace("timsolve::tsolve");
    pderec &p = problem;
    systemrec &s = system_of(p);
    sparsecg &cg = s.solver;
    cg.threads = s.pool;
    if (s.fault_rate > 0 && p.fault_injection) platform::inject_fault(s.fault_rate);
    if (rebuild) {
        s.step_matrix.owner = &p;
        s.step_matrix.copyw(s.time_jacobian, a, s.pool);
        s.step_matrix.addw(s.jacobian, b, s.pool);
        coupling::symmetry_check(&p, s.step_matrix);
        coupling::build_precon(&p, s.step_matrix);
    }
    const int32_t n = s.total_unknowns;
    cg.method = s.method;
    cg.rtol = rtol;
    cg.atol = atol;
    cg.maxit = p.select.iterate > 0 ? p.select.iterate : 500;
    cg.equations = n;
    cg.pool = &p.work_vectors;
    cg.iterations = 0;
    cg.report = true;
    if (dx.length() != n) dx.resize(n, std::max(n, dx.capacity()));
    dx.fill(0);
    // A DIRECT run solves each step with the factors of its matrix, and so does a run whose
    // systems went to factorisation; asked to stop the solver while they were made, a DIRECT
    // run has none and the step's solve fails.
    const bool factored = s.factored_matrix == &s.step_matrix && s.factor.ready() &&
                          s.factor.order() == n && s.rhs.length() == n;
    bool solved = factored;
    if (factored)
        s.factor.solve(dx, s.rhs);
    else if (!p.select.direct)
        solved = iterative_solve(rtol);
    views_.sync(p, solution_views::convergence_plot);
    if (s.rscale.length() >= n)
        for (int32_t i = 1; i <= n; ++i)
            dx[i] *= s.rscale[i];
    if (!solved) p.log_elapsed("***** Solver Failed to Converge!", "\n");
    return solved;
}

// The size of the terms that row i sums with each unknown j at sizes[j]: the matrix and b are
// scaled, the sizes, the source and the residuals are not.
double timsolve::row_terms(int32_t i, int32_t n, const dvector &sizes) {
    systemrec &s = system_of(problem);
    const SparseMx &a = s.step_matrix;
    const dvector &S = s.source, &R = s.residual, &T = s.time_residual;
    const bool row_scaled = s.rhs_scaled && s.lscale.length() >= n;
    const bool column_scaled = s.rscale.length() >= n;
    double sum = 0;
    const ldvector &row = a.row[i];
    for (int32_t k = 1; k <= row.length(); ++k) {
        const int32_t j = row.index(k);
        if (j < 1 || j > n) continue;
        const double column_scale = column_scaled ? s.rscale[j] : 1.0;
        if (column_scale != 0) sum += std::fabs(row.value(k) * sizes[j] / column_scale);
    }
    double formed = 0;
    if (i <= S.length()) formed += std::fabs(S[i]);
    if (i <= R.length()) formed += std::fabs(R[i]);
    if (i <= T.length()) formed += std::fabs(T[i]);
    return sum + (row_scaled ? std::fabs(s.lscale[i]) : 1.0) * formed;
}

int32_t timsolve::system_size() {
    systemrec &s = system_of(problem);
    const int32_t n = std::min(s.total_unknowns, s.rhs.length());
    return n >= 1 && s.step_matrix.count >= n ? n : 0;
}

int32_t timsolve::current_values() {
    const int32_t n = system_size();
    if (n < 1) return 0;
    dvector &u = unknown_sizes_;
    if (u.length() != n) u.resize(n, std::max(n, u.capacity()));
    u.fill(0);
    operate::unmap_variable(&problem, u, level(0));
    return n;
}

int32_t timsolve::variable_spreads() {
    systemrec &s = system_of(problem);
    const int32_t n = system_size();
    if (n < 1) return 0;
    dvector &sizes = unknown_sizes_;
    if (sizes.length() != n) sizes.resize(n, std::max(n, sizes.capacity()));
    sizes.fill(0);
    const measurerec *rec = problem.measures.get();
    const dvector2 &u = level(0);
    for (int32_t v = 1; v <= s.equation_map.count() && v <= u.count(); ++v) {
        double spread = 0;
        if (u[v].length() > 0) {
            auto [low, high] = u[v].minmax();
            spread = high - low;
        }
        if (rec && v < int32_t(rec->variables.size()))
            spread = std::max(spread, std::fabs(rec->variables[size_t(v)].threshold));
        if (!std::isfinite(spread)) spread = 0;
        for (int32_t i : s.equation_map[v])
            if (i >= 1 && i <= n) sizes[i] = spread;
    }
    return n;
}

bool timsolve::rhs_within_rounding() {
    systemrec &s = system_of(problem);
    const int32_t n = current_values();
    if (n < 1) return false;
    const dvector &values = unknown_sizes_;
    // Each variable's rows are judged together: a row's rounding comes from the terms its
    // cells add, which may well exceed the terms that remain after the sum. The rows of no
    // variable (constraints) are judged one by one.
    bvector counted;
    counted.create(n, n);
    counted.fill(0);
    for (int32_t v = 1; v <= s.equation_map.count(); ++v) {
        double rhs = 0, size = 0;
        for (int32_t i : s.equation_map[v]) {
            if (i < 1 || i > n || counted[i]) continue;
            counted[i] = 1;
            rhs += s.rhs[i] * s.rhs[i];
            const double t = row_terms(i, n, values);
            size += t * t;
        }
        if (!(std::sqrt(rhs) <= rounding_level * std::sqrt(size))) return false;
    }
    for (int32_t i = 1; i <= n; ++i)
        if (!counted[i] && !(std::fabs(s.rhs[i]) <= rounding_level * row_terms(i, n, values)))
            return false;
    return true;
}

bool timsolve::correction_meets_tolerance(double rtol) {
    systemrec &s = system_of(problem);
    const int32_t n = variable_spreads();
    if (n < 1 || dx.length() < n || !(rtol > 0)) return false;
    const dvector &spreads = unknown_sizes_;
    dvector &ax = residual_work_;
    if (ax.length() != n) ax.resize(n, std::max(n, ax.capacity()));
    ax.fill(0);
    s.step_matrix.mv(ax, dx, nullptr);
    FILE *debug = current_context()->debug;
    // A variable's rows are judged against the larger of their right-hand side and the terms
    // they would sum with every unknown at the spread of its variable's values, at the
    // solver's own tolerance: a variable whose right-hand side is already small beside that
    // (the mover of a mesh that hardly moves) is balanced once what is left of its rows would
    // move it by no more than the tolerance of its spread, not by a share of what is left of
    // it. The spread, as the system itself, is the same whatever constant the values carry and
    // scales with their units: the values themselves would let a constant added to them pass
    // a solve that left half its right-hand side. A blown-up or non-number correction leaves
    // rows far from either and is refused.
    bvector counted;
    counted.create(n, n);
    counted.fill(0);
    bool met = true;
    for (int32_t v = 1; v <= s.equation_map.count(); ++v) {
        double rhs = 0, left = 0, size = 0;
        for (int32_t i : s.equation_map[v]) {
            if (i < 1 || i > n || counted[i]) continue;
            counted[i] = 1;
            const double r = s.rhs[i] - ax[i];
            rhs += s.rhs[i] * s.rhs[i];
            left += r * r;
            const double t = row_terms(i, n, spreads);
            size += t * t;
        }
        rhs = std::sqrt(rhs), left = std::sqrt(left), size = std::sqrt(size);
        if (debug)
            fprintf(debug, "VARIABLE %d: RHS %g RESIDUAL %g TERMS %g TOL %g\n", v, rhs, left, size,
                    rtol);
        if (!(left <= rtol * std::max(rhs, size))) met = false;
    }
    for (int32_t i = 1; i <= n; ++i)
        if (!counted[i]) {
            const double r = std::fabs(s.rhs[i] - ax[i]);
            if (!(r <= rtol * std::max(std::fabs(s.rhs[i]), row_terms(i, n, spreads)))) met = false;
        }
    return met;
}

void timsolve::move_nodes(dpoint3vector &positions, const dvector2 &values) {
    pderec &p = problem;
    compmesh *m = p.mesh.get();
    if (!m) return;
    // The node positions are what a redraw of the mesh reads.
    std::optional<mesh_change_lock> hold;
    if (&positions == &m->POS) hold.emplace(p);
    if (positions.length() != m->NODES)
        positions.resize(m->NODES, std::max(m->NODES, positions.capacity()));
    int32_t coordinate[4] = {0, 0, 0, 0};
    for (int32_t v = 1; v <= p.field_vars; ++v) {
        const int32_t axis = p.formulation && v < p.formulation->facts.variable_slots
                                 ? p.formulation->facts.variables[v].mesh_coordinate
                                 : 0;
        if (axis >= 1 && axis <= 3) coordinate[axis] = v;
    }
    const bool own = &positions == &m->POS;
    for (int32_t axis = 1; axis <= std::min(std::max(p.dimension, 1), 3); ++axis) {
        const int32_t v = coordinate[axis];
        for (int32_t n = 1; n <= m->NODES; ++n) {
            double value;
            if (v > 0 && v <= values.count() && n <= values[v].length())
                value = values[v][n];
            else if (!own)
                value = axis == 1 ? m->POS[n].x : axis == 2 ? m->POS[n].y : m->POS[n].z;
            else
                continue;
            (axis == 1 ? positions[n].x : axis == 2 ? positions[n].y : positions[n].z) = value;
        }
    }
}

// ---- the step ---------------------------------------------------------------------------------

double timsolve::singlestep(int32_t order, double tol, bool rematrix, bool extrapolate_flag) {
    traced trace("timsolve::singlestep");
    pderec &p = problem;
    systemrec &s = system_of(p);
    FILE *debug = current_context()->debug;
    const int32_t blocks = p.field_vars + p.global_vars;
    bvector predicted;
    predicted.create(blocks, blocks);
    predicted.fill(0);
    dvector norms;
    norms.create(blocks, blocks);
    normaccum accum(measures_detail::norm_power(p));
    step_cpu = cpu_msec(0);
    solve_failed = false;
    dt = t[4] - t[3];
    publish_times();
    time_weights(order);
    int32_t ntime = 0;
    for (int32_t v = 1; v <= blocks; ++v)
        if (time_dependent(p, v)) ++ntime;
    step_fits(p, level(0), t[4]);
    views_.setup_convergence(p, tol, 1);
    p.eqset = 0;
    double Stime = 0;
    const double limit = terrlim(p);
    const int32_t sets = equation_sets(p);
    nvector vars;
    // Solve each equation set in turn.
    for (int32_t e = 1; e <= sets; ++e) {
        equation_set(p, e, vars);
        const bool nonlinear = p.set_eqset(vars);
        nonlinear_ = nonlinear;
        if (sets > 1) p.eqset = e;
        // The straight line through U(n-2) and U(n); with no earlier step the copy of U(n)
        // stays.
        if (extrapolate_flag && t[3] != t[1]) {
            const double alpha = (t[4] - t[1]) / (t[3] - t[1]);
            const double beta = -(t[4] - t[3]) / (t[3] - t[1]);
            for (int32_t k = 1; k <= vars.length(); ++k) {
                const int32_t v = vars[k];
                if (v < 1 || v > blocks || predicted[v]) continue;
                predicted[v] = 1;
                if (!time_dependent(p, v)) continue;
                dvector &u = level(0)[v];
                const dvector &a = level(1)[v], &c = level(3)[v];
                for (int32_t j = 1; j <= u.length(); ++j)
                    u[j] = alpha * a[j] + beta * c[j];
            }
        }
        // A new Jacobian when asked for, or for every set when there are several.
        if (rematrix || sets > 1) {
            measures::get_range(&p, level(1));
            loading::map_matrix(&p, 2);
            if (p.select.forward_matrix)
                coupling::build_matrix(&p, level(0), t[4], true);
            else
                coupling::build_matrix(&p, level(1), t[3], true);
        }
        // A moving mesh starts the passes where the prediction puts every node. The value
        // conditions below place the held boundary at the new time at once, while the nodes
        // between keep their predicted places until the mover is solved: a cell between a
        // boundary that moved and neighbours that did not yet could turn over (a curved one
        // first, whose midside node the boundary passes), though the step turns none over.
        const bool moving = p.select.moving && p.mesh;
        if (moving) move_nodes(p.mesh->POS, level(0));
        // The sources are integrated over the cells the residual is taken on, and on a moving
        // mesh again on every pass: built once on the cells of the step before, they stayed
        // behind the mesh by a fraction of the step.
        operate::build_source(&p, t[4]);
        operate::set_bvals(&p, level(0), t[4], order);
        set_udot(order);
        // Newton passes for a nonlinear set, one pass otherwise.
        const int32_t npass = nonlinear ? std::max(p.select.newton, 1) : 1;
        double dnorm = 0;
        for (int32_t pass = 1; pass <= npass; ++pass) {
            if (moving && pass > 1) {
                move_nodes(p.mesh->POS, level(0));
                operate::build_source(&p, t[4]);
            }
            if (p.select.nrupfit) validate_all_fits(p, level(0), t[4]);
            if (pass > 1 && (p.select.rematrix || dnorm > 0.1))
                coupling::build_matrix(&p, level(0), t[4], true);
            if (npass > 1) {
                char title[64];
                snprintf(title, sizeof title, "log Convergence(%d)", pass);
                views_.rename(p, solution_views::convergence_plot, title);
            }
            operate::operate(&p, t[4], 0);
            tresidual(true);
            norms.fill(0);
            const double w0 = s.time_weights[0];
            if (!tsolve(w0, 1.0, tol, 0, true)) {
                solve_failed = true;
                return 100;
            }
            double Se = 0, St = 0;
            for (int32_t k = 1; k <= vars.length(); ++k) {
                const int32_t v = vars[k];
                if (v < 1 || v > blocks || v > s.equation_map.count()) continue;
                const double inverse_scale = 1.0 / measures::range_of(p, v);
                dvector &u = level(0)[v], &du = rates()[v];
                const lvector &map = s.equation_map[v];
                accum.reset();
                for (int32_t j = 1; j <= map.length() && j <= u.length(); ++j) {
                    const int32_t i = map[j];
                    if (i <= 0 || i > dx.length()) continue;
                    u[j] += dx[i];
                    if (j <= du.length()) du[j] += w0 * dx[i];
                    accum.add(dx[i] * inverse_scale);
                }
                norms[v] = accum.norm();
                Se += accum.mean();
                if (time_dependent(p, v)) St += accum.mean();
            }
            Stime += St;
            dnorm = vars.length() > 0 ? accum.root(Se / vars.length()) : 0;
            if (debug) {
                fprintf(debug, "EQSET %d PASS %d DNORM=%g  ", e, pass, dnorm);
                norms.print_line(debug, "Var NORMS: ", 6, 8);
            }
            // A correction that is not a number ends the passes: the step is judged by it.
            if (!(0.01 * limit <= dnorm)) break;
        }
        // Only the records that refer to the variables just solved go stale.
        if (p.select.nrupfit)
            for (int32_t k = 1; k <= vars.length(); ++k)
                invalidate_fits(p, 3, vars[k]);
    }
    p.eqset = 0;
    if (sets > 1) p.tr_status();
    // The step's error: the RMS over the time-dependent variables. Beyond 100 the step control
    // retries the step, so what follows is not worth doing; a fixed step is kept whatever its
    // correction, and a moving mesh must then stand where its values put it.
    const double result = ntime > 0 ? accum.root(Stime / ntime) : 0;
    if (!std::isfinite(result) || (result > 100 && !p.select.fixdt)) return result;
    p.show_elapsed_time(p.lines.elapsed);
    if (p.select.moving && p.mesh) {
        move_nodes(p.mesh->POS, level(0));
        p.mesh->find_bounds();
        views_.invalidate_plotmeshes(p);
    }
    return result;
}
