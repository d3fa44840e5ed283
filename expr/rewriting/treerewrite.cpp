/*
 * Rewrites, checks and takes apart expression trees by recursive descent. Rewrites that may
 * replace the root own the tree, and the recursive ones pass its root slot by reference through
 * rewrite_owned, so a helper can free a node and put another in the same slot; the plain-pointer
 * forms change nodes where they stand. Substitution of a constant or an operator in an owned tree
 * simplifies on the way back up through treesimp, while the other rewrites do not. The checks
 * report through Thrower::reader_error or a boolean, and some also print to the thread's debug
 * stream.
 */
#include "expr/rewriting/treerewrite.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "baselib/containers/nvector.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/threadcontext.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/rewriting/treedif.h"
#include "expr/trees/treeprint.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/trees/treevector.h"

namespace {

// Children of operators (leaves keep other things in their child slots).
int child_count(const tree *node) {
    return node->group == leafop ? 0 : std::min<int>(node->arity, 3);
}

// A matched node is replaced whole, its children with it. Simplification runs bottom-up on the
// return, so -x with x replaced by 3 ends as the single constant -3.
void substitute_constant(modifier &context, tree *&slot, treeops op, double v) {
    tree *node = slot;
    if (!node) return;
    if (node->is(op)) {
        // The constant is made first because it takes its source position from the node about to
        // be freed.
        tree *c = new tree(v, node->where);
        trees::destroy_tree(slot);
        slot = c;
        return;
    }
    for (int i = 1; i <= child_count(node); ++i)
        substitute_constant(context, node->child(i), op, v);
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, slot, &changed);
}

void substitute_operator(modifier &context, tree *&slot, treeops a, treeops b) {
    tree *node = slot;
    if (!node) return;
    if (node->is(a)) {
        trees::set_op(node, b);
        return;
    }
    for (int i = 1; i <= child_count(node); ++i)
        substitute_operator(context, node->child(i), a, b);
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, slot, &changed);
}

bool is_variable_leaf(const tree *node) {
    return node && (node->is(treeops::varble) || node->is(treeops::eigvec));
}

// A direction beyond the dimension; time (4) counts as 0.
bool beyond(const tree *node, int32_t d) {
    // One slot is enough: with d = 2, directions 1 and 3 count as beyond since 3 > 2, while 1 and
    // 4 give 1 and 0 and pass.
    return node->slot(1) % 4 > d || node->slot(2) % 4 > d;
}

void dimensionalize_slot(tree *&slot, int32_t d) {
    tree *node = slot;
    if (!node) return;
    if ((is_variable_leaf(node) || node->is(treeops::deriv)) && beyond(node, d)) {
        trees::make_constant(node, 0);
        return;
    }
    if (d == 2 && node->is(treeops::vector) && node->arity == 3 && node->child(3)) {
        // The vector gives way to its third component, which is then searched through the same
        // slot because it can hold derivatives along direction 3 itself. A vector with an empty
        // third slot falls through to the ordinary descent.
        slot = trees::keep_child(node, 3);
        dimensionalize_slot(slot, d);
        return;
    }
    for (int i = 1; i <= child_count(node); ++i)
        dimensionalize_slot(node->child(i), d);
}

void gather(const tree *node, std::vector<const tree *> &nodes) {
    if (!node) return;
    nodes.push_back(node);
    for (int i = 1; i <= child_count(node); ++i)
        gather(node->child(i), nodes);
}

// Tests a node before its children, so the result is the head of a shared subtree and not
// something inside it. The list must be sorted by address, as binary_search needs.
const tree *first_shared(const tree *node, const std::vector<const tree *> &sorted) {
    if (!node) return nullptr;
    if (std::binary_search(sorted.begin(), sorted.end(), node)) return node;
    for (int i = 1; i <= child_count(node); ++i)
        if (const tree *found = first_shared(node->child(i), sorted)) return found;
    return nullptr;
}

tree *floatdt_slot(tree *node, int32_t k, const tree *replacement) {
    if (!node) return node;
    // Only a time derivative taken directly of the variable's leaf matches: dt(u) is replaced,
    // while dt(u*v) is merely descended into.
    if (node->is(treeops::deriv) && node->slot(1) == 4 && node->child(1) &&
        node->child(1)->is(treeops::varble) && node->child(1)->index == k) {
        // The derivative is freed before the copy is made, so the replacement must not lie inside
        // it. The copy is not searched again, so a replacement holding the same derivative does
        // not expand without end.
        trees::destroy_tree(node);
        return trees::copy_tree(replacement).release();
    }
    for (int i = 1; i <= child_count(node); ++i)
        node->child(i) = floatdt_slot(node->child(i), k, replacement);
    return node;
}

} // namespace

namespace treemods {

tree_ptr substitute(modifier &context, tree_ptr node, treeops op, double v) {
    rewrite_owned(node, [&](tree *&slot) { substitute_constant(context, slot, op, v); });
    return node;
}

tree_ptr copy_substitute(modifier &context, const tree *node, treeops op, double v) {
    return substitute(context, trees::copy_tree(node), op, v);
}

tree_ptr substitute(modifier &context, tree_ptr node, treeops a, treeops b) {
    rewrite_owned(node, [&](tree *&slot) { substitute_operator(context, slot, a, b); });
    return node;
}

void substitute(modifier &context, tree *node, treeops a, treeops b, int16_t index, bstring *name) {
    if (!node) return;
    if (node->is(a)) {
        trees::set_op(node, b);
        node->index = index;
        node->name = name;
        return;
    }
    for (int i = 1; i <= child_count(node); ++i)
        substitute(context, node->child(i), a, b, index, name);
}

tree_ptr floatdt(modifier &, tree_ptr node, int32_t variable, const tree *replacement) {
    rewrite_owned(node, [&](tree *&slot) { slot = floatdt_slot(slot, variable, replacement); });
    return node;
}

void motion_convert(modifier &context, tree *node, const nvector &motion, bstring *const *names) {
    static constexpr treeops axes[3] = {treeops::xcoord, treeops::ycoord, treeops::zcoord};
    for (int k = 1; k <= 3 && k <= motion.length(); ++k) {
        const int32_t v = motion[k];
        if (!v) continue;
        // With motion = (0, 5), x stays and each y coordinate becomes the leaf of variable 5 with
        // names[5]. A node already turned into a variable does not match the later axes.
        substitute(context, node, axes[k - 1], treeops::varble, static_cast<int16_t>(v),
                   names ? names[v] : nullptr);
    }
}

tree_ptr dimensionalize(modifier &, tree_ptr node, int32_t d) {
    rewrite_owned(node, [&](tree *&slot) { dimensionalize_slot(slot, d); });
    return node;
}

tree_ptr complex_branch(modifier &context, tree_ptr node) {
    context.changed = 0;
    if (!node || !(node->is(treeops::realpart) || node->is(treeops::imagpart))) return node;
    tree *value = node->child(1);
    if (!value || !value->is(treeops::complexval)) return node;
    const int part = node->is(treeops::realpart) ? 1 : 2;
    tree_ptr kept(trees::keep_child(value, part));
    // keep_child has consumed the complex node, so the slot is emptied before node, still owned
    // here, is destroyed on return.
    node->child(1) = nullptr;
    context.changed = 1;
    return kept;
}

void check_vectors(modifier &context, tree *node) {
    if (!node) return;
    if (node->is(treeops::vector)) {
        // The stored class is compared, so the tree must have been classified beforehand.
        for (int i = 1; i <= node->arity && i <= 3; ++i)
            if (node->child(i) && node->child(i)->value_class != Scalar)
                Thrower::reader_error(node, "a vector must have scalar components");
        return;
    }
    for (int i = 1; i <= child_count(node); ++i)
        check_vectors(context, node->child(i));
}

// One set of the first tree's nodes, searched by a walk of the second: time in the sizes of
// the trees, where testing every pair of subtrees grows exponentially with their depth.
bool crosslinked(modifier &, const tree *a, const tree *b) {
    std::vector<const tree *> nodes;
    gather(a, nodes);
    std::sort(nodes.begin(), nodes.end());
    const tree *shared = first_shared(b, nodes);
    if (!shared) return false;
    if (FILE *debug = current_context()->debug) {
        fputs("\n\n=================\n", debug);
        fprintf(debug, "CROSS-LINKED TREES %p : %p\n", static_cast<const void *>(shared),
                static_cast<const void *>(shared));
        trees::print_tree(const_cast<tree *>(shared), debug, "T1");
        trees::print_tree(const_cast<tree *>(shared), debug, "T2");
    }
    return true;
}

tree_ptr find_gflux(modifier &context, const tree *node) {
    tree_ptr v(new tree(treeops::vector, int16_t(0)));
    if (node) v->where = node->where;
    // A dimension outside 1 to 3 is pulled to the nearest end. The arity set here decides which
    // integral directions follow_gflux accepts.
    v->arity = static_cast<uint8_t>(std::clamp(context.dimension(), 1, 3));
    follow_gflux(context, v.get(), node, 0);
    return v;
}

void follow_gflux(modifier &context, tree *v, const tree *node, int32_t sign) {
    if (!node) return;
    switch (node->code()) {
    case treeops::negateop:
        // The sign is a parity, 0 for plus and 1 for minus: in a - (-b), b is reached through 1
        // and then 1 - 1 = 0, so it is taken unnegated.
        follow_gflux(context, v, node->child(1), 1 - sign);
        return;
    case treeops::addop:
        follow_gflux(context, v, node->child(1), sign);
        follow_gflux(context, v, node->child(2), sign);
        return;
    case treeops::subop:
        follow_gflux(context, v, node->child(1), sign);
        follow_gflux(context, v, node->child(2), 1 - sign);
        return;
    case treeops::bintegral: {
        const int32_t j = node->slot(1);
        // A direction past the vector's arity, such as 3 in a 2D problem, has no component and is
        // passed over without an error.
        if (j < 1 || j > v->arity) return;
        tree *component = trees::copy_tree(node->child(1)).release();
        if (sign) component = trees::unary_node(tree_ptr(component), treeops::negateop).release();
        trees::destroy_tree(v->child(j));
        v->child(j) = component;
        return;
    }
    default:
        // Only sums, differences and negations of boundary integrals are accepted; even a constant
        // term ends here.
        trees::illegal_operator(const_cast<tree *>(node));
    }
}

void check_conditional(modifier &context, tree *node, const char *text) {
    if (!node) return;
    tree *found = nullptr;
    // Only the condition, child 3, is searched: if(x > 0) with the solution in its branches
    // passes, if(u > 0) does not.
    if (tree *c = find_op(context, node, treeops::ifthen))
        if (find_op(context, c->child(3), treeops::varble)) found = c;
    if (!found)
        if (tree *s = find_op(context, node, treeops::ustepf))
            if (find_op(context, s->child(1), treeops::varble)) found = s;
    if (!found) return;
    char caption[200];
    snprintf(caption, sizeof caption, "CONDITIONAL IN %s", text ? text : "");
    if (FILE *debug = current_context()->debug) trees::print_tree(found, debug, caption);
    const std::string message = std::string("A conditional expression appears in ") +
                                (text ? text : "") +
                                "\nThis can cause instability or slow execution.";
    Thrower::reader_error(node, message.c_str());
}

} // namespace treemods

void modifier::planarize(treevector &result, tree *surface) {
    result.resize(3, 3);
    for (int i = 1; i <= 3; ++i)
        result.replace(i, treedif::differ(*this, trees::copy_tree(surface), i).release());
    // A plane has constant slopes, so a coordinate left in a first derivative betrays curvature:
    // 2x + 3y gives 2, 3 and 0, while the derivative of x^2 still holds x.
    for (int i = 1; i <= 3; ++i)
        for (treeops c : {treeops::xcoord, treeops::ycoord, treeops::zcoord})
            if (treemods::find_op(*this, result[i], c))
                Thrower::reader_error(surface, "Planar Surface Required");
}
