#pragma once
// The walks over the boundary conditions that act on single rows, written once for the
// residual (operate_bcrows.cpp) and its Jacobian (coupling_bcs.cpp). Each walk picks the
// nodes, cells, sides, conditions, rows and factors a condition reaches and hands every place
// to a visitor that writes what its caller produces there: residual entries or matrix entries.
// A skipped case or a sign then cannot differ between the two. Internal to fem/assembly.
#include <cstdint>

#include "baselib/containers/dvector.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

namespace operate_detail {

// A boundary pass: a pass on the solver thread with its first evaluator bound to the solution
// at the time.
struct bc_pass : thread_pass {
    bc_pass(pderec *problem, double time) : thread_pass(problem) { bind_first(time); }
};

// The kinds of condition that fix a value at a node and may couple it to other unknowns.
inline bool value_kind(int32_t kind) {
    return kind == bckind::value || kind == bckind::point_value || kind == bckind::fixed ||
           kind == bckind::velocity || kind == bckind::point_velocity;
}

// Whether a value condition is written as an implicit row (its own residual and Jacobian)
// rather than as the fixed row of a plain value.
inline bool implicit_value(const bcrec &bc) {
    return bc.coupled && value_kind(bc.kind);
}

// The nodal values of variable k of the current solution; null when there are none.
inline const dvector *values_of(const pderec &p, int32_t k) {
    const dvector2 *set = p.data ? p.data->current_set : nullptr;
    return set && k >= 1 && k <= set->count() ? &(*set)[k] : nullptr;
}

inline double value_at(const dvector *u, int32_t node) {
    return u && node >= 1 && node <= u->length() ? (*u)[node] : 0.0;
}

// Every point load: its variable, node, row and condition, with the evaluator pointed at the
// node in its cell of the highest region (where the residual evaluates it).
template <class Visit> void walk_loads(thread_pass &pass, Visit &&visit) {
    const pderec &p = pass.p;
    compmesh &m = pass.m;
    const systemrec &s = pass.s;
    const bctables &t = s.tables;
    for (int32_t v = 1; v <= p.field_vars && v <= t.load_nodes.count(); ++v) {
        const lvector &nodes = t.load_nodes[v];
        const lvector &conditions = t.load_bcs[v];
        for (int32_t j = 1; j <= nodes.length(); ++j) {
            const int32_t n = nodes[j];
            const int32_t row = unknown(s.equation_map, v, n);
            if (row == 0 || m.locate_node(pass.at, n, 0) == 0) continue;
            pass.ev.point = &pass.at;
            pass.ev.current = &pass.e;
            visit(v, n, row, pass.f.bcs[conditions[j]]);
        }
    }
}

// Every contact side: a side of a jump cell with a boundary whose far cell lies across a
// split, and every variable of the set present on both sides with a contact condition there.
// `across(c, side, other)` is told of each linked side before its variables; `visit(side,
// other, v, bc, region, sign)` gets the condition with the contact's sign in the rows of v,
// read from the equation signs the caller has made sure of (making them rebinds the
// evaluator, so that must come before the evaluators are bound). The far side is read through
// the pass's second evaluator and element.
template <class Across, class Visit>
void walk_contacts(thread_pass &pass, const variable_table &vars, Across &&across, Visit &&visit) {
    pderec &p = pass.p;
    compmesh &m = pass.m;
    const formulas &f = pass.f;
    evaluator &ev = pass.ev;
    element &e = pass.e;
    for (int32_t c : pass.s.tables.jump_cells) {
        if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
        m.load_cell(e, c);
        ev.face_quadrature(e);
        unlink_sides(ev);
        const int32_t region = e.region;
        for (int32_t side = 1; side <= m.dimension + 1; ++side) {
            const int32_t b = m.BDID(c, side);
            const int32_t other = -m.NABOR(c, side);
            if (b <= 0 || other <= 0) continue;
            if (!link_across(m, ev, side, pass.tls.evaluators[1], pass.tls.elements[1], other))
                continue;
            const int32_t other_region = m.CELLREG[other];
            across(c, side, other);
            for (int32_t v = 1; v <= p.field_vars; ++v) {
                if (!vars.in_set[v] || !exists_in(p, v, region) || !exists_in(p, v, other_region))
                    continue;
                const int32_t index = boundary_condition(m.owner_domain, m.dimension, b, v, f.bcs);
                if (index <= 0 || f.bcs[index].kind != bckind::contact) continue;
                visit(side, other, v, f.bcs[index], region,
                      contact_factor(pass.s.equation_signs, v));
            }
        }
    }
}

// Every jump node of a variable of the set whose twin across the split has an unknown: the
// twin's row takes the node's, and the node's row ties it to its twin.
template <class Visit>
void walk_jump_nodes(const pderec &p, compmesh &m, const systemrec &s, const variable_table &vars,
                     Visit &&visit) {
    const lvector2 &map = s.equation_map;
    for (int32_t v = 1; v <= p.field_vars && v <= s.tables.jump_nodes.count(); ++v) {
        if (!vars.in_set[v]) continue;
        for (int32_t n : s.tables.jump_nodes[v]) {
            const int32_t twin = m.image_of(n);
            if (twin <= 0) continue;
            const int32_t i_twin = unknown(map, v, twin), i_n = unknown(map, v, n);
            if (i_twin == 0 || i_n == 0) continue;
            visit(v, n, twin, i_twin, i_n);
        }
    }
}

// Every node that follows a periodic image, and every field variable with an unknown at both:
// `visit(factor, row, image_row)` moves the node's row into the image's with the map's factor.
template <class Visit>
void walk_periodic(const pderec &p, compmesh &m, const systemrec &s, Visit &&visit) {
    const lvector2 &map = s.equation_map;
    for (int32_t n : s.tables.periodic_nodes) {
        const int32_t q = s.tables.periodic_image(n, m.image_of(n));
        if (q <= 0 || q == n) continue;
        const double factor = periodic_factor(m, n);
        for (int32_t v = 1; v <= p.field_vars; ++v) {
            const int32_t r = unknown(map, v, n), t = unknown(map, v, q);
            if (r == 0 || t == 0) continue;
            visit(factor, r, t);
        }
    }
}

// The field variables the value tables reach.
inline int32_t value_fields(const pderec &p, const systemrec &s) {
    return p.field_vars < s.tables.value_nodes.count() ? p.field_vars
                                                       : s.tables.value_nodes.count();
}

// Every node of a value condition with an unknown: `visit(v, node, condition, row, scale)`
// with the condition's index. With `in_set` only the variables of the set being solved; the
// residual clears the rows of every variable.
template <class Visit>
void walk_value_nodes(const pderec &p, const systemrec &s, const bvector *in_set, Visit &&visit) {
    const bctables &t = s.tables;
    const int32_t fields = value_fields(p, s);
    for (int32_t v = 1; v <= fields; ++v) {
        if (in_set && !(*in_set)[v]) continue;
        const lvector &nodes = t.value_nodes[v];
        const lvector &conditions = t.value_bcs[v];
        const double scale = value_scale(s, v);
        for (int32_t j = 1; j <= nodes.length(); ++j) {
            const int32_t r = unknown(s.equation_map, v, nodes[j]);
            if (r == 0) continue;
            visit(v, nodes[j], conditions[j], r, scale);
        }
    }
}

// Every row of a value condition: `visit(v, row, bc, scale)`, filtered by `in_set` as
// walk_value_nodes is.
template <class Visit>
void walk_value_rows(const pderec &p, const formulas &f, const systemrec &s, const bvector *in_set,
                     Visit &&visit) {
    walk_value_nodes(p, s, in_set,
                     [&](int32_t v, int32_t, int32_t condition, int32_t r, double scale) {
                         visit(v, r, f.bcs[condition], scale);
                     });
}

// Every cell around the node of an implicit value condition where the variable exists: the
// evaluator points at the node in that cell, on the side that carries the condition, and
// `visit(v, row, bc, scale)` writes the condition's terms there. Filtered by `in_set` as
// walk_value_nodes is.
template <class Visit>
void walk_value_cells(thread_pass &pass, const bvector *in_set, Visit &&visit) {
    compmesh &m = pass.m;
    element &e = pass.e;
    locator &at = pass.at;
    auto at_node = [&](int32_t v, int32_t n, int32_t condition, int32_t r, double scale) {
        const bcrec &bc = pass.f.bcs[condition];
        if (!implicit_value(bc)) return;
        for (int32_t c : m.NODECELLS[n]) {
            if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
            if (!exists_in(pass.p, v, m.CELLREG[c])) continue;
            m.load_cell(e, c);
            const int32_t vertex = m.node_index(c, n);
            if (vertex < 1) continue;
            at.set_element(e);
            at.set_point(basisfun::node_local(e.basis, vertex), m.POS[n]);
            at.node_position = vertex;
            pass.ev.point = &at;
            pass.ev.current = &e;
            operate::value_face(&pass.p, at, v, condition);
            visit(v, r, bc, scale);
        }
    };
    walk_value_nodes(pass.p, pass.s, in_set, at_node);
    at.node_position = 0;
}

// Every side node of a cell of a linear-only variable, whose value is the mean of the side's
// ends weighted by nearness: `visit(v, row, node, a, z, inner, wa, wz, scale)` with the end
// vertices a and z, the side nodes per side and the weights of the two ends.
template <class Visit> void walk_side_nodes(pderec &p, Visit &&visit) {
    compmesh &m = mesh_of(p);
    const systemrec &s = system_of(p);
    const variable_table vars(p);
    const simplex_sides table = sides_of(m.basis);
    if (table.count == 0) return;
    const int32_t sides = table.count, inner = table.inner;
    const int32_t *const *rows = table.rows;
    // The weights of the nearer and the farther end at a side node of a cubic side, in the
    // decimals the Jacobian rows have always used.
    const double near = 0.666666667, far = 0.333333333;
    for (int32_t v = 1; v <= p.field_vars; ++v) {
        if (!vars.linear_only[v]) continue;
        const double b = value_scale(s, v);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || !exists_in(p, v, m.CELLREG[c])) continue;
            for (int32_t side = 1; side <= sides; ++side) {
                const int32_t *r = rows[side];
                const int32_t a = m.NODIX(c, r[1]), z = m.NODIX(c, r[inner + 2]);
                for (int32_t q = 1; q <= inner; ++q) {
                    const int32_t node = m.NODIX(c, r[q + 1]);
                    const int32_t i = unknown(s.equation_map, v, node);
                    if (i == 0) continue;
                    // The first side node lies nearer a, the second nearer z.
                    const double wa = inner == 1 ? 0.5 : q == 1 ? near : far;
                    const double wz = inner == 1 ? 0.5 : q == 1 ? far : near;
                    visit(v, i, node, a, z, inner, wa, wz, b);
                }
            }
        }
    }
}

} // namespace operate_detail
