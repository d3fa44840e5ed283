#include "fem/solution/cgsolve.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "baselib/containers/dvector2.h"
#include "baselib/containers/nvector.h"
#include "baselib/runtime/dialog.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/text/bstring.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "fem/assembly/bcwalks.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/fitting/fitsolver.h"
#include "fem/measures/measurerec.h"
#include "fem/measures/measures.h"
#include "fem/measures/measures_detail.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "fem/structure/loading.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "mesh/refinement/comprefine.h"
#include "problem/pderec.h"
#include "baselib/text/datetime.h"

namespace {

// The run state that follows a steady run (the run states are run control's).
constexpr int32_t solved_state = 8;

// The settings of a steady run, with the presets in place of values the script left unset
// (a record that no script filled, as in the tests, has them all at 0).
struct ss_settings {
    double overshoot, degradecg, changelim, nrslope, nrminstep, oversplit, mergerr;
    int32_t linupdate, newton, gridlimit, node_limit, deadtime;
    bool regrid, rematrix, merge, direct;

    explicit ss_settings(const pderec &p) {
        const selectrec &s = p.select;
        overshoot = s.overshoot > 0 ? s.overshoot : 0.0005;
        degradecg = s.degradecg > 0 ? s.degradecg : overshoot;
        changelim = s.changelim > 0 ? s.changelim : 0.5;
        nrslope = s.nrslope > 0 ? s.nrslope : 0.1;
        nrminstep = s.nrminstep > 0 ? s.nrminstep : 0.009;
        oversplit = s.oversplit > 0 ? s.oversplit : 0.5;
        mergerr = s.mergerr;
        linupdate = s.linupdate > 0 ? s.linupdate : 5;
        newton = s.newton > 0 ? s.newton : int16_t(int32_t(5 / changelim) + 40);
        gridlimit = s.gridlimit > 0 ? s.gridlimit : 10;
        node_limit = s.node_limit > 0 ? s.node_limit : 40000000;
        deadtime = s.deadtime > 0 ? s.deadtime : 30000;
        regrid = s.regrid != 0;
        rematrix = s.rematrix != 0;
        merge = s.merge != 0;
        direct = s.direct != 0;
    }
};

// A Newton step taken with a kept Jacobian must cut the residual norm to this fraction of what it
// was, or the next step rebuilds the Jacobian.
constexpr double rebuild_rate = 0.1;

// The tightest relative tolerance a linear pass asks for to make up for earlier passes that fell
// short: the solver's settling test sees little but rounding below it, and a request it cannot
// meet runs to its iteration limit.
constexpr double finest_request = 1e-12;

compmesh &mesh_of(pderec &p) {
    if (!p.mesh) Thrower::internal_error("Solution Without A Mesh");
    return *p.mesh;
}

dvector2 &values_of(pderec &p) {
    return solution_of(p).values;
}

double spatial_limit(const pderec &p) {
    const problemdata *d = p.data;
    if (!d) return 0.002;
    if (d->xerrlim > 0) return d->xerrlim;
    if (d->errlim > 0) return d->errlim;
    return d->default_errlim;
}

double error_limit(const pderec &p) {
    const problemdata *d = p.data;
    if (d && d->errlim > 0) return d->errlim;
    return d ? d->default_errlim : 0.002;
}

// ERRLIM, XERRLIM and TERRLIM from the script's parameters of those names (the presets where
// it has none), into the problem's data where the measures read them.
void evaluate_limits(pderec &p) {
    trvnTLS *tls = trvnTLS::current();
    if (!p.data || !tls) return;
    p.data->errlim_param = p.errlim_name;
    p.data->xerrlim_param = p.xerrlim_name;
    p.data->terrlim_param = p.terrlim_name;
    evaluator &ev = tls->evaluators[0];
    ev.bind_problem(&p);
    ev.solution = &solution_of(p).values;
    ev.eval_errlims();
}

std::string number_text(double value) {
    bstring text;
    format_number(text, value, 7, true, false);
    std::string out = text.text ? text.text : "";
    while (!out.empty() && out.front() == ' ')
        out.erase(out.begin());
    return out;
}

void log_line(pderec &p, const char *text) {
    p.log_elapsed(text, nullptr);
}

// The FIT results are computed anew before they are read with the new values.
void invalidate_fits(pderec &p, int32_t level) {
    if (p.fit_work) p.fit_work->invalidate_fits(level, 0);
}

void validate_fits(pderec &p, double time) {
    if (!p.fit_work || !p.formulation) return;
    const formdata &facts = p.formulation->facts;
    p.fit_work->validate_fits(facts.equation_fits, &values_of(p), time);
    p.fit_work->validate_fits(facts.bc_fits, &values_of(p), time);
}

double dot(const dvector &a, const dvector &b) {
    const int32_t n = std::min(a.length(), b.length());
    double sum = 0;
    for (int32_t i = 1; i <= n; ++i)
        sum += a[i] * b[i];
    return sum;
}

// A norm, step or error that is not finite ends the run: the loops that compare it with
// their tolerance would otherwise take it for convergence.
void require_finite(pderec &p, double value, const char *what, const char *step_kind,
                    int32_t step) {
    if (std::isfinite(value)) return;
    char text[256];
    if (step_kind)
        snprintf(text, sizeof text, "The %s is not finite on grid %d at %s %d.", what,
                 solution_of(p).grid, step_kind, step);
    else
        snprintf(text, sizeof text, "The %s is not finite on grid %d.", what, solution_of(p).grid);
    Thrower::run_halted(text);
}

void report_unconverged(pderec &p, const char *loop, double norm, int32_t steps, double tol) {
    char text[256];
    snprintf(text, sizeof text,
             "%s did not converge: residual norm %s after %d %s (tolerance %s)\n", loop,
             number_text(norm).c_str(), steps,
             loop[0] == 'N' ? (steps == 1 ? "step" : "steps") : (steps == 1 ? "pass" : "passes"),
             number_text(tol).c_str());
    log_line(p, text);
    if (FILE *debug = current_context()->debug) fputs(text, debug);
}

// The convergence plot's point for the current pass: the residual's trace, beside the linear
// solver's own convergence on the first.
void plot_norm(pderec &p, double value) {
    solution_views &views = views_of(p);
    views.push_next(p, solution_views::convergence_plot, 1, value);
    views.sync(p, solution_views::convergence_plot);
}

void rename_convergence(pderec &p, int32_t pass) {
    char title[48];
    snprintf(title, sizeof title, "log Convergence(%d)", pass);
    views_of(p).rename(p, solution_views::convergence_plot, title);
}

// Draws the monitors when the interval has passed and stretches the interval to ten times
// the drawing's duration.
void draw_monitors(pderec &p, bool now) {
    solutionrec &s = solution_of(p);
    const int64_t took = views_of(p).show_monitors(p, p.monitors, now ? 0 : s.monitor_interval);
    s.monitor_interval = std::max(s.monitor_interval, 10 * took);
}

// Step 1 of both loops: structure, matrix, preconditioner, source, ranges, residual.
double assemble(pderec &p) {
    systemrec &s = system_of(p);
    dvector2 &values = values_of(p);
    loading::map_matrix(&p, 1);
    coupling::build_matrix(&p, values, 0, false);
    coupling::build_precon(&p, s.jacobian);
    operate::build_source(&p, 0);
    measures::get_range(&p, values);
    operate::operate(&p, 0, 0);
    cgsolve::residual(&p);
    solutionrec &sol = solution_of(p);
    const int32_t constraints = p.constraints;
    if (sol.constraint_weights.length() != constraints) {
        sol.constraint_weights.resize(constraints, constraints);
        sol.constraint_weights.fill(1.0);
    }
    return measures::res_norm(&p, sol.norms, false);
}

// The variable blocks of the current equation set, fields and globals.
std::vector<int32_t> set_blocks(const pderec &p) {
    std::vector<int32_t> blocks;
    for (int32_t i = 1; i <= p.eqset_vars.length(); ++i) {
        const int32_t v = p.eqset_vars[i];
        if (v >= 1 && v <= p.field_vars + p.global_vars) blocks.push_back(v);
    }
    return blocks;
}

// The equation sets of the run: the script's groups, or all variables as one.
std::vector<std::vector<int32_t>> equation_sets(const pderec &p) {
    std::vector<std::vector<int32_t>> sets;
    for (const std::vector<int32_t> &group : p.equation_groups)
        sets.push_back(group);
    if (sets.empty()) {
        std::vector<int32_t> all;
        for (int32_t v = 1; v <= p.field_vars + p.global_vars; ++v)
            all.push_back(v);
        sets.push_back(all);
    }
    return sets;
}

bool make_current(pderec &p, const std::vector<int32_t> &set) {
    nvector list;
    list.create(0, int32_t(set.size()) + 1);
    for (int32_t v : set)
        list.append(uint16_t(v));
    return p.set_eqset(list);
}

// Holds the reports of script errors on the solver thread and its workers while a trial step's
// residual is evaluated: an error there is the line search's to judge.
class held_reports {
public:
    explicit held_reports(ServicePool *pool)
        : pool_(pool), before_(current_context()->hold_reports) {
        current_context()->hold_reports = true;
        if (pool_) pool_->hold_reports(true);
    }
    ~held_reports() {
        current_context()->hold_reports = before_;
        if (pool_) pool_->hold_reports(false);
    }
    held_reports(const held_reports &) = delete;
    held_reports &operator=(const held_reports &) = delete;

private:
    ServicePool *pool_;
    bool before_;
};

// The weight of each row in the line search's merit 0.5 |W b|^2, against the row's scale in b:
// a field's and a global's rows are weighed by the root of the variable's range, signed by
// its equation, whatever the solve's own scaling, so that the linear solver's rows may be
// balanced as it needs them without changing where Newton's steps end; the constraints' rows
// as they are scaled.
void weigh_merit(pderec &p) {
    systemrec &s = system_of(p);
    dvector &weights = solution_of(p).merit_weights;
    const int32_t n = s.rhs.length();
    if (weights.length() != n) weights.resize(n, n);
    weights.fill(1.0);
    for (int32_t v : set_blocks(p)) {
        if (v > s.equation_map.count()) continue;
        const double sign = v <= s.variable_weights.length() ? s.variable_weights[v] : 1.0;
        const double row = std::sqrt(measures::range_of(p, v)) * std::fabs(sign);
        for (int32_t q : s.equation_map[v]) {
            if (q < 1 || q > n || q > s.lscale.length()) continue;
            const double l = std::fabs(s.lscale[q]);
            if (l > 0 && std::isfinite(row / l)) weights[q] = row / l;
        }
    }
}

double merit(pderec &p) {
    const systemrec &s = system_of(p);
    const dvector &weights = solution_of(p).merit_weights;
    double sum = 0;
    for (int32_t q = 1; q <= s.rhs.length(); ++q) {
        const double r = s.rhs[q] * (q <= weights.length() ? weights[q] : 1.0);
        sum += r * r;
    }
    return 0.5 * sum;
}

// The ranges of the current set's variables, which the system's scales are made of.
std::vector<double> scaled_ranges(const pderec &p) {
    std::vector<double> ranges;
    for (int32_t v : set_blocks(p))
        ranges.push_back(measures::range_of(p, v));
    return ranges;
}

// Whether a variable's range has moved by more than a factor of 2 from the one its unknowns
// were scaled by.
bool ranges_moved(const pderec &p, const std::vector<double> &scaled_by) {
    const std::vector<double> now = scaled_ranges(p);
    for (size_t i = 0; i < now.size() && i < scaled_by.size(); ++i) {
        const double ratio = now[i] / scaled_by[i];
        if (!(ratio <= 2 && ratio >= 0.5)) return true;
    }
    return false;
}

// The largest part of a global's Newton step, relative to its range, that the change limit held
// back in the step just taken. A global's error hardly shows in the residual norm, which turns
// each field row's residual into changes of the fields: a global read by a field's rows moves
// them by its error times a cell's size, and the rest of the run never sees what is left.
double held_back(pderec &p, double lambda) {
    const systemrec &s = system_of(p);
    const solutionrec &sol = solution_of(p);
    const dvector &x = sol.increment;
    double held = 0;
    for (int32_t v : set_blocks(p)) {
        if (v <= p.field_vars || v > s.equation_map.count() || v > sol.values.count()) continue;
        const lvector &map = s.equation_map[v];
        if (map.length() < 1 || sol.values[v].length() < 1) continue;
        const int32_t q = map[1];
        if (q < 1 || q > x.length() || q > sol.start_values.length()) continue;
        const double step = lambda * x[q] * s.rscale[q];
        const double taken = sol.values[v][1] - sol.start_values[q];
        held = std::max(held, std::fabs(step - taken) / measures::range_of(p, v));
    }
    return held;
}

// The start of a steady run whose value conditions override its initial values. Taken where
// the boundary already holds its conditions, Newton's first Jacobian sees a jump of their whole
// size within one cell: with a conductivity exp(6 T) from T = 0 and a wall held at 1, its step
// reached T = -29 beside the wall, and the line search never found its way back (50 steps,
// unconverged). So the boundary is first carried to its conditions from the initial values as
// the script gives them, and the interior follows it as the Jacobian there says: the interior's
// change is the Jacobian's answer to the boundary's change alone (taken from the residual's
// change over a small part of it), as a linear problem's would be. Newton's steps then start
// from there. A start where the jump's residual is within twice its prediction by the Jacobian
// at the initial values is one Newton has always found its way from, and is kept. Where the
// change cannot be solved or evaluated, the values stay as they were.
void carry_boundary(pderec *problem, double tol) {
    using namespace operate_detail;
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    dvector2 &u = sol.values;
    const dvector2 &unheld = sol.unheld_start;
    if (sol.grid != 1 || !p.formulation || unheld.count() != u.count()) return;
    const formulas &f = *p.formulation;
    const bctables &t = s.tables;
    variable_table vars(p);
    // The plain value nodes of the set, with their initial values and their conditions.
    struct held_node {
        int32_t v, node, row;
        double from, to;
    };
    std::vector<held_node> nodes;
    bool differs = false;
    for (int32_t v = 1; v <= p.field_vars && v <= t.value_nodes.count(); ++v) {
        if (!vars.in_set[v] || v > unheld.count() || v > t.value_bcs.count()) continue;
        const lvector &list = t.value_nodes[v];
        for (int32_t j = 1; j <= list.length() && j <= t.value_bcs[v].length(); ++j) {
            const int32_t node = list[j];
            const bcrec &bc = f.bcs[t.value_bcs[v][j]];
            if (implicit_value(bc) || (bc.kind != bckind::value && bc.kind != bckind::point_value))
                continue;
            if (node < 1 || node > unheld[v].length() || node > u[v].length()) continue;
            nodes.push_back({v, node, 0, unheld[v][node], u[v][node]});
            // Initial values that meet their conditions to rounding have nothing to carry.
            const double from = unheld[v][node], to = u[v][node];
            differs =
                differs || (std::isfinite(from) &&
                            std::fabs(to - from) > 1e-9 * std::max(std::fabs(to), std::fabs(from)));
        }
    }
    if (!differs) return;
    auto place = [&](double share) {
        for (const held_node &h : nodes)
            u[h.v][h.node] = share == 1 ? h.to : h.from + share * (h.to - h.from);
    };
    // b with the boundary the share of its way to its conditions, the rest as it starts.
    auto residual_at = [&](double share) {
        const held_reports held(s.pool);
        place(share);
        invalidate_fits(p, 0);
        validate_fits(p, 0);
        operate::operate(problem, 0, 0);
        cgsolve::residual(problem);
        place(0);
    };
    try {
        place(0);
        if (!std::isfinite(assemble(p))) throw rt_exception();
        for (held_node &h : nodes)
            h.row = unknown(s.equation_map, h.v, h.node);
        const int32_t n = s.rhs.length();
        dvector from;
        from.create(n, n);
        from.assign(s.rhs);
        const double share = 1e-4;
        residual_at(share);
        std::vector<char> is_held(size_t(n) + 1, 0);
        for (const held_node &h : nodes)
            if (h.row >= 1 && h.row <= n) is_held[size_t(h.row)] = 1;
        for (int32_t q = 1; q <= n; ++q)
            s.rhs[q] = is_held[size_t(q)] ? 0 : (s.rhs[q] - from[q]) / share;
        // The residual where the boundary holds its conditions, against its prediction by the
        // Jacobian at the initial values: where they agree, the jump is no harder for Newton
        // than the carried start, and the run starts from the conditions as it always has.
        dvector linear;
        linear.create(n, n);
        linear.assign(s.rhs);
        residual_at(1);
        double misfit = 0, size = 0;
        for (int32_t q = 1; q <= n; ++q) {
            if (is_held[size_t(q)]) continue;
            const double d = s.rhs[q] - from[q] - linear[q];
            misfit += d * d;
            size += linear[q] * linear[q];
        }
        // A linear problem's misfit is rounding (2e-16 of the prediction for a global held to an
        // integral; 6e-8 for a penalty flow's inflow), a conductivity 1 + u^2 from 0 to x + y
        // misses by about the prediction, and exp(6 T) across a wall held at 1 by 67 times it.
        if (!(misfit > 4 * size)) {
            place(1);
            return;
        }
        s.rhs.assign(linear);
        for (const held_node &h : nodes)
            if (h.row >= 1 && h.row <= n)
                s.rhs[h.row] = (h.row <= s.lscale.length() ? s.lscale[h.row] : 1) *
                               value_scale(s, h.v) * (h.to - h.from);
        cgsolve::solve(problem, tol, 0, 1);
        cgsolve::lupdate(problem);
        place(1);
        for (int32_t v : set_blocks(p))
            for (int32_t k = 1; v <= u.count() && k <= u[v].length(); ++k)
                if (!std::isfinite(u[v][k])) throw rt_exception();
    } catch (const rt_exception &failure) {
        if (failure.kind != rt_script && failure.kind != rt_empty) throw;
        u.Assign(unheld);
        place(1);
    }
}

// Why a run's systems turn to factorisation.
constexpr const char *solver_failed_here = "the iterative solver could not solve this one";
constexpr const char *newton_raised =
    "a Newton step on the iterative solver's answer raised the residual";

// Turns the run's later systems to factorisation (systemrec::factored_solves), with a line in
// the run log the first time.
void turn_to_factors(pderec &p, const char *why = solver_failed_here) {
    systemrec &s = system_of(p);
    if (s.factored_solves) return;
    s.factored_solves = true;
    if (s.factored_noted) return;
    s.factored_noted = true;
    char text[240];
    snprintf(text, sizeof text,
             "Linear systems are solved by factorisation from here on, while they fit in "
             "memory: %s (%d unknowns)\n",
             why, s.jacobian.count);
    p.log_elapsed(text, nullptr);
}

// Whether factoring the system matrix costs at most `factoring_bound` times the work of the
// iterative solve just made (its iterations times the matrix's entries, four operations each:
// a method's products and its preconditioner), and fits in memory. On a plane a factorisation
// costs a few iterations' work; on a 3D mesh of many unknowns, many hundred solves'.
constexpr double factoring_bound = 10;

bool factoring_pays(pderec &p) {
    systemrec &s = system_of(p);
    const SparseMx &A = s.jacobian;
    double entries = 0;
    for (int32_t i = 1; i <= A.count; ++i)
        entries += A.row[i].length();
    const double solve_work = 4 * entries * std::max(s.solver.iterations, 1);
    const double flops = s.factor.cost(A);
    return flops >= 0 && flops <= factoring_bound * solve_work &&
           s.factor.estimate() <= sparsefactor::memory_bound();
}

void solve_set(pderec &p, const std::vector<int32_t> &set, bool first) {
    solutionrec &s = solution_of(p);
    s.nonlinear = make_current(p, set) ? 1 : 0;
    if (s.nonlinear)
        cgsolve::do_nonlinear(&p, true);
    else
        cgsolve::do_linear(&p, true, first);
}

} // namespace

// ---- the residual and the linear solve ------------------------------------------------------

void cgsolve::residual(pderec *problem) {
    systemrec &s = system_of(*problem);
    const int32_t n = s.source.length();
    if (s.rhs.length() != n) s.rhs.resize(n, n);
    for (int32_t i = 1; i <= n; ++i) {
        const double r = i <= s.residual.length() ? s.residual[i] : 0;
        const double l = i <= s.lscale.length() ? s.lscale[i] : 1;
        s.rhs[i] = (s.source[i] - r) * l;
    }
    s.rhs_scaled = 1;
    solution_of(*problem).residual_valid = 1;
}

int32_t cgsolve::iteration_budget(pderec *problem) {
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    // Without an iteration limit from the script, the budget grows with the system's size.
    if (sol.iterate == 0) {
        const int32_t root = int32_t(std::sqrt(double(s.rhs.length())));
        sol.iterate = p.select.iterate > 0                   ? p.select.iterate
                      : s.method == solvermethod::vandenberg ? 2 * root + 2000
                                                             : root + 1000;
    }
    return sol.iterate;
}

bool cgsolve::solve(pderec *problem, double rtol, double atol, int32_t divisor) {
    traced trace("cgsolve::solve");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    sparsecg &cg = s.solver;
    cg.threads = s.pool;
    const int32_t n = s.rhs.length();
    iteration_budget(problem);
    dvector &x = sol.increment;
    if (x.length() != n) x.resize(n, n);
    x.fill(0.0);
    // A DIRECT run, and a run whose iterative solves failed before, solve with the factors.
    if (factored(problem)) {
        s.factor.solve(x, s.rhs);
        return true;
    }
    // Asked to stop while a DIRECT solve was factored: no factors, no change.
    if (p.select.direct) return true;
    coupling::size_kinds(problem, cg);
    // Each attempt starts from a zero increment, with 1/divisor of the iteration budget. The
    // iterative solver stops when its answer's size settles: an answer that leaves more of b
    // than `accepted_residual` is no solve, whatever its stopping rule concluded.
    auto attempt = [&]() {
        cg.rtol = rtol;
        cg.atol = atol;
        cg.maxit = std::max(sol.iterate / std::max(divisor, 1), 1);
        cg.equations = s.total_unknowns;
        cg.iterations = 0;
        cg.pool = &p.work_vectors;
        cg.report = true;
        x.fill(0.0);
        if (!cg.cg(s.jacobian, x, s.rhs)) return false;
        const double ratio = residual_ratio(problem);
        FILE *debug = current_context()->debug;
        if (debug)
            fprintf(debug, "SOLVE LEFT %g OF ITS RIGHT-HAND SIDE%s\n", ratio,
                    ratio <= accepted_residual ? "" : ": NOT TAKEN");
        return ratio <= accepted_residual;
    };
    if (attempt()) return true;
    // A system that defeats the method its assembly chose is no accident of one solve: it and
    // the later systems of the run are factored, while they fit. The factors solve it exactly
    // where a retry with another iterative method takes thousands of iterations to settle,
    // on the flows where the assembly's method fails, many times short of the answer.
    if (solve_by_factors(problem)) {
        turn_to_factors(p);
        return true;
    }
    // Too large to factor: Lanczos can break down where van den Berg's variant still
    // converges; retry with it, and keep it for the later solves.
    if (s.method == solvermethod::lanczos) {
        s.method = solvermethod::vandenberg;
        cg.method = solvermethod::vandenberg;
        if (attempt()) return true;
    }
    const double bound = sparsefactor::memory_bound();
    char text[320];
    snprintf(text, sizeof text,
             "Solver Failed.\nThe iterative solver did not converge, and the factors of this "
             "system of %d unknowns would take %.0f MB, more than the %.0f MB a factorisation "
             "may take here.",
             s.jacobian.count, s.factor.estimate() / 1048576.0, bound / 1048576.0);
    Thrower::run_halted(text);
}

// ||b - A x|| / ||b|| for the increment just solved.
double cgsolve::residual_ratio(pderec *problem) {
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    dvector &ax = sol.product;
    const int32_t n = s.rhs.length();
    if (ax.length() != n) ax.resize(n, n);
    s.jacobian.mv(ax, sol.increment, s.pool);
    double rr = 0, bb = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const double r = s.rhs[i] - ax[i];
        rr += r * r;
        bb += s.rhs[i] * s.rhs[i];
    }
    return bb > 0 ? std::sqrt(rr / bb) : 0;
}

bool cgsolve::factored(pderec *problem) {
    const systemrec &s = system_of(*problem);
    return s.factored_matrix == &s.jacobian && s.factor.ready() &&
           s.factor.order() == s.rhs.length();
}

bool cgsolve::solve_by_factors(pderec *problem) {
    traced trace("cgsolve::solve_by_factors");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    dvector &x = solution_of(p).increment;
    x.fill(0.0);
    // Only a factorisation may call the system singular.
    switch (s.factor.factor(s.jacobian, sparsefactor::memory_bound())) {
    case sparsefactor::outcome::factored:
        break;
    case sparsefactor::outcome::stopped:
        return true;
    case sparsefactor::outcome::singular:
        Thrower::run_halted(coupling::singular_system);
    case sparsefactor::outcome::too_large:
        return false;
    }
    s.factored_matrix = &s.jacobian;
    s.factor.solve(x, s.rhs);
    if (FILE *debug = current_context()->debug)
        fprintf(debug, "SOLVED BY FACTORISATION: %d UNKNOWNS, RCOND %g, %.0f MB ESTIMATED\n",
                s.jacobian.count, s.factor.rcond(), s.factor.estimate() / 1048576.0);
    return true;
}

double cgsolve::lupdate(pderec *problem) {
    traced trace("cgsolve::lupdate");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    dvector2 &values = sol.values;
    const dvector &x = sol.increment;
    // Apply the increment, undoing the column scaling, to each variable's nodal values.
    for (int32_t v : set_blocks(p)) {
        if (v > s.equation_map.count() || v > values.count()) continue;
        const lvector &map = s.equation_map[v];
        dvector &u = values[v];
        const int32_t nodes = std::min(map.length(), u.length());
        for (int32_t k = 1; k <= nodes; ++k) {
            const int32_t q = map[k];
            if (q >= 1 && q <= x.length()) u[k] += x[q] * s.rscale[q];
        }
    }
    // The norm measures changes against each variable's range: the ranges follow the new values.
    measures::get_range(problem, values);
    // Each constraint's weight becomes the geometric mean of its old weight and its increment.
    for (int32_t k = 1; k <= p.constraints && k <= sol.constraint_weights.length(); ++k) {
        const int32_t q = s.solved_unknowns + k;
        if (q >= 1 && q <= x.length())
            sol.constraint_weights[k] = std::sqrt(std::fabs(sol.constraint_weights[k] * x[q]));
    }
    // b -= A x: the right-hand side becomes the residual this increment leaves, without a
    // reassembly.
    dvector &ax = sol.product;
    if (ax.length() != s.rhs.length()) ax.resize(s.rhs.length(), s.rhs.length());
    s.jacobian.mv_serial(ax, x);
    for (int32_t i = 1; i <= s.rhs.length(); ++i)
        s.rhs[i] -= ax[i];
    return measures::res_norm(problem, sol.norms, false);
}

// ---- the Newton step ------------------------------------------------------------------------

double cgsolve::res_test(pderec *problem, double step, dvector &start_values, double limit,
                         double &change) {
    traced trace("cgsolve::res_test");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    dvector2 &values = sol.values;
    const dvector &x = sol.increment;
    change = 0;
    const std::vector<int32_t> blocks = set_blocks(p);
    int32_t counted_variables = 0;
    for (int32_t v : blocks) {
        if (v > s.equation_map.count() || v > values.count()) continue;
        const lvector &map = s.equation_map[v];
        dvector &u = values[v];
        const int32_t nodes = std::min(map.length(), u.length());
        // Changes are judged against the variable's range: measured against the values
        // themselves, a constant added to them made every step look small, and Newton kept its
        // first Jacobian and crawled. The cap on a node's change is a fraction of the size of the
        // values the step reaches, as a change of a tenth in a temperature is one of its size.
        const double range = measures::range_of(p, v);
        double g2 = 0, size2 = 0;
        int32_t n = 0;
        for (int32_t k = 1; k <= nodes; ++k) {
            const int32_t q = map[k];
            if (q < 1 || q > x.length()) continue;
            const double f = step * x[q] * s.rscale[q];
            const double g = f / range;
            g2 += g * g;
            ++n;
            // The larger of the node's size before and after the step, whatever its sign:
            // counting only the changes that raise a value, a variable that grows negative from
            // rest (a stream function) was cut to a hundredth of its range per step, and Newton
            // took 15 steps where the mirror image of the same flow took 8.
            const double a = std::max(std::fabs(start_values[q]), std::fabs(start_values[q] + f));
            size2 += a * a;
        }
        // A variable without unknowns in this set has nothing to limit or to count.
        if (n == 0) continue;
        // The largest change a node may take: a multiple of the values' RMS size, or of the
        // node's own value where that is larger, never zero. Measured by the RMS alone, a node
        // whose value is many times the RMS (the vorticity at a lid's corners) moved a fraction
        // of its way per step, and Newton crawled at 0.9 a step.
        const double e = limit * std::sqrt(size2 / n) + 0.01 * range;
        // Limit each unknown's change to about its bound, smoothly: small changes pass as they
        // are, large ones tend to it.
        for (int32_t k = 1; k <= nodes; ++k) {
            const int32_t q = map[k];
            if (q < 1 || q > x.length()) continue;
            const double f = step * x[q] * s.rscale[q];
            const double own = limit * std::fabs(start_values[q]) + 0.01 * range;
            const double h = std::fabs(f / std::max(e, own));
            u[k] = start_values[q] + f * (h + 1) / (h * h + h + 1);
        }
        change += g2 / n;
        ++counted_variables;
    }
    if (counted_variables > 0) change /= counted_variables;
    // The residual at the trial values.
    invalidate_fits(p, 0);
    validate_fits(p, 0);
    operate::operate(problem, 0, 0);
    residual(problem);
    return merit(p);
}

double cgsolve::update(pderec *problem, double &change) {
    traced trace("cgsolve::update");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    const ss_settings set(p);
    // The values before the step, by unknown.
    dvector &start = sol.start_values;
    const int32_t n = s.rhs.length();
    if (start.length() != n) start.resize(n, n);
    start.fill(0.0);
    for (int32_t v : set_blocks(p)) {
        if (v > s.equation_map.count() || v > sol.values.count()) continue;
        const lvector &map = s.equation_map[v];
        const dvector &u = sol.values[v];
        for (int32_t k = 1; k <= std::min(map.length(), u.length()); ++k)
            if (map[k] >= 1 && map[k] <= n) start[map[k]] = u[k];
    }
    // The merit before the step, and its slope along the increment.
    weigh_merit(p);
    const double f0 = merit(p);
    dvector &atb = sol.product;
    if (atb.length() != n) atb.resize(n, n);
    dvector &weighted = sol.merit_product;
    if (weighted.length() != n) weighted.resize(n, n);
    for (int32_t q = 1; q <= n; ++q) {
        const double c = sol.merit_weights[q];
        weighted[q] = c * c * s.rhs[q];
    }
    s.jacobian.mtv_serial(atb, weighted);
    const double slope = -dot(atb, sol.increment);
    // Backtracking line search: take the first step length that lowers the merit enough; else fit a
    // quadratic (then a cubic) to the merits seen and try its minimum, kept within 0.1 to 0.5 of
    // the last length.
    double lambda = 1, previous_lambda = 1, previous_f = 0;
    double step_change = 0;
    double f = 0;
    // A trial step whose residual cannot be evaluated (an argument out of a function's domain
    // where the full step overshoots) is a step too long: the search backs off from it, and
    // reports the failure only when no step it may take can be evaluated.
    rt_exception unevaluable;
    for (int32_t tries = 1;; ++tries) {
        try {
            const held_reports held(s.pool);
            f = res_test(problem, lambda, start, 5, step_change);
            unevaluable = rt_exception();
        } catch (const rt_exception &failure) {
            if (failure.kind != rt_script) throw;
            unevaluable = failure;
            f = std::numeric_limits<double>::infinity();
        }
        if (std::isfinite(f) && f <= f0 + set.nrslope * lambda * slope) break;
        double next;
        if (!std::isfinite(f)) {
            // A trial step whose residual is not finite, or cannot be evaluated, is cut back
            // hard.
            next = 0.1 * lambda;
        } else if (tries == 1) {
            next = -slope / (2 * (f - f0 - slope));
        } else {
            const double r1 = f - f0 - lambda * slope;
            const double r2 = previous_f - f0 - previous_lambda * slope;
            const double a = (r1 / (lambda * lambda) - r2 / (previous_lambda * previous_lambda)) /
                             (lambda - previous_lambda);
            const double b = (-previous_lambda * r1 / (lambda * lambda) +
                              lambda * r2 / (previous_lambda * previous_lambda)) /
                             (lambda - previous_lambda);
            if (a == 0) {
                next = -slope / (2 * b);
            } else {
                const double d = b * b - 3 * a * slope;
                next = d < 0 ? -slope / (2 * (f - f0 - slope)) : (std::sqrt(d) - b) / (3 * a);
            }
            next = std::min(next, 0.5 * lambda);
        }
        if (!(next >= 0.1 * lambda)) next = 0.1 * lambda; // also when next is NaN
        if (next <= set.nrminstep) {
            // No step it may take can be evaluated: the error stands, reported as it was raised.
            if (unevaluable.kind != rt_empty) res_test(problem, lambda, start, 5, step_change);
            break;
        }
        p.poll_interrupt();
        previous_lambda = lambda;
        previous_f = f;
        lambda = next;
    }
    // With a change limit set, redo the accepted step with that tighter limit on each node.
    if (set.changelim > 0 && set.changelim < 1000)
        res_test(problem, lambda, start, set.changelim, step_change);
    change += step_change;
    return lambda;
}

// ---- the loops --------------------------------------------------------------------------------

void cgsolve::do_linear(pderec *problem, bool, bool first) {
    traced trace("cgsolve::do_linear");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    const ss_settings set(p);
    double r = assemble(p);
    // The system is scaled by ranges that may only be guesses: a variable that starts at 0 is
    // scaled by its threshold, one that starts constant by a tenth of its value. Such a scale
    // can leave the system too ill-conditioned for the assembly's method, which falls back to
    // a slower one; once the answer's own ranges are known, the system is scaled by them and
    // the assembly's method tried again, so that neither the start nor a threshold's unit
    // decides whether the passes converge.
    const int32_t assembled_method = s.method;
    std::vector<double> scaled_by = scaled_ranges(p);
    auto rescale = [&] {
        coupling::rescale_matrix(problem);
        s.method = s.solver.method = assembled_method;
        coupling::build_precon(problem, s.jacobian);
        scaled_by = scaled_ranges(p);
    };
    const double tol = set.overshoot * spatial_limit(p);
    int32_t passes = 1;
    require_finite(p, r, "residual norm", "linear pass", passes);
    double quick = -1;
    if (first) {
        // A quick solve with a quarter of the budget gives the ranges that scale the system;
        // the norm it left is not judged, so at least one more pass follows.
        solve(problem, 10 * tol, 0, 4);
        r = lupdate(problem);
        require_finite(p, r, "residual norm", "linear pass", passes);
        quick = r;
        rescale();
        r = 1;
        plot_norm(p, 1);
    } else {
        solve(problem, tol, 0, 1);
        r = lupdate(problem);
        require_finite(p, r, "residual norm", "linear pass", passes);
        plot_norm(p, r);
    }
    // Further passes, each solving for the residual the last one left, until the norm meets the
    // tolerance or the pass budget runs out. A pass asks the linear solver to cut the residual
    // by a factor, but the solver stops when its answer's size settles, which can overstate
    // how far the residual fell by thousands of times on a system of several kinds of unknown:
    // such passes used up their budget a little short of the tolerance. So each pass is judged
    // against what it asked, in the norm that judges the passes, and the next asks tighter by
    // the shortfall seen so far (looser again when a pass did better than asked). A pass that
    // starts from the quick solve's norm, which is not judged, measures no shortfall, so a run
    // that meets the tolerance in the pass after its first judged one asks exactly as before.
    double shortfall = 1;
    bool from_judged = !first;
    while (r > tol && passes < set.linupdate && p.stop_request.load() < 104) {
        // A method that broke down on the scales the system had gets another chance on the
        // answer's ranges once they have moved. A method that holds keeps its system: scaled
        // anew between passes, a strip's passes stopped short of what they asked and the next
        // ones ran into the iteration limit, on a system the scales it had solved in three.
        if (s.method != assembled_method && ranges_moved(p, scaled_by)) rescale();
        invalidate_fits(p, 3);
        draw_monitors(p, false);
        ++passes;
        rename_convergence(p, passes);
        p.show_elapsed_time(p.lines.elapsed);
        const double wanted = std::max(tol, tol * set.degradecg / r);
        const double asked = std::max(wanted / shortfall, std::min(wanted, finest_request));
        const double from = r;
        // The last pass the budget leaves is not left to a solver whose passes have fallen
        // short so far: factored, where the factors fit, it leaves the set no more than its
        // rounding.
        if (passes < set.linupdate || factored(problem) || !solve_by_factors(problem))
            solve(problem, asked, 0, 1);
        else
            turn_to_factors(p);
        r = lupdate(problem);
        require_finite(p, r, "residual norm", "linear pass", passes);
        // A solve cut short by its iteration budget fell short for want of iterations, not
        // through its settling test: it says nothing about how far to trust the next request,
        // and a tighter one would only end at the limit judged by a stricter tolerance.
        const bool settled = !s.solver.loosened && !s.solver.stopped_at_limit;
        if (from_judged && settled && from > 0)
            shortfall = std::max(1.0, shortfall * r / (asked * from));
        from_judged = true;
        plot_norm(p, r);
        p.poll_interrupt();
        views_of(p).invalidate_ongrids(p);
    }
    // With no pass allowed after the quick one, its own norm is the one to judge and report.
    if (quick >= 0 && passes == 1) r = quick;
    sol.converged = r <= tol || p.stop_request.load() >= 104 ? 1 : 0;
    if (!sol.converged) report_unconverged(p, "Linear solution", r, passes, tol);
}

void cgsolve::do_nonlinear(pderec *problem, bool) {
    traced trace("cgsolve::do_nonlinear");
    pderec &p = *problem;
    systemrec &s = system_of(p);
    solutionrec &sol = solution_of(p);
    const ss_settings set(p);
    FILE *debug = current_context()->debug;
    const int32_t limit = set.newton;
    const double tol = set.overshoot * spatial_limit(p);
    auto step_lines = [&](int32_t step, double norm) {
        char text[128];
        snprintf(text, sizeof text, "Newton Step %d Error=%s\n", step, number_text(norm).c_str());
        log_line(p, text);
        if (debug) fprintf(debug, "NEWTON STEP %d NORM=%g\n", step, norm);
    };
    // The norm judges the residual, weighed by the cells' sizes: where the Jacobian is not
    // the set's exact one (a value read at a point enters only its own cell's rows) the steps
    // converge linearly, and the norm can meet its tolerance while the values still have a
    // good part of the error limit to go (a source reading u(0.5) ended 4e-4 of its range
    // short, the limit 2e-3). The values' change still to come is estimated from the last two
    // steps' changes as from a geometric series, and the steps go on while it is above a
    // tenth of the limit.
    const double settle = 0.1 * spatial_limit(p);
    double last_step = -1, to_come = 0;
    auto follow = [&](double step_change) {
        const double step = std::sqrt(std::max(step_change, 0.0));
        if (last_step > 0) {
            const double rate = step / last_step;
            to_come = rate < 0.9 ? step * rate / (1 - rate) : 10 * step;
        }
        last_step = step;
    };
    carry_boundary(problem, tol);
    const double start_norm = assemble(p);
    require_finite(p, start_norm, "residual norm", "Newton step", 1);
    double change = 0;
    solve(problem, tol, 0, 1);
    double lambda = update(problem, change);
    follow(change);
    double held = held_back(p, lambda);
    measures::get_range(problem, sol.values);
    double norm = measures::res_norm(problem, sol.norms, false);
    require_finite(p, norm, "residual norm", "Newton step", 1);
    step_lines(1, norm);
    plot_norm(p, norm);
    // Further steps rebuild the Jacobian when the last step was damped, moved the values by more
    // than a tenth of their range, or did not cut the residual to a fraction `rebuild_rate` of
    // what it was: a Jacobian kept past that point turns Newton's rate into a slow linear one.
    // The residual's fall is measured in each variable's own changes, so no offset or unit of a
    // variable decides a rebuild.
    double norm_before = start_norm;
    int32_t i = 1;
    // A step of which the change limit held back more of a global than the tolerance is
    // followed by another, whatever the norm says: the norm cannot see what was left.
    while ((norm > tol || (norm > 0 && (held > tol || to_come > settle))) && i < limit &&
           p.stop_request.load() < 104) {
        ++i;
        draw_monitors(p, false);
        p.show_elapsed_time(p.lines.elapsed);
        rename_convergence(p, i);
        if (norm > 0) {
            const bool slow = norm > rebuild_rate * norm_before;
            norm_before = norm;
            if (lambda < 1 || std::sqrt(change) > 0.1 || slow || set.rematrix) {
                // The new Jacobian comes with new scales: b follows them.
                for (int32_t q = 1; q <= s.rhs.length() && q <= s.lscale.length(); ++q)
                    s.rhs[q] /= s.lscale[q];
                coupling::build_matrix(problem, sol.values, 0, false);
                coupling::build_precon(problem, s.jacobian);
                for (int32_t q = 1; q <= s.rhs.length() && q <= s.lscale.length(); ++q)
                    s.rhs[q] *= s.lscale[q];
                change = 0;
            }
            solve(problem, std::max(tol, tol * set.degradecg / norm), 0, 1);
            const double change_before = change;
            lambda = update(problem, change);
            follow(change - change_before);
            held = held_back(p, lambda);
            measures::get_range(problem, sol.values);
            norm = measures::res_norm(problem, sol.norms, false);
            require_finite(p, norm, "residual norm", "Newton step", i);
            plot_norm(p, norm);
            // On an ill-conditioned system the iterative solver can settle on an answer that
            // leaves little of the residual and is far from the solution: a step on it that
            // raises the norm the step was to lower is the first sign, and Newton then wanders
            // on such steps where factored ones converge (a penalty flow past a cylinder: 50
            // steps unconverged, 20 to the answer factored). The later systems are factored.
            // The later systems are factored, where that costs no more than a few of the
            // iterative solves it replaces.
            if (norm > norm_before && !factored(problem) && factoring_pays(p))
                turn_to_factors(p, newton_raised);
        }
        p.show_elapsed_time(p.lines.elapsed);
        step_lines(i, norm);
        if (debug) fprintf(debug, "LAMBDA=%g CHANGE=%g\n", lambda, change);
        p.poll_interrupt();
        views_of(p).invalidate_ongrids(p);
    }
    sol.converged = norm <= tol || p.stop_request.load() >= 104 ? 1 : 0;
    if (!sol.converged) report_unconverged(p, "Newton iteration", norm, i, tol);
}

// ---- the grid loop ----------------------------------------------------------------------------

void cgsolve::log_linstep(pderec *problem) {
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    char text[256];
    // The live nodes, which the node limit counts.
    snprintf(text, sizeof text, "GRID %d Nodes=%d Cells=%d RMS ERR=", solution_of(p).grid,
             m.NODES - m.dead_nodes, m.NCELLS);
    char rest[160];
    snprintf(rest, sizeof rest, "%s MAX ERR=%s MEM=%d\n", number_text(p.rms_error).c_str(),
             number_text(p.max_error).c_str(), int32_t(current_context()->bytes_in_use >> 10));
    p.log_elapsed(text, rest);
    if (p.thread) {
        // The log line is complete: flushed with the thread's log.
        if (FILE *log = current_context()->log) fflush(log);
    }
}

void cgsolve::log_limit(pderec *problem, const char *limit, int32_t value, int32_t cells) {
    pderec &p = *problem;
    char text[256];
    snprintf(text, sizeof text,
             "%s (%d) reached: %d Cells exceed ERRLIM control, Maximum cell error is %s\n", limit,
             value, cells, number_text(p.max_error).c_str());
    log_line(p, text);
}

int32_t cgsolve::split_check(pderec *problem) {
    traced trace("cgsolve::split_check");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    solutionrec &sol = solution_of(p);
    ss_settings set(p);
    // An unset merge threshold merges cells whose error is under 1% of the limit.
    if (p.select.mergerr < 0) p.select.mergerr = 0.01;
    set.mergerr = p.select.mergerr;
    const double xerrlim = spatial_limit(p);
    // With no cell to split or merge the grid stays as it is.
    const int32_t n = comprefine::count_splits(m, xerrlim, 0);
    if (n <= 0) return n;
    // A mesh as full as the node limit lets it be splits no more cells: the grids stop here.
    if (m.at_node_limit()) {
        log_limit(problem, "NODE LIMIT", set.node_limit, n);
        return 0;
    }
    // At the regrid limit ask whether to go on; an unattended run stops here.
    if (sol.grid >= sol.regrid_limit) {
        const bool unattended = silentmode.load() || p.quiet;
        bool go_on = false;
        if (!unattended) {
            char text[512];
            snprintf(text, sizeof text,
                     "Regrid Limit (%d) has been reached.\n %d Cells exceed ERRLIM control\n"
                     "Maximum cell error is %s\nDo you want to continue gridding?\n\n(This "
                     "regrid limit can be redefined.\nSee GRIDLIMIT in the Help Index.)",
                     sol.regrid_limit, n, number_text(p.max_error).c_str());
            if (Dialog::yesno(p.name.text, text, false)) {
                sol.regrid_limit += set.gridlimit;
                go_on = sol.grid < sol.regrid_limit;
            }
        }
        if (!go_on) {
            log_limit(problem, "GRID LIMIT", sol.regrid_limit, n);
            return n;
        }
    }
    // When under 1 cell in 20 exceeds the limit, split at the limit lowered by OVERSPLIT, so that
    // the cells close to it go now rather than one grid at a time.
    const double split_limit = n < m.NCELLS / 20 ? xerrlim * set.oversplit : xerrlim;
    const double merge_limit = xerrlim * set.mergerr;
    int32_t changed = 0;
    {
        mesh_change_lock hold(p);
        changed =
            comprefine::refine(m, split_limit, merge_limit, set.node_limit, set.merge ? 1 : 0);
    }
    // Also where the limit held back the pass's first split, which changed nothing.
    p.nodes_at_limit = m.at_node_limit() ? 1 : 0;
    if (changed > 0) {
        views_of(p).status_grid(p);
        invalidate_fits(p, 1);
        views_of(p).invalidate_plotmeshes(p);
        p.nodes = m.NODES;
        p.cells = m.NCELLS;
        p.ss_status();
    }
    return changed;
}

int32_t cgsolve::ss_shell(pderec *problem) {
    traced trace("cgsolve::ss_shell");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    solutionrec &sol = solution_of(p);
    solution_views &views = views_of(p);
    const ss_settings set(p);
    // Reset the run's counters and set up the convergence and error plots.
    p.eqset = 0;
    sol.grid = 0;
    sol.start_seconds = double(cpu_msec(0)) / 1000;
    sol.monitor_interval = std::max<int64_t>(set.deadtime, sol.monitor_interval);
    sol.regrid_limit = set.gridlimit;
    sol.front_error = 0;
    p.resolve_error = 0;
    sol.converged = 1;
    bind_solution(p);
    evaluate_limits(p);
    const double errlim = error_limit(p);
    const bool resolving = !p.resolve_fits.empty() || !p.front_fits.empty();
    views.setup_convergence(p, errlim * set.overshoot, 2);
    views.setup_error(p, errlim, errlim * set.overshoot, resolving ? 3 : 2);
    bool first = true;
    const std::vector<std::vector<int32_t>> sets = equation_sets(p);
    // One pass per grid: solve each equation set, estimate the error, refine, until the error meets
    // the limit.
    for (;;) {
        ++sol.grid;
        p.regrids = sol.grid;
        p.nodes = m.NODES;
        p.cells = m.NCELLS;
        p.ss_status();
        const double counts[2] = {double(m.NODES), double(m.NCELLS)};
        views.push(p, solution_views::node_plot, 2, counts);
        // Fits, boundary values and the coupling measure for this grid.
        validate_fits(p, 0);
        operate::tabulate_bcs(problem);
        operate::set_bvals(problem, sol.values, 0, 0);
        {
            measurerec &rec = measures_of(p);
            rec.coupling.create(0, 0, 0, 0);
            measures_detail::fit_coupling(rec, m.NCELLS, p.field_vars);
        }
        // Each set's loop writes its own verdict; the grid's is that of all its sets, so
        // that a later set that converges does not hide an earlier one that did not.
        bool grid_converged = true, newton_failed = false;
        for (size_t j = 0; j < sets.size(); ++j) {
            if (sets[j].empty()) continue;
            views.setup_convergence(p, errlim * set.overshoot, 2);
            if (sets.size() > 1) p.eqset = int32_t(j) + 1;
            solve_set(p, sets[j], first);
            grid_converged = grid_converged && sol.converged;
            newton_failed = newton_failed || (sol.nonlinear && !sol.converged);
        }
        // The initial values the conditions overrode serve the first grid's Newton steps only.
        sol.unheld_start.Clear();
        sol.converged = grid_converged ? 1 : 0;
        p.eqset = 0;
        invalidate_fits(p, 0);
        draw_monitors(p, true);
        // The error judged is the largest of the resolve, front and RMS estimates.
        p.rms_error = measures::measure_ss(problem, sol.values, 1.0, false);
        p.max_error = measures::max_measure(problem, m);
        if (!p.front_fits.empty()) sol.front_error = measures::map_fronts(problem);
        if (!p.resolve_fits.empty()) p.resolve_error = measures::resolve(problem, 0);
        require_finite(p, p.rms_error, "error estimate", nullptr, 0);
        require_finite(p, p.max_error, "error estimate", nullptr, 0);
        const double E = std::max({p.resolve_error, sol.front_error, p.rms_error});
        p.ss_status();
        log_linstep(problem);
        const double errors[3] = {p.max_error, p.rms_error,
                                  std::max(p.resolve_error, sol.front_error)};
        views.push(p, solution_views::error_plot, resolving ? 3 : 2, errors);
        // Keep the cell errors for the error plots.
        if (p.data && p.error_plots.length() > 0) p.data->cell_error.copy(m.MEASURE);
        // Refine only when the estimate exceeds the limit, or one cell exceeds it tenfold, and
        // not from a grid whose Newton iteration failed: its values are no start for the next
        // grid (whose first Newton step opened at a norm of 4.5e13 and overflowed). A linear set
        // that ended short of its tolerance is solved anew on the next grid whatever it starts
        // from, and refines as before. At the regrid limit the check still says what the limit
        // held back.
        int32_t n = 0;
        const bool may_refine = !newton_failed || sol.grid >= sol.regrid_limit;
        if (set.regrid && may_refine && p.stop_request.load() <= 102 &&
            (E > errlim || p.max_error > 10 * errlim))
            n = split_check(problem);
        p.poll_interrupt();
        if (n <= 0 || sol.grid >= sol.regrid_limit || p.stop_request.load() > 102) break;
        first = false;
    }
    // The variables left for last are solved once, on the final grid; the grid's verdict still
    // counts.
    p.ss_status();
    if (!p.finally_group.empty()) {
        views.setup_convergence(p, errlim * set.overshoot, 2);
        p.eqset = -1;
        const bool sets_converged = sol.converged != 0;
        solve_set(p, p.finally_group, false);
        sol.converged = sets_converged && sol.converged ? 1 : 0;
        p.eqset = 0;
        p.ss_status();
    }
    return solved_state;
}
