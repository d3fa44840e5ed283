/*
 * Decides when two expression trees compute the same thing, and uses that answer to keep one copy
 * of a repeated subexpression. Comparison recurses by operator group, each group adding the fields
 * that matter to it. Sharing works from the leaves up: it searches the enclosing tree for an equal
 * node and turns the repeat into a subref pointing at it. A separate pass then numbers the subrefs
 * through the caller's table and turns their targets into subdefs. Sharing has to come first,
 * because it leaves each new subref with index 0 for the numbering pass to fill in.
 */
#include "expr/trees/treecompare.h"

#include <algorithm>

#include "baselib/containers/pvector.h"
#include "baselib/runtime/thrower.h"
#include "baselib/text/bstring.h"
#include "expr/trees/tree.h"

namespace {

bool same_slots(const tree *a, const tree *b) {
    for (int i = 1; i <= 4; ++i)
        if (a->slot(i) != b->slot(i)) return false;
    return true;
}

// Compares the operands crosswise, so x*y matches y*x if the operator's record marks it
// commutative. Because it goes through same_tree, swaps lower down are found too, as in (x*y)*z
// against z*(y*x). Nothing is regrouped: x*(y*z) and (x*y)*z stay different.
bool commuted(const tree *a, const tree *b) {
    if (!treeop_record(a->op).commutative) return false;
    return trees::same_tree(a->child(1), b->child(2)) && trees::same_tree(a->child(2), b->child(1));
}

bool is_one_of(const tree *node, std::initializer_list<treeops> ops) {
    for (treeops op : ops)
        if (node->is(op)) return true;
    return false;
}

bool is_conditional(const tree *node) {
    return is_one_of(node, {treeops::ifthen, treeops::swageif, treeops::rampif});
}

bool same_unary(const tree *a, const tree *b) {
    switch (a->code()) {
    // Two random nodes never match, even with equal operands, so one is never replaced by a
    // reference to the other.
    case treeops::randomf:
        return false;
    // For these operators the index is part of the operation, so nodes with different indexes
    // differ even over the same operand.
    case treeops::intpower:
    case treeops::besjop:
    case treeops::besyop:
    case treeops::besiop:
    case treeops::beskop:
    case treeops::arrayix:
    case treeops::bxposop:
    case treeops::byposop:
    case treeops::bzposop:
        if (a->index != b->index) return false;
        break;
    default:
        break;
    }
    return trees::same_tree(a->child(1), b->child(1));
}

bool same_components(const tree *a, const tree *b) {
    // The operator alone settles these, and same_tree has already found it equal, so their
    // children are not examined.
    if (is_one_of(a, {treeops::complex0, treeops::nullvector, treeops::unormop})) return true;
    // Once the arities agree, children are compared only up to that count. A missing child must
    // not be compared, since same_tree answers false for two nulls.
    if (a->arity != b->arity) return false;
    bool equal = trees::same_tree(a->child(1), b->child(1));
    if (equal && a->arity > 1) equal = trees::same_tree(a->child(2), b->child(2));
    if (equal && a->arity > 2) equal = trees::same_tree(a->child(3), b->child(3));
    return equal || commuted(a, b);
}

} // namespace

namespace trees {

bool same_tree(const tree *a, const tree *b) {
    // Null equals nothing, not even another null, so callers must not use this on children that
    // may be absent on both sides.
    if (!a || !b) return false;
    // A subref equals the very node it points at. Sharing replaces children before their parent is
    // compared, so this is what lets larger repeats match: when x+1 occurs twice, the second x may
    // already be a subref to the first, and the two sums must still compare equal.
    if (a->op != b->op) {
        if (a->is(treeops::subref) && a->child(1) == b) return true;
        return b->is(treeops::subref) && b->child(1) == a;
    }
    switch (a->group) {
    case leafop:
        return same_leaf(a, b);
    case unop:
        return same_unary(a, b);
    case binop:
        if (same_tree(a->child(1), b->child(1)) && same_tree(a->child(2), b->child(2))) return true;
        return commuted(a, b);
    case integrop:
        return a->index == b->index && a->slot(1) == b->slot(1) &&
               same_tree(a->child(1), b->child(1));
    case derivop:
        return same_slots(a, b) && same_tree(a->child(1), b->child(1));
    case complexop:
    case vectorop:
        return same_components(a, b);
    case weirdop:
        return same_weird(a, b);
    default:
        return false;
    }
}

bool same_leaf(const tree *a, const tree *b) {
    switch (a->code()) {
    case treeops::undef:
    case treeops::realzero:
    case treeops::xcoord:
    case treeops::ycoord:
    case treeops::zcoord:
    case treeops::tcoord:
    case treeops::stageval:
    case treeops::voljac:
    case treeops::lambda:
    case treeops::mode:
    case treeops::dotwate:
    case treeops::cellsize:
        return true;
    // Exact comparison with no tolerance: constants that differ only by rounding are different
    // leaves.
    case treeops::realval:
        return a->value == b->value;
    // Here the first child pointer holds a bstring, not a tree, so it must not be passed to
    // same_tree. Two null strings are equal; a null and a non-null one are not.
    case treeops::treestring: {
        auto sa = reinterpret_cast<const bstring *>(a->children[0]);
        auto sb = reinterpret_cast<const bstring *>(b->children[0]);
        if (!sa || !sb) return sa == sb;
        return sa->compare(*sb) == 0;
    }
    case treeops::varble:
    case treeops::vardot:
        return a->index == b->index && same_slots(a, b) && a->words[0] == b->words[0];
    case treeops::xferval:
        return a->index == b->index && a->words[0] == b->words[0] && same_slots(a, b);
    case treeops::jump:
    case treeops::arrayref:
    case treeops::matrixref:
    case treeops::eigvec:
    case treeops::param:
    case treeops::stageparam:
    case treeops::febasis:
    case treeops::tableval:
    case treeops::fitfun:
    case treeops::SAVE:
    case treeops::LUMP:
    case treeops::valop:
    case treeops::error:
        return a->index == b->index && same_slots(a, b);
    case treeops::fargop:
    case treeops::globalmin:
    case treeops::globalmax:
    case treeops::timemin:
    case treeops::timemax:
    case treeops::areaint:
    case treeops::volint:
    case treeops::surfint:
    case treeops::bdryint:
    case treeops::timeint:
    case treeops::deltat:
    case treeops::sumvar:
        return a->index == b->index;
    case treeops::minspot:
    case treeops::maxspot:
        return a->index == b->index && a->slot(1) == b->slot(1);
    // An unlisted leaf operator never matches. A new one therefore goes unshared until it is given
    // a case that compares all the fields that distinguish it.
    default:
        return false;
    }
}

bool same_weird(const tree *a, const tree *b) {
    switch (a->code()) {
    case treeops::ifthen:
    case treeops::swageif:
    case treeops::rampif:
    case treeops::pointvec:
    case treeops::pointval:
    case treeops::sumop:
        return same_tree(a->child(3), b->child(3)) && same_tree(a->child(1), b->child(1)) &&
               same_tree(a->child(2), b->child(2));
    case treeops::nodexyz:
        return same_tree(a->child(1), b->child(1)) && a->words[1] == b->words[1];
    case treeops::function: {
        if (a->index != b->index || a->arity != b->arity) return false;
        const tree *la = a->child(1), *lb = b->child(1);
        while (la && lb && !la->is(treeops::realzero) && !lb->is(treeops::realzero)) {
            if (!same_tree(la->child(1), lb->child(1))) return false;
            la = la->arity > 1 ? la->child(2) : nullptr;
            lb = lb->arity > 1 ? lb->child(2) : nullptr;
        }
        return true;
    }
    case treeops::evalop:
        // Two EVALs rewritten alike where they stand may compute different expressions at
        // their points: eval(k, p) and eval(1, p) where k = 1 here but not at p.
        return a->index == b->index && same_tree(a->child(1), b->child(1)) &&
               same_tree(a->child(2), b->child(2));
    // Compares target addresses, not contents: two subrefs are equal only if they point at the
    // same node.
    case treeops::subref:
        return a->child(1) == b->child(1);
    default:
        return false;
    }
}

// Returns the first node equal to the given one, trying children before their parent, or null if
// there is none. The identity test comes first, so meeting the node itself ends the search and
// returns it, which cse_share takes to mean there is nothing to share.
tree *find_equal(tree *root, tree *node) {
    if (!root) return nullptr;
    if (root == node) return root;
    if (root->arity > 0) {
        // An opaque node is not searched inside, but it can still match as a whole in the final
        // comparison.
        bool opaque = is_one_of(root, {treeops::valop, treeops::evalop, treeops::integral,
                                       treeops::bintegral}) ||
                      root->value_class == Array || root->value_class == Matrix ||
                      root->value_class == Tensor;
        if (!opaque) {
            // Only what is evaluated whenever the node is may be referred to from outside
            // it: a conditional's condition and a SUM's bounds, not a branch that may be
            // skipped nor a summand that an empty range never evaluates.
            if (is_conditional(root)) {
                if (tree *found = find_equal(root->child(3), node)) return found;
            } else if (root->is(treeops::sumop)) {
                if (tree *found = find_equal(root->child(1), node)) return found;
                if (tree *found = find_equal(root->child(2), node)) return found;
            } else {
                for (int i = 1; i <= root->arity && i <= 3; ++i)
                    if (tree *found = find_equal(root->child(i), node)) return found;
            }
        }
    }
    return same_tree(root, node) ? root : nullptr;
}

// Rewrites repeats below the node into subrefs to equal nodes found under root. Children are
// handled before the node itself, so small repeats are already references when the larger
// expression is compared.
void cse_share(tree *root, tree *node) {
    if (!root || !node) return;
    // An integrand is evaluated at the quadrature points of its own integral, and VAL and
    // EVAL at another place: each is shared as a tree of its own.
    if (node->is(treeops::valop) || node->is(treeops::evalop) || node->is(treeops::integral) ||
        node->is(treeops::bintegral)) {
        cse_share(node->child(1), node->child(1));
    } else if (is_conditional(node)) {
        // Each branch is its own root, so a reference made inside it stays inside it. An
        // expression that occurs once in each branch is kept twice, since only one branch may be
        // evaluated.
        cse_share(node->child(1), node->child(1));
        cse_share(node->child(2), node->child(2));
    } else if (node->is(treeops::sumop)) {
        cse_share(node->child(3), node->child(3));
    } else {
        for (int i = 1; i <= node->arity && i <= 3; ++i)
            cse_share(root, node->child(i));
    }
    if (node->is_constant()) return;
    tree *other = find_equal(root, node);
    if (!other || other == node) return;
    // The operands are freed here, so nothing outside this subtree may still point into them.
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        destroy_tree(node->child(i));
    // The node is changed in place rather than replaced, so its parent's pointer stays valid. The
    // target still belongs to its own place in the tree; the subref only borrows it.
    set_op(node, treeops::subref);
    node->children[0] = other;
    node->children[1] = node->children[2] = nullptr;
    node->index = 0;
    for (uint8_t &s : node->deriv)
        s = 0;
}

// Gives every subref the table number of its target. For two subrefs to the same node, the first
// enters the node in the table and makes it a subdef; the second finds it there and takes the same
// number.
void cse_define(tree *node, pvector &table) {
    if (!node) return;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        cse_define(node->child(i), table);
    if (!node->is(treeops::subref)) return;
    tree *target = node->child(1);
    if (!target) Thrower::internal_error("INVALID SUBREF");
    int32_t number = 0;
    // The table is numbered from 1, which leaves 0 free to mean not found. Entries are matched by
    // address, so equal but separate nodes get separate numbers.
    for (int32_t i = 1; i <= table.length(); ++i)
        if (table[i] == target) {
            number = i;
            break;
        }
    if (number != 0) {
        node->index = number;
        return;
    }
    // First sight of this target: it becomes the Define, its old content moved below it.
    number = table.Enlist(target);
    node->index = number;
    // The content moves to a new node while the target keeps its address, because its parent and
    // the other subrefs point there. Copying must finish before the target's fields are
    // overwritten below.
    tree *content = new tree(target->code(), target->where);
    content->op = target->op;
    content->group = target->group;
    content->arity = target->arity;
    content->rhs_class = target->rhs_class;
    content->time_class = target->time_class;
    content->order_class = target->order_class;
    content->value_class = target->value_class;
    content->index = target->index;
    for (int i = 0; i < 4; ++i)
        content->deriv[i] = target->deriv[i];
    content->name = target->name;
    for (int i = 0; i < 3; ++i)
        content->words[i] = target->words[i];
    set_op(target, treeops::subdef);
    target->children[0] = content;
    target->children[1] = target->children[2] = nullptr;
    target->index = number;
    for (uint8_t &s : target->deriv)
        s = 0;
}

// Counts the node and everything reached through its children; null counts 0, and an operator over
// two leaves gives 3.
int32_t node_count(const tree *node) {
    if (!node) return 0;
    int32_t count = 1;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        count += node_count(node->child(i));
    return count;
}

// Gives the largest component count of the vector nodes in the tree, or 0 if there are none. A
// two-component vector beside a three-component one gives 3.
int32_t vector_dimension(const tree *node) {
    if (!node) return 0;
    int32_t dimension = node->is(treeops::vector) ? node->arity : 0;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        dimension = std::max(dimension, vector_dimension(node->child(i)));
    return dimension;
}

} // namespace trees
