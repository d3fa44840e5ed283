// The derivative of a volume residual by the positions of the mesh nodes: on a moving mesh the
// nodes go where the mesh-motion variables put them, so the residual depends on those
// variables through the cells' shapes as well as through their values.
#include "expr/formulation/formbuild.h"

#include <utility>

#include "expr/rewriting/treedif.h"
#include "expr/trees/modifier.h"
#include "expr/trees/problemview.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treesurgery.h"

namespace {

tree_ptr copy(const tree *node) {
    return trees::copy_tree(node);
}

// The basis function of the moving node, differentiated along the axis (0: not).
tree_ptr basis(modifier &context, int32_t axis) {
    tree_ptr b(new tree(treeops::febasis,
                        int16_t(context.problem ? context.problem->basis_selector() : 0)));
    if (axis > 0) b->slot(1) = uint8_t(axis);
    return b;
}

tree_ptr integral_of(tree_ptr integrand, int32_t along) {
    tree_ptr t = trees::unary_node(std::move(integrand), treeops::integral);
    t->slot(1) = uint8_t(along);
    return t;
}

int32_t derivative_count(const tree *leaf) {
    int32_t n = 0;
    for (int s = 1; s <= 3; ++s)
        if (leaf->slot(s)) ++n;
    return n;
}

// In a derivative by variable u, each basis leaf with one spatial derivative (along k) stands
// for the change of du/dx_k; as the node moves along the axis that change is the basis
// derivative times du/d(axis). Value leaves (and higher derivatives) do not change with the
// node's position: they become 0.
tree *gradient_change(tree *node, int32_t u, int32_t axis) {
    if (!node) return node;
    if (node->is(treeops::febasis)) {
        if (derivative_count(node) != 1) {
            trees::destroy_tree(node);
            return new tree(0.0);
        }
        tree_ptr slope(new tree(treeops::varble, int16_t(u)));
        slope->slot(1) = uint8_t(axis);
        return compose(treeops::mulop, std::move(slope), tree_ptr(node)).release();
    }
    if (node->group == leafop) return node;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        node->child(i) = gradient_change(node->child(i), u, axis);
    return node;
}

// The moving node's share in one cell integral of T against the test function (along 0) or
// its derivative along m: the volume change T w dN/d(axis), minus the change of every
// field's gradient, minus the change of the test function's gradient T dw/d(axis) dN/dx_m.
tree_ptr integral_share(modifier &context, const tree *integrand, int32_t m, int32_t axis,
                        int32_t fields) {
    tree_ptr sum = compose(treeops::mulop, copy(integrand), basis(context, axis));
    for (int32_t u = 1; u <= fields; ++u) {
        tree_ptr d(copy(integrand));
        treeclas::classify_rhs(context, d.get());
        d = treedif::differ(context, std::move(d), -u);
        d.reset(gradient_change(d.release(), u, axis));
        sum = compose(treeops::subop, std::move(sum), std::move(d));
    }
    tree_ptr share = integral_of(std::move(sum), m);
    if (m > 0) {
        tree_ptr test =
            integral_of(compose(treeops::mulop, copy(integrand), basis(context, m)), axis);
        share = compose(treeops::subop, std::move(share), std::move(test));
    }
    return share;
}

bool holds_integral(const tree *node) {
    if (!node) return false;
    if (node->is(treeops::integral)) return true;
    if (node->group == leafop) return false;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (holds_integral(node->child(i))) return true;
    return false;
}

// Null for a residual of another form than sums of cell integrals and their multiples.
tree_ptr shape_derivative(modifier &context, const tree *node, int32_t axis, int32_t fields) {
    if (!holds_integral(node)) return compose(0.0);
    switch (node->code()) {
    case treeops::integral:
        return integral_share(context, node->child(1), node->slot(1), axis, fields);
    case treeops::addop:
    case treeops::subop: {
        tree_ptr a = shape_derivative(context, node->child(1), axis, fields);
        tree_ptr b = shape_derivative(context, node->child(2), axis, fields);
        if (!a || !b) return nullptr;
        return compose(node->code(), std::move(a), std::move(b));
    }
    case treeops::negateop: {
        tree_ptr a = shape_derivative(context, node->child(1), axis, fields);
        return a ? compose(treeops::negateop, std::move(a)) : nullptr;
    }
    case treeops::mulop: {
        // A factor outside the integrals (a constant or a global's value) multiplies them.
        const int inner = holds_integral(node->child(1)) ? 1 : 2;
        if (holds_integral(node->child(3 - inner))) return nullptr;
        tree_ptr a = shape_derivative(context, node->child(inner), axis, fields);
        return a ? compose(treeops::mulop, std::move(a), copy(node->child(3 - inner))) : nullptr;
    }
    default:
        return nullptr;
    }
}

} // namespace

tree *formbuild::mesh_jacobian(modifier &context, const tree *residual, int32_t axis,
                               int32_t fields) {
    if (!residual || axis < 1 || axis > 3) return nullptr;
    tree_ptr d = shape_derivative(context, residual, axis, fields);
    if (!d) return nullptr;
    tree_ptr j = formbuild::simplified(context, std::move(d));
    treeclas::classify_value(context, j.get(), 0);
    return j.release();
}
