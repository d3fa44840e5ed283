// The spatial error measure: the local Galerkin residual of every cell tested with the error
// basis, on the worker pool, turned into the mesh's per-cell error MEASURE.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "baselib/containers/dmatrix.h"
#include "baselib/containers/dvector2.h"
#include "baselib/containers/lvector.h"
#include "baselib/geometry/normaccum.h"
#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/measures/measurerec.h"
#include "fem/measures/measures.h"
#include "fem/measures/measures_detail.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;
using namespace measures_detail;

namespace {

void partial_zgalerkin_job(void *argument, int32_t first, int32_t last, int32_t worker) {
    ZgalerkinPacket &packet = *static_cast<ZgalerkinPacket *>(argument);
    measures::partial_zgalerkin(packet.problem, packet, first, last, worker);
}

void sized_zero(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
    v.fill(0.0);
}

// Recomputes the stale FIT and integral records that the equations read, with the evaluator
// bound to the solution being measured.
void validate_equation_fits(pderec &p, evaluator &ev) {
    const formulas *f = p.formulation;
    problemdata *d = p.data;
    if (!f || !d) return;
    const nvector &list = f->facts.equation_fits;
    for (int32_t l = 1; l <= list.length(); ++l) {
        const int32_t k = list[l];
        const bool valid = k >= 1 && k <= d->global_valid.length() && d->global_valid[k];
        if (!valid) p.fitting().validate_fit(k, ev);
    }
}

// Whether the variable's equation is solved after all the others (the FINALLY group).
bool in_final_set(const pderec &p, int32_t v) {
    return std::find(p.finally_group.begin(), p.finally_group.end(), v) != p.finally_group.end();
}

// The root mean square over the n basis entries of a + b - c, or of a - c when b is null.
double local_norm(const dvector &a, const dvector *b, const dvector &c, double factor) {
    const int32_t n = a.length();
    if (n == 0) return 0;
    double sum = 0;
    for (int32_t i = 1; i <= n; ++i) {
        const double t = b ? (*b)[i] : 0;
        const double x = a[i] + t - factor * c[i];
        sum += x * x;
    }
    return std::sqrt(sum / n);
}

// Whether the face integrator takes the tree as it stands: sums and differences of boundary
// integrals (what the formulation makes of an equation's flux).
bool face_form(const tree *node) {
    if (!node) return true;
    switch (node->code()) {
    case treeops::realzero:
    case treeops::realval:
    case treeops::bintegral:
        return true;
    case treeops::negateop:
    case treeops::passive:
        return face_form(node->child(1));
    case treeops::addop:
    case treeops::subop:
        return face_form(node->child(1)) && face_form(node->child(2));
    default:
        return false;
    }
}

// +1 when the flux through side f of the evaluator's element, as its surface integrals give
// it, leaves the cell, -1 when it enters. Triangles and tetrahedra have their normals as the
// formulation's surface terms expect them; the two end points of a line share the normal +x,
// so the end where the cell's first basis function rises (a lower x) takes -1.
double outward(evaluator &ev, int32_t f) {
    if (ev.current == nullptr || ev.current->dimension != 1) return 1;
    if (ev.face_point_count < 1 || f < 1 || f > 2 || ev.face_points[f].length() < 1) return 1;
    locator &at = ev.face_points[f][1];
    if (!at.gradients_valid) at.eval_gradients();
    return at.scaled_normal.x * at.gradients[0][f] > 0 ? -1 : 1;
}

// A cell tested with its own basis functions (the error bases of linear cells have as many
// functions as the cell has nodes, so the cell's own hat functions stand in for them) keeps
// in its local residual the flux through its sides, which only the neighbours' residuals
// cancel: an exact linear solution would show an error of the order of its change over the
// cell, and a linear run would refine for ever. The flux through each side is replaced by
// what the cell and its neighbour agree on: the mean of the two fluxes through a side
// between cells (half the jump stays), the condition's flux on a natural boundary, and the
// cell's own flux where the boundary fixes the value. C(j, i) receives the change of the
// residual of variable j at node i of the cell.
void side_fluxes(pderec &p, compmesh &m, formulas &f, evaluator &ev, element &e, evaluator &ev2,
                 element &e2, const bvector &measured, dmatrix &C, dvector &mine, dvector &theirs) {
    const int32_t fields = p.field_vars;
    const int32_t c = e.cell, region = e.region;
    const domain *d = m.owner_domain;
    for (int32_t side = 1; side <= m.dimension + 1; ++side) {
        const int32_t n = m.NABOR(c, side);
        const double out = outward(ev, side);
        int32_t far_side = 0;
        double far_out = 1;
        if (n > 0 && m.cell_live(n)) {
            m.load_cell(e2, n);
            ev2.face_quadrature(e2);
            far_side = m.nabor_index(n, c);
            if (far_side >= 1) far_out = outward(ev2, far_side);
        }
        for (int32_t j = 1; j <= fields; ++j) {
            if (!measured[j] || !exists_in(p, j, region)) continue;
            tree *flux = tree_at(f.equations[j].surface, region);
            if (!flux || !face_form(flux)) continue;
            ev.face_basis_integral(mine, flux, side);
            const bool across = far_side >= 1 && exists_in(p, j, e2.region);
            tree *far_flux = across ? tree_at(f.equations[j].surface, e2.region) : nullptr;
            if (across && far_flux && face_form(far_flux)) {
                ev2.face_basis_integral(theirs, far_flux, far_side);
                for (int32_t i = 1; i <= e.nodes && i <= mine.length(); ++i)
                    C(j, i) += 0.5 * out * mine[i];
                // The far side's test functions stand for this side's at the nodes they share.
                for (int32_t a = 1; a <= e2.nodes && a <= theirs.length(); ++a)
                    for (int32_t i = 1; i <= e.nodes; ++i)
                        if (e.node_numbers[i] == e2.node_numbers[a])
                            C(j, i) -= 0.5 * far_out * theirs[a];
                continue;
            }
            const int32_t b = m.BDID(c, side);
            const int32_t index =
                n == 0 && b > 0 ? boundary_condition(d, m.dimension, b, j, f.bcs) : 0;
            if (n == 0 && index == 0) continue; // no condition: no flux, as the residual has it
            if (n == 0 && f.bcs[index].kind == bckind::natural) {
                tree *given = tree_at(f.bcs[index].residual, f.bcs[index].region_index(region));
                if (!given || !face_form(given)) continue;
                ev.face_basis_integral(mine, given, side);
                for (int32_t i = 1; i <= e.nodes && i <= mine.length(); ++i)
                    C(j, i) += mine[i];
                continue;
            }
            for (int32_t i = 1; i <= e.nodes && i <= mine.length(); ++i)
                C(j, i) += out * mine[i];
        }
    }
}

// The time terms of the spatial error weighed by how fast the solution changes while the time
// error would allow a step ten or more times the one just taken, or while the steps still
// climb from the start-up at their growth rate and no time error has held them yet: weighed
// by that step's w0 they made the error look hundreds of times smaller than the solution's,
// and the run refined only as its steps grew, each refinement holding them back. Column k's
// weight is then ten times the largest rate of change of variable k over its range (the
// residual changes faster than the variable as a whole), within [w0/1000, w0]. Both are rates
// and the room a ratio of steps, so that a change of the unit of time or of a variable's unit
// or offset changes nothing. A step the time error holds near its size keeps its own w0: a
// front whose steps the time error limits would otherwise refine after itself step by step.
// False, with the coupling as it was, outside a time run, with such room lacking, or when
// the coupling keeps no parts.
bool weigh_for_error(pderec &p) {
    measurerec &rec = measures_of(p);
    const int32_t n = rec.coupling.rows;
    const int32_t fields = p.field_vars;
    if (n < fields || fields < 1 || !(rec.time_room >= 10) || rec.time_rates.length() < fields)
        return false;
    const double w0 = system_of(p).time_weights[0];
    dvector weights;
    weights.create(n, n);
    weights.fill(w0);
    for (int32_t k = 1; k <= fields; ++k) {
        const double range = rec.variable(k).range;
        const double rate = range > 0 ? 10 * rec.time_rates[k] / range : w0;
        weights[k] = std::min(w0, std::max(rate, 1e-3 * w0));
    }
    return weigh_coupling(rec, weights);
}

} // namespace

double measures::measure_zgalerkin(pderec *problem, dvector2 &solution, double factor,
                                   bool accumulate) {
    traced trace("measures::measure_zgalerkin");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    measurerec &rec = measures_of(p);
    systemrec &s = system_of(p);
    const int32_t fields = p.field_vars;
    const int32_t nvar = fields > 0 ? fields : 1;
    const int32_t cells = m.NCELLS;
    get_range(problem, solution);
    // Otherwise the time terms are weighed as in the step just taken, whatever step the matrix
    // was last assembled for.
    const bool own_weights = weigh_for_error(p);
    if (!own_weights) weigh_coupling(p);
    dvector &E = rec.cell_errors;
    dvector &H = rec.cell_sizes;
    sized_zero(E, cells * nvar);
    sized_zero(H, cells);
    {
        trvnTLS &tls = solver_record();
        evaluator &ev = tls.evaluators[0];
        bind(ev, p, p.time, tls.elements[0], tls.locators[0], m);
        ev.solution = &solution;
        validate_equation_fits(p, ev);
    }
    if (Progress *progress = p.progress()) progress->start("Measure Error", cells, true);
    fit_coupling(rec, cells, fields);
    // The workers may search the mesh (point values, transfers): its finder is built first.
    m.finder.mesh.store(&m);
    finder::build_finder(m.finder, m, 0);
    ServicePool *pool = s.pool;
    ZgalerkinPacket packet{problem, &solution, &E, &H, factor};
    s.failed_expression = s.failed_context = nullptr;
    try {
        if (pool && pool->count > 0)
            pool->dispatch(partial_zgalerkin_job, &packet, cells, "zgalerkinthread");
        else
            partial_zgalerkin(problem, packet, 1, cells, 1);
    } catch (const rt_exception &e) {
        report_failure(p, e);
    }
    // The mean over live cells only: dead cells left by a merge have no size.
    double size_sum = 0;
    int32_t live = 0;
    for (int32_t c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        size_sum += H[c];
        ++live;
    }
    const double mean_size = live > 0 ? size_sum / live : 0;
    dvector sums;
    sums.create(nvar, nvar);
    sums.fill(0);
    normaccum norm(norm_power(p));
    if (m.MEASURE.length() < cells) {
        const int32_t had = m.MEASURE.length();
        m.MEASURE.resize(cells, cells);
        for (int32_t c = had + 1; c <= cells; ++c)
            m.MEASURE[c] = 0;
    }
    for (int32_t c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        const double h = mean_size > H[c] ? H[c] / mean_size : 1.0;
        double total = 0;
        for (int32_t j = 1; j <= fields; ++j) {
            const double w = rec.variable(j).error_weight;
            const double share = w * w * (0.5 * h) * E[(c - 1) * nvar + j];
            sums[j] += share;
            total += share;
        }
        const double own = total / nvar;
        m.MEASURE[c] = accumulate ? std::sqrt(m.MEASURE[c] * m.MEASURE[c] + own) : std::sqrt(own);
        norm.add(m.MEASURE[c]);
    }
    // The residual norms of the next step read the coupling of its own w0.
    if (own_weights) weigh_coupling(p);
    if (FILE *debug = current_context()->debug) {
        sums.print_line(debug, "RMS Spatial Errors ", 6, 8);
        fflush(debug);
    }
    return norm.norm();
}

double measures::measure_ss(pderec *problem, dvector2 &solution, double factor, bool accumulate) {
    traced trace("measures::measure_ss");
    return measure_zgalerkin(problem, solution, factor, accumulate);
}

void measures::partial_zgalerkin(pderec *problem, ZgalerkinPacket &packet, int32_t first,
                                 int32_t last, int32_t) {
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    measurerec &rec = measures_of(p);
    const systemrec &s = system_of(p);
    const int32_t fields = p.field_vars;
    const int32_t nvar = fields > 0 ? fields : 1;
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    bind(ev, p, p.time, e, tls.locators[0], m);
    ev.solution = packet.solution;
    evaluator &ev2 = tls.evaluators[1];
    element &e2 = tls.elements[1];
    bind(ev2, p, p.time, e2, tls.locators[1], m);
    ev2.solution = packet.solution;
    const uint8_t selector = error_selector(m);
    // The worker's matrices and vectors, made once for its whole range.
    dmatrix M;
    M.Create(nvar, nvar, 0);
    dvector epsilon, r, residual, source, timed;
    epsilon.create(nvar, nvar);
    r.create(nvar, nvar);
    for (dvector *v : {&residual, &source, &timed})
        v->create(0, element::max_nodes);
    lvector pivots;
    pivots.create(nvar, nvar);
    dmatrix sides;
    dvector mine, theirs;
    // Per field variable: whether its residual is measured at all, and its range.
    bvector measured;
    measured.create(nvar, nvar);
    measured.fill(0);
    dvector ranges;
    ranges.create(nvar, nvar);
    ranges.fill(1.0);
    for (int32_t j = 1; j <= fields; ++j) {
        measured[j] = !in_final_set(p, j) && !mesh_coordinate(p, j) && j <= f.equations.count;
        ranges[j] = rec.variable(j).range;
    }
    const dtensor &coupling = rec.coupling;
    dvector &E = *packet.errors;
    dvector &H = *packet.sizes;
    const int32_t mask = s.progress_mask;
    Progress *progress = p.progress();
    tree *evaluating = nullptr;
    try {
        for (int32_t c = first; c <= last; ++c) {
            if (((c - first + 1) & mask) == 0 && progress) progress->increment(mask + 1);
            if (!m.cell_live(c)) continue;
            m.load_cell(e, c);
            ev.cell_quadrature(e, selector);
            const bool own_basis = ev.basis_size == e.nodes;
            if (own_basis || (m.CELLFLAGS[c] & cellflag::boundary)) ev.face_quadrature(e);
            H[c] = std::fabs(e.sarea);
            const int32_t region = e.region;
            if (own_basis) {
                sides.Create(nvar, e.nodes, 0);
                side_fluxes(p, m, f, ev, e, ev2, e2, measured, sides, mine, theirs);
            }
            epsilon.fill(0);
            for (int32_t j = 1; j <= fields; ++j) {
                if (!measured[j] || !exists_in(p, j, region)) continue;
                const equationrec &eq = f.equations[j];
                const bool timed_variable = time_dependent(p, j);
                tree *t = tree_at(eq.source, region);
                evaluating = t;
                ev.cell_basis_integral(source, t);
                t = tree_at(eq.galerkin, region);
                evaluating = t;
                ev.cell_basis_integral(residual, t);
                if (timed_variable) {
                    t = tree_at(eq.time_galerkin, region);
                    evaluating = t;
                    ev.cell_basis_integral(timed, t);
                }
                evaluating = nullptr;
                if (own_basis)
                    for (int32_t i = 1; i <= residual.length() && i <= e.nodes; ++i)
                        residual[i] += sides(j, i);
                epsilon[j] = timed_variable ? local_norm(residual, &timed, source, 1.0)
                                            : local_norm(residual, nullptr, source, packet.factor);
            }
            for (int32_t i = 1; i <= nvar; ++i)
                for (int32_t k = 1; k <= nvar; ++k)
                    M(i, k) = c <= coupling.count ? coupling(c, i, k) : double(i == k);
            M.LUSolve(r, epsilon, pivots);
            for (int32_t j = 1; j <= fields; ++j) {
                const double relative = r[j] / ranges[j];
                E[(c - 1) * nvar + j] = relative * relative;
            }
        }
        if (progress) progress->increment((last - first + 1) & mask);
    } catch (const rt_exception &) {
        if (evaluating)
            record_failure(p, ev, evaluating, "PARTIAL_ZGALERKIN: EXCEPTION EVALUATING");
        throw;
    }
}
