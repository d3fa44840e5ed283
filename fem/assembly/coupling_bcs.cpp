// The Jacobian rows of point equations, point loads, periodic images, jump boundaries, value
// conditions and linear-only variables, each the derivative of the residual row that
// operate::operate makes for it, on the solver thread after the cell pass.
#include <cmath>

#include "baselib/containers/dmatrix.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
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

bool live_zero(const tree *t) {
    return !t || t->is(treeops::realzero);
}

// Which node and variable block every unknown belongs to (node 0 for globals and
// constraints).
struct unknown_owners {
    lvector node, block;
    unknown_owners(const systemrec &s, int32_t fields) {
        const int32_t n = s.total_unknowns;
        node.create(n, n);
        block.create(n, n);
        node.fill(0);
        block.fill(0);
        for (int32_t v = 1; v <= s.equation_map.count(); ++v) {
            const lvector &row = s.equation_map[v];
            for (int32_t k = 1; k <= row.length(); ++k) {
                const int32_t i = row[k];
                if (i < 1 || i > n) continue;
                block[i] = v;
                node[i] = v <= fields ? k : 0;
            }
        }
    }
};

// Points every quadrature point of side f of the evaluator's element at the point of the same
// place on side g of the other evaluator's element (link_across pairs the other way).
void link_back(evaluator &ev, int32_t f, evaluator &other, int32_t g) {
    if (f < 1 || f > 4 || g < 1 || g > 4) return;
    locvector &here = ev.face_points[f];
    locvector &there = other.face_points[g];
    for (int32_t i = 1; i <= ev.face_point_count && i <= here.length(); ++i) {
        locator *nearest = nullptr;
        double best = 0;
        for (int32_t j = 1; j <= other.face_point_count && j <= there.length(); ++j) {
            const double d = here[i].global.distance(there[j].global);
            if (!nearest || d < best) {
                nearest = &there[j];
                best = d;
            }
        }
        here[i].neighbour = nearest;
    }
}

} // namespace

void coupling::point_matrix(pderec *problem, int32_t variable) {
    traced trace("coupling::point_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    bind(ev, p, p.data ? p.data->time : 0, e, at, m);
    if (variable < 1 || variable > f.equations.count) return;
    const equationrec &eq = f.equations[variable];
    const lvector2 &map = s.equation_map;
    SparseMx &A = s.jacobian;
    for (int32_t n = 1; n <= m.NODES; ++n) {
        if ((n & 255) == 0) p.show_elapsed_time(p.lines.elapsed);
        const int32_t row = unknown(map, variable, n);
        if (row == 0 || !m.node_live(n)) continue;
        // The residual evaluates the equation once, in the node's cell of the highest region:
        // so does its Jacobian.
        if (m.locate_node(at, n, 0) == 0) continue;
        ev.point = &at;
        ev.current = &e;
        for (int32_t w = 1; w <= p.field_vars; ++w) {
            const int32_t column = unknown(map, w, n);
            if (column == 0) continue;
            tree *J = tree_at(eq.volume_jacobians, e.region, w);
            if (!live_zero(J)) A.add(row, column, ev.value(J));
            if (!p.timedep) continue;
            tree *H = tree_at(eq.time_jacobians, e.region, w);
            if (!live_zero(H)) s.time_jacobian.add(row, column, ev.value(H));
        }
    }
}

void coupling::pbc_matrix(pderec *problem) {
    traced trace("coupling::pbc_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    systemrec &s = system_of(p);
    p.formulation->facts.symmetric = 0;
    const lvector2 &map = s.equation_map;
    SparseMx &A = s.jacobian;
    SparseMx *T = p.timedep ? &s.time_jacobian : nullptr;
    const unknown_owners owners(s, p.field_vars);

    // The nodes whose values follow an image: their columns move to the image's.
    bvector periodic;
    periodic.create(m.NODES, m.NODES);
    periodic.fill(0);
    for (int32_t n : s.tables.periodic_nodes)
        if (n >= 1 && n <= m.NODES && m.image_of(n) > 0) periodic[n] = 1;

    // Row r moves into row t: a column of a node that follows its image goes to the image's
    // column unchanged (u_k = s u_k'), any other column with the map's factor. Returns the
    // diagonal value d of row r.
    auto move_row = [&](SparseMx &M, int32_t r, int32_t t, double factor) {
        double diagonal = 0;
        ldvector &source = M.row[r];
        for (int32_t k = 1; k <= source.length(); ++k) {
            const int32_t c = source.index(k);
            const double d = source.value(k);
            if (c == r) diagonal = d;
            if (d == 0) continue;
            const int32_t node = c <= owners.node.length() ? owners.node[c] : 0;
            int32_t target = c;
            double moved = factor * d;
            if (node > 0 && periodic[node]) {
                const int32_t image = unknown(map, owners.block[c], m.image_of(node));
                if (image > 0) {
                    target = image;
                    moved = d;
                }
            }
            M.add(t, target, moved);
        }
        for (int32_t k = 1; k <= M.row[r].length(); ++k)
            if (M.row[r].index(k) != r) M.row[r].value(k) = 0;
        return diagonal;
    };

    for (int32_t n : s.tables.periodic_nodes) {
        // 1.
        const int32_t q = m.image_of(n);
        if (q <= 0 || q == n) continue;
        const double factor = periodic_factor(m, n);
        // 2.
        for (int32_t v = 1; v <= p.field_vars; ++v) {
            const int32_t r = unknown(map, v, n), t = unknown(map, v, q);
            if (r == 0 || t == 0) continue;
            const double space = move_row(A, r, t, factor);
            const double time = T ? move_row(*T, r, t, factor) : 0;
            // 3.
            if (space == 0 && time == 0) Thrower::internal_error("Empty Periodic Diagonal Element");
            // 4. Row r reads d (u_p - s u_q): the node follows its image.
            A.store(r, t, -factor * space);
            if (T) T->store(r, t, -factor * time);
        }
    }
}

void coupling::lbc_matrix(pderec *problem, dvector2 &values, double time) {
    traced trace("coupling::lbc_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    bind(ev, p, time, e, at, m);
    bind(tls.evaluators[1], p, time, tls.elements[1], tls.locators[1], m);
    ev.solution = &values;
    const bctables &t = s.tables;
    const lvector2 &map = s.equation_map;
    const int32_t fields = p.field_vars;
    for (int32_t v = 1; v <= fields && v <= t.load_nodes.count(); ++v) {
        const lvector &nodes = t.load_nodes[v];
        const lvector &conditions = t.load_bcs[v];
        for (int32_t j = 1; j <= nodes.length(); ++j) {
            const int32_t n = nodes[j];
            const int32_t r = unknown(map, v, n);
            if (r == 0 || m.locate_node(at, n, 0) == 0) continue;
            ev.point = &at;
            ev.current = &e;
            const bcrec &bc = f.bcs[conditions[j]];
            const int32_t l = bc.region_index(e.region);
            if (l < 1 || l > bc.jacobians.count) continue;
            const treevector &row = bc.jacobians[l];
            for (int32_t w = 1; w <= fields; ++w) {
                const int32_t k = unknown(map, w, n);
                tree *J = tree_at(row, w);
                if (k != 0 && !live_zero(J)) s.jacobian.add(r, k, ev.value(J));
            }
            for (int32_t g = 1; g <= p.global_vars; ++g) {
                const int32_t k = unknown(map, fields + g, 1);
                tree *J = tree_at(row, fields + g);
                if (k != 0 && !live_zero(J)) s.jacobian.add(r, k, ev.value(J));
            }
        }
    }
}

void coupling::jbc_matrix(pderec *problem, dvector2 &values, double time) {
    traced trace("coupling::jbc_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    evaluator &ev2 = tls.evaluators[1];
    element &e = tls.elements[0];
    element &e2 = tls.elements[1];
    bind(ev, p, time, e, tls.locators[0], m);
    bind(ev2, p, time, e2, tls.locators[1], m);
    ev.solution = ev2.solution = &values;
    variable_table vars(p);
    const lvector2 &map = s.equation_map;
    SparseMx &A = s.jacobian;
    dmatrix H;
    const int32_t fields = p.field_vars;

    // 1.
    for (int32_t c : s.tables.jump_cells) {
        if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
        m.load_cell(e, c);
        ev.face_quadrature(e);
        unlink_sides(ev);
        const int32_t region = e.region;
        for (int32_t side = 1; side <= m.dimension + 1; ++side) {
            const int32_t b = m.BDID(c, side);
            const int32_t other = -m.NABOR(c, side);
            if (b <= 0 || other <= 0) continue;
            if (!link_across(m, ev, side, ev2, e2, other)) continue;
            const int32_t other_region = m.CELLREG[other];
            const int32_t far_side = m.nabor_index(other, -c);
            link_back(ev2, far_side, ev, side);
            for (int32_t v = 1; v <= fields; ++v) {
                if (!vars.in_set[v] || !exists_in(p, v, region) || !exists_in(p, v, other_region))
                    continue;
                const int32_t index = boundary_condition(m.owner_domain, m.dimension, b, v, f.bcs);
                if (index <= 0 || f.bcs[index].kind != bckind::contact) continue;
                const bcrec &bc = f.bcs[index];
                const int32_t l = bc.region_index(region);
                const double sign = contact_factor(s.equation_signs, v);
                for (int32_t w = 1; w <= fields; ++w) {
                    if (!vars.in_set[w]) continue;
                    tree *G = tree_at(bc.jacobians, l, w);
                    if (live_zero(G)) continue;
                    ev.face_matrix_integral(H, G, side);
                    for (int32_t a = 1; a <= e.nodes && a <= H.rows(); ++a) {
                        const int32_t i = unknown(map, v, e.node_numbers[a]);
                        if (i == 0) continue;
                        for (int32_t j = 1; j <= e.nodes && j <= H.cols(); ++j) {
                            const int32_t k = unknown(map, w, e.node_numbers[j]);
                            if (k != 0 && H(a, j) != 0) A.add(i, k, sign * H(a, j));
                        }
                    }
                    // The far side's values: the same integral on the far side, its test
                    // functions standing for those of their twins on this side.
                    if (far_side < 1) continue;
                    ev2.face_matrix_integral(H, G, far_side);
                    for (int32_t a = 1; a <= e2.nodes && a <= H.rows(); ++a) {
                        const int32_t twin = m.image_of(e2.node_numbers[a]);
                        const int32_t i = twin > 0 ? unknown(map, v, twin) : 0;
                        if (i == 0) continue;
                        for (int32_t j = 1; j <= e2.nodes && j <= H.cols(); ++j) {
                            const int32_t node = e2.node_numbers[j];
                            if (m.image_of(node) <= 0) continue;
                            const int32_t k = unknown(map, w, node);
                            if (k != 0 && H(a, j) != 0) A.add(i, k, -sign * H(a, j));
                        }
                    }
                }
            }
        }
    }
    // 2.
    for (int32_t v = 1; v <= fields && v <= s.tables.jump_nodes.count(); ++v) {
        if (!vars.in_set[v]) continue;
        for (int32_t n : s.tables.jump_nodes[v]) {
            const int32_t twin = m.image_of(n);
            if (twin <= 0) continue;
            const int32_t i_e = unknown(map, v, twin), i_n = unknown(map, v, n);
            if (i_e == 0 || i_n == 0) continue;
            A.fold_row(i_e, i_n);
            if (p.timedep) s.time_jacobian.fold_row(i_e, i_n);
            A.store(i_n, i_n, 1);
            A.store(i_n, i_e, -1);
        }
    }
}

void coupling::vbc_matrix(pderec *problem) {
    traced trace("coupling::vbc_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    formulas &f = formulation_of(p);
    systemrec &s = system_of(p);
    trvnTLS &tls = solver_record();
    evaluator &ev = tls.evaluators[0];
    element &e = tls.elements[0];
    locator &at = tls.locators[0];
    bind(ev, p, p.data ? p.data->time : 0, e, at, m);
    const bctables &t = s.tables;
    const lvector2 &map = s.equation_map;
    SparseMx &A = s.jacobian;
    SparseMx *T = p.timedep ? &s.time_jacobian : nullptr;
    const int32_t fields =
        p.field_vars < t.value_nodes.count() ? p.field_vars : t.value_nodes.count();
    variable_table vars(p);
    auto implicit = [&](const bcrec &bc) { return bc.coupled && value_kind(bc.kind); };

    // 1.
    for (int32_t v = 1; v <= fields; ++v) {
        if (!vars.in_set[v]) continue;
        const lvector &nodes = t.value_nodes[v];
        const lvector &conditions = t.value_bcs[v];
        const double scale = value_scale(s, v);
        for (int32_t j = 1; j <= nodes.length(); ++j) {
            const int32_t r = unknown(map, v, nodes[j]);
            if (r == 0) continue;
            if (implicit(f.bcs[conditions[j]])) {
                A.zero_row(r);
                if (T) T->zero_row(r);
                continue;
            }
            A.fix_row(r, scale);
            if (T) T->fix_row(r, 0);
        }
    }
    // 2.
    dvector array;
    for (int32_t v = 1; v <= fields; ++v) {
        if (!vars.in_set[v]) continue;
        const lvector &nodes = t.value_nodes[v];
        const lvector &conditions = t.value_bcs[v];
        const double scale = value_scale(s, v);
        for (int32_t j = 1; j <= nodes.length(); ++j) {
            const int32_t n = nodes[j];
            const int32_t r = unknown(map, v, n);
            const bcrec &bc = f.bcs[conditions[j]];
            if (r == 0 || !implicit(bc)) continue;
            for (int32_t c : m.NODECELLS[n]) {
                if (c < 1 || c > m.NCELLS || !m.cell_live(c)) continue;
                if (!exists_in(p, v, m.CELLREG[c])) continue;
                m.load_cell(e, c);
                const int32_t vertex = m.node_index(c, n);
                if (vertex < 1) continue;
                at.set_element(e);
                at.set_point(basisfun::node_local(e.basis, vertex), m.POS[n]);
                at.node_position = vertex;
                ev.point = &at;
                ev.current = &e;
                operate::value_face(problem, at, v, conditions[j]);
                const int32_t l = bc.region_index(e.region);
                for (int32_t w = 1; w <= fields; ++w) {
                    if (!vars.in_set[w]) continue;
                    tree *J = tree_at(bc.jacobians, l, w);
                    if (!live_zero(J)) {
                        ev.basis_array_value(array, J, nullptr);
                        if (array.length() == e.nodes)
                            for (int32_t a = 1; a <= e.nodes; ++a) {
                                const int32_t k = unknown(map, w, e.node_numbers[a]);
                                if (k != 0 && array[a] != 0) A.add(r, k, array[a] * scale);
                            }
                    }
                    tree *H = T ? tree_at(bc.time_jacobians, l, w) : nullptr;
                    if (!live_zero(H)) {
                        ev.basis_array_value(array, H, nullptr);
                        if (array.length() == e.nodes)
                            for (int32_t a = 1; a <= e.nodes; ++a) {
                                const int32_t k = unknown(map, w, e.node_numbers[a]);
                                if (k != 0 && array[a] != 0) T->add(r, k, array[a] * scale);
                            }
                    }
                }
                for (int32_t g = 1; g <= p.global_vars; ++g) {
                    const int32_t k = unknown(map, p.field_vars + g, 1);
                    tree *J = tree_at(bc.jacobians, l, p.field_vars + g);
                    if (k == 0 || live_zero(J)) continue;
                    const double value = ev.value(J);
                    if (value != 0) A.add(r, k, value * scale);
                }
            }
        }
    }
    at.node_position = 0;
}

void coupling::simplex_matrix(pderec *problem) {
    traced trace("coupling::simplex_matrix");
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    systemrec &s = system_of(p);
    variable_table vars(p);
    const lvector2 &map = s.equation_map;
    SparseMx &A = s.jacobian;
    SparseMx *T = p.timedep ? &s.time_jacobian : nullptr;

    const simplex_sides table = sides_of(m.basis);
    if (table.count == 0) return;
    const int32_t sides = table.count, inner = table.inner;
    const int32_t *const *rows = table.rows;
    const double near = 0.666666667, far = 0.333333333;
    for (int32_t v = 1; v <= p.field_vars; ++v) {
        if (!vars.linear_only[v]) continue;
        const double b = value_scale(s, v);
        for (int32_t c = 1; c <= m.NCELLS; ++c) {
            if (!m.cell_live(c) || !exists_in(p, v, m.CELLREG[c])) continue;
            for (int32_t side = 1; side <= sides; ++side) {
                const int32_t *r = rows[side];
                const int32_t ia = unknown(map, v, m.NODIX(c, r[1]));
                const int32_t iz = unknown(map, v, m.NODIX(c, r[inner + 2]));
                for (int32_t q = 1; q <= inner; ++q) {
                    const int32_t i = unknown(map, v, m.NODIX(c, r[q + 1]));
                    if (i == 0) continue;
                    const double wa = inner == 1 ? 0.5 : q == 1 ? near : far;
                    const double wz = inner == 1 ? 0.5 : q == 1 ? far : near;
                    A.zero_row(i);
                    A.store(i, i, b);
                    if (ia != 0) A.store(i, ia, -wa * b);
                    if (iz != 0) A.store(i, iz, -wz * b);
                    if (T) T->zero_row(i);
                }
            }
        }
    }
}
