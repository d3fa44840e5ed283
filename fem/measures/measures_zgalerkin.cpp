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
    // 1.
    get_range(problem, solution);
    // 2.
    dvector &E = rec.cell_errors;
    dvector &H = rec.cell_sizes;
    sized_zero(E, cells * nvar);
    sized_zero(H, cells);
    // 3.
    {
        trvnTLS &tls = solver_record();
        evaluator &ev = tls.evaluators[0];
        bind(ev, p, p.time, tls.elements[0], tls.locators[0], m);
        ev.solution = &solution;
        validate_equation_fits(p, ev);
    }
    // 4.
    if (Progress *progress = p.progress()) progress->start("Measure Error", cells, true);
    // 5.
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
    // 6. The mean over live cells only: dead cells left by a merge have no size.
    double size_sum = 0;
    int32_t live = 0;
    for (int32_t c = 1; c <= cells; ++c) {
        if (!m.cell_live(c)) continue;
        size_sum += H[c];
        ++live;
    }
    const double mean_size = live > 0 ? size_sum / live : 0;
    // 7.
    dvector sums;
    sums.create(nvar, nvar);
    sums.fill(0);
    normaccum norm(norm_power(p));
    // 8.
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
    // 9.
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
    // 1.
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    bind(ev, p, p.time, e, tls.locators[0], m);
    ev.solution = packet.solution;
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
        // 2.
        for (int32_t c = first; c <= last; ++c) {
            if (((c - first + 1) & mask) == 0 && progress) progress->increment(mask + 1);
            if (!m.cell_live(c)) continue;
            m.load_cell(e, c);
            ev.cell_quadrature(e, selector);
            if (m.CELLFLAGS[c] & cellflag::boundary) ev.face_quadrature(e);
            H[c] = std::fabs(e.sarea);
            const int32_t region = e.region;
            // 3.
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
                epsilon[j] = timed_variable ? local_norm(residual, &timed, source, 1.0)
                                            : local_norm(residual, nullptr, source, packet.factor);
            }
            // 4.
            for (int32_t i = 1; i <= nvar; ++i)
                for (int32_t k = 1; k <= nvar; ++k)
                    M(i, k) = c <= coupling.count ? coupling(c, i, k) : double(i == k);
            M.LUSolve(r, epsilon, pivots);
            for (int32_t j = 1; j <= fields; ++j) {
                const double relative = r[j] / ranges[j];
                E[(c - 1) * nvar + j] = relative * relative;
            }
        }
        // 5.
        if (progress) progress->increment((last - first + 1) & mask);
    } catch (const rt_exception &) {
        if (evaluating)
            record_failure(p, ev, evaluating, "PARTIAL_ZGALERKIN: EXCEPTION EVALUATING");
        throw;
    }
}
