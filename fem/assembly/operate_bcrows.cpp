// The residual rows of the boundary conditions that act on single rows, applied on the solver
// thread after the cell pass: point loads, jump conditions, value conditions with periodic
// images, and the linear rows of linear-only variables.
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;

namespace {

bool value_kind(int32_t kind) {
    return kind == bckind::value || kind == bckind::point_value || kind == bckind::fixed ||
           kind == bckind::velocity || kind == bckind::point_velocity;
}

// The nodal values of variable k of the current solution; null when there are none.
const dvector *values_of(const pderec &p, int32_t k) {
    const dvector2 *set = p.data ? p.data->current_set : nullptr;
    return set && k >= 1 && k <= set->count() ? &(*set)[k] : nullptr;
}

double value_at(const dvector *u, int32_t node) {
    return u && node >= 1 && node <= u->length() ? (*u)[node] : 0.0;
}

} // namespace

void operate::lbc_operate(pderec *problem, double time) {
    traced trace("operate::lbc_operate");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    bind(ev, p, time, e, at, m);
    const bctables &t = s.tables;
    dvector &R = s.residual;
    for (int32_t k = 1; k <= p.field_vars && k <= t.load_nodes.count(); ++k) {
        const lvector &nodes = t.load_nodes[k];
        const lvector &conditions = t.load_bcs[k];
        for (int32_t j = 1; j <= nodes.length(); ++j) {
            const int32_t n = nodes[j];
            const int32_t i = unknown(s.equation_map, k, n);
            if (i == 0 || m.locate_node(at, n, 0) == 0) continue;
            ev.point = &at;
            ev.current = &e;
            const bcrec &bc = f.bcs[conditions[j]];
            if (tree *r = tree_at(bc.residual, bc.region_index(e.region))) R[i] += ev.value(r);
        }
    }
}

void operate::jbc_operate(pderec *problem, double time) {
    traced trace("operate::jbc_operate");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    // The contact's sign follows the equation's: a residual made before the first matrix has
    // none yet.
    if (s.equation_signs.length() < p.field_vars) equation_signs(problem);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    evaluator &ev2 = tls.evaluators[1];
    element &e = tls.elements[0];
    element &e2 = tls.elements[1];
    bind(ev, p, time, e, tls.locators[0], m);
    bind(ev2, p, time, e2, tls.locators[1], m);
    variable_table vars(p);
    const bctables &t = s.tables;
    const lvector2 &map = s.equation_map;
    dvector &R = s.residual;
    dvector *T = p.timedep ? &s.time_residual : nullptr;
    dvector local;
    local.create(0, element::max_nodes);

    // 1.
    for (int32_t c : t.jump_cells) {
        if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
        m.load_cell(e, c);
        ev.face_quadrature(e);
        unlink_sides(ev);
        const int32_t region = e.region;
        for (int32_t side = 1; side <= m.dimension + 1; ++side) {
            const int32_t b = m.BDID(c, side);
            const int32_t n = -m.NABOR(c, side);
            if (b <= 0 || n <= 0) continue;
            if (!link_across(m, ev, side, ev2, e2, n)) continue;
            const int32_t other_region = m.CELLREG[n];
            for (int32_t k = 1; k <= p.field_vars; ++k) {
                if (!vars.in_set[k] || !exists_in(p, k, region) || !exists_in(p, k, other_region))
                    continue;
                const int32_t index = boundary_condition(m.owner_domain, m.dimension, b, k, f.bcs);
                if (index <= 0 || f.bcs[index].kind != bckind::contact) continue;
                const bcrec &bc = f.bcs[index];
                tree *jump = tree_at(bc.residual, bc.region_index(region));
                if (!jump) continue;
                ev.face_basis_integral(local, jump, side);
                const double sign = contact_factor(s.equation_signs, k);
                const lvector &row = map[k];
                for (int32_t j = 1; j <= e.nodes && j <= local.length(); ++j) {
                    const int32_t node = e.node_numbers[j];
                    const int32_t i = node >= 1 && node <= row.length() ? row[node] : 0;
                    if (i != 0) R[i] += sign * local[j];
                }
            }
        }
    }
    // 2.
    for (int32_t k = 1; k <= p.field_vars && k <= t.jump_nodes.count(); ++k) {
        if (!vars.in_set[k]) continue;
        const dvector *u = values_of(p, k);
        for (int32_t n : t.jump_nodes[k]) {
            const int32_t twin = m.image_of(n);
            if (twin <= 0) continue;
            const int32_t i_twin = unknown(map, k, twin), i_n = unknown(map, k, n);
            if (i_twin == 0 || i_n == 0) continue;
            R[i_twin] += R[i_n];
            R[i_n] = value_at(u, n) - value_at(u, twin);
            if (T) {
                (*T)[i_twin] += (*T)[i_n];
                (*T)[i_n] = 0;
            }
        }
    }
}

void operate::value_face(pderec *problem, locator &at, int32_t variable, int32_t condition) {
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    const bcvector &bcs = formulation_of(p).bcs;
    const domain *d = m.owner_domain;
    at.face = 0;
    at.face_set = 1;
    const element *e = at.elem;
    if (!e || !d || m.dimension < 2) return;
    const int32_t cell = e->cell;
    for (int32_t side = 1; side <= m.dimension + 1; ++side) {
        const int32_t b = m.face_boundary(cell, side);
        if (b <= 0) continue;
        if (boundary_condition(d, m.dimension, b, variable, bcs) == condition) {
            at.face = side;
            return;
        }
    }
}

void operate::vbc_operate(pderec *problem, double time) {
    traced trace("operate::vbc_operate");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    // 1.
    bind(ev, p, time, e, at, m);
    const bctables &t = s.tables;
    const lvector2 &map = s.equation_map;
    dvector &R = s.residual;
    dvector *T = p.timedep ? &s.time_residual : nullptr;
    const int32_t fields =
        p.field_vars < t.value_nodes.count() ? p.field_vars : t.value_nodes.count();

    // 2.
    for (int32_t k = 1; k <= fields; ++k)
        for (int32_t n : t.value_nodes[k]) {
            const int32_t i = unknown(map, k, n);
            if (i == 0) continue;
            R[i] = 0;
            if (T) (*T)[i] = 0;
        }
    // 3.
    for (int32_t n : t.periodic_nodes) {
        const int32_t q = m.image_of(n);
        if (q <= 0 || q == n) continue;
        const double factor = periodic_factor(m, n);
        for (int32_t k = 1; k <= p.field_vars; ++k) {
            const int32_t i_n = unknown(map, k, n), i_q = unknown(map, k, q);
            if (i_n == 0 || i_q == 0) continue;
            R[i_q] += factor * R[i_n];
            R[i_n] = 0;
            if (T) {
                (*T)[i_q] += factor * (*T)[i_n];
                (*T)[i_n] = 0;
            }
        }
    }
    // 4.
    for (int32_t k = 1; k <= fields; ++k) {
        const lvector &nodes = t.value_nodes[k];
        const lvector &conditions = t.value_bcs[k];
        const double scale = value_scale(s, k);
        for (int32_t j = 1; j <= nodes.length(); ++j) {
            const int32_t n = nodes[j];
            const int32_t i = unknown(map, k, n);
            const bcrec &bc = f.bcs[conditions[j]];
            if (i == 0 || !bc.coupled || !value_kind(bc.kind)) continue;
            for (int32_t c : m.NODECELLS[n]) {
                if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
                if (!exists_in(p, k, m.CELLREG[c])) continue;
                m.load_cell(e, c);
                const int32_t v = m.node_index(c, n);
                if (v < 1) continue;
                at.set_element(e);
                at.set_point(basisfun::node_local(e.basis, v), m.POS[n]);
                at.node_position = v;
                ev.point = &at;
                ev.current = &e;
                value_face(problem, at, k, conditions[j]);
                if (tree *r = tree_at(bc.residual, bc.region_index(e.region)))
                    R[i] += ev.value(r) * scale;
            }
        }
    }
    at.node_position = 0;
}

void coupling::simplex_operate(pderec *problem) {
    traced trace("coupling::simplex_operate");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    systemrec &s = system_of(p);
    variable_table vars(p);
    const lvector2 &map = s.equation_map;
    dvector &R = s.residual;
    dvector *T = p.timedep ? &s.time_residual : nullptr;

    // Per side of a cell: the vertex at each end and the side nodes between them, the first
    // nearer to a.
    const simplex_sides table = sides_of(m.basis);
    if (table.count == 0) return;
    const int32_t sides = table.count, inner = table.inner;
    const int32_t *const *rows = table.rows;
    // The weights of the nearer and the farther end at a side node of a cubic side, in the
    // decimals the Jacobian rows use.
    const double near = 0.666666667, far = 0.333333333;

    for (int32_t k = 1; k <= p.field_vars; ++k) {
        if (!vars.linear_only[k]) continue;
        const dvector *u = values_of(p, k);
        const double b = value_scale(s, k);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || !exists_in(p, k, m.CELLREG[c])) continue;
            for (int32_t side = 1; side <= sides; ++side) {
                const int32_t *r = rows[side];
                const int32_t a = m.NODIX(c, r[1]), z = m.NODIX(c, r[inner + 2]);
                for (int32_t q = 1; q <= inner; ++q) {
                    const int32_t node = m.NODIX(c, r[q + 1]);
                    const int32_t i = unknown(map, k, node);
                    if (i == 0) continue;
                    const double ua = value_at(u, a), uz = value_at(u, z);
                    if (inner == 1) {
                        R[i] = b * value_at(u, node) - 0.5 * b * (ua + uz);
                    } else {
                        // The first side node lies nearer a, the second nearer z.
                        const double wa = q == 1 ? near : far, wz = q == 1 ? far : near;
                        R[i] = b * value_at(u, node) - wa * b * ua - wz * b * uz;
                    }
                    if (T) (*T)[i] = 0;
                }
            }
        }
    }
}
