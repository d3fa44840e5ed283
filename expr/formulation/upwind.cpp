// Streamline upwinding needs, per equation and compartment, the velocity that convects the
// equation's own variable, the diffusion along the coordinate directions, and the
// convective residual with its Jacobians.

#include "expr/formulation/formbuild.h"

#include <utility>

#include "expr/formulation/formulas.h"
#include "expr/trees/modifier.h"
#include "expr/rewriting/segregate.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/rewriting/weakform.h"

namespace {

using formbuild::is_zero;
using formbuild::simplified;
using formbuild::size_list;
using formbuild::store;

// Differentiates (when asked) and simplifies the tree in its place: a script error part way
// through leaves a whole tree there for its owner to free.
void simplify_slot(modifier &context, tree *&slot, bool differentiate = false) {
    if (differentiate) treedif::differ_tree_in_place(context, slot);
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, slot, &changed);
}

// The part's terms by the direction of their derivative factor, expanded: a kkkxyz node
// whose component k holds the terms differentiated along coordinate k.
tree *directions(modifier &context, tree *part, int32_t e) {
    tree_ptr p(treemods::pullup(context, part));
    treeclas::classify_rhs(context, p.get());
    treeclas::classify_order(context, p.get());
    tree_ptr x(new tree(treeops::kkkxyz, int16_t(0)));
    treemods::segregate_coord(context, std::move(p), x.get(), e, 0);
    for (int k = 1; k <= 3; ++k) {
        tree *&c = x.get()->child(k);
        if (!c) continue;
        treeclas::classify_rhs(context, c);
        simplify_slot(context, c, true);
    }
    return x.release();
}

// Component k keeps the simplified coefficient of the derivative of variable e along k
// (twice for the second order); a component without that derivative holds only terms of
// other unknowns and becomes 0.
void coefficients(modifier &context, tree *node, int32_t e, bool second) {
    for (int k = 1; k <= 3; ++k) {
        tree *&c = node->child(k);
        if (c && trees::select_derivative(c, e, k, second ? k : 0)) {
            simplify_slot(context, c);
            continue;
        }
        trees::destroy_tree(c);
        c = new tree(0.0);
    }
}

} // namespace

void formulas::build_upwind(equationrec &eq, tree *zero_order, tree *first_order,
                            tree *second_order, const tree *second, int32_t e, int32_t r) {
    tree_ptr zero(zero_order), first(first_order), diffusive(second_order);
    const int32_t V = variable_count();
    const int32_t M = compartment_count();
    modifier context(problem, r, 0);
    context.formulation = this;
    context.params = &params;
    const int32_t dimension = context.dimension();
    if (e < facts.variable_slots) facts.variables[e].upwind_done = 0;

    if (first.get()) {
        tree_ptr a = compose(treeops::addop, std::move(zero), trees::copy_tree(first.get()));
        tree_ptr d(trees::copy_tree(second));
        tree_ptr u(directions(context, first.release(), e));
        coefficients(context, u.get(), e, false);
        bool convected = false;
        for (int k = 1; k <= 3; ++k)
            if (!is_zero(u.get()->child(k))) convected = true;
        if (convected) {
            trees::set_op(u.get(), treeops::vector);
            for (int k = dimension + 1; k <= 3; ++k)
                trees::destroy_tree(u.get()->child(k));
            u.get()->arity = uint8_t(dimension);
            if (eq.upwind_residual.count < M)
                for (treevector *list : {&eq.upwind_residual, &eq.upwind_diffusion,
                                         &eq.upwind_velocity, &eq.upwind_second})
                    size_list(*list, M);

            treeclas::classify_rhs(context, a.get());
            rewrite_owned(a, [&](tree *&slot) { simplify_slot(context, slot, true); });
            treeclas::classify_value(context, u.get(), Scalar);
            share_subtrees(u.get());
            store(eq.upwind_velocity, r, u.release());

            for (int32_t i = M + 1; i <= eq.upwind_jacobians.count; ++i)
                eq.upwind_jacobians[i].release(true);
            eq.upwind_jacobians.resize(M, M);
            size_list(eq.upwind_jacobians[r], V);
            treeclas::classify_rhs(context, a.get());
            for (int32_t v = 1; v <= V; ++v) {
                tree_ptr j(
                    simplified(context, treedif::differ(context, trees::copy_tree(a.get()), -v)));
                treeclas::classify_value(context, j.get(), Scalar);
                share_subtrees(j.get());
                store(eq.upwind_jacobians[r], v, j.release());
            }
            treeclas::classify_value(context, a.get(), Scalar);
            share_subtrees(a.get());
            store(eq.upwind_residual, r, a.release());

            if (d.get()) {
                d = simplified(context, std::move(d));
                treeclas::classify_rhs(context, d.get());
                treeclas::classify_value(context, d.get(), Scalar);
                treeclas::classify_order(context, d.get());
                share_subtrees(d.get());
                store(eq.upwind_second, r, d.release());
            }
            if (e < facts.variable_slots) facts.variables[e].upwind_done = 1;
        }
    }

    if (diffusive.get()) {
        tree_ptr q(directions(context, diffusive.release(), e));
        coefficients(context, q.get(), e, true);
        q = simplified(context, trees::vector_to_sum(std::move(q)));
        size_list(eq.upwind_diffusion, M);
        treeclas::classify_value(context, q.get(), Scalar);
        share_subtrees(q.get());
        store(eq.upwind_diffusion, r, q.release());
    }
}
