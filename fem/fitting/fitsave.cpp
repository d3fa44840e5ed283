// Saved nodal values (SAVE), cell averages (LUMP) on the worker pool, and the global and time
// extremes of an expression.
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/formulation/formulas.h"
#include "expr/records/fitrec.h"
#include "expr/trees/tree.h"
#include "fem/fitting/fitsolver.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace {

// What a SAVE or LUMP worker reads and the entries it writes (only those of its chunk).
struct save_packet {
    pderec *problem;
    fitrec *record;
    dvector *out;
    dvector2 *values;
    double time;
};

// The tree of the record for a region: the region's own, else the argument expression.
tree *region_tree(const fitrec &record, int32_t region) {
    if (region >= 1 && region <= record.regiontrees.count && record.regiontrees[region])
        return record.regiontrees[region];
    return record.regiontrees.count > 0 ? nullptr : record.expr;
}

// The worker's own evaluator, bound to the packet's values and time on the mesh.
evaluator &worker_evaluator(save_packet &packet, element *&e, locator *&at) {
    trvnTLS *tls = trvnTLS::current();
    if (!tls) Thrower::internal_error("No Evaluator On This Thread");
    evaluator &ev = tls->evaluators[2];
    e = &tls->elements[2];
    at = &tls->locators[2];
    // The solver thread brought the problem's view up to date before the dispatch: workers
    // only read it.
    if (!packet.problem->data) Thrower::internal_error("FIT Without Evaluation Data");
    ev.bind_data(*packet.problem->data);
    if (packet.values) ev.solution = packet.values;
    ev.time = packet.time;
    ev.setup(*e, *at, *packet.problem->mesh);
    return ev;
}

// The SAVE job: the value at every live node of the chunk, in the cell of its highest
// region.
void partial_save(void *argument, int32_t first, int32_t last, int32_t) {
    save_packet &packet = *static_cast<save_packet *>(argument);
    element *e = nullptr;
    locator *at = nullptr;
    evaluator &ev = worker_evaluator(packet, e, at);
    compmesh &m = *packet.problem->mesh;
    dvector &out = *packet.out;
    for (int32_t n = first; n <= last; ++n) {
        if (!m.node_live(n)) continue;
        const int32_t cell = m.locate_node(*at, n, 0);
        if (cell == 0) continue;
        ev.point = at;
        ev.current = e;
        tree *t = region_tree(*packet.record, e->region);
        out[n] = t ? ev.value(t) : 0;
    }
}

// The LUMP job: the average over every live cell of the chunk; other cells keep theirs. The
// average is taken in the problem's own measure, with the coordinate system's volume factor,
// so that the integral of the lumped field is the integral of the expression; a plain cell
// average would lean toward the axis in curved coordinates.
void partial_lump(void *argument, int32_t first, int32_t last, int32_t) {
    save_packet &packet = *static_cast<save_packet *>(argument);
    element *e = nullptr;
    locator *at = nullptr;
    evaluator &ev = worker_evaluator(packet, e, at);
    compmesh &m = *packet.problem->mesh;
    dvector &out = *packet.out;
    const formulas *formulation = packet.problem->formulation;
    tree *factor = formulation ? formulation->facts.volume_factor : nullptr;
    for (int32_t c = first; c <= last; ++c) {
        if (!m.cell_live(c)) continue;
        m.load_cell(*e, c);
        ev.cell_quadrature(*e, e->basis);
        tree *t = region_tree(*packet.record, e->region);
        if (!t) {
            out[c] = 0;
            continue;
        }
        if (!factor) {
            out[c] = e->sarea != 0 ? ev.cell_integral(t) / e->sarea : 0;
            continue;
        }
        double measure = 0;
        const double integral = ev.cell_integral(t, factor, measure);
        out[c] = measure != 0 ? integral / measure : 0;
    }
}

void sized(dvector &out, int32_t n) {
    if (out.length() == n) return;
    const int32_t had = out.length();
    out.resize(n, n);
    for (int32_t i = had + 1; i <= n; ++i)
        out[i] = 0;
}

void run_job(pderec &p, servicejob job, save_packet &packet, int32_t n, const char *name) {
    ServicePool *pool = system_of(p).pool;
    if (pool && pool->count > 0)
        pool->dispatch(job, &packet, n, name);
    else
        job(&packet, 1, n, 1);
}

} // namespace

void fitsolver::do_save(fitrec &record, dvector &out, dvector2 *values, double time) {
    traced trace("fitsolver::do_save");
    problem.evaluation_data();
    compmesh &m = *problem.mesh;
    sized(out, m.NODES);
    save_packet packet{&problem, &record, &out, values, time};
    run_job(problem, partial_save, packet, m.NODES, "dosavethread");
}

void fitsolver::do_lump(fitrec &record, dvector &out, dvector2 *values, double time) {
    traced trace("fitsolver::do_lump");
    problem.evaluation_data();
    compmesh &m = *problem.mesh;
    sized(out, m.NCELLS);
    save_packet packet{&problem, &record, &out, values, time};
    run_job(problem, partial_lump, packet, m.NCELLS, "dolumpthread");
}

void fitsolver::find_minmax(fitrec &record, evaluator &ev, locator &at, fitscalar &running) {
    traced trace("fitsolver::find_minmax");
    switch (static_cast<treeops>(record.kind)) {
    case treeops::timemin:
    case treeops::timemax: {
        const double v = ev.value(record.expr);
        const bool lower = record.kind == int32_t(treeops::timemin);
        if (lower ? running.value > v : running.value < v) {
            running.value = v;
            running.time = ev.time;
        }
        return;
    }
    case treeops::globalmin:
    case treeops::globalmax: {
        compmesh &m = *problem.mesh;
        double low = 1e300, high = -1e300;
        dpoint3 low_at, high_at;
        for (int32_t n = 1; n <= m.NODES; ++n) {
            if (!m.node_live(n) || m.locate_node(at, n, 0) == 0) continue;
            ev.point = &at;
            ev.current = at.elem;
            tree *t = region_tree(record, at.elem->region);
            if (!t) continue;
            const double v = ev.value(t);
            if (v < low) {
                low = v;
                low_at = at.global;
            }
            if (v > high) {
                high = v;
                high_at = at.global;
            }
        }
        const bool lower = record.kind == int32_t(treeops::globalmin);
        running.value = lower ? low : high;
        running.where = lower ? low_at : high_at;
        return;
    }
    default:
        Thrower::internal_error("Illegal FIT operator");
    }
}
