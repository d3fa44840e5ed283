// Step-size control: the error of a step, its retries, the start-up and the halt threshold.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "baselib/functions/specialfun.h"
#include "baselib/geometry/dplane.h"
#include "baselib/geometry/normaccum.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/formulation/formulas.h"
#include "fem/fitting/fitsolver.h"
#include "fem/measures/measures.h"
#include "fem/measures/measures_detail.h"
#include "fem/solution/solutionrec.h"
#include "fem/solution/solutionviews.h"
#include "fem/solution/timsolve.h"
#include "fem/solution/timsolve_detail.h"
#include "fem/structure/loading.h"
#include "mesh/model/compmesh.h"
#include "mesh/model/coremesh3.h"
#include "mesh/refinement/comprefine.h"
#include "problem/pderec.h"

using namespace timsolve_detail;
using measures_detail::mesh_coordinate;
using measures_detail::time_dependent;

namespace timsolve_detail {

void copy_set(dvector2 &to, const dvector2 &from) {
    const int32_t blocks = from.count();
    if (to.count() != blocks) to.Resize(blocks, blocks);
    for (int32_t v = 1; v <= blocks; ++v) {
        const dvector &a = from[v];
        dvector &b = to[v];
        const int32_t n = a.length();
        // The capacity stays: the mesh grows linked vectors in place.
        if (b.length() != n) b.resize(n, std::max(n, b.capacity()));
        for (int32_t j = 1; j <= n; ++j)
            b[j] = a[j];
    }
}

bool all_finite(const dvector2 &set) {
    for (int32_t v = 1; v <= set.count(); ++v)
        for (double x : set[v])
            if (!std::isfinite(x)) return false;
    return true;
}

void show_real(pderec &p, int32_t line, double value) {
    if (line <= 0) return;
    char text[32];
    snprintf(text, sizeof text, "%g", value);
    p.report_text(line, text);
}

void reset_coupling(pderec &p) {
    if (!p.mesh) return;
    measurerec &rec = measures_of(p);
    rec.coupling.create(0, 0, 0, 0);
    measures_detail::fit_coupling(rec, p.mesh->NCELLS, p.field_vars);
}

nvector time_integral_list(const pderec &p) {
    nvector list;
    list.create(0, int32_t(p.time_integral_fits.size()) + 1);
    for (int32_t k : p.time_integral_fits)
        list.append(int16_t(k));
    return list;
}

} // namespace timsolve_detail

namespace {

// The error order of the estimate by OPTION.
int32_t error_order(const pderec &p, int32_t order, int32_t steps) {
    if (p.select.option == 3) return std::min(order, steps);
    if (p.select.option == 4) return std::min(order, steps) + 1;
    return std::min(steps + 1, 3);
}

int32_t torder(const pderec &p) {
    return std::clamp(p.select.torder > 0 ? p.select.torder : 2, 1, 3);
}

// Halts a run whose step control asks for less than the least step at the time: the same step
// again would fail again, without end.
[[noreturn]] void halt_at_least_step(double time) {
    char text[200];
    snprintf(text, sizeof text,
             "Timestep has fallen below halt threshold!\nA time near %g takes no step smaller "
             "than %g.",
             time, least_step(time));
    Thrower::run_halted(text);
}

} // namespace

// ---- one step with its retries -------------------------------------------------------------

double timsolve::gearstep(double dt_in, bool rematrix) {
    traced trace("timsolve::gearstep");
    pderec &p = problem;
    FILE *debug = current_context()->debug;
    const double limit = terrlim(p);
    const double tol = limit * p.select.overshoot;
    dt = dt_in;
    int32_t retries = 0;
    int32_t report_line = 0;
    double f = dt;
    for (;;) {
        // The step is one the times can take: no less than the least step at t(n), and the
        // difference of the two times, which far from 0 is a whole number of their spacings.
        t[4] = t[3] + std::max(dt, least_step(t[3]));
        dt = t[4] - t[3];
        publish_times();
        f = dt;
        if (retries > 0) {
            if (report_line == 0) report_line = p.report("STEP FAILED. RETRY", "");
            if (debug) fprintf(debug, "Step Failed - Retry at DT=%g\n", dt);
            log_retry();
            if (p.select.moving && p.mesh) move_nodes(p.mesh->POS, level(1));
        }
        p.show_elapsed_time(p.lines.elapsed);
        show_real(p, p.lines.timestep, dt);
        check_halt_dt();
        // A forward sequence starts each solve from values extrapolated in time.
        if (p.select.forward_sequence) guess_u(level(0), t[4], std::min(steps, torder(p)));
        const int32_t order = std::min(steps + 1, torder(p));
        const double r = singlestep(order, tol, rematrix, !p.select.forward_sequence);
        // A halt request ends the step at once.
        if (p.stop_request.load() > 102) return dt_in;
        // A step whose correction or values are not numbers has no error estimate: it fails
        // whatever the norm says.
        const bool finite = std::isfinite(r) && all_finite(level(0));
        // With a fixed time step there is no retry: a failed solve halts the run, and a large
        // correction of a solve that converged only warns.
        if (p.select.fixdt) {
            check_dt(std::min(steps + 1, 3), finite ? r : 0);
            // Going on from the values of a failed solve would only spread them.
            if (solve_failed || !finite) Thrower::run_halted("Solver Failed to Converge!");
            if (r > 1)
                p.pause_quit(
                    "Step error is very large.\nContinuing may produce\nInaccurate results.", true);
            break;
        }
        // Accept the step unless the next predicted step falls below 0.7 of this one.
        const double pred = finite ? check_dt(error_order(p, order, steps), r) : 0;
        if (!finite || !(pred >= 0.7 * dt)) {
            if (!finite) {
                // The next attempt starts again from the last accepted values.
                copy_set(level(0), level(1));
                if (debug) fprintf(debug, "Step Not A Number - Retry\n");
            }
            const double failed_step = dt;
            dt = finite ? std::max(pred, 0.1 * dt) : 0.1 * dt;
            if (!(std::max(dt, least_step(t[3])) < failed_step)) halt_at_least_step(t[3]);
            ++retries;
            continue;
        }
        if (retries == 0) f = pred < 0.95 * dt_in || pred > 1.25 * dt_in ? pred : dt_in;
        if (p.step_limit > 0) f = std::min(f, p.step_limit);
        break;
    }
    ++steps;
    for (double &a : solution_.history_age)
        a = std::min(a + 1, 3.0);
    if (report_line != 0) p.clear_reports(report_line);
    return f;
}

double timsolve::check_dt(int32_t k, double r) {
    traced trace("timsolve::check_dt");
    pderec &p = problem;
    FILE *debug = current_context()->debug;
    const double limit = terrlim(p);
    normaccum accum(measures_detail::norm_power(p));
    // The coefficients through the last time levels; repeated times lower the order.
    const double h = t[4] - t[3];
    double c2 = 0, c1 = 0, c0 = 0, c = 0;
    if (k > 2) {
        const double T2 = t[1], T1 = t[2], T0 = t[3], T = t[4];
        if (T1 == T2 || T0 == T2 || T0 == T1 || T == T1) {
            k = 2; // no parabola through repeated times
        } else {
            c2 = -h * h / ((T1 - T2) * (T0 - T2));
            c1 = h * h * (T - T2) / ((T1 - T2) * (T0 - T1) * (T - T1));
            c0 = -h * (T - T2) / ((T0 - T2) * (T0 - T1));
            c = h / (T - T1);
        }
    }
    p.max_terror = 0;
    p.terr_where[0] = p.terr_where[1] = 0;
    // The RMS time error of each variable.
    const int32_t blocks = p.field_vars + p.global_vars;
    if (rms_terrors.length() != blocks) rms_terrors.resize(blocks, blocks);
    double m1 = 0;
    bool finite = true;
    dvector2 &u = level(0), &un = level(1), &un1 = level(2), &un2 = level(3);
    // The same error over the nodes whose history levels, as far back as the estimate reads
    // them, are their own and not values a regrid interpolated.
    const dvector &age = solution_.history_age;
    const double own = k <= 2 ? 1 : 3;
    normaccum settled(measures_detail::norm_power(p));
    double settled_m1 = 0, settled_max = 0;
    for (int32_t v = 1; v <= blocks && v <= u.count(); ++v) {
        const double s = 1.0 / measures::range_of(p, v);
        accum.reset();
        settled.reset();
        const bool by_node = v <= p.field_vars && age.length() == u[v].length();
        const bool measured = time_dependent(p, v) || mesh_coordinate(p, v) || p.select.check_ss;
        const bool steady_check = !measured && p.select.ss_timecheck;
        rms_terrors[v] = 0;
        if (!measured && !steady_check) continue;
        const double factor = steady_check ? s * limit / p.select.changelim : s;
        for (int32_t j = 1; j <= u[v].length(); ++j) {
            double e;
            if (k <= 2 || steady_check)
                e = (u[v][j] - un[v][j]) * factor;
            else
                e = (c2 * un2[v][j] + c1 * un1[v][j] + c0 * un[v][j] + c * u[v][j]) * 0.5 * s;
            finite = finite && std::isfinite(e);
            accum.add(e);
            p.terr_mark(e, j, v);
            if (!by_node || age[j] >= own) {
                settled.add(e);
                settled_max = std::max(settled_max, std::fabs(e));
            }
        }
        rms_terrors[v] = accum.norm();
        m1 = std::max(m1, rms_terrors[v]);
        settled_m1 = std::max(settled_m1, settled.norm());
    }
    // The largest RMS error, or a tenth of the largest nodal error where that is more.
    double m = std::max(p.max_terror / 10, m1);
    double settled_m = std::max(settled_max / 10, settled_m1);
    // On a moving mesh, cells changing size too fast count as time error too.
    if (p.select.moving && p.mesh) {
        int32_t cell = 0;
        const double g = cell_change(p.mesh->OLDPOS, p.mesh->POS, cell);
        m = std::max(g * limit / p.select.sizechange, m);
        settled_m = std::max(g * limit / p.select.sizechange, settled_m);
        if (debug) {
            const dpoint3 at = cell > 0 ? p.mesh->cell_centre(cell, p.mesh->basis) : dpoint3{};
            fprintf(debug, "Volume Change=%g (%g,%g,%g)\n", g, at.x, at.y, at.z);
        }
    }
    if (debug) rms_terrors.print(debug, "RMS Time Errors", 6, 8);
    double err = std::max(r * limit, m);
    if (!finite || !std::isfinite(r)) err = NAN;
    p.rms_terror = m;
    // An error that is not a number predicts no step (NaN): the caller retries.
    const int32_t q = p.select.tpower == 2 ? 2 : p.select.tpower == 3 ? 3 : 4;
    auto predict = [&](double error) {
        if (std::isnan(error)) return double(NAN);
        if (!(error > 0)) return 1.3 * dt;
        const double ratio = limit / error;
        return dt * (q == 2   ? std::sqrt(ratio)
                     : q == 3 ? std::cbrt(ratio)
                              : std::sqrt(std::sqrt(ratio)));
    };
    const double pred = predict(err);
    settled_pred_ = std::isnan(err) ? err : predict(std::max(r * limit, settled_m));
    const int32_t node = p.terr_where[0], variable = p.terr_where[1];
    if (node > 0 && debug && p.mesh && node <= p.mesh->NODES) {
        const dpoint3 &at = p.mesh->POS[node];
        fprintf(debug, "Max Time Err=%g Var %d at Node %d (%g,%g,%g)\n", p.max_terror, variable,
                node, at.x, at.y, at.z);
    }
    return pred;
}

// ---- the first two steps
// -------------------------------------------------------------------------

void timsolve::startup() {
    traced trace("timsolve::startup");
    pderec &p = problem;
    FILE *debug = current_context()->debug;
    const double limit = terrlim(p);
    const double tol = limit * p.select.overshoot;
    // Every history level starts from the initial values.
    copy_set(level(3), level(0));
    copy_set(level(2), level(0));
    copy_set(level(1), level(0));
    if (p.mesh) move_nodes(p.mesh->OLDPOS, level(1));
    t[2] = t[3];
    previous_dt = dt;
    reset_coupling(p);
    views_.restart(p, solution_views::time_plot, 1);
    views_.restart(p, solution_views::error_plot, error_traces());
    int32_t report_line = 0;
    bool failed = false;
    step_room = 1;
    dvector2 &Ub = level(4);
    const int32_t blocks = p.field_vars + p.global_vars;
    for (;;) {
        p.cycle = 1;
        // The half steps are steps the times can take (see gearstep), and the double step ends
        // where the second half step does: far from 0, t(n) + 2 dt may round elsewhere.
        t[3] = t[2];
        const double middle = t[3] + std::max(dt, least_step(t[3]));
        dt = middle - t[3];
        const double far_end = middle + dt;
        previous_dt = dt;
        proposal = dt;
        t[4] = middle;
        publish_times();
        p.tr_status();
        views_.push_next(p, solution_views::time_plot, 0, dt);
        views_.sync(p, solution_views::time_plot);
        if (failed) {
            if (report_line == 0) report_line = p.report("STEP FAILED. RETRY", "");
            if (debug) fprintf(debug, "STEP FAILED. RETRY\n");
            log_retry();
            copy_set(level(0), level(2));
            copy_set(level(1), level(2));
            if (p.select.moving && p.mesh) move_nodes(p.mesh->POS, level(0));
        }
        check_halt_dt();
        // One step of twice the size.
        t[4] = far_end;
        dt = t[4] - t[3];
        publish_times();
        show_real(p, p.lines.time, t[4]);
        show_real(p, p.lines.timestep, previous_dt);
        singlestep(1, tol, true, false);
        if (p.stop_request.load() > 102) return;
        if (p.select.moving && p.mesh) move_nodes(p.mesh->POS, level(1));
        copy_set(Ub, level(0));
        // The first half step, from the midpoint of the two.
        t[3] = t[2];
        dt = previous_dt;
        t[4] = middle;
        publish_times();
        show_real(p, p.lines.time, t[4]);
        for (int32_t v = 1; v <= blocks; ++v) {
            dvector &u = level(0)[v];
            const dvector &a = level(1)[v], &b = Ub[v];
            for (int32_t j = 1; j <= u.length(); ++j)
                u[j] = (a[j] + b[j]) / 2;
            rates()[v].fill(0);
        }
        singlestep(1, tol, false, false);
        if (p.stop_request.load() > 102) return;
        if (p.select.moving && p.mesh) move_nodes(p.mesh->POS, level(0));
        copy_set(level(1), level(0));
        // The second half step.
        t[3] = t[4];
        t[4] = far_end;
        dt = t[4] - t[3];
        publish_times();
        show_real(p, p.lines.time, t[4]);
        p.cycle = 2;
        copy_set(level(0), Ub);
        singlestep(1, tol, nonlinear_, true);
        if (p.select.busymon) showplots(t[4], dt, 2, true);
        if (p.stop_request.load() > 102) return;
        // The two half steps against the double step.
        double sum = 0, largest = 0;
        int32_t counted = 0;
        for (int32_t v = 1; v <= blocks; ++v) {
            if (!time_dependent(p, v)) continue;
            const double s = 1.0 / measures::range_of(p, v);
            const dvector &a = Ub[v], &b = level(0)[v];
            double squares = 0;
            for (int32_t j = 1; j <= b.length(); ++j) {
                const double d = (a[j] - b[j]) * s;
                squares += d * d;
                largest = std::max(largest, d * d);
            }
            sum += b.length() > 0 ? squares / b.length() : 0;
            ++counted;
        }
        double err = counted > 0 ? std::sqrt(sum / counted) : 0;
        if (p.select.moving && p.mesh) {
            int32_t cell = 0;
            err = std::max(4 * cell_change(p.mesh->OLDPOS, p.mesh->POS, cell) * limit /
                               p.select.sizechange,
                           err);
        }
        const bool finite = std::isfinite(err) && all_finite(level(0));
        p.rms_terror = err;
        p.max_terror = largest;
        // A failed estimate, or one that calls for less than half the step, starts over.
        if (!finite || err > 0) {
            const double pred = finite ? std::min(1e300, dt * std::sqrt(limit / err)) : 0;
            step_room = finite && pred > dt ? pred / dt : 1;
            if (!finite || 0.5 * dt > pred) {
                const double failed_step = dt;
                dt = pred >= 0.1 * dt ? 0.5 * dt : 0.1 * dt;
                if (!(std::max(dt, least_step(t[2])) < failed_step)) halt_at_least_step(t[2]);
                show_real(p, p.lines.error3, err);
                show_real(p, p.lines.error4, largest);
                const double values[5] = {0, 0, largest, err, 0};
                views_.push(p, solution_views::error_plot, 5, values);
                failed = true;
                continue;
            }
        }
        break;
    }
    tmeasure();
    copy_set(level(4), level(2));
    p.cycle = 2;
    steps = 2;
    // Both accepted states of the start-up, the first half step and the second, feed the time
    // integrals and extremes. A moving mesh stands where each state put it: read at the second
    // state's places, the first half step's volume was the second's, and every integral over
    // the mesh gained half a step's change times the step, twice.
    auto stand_at = [&](int32_t k) {
        if (!p.select.moving || !p.mesh) return;
        move_nodes(p.mesh->POS, level(k));
        invalidate_fits(p, 3, 0);
    };
    if (!p.time_integral_fits.empty() && p.fit_work) {
        const nvector list = time_integral_list(p);
        stand_at(1);
        p.fit_work->time_integrals(list, t[2], t[3], &level(1), &rates());
        stand_at(0);
        p.fit_work->time_integrals(list, t[3], t[4], &level(0), &rates());
    }
    p.tr_status();
    log_step();
    invalidate_fits(p, 3, 0);
    stand_at(1);
    keep_time_extremes(p, level(1), t[3]);
    stand_at(0);
    keep_time_extremes(p, level(0), t[4]);
    if (p.histories.length() > 0) {
        if (p.select.moving && p.mesh) {
            move_nodes(p.mesh->POS, level(0));
            invalidate_fits(p, 3, 0);
        }
        views_.history_point(p, dvector(), t[4]);
    }
    showplots(t[4], dt, 2, false);
    if (p.select.regrid && p.stop_request.load() <= 102) regrid(p.select.merge != 0);
    if (p.mesh) {
        const double counts[2] = {double(p.mesh->NODES - p.mesh->dead_nodes),
                                  double(p.mesh->NCELLS - p.mesh->dead_cells)};
        views_.push(p, solution_views::node_plot, 2, counts);
        views_.sync(p, solution_views::node_plot);
    }
    if (report_line != 0) p.clear_reports(report_line);
}

void timsolve::check_halt_dt() {
    pderec &p = problem;
    if (p.halt_step > 0) {
        if (!(dt >= p.halt_step)) Thrower::run_halted("Timestep has fallen below halt threshold!");
        return;
    }
    if (!(dt >= halt_ratio * first_dt))
        Thrower::run_halted("Timestep has fallen below halt threshold!\nYou may have a temporal "
                            "discontinuity in parameters\n(see Help|TechNotes|Avoid "
                            "Discontinuities)\nor you may simply need a smaller BY clause\nin the "
                            "TIME section.");
}

double timsolve::cell_change(const dpoint3vector &X, const dpoint3vector &Y, int32_t &cell) {
    traced trace("timsolve::cell_change");
    cell = 0;
    compmesh *m = problem.mesh.get();
    if (!m) return 0;
    const int32_t selector = m->basis;
    if (selector < basisfun::lin2 || selector > basisfun::tet20) return 0;
    const int32_t per_cell = m->nodes_per_cell;
    double largest = 0;
    dpoint3 x[11], y[11];
    for (int32_t c = 1; c <= m->NCELLS; ++c) {
        if (!(m->CELLFLAGS[c] & 1)) continue;
        bool placed = true;
        for (int32_t k = 1; k <= per_cell && k <= 10; ++k) {
            const int32_t n = m->NODIX(c, k);
            if (n < 1 || n > X.length() || n > Y.length()) {
                placed = false;
                break;
            }
            x[k] = X[n];
            y[k] = Y[n];
        }
        if (!placed) continue;
        if (selector == basisfun::tri9) {
            // The cubic serendipity triangle has no centre node: complete one.
            auto centre = [](const dpoint3 *q) {
                dpoint3 sides{}, corners{};
                for (int32_t k = 4; k <= 9; ++k) {
                    sides.x += q[k].x;
                    sides.y += q[k].y;
                    sides.z += q[k].z;
                }
                for (int32_t k = 1; k <= 3; ++k) {
                    corners.x += q[k].x;
                    corners.y += q[k].y;
                    corners.z += q[k].z;
                }
                return dpoint3{0.25 * sides.x - corners.x / 6, 0.25 * sides.y - corners.y / 6,
                               0.25 * sides.z - corners.z / 6};
            };
            x[10] = centre(x);
            y[10] = centre(y);
        }
        double value = 0;
        for (int32_t r = 1; r <= basisfun::basis_subcells[selector]; ++r) {
            const uint8_t *nodes = basisfun::basis_subcell_nodes[selector][r];
            double change = 0;
            if (selector <= basisfun::lin4) {
                const double rho =
                    (y[nodes[2]].x - y[nodes[1]].x) / (x[nodes[2]].x - x[nodes[1]].x);
                change = rho < 0 ? 3 : std::fabs(1 - rho);
            } else if (selector <= basisfun::tri10) {
                auto flat = [](const dpoint3 &q) { return dpoint{q.x, q.y}; };
                double rho =
                    triangle_area2(flat(y[nodes[1]]), flat(y[nodes[2]]), flat(y[nodes[3]])) /
                    triangle_area2(flat(x[nodes[1]]), flat(x[nodes[2]]), flat(x[nodes[3]]));
                if (rho < 0) rho = 4;
                change = std::fabs(1 - std::sqrt(rho));
            } else {
                double rho = tet_volume(y[nodes[1]], y[nodes[2]], y[nodes[3]], y[nodes[4]]) /
                             tet_volume(x[nodes[1]], x[nodes[2]], x[nodes[3]], x[nodes[4]]);
                if (!(rho >= 0)) rho = 4;
                change = std::fabs(1 - std::cbrt(rho));
            }
            value = std::max(value, change);
        }
        if (value >= largest) {
            largest = value;
            cell = c;
        }
    }
    return largest;
}

void timsolve::log_retry() {
    pderec &p = problem;
    bstring text;
    text.from_double(dt);
    p.log_elapsed("STEP FAILED. RETRY at Dt=",
                  (std::string(text.text ? text.text : "") + "\n").c_str());
}
