// The residual rows of the boundary conditions that act on single rows, applied on the solver
// thread after the cell pass: point loads, jump conditions, value conditions with periodic
// images, and the linear rows of linear-only variables. The walks over them are shared with
// the Jacobian (bcwalks.h); here is what the residual writes at each place they reach.
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "domain/records/domain.h"
#include "expr/evaluation/trvntls.h"
#include "fem/assembly/bcwalks.h"
#include "fem/assembly/coupling.h"
#include "fem/assembly/operate.h"
#include "fem/assembly/operate_detail.h"
#include "fem/structure/systemrec.h"
#include "mesh/model/compmesh.h"
#include "problem/pderec.h"

using namespace operate_detail;

void operate::lbc_operate(pderec *problem, double time) {
    traced trace("operate::lbc_operate");
    bc_pass pass(problem, time);
    dvector &R = pass.s.residual;
    walk_loads(pass, [&](int32_t, int32_t, int32_t i, const bcrec &bc) {
        if (tree *r = tree_at(bc.residual, bc.region_index(pass.e.region)))
            R[i] += pass.ev.value(r);
    });
}

void operate::jbc_operate(pderec *problem, double time) {
    traced trace("operate::jbc_operate");
    // The contact's sign follows the equation's: a residual made before the first matrix has
    // none yet. Making it rebinds the first evaluator, so it comes before the pass binds.
    if (system_of(*problem).equation_signs.length() < problem->field_vars) equation_signs(problem);
    bc_pass pass(problem, time);
    pass.bind_second(time);
    pderec &p = pass.p;
    systemrec &s = pass.s;
    element &e = pass.e;
    variable_table vars(p);
    const lvector2 &map = s.equation_map;
    dvector &R = s.residual;
    dvector *T = p.timedep ? &s.time_residual : nullptr;
    dvector local;
    local.create(0, element::max_nodes);

    // The flux through each contact, in the test functions of the near side; the far side's
    // values come in through the linked points.
    walk_contacts(
        pass, vars, [](int32_t, int32_t, int32_t) {},
        [&](int32_t side, int32_t, int32_t v, const bcrec &bc, int32_t region, double sign) {
            tree *jump = tree_at(bc.residual, bc.region_index(region));
            if (!jump) return;
            pass.ev.face_basis_integral(local, jump, side);
            for (int32_t j = 1; j <= e.nodes && j <= local.length(); ++j) {
                const int32_t i = unknown(map, v, e.node_numbers[j]);
                if (i != 0) R[i] += sign * local[j];
            }
        });
    // Each jump node's row joins its twin's and then holds the two values equal.
    walk_jump_nodes(p, pass.m, s, vars,
                    [&](int32_t v, int32_t n, int32_t twin, int32_t i_twin, int32_t i_n) {
                        const dvector *u = values_of(p, v);
                        R[i_twin] += R[i_n];
                        R[i_n] = value_at(u, n) - value_at(u, twin);
                        if (T) {
                            (*T)[i_twin] += (*T)[i_n];
                            (*T)[i_n] = 0;
                        }
                    });
}

void operate::value_face(pderec *problem, locator &at, int32_t variable, int32_t condition) {
    pderec &p = *problem;
    compmesh &m = mesh_of(p);
    const bcvector &bcs = formulation_of(p).bcs;
    const domain *d = m.owner_domain;
    at.face = 0;
    at.face_set = 1;
    const element *e = at.elem;
    if (!e || !d || m.dimension < 1) return;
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
    bc_pass pass(problem, time);
    systemrec &s = pass.s;
    dvector &R = s.residual;
    dvector *T = pass.p.timedep ? &s.time_residual : nullptr;

    // A periodic node's balance goes to its image's row; then a value row forgets what the
    // cell pass and the fold put in it: the condition alone decides it, as its matrix row,
    // fixed after the fold, says. Zeroed first, the row of an image held by a value condition
    // took its partner's balance back, and the solve moved the held value off its condition.
    walk_periodic(pass.p, pass.m, s, [&](double factor, int32_t i_n, int32_t i_q) {
        R[i_q] += factor * R[i_n];
        R[i_n] = 0;
        if (T) {
            (*T)[i_q] += factor * (*T)[i_n];
            (*T)[i_n] = 0;
        }
    });
    walk_value_rows(pass.p, pass.f, s, nullptr, [&](int32_t, int32_t i, const bcrec &, double) {
        R[i] = 0;
        if (T) (*T)[i] = 0;
    });
    walk_value_cells(pass, nullptr, [&](int32_t, int32_t i, const bcrec &bc, double scale) {
        if (tree *r = tree_at(bc.residual, bc.region_index(pass.e.region)))
            R[i] += pass.ev.value(r) * scale;
    });
}

void coupling::simplex_operate(pderec *problem) {
    traced trace("coupling::simplex_operate");
    pderec &p = *problem;
    dvector &R = system_of(p).residual;
    dvector *T = p.timedep ? &system_of(p).time_residual : nullptr;
    walk_side_nodes(p, [&](int32_t v, int32_t i, int32_t node, int32_t a, int32_t z, int32_t inner,
                           double wa, double wz, double b) {
        const dvector *u = values_of(p, v);
        const double ua = value_at(u, a), uz = value_at(u, z);
        if (inner == 1)
            R[i] = b * value_at(u, node) - 0.5 * b * (ua + uz);
        else
            R[i] = b * value_at(u, node) - wa * b * ua - wz * b * uz;
        if (T) (*T)[i] = 0;
    });
}
