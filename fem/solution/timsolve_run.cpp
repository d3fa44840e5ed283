// The time-dependent run: the cycle loop, plot and critical times, the halt condition, mid-run
// refinement, and the run vectors, error figures and log line of each step.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/dialog.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "expr/evaluation/element.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "fem/assembly/operate.h"
#include "fem/fitting/fitsolver.h"
#include "fem/measures/measurerec.h"
#include "fem/measures/measures.h"
#include "fem/measures/measures_detail.h"
#include "fem/solution/cgsolve.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "fem/solution/timsolve.h"
#include "fem/solution/timsolve_detail.h"
#include "fem/structure/loading.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "mesh/refinement/comprefine.h"
#include "problem/pderec.h"

using namespace timsolve_detail;

namespace {

// The run states evolve returns (the run control's numbers).
constexpr int32_t state_solved = 8, state_stopped = 11;

// Whether a run at time t has reached its end: at it, or within a ten-thousandth of the step.
// The remainder is compared, not t plus the margin: far from 0 the margin is below the spacing
// of the times, and t plus it rounds back to t. Steps are whole spacings there, so a run a few
// spacings short of its end has a step left to take, or it ends before its last plot time.
bool reached_end(double t, double end, double dt) {
    return !(t < end && end - t >= 1e-4 * dt);
}

// The fewest of the least steps a TIME range must hold: the start-up alone takes two of them,
// and the end stands up to half of one from where the script put it.
constexpr double fewest_steps = 10;

// Refuses a range that the times cannot step through from its origin: far from 0 the times are
// spaced apart (by 1.9e-6 at 1e10), and a range of a few spacings, or a fixed step below one,
// leaves nothing for the steps to resolve.
void refuse_unsteppable(const pderec &p, double start, double end, double step) {
    const double least = std::max(least_step(start), least_step(end));
    const double near = std::fabs(start) > std::fabs(end) ? start : end;
    const double range = end - start;
    char text[320];
    if (!(range >= fewest_steps * least)) {
        snprintf(text, sizeof text,
                 "The TIME range from %g to %g + %g is too short to be stepped: a time near %g "
                 "takes no step smaller than %g, and the range holds %.0f of them (at least %.0f "
                 "are needed).",
                 start, start, range, near, least, std::max(0.0, std::floor(range / least)),
                 fewest_steps);
        Thrower::run_halted(text);
    }
    if (p.select.fixdt && !(step >= least)) {
        snprintf(text, sizeof text,
                 "The fixed time step %g is below the smallest step a time near %g can take (%g).",
                 step, near, least);
        Thrower::run_halted(text);
    }
}

// ERRLIM, XERRLIM and TERRLIM as the script's parameters now say.
void eval_errlims(pderec &p) {
    if (!p.data) return;
    problemdata &d = *p.data;
    if (d.errlim_param == 0) d.errlim_param = p.errlim_name;
    if (d.xerrlim_param == 0) d.xerrlim_param = p.xerrlim_name;
    if (d.terrlim_param == 0) d.terrlim_param = p.terrlim_name;
    evaluator ev;
    ev.bind_problem(&p);
    ev.eval_errlims();
}

// Moves every variable's storage one level back: U(n-3)'s becomes the new U(n+1), which then
// holds a copy of U(n). The vectors linked to the mesh stay linked: only their contents move.
void rotate(timsolve &stepper) {
    dvector2 &u = stepper.level(0);
    for (int32_t v = 1; v <= u.count(); ++v) {
        dvector spare;
        spare.move(stepper.level(4)[v]);
        for (int32_t k = 4; k >= 1; --k)
            stepper.level(k)[v].move(stepper.level(k - 1)[v]);
        u[v].move(spare);
    }
    copy_set(u, stepper.level(1));
}

int32_t live_nodes(const compmesh &m) {
    return m.NODES - m.dead_nodes;
}

int32_t live_cells(const compmesh &m) {
    return m.NCELLS - m.dead_cells;
}

std::string number_text(double value) {
    bstring text;
    text.from_double(value);
    return text.text ? text.text : "";
}

// A step's time in the usual field, or, where that would read as the time before it, with the
// fewest significant digits that tell the two apart: a run that starts late (t = 1e10 with
// steps of 1e-3) showed every step at the same "1.00e+10", where it now shows
// "10000000000.001". The usual field's exponential form cannot hold so many digits.
std::string step_time_text(double now, double before) {
    const std::string text = number_text(now);
    if (text != number_text(before) || !(now != before)) return text;
    for (int32_t digits = 6; digits <= 17; ++digits) {
        char wide[40], previous[40];
        snprintf(wide, sizeof wide, "% .*g", digits, now);
        snprintf(previous, sizeof previous, "% .*g", digits, before);
        if (std::strcmp(wide, previous) != 0) return wide;
    }
    return text;
}

// Time only runs forward. A script's own range cannot end before it starts (the reader
// refuses it), but the time of a transfer file read with TRANSFERMESHTIME becomes the start
// and may lie past the end, as a file written in seconds does for a run in hours: the stepper
// would halt with a step below its threshold, which tells nothing of the cause.
void check_start_before_end(const pderec &p, double start, double end) {
    if (!(start > end)) return;
    char times[96];
    snprintf(times, sizeof times, "The start time %.8g lies past the end time %.8g", start, end);
    std::string text = std::string(times) + ":\nthere is no time to step through.";
    const xfer *set = p.transfers.at(p.mesh_xfer);
    if (set && set->use_time && set->time == start)
        text += "\nThe start time is the time of the transfer file " +
                std::string(set->file_name.text ? set->file_name.text : "") +
                ",\nread with TRANSFERMESHTIME.";
    Thrower::run_halted(text.c_str());
}

} // namespace

double timsolve::time_limit() const {
    return problem.select.endtime != 0 ? problem.select.endtime : problem.end_time;
}

int32_t timsolve::error_traces() const {
    return problem.resolve_fits.empty() && problem.front_fits.empty() ? 4 : 5;
}

// ---- the cycle loop ---------------------------------------------------------------------------

int32_t timsolve::evolve() {
    traced trace("timsolve::evolve");
    pderec &p = problem;
    FILE *debug = current_context()->debug;
    if (!p.mesh) Thrower::internal_error("Time Run Without Mesh");
    compmesh &m = *p.mesh;
    p.cycle = 0;
    steps = 0;
    p.eqset = 0;
    solution_.limit_logged = 0;
    if (p.select.iterate == 0) p.select.iterate = 500;
    const double start = p.start_time, end = time_limit();
    check_start_before_end(p, start, end);
    dt = p.select.deltat > 0 ? p.select.deltat : (end - start != 0 ? 1e-4 * (end - start) : 1e-4);
    refuse_unsteppable(p, start, end, dt);
    proposal = first_dt = dt;
    for (double &time : t)
        time = start;
    // Every level of the history is sized and linked to the mesh, so that a refinement carries
    // all of them to its new nodes.
    bind_solution(p);
    // Every level of the start is the start's own.
    solution_.history_age.fill(3);
    m.timedep = 1;
    p.nodes = m.NODES;
    p.cells = m.NCELLS;
    for (int32_t k = 1; k <= 4; ++k)
        copy_set(level(k), level(0));
    size_time();
    p.critical_times.sort();
    publish_times();
    operate::set_method(&p);
    eval_errlims(p);
    const double errlim = p.data ? p.data->errlim : 0;
    views_.setup_error(p, errlim, errlim * p.select.overshoot, error_traces());
    views_.setup_convergence(p, errlim * p.select.overshoot, 1);
    views_.restart(p, solution_views::time_plot, 1);
    // Monitors, plots and histories come due at times of their own: all their panes stay in
    // view, or the histories drawn after each plot group would put the plots out of sight.
    views_.display_all(p);
    p.flag1 = p.flag2 = 1;
    if (!p.time_integral_fits.empty() && p.fit_work)
        p.fit_work->time_integrals(time_integral_list(p), t[3], t[3], &level(0), &rates());
    keep_time_extremes(p, level(0), t[3]);
    views_.history_point(p, dvector(), start);
    showplots(t[3], dt, 0, false);
    // An adaptive run takes its first step no further than halfway to the first plot time.
    // The start-up's double step ends no later than that plot time either: it would pass over
    // every plot time before its end, and they would never be drawn.
    if (!p.select.fixdt) {
        eval_errlims(p);
        const double first_gap = next_plot_time(t[3]) - t[3];
        if (first_gap > 0) dt = std::min(dt, first_gap / 2);
        startup();
        dt = std::min(dt, (next_plot_time(t[3]) - t[3]) / 2);
    } else {
        next_plot_time(t[3]);
    }
    proposal = dt;
    // The steps climb from the start-up at TGROWTH until the time error holds them; fixed
    // steps do not climb.
    climbing_ = !p.select.fixdt;
    bool rematrix = true;
    const double growth = p.select.tgrowth > 0 ? p.select.tgrowth : 1.1220184543019633;
    double held_step = 0;
    int32_t since_cut = 0;
    constexpr int32_t held_steps = 20;
    if (p.stop_request.load() <= 102) {
        do {
            ++p.cycle;
            eval_errlims(p);
            p.tr_status();
            // The time levels shift back by one: the step just taken becomes the previous one.
            rotate(*this);
            if (p.select.moving) move_nodes(m.OLDPOS, level(1));
            for (int32_t k = 0; k < 4; ++k)
                t[k] = t[k + 1];
            previous_dt = dt;
            publish_times();
            if (halted_by_condition()) {
                forceplots();
                p.log_elapsed("Halt on User Condition", "\n");
                if (!p.quiet && !silentmode.load())
                    Dialog::infomsg("Halt", "Halt on User Condition");
                return state_solved;
            }
            // A step that would pass the next plot time, or stop short of it by less than a quarter
            // step, ends on it instead, so that no sliver step follows.
            dt = proposal;
            const double plot_time = next_plot_time(t[3]);
            double gap = plot_time - t[3];
            double target = 0;
            bool truncated = false;
            if (1.25 * dt > gap) {
                dt = gap;
                target = plot_time;
                truncated = true;
            }
            // The same for the next critical time; those already passed are dropped.
            dvector &critical = p.critical_times;
            while (critical.length() > 0 && critical[1] <= t[3])
                critical.remove_at(1);
            if (critical.length() > 0 && 1.25 * dt > critical[1] - t[3]) {
                target = critical[1];
                dt = target - t[3];
                gap = dt;
                critical.remove_at(1);
                truncated = true;
            }
            // A step cut to a plot or critical time ends on that time itself: far from 0, t(n)
            // plus the gap can round to a neighbour of it.
            t[4] = truncated ? target : t[3] + dt;
            publish_times();
            if (debug)
                fprintf(debug, "\nCYCLE %d TIME (%g,%g), DT=%g, %d NODES, %d CELLS\n", p.cycle,
                        t[3], t[4], dt, m.NODES, m.NCELLS);
            p.show_elapsed_time(p.lines.elapsed);
            p.tr_status();
            const double tried = dt;
            const double pred = gearstep(dt, rematrix);
            // A step cut short to a plot or critical time says nothing of the step the
            // solution allows.
            step_room = !truncated && std::isfinite(pred) && pred > dt ? pred / dt : 1;
            // The climb from the start-up ends at the first step retried or held near its size
            // by the nodes whose history is their own; a regrid's new nodes do not end it.
            if (!truncated && (dt < 0.75 * tried || !(settled_pred_ > 1.25 * dt)))
                climbing_ = false;
            if (!p.select.fixdt) {
                if (!truncated) {
                    // A step that failed and was retried smaller (at a regrid's new nodes, or
                    // where a law bends) comes back to the step accepted before the failure as
                    // fast as the error allows, rather than climbing back from the retry at
                    // TGROWTH, a tenfold in twenty steps; the step held is forgotten when the
                    // error does not allow it within a few steps.
                    if (dt < 0.75 * tried) {
                        if (held_step <= 0) held_step = std::min(previous_dt, tried);
                        since_cut = 0;
                    }
                    proposal = std::min(growth * proposal, pred);
                    if (held_step > 0) {
                        proposal = std::max(proposal, std::min(pred, held_step));
                        if (pred >= held_step || ++since_cut > held_steps) held_step = 0;
                    }
                } else if (gap > pred) {
                    proposal = pred;
                }
            }
            views_.push_next(p, solution_views::time_plot, 0, dt);
            views_.sync(p, solution_views::time_plot);
            if (!p.time_integral_fits.empty() && p.fit_work)
                p.fit_work->time_integrals(time_integral_list(p), t[3], t[4], &level(0), &rates());
            tmeasure();
            const double counts[2] = {double(live_nodes(m)), double(live_cells(m))};
            views_.push(p, solution_views::node_plot, 2, counts);
            views_.sync(p, solution_views::node_plot);
            p.tr_status();
            log_step();
            invalidate_fits(p, 3, 0);
            keep_time_extremes(p, level(0), t[4]);
            if (p.data) p.data->cell_error.assign(m.MEASURE);
            if (p.histories.length() > 0) views_.history_point(p, dvector(), t[4]);
            showplots(t[4], proposal, p.cycle, false);
            // A linear problem keeps its matrix until a regrid changes the mesh.
            rematrix = nonlinear_;
            if (p.select.regrid && p.stop_request.load() <= 102) {
                if (regrid(p.select.merge != 0 && !truncated)) rematrix = true;
            } else if (p.select.moving) {
                views_.status_grid(p);
            }
        } while (!reached_end(t[4], end, dt) && p.stop_request.load() <= 102);
    }
    dt = proposal;
    p.tr_status();
    return p.stop_request.load() > 0 ? state_stopped : state_solved;
}

bool timsolve::halted_by_condition() {
    pderec &p = problem;
    if (!p.halt_condition || !p.data || !p.mesh) return false;
    validate_all_fits(p, level(0), t[3]);
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[0];
    element &e = tls->elements[0];
    locator &at = tls->locators[0];
    ev.bind_problem(&p);
    ev.time = t[3];
    ev.setup(e, at, *p.mesh);
    int32_t cell = 1;
    while (cell < p.mesh->NCELLS && !(p.mesh->CELLFLAGS[cell] & 1))
        ++cell;
    if (cell <= p.mesh->NCELLS) p.mesh->load_cell(e, cell);
    const double value = ev.value(p.halt_condition);
    // A condition that is not a number cannot say the run may go on.
    return value != 0 || std::isnan(value);
}

bool timsolve::regrid(bool merge) {
    traced trace("timsolve::regrid");
    pderec &p = problem;
    compmesh &m = *p.mesh;
    const double limit = measures_detail::spatial_limit(p);
    const double merge_limit = limit * (p.select.mergerr > 0 ? p.select.mergerr : 0.01);
    if (comprefine::count_splits(m, limit, merge_limit) == 0) return false;
    // A mesh as full as the node limit lets it be splits no more cells, and the steps after it
    // go on above the error limit: said once.
    const int32_t node_limit = p.select.node_limit > 0 ? p.select.node_limit : 40000000;
    if (!solution_.limit_logged && m.at_node_limit()) {
        const int32_t above = comprefine::count_splits(m, limit, 0);
        if (above > 0) {
            cgsolve::log_limit(&p, "NODE LIMIT", node_limit, above);
            solution_.limit_logged = 1;
        }
    }
    const int32_t nodes = m.NODES, cells = m.NCELLS;
    int32_t changed = 0;
    {
        mesh_change_lock hold(p);
        changed = comprefine::refine(m, limit, merge_limit, node_limit, merge ? 1 : 0);
    }
    p.nodes_at_limit = m.at_node_limit() ? 1 : 0;
    if (changed == 0 && nodes == m.NODES && cells == m.NCELLS) return false;
    // In the cells the refinement split or merged, the history is values interpolated from the
    // cells they were, and the new mesh's own solution differs from them by its correction.
    dvector &age = solution_.history_age;
    for (int32_t c = 1; c <= m.NCELLS; ++c) {
        if (!m.cell_live(c) || !(m.CELLFLAGS[c] & (meshbits::split_cell | meshbits::merged_cell)))
            continue;
        for (int32_t k = 1; k <= m.nodes_per_cell; ++k) {
            const int32_t j = m.NODIX(c, k);
            if (j >= 1 && j <= age.length()) age[j] = 0;
        }
    }
    p.nodes = m.NODES;
    p.cells = m.NCELLS;
    FILE *debug = current_context()->debug;
    if (debug && p.select.print_grid) {
        fprintf(debug, "PRGRID=%d DBGRID=%d\n", p.select.print_grid, p.select.debug_mesh);
        level(0).Print(debug, "REGRID UVAR", 10, 12);
    }
    views_.status_grid(p);
    p.tr_status();
    loading::map_matrix(&p, 2);
    size_time();
    invalidate_fits(p, 1, 0);
    views_.invalidate_plotmeshes(p);
    reset_coupling(p);
    ++p.regrids;
    return true;
}

// ---- plot times -------------------------------------------------------------------------------

double timsolve::next_plot_time(double x) {
    pderec &p = problem;
    double result = time_limit();
    plottimevector &records = p.plot_times;
    if (int32_t(list_index.size()) <= records.count)
        list_index.resize(size_t(records.count) + 1, 1);
    for (int32_t r = 1; r <= records.count; ++r) {
        plottimerec &record = records[r];
        if (record.cycle > 0) continue;
        int32_t idx = std::max(list_index[size_t(r)], 1);
        while (idx <= record.times.length() && x >= record.times[idx])
            ++idx;
        list_index[size_t(r)] = idx;
        if (idx <= record.times.length()) result = std::min(result, record.times[idx]);
    }
    return result;
}

void timsolve::showplots(double time, double step, int32_t cycle, bool monitors_only) {
    traced trace("timsolve::showplots");
    pderec &p = problem;
    plottimevector &records = p.plot_times;
    views_.invalidate_ongrids(p);
    const double saved = t[4];
    t[4] = time;
    publish_times();
    // A time is due within a hundredth of a step of it. The distance is compared, not the time
    // plus the margin: far from 0 the margin is below the spacing of the times, and a run that
    // stood on a plot time drew nothing there.
    const double margin = 0.01 * step;
    bool shown = false;
    if (int32_t(list_index.size()) <= records.count)
        list_index.resize(size_t(records.count) + 1, 1);
    if (int32_t(next_cycle.size()) <= records.count)
        next_cycle.resize(size_t(records.count) + 1, 0);
    const bool stopping = p.stop_request.load() > 106;
    auto draw = [&](plottimerec &record) {
        if (record.monitor) {
            views_.show_monitors(p, record.plots, 0);
            return;
        }
        views_.show_plots(p, record.plots);
        views_.do_exports(p, record.exports);
    };
    for (int32_t r = 1; r <= records.count; ++r) {
        plottimerec &record = records[r];
        if (record.cycle > 0) {
            if (record.monitor && monitors_only) {
                views_.show_monitors(p, record.plots, 0);
                continue;
            }
            if (cycle >= next_cycle[size_t(r)] || stopping) {
                draw(record);
                next_cycle[size_t(r)] += record.cycle;
                shown = true;
            }
            continue;
        }
        int32_t &idx = list_index[size_t(r)];
        idx = std::max(idx, 1);
        if (idx > record.times.length()) continue;
        if (record.monitor && monitors_only) {
            views_.show_monitors(p, record.plots, 0);
            continue;
        }
        if (record.times[idx] - time < margin || stopping) {
            draw(record);
            ++idx;
            shown = true;
        }
    }
    if (shown && p.select.autohist) views_.show_monitors(p, p.histories, 0);
    t[4] = saved;
    publish_times();
}

void timsolve::forceplots() {
    pderec &p = problem;
    for (int32_t r = 1; r <= p.plot_times.count; ++r) {
        plottimerec &record = p.plot_times[r];
        if (record.monitor) continue;
        views_.show_plots(p, record.plots);
        views_.do_exports(p, record.exports);
    }
}

// ---- run vectors, error figures, the log ----------------------------------------------------

void timsolve::size_time() {
    traced trace("timsolve::size_time");
    pderec &p = problem;
    compmesh &m = *p.mesh;
    const int32_t blocks = p.field_vars + p.global_vars;
    const int32_t nodes = m.NODES, room = std::max(m.node_capacity, nodes);
    auto size_set = [&](dvector2 &set) {
        if (set.count() != blocks) set.Resize(blocks, blocks);
        for (int32_t v = 1; v <= blocks; ++v) {
            dvector &item = set[v];
            if (v <= p.field_vars) {
                if (item.length() != nodes || item.capacity() < room) item.resize(nodes, room);
            } else if (item.length() != 1) {
                item.resize(1, std::max(1, item.capacity()));
            }
        }
    };
    for (int32_t k = 0; k <= 4; ++k)
        size_set(level(k));
    size_set(rates());
    systemrec &s = system_of(p);
    const int32_t total = s.total_unknowns;
    const int32_t capacity = std::max(room, total);
    for (dvector *vector : {&s.rhs, &dx, &s.residual, &s.time_residual})
        if (vector->length() != total || vector->capacity() < capacity)
            vector->resize(total, capacity);
}

void timsolve::tmeasure() {
    traced trace("timsolve::tmeasure");
    pderec &p = problem;
    // What the spatial error weighs the time terms by while the step is held short of what
    // its time error allows: the room and the rate of change of each variable.
    {
        measurerec &rec = measures_of(p);
        rec.time_room = climbing_ ? HUGE_VAL : step_room;
        const int32_t fields = p.field_vars;
        if (rec.time_rates.length() != fields) rec.time_rates.resize(fields, fields);
        rec.time_rates.fill(0);
        dvector2 &u = rates();
        for (int32_t v = 1; v <= fields && v <= u.count(); ++v) {
            if (!measures_detail::time_dependent(p, v)) continue;
            const dvector &d = u[v];
            for (int32_t i = 1; i <= d.length(); ++i)
                rec.time_rates[v] = std::max(rec.time_rates[v], std::fabs(d[i]));
        }
    }
    p.rms_error = measures::measure_zgalerkin(&p, level(0), 1.0, false);
    // A step whose solution overflowed measures no error at all: the run would log NaN step
    // after step and end as a success.
    if (!std::isfinite(p.rms_error)) {
        char text[128];
        snprintf(text, sizeof text, "The spatial error is not finite at step %d.", p.cycle);
        Thrower::run_halted(text);
    }
    if (!p.front_fits.empty()) front_error = measures::map_fronts(&p);
    if (!p.resolve_fits.empty()) resolve_error = measures::resolve(&p, t[4]);
    p.max_error = measures::max_measure(&p, *p.mesh);
    p.resolve_error = std::max(resolve_error, front_error);
    const double values[5] = {p.max_error, p.rms_error, p.max_terror, p.rms_terror,
                              p.resolve_error};
    views_.push(p, solution_views::error_plot, 5, values);
}

void timsolve::log_step() {
    pderec &p = problem;
    const compmesh *m = p.mesh.get();
    char head[64], mesh_text[96], tail[64];
    snprintf(head, sizeof head, "Step %d Time=", p.cycle);
    snprintf(mesh_text, sizeof mesh_text, " Nodes=%d Cells=%d RMS ERR=", m ? live_nodes(*m) : 0,
             m ? live_cells(*m) : 0);
    snprintf(tail, sizeof tail, " MEM=%d\n", int32_t(current_context()->bytes_in_use / 1024));
    const std::string line = head + step_time_text(t[4], t[3]) + " Dt=" + number_text(dt) +
                             mesh_text + number_text(p.rms_error) +
                             " MAX ERR=" + number_text(p.max_error) +
                             " TIME ERR=" + number_text(p.rms_terror) + tail;
    p.log_elapsed(line.c_str(), nullptr);
}
