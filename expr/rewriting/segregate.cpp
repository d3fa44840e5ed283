/*
 * Pulls a classified expression apart so that one segregation node stands at its root, holding two
 * parts (unknowns or time against the rest) or three orders. walk serves both two-way splits,
 * steered by a twoway rule set, and order_walk makes the three-way one; sums and linear operators
 * pass a split upwards, and merged_sum folds it back where it cannot pass. A separate pair of
 * passes first checks an equation for linearity in lambda, then divides it into a plain part and a
 * factor of lambda. The walks reuse nodes and read classes set beforehand, so the returned root
 * must replace the old one.
 */
#include "expr/rewriting/segregate.h"

#include <cstdio>
#include <utility>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treesurgery.h"

namespace {

bool is_seg(const tree *node, treeops seg) {
    return node && node->is(seg);
}

// A new negation over x (which may be empty), placed at the origin.
// The weird operators a split leaves whole: their parts are not separated.
bool stands_whole(const tree *t) {
    // The walks hand these nodes back untouched, and a weird operator outside the list ends in
    // illegal_operator, so a new one has to be entered here before a split accepts it.
    switch (t->code()) {
    case treeops::ifthen:
    case treeops::swageif:
    case treeops::rampif:
    case treeops::pointval:
    case treeops::nodexyz:
    case treeops::sumop:
    case treeops::evalop:
        return true;
    default:
        return false;
    }
}

// Takes x over into the new node. An empty x has no place of its own to pass on, so the origin
// supplies it. The origin is only read here and must still exist, which is why callers free it
// afterwards.
tree *negated(tree *x, const tree *origin) {
    tree *n = trees::unary_node(tree_ptr(x), treeops::negateop).release();
    if (!x) n->where = origin->where;
    return n;
}

// The two-way splits (RHS and time) share their rules; they differ in the segregation node,
// the class that marks the first part and a few operator groups.
struct twoway {
    treeops seg;
    bool time;
    // Tells whether a node belongs in child 1 of the split. A node that is already split counts as
    // a first part, since it may hold such terms; an empty one counts as the rest. Anything else
    // goes by its class, which must therefore be set before the walk.
    bool part(const tree *node) const {
        if (!node) return false;
        if (node->is(seg)) return true;
        return time ? node->time_class == Timex : node->rhs_class == Varex;
    }
};

tree *walk(modifier &context, tree *node, const twoway &w);

// Turns a segregation node back into additions by changing its operator in place: (a, b) becomes a
// + b and (a, b, c) becomes (a + b) + c. Empty children remain as empty operands.
tree *merged_sum(tree *node) {
    if (!node) return node;
    if (node->arity == 3) {
        tree *z = node->child(3);
        // An addition has two operands, so the third child is taken off before the operator
        // changes and hung on an outer sum afterwards.
        node->child(3) = nullptr;
        trees::set_op(node, treeops::addop);
        tree *outer = trees::unary_node(tree_ptr(node), treeops::addop).release();
        outer->child(2) = z;
        return outer;
    }
    trees::set_op(node, treeops::addop);
    return node;
}

// Splits a sum or difference. It walks both operands itself, so it can also be entered directly
// with an addop or subop root. Afterwards each operand is either a split, a first part or rest,
// and the branches below cover the combinations while reusing the existing nodes.
tree *two_addop(modifier &context, tree *t, const twoway &w) {
    const bool sub = t->is(treeops::subop);
    t->child(1) = walk(context, t->child(1), w);
    t->child(2) = walk(context, t->child(2), w);
    tree *L = t->child(1);
    tree *R = t->child(2);
    // Gives the right operand the sign it had in the difference, for the cases where it ends up
    // standing without a left operand.
    auto s = [&](tree *x) { return sub ? negated(x, t) : x; };
    const bool ls = is_seg(L, w.seg), rs = is_seg(R, w.seg);
    if (ls && rs) {
        // (a, b) - (c, d) becomes (a - c, b - d): t serves the first parts, its clone the others,
        // and L stays as the root.
        tree *second = trees::clone_node(t).release();
        second->child(1) = L->child(2);
        second->child(2) = R->child(2);
        t->child(1) = L->child(1);
        t->child(2) = R->child(1);
        L->child(1) = t;
        L->child(2) = second;
        // The operands of R now hang under t and second, so R is emptied before its node is
        // deleted.
        R->child(1) = R->child(2) = nullptr;
        trees::delete_node(R);
        return L;
    }
    if (ls) {
        // The unsplit operand joins the part it belongs to and the other part stays as it is: (a,
        // b) - 3 becomes (a, b - 3). No sign is needed, because R is still the right operand of t.
        const int i = w.part(R) ? 1 : 2;
        t->child(1) = L->child(i);
        t->child(2) = R;
        L->child(i) = t;
        return L;
    }
    if (rs) {
        t->child(1) = L;
        // Here the part that L does not join loses its left operand and has to carry the minus
        // itself: with L a first part, L - (a, b) becomes (L - a, -b).
        if (w.part(L)) {
            t->child(2) = R->child(1);
            R->child(1) = t;
            R->child(2) = s(R->child(2));
        } else {
            t->child(2) = R->child(2);
            R->child(2) = t;
            R->child(1) = s(R->child(1));
        }
        return R;
    }
    // One operand on each side of the border: t itself becomes the segregation node. For an
    // unknown u under the RHS split, u - 3 gives (u, -3).
    if (w.part(L) && !w.part(R)) {
        trees::set_op(t, w.seg);
        t->child(2) = s(R);
        return t;
    }
    // The operands change places, since the first part has to be child 1: 3 - u gives (-u, 3).
    if (w.part(R) && !w.part(L)) {
        trees::set_op(t, w.seg);
        t->child(1) = s(R);
        t->child(2) = L;
        return t;
    }
    // Both operands belong to the same part, so the sum remains one term and the parent decides
    // where it goes.
    return t;
}

// op(S) for a one-operand node over a split S = (a, b): (op(a), op'(b)), op' a new node like
// op with its index and derivative slots.
tree *split_through(tree *t, const twoway &w) {
    tree *S = t->child(1);
    // With no split below, the whole node belongs to one part and keeps its form.
    if (!is_seg(S, w.seg)) return t;
    tree *second = trees::clone_node(t).release();
    second->child(1) = S->child(2);
    t->child(1) = S->child(1);
    S->child(1) = t;
    S->child(2) = second;
    return S;
}

// Folds operand i back into a sum where the operator above cannot carry a split; other operands
// are left alone.
void merge_child(tree *t, int i, const twoway &w) {
    if (is_seg(t->child(i), w.seg)) t->child(i) = merged_sum(t->child(i));
}

// A complex value splits into a complex value of the first parts and one of the others.
tree *two_complex(modifier &context, tree *t, const twoway &w) {
    // Operands are collected by part before anything is rebuilt, because the shape of the result
    // depends on both of them.
    tree *parts[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}}; // [operand][part]
    bool split = false;
    for (int i = 1; i <= 2; ++i) {
        tree *x = walk(context, t->child(i), w);
        // The slot is emptied at once, as the operand now belongs to parts.
        t->child(i) = nullptr;
        if (is_seg(x, w.seg)) {
            parts[i - 1][0] = x->child(1);
            parts[i - 1][1] = x->child(2);
            trees::delete_node(x);
            split = true;
        } else if (w.part(x)) {
            parts[i - 1][0] = x;
        } else {
            parts[i - 1][1] = x;
        }
    }
    const bool first = parts[0][0] || parts[1][0];
    const bool other = parts[0][1] || parts[1][1];
    // Both operands fall in the same part, or one is empty, so the original node is put together
    // again and no segregation node is made.
    if (!split && !(first && other)) {
        t->child(1) = parts[0][0] ? parts[0][0] : parts[0][1];
        t->child(2) = parts[1][0] ? parts[1][0] : parts[1][1];
        return t;
    }
    tree *second = trees::clone_node(t).release();
    t->child(1) = parts[0][0];
    t->child(2) = parts[1][0];
    second->child(1) = parts[0][1];
    second->child(2) = parts[1][1];
    // A new node is needed as root, since t and its clone both stay complex values. It takes over
    // place and classes from t so that the operators above can still classify it.
    tree *S = new tree(w.seg, int16_t(0));
    S->where = t->where;
    S->rhs_class = t->rhs_class;
    S->time_class = t->time_class;
    S->child(1) = t;
    S->child(2) = second;
    return S;
}

// Splits one subtree and returns its new root, which the caller has to store in the slot the
// subtree came from. The operator group decides whether a split found below moves above the node,
// is folded back into a sum, or is not looked for at all.
tree *walk(modifier &context, tree *t, const twoway &w) {
    if (!t) return t;
    switch (t->group) {
    case unop:
        if (t->is(treeops::negateop)) {
            t->child(1) = walk(context, t->child(1), w);
            tree *a = t->child(1);
            if (!is_seg(a, w.seg)) return t;
            // -(a, b) becomes (-a, -b). The old negation serves the first part, the new one takes
            // its place from it.
            t->child(1) = a->child(1);
            a->child(1) = t;
            a->child(2) = negated(a->child(2), t);
            return a;
        }
        // Other one-operand functions are not linear, so f(a + b) cannot be divided. The operand
        // is not walked; only a split it already has is undone.
        merge_child(t, 1, w);
        return t;
    case binop:
        switch (t->code()) {
        case treeops::addop:
        case treeops::subop:
            return two_addop(context, t, w);
        case treeops::mulop: {
            t->child(1) = walk(context, t->child(1), w);
            t->child(2) = walk(context, t->child(2), w);
            tree *L = t->child(1);
            tree *R = t->child(2);
            // A factor from the rest may be multiplied into both parts without moving either: 3 *
            // (a, b) gives (3 * a, 3 * b).
            if (!w.part(L) && is_seg(R, w.seg)) return trees::distribute_left(t);
            if (is_seg(L, w.seg)) {
                if (!w.part(R)) return trees::distribute_right(t);
                // With first parts in both factors the product is a first part as a whole, so the
                // splits are folded back instead of being multiplied out.
                merge_child(t, 1, w);
            }
            merge_child(t, 2, w);
            return t;
        }
        case treeops::divop: {
            t->child(1) = walk(context, t->child(1), w);
            t->child(2) = walk(context, t->child(2), w);
            // A quotient cannot be divided over the sum in its denominator, so a split there is
            // folded back first. The test of the denominator below then sees an ordinary sum and
            // goes by its class.
            merge_child(t, 2, w);
            if (is_seg(t->child(1), w.seg)) {
                // (a, b) / c gives (a / c, b / c), provided that c holds no first part.
                if (!w.part(t->child(2))) return trees::distribute_right(t);
                merge_child(t, 1, w);
            }
            return t;
        }
        default:
            merge_child(t, 1, w);
            merge_child(t, 2, w);
            return t;
        }
    case integrop:
        // Integrals are accepted by the RHS split only.
        if (w.time) trees::illegal_operator(t);
        t->child(1) = walk(context, t->child(1), w);
        return split_through(t, w);
    case derivop:
        // The RHS split keeps a derivative whole, while the time split looks inside and
        // differentiates both parts separately.
        if (!w.time) return t;
        t->child(1) = walk(context, t->child(1), w);
        return split_through(t, w);
    case complexop:
        // Complex operators stay whole in the RHS split. In the time split only a complex value
        // can carry the parts on; the other operators get their operand's split folded back.
        if (!w.time || t->is(treeops::complex0)) return t;
        if (t->is(treeops::complexval)) return two_complex(context, t, w);
        t->child(1) = walk(context, t->child(1), w);
        merge_child(t, 1, w);
        return t;
    case leafop:
    case vectorop:
        return t;
    case weirdop:
        if (!stands_whole(t)) trees::illegal_operator(t);
        return t;
    default:
        trees::illegal_operator(t);
    }
}

// The two rule sets handed to walk and two_addop; the flag selects which class twoway::part reads.
const twoway rhs_split{treeops::kkkrhs, false};
const twoway time_split{treeops::kkktime, true};

// ---- order

bool high_order(uint8_t c) {
    return c == Order2 || c == Order3;
}

// The kkkord slot of a term by its ORDER class: 1 second or third order, 2 first, 3 zero.
int order_slot(uint8_t c) {
    // Every class outside second, third and first order lands in slot 3, a missing order class
    // included.
    return high_order(c) ? 1 : c == Order1 ? 2 : 3;
}

tree *order_walk(modifier &context, tree *t);

// Adds two operands slot by slot into (high, first, zero) order. The root must be a sum or
// difference. Terms with a time class are kept out of the split.
tree *order_addop(modifier &context, tree *t) {
    if (t->is(treeops::subop)) {
        // Moving the minus into the right operand first leaves only additions below, so no branch
        // has to track a sign. The negation is then pushed into the three slots by order_walk.
        trees::set_op(t, treeops::addop);
        t->child(2) = negated(t->child(2), t);
    }
    t->child(1) = order_walk(context, t->child(1));
    t->child(2) = order_walk(context, t->child(2));
    tree *L = t->child(1);
    tree *R = t->child(2);
    // A time term on the left changes places with the right operand, so that it ends up on the
    // right, and the sum is returned without a kkkord node.
    if (L && L->time_class == Timex) {
        t->child(1) = R;
        t->child(2) = L;
        return t;
    }
    if (R && R->time_class == Timex) return t;
    const bool ls = is_seg(L, treeops::kkkord), rs = is_seg(R, treeops::kkkord);
    if (ls && rs) {
        // (x1 + x2, y1 + y2, z1 + z2)
        tree *third = new tree(treeops::addop, t->where);
        // Three sums are needed but only t and its clone are at hand, so the third is built new at
        // the place of t.
        third->child(1) = L->child(3);
        third->child(2) = R->child(3);
        tree *second = trees::clone_node(t).release();
        second->child(1) = L->child(2);
        second->child(2) = R->child(2);
        t->child(1) = L->child(1);
        t->child(2) = R->child(1);
        L->child(1) = t;
        L->child(2) = second;
        L->child(3) = third;
        R->child(1) = R->child(2) = R->child(3) = nullptr;
        trees::delete_node(R);
        return L;
    }
    if (ls) {
        // The unsplit operand joins the slot of its own order: a first-order R gives i = 2, so (x,
        // y, z) + R becomes (x, y + R, z). An empty operand counts as zero order.
        const int i = order_slot(R ? R->order_class : uint8_t(Order0));
        t->child(1) = L->child(i);
        t->child(2) = R;
        L->child(i) = t;
        return L;
    }
    if (rs) {
        const int i = order_slot(L ? L->order_class : uint8_t(Order0));
        t->child(1) = L;
        t->child(2) = R->child(i);
        R->child(i) = t;
        return R;
    }
    const uint8_t lc = L ? L->order_class : uint8_t(Order0);
    const uint8_t rc = R ? R->order_class : uint8_t(Order0);
    // Operands without an order, and a second- beside a third-order term, stay one sum: it
    // goes to the slot of its higher class where it is added to a split.
    if (lc == rc || lc == NoORDERclass || rc == NoORDERclass) return t;
    const int li = order_slot(lc), ri = order_slot(rc);
    if (li == ri) return t;
    trees::set_op(t, treeops::kkkord);
    // The slots are cleared first because li and ri fill only two of the three, and the remaining
    // one has to read as empty, meaning zero.
    t->child(1) = t->child(2) = t->child(3) = nullptr;
    t->child(li) = L;
    t->child(ri) = R;
    return t;
}

// Splits one subtree by order and returns its new root for the caller to store. Leaves,
// derivatives, complex and vector operators are taken as single terms, whose order class is read
// by the sum above them.
tree *order_walk(modifier &context, tree *t) {
    if (!t) return t;
    switch (t->group) {
    case leafop:
    case derivop:
    case complexop:
    case vectorop:
        return t;
    case integrop:
        trees::illegal_operator(t);
    case weirdop:
        if (!stands_whole(t)) trees::illegal_operator(t);
        return t;
    case unop:
        if (t->is(treeops::negateop)) {
            t->child(1) = order_walk(context, t->child(1));
            tree *S = t->child(1);
            if (!is_seg(S, treeops::kkkord)) return t;
            // S is detached and each slot gets its own negation, empty ones too, so the result
            // keeps three children. The old negation supplies the place and can only be deleted
            // after the loop.
            t->child(1) = nullptr;
            for (int i = 1; i <= 3; ++i)
                S->child(i) = negated(S->child(i), t);
            trees::delete_node(t);
            return S;
        }
        if (is_seg(t->child(1), treeops::kkkord)) t->child(1) = merged_sum(t->child(1));
        return t;
    case binop: {
        if (t->is(treeops::addop) || t->is(treeops::subop)) return order_addop(context, t);
        auto merge = [&](int i) {
            if (is_seg(t->child(i), treeops::kkkord)) t->child(i) = merged_sum(t->child(i));
        };
        if (t->is(treeops::mulop)) {
            t->child(1) = order_walk(context, t->child(1));
            t->child(2) = order_walk(context, t->child(2));
            tree *L = t->child(1);
            tree *R = t->child(2);
            const bool ls = is_seg(L, treeops::kkkord), rs = is_seg(R, treeops::kkkord);
            // Only a zero-order factor may be multiplied into the three slots, since any other
            // would change the order of the terms in them. In the remaining cases the splits are
            // folded back into sums.
            if (!ls && L && L->order_class == Order0 && rs) return trees::distribute_left(t);
            if (ls && !rs && R && R->order_class == Order0) return trees::distribute_right(t);
            if (ls) merge(1);
            merge(2);
            return t;
        }
        if (t->is(treeops::divop)) {
            t->child(1) = order_walk(context, t->child(1));
            t->child(2) = order_walk(context, t->child(2));
            merge(2);
            if (is_seg(t->child(1), treeops::kkkord)) return trees::distribute_right(t);
            return t;
        }
        merge(1);
        return t;
    }
    default:
        trees::illegal_operator(t);
    }
}

// ---- the eigenvalue

// Whether lambda is in the tree: a leaf of its own, or a leaf whose definition holds it.
bool holds_lambda(const tree *t) {
    if (!t) return false;
    // The walk does not enter a leaf's definition; the class Lamdex on the leaf reports it. The
    // tree must therefore be RHS-classified.
    if (t->group == leafop) return t->is(treeops::lambda) || t->rhs_class == Lamdex;
    for (int i = 1; i <= t->arity && i <= 3; ++i)
        if (holds_lambda(t->child(i))) return true;
    return false;
}

// Finds only a lambda leaf itself, in depth-first order, and not one hidden in a definition. After
// check_linear has passed, no hidden one is left.
const tree *first_lambda(const tree *t) {
    if (!t) return nullptr;
    if (t->is(treeops::lambda)) return t;
    if (t->group == leafop) return nullptr;
    for (int i = 1; i <= t->arity && i <= 3; ++i)
        if (const tree *found = first_lambda(t->child(i))) return found;
    return nullptr;
}

// How an operator passes lambda on: a sum or a linear operator of one operand (a derivative,
// an integral, a component) carries it through, a product carries it through one factor, a
// quotient through its numerator, a vector through each component; everything else would make
// the equation nonlinear in lambda.
enum class lambda_role { sum, linear, product, quotient, components, nonlinear };

lambda_role role_of(const tree *t) {
    switch (t->code()) {
    case treeops::addop:
    case treeops::subop:
        return lambda_role::sum;
    case treeops::negateop:
    case treeops::vxcomp:
    case treeops::vycomp:
    case treeops::vzcomp:
    case treeops::vncomp:
    case treeops::vtcomp:
    case treeops::txxcomp:
    case treeops::txycomp:
    case treeops::txzcomp:
    case treeops::tyxcomp:
    case treeops::tyycomp:
    case treeops::tyzcomp:
    case treeops::tzxcomp:
    case treeops::tzycomp:
    case treeops::tzzcomp:
        return lambda_role::linear;
    case treeops::mulop:
    case treeops::vdot:
    case treeops::vcross:
        return lambda_role::product;
    case treeops::divop:
        return lambda_role::quotient;
    case treeops::vector:
    case treeops::tensor:
        return lambda_role::components;
    default:
        break;
    }
    if (t->group == integrop || t->group == derivop) return lambda_role::linear;
    return lambda_role::nonlinear;
}

[[noreturn]] void not_linear(tree *at, const char *why) {
    char text[200];
    // snprintf cuts a long reason short instead of overrunning the buffer.
    snprintf(text, sizeof text, "Eigenvalue equations must be linear in lambda:\n%s", why);
    Thrower::reader_error(at, text);
}

// Refuses, with the tree still whole, every place where lambda does not stand as a factor.
void check_linear(tree *t) {
    // Subtrees without lambda are legal whatever their operators are, so the checks below apply
    // only along the paths that lead to it.
    if (!holds_lambda(t)) return;
    if (t->group == leafop) {
        if (t->is(treeops::lambda)) return;
        // The leaf holds lambda inside its definition, where it cannot be taken out as a factor.
        char why[120];
        snprintf(why, sizeof why, "it cannot appear inside %s.", treeop_description(t->op));
        not_linear(t, why);
    }
    switch (role_of(t)) {
    case lambda_role::product:
        if (holds_lambda(t->child(1)) && holds_lambda(t->child(2)))
            not_linear(t, "it cannot multiply itself.");
        break;
    case lambda_role::quotient:
        // The error is placed at the denominator and not at the quotient.
        if (holds_lambda(t->child(2))) not_linear(t->child(2), "it cannot divide.");
        break;
    case lambda_role::nonlinear: {
        // The simplifier has turned lambda*lambda into a square already.
        if (t->is(treeops::square) || t->is(treeops::intpower))
            not_linear(t, "it cannot multiply itself.");
        char why[120];
        snprintf(why, sizeof why, "it cannot appear inside %s.", treeop_description(t->op));
        not_linear(t, why);
    }
    default:
        break;
    }
    for (int i = 1; i <= t->arity && i <= 3; ++i)
        check_linear(t->child(i));
}

// A tree as plain + lambda * times, neither holding lambda; an empty part is zero.
struct lambda_parts {
    tree_ptr plain, times;
};

lambda_parts split_lambda(tree_ptr t);

// Empties the slot while taking the child, so parent and caller do not both own it.
tree_ptr take_child(tree *t, int i) {
    return tree_ptr(std::exchange(t->child(i), nullptr));
}

tree_ptr with_child(tree_ptr node, int i, tree_ptr child) {
    node->child(i) = child.release();
    return node;
}

// An operator linear in its operand k: op(.., a + lambda b, ..) = op(.., a, ..) +
// lambda op(.., b, ..), the other operands copied into the second.
lambda_parts split_through_operand(tree_ptr t, int k) {
    lambda_parts inner = split_lambda(take_child(t.get(), k));
    // With one part empty the node is needed only once and nothing is copied: 3 * lambda gives an
    // empty plain part and 3 * 1 as the factor.
    if (!inner.plain) return {nullptr, with_child(std::move(t), k, std::move(inner.times))};
    if (!inner.times) return {with_child(std::move(t), k, std::move(inner.plain)), nullptr};
    // Cloned before t is moved into the first result. For (lambda + 30) * u the operand splits
    // into plain 30 and times 1, which gives 30 * u and 1 * u, the second with a copy of u.
    tree_ptr second = trees::clone_node(t.get());
    for (int i = 1; i <= t->arity && i <= 3; ++i)
        if (i != k) second->child(i) = trees::copy_tree(t->child(i)).release();
    return {with_child(std::move(t), k, std::move(inner.plain)),
            with_child(std::move(second), k, std::move(inner.times))};
}

// a +- b of two parts, either of which may be empty.
tree_ptr part_sum(tree_ptr node, tree_ptr a, tree_ptr b) {
    // With one operand missing, the node is dropped and the other returned, negated if it stood
    // right of a minus. In 30 - lambda the plain part is 30 and the factor of lambda is -1.
    if (!b) return a;
    if (!a) {
        if (!node->is(treeops::subop)) return b;
        tree_ptr negated = trees::unary_node(std::move(b), treeops::negateop);
        negated->where = node->where;
        return negated;
    }
    node->child(1) = a.release();
    node->child(2) = b.release();
    return node;
}

lambda_parts split_sum(tree_ptr t) {
    lambda_parts left = split_lambda(take_child(t.get(), 1));
    lambda_parts right = split_lambda(take_child(t.get(), 2));
    // The second node is cloned while t still exists; the next statement moves t into the plain
    // sum.
    tree_ptr second = trees::clone_node(t.get());
    return {part_sum(std::move(t), std::move(left.plain), std::move(right.plain)),
            part_sum(std::move(second), std::move(left.times), std::move(right.times))};
}

// Each present component splits; a component without one of the parts gets a zero there.
lambda_parts split_components(tree_ptr t) {
    tree_ptr second = trees::clone_node(t.get());
    bool plain = false, times = false;
    for (int i = 1; i <= t->arity && i <= 3; ++i) {
        if (!t->child(i)) continue;
        lambda_parts part = split_lambda(take_child(t.get(), i));
        plain = plain || part.plain;
        times = times || part.times;
        // Both vectors keep the same set of components: (lambda * u, v) gives plain (0, v) and
        // times (1 * u, 0). A vector that received nothing but such zeros is dropped at the end.
        t->child(i) = part.plain ? part.plain.release() : new tree(0.0, t->where);
        second->child(i) = part.times ? part.times.release() : new tree(0.0, t->where);
    }
    return {plain ? std::move(t) : nullptr, times ? std::move(second) : nullptr};
}

// The tree has passed check_linear.
lambda_parts split_lambda(tree_ptr t) {
    // Without lambda the tree is all plain; an empty tree gives two empty parts.
    if (!holds_lambda(t.get())) return {std::move(t), nullptr};
    // Past check_linear a leaf that holds lambda is lambda itself, so its factor is 1.
    if (t->group == leafop) return {nullptr, tree_ptr(new tree(1.0, t->where))};
    switch (role_of(t.get())) {
    case lambda_role::sum:
        return split_sum(std::move(t));
    case lambda_role::product: {
        // At most one factor holds lambda here, because check_linear has refused a product of two.
        const int factor = holds_lambda(t->child(1)) ? 1 : 2;
        return split_through_operand(std::move(t), factor);
    }
    case lambda_role::components:
        return split_components(std::move(t));
    default:
        // Linear operators and quotients pass lambda on through their first operand; the
        // denominator, if there is one, is copied into the second tree.
        return split_through_operand(std::move(t), 1);
    }
}

} // namespace

namespace treemods {

// The root is taken to be a segregation node without a test; any other operator would be
// overwritten by an addition.
tree_ptr merge_segregation(tree_ptr node) {
    rewrite_owned(node, [](tree *&slot) { slot = merged_sum(slot); });
    return node;
}

// The walks rewrite below the root in place: when one stops at an error, the root still
// holds the whole tree.
tree_ptr segregate_rhs(modifier &context, tree_ptr node) {
    traced trace("treemods::segregate_rhs");
    rewrite_owned(node, [&](tree *&slot) { slot = walk(context, slot, rhs_split); });
    return node;
}

tree_ptr segregate_rhs_addop(modifier &context, tree_ptr node) {
    // Goes past the dispatch in walk, so the root has to be a sum or difference already.
    rewrite_owned(node, [&](tree *&slot) { slot = two_addop(context, slot, rhs_split); });
    return node;
}

tree_ptr segregate_time(modifier &context, tree_ptr node) {
    traced trace("treemods::segregate_time");
    rewrite_owned(node, [&](tree *&slot) { slot = walk(context, slot, time_split); });
    return node;
}

tree_ptr segregate_time_addop(modifier &context, tree_ptr node) {
    rewrite_owned(node, [&](tree *&slot) { slot = two_addop(context, slot, time_split); });
    return node;
}

tree_ptr segregate_order(modifier &context, tree_ptr node) {
    traced trace("treemods::segregate_order");
    rewrite_owned(node, [&](tree *&slot) { slot = order_walk(context, slot); });
    return node;
}

tree_ptr segregate_order_addop(modifier &context, tree_ptr node) {
    // As with the two-way versions, the root must be a sum or difference, since order_addop does
    // not check it.
    rewrite_owned(node, [&](tree *&slot) { slot = order_addop(context, slot); });
    return node;
}

// Each term is held until it has been placed in the target or dropped.
void segregate_coord(modifier &context, tree_ptr t, tree *target, int32_t key, int32_t sign) {
    if (!t) return;
    switch (t->code()) {
    case treeops::negateop: {
        tree_ptr operand(std::exchange(t->child(1), nullptr));
        t.reset();
        // 1 - sign swaps 0 and 1, so two nested negations cancel.
        segregate_coord(context, std::move(operand), target, key, 1 - sign);
        return;
    }
    case treeops::addop:
    case treeops::subop: {
        tree_ptr L(std::exchange(t->child(1), nullptr));
        tree_ptr R(std::exchange(t->child(2), nullptr));
        // Only the right operand of a difference changes sign: for a - b entered with sign 1, a is
        // subtracted and b gets 1 - 1 = 0 and is added.
        const int32_t right = t->is(treeops::subop) ? 1 - sign : sign;
        t.reset();
        segregate_coord(context, std::move(L), target, key, sign);
        segregate_coord(context, std::move(R), target, key, right);
        return;
    }
    default:
        break;
    }
    // A term is either a derivative itself or a product in which the factor belonging to key is
    // looked up. Its first slot names the direction.
    const tree *factor = t->is(treeops::deriv) ? t.get() : trees::find_deriv_factor(t.get(), key);
    const int32_t j = factor->slot(1);
    // Directions 1 to 3 select the accumulator; for anything else the term is freed on return.
    if (j < 1 || j > 3) return;
    // The accumulator becomes the left operand of a new sum or difference and the term its right
    // one. The slot still shows the old pointer, which sum now owns, until it is overwritten
    // below.
    tree *sum =
        trees::unary_node(tree_ptr(target->child(j)), sign ? treeops::subop : treeops::addop)
            .release();
    // The first term in a direction finds an empty accumulator, so the sum takes its place from
    // the term.
    if (!target->child(j)) sum->where = t->where;
    sum->child(2) = t.release();
    target->child(j) = sum;
}

tree_ptr separate_eigenvalue(modifier & /*context*/, tree_ptr node) {
    traced trace("treemods::separate_eigenvalue");
    // The check runs before anything is moved, so an error meets an unchanged tree, and
    // split_lambda depends on its result.
    check_linear(node.get());
    const tree *first = first_lambda(node.get());
    if (!first) return node;
    // first points into the tree that is about to be split up, so both the leaf and the root's
    // place are copied beforehand.
    tree_ptr lambda = trees::copy_tree(first);
    const textlocator where = node->where;
    lambda_parts parts = split_lambda(std::move(node));
    if (!parts.times) return std::move(parts.plain);
    tree_ptr term = compose(treeops::mulop, std::move(lambda), std::move(parts.times));
    term->where = where;
    if (!parts.plain) return term;
    tree_ptr sum = compose(treeops::addop, std::move(parts.plain), std::move(term));
    sum->where = where;
    return sum;
}

} // namespace treemods
