// Variable ranges, the coupling measure on the worker pool, the residual norm and the largest
// cell error.
#include "fem/measures/measures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "baselib/containers/bmatrix.h"
#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"
#include "baselib/geometry/normaccum.h"
#include "baselib/runtime/numutil.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/datetime.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "fem/assembly/operate_detail.h"
#include "fem/measures/measurerec.h"
#include "fem/measures/measures_detail.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;
using namespace measures_detail;

// ---- shared settings ------------------------------------------------------------------------

namespace measures_detail {

int32_t norm_power(const pderec &p) {
    const int32_t selector = p.select.enorm > 0 ? p.select.enorm : 4;
    // Beyond 2^16 normaccum refuses the power; keep the shift itself in range.
    return int32_t(power2(uint16_t(std::min(selector, 30))));
}

double spatial_limit(const pderec &p) {
    const problemdata *d = p.data;
    if (!d) return 0.002;
    if (d->xerrlim > 0) return d->xerrlim;
    if (d->errlim > 0) return d->errlim;
    return d->default_errlim;
}

uint8_t error_selector(const compmesh &m) {
    // linerr 11, trierr 12, teterr 13, linerr2 14, trierr3 15, teterr4 16
    const int32_t order = basisfun::basis_order[basisfun::checked(m.basis)];
    switch (m.dimension) {
    case 1:
        return 14;
    case 2:
        return order <= 1 ? 15 : 12;
    case 3:
        return order <= 1 ? 16 : 13;
    default:
        return 0;
    }
}

namespace {

bool same_shape(const dtensor &a, const dtensor &b) {
    return a.count == b.count && a.rows == b.rows && a.data.cols() == b.data.cols();
}

// The parts of the coupling's slices first + 1..count: all of the slice in its space part.
void fill_parts(measurerec &rec, int32_t first) {
    const dtensor &t = rec.coupling;
    const int32_t n = t.rows;
    for (int32_t c = first + 1; c <= t.count; ++c)
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t k = 1; k <= n; ++k) {
                rec.space_squares(c, i, k) = t(c, i, k) * t(c, i, k);
                rec.time_squares(c, i, k) = 0;
            }
}

} // namespace

void fit_coupling(measurerec &rec, int32_t cells, int32_t fields) {
    dtensor &t = rec.coupling;
    const int32_t n = fields > 0 ? fields : 1;
    const bool mirrored = same_shape(rec.space_squares, t) && same_shape(rec.time_squares, t);
    if (t.rows != n || t.data.cols() != n) {
        t.create(cells, n, n, cells);
        t.set_identity();
    } else if (t.count < cells) {
        const int32_t had = t.count;
        // Room for a quarter more, so that each refinement pass does not copy the tensor again.
        t.resize(cells, n, n, cells + cells / 4);
        for (int32_t c = had + 1; c <= cells; ++c)
            for (int32_t i = 1; i <= n; ++i)
                for (int32_t k = 1; k <= n; ++k)
                    t(c, i, k) = i == k ? 1.0 : 0.0;
        if (mirrored) {
            for (dtensor *part : {&rec.space_squares, &rec.time_squares})
                part->resize(cells, n, n, cells + cells / 4);
            fill_parts(rec, had);
            return;
        }
    } else if (mirrored) {
        return;
    }
    for (dtensor *part : {&rec.space_squares, &rec.time_squares})
        part->create(t.count, n, n, t.count);
    fill_parts(rec, 0);
}

void weigh_coupling(pderec &p) {
    measurerec &rec = measures_of(p);
    const double w0 = system_of(p).time_weights[0];
    if (w0 == rec.time_weight) return;
    dvector weights;
    weights.create(rec.coupling.rows, rec.coupling.rows);
    weights.fill(w0);
    if (weigh_coupling(rec, weights)) rec.time_weight = w0;
}

bool weigh_coupling(measurerec &rec, const dvector &weights) {
    dtensor &t = rec.coupling;
    if (!same_shape(rec.space_squares, t) || !same_shape(rec.time_squares, t) ||
        weights.length() < t.rows)
        return false;
    for (int32_t c = 1; c <= t.count; ++c)
        for (int32_t i = 1; i <= t.rows; ++i)
            for (int32_t k = 1; k <= t.rows; ++k)
                t(c, i, k) = std::sqrt(rec.space_squares(c, i, k) +
                                       weights[k] * weights[k] * rec.time_squares(c, i, k));
    // No single weight stands for all the columns now.
    rec.time_weight = -1;
    return true;
}

bool mesh_coordinate(const pderec &p, int32_t v) {
    const formulas *f = p.formulation;
    return f && v >= 1 && v < f->facts.variable_slots && f->facts.variables[v].mesh_coordinate;
}

bool time_dependent(pderec &p, int32_t v) {
    const measurerec *rec = p.measures.get();
    return rec && v >= 1 && v < int32_t(rec->variables.size()) &&
           rec->variables[size_t(v)].time_derivative;
}

} // namespace measures_detail

// ---- ranges -----------------------------------------------------------------------------------

namespace {

// The part of a field variable's scale below which its values are round-off: well below any
// answer that the other fields drive, well above what rounding leaves of an answer that is
// exactly 0 (1e-14 of the scale on the meshes of a plane under shear).
constexpr double round_off = 1e-10;

// Per field variable j, the size its values would have to reach to matter beside the other
// field variables, 0 where nothing can be said. Two scales must both find it negligible, each
// guarding against the other's blind spot: the largest |value| of the other fields, which a
// field in other units (a stress in pascals beside a displacement in metres) can dwarf; and
// that size passed through j's equation, the sum over k != j of the coupling of equation j to
// variable k over its coupling to j itself, times the largest |value| of k, which an equation
// that holds its own variable only weakly (a penalty) inflates. The coupling is known once the
// matrix has been assembled.
std::vector<double> negligible_sizes(pderec &p, const measurerec &rec) {
    const int32_t fields = p.field_vars;
    std::vector<double> scale(size_t(fields > 0 ? fields : 0) + 1, 0.0);
    const dtensor &coupling = rec.coupling;
    if (fields < 2 || !p.mesh || coupling.rows != fields || coupling.data.cols() != fields)
        return scale;
    const compmesh &m = *p.mesh;
    std::vector<double> sums(size_t(fields) * size_t(fields), 0.0);
    auto total = [&](int32_t j, int32_t k) -> double & {
        return sums[size_t(j - 1) * size_t(fields) + size_t(k - 1)];
    };
    const int32_t cells = std::min(coupling.count, m.NCELLS);
    for (int32_t c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        for (int32_t j = 1; j <= fields; ++j)
            for (int32_t k = 1; k <= fields; ++k)
                total(j, k) += coupling(c, j, k);
    }
    auto size_of = [&](int32_t k) {
        const variable_range &v = rec.variables[size_t(k)];
        return std::max(std::fabs(v.minimum), std::fabs(v.maximum));
    };
    for (int32_t j = 1; j <= fields; ++j) {
        if (!(total(j, j) > 0) || mesh_coordinate(p, j)) continue;
        double largest = 0, driven = 0;
        for (int32_t k = 1; k <= fields; ++k) {
            if (k == j || mesh_coordinate(p, k)) continue;
            largest = std::max(largest, size_of(k));
            driven += total(j, k) / total(j, j) * size_of(k);
        }
        const double size = round_off * std::min(largest, driven);
        if (std::isfinite(size)) scale[size_t(j)] = size;
    }
    return scale;
}

} // namespace

void measures::get_range(pderec *problem, const dvector2 &solution) {
    traced trace("measures::get_range");
    pderec &p = *problem;
    measurerec &rec = measures_of(p);
    const int32_t variables = p.field_vars + p.global_vars;
    rec.size_variables(variables);
    const double limit = spatial_limit(p);
    for (int32_t j = 1; j <= variables; ++j) {
        variable_range &v = rec.variable(j);
        const dvector *values = j <= solution.count() ? &solution[j] : nullptr;
        // A field variable's spread over the nodes; a global variable's size, or its threshold.
        if (j <= p.field_vars) {
            if (values && values->length() > 0) {
                v.mean = values->mean_abs();
                auto [low, high] = values->minmax();
                v.minimum = low;
                v.maximum = high;
            } else {
                v.mean = v.minimum = v.maximum = 0;
            }
        } else {
            const double u = values && values->length() > 0 ? std::fabs((*values)[1]) : 0;
            v.mean = u;
            v.minimum = 0;
            v.maximum = v.threshold > 0 ? std::fabs(v.threshold) : u;
        }
    }
    const std::vector<double> negligible = negligible_sizes(p, rec);
    for (int32_t j = 1; j <= variables; ++j) {
        variable_range &v = rec.variable(j);
        // The spread of the values, never below the threshold.
        double range = std::max(v.threshold, v.maximum - v.minimum);
        // A variable whose answer is 0 comes out of the solves as round-off, whose spread
        // would make every estimate of its error huge, and the mesh would refine for ever:
        // next to what its coupled fields drive, it is measured as a variable that is zero.
        // Its values are not all 0, so a time-dependent one needs no threshold for it.
        if (j <= p.field_vars && v.threshold <= 0) {
            const double size = negligible[size_t(j)];
            if (range <= size && v.mean <= size && (range > 0 || v.mean > 0)) {
                v.range = 1.0;
                continue;
            }
        }
        // A constant variable measures against a tenth of its size; a time-dependent one that is
        // zero everywhere has no scale at all, so the user must give one.
        if (range == 0) {
            if (v.mean > 0) {
                range = 0.1 * v.mean;
            } else if (v.time_derivative) {
                const char *message =
                    "Variable has unknown range\nProvide a Threshold clause ()\nto quantify "
                    "error estimates.";
                if (v.where.file) Thrower::parse_error(v.where, message);
                Thrower::parse_error_unplaced(message);
            }
        }
        // Keep the range at least limit x mean, so that a nearly constant variable does not magnify
        // rounding into error.
        if (limit * v.mean > range) range = limit * v.mean;
        // A variable zero everywhere is measured in absolute terms.
        if (range == 0) range = 1.0;
        v.range = range;
    }
}

namespace {

const variable_range *measured(const pderec &p, int32_t v) {
    const measurerec *rec = p.measures.get();
    if (!rec || v < 1 || v >= int32_t(rec->variables.size())) return nullptr;
    return &rec->variables[size_t(v)];
}

double positive_or_one(double value) {
    return value > 0 && std::isfinite(value) ? value : 1.0;
}

} // namespace

double measures::range_of(const pderec &problem, int32_t v) {
    const variable_range *r = measured(problem, v);
    return r ? positive_or_one(r->range) : 1.0;
}

// ---- the coupling measure -----------------------------------------------------------------

namespace {

void partial_measure_job(void *argument, int32_t first, int32_t last, int32_t) {
    MeasurePacket &packet = *static_cast<MeasurePacket *>(argument);
    measures::partial_measure(packet.problem, packet, first, last);
}

double sum_of_squares(const dmatrix &m) {
    const double *x = m.data();
    const int32_t n = m.rows() * m.cols();
    double sum = 0;
    for (int32_t k = 0; k < n; ++k)
        sum += x[k] * x[k];
    return sum;
}

} // namespace

void measures::build_measure(pderec *problem, dvector2 &solution, double time) {
    traced trace("measures::build_measure");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    measurerec &rec = measures_of(p);
    systemrec &s = system_of(p);
    const uint32_t started = cpu_msec(0);
    p.show_elapsed_time(p.lines.elapsed);
    if (Progress *progress = p.progress()) progress->start("Error Factors", m.NCELLS, true);
    fit_coupling(rec, m.NCELLS, p.field_vars);
    // The evaluator's view is brought up to date here, so that the workers only read it;
    // the finder too, since the workers may search the mesh.
    p.evaluation_data();
    m.finder.mesh.store(&m);
    finder::build_finder(m.finder, m, 0);
    rec.time_weight = s.time_weights[0];
    MeasurePacket packet{problem, &solution, time};
    s.failed_expression = s.failed_context = nullptr;
    try {
        ServicePool *pool = s.pool;
        if (pool && pool->count > 0)
            pool->dispatch(partial_measure_job, &packet, m.NCELLS, "measurethread");
        else
            partial_measure(problem, packet, 1, m.NCELLS);
    } catch (const rt_exception &e) {
        report_failure(p, e);
    }
    if (p.select.debug_measure) {
        if (FILE *debug = current_context()->debug) {
            fprintf(debug, "BUILD_MEASURE TIME=%d MS\n", int32_t(cpu_msec(started)));
            fflush(debug);
        }
    }
    p.poll_interrupt();
}

void measures::partial_measure(pderec *problem, MeasurePacket &packet, int32_t first,
                               int32_t last) {
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    measurerec &rec = measures_of(p);
    const systemrec &s = system_of(p);
    // Each worker measures with its own thread's evaluator.
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    bind(ev, p, packet.time, e, tls.locators[0], m);
    ev.solution = packet.solution;
    const uint8_t selector = error_selector(m);
    const int32_t fields = p.field_vars;
    const double w0 = s.time_weights[0];
    variable_table vars(p);
    // Per field variable: its equation is measured here, and with its time terms.
    bvector measured, timed;
    for (bvector *flags : {&measured, &timed}) {
        flags->create(fields > 0 ? fields : 1, fields > 0 ? fields : 1);
        flags->fill(0);
    }
    for (int32_t j = 1; j <= fields && j <= f.equations.count; ++j) {
        measured[j] = vars.in_set[j] && !mesh_coordinate(p, j);
        timed[j] = time_dependent(p, j);
    }
    const int32_t mask = s.progress_mask;
    Progress *progress = p.progress();
    dtensor &coupling = rec.coupling;
    // One block for the whole range: it keeps its shape from cell to cell.
    dmatrix block;
    block.Create(0, 0, 0);
    tree *evaluating = nullptr;
    try {
        for (int32_t c = first; c <= last; ++c) {
            if ((c & 4095) == 0) p.test_interrupt();
            if (((c - first + 1) & mask) == 0) {
                if (progress) progress->increment(mask + 1);
                p.test_interrupt();
            }
            if (!m.cell_live(c)) continue;
            m.load_cell(e, c);
            ev.cell_quadrature(e, selector);
            const int32_t region = e.region;
            // The coupling of equation j to variable k: the size of its Jacobian block in this
            // cell, the time terms weighted as in a time step. A time term enters the step's
            // matrix as w0 times its entries, so it is that product which is squared: both
            // parts are then in the equation's unit per the variable's, and a change of the
            // unit of time leaves their sum as it is. The parts are kept apart so that a step
            // of another size can weigh the time part by its own w0.
            for (int32_t j = 1; j <= fields && j <= f.equations.count; ++j) {
                if (!measured[j] || !exists_in(p, j, region)) continue;
                const equationrec &eq = f.equations[j];
                for (int32_t k = 1; k <= fields; ++k) {
                    if (!vars.in_set[k]) continue;
                    double space = 0, time = 0;
                    if (tree *t = tree_at(eq.volume_jacobians, region, k)) {
                        evaluating = t;
                        ev.vol_jacobian(block, t);
                        space = sum_of_squares(block);
                    }
                    if (timed[j]) {
                        if (tree *t = tree_at(eq.time_jacobians, region, k)) {
                            evaluating = t;
                            ev.vol_jacobian(block, t);
                            time = sum_of_squares(block);
                        }
                    }
                    evaluating = nullptr;
                    rec.space_squares(c, j, k) = space;
                    rec.time_squares(c, j, k) = time;
                    coupling(c, j, k) = std::sqrt(space + w0 * w0 * time);
                }
            }
        }
        // The cells left over from the last whole progress step.
        if (progress) progress->increment((last - first + 1) & mask);
    } catch (const rt_exception &) {
        if (evaluating) record_failure(p, ev, evaluating, "PARTIAL_MEASURE: EXCEPTION EVALUATING");
        throw;
    }
}

void measures::node_measure(pderec *problem, dmatrix &out, int32_t node, int32_t nvar) {
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    const dtensor &coupling = measures_of(p).coupling;
    if (out.rows() != nvar || out.cols() != nvar) out.Resize(nvar, nvar, 0);
    out.Fill(0);
    if (node < 1 || node > m.NODECELLS.count()) return;
    const int32_t n = std::min(nvar, coupling.rows);
    for (int32_t c : m.NODECELLS[node]) {
        if (c < 1 || c > coupling.count) continue;
        for (int32_t i = 1; i <= n; ++i)
            for (int32_t k = 1; k <= n; ++k)
                out(i, k) += coupling(c, i, k);
    }
}

// ---- the residual norm ----------------------------------------------------------------------

double measures::res_norm(pderec *problem, dvector &norms, bool time_weighted) {
    systemrec &s = system_of(*problem);
    return res_norm(problem, s.rhs, s.rhs_scaled ? &s.lscale : nullptr, norms, time_weighted);
}

double measures::res_norm(pderec *problem, const dvector &b, const dvector *row_scale,
                          dvector &norms, bool time_weighted) {
    traced trace("measures::res_norm");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    measurerec &rec = measures_of(p);
    const systemrec &s = system_of(p);
    const lvector2 &map = s.equation_map;
    const int32_t fields = p.field_vars;
    const int32_t variables = fields + p.global_vars;
    rec.size_variables(variables);
    dvector converted;
    converted.create(b.length(), b.length());
    converted.fill(0);
    dvector q, r, scale;
    q.create(fields, fields);
    r.create(fields, fields);
    lvector pivots;
    pivots.create(fields, fields);
    dmatrix M;
    M.Create(fields, fields, 0);
    // A node without unknowns has nothing to convert (and a dead one no cells to sum).
    const int32_t nodes = std::min(m.NODES, s.node_counts.length());
    for (int32_t n = 1; n <= nodes && fields > 0; ++n) {
        const int32_t count = s.node_counts[n];
        if (count == 0) continue;
        q.fill(0);
        for (int32_t l = 1; l <= count; ++l) {
            const int32_t v = s.node_vars(n, l);
            const int32_t i = unknown(map, v, n);
            if (i == 0 || i > b.length()) continue;
            q[v] = row_scale && i <= row_scale->length() ? b[i] / (*row_scale)[i] : b[i];
        }
        node_measure(problem, M, n, fields);
        M.LUSolve(r, q, pivots);
        for (int32_t l = 1; l <= count; ++l) {
            const int32_t v = s.node_vars(n, l);
            const int32_t i = unknown(map, v, n);
            if (i != 0 && i <= converted.length()) converted[i] = r[v];
        }
    }
    // A global's residual is judged as the share of the variables its row reads that it
    // stands for (the row's size with each entry in its variable's range), given here as that
    // share of the global's own range: left at 0, its equation went unjudged, and Newton
    // stopped with a global that its own equation did not hold; through the row's raw size it
    // was in the units of the variables read, and a global in millionths never converged.
    for (int32_t g = 1; g <= p.global_vars; ++g) {
        const int32_t v = fields + g;
        const int32_t i = v <= map.count() ? unknown(map, v, 1) : 0;
        const double size = entry_or(s.global_row_sizes, g, 0);
        if (i == 0 || i > b.length() || !(size > 0)) continue;
        const double r = row_scale && i <= row_scale->length() ? b[i] / (*row_scale)[i] : b[i];
        const double range = rec.variable(v).range > 0 ? rec.variable(v).range : 1.0;
        converted[i] = r / size * range;
    }
    // The overall norm measures each variable's changes against its range, as the error
    // estimates do: the solvers compare it with a relative tolerance, and a problem written in
    // other units (all values times 1e10) then converges in the same steps.
    const int32_t power = norm_power(p);
    normaccum total(power), each(power), relative(power);
    variable_table vars(p);
    if (rec.residual_norms.length() != variables) rec.residual_norms.resize(variables, variables);
    rec.residual_norms.fill(0);
    for (int32_t j = 1; j <= variables; ++j) {
        if (!vars.in_set[j]) continue;
        each.reset();
        relative.reset();
        const double range = rec.variable(j).range > 0 ? rec.variable(j).range : 1.0;
        if (j <= map.count())
            for (int32_t i : map[j])
                if (i != 0 && i <= converted.length()) {
                    each.add(converted[i]);
                    relative.add(converted[i] / range);
                }
        total.merge(relative);
        if (time_weighted && rec.variable(j).time_derivative) total.merge(relative);
        rec.residual_norms[j] = each.norm();
    }
    if (norms.length() != variables) norms.resize(variables, variables);
    norms.assign(rec.residual_norms);
    return total.norm();
}

// ---- the largest cell error -----------------------------------------------------------------

double measures::max_measure(pderec *, compmesh &mesh) {
    double largest = 0;
    const int32_t cells = std::min(mesh.NCELLS, mesh.MEASURE.length());
    for (int32_t c = 1; c <= cells; ++c)
        if (mesh.cell_live(c)) largest = std::max(largest, mesh.MEASURE[c]);
    return largest;
}

void measures::fit_error(pderec *, int32_t) {}
