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
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/assembly/operatepacket.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;

namespace {

void cell_operate_job(void *argument, int32_t first, int32_t last, int32_t worker) {
    OperatePacket &packet = *static_cast<OperatePacket *>(argument);
    operate::cell_operate(packet.problem, packet, first, last, worker);
}

void sized_zero(dvector &v, int32_t n) {
    if (v.length() != n) v.resize(n, n);
    v.fill(0.0);
}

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

} // namespace

void operate::operate(pderec *problem, double time, double constraint_divisor) {
    traced trace("operate::operate");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = laid_out(p);
    trvnTLS &tls = solver_record();
    const int32_t fields = p.field_vars;
    variable_table vars(p);

    // The upwinding weighs with the equation signs, which the matrix assembly keeps.
    bool upwinding = false;
    for (int32_t k = 1; k <= fields; ++k)
        upwinding = upwinding || vars.upwinded[k];
    if (upwinding && s.equation_signs.length() < fields) equation_signs(problem);

    evaluator &ev = tls.evaluators[0];
    bind(ev, p, time, tls.elements[0], tls.locators[0], m);
    bind(tls.evaluators[1], p, time, tls.elements[1], tls.locators[1], m);
    // Constraint rows are divided by the constraint divisor.
    const double scale = constraint_divisor > 0 ? 1.0 / constraint_divisor : 1.0;
    if (Progress *progress = p.progress()) progress->start("Residual", m.NCELLS, true);
    const int32_t n = s.total_unknowns;
    sized_zero(s.residual, n);
    dvector *T = p.timedep ? &s.time_residual : nullptr;
    if (T) sized_zero(*T, n);
    s.failed_expression = s.failed_context = nullptr;
    {
        ServicePool *pool = s.pool;
        const int32_t workers = pool && pool->count > 0 ? pool->count : 1;
        OperatePacket packet(problem, time, workers, n, 2);
        try {
            // Workers may search the mesh (point values, transfers): its finder is built first.
            m.finder.mesh.store(&m);
            finder::build_finder(m.finder, m, 0);
            if (pool && pool->count > 0)
                pool->dispatch(cell_operate_job, &packet, m.NCELLS, "operatethread");
            else
                cell_operate(problem, packet, 1, m.NCELLS, 1);
        } catch (const rt_exception &e) {
            report_failure(p, e);
        }
        merge_partials(p, packet, s.residual, T, "operatethread");
        p.poll_interrupt();
    }
    dvector &R = s.residual;
    const lvector2 &map = s.equation_map;
    bool points = false;
    for (int32_t k = 1; k <= fields; ++k)
        points = points || vars.point_equation[k];
    if (points) node_operate(problem, time);
    // The globals' residuals, from their own expressions.
    bind(ev, p, time, tls.elements[0], tls.locators[0], m);
    for (int32_t g = 1; g <= p.global_vars && g <= f.globals.count; ++g) {
        const int32_t i = unknown(map, fields + g, 1);
        if (i == 0) continue;
        constraintrec &record = f.globals[g];
        if (record.spatial_residual) R[i] = ev.value(record.spatial_residual);
        if (T && record.time_residual) (*T)[i] = ev.value(record.time_residual);
    }
    lbc_operate(problem, time);
    for (int32_t c = 1; c <= p.constraints && c <= f.constraints.count; ++c) {
        const int32_t row = s.solved_unknowns + c;
        if (row < 1 || row > n) continue;
        constraintrec &record = f.constraints[c];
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
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    const bcvector &bcs = f.bcs;
    const domain *d = m.owner_domain;
    const lvector2 &map = s.equation_map;
    const int32_t fields = p.field_vars;

    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    evaluator &ev2 = tls.evaluators[1];
    element &e = tls.elements[0];
    element &e2 = tls.elements[1];
    bind_worker(ev, p, packet.time, e, tls.locators[0], m);
    bind_worker(ev2, p, packet.time, e2, tls.locators[1], m);
    dvector &R = packet.partial[worker];
    R.fill(0.0);
    dvector *T =
        p.timedep && packet.partial_time.count() >= worker ? &packet.partial_time[worker] : nullptr;
    if (T) T->fill(0.0);

    variable_table vars(p);
    const int32_t passes = vars.any_old_geometry ? 1 : 0;
    const int32_t mask = s.progress_mask;
    Progress *progress = p.progress();
    dvector local;
    local.create(0, element::max_nodes);
    tree *evaluating = nullptr;

    try {
        // Pass 0 reads each cell as it is, pass 1 as it was, for equations on the old geometry.
        for (int32_t pass = 0; pass <= passes; ++pass) {
            for (int32_t c = first; c <= last; ++c) {
                if (((c - first + 1) & mask) == 0) {
                    if (progress) progress->increment(mask + 1);
                    p.test_interrupt();
                }
                if (!m.cell_live(c)) continue;
                evaluating = nullptr;
                if (pass == 0)
                    m.load_cell(e, c);
                else
                    m.oldlocalcell(e, c);
                ev.cell_quadrature(e, e.basis);
                check_volume(ev, e);
                const uint16_t flags = m.CELLFLAGS[c];
                const bool faces = (flags & cellflag::natural) != 0;
                const bool jumps = (flags & cellflag::jump) != 0;
                if (faces) {
                    ev.face_quadrature(e);
                    unlink_sides(ev);
                }
                int32_t linked_face = 0;
                const int32_t region = e.region;
                for (int32_t k = 1; k <= fields; ++k) {
                    if (!vars.in_set[k] || vars.point_equation[k] || k > f.equations.count)
                        continue;
                    if (vars.old_geometry[k] != pass || !exists_in(p, k, region)) continue;
                    const equationrec &eq = f.equations[k];
                    tree *velocity =
                        vars.upwinded[k] ? tree_at(eq.upwind_velocity, region) : nullptr;
                    if (velocity) {
                        evaluating = velocity;
                        ev.upwind_weights(tree_at(eq.upwind_diffusion, region), velocity,
                                          entry_or(s.equation_signs, k, 0));
                    } else {
                        ev.upwind = 0;
                    }
                    const lvector &row = map[k];
                    if (tree *g = tree_at(eq.galerkin, region)) {
                        evaluating = g;
                        ev.cell_basis_integral(local, g);
                        scatter(row, e, local, R);
                    }
                    if (T) {
                        if (tree *h = tree_at(eq.time_galerkin, region)) {
                            evaluating = h;
                            ev.cell_basis_integral(local, h);
                            scatter(row, e, local, *T);
                        }
                    }
                    if (!faces) continue;
                    for (int32_t side = 1; side <= m.dimension + 1; ++side) {
                        const int32_t b = m.BDID(c, side);
                        if (b <= 0) continue;
                        const int32_t index = boundary_condition(d, m.dimension, b, k, bcs);
                        if (index <= 0 || bcs[index].kind != bckind::natural) continue;
                        const bcrec &bc = bcs[index];
                        const int32_t nabor = m.NABOR(c, side);
                        if (jumps && nabor < 0 && linked_face != side) {
                            evaluating = nullptr;
                            if (link_across(m, ev, side, ev2, e2, -nabor)) linked_face = side;
                        }
                        tree *t = tree_at(bc.residual, bc.region_index(region));
                        if (!t) continue;
                        evaluating = t;
                        ev.face_basis_integral(local, t, side);
                        // An interior boundary is met from both sides: each takes half.
                        if (nabor > 0 && exists_in(p, k, m.CELLREG[nabor])) local.mulc_serial(0.5);
                        scatter(row, e, local, R);
                    }
                    evaluating = nullptr;
                }
                // One worker shows the time: the solver thread waits meanwhile.
                if (worker == 1 && (c & 255) == 0) p.show_elapsed_time(p.lines.elapsed);
            }
            if (progress) progress->increment((last - first + 1) & mask);
        }
    } catch (const rt_exception &) {
        if (evaluating) record_failure(p, ev, evaluating, "CELL_OPERATE: EXCEPTION EVALUATING");
        throw;
    }
    // The sum over the workers follows the dispatch (operate_detail::merge_partials).
}

void operate::node_operate(pderec *problem, double time) {
    traced trace("operate::node_operate");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    bind(ev, p, time, e, at, m);
    variable_table vars(p);
    dvector &R = s.residual;
    dvector *T = p.timedep ? &s.time_residual : nullptr;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if (!m.node_live(n)) continue;
        if (m.locate_node(at, n, 0) == 0) continue;
        ev.point = &at;
        ev.current = &e;
        for (int32_t k = 1; k <= p.field_vars && k <= f.equations.count; ++k) {
            if (!vars.point_equation[k]) continue;
            const int32_t i = unknown(s.equation_map, k, n);
            if (i == 0) continue;
            const equationrec &eq = f.equations[k];
            if (tree *g = tree_at(eq.galerkin, e.region)) R[i] = ev.value(g);
            if (T)
                if (tree *h = tree_at(eq.time_galerkin, e.region)) (*T)[i] = ev.value(h);
        }
    }
}
