// The Jacobian rows of point equations, point loads, periodic images, jump boundaries, value
// conditions and linear-only variables, each the derivative of the residual row that
// operate::operate makes for it, on the solver thread after the cell pass. The walks over the
// conditions are shared with the residual (bcwalks.h); here is what the Jacobian writes at
// each place they reach.
#include <cmath>

#include "baselib/containers/dmatrix.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/basisfun.h"
#include "expr/evaluation/problemdata.h"
#include "expr/evaluation/trvntls.h"
#include "expr/trees/tree.h"
#include "fem/assembly/bcwalks.h"
#include "fem/assembly/cellwalk.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;

namespace {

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
    bc_pass pass(problem, problem->data ? problem->data->time : 0);
    pderec &p = pass.p;
    if (variable < 1 || variable > pass.f.equations.count) return;
    const lvector2 &map = pass.s.equation_map;
    SparseMx &A = pass.s.jacobian;
    // A node without the equation's unknown is not looked for; the time shows as they go.
    auto pick = [&](int32_t n) {
        if ((n & 255) == 0) p.show_elapsed_time(p.lines.elapsed);
        return unknown(map, variable, n) != 0;
    };
    walk_point_equations(pass, variable, variable, pick,
                         [&](int32_t, int32_t n, int32_t row, const equationrec &eq) {
                             for (int32_t w = 1; w <= p.field_vars; ++w) {
                                 const int32_t column = unknown(map, w, n);
                                 if (column == 0) continue;
                                 tree *J = tree_at(eq.volume_jacobians, pass.e.region, w);
                                 if (!live_zero(J)) A.add(row, column, pass.ev.value(J));
                                 if (!p.timedep) continue;
                                 tree *H = tree_at(eq.time_jacobians, pass.e.region, w);
                                 if (!live_zero(H))
                                     pass.s.time_jacobian.add(row, column, pass.ev.value(H));
                             }
                         });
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
        if (n >= 1 && n <= m.NODES && s.tables.periodic_image(n, m.image_of(n)) > 0)
            periodic[n] = 1;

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
                const int32_t image =
                    unknown(map, owners.block[c], s.tables.periodic_image(node, m.image_of(node)));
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

    walk_periodic(p, m, s, [&](double factor, int32_t r, int32_t t) {
        const double space = move_row(A, r, t, factor);
        const double time = T ? move_row(*T, r, t, factor) : 0;
        if (space == 0 && time == 0) Thrower::internal_error("Empty Periodic Diagonal Element");
        // Row r reads d (u_p - s u_q): the node follows its image.
        A.store(r, t, -factor * space);
        if (T) T->store(r, t, -factor * time);
    });
}

void coupling::lbc_matrix(pderec *problem, dvector2 &values, double time) {
    traced trace("coupling::lbc_matrix");
    bc_pass pass(problem, time);
    pass.bind_second(time);
    pass.ev.solution = &values;
    pderec &p = pass.p;
    systemrec &s = pass.s;
    evaluator &ev = pass.ev;
    const lvector2 &map = s.equation_map;
    const int32_t fields = p.field_vars;
    walk_loads(pass, [&](int32_t, int32_t n, int32_t r, const bcrec &bc) {
        const int32_t l = bc.region_index(pass.e.region);
        if (l < 1 || l > bc.jacobians.count) return;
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
    });
}

void coupling::jbc_matrix(pderec *problem, dvector2 &values, double time) {
    traced trace("coupling::jbc_matrix");
    bc_pass pass(problem, time);
    pass.bind_second(time);
    pderec &p = pass.p;
    compmesh &m = pass.m;
    systemrec &s = pass.s;
    evaluator &ev = pass.ev, &ev2 = pass.tls.evaluators[1];
    element &e = pass.e, &e2 = pass.tls.elements[1];
    ev.solution = ev2.solution = &values;
    variable_table vars(p);
    const lvector2 &map = s.equation_map;
    SparseMx &A = s.jacobian;
    dmatrix H;
    const int32_t fields = p.field_vars;

    // The far cell's side facing this one: its points are linked back for the far side's
    // integral below.
    int32_t far_side = 0;
    walk_contacts(
        pass, vars,
        [&](int32_t c, int32_t side, int32_t other) {
            far_side = m.nabor_index(other, -c);
            link_back(ev2, far_side, ev, side);
        },
        [&](int32_t side, int32_t, int32_t v, const bcrec &bc, int32_t region, double sign) {
            const int32_t l = bc.region_index(region);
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
        });
    // Each jump node's row joins its twin's and then holds the two values equal.
    walk_jump_nodes(p, m, s, vars, [&](int32_t, int32_t, int32_t, int32_t i_e, int32_t i_n) {
        A.fold_row(i_e, i_n);
        if (p.timedep) s.time_jacobian.fold_row(i_e, i_n);
        A.store(i_n, i_n, 1);
        A.store(i_n, i_e, -1);
    });
}

void coupling::vbc_matrix(pderec *problem) {
    traced trace("coupling::vbc_matrix");
    bc_pass pass(problem, problem->data ? problem->data->time : 0);
    pderec &p = pass.p;
    systemrec &s = pass.s;
    evaluator &ev = pass.ev;
    element &e = pass.e;
    const lvector2 &map = s.equation_map;
    SparseMx &A = s.jacobian;
    SparseMx *T = p.timedep ? &s.time_jacobian : nullptr;
    const int32_t fields = value_fields(p, s);
    variable_table vars(p);

    // A value row forgets what the cell pass put in it: an implicit condition writes its own
    // below, a plain value fixes the unknown.
    walk_value_rows(p, pass.f, s, &vars.in_set,
                    [&](int32_t, int32_t r, const bcrec &bc, double scale) {
                        if (implicit_value(bc)) {
                            A.zero_row(r);
                            if (T) T->zero_row(r);
                            return;
                        }
                        A.fix_row(r, scale);
                        if (T) T->fix_row(r, 0);
                    });
    dvector array;
    walk_value_cells(pass, &vars.in_set, [&](int32_t, int32_t r, const bcrec &bc, double scale) {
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
    });
}

void coupling::simplex_matrix(pderec *problem) {
    traced trace("coupling::simplex_matrix");
    systemrec &s = system_of(*problem);
    const lvector2 &map = s.equation_map;
    SparseMx &A = s.jacobian;
    SparseMx *T = problem->timedep ? &s.time_jacobian : nullptr;
    walk_side_nodes(*problem, [&](int32_t v, int32_t i, int32_t, int32_t a, int32_t z, int32_t,
                                  double wa, double wz, double b) {
        const int32_t ia = unknown(map, v, a), iz = unknown(map, v, z);
        A.zero_row(i);
        A.store(i, i, b);
        if (ia != 0) A.store(i, ia, -wa * b);
        if (iz != 0) A.store(i, iz, -wz * b);
        if (T) T->zero_row(i);
    });
}
