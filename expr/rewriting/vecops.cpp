/*
 * Rewrites grad, div, curl, del2 and vector products in a script's tree into derivatives of
 * components, using the scale factors of the current metric. expand_slot walks the tree from the
 * leaves up and replaces nodes in their owners' slots. Derivative operators go through
 * expand_derivative to the rules in treemods and treesimp, which build a new tree by copying or
 * detaching operands. Tensor divergence and gradients of vectors rely on dervec, which adds the
 * terms for basis vectors that change with position. Most rules end in finish, which simplifies
 * the result before freeing the old node, since new nodes take their location from it.
 */
#include "expr/rewriting/vecops.h"

#include <cstdio>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/rewriting/metric.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"

namespace {

tree_ptr located(tree_ptr node, const tree *at) {
    node->where = at->where;
    return node;
}

// d/dq_j of x, at the location of the operator being expanded.
tree_ptr partial(int32_t j, tree_ptr x, const tree *at) {
    tree_ptr d = located(compose(treeops::deriv, std::move(x)), at);
    d->slot(1) = static_cast<uint8_t>(j);
    return d;
}

tree_ptr copy(const tree *node) {
    return trees::copy_tree(node);
}

tree_ptr sum(tree_ptr a, tree_ptr b, const tree *at) {
    return located(compose(treeops::addop, std::move(a), std::move(b)), at);
}

tree_ptr difference(tree_ptr a, tree_ptr b, const tree *at) {
    return located(compose(treeops::subop, std::move(a), std::move(b)), at);
}

tree_ptr product(tree_ptr a, tree_ptr b, const tree *at) {
    return located(compose(treeops::mulop, std::move(a), std::move(b)), at);
}

tree_ptr quotient(tree_ptr a, tree_ptr b, const tree *at) {
    return located(compose(treeops::divop, std::move(a), std::move(b)), at);
}

// No metric at all counts as Cartesian, so callers that get false here know a metric exists.
bool cartesian(const modifier &context) {
    const metricrec *m = context.metric();
    return !m || m->cartesian();
}

// Copies of the metric's factor trees; a factor the metric lacks is 1.
tree_ptr factor_copy(const tree *factor) {
    return factor ? copy(factor) : compose(1.0);
}

tree_ptr h(const modifier &context, int32_t k) {
    const metricrec *m = context.metric();
    return factor_copy(m ? m->h(k) : nullptr);
}

tree_ptr div_factor(const modifier &context, int32_t k) {
    const metricrec *m = context.metric();
    return factor_copy(m ? m->div(k) : nullptr);
}

tree_ptr volume(const modifier &context) {
    const metricrec *m = context.metric();
    return factor_copy(m ? m->volume : nullptr);
}

// Simplifies a new result and frees the node it replaces. Until then the node, gutted or
// not, stays a whole tree in its caller's slot: a script error frees the result instead.
tree *finish(modifier &context, tree *node, tree_ptr result) {
    // The result must not share subtrees with node, because node is destroyed below. Callers
    // therefore copy an operand or detach it, leaving null in its old place, before they get here.
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, result, &changed);
    trees::destroy_tree(node);
    return result.release();
}

// A new node with the header (operator, classes, slots, location) of the given one.
tree_ptr header_of(const tree *node, treeops op) {
    tree_ptr copy = trees::clone_node(node);
    trees::set_op(copy.get(), op);
    return copy;
}

tree_ptr new_vector(const tree *at) {
    return located(tree_ptr(new tree(treeops::vector, int16_t(0))), at);
}

int32_t checked_dimension(const modifier &context) {
    // A dimension of 0 stops the expansion with an internal error. Callers may use this just for
    // the check and drop the value.
    const int32_t dimension = context.dimension();
    if (dimension == 0) Thrower::internal_error("NULL DIMENSION");
    return dimension;
}

} // namespace

namespace {

// Declared ahead because expand_slot and expand_derivative call each other.
void expand_slot(modifier &context, tree *&slot);

void expand_derivative(modifier &context, tree *&slot) {
    tree *node = slot;
    // The operand is expanded and simplified before the operator itself, so in div(grad f) the
    // divergence already sees the vector that grad produced. Simplifying may replace the child, so
    // x is read from the slot only afterwards.
    expand_slot(context, node->child(1));
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, node->child(1), &changed);
    tree *x = node->child(1);
    switch (node->code()) {
    case treeops::grad:
        slot = treemods::expand_grad(context, node);
        return;
    case treeops::vcurl:
        if (!x->is(treeops::vector)) {
            treesimp::vectorize_in_place(context, node->child(1));
            // Vectorizing may put another node in the slot, so the old x must not be used after
            // the call.
            x = node->child(1);
        }
        // In two dimensions a scalar f is taken as the third component, (0, 0, f). In Cartesian
        // coordinates expand_vcurl then gives d2 f for the first component and -d1 f for the
        // second, before the zero terms are simplified.
        if (!x->is(treeops::vector) && context.dimension() == 2 &&
            treeclas::classify_value(context, x, 0) == Scalar) {
            tree_ptr v = new_vector(x);
            v->child(1) = compose(0.0).release();
            v->child(2) = compose(0.0).release();
            // x is attached after both compose calls. If one of them threw with x already in v, v
            // would free x while node still pointed to it.
            v->child(3) = x;
            node->child(1) = x = v.release();
        }
        if (!x->is(treeops::vector)) Thrower::reader_error(node, "Curl requires vector argument");
        slot = treemods::expand_vcurl(context, node);
        return;
    case treeops::del2: {
        if (x->is(treeops::vector)) {
            slot = treesimp::del2vec(context, node);
            return;
        }
        // del2 f = div(grad f)
        tree_ptr gradient = header_of(node, treeops::grad);
        // The operand moves from the del2 node to the new gradient. The null left behind keeps it
        // from being owned twice, whichever of the two trees is destroyed first.
        gradient->child(1) = node->child(1);
        node->child(1) = nullptr;
        tree_ptr divergence = located(compose(treeops::vdiv, std::move(gradient)), node);
        // The gradient is expanded first because expand_vdiv needs an explicit vector or tensor
        // under it, not a grad node.
        divergence->child(1) = treemods::expand_grad(context, divergence->child(1));
        rewrite_owned(divergence, [&](tree *&rule_slot) {
            rule_slot = treemods::expand_vdiv(context, rule_slot);
        });
        // The slot still holds the emptied del2 node up to this point, so an error in either
        // expansion leaves a tree there that its owner can free.
        trees::destroy_tree(slot);
        slot = divergence.release();
        return;
    }
    case treeops::vdiv:
        slot = treemods::expand_vdiv(context, node);
        return;
    default:
        return;
    }
}

void expand_slot(modifier &context, tree *&slot) {
    tree *node = slot;
    // Absent children are accepted here, which lets the callers below pass a fixed number of child
    // slots without testing each one.
    if (!node) return;
    switch (node->group) {
    case leafop:
        return;
    case derivop:
        expand_derivative(context, slot);
        return;
    case complexop:
        if (node->is(treeops::complex0)) return;
        expand_slot(context, node->child(1));
        if (node->arity > 1) expand_slot(context, node->child(2));
        return;
    case vectorop: {
        // These two are left as they are, and their children are not visited.
        if (node->is(treeops::nullvector) || node->is(treeops::unormop)) return;
        for (int i = 1; i <= node->arity && i <= 3; ++i)
            expand_slot(context, node->child(i));
        if (node->is(treeops::vdot) || node->is(treeops::vcross)) {
            // Both operands are brought to explicit vector form where possible before v_products
            // gets the node.
            treesimp::vectorize_in_place(context, node->child(1));
            treesimp::vectorize_in_place(context, node->child(2));
            const bool cross = node->is(treeops::vcross);
            uint8_t pass = 0;
            slot = treesimp::v_products(context, node, &pass);
            // a cross product's components are simplified at once
            uint8_t changed = 0;
            if (cross && pass) treesimp::simplify_in_place(context, slot, &changed);
            return;
        }
        // For these operators only the operand is prepared. The operator itself stays in the tree.
        if (node->is(treeops::vlength) || node->is(treeops::vlength2) ||
            node->is(treeops::vncomp) || node->is(treeops::vtcomp))
            treesimp::vectorize_in_place(context, node->child(1));
        return;
    }
    case weirdop:
        switch (node->code()) {
        case treeops::ifthen:
        case treeops::swageif:
        case treeops::rampif:
        case treeops::sumop:
            for (int i = 1; i <= 3; ++i)
                expand_slot(context, node->child(i));
            return;
        // Nothing below these nodes is expanded.
        case treeops::pointval:
        case treeops::nodexyz:
        case treeops::function:
            return;
        case treeops::evalop:
            expand_slot(context, node->child(1));
            return;
        default: {
            FILE *debug = current_context()->debug;
            if (debug) fprintf(debug, "TRAP ILLEGAL EXPAND_VECOPS\n");
            trees::illegal_operator(node);
        }
        }
    case binop:
        expand_slot(context, node->child(1));
        expand_slot(context, node->child(2));
        return;
    case unop:
    case integrop:
        expand_slot(context, node->child(1));
        return;
    default:
        trees::illegal_operator(node);
    }
}

} // namespace

namespace treemods {

tree_ptr expand_vecops(modifier &context, tree_ptr node) {
    expand_vecops_in_place(context, node);
    return node;
}

void expand_vecops_in_place(modifier &context, tree *&slot) {
    // The recursion runs in expand_slot, so the trace object is made once per entry and not once
    // per node.
    traced trace("treemods::expand_vecops");
    expand_slot(context, slot);
}

void expand_vecops_in_place(modifier &context, tree_ptr &slot) {
    rewrite_owned(slot, [&](tree *&node) { expand_vecops_in_place(context, node); });
}

tree *expand_grad(modifier &context, tree *node) {
    traced trace("treemods::expand_grad");
    if (!node || !node->is(treeops::grad)) Thrower::parse_error_unplaced("ILLEGAL EXPAND_GRAD");
    checked_dimension(context);
    tree *x = node->child(1);
    if (x && x->is(treeops::vector)) {
        // row j: the derivative of the vector along q_j, over h_j
        tree_ptr result = located(header_of(node, treeops::tensor), node);
        for (int j = 1; j <= 3; ++j) {
            tree *&r = result->child(j);
            r = treesimp::dervec(context, copy(x), j).release();
            if (r->is(treeops::vector))
                for (int k = 1; k <= r->arity; ++k) {
                    if (!r->child(k)) continue;
                    // The factor is built before the component is wrapped in a tree_ptr. Otherwise
                    // a throw while copying it could free the component while r still pointed to
                    // it.
                    tree_ptr factor = h(context, j);
                    r->child(k) =
                        quotient(tree_ptr(r->child(k)), std::move(factor), node).release();
                }
            uint8_t changed = 0;
            treesimp::simplify_in_place(context, r, &changed);
        }
        trees::destroy_tree(node);
        return result.release();
    }
    const bool curvilinear = !cartesian(context);
    tree_ptr result = new_vector(node);
    for (int k = 1; k <= 3; ++k) {
        tree_ptr d = header_of(node, treeops::deriv);
        // The cloned header brings over the slots of the grad node, so they are cleared before the
        // direction is written to slot 1.
        for (uint8_t &slot : d->deriv)
            slot = 0;
        d->slot(1) = static_cast<uint8_t>(k);
        d->child(1) = copy(x).release();
        // For a scalar f the components are (d1 f / h1, d2 f / h2, d3 f / h3). With h = (1, r, 1)
        // the second one is d2 f / r. Cartesian systems skip the division.
        result->child(k) =
            (curvilinear ? quotient(std::move(d), h(context, k), result.get()) : std::move(d))
                .release();
    }
    return finish(context, node, std::move(result));
}

tree *expand_vdiv(modifier &context, tree *node) {
    traced trace("treemods::expand_vdiv");
    tree *a = node->child(1);
    if (!a->is(treeops::vector) && !a->is(treeops::tensor)) {
        treesimp::vectorize_in_place(context, node->child(1));
        a = node->child(1);
        if (!a->is(treeops::vector) && !a->is(treeops::tensor))
            Thrower::reader_error(a, "Divergence requires a Vector argument");
    }
    if (a->is(treeops::vector)) {
        // Checked before any component is detached, so the vector is still complete when the error
        // is raised.
        if (a->arity != 3) Thrower::reader_error(node, "deficient vector dimension");
        // The components are taken out of the vector and null is left in their place. If a later
        // step throws, the c array frees them and the emptied vector stays valid in its owner's
        // slot.
        tree_ptr c[3];
        for (int k = 1; k <= 3; ++k)
            c[k - 1].reset(std::exchange(a->child(k), nullptr));
        tree_ptr result;
        if (cartesian(context)) {
            result =
                sum(partial(1, std::move(c[0]), node),
                    sum(partial(2, std::move(c[1]), node), partial(3, std::move(c[2]), node), node),
                    node);
        } else {
            // Computes (d1(P1 c1) + (d2(P2 c2) + d3(P3 c3))) / volume, where Pk is the metric's
            // div factor k. With P1 = r and volume r, the first term becomes d1(r c1) / r. The
            // factor belongs inside the derivative because it can depend on the coordinate.
            tree_ptr d[3];
            for (int k = 1; k <= 3; ++k)
                d[k - 1] =
                    partial(k, product(div_factor(context, k), std::move(c[k - 1]), node), node);
            result =
                quotient(sum(std::move(d[0]), sum(std::move(d[1]), std::move(d[2]), node), node),
                         volume(context), node);
        }
        return finish(context, node, std::move(result));
    }
    // the divergence of a tensor: (d1(P1 T1) + d2(P2 T2) + d3(P3 T3)) / h1h2h3
    tree_ptr d[3];
    for (int j = 1; j <= 3; ++j) {
        tree_ptr factor = div_factor(context, j);
        d[j - 1] = product(std::move(factor), tree_ptr(std::exchange(a->child(j), nullptr)), node);
        // The product of a factor and a row is not itself a vector node. Vectorizing lets dervec
        // differentiate by component and add the basis terms; on any other node dervec only
        // simplifies the derivative.
        treesimp::vectorize_in_place(context, d[j - 1]);
        d[j - 1] = treesimp::dervec(context, std::move(d[j - 1]), j);
    }
    tree_ptr result =
        quotient(sum(std::move(d[0]), sum(std::move(d[1]), std::move(d[2]), node), node),
                 volume(context), node);
    return finish(context, node, std::move(result));
}

tree *expand_vcurl(modifier &context, tree *node) {
    traced trace("treemods::expand_vcurl");
    tree *v = node->child(1);
    const int n = v && v->is(treeops::vector) ? v->arity : 0;
    // A vector with one component has zero curl here, so the node itself is turned into the
    // constant 0 and returned instead of being replaced.
    if (n == 1) {
        trees::make_constant(node, 0);
        return node;
    }
    // An n of 0 means the operand was not an explicit vector, and it ends here as well.
    if (n != 2 && n != 3) Thrower::internal_error("BAD METRIC");
    tree_ptr a(v->child(1)), b(v->child(2)), c(n == 3 ? v->child(3) : nullptr);
    // a, b and c now own the components, so the vector's pointers are cleared at once, before
    // anything below can throw.
    v->child(1) = v->child(2) = v->child(3) = nullptr;
    const bool curvilinear = !cartesian(context);
    // h_k x in curvilinear systems, x itself in Cartesian ones
    auto scaled = [&](int k, tree_ptr x) {
        return curvilinear ? product(h(context, k), std::move(x), node) : std::move(x);
    };
    tree_ptr result;
    if (n == 2) {
        // With two components the result is a scalar, h3 (d1(h2 b) - d2(h1 a)) / volume. For h =
        // (1, r, 1) and volume r this is (d1(r b) - d2 a) / r.
        tree_ptr z = difference(partial(1, scaled(2, std::move(b)), node),
                                partial(2, scaled(1, std::move(a)), node), node);
        result = curvilinear
                     ? quotient(product(h(context, 3), std::move(z), node), volume(context), node)
                     : std::move(z);
    } else {
        // y and z copy what x and z then take
        tree_ptr y = difference(partial(3, scaled(1, copy(a.get())), node),
                                partial(1, scaled(3, copy(c.get())), node), node);
        // The order y, z, x matters. a can be moved here because y has already copied it, while b
        // is still needed for x and is copied. Each difference uses two different components, so
        // the order in which its arguments are evaluated does not matter.
        tree_ptr z = difference(partial(1, scaled(2, copy(b.get())), node),
                                partial(2, scaled(1, std::move(a)), node), node);
        tree_ptr x = difference(partial(2, scaled(3, std::move(c)), node),
                                partial(3, scaled(2, std::move(b)), node), node);
        tree_ptr vec = new_vector(node);
        vec->child(1) =
            (curvilinear ? product(h(context, 1), std::move(x), node) : std::move(x)).release();
        vec->child(2) =
            (curvilinear ? product(h(context, 2), std::move(y), node) : std::move(y)).release();
        vec->child(3) =
            (curvilinear ? product(h(context, 3), std::move(z), node) : std::move(z)).release();
        result = curvilinear ? quotient(std::move(vec), volume(context), node) : std::move(vec);
    }
    return finish(context, node, std::move(result));
}

} // namespace treemods

namespace treesimp {

tree *dervec(modifier &context, tree *node) {
    traced trace("treesimp::dervec");
    if (!node || !node->is(treeops::deriv)) Thrower::parse_error_unplaced("ILLEGAL DERVEC");
    tree *v = node->child(1);
    if (!v || !v->is(treeops::vector)) {
        // Without an explicit vector there are no components to work on, so the derivative is just
        // simplified. That may replace the node, and the updated pointer is what is returned.
        uint8_t changed = 0;
        treesimp::simplify_in_place(context, node, &changed);
        return node;
    }
    const int32_t j = node->slot(1);
    const int n = v->arity;
    node->child(1) = nullptr; // the vector becomes the result; the node is freed at the end
    // These pointers do not own anything. After the loop each component belongs to its new
    // derivative node, and given still reaches the undifferentiated tree, which the basis terms
    // need.
    tree *given[3] = {nullptr, nullptr, nullptr};
    for (int k = 1; k <= n && k <= 3; ++k) {
        given[k - 1] = v->child(k);
        if (!given[k - 1]) continue;
        tree_ptr d = trees::clone_node(node);
        d->child(1) = given[k - 1];
        v->child(k) = d.release();
    }
    tree_ptr result(v);
    const metricrec *m = context.metric();
    if (m && !m->cartesian()) {
        // A shorter vector is widened to three components, with null in the added places, because
        // a basis derivative can point along a direction the vector did not have.
        for (int k = v->arity + 1; k <= 3; ++k)
            v->child(k) = nullptr;
        v->arity = 3;
        if (j >= 1 && j <= 3 && m->basis_varies[j]) {
            // V' + (a de1/dqj + (b de2/dqj + c de3/dqj))
            tree_ptr terms;
            // Running from 3 down to 1 nests the sum to the right, as in the formula above. In
            // cylindrical coordinates with j = 2, de1 = e2 and de2 = -e1, so the terms are a e2 +
            // (-b e1) and the result is (a' - b, b' + a, c'). Pairs without a dbase tree add
            // nothing.
            for (int i = 3; i >= 1; --i) {
                if (!given[i - 1] || !m->dbase[i][j]) continue;
                tree_ptr term = product(copy(given[i - 1]), copy(m->dbase[i][j]), v);
                terms = terms ? sum(std::move(term), std::move(terms), v) : std::move(term);
            }
            if (terms) result = sum(std::move(result), std::move(terms), v);
        }
    }
    return finish(context, node, std::move(result));
}

tree_ptr dervec(modifier &context, tree_ptr node, int32_t j) {
    // Kept because node is empty after the move. The tree itself lives on as the child of d, so
    // its location can still be read.
    const tree *given = node.get();
    tree_ptr d = compose(treeops::deriv, std::move(node));
    if (given) d->where = given->where;
    d->slot(1) = static_cast<uint8_t>(j);
    rewrite_owned(d, [&](tree *&slot) { slot = dervec(context, slot); });
    return d;
}

tree *del2vec(modifier &context, tree *node) {
    traced trace("treesimp::del2vec");
    tree *v = node->child(1);
    const metricrec *m = context.metric();
    if (!m || m->cartesian()) {
        // Cartesian basis vectors are constant, so del2 applies to each component separately: (a,
        // b, c) becomes (del2 a, del2 b, del2 c), reusing the same vector node.
        for (int k = 1; k <= v->arity && k <= 3; ++k) {
            if (!v->child(k)) continue;
            tree_ptr d = trees::clone_node(node);
            d->child(1) = v->child(k);
            v->child(k) = d.release();
        }
        // v is the return value, so it must be detached before the old node is destroyed.
        node->child(1) = nullptr;
        trees::destroy_tree(node);
        return v;
    }
    // del2 V = div(grad V), through the divergence of a tensor
    tree_ptr gradient = header_of(node, treeops::grad);
    gradient->child(1) = v;
    node->child(1) = nullptr;
    tree_ptr divergence = located(compose(treeops::vdiv, std::move(gradient)), node);
    // Expanding the whole vdiv over grad takes the inner grad first, which gives a tensor whose
    // rows include the basis terms, and then the tensor branch of expand_vdiv.
    treemods::expand_vecops_in_place(context, divergence);
    trees::destroy_tree(node);
    return divergence.release();
}

} // namespace treesimp
