// The residual of the current solution: cell integrals and natural conditions on the worker
// pool, then the point, global and constraint rows and the rows of the boundary conditions on
// the solver thread.
#include "baselib/runtime/progress.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/servicepool.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "fem/assembly/cellwalk.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/assembly/operatepacket.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;

namespace {

// Adds the element vector at the unknowns of the variable at the cell's nodes; nodes without
// an unknown take nothing.
void scatter(const lvector &map_row, const element &e, const dvector &local, dvector &into) {
    const int32_t n = local.length() < e.nodes ? local.length() : e.nodes;
    for (int32_t j = 1; j <= n; ++j) {
        const int32_t node = e.node_numbers[j];
        if (node < 1 || node > map_row.length()) continue;
        const int32_t i = map_row[node];
        if (i != 0) into[i] += local[j];
    }
}

// What the residual writes where the cell walk goes: the equations' cell integrals into R and
// T, their natural conditions into R.
struct residual_sink : cell_sink {
    cell_pass &w;
    dvector &R;
    dvector *T;
    dvector local;

    residual_sink(cell_pass &pass, dvector &r, dvector *t) : w(pass), R(r), T(t) {
        local.create(0, element::max_nodes);
    }
    void cell_terms(int32_t k, const equationrec &eq, int32_t region) {
        const lvector &row = w.s.equation_map[k];
        if (tree *g = tree_at(eq.galerkin, region)) {
            w.evaluating = g;
            w.ev.cell_basis_integral(local, g);
            scatter(row, w.e, local, R);
        }
        if (!T) return;
        if (tree *h = tree_at(eq.time_galerkin, region)) {
            w.evaluating = h;
            w.ev.cell_basis_integral(local, h);
            scatter(row, w.e, local, *T);
        }
    }
    void side_term(int32_t k, const bcrec &bc, int32_t side, int32_t region, double share) {
        tree *t = tree_at(bc.residual, bc.region_index(region));
        if (!t) return;
        w.evaluating = t;
        w.ev.face_basis_integral(local, t, side);
        if (share != 1.0) local.mulc_serial(share);
        scatter(w.s.equation_map[k], w.e, local, R);
    }
};

} // namespace

void operate::operate(pderec *problem, double time, double constraint_divisor) {
    traced trace("operate::operate");
    thread_pass pass(problem);
    pderec &p = pass.p;
    const variable_table vars(p);
    systemrec &s = ready_for_cells(p, vars);
    evaluator &ev = pass.ev;
    pass.bind_first(time);
    pass.bind_second(time);
    // Constraint rows are divided by the constraint divisor.
    const double scale = constraint_divisor > 0 ? 1.0 / constraint_divisor : 1.0;
    dvector *T = p.timedep ? &s.time_residual : nullptr;
    sum_cells(p, time, cell_operate, "Residual", s.residual, T, "operatethread");
    dvector &R = s.residual;
    const int32_t fields = p.field_vars;
    if (vars.any_point_equation) node_operate(problem, time);
    // The globals' residuals, from their own expressions.
    pass.bind_first(time);
    for (int32_t g = 1; g <= p.global_vars && g <= pass.f.globals.count; ++g) {
        const int32_t i = unknown(s.equation_map, fields + g, 1);
        if (i == 0) continue;
        constraintrec &record = pass.f.globals[g];
        if (record.spatial_residual) R[i] = ev.value(record.spatial_residual);
        if (T && record.time_residual) (*T)[i] = ev.value(record.time_residual);
    }
    lbc_operate(problem, time);
    for (int32_t c = 1; c <= p.constraints && c <= pass.f.constraints.count; ++c) {
        const int32_t row = s.solved_unknowns + c;
        if (row < 1 || row > s.total_unknowns) continue;
        constraintrec &record = pass.f.constraints[c];
        tree *residual = record.spatial_residual ? record.spatial_residual : record.expression;
        R[row] = residual ? ev.value(residual) * scale : 0;
        // A constraint that no unknown reaches cannot be satisfied by the solve.
        if (entry_or(s.extra_diagonal, p.global_vars + c, 1) == 0) R[row] = 0;
    }
    if (s.tables.jump_cells.length() > 0) jbc_operate(problem, time);
    vbc_operate(problem, time);
    if (vars.any_linear_only) coupling::simplex_operate(problem);
}

void operate::cell_operate(pderec *problem, OperatePacket &packet, int32_t first, int32_t last,
                           int32_t worker) {
    const cell_walk_kind kind{"CELL_OPERATE: EXCEPTION EVALUATING", true, true, 255};
    cell_pass pass(problem, packet.time, kind.sides);
    dvector &R = packet.partial[worker];
    R.fill(0.0);
    dvector *T = problem->timedep && packet.partial_time.count() >= worker
                     ? &packet.partial_time[worker]
                     : nullptr;
    if (T) T->fill(0.0);
    residual_sink sink(pass, R, T);
    walk_cells(pass, kind, nullptr, first, last, worker, sink);
    // The sum over the workers follows the dispatch (operate_detail::merge_partials).
}

void operate::node_operate(pderec *problem, double time) {
    traced trace("operate::node_operate");
    thread_pass pass(problem);
    pass.bind_first(time);
    dvector &R = pass.s.residual;
    dvector *T = pass.p.timedep ? &pass.s.time_residual : nullptr;
    walk_point_equations(pass, [&](int32_t, int32_t, int32_t i, const equationrec &eq) {
        const int32_t region = pass.e.region;
        if (tree *g = tree_at(eq.galerkin, region)) R[i] = pass.ev.value(g);
        if (T)
            if (tree *h = tree_at(eq.time_galerkin, region)) (*T)[i] = pass.ev.value(h);
    });
}
