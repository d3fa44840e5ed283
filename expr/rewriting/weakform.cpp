/*
 * Turns an equation tree into signed terms of its weak form. galerkinize runs pullup to bring
 * derivatives to the root of their terms, has the orders classified, and hands the tree to
 * galerkint, which splits sums and negations into single terms. A term goes whole into the body or
 * through by_parts, which can divide it between a flux component and a body remainder. Nodes are
 * rewired in place, so after pullup only the returned root may be used. Orders are read from the
 * nodes, so classify_order has to run before they are compared. combine_xyz stands apart and joins
 * copies of two component nodes.
 */
#include "expr/rewriting/weakform.h"

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treesurgery.h"

namespace {

bool is_sum(const tree *node) {
    return node && (node->is(treeops::addop) || node->is(treeops::subop));
}
bool is_product(const tree *node) {
    return node && node->is(treeops::mulop);
}
bool is_deriv(const tree *node) {
    return node && node->is(treeops::deriv);
}
// A flux has components 1 to 3 only, so a derivative in any other direction, time included, does
// not qualify.
bool space_deriv(const tree *node) {
    return is_deriv(node) && node->slot(1) >= 1 && node->slot(1) <= 3;
}
// Reads the class stored on the node without computing it. A missing operand counts as Order0.
uint8_t order_of(const tree *node) {
    return node ? node->order_class : uint8_t(Order0);
}
// The slots are compared by position: (1, 2, 0) and (2, 1, 0) do not match.
bool same_directions(const tree *a, const tree *b) {
    return a->slot(1) == b->slot(1) && a->slot(2) == b->slot(2) && a->slot(3) == b->slot(3);
}

// The caller owns the returned node. origin is read only when there is no argument to take a
// location from.
tree *new_deriv(tree *argument, int32_t direction, const tree *origin) {
    tree *d = trees::unary_node(tree_ptr(argument), treeops::deriv).release();
    if (!argument) d->where = origin->where;
    d->slot(1) = static_cast<uint8_t>(direction);
    return d;
}

void pull_children(modifier &context, tree *t) {
    t->child(1) = treemods::pullup(context, t->child(1));
    t->child(2) = treemods::pullup(context, t->child(2));
}

// Regroups a product or quotient so that the factor of higher order becomes a direct operand of
// the top node, where by_parts looks for a derivative. Sums are distributed first, but a quotient
// only over its numerator: (a + b) / c splits, a / (b + c) does not. After a regrouping pullup
// runs again, since the new operands may split further.
tree *pull_product(modifier &context, tree *t) {
    tree *L = t->child(1);
    tree *R = t->child(2);
    if (t->is(treeops::mulop) && is_sum(R))
        return treemods::pullup(context, trees::distribute_left(t));
    if (is_sum(L)) return treemods::pullup(context, trees::distribute_right(t));
    if (is_product(L)) {
        treeclas::classify_order(context, t);
        tree *e = L->child(1);
        tree *f = L->child(2);
        // Regrouping helps only if L outranks R and one factor of L outranks the other. With L and
        // e of Order1 and f and R of Order0, (e f) R becomes e (f R).
        if (order_of(R) >= order_of(L) || order_of(e) == order_of(f)) {
            pull_children(context, t);
            return t;
        }
        // L becomes the root and t sinks below it with its own operator, so this holds for
        // quotients too: (e f) / R = e (f / R).
        if (order_of(f) < order_of(e)) {
            // (e f) op R = e (f op R)
            t->child(1) = f;
            L->child(2) = t;
        } else {
            // (e f) op R = (e op R) f
            t->child(1) = e;
            L->child(1) = t;
        }
        return treemods::pullup(context, L);
    }
    if (t->is(treeops::mulop) && R && (R->is(treeops::mulop) || R->is(treeops::divop))) {
        treeclas::classify_order(context, t);
        tree *e = R->child(1);
        tree *f = R->child(2);
        if (order_of(L) >= order_of(R)) {
            pull_children(context, t);
            return t;
        }
        if (order_of(e) > order_of(f)) {
            // L (e op2 f) = e (L op2 f)
            R->child(1) = L;
            t->child(1) = e;
            return treemods::pullup(context, t);
        }
        // A higher-order f can be moved out of a product only; as a denominator it stays where it
        // is.
        if (order_of(e) < order_of(f) && R->is(treeops::mulop)) {
            // L (e f) = f (e L)
            R->child(2) = L;
            t->child(1) = f;
            return treemods::pullup(context, t);
        }
        pull_children(context, t);
        return t;
    }
    pull_children(context, t);
    return t;
}

// The sum grows to the left: adding a and then subtracting b gives ((null + a) - b). The innermost
// left operand stays null, so the first node takes its location from origin.
tree *accumulate(tree *old, tree *term, int32_t op, const tree *origin) {
    const treeops code = op == opcode(treeops::subop) ? treeops::subop : treeops::addop;
    tree *sum = trees::unary_node(tree_ptr(old), code).release();
    if (!old && origin) sum->where = origin->where;
    sum->child(2) = term;
    return sum;
}

int32_t sign_op(int32_t sign) {
    return opcode(sign ? treeops::subop : treeops::addop);
}

} // namespace

namespace treemods {

tree *pullup(modifier &context, tree *t) {
    if (!t) return t;
    switch (t->group) {
    case leafop:
        // A leaf carries its own derivative directions in its slots. The first becomes a deriv
        // node above it and the second moves up one slot: (1, 2) gives direction 1 over a leaf
        // marked (2, 0).
        if ((t->is(treeops::varble) || t->is(treeops::eigvec)) && t->slot(1)) {
            const int32_t j = t->slot(1);
            t->slot(1) = t->slot(2);
            t->slot(2) = 0;
            return new_deriv(t, j, t);
        }
        return t;
    case unop: {
        t->child(1) = pullup(context, t->child(1));
        tree *a = t->child(1);
        // The minus sign goes inside so that the derivative is the root, where an enclosing sum
        // can merge it.
        if (t->is(treeops::negateop) && a && a->group == derivop) {
            // -d(x) = d(-x)
            t->child(1) = a->child(1);
            a->child(1) = t;
            return a;
        }
        return t;
    }
    case binop:
        if (is_sum(t)) {
            pull_children(context, t);
            tree *a = t->child(1);
            tree *b = t->child(2);
            // t is reused as the inner sum and keeps its operator, so a difference of derivatives
            // becomes the derivative of a difference. b's argument is detached before b is freed
            // because t now holds it.
            if (is_deriv(a) && is_deriv(b) && same_directions(a, b) &&
                treeclas::classify_order(context, a) == treeclas::classify_order(context, b)) {
                // d(a) +- d(b) = d(a +- b)
                t->child(1) = a->child(1);
                t->child(2) = b->child(1);
                a->child(1) = t;
                b->child(1) = nullptr;
                trees::delete_node(b);
                return a;
            }
            return t;
        }
        if (t->is(treeops::mulop) || t->is(treeops::divop)) return pull_product(context, t);
        pull_children(context, t);
        return t;
    case derivop:
        if (t->is(treeops::deriv)) {
            // The last direction in use moves to a new inner node: (1, 2, 0) becomes direction 1
            // over direction 2. The argument itself is not walked.
            for (int s = 3; s >= 2; --s) {
                if (!t->slot(s)) continue;
                t->child(1) = new_deriv(t->child(1), t->slot(s), t);
                t->slot(s) = 0;
                break;
            }
        }
        return t;
    case vectorop:
        if (t->is(treeops::vector))
            for (int i = 1; i <= t->arity && i <= 3; ++i)
                t->child(i) = pullup(context, t->child(i));
        return t;
    case weirdop:
        switch (t->code()) {
        case treeops::ifthen:
        case treeops::swageif:
        case treeops::rampif:
        case treeops::sumop:
            t->child(3) = pullup(context, t->child(3));
            pull_children(context, t);
            return t;
        case treeops::evalop:
            return t;
        default:
            trees::illegal_operator(t);
        }
    case integrop:
    case complexop:
        return t;
    default:
        trees::illegal_operator(t);
    }
}

void galerkinize(modifier &context, tree *t, tree *body, tree *flux, bool first_parts) {
    traced trace("treemods::galerkinize");
    t = pullup(context, t);
    // pullup has made nodes and changed operands, so the classes are set anew before galerkint
    // branches on them.
    treeclas::classify_order(context, t);
    galerkint(context, t, body, flux, 0, first_parts);
}

// Consumes t. sign is 0 for plus and 1 for minus, and 1 - sign flips it: for a - (b - c), b
// arrives with 1 and c with 1 - 1 = 0, giving a - b + c.
void galerkint(modifier &context, tree *t, tree *body, tree *flux, int32_t sign, bool first_parts) {
    if (!t) return;
    if (t->is(treeops::negateop)) {
        tree *a = t->child(1);
        t->child(1) = nullptr;
        trees::delete_node(t);
        galerkint(context, a, body, flux, 1 - sign, first_parts);
        return;
    }
    if (is_sum(t)) {
        tree *a = t->child(1);
        tree *b = t->child(2);
        const int32_t right = t->is(treeops::subop) ? 1 - sign : sign;
        t->child(1) = t->child(2) = nullptr;
        trees::delete_node(t);
        galerkint(context, a, body, flux, sign, first_parts);
        galerkint(context, b, body, flux, right, first_parts);
        return;
    }
    if (t->order_class == Order0 || (t->order_class == Order1 && !first_parts)) {
        add_to_tgal(body, t, sign_op(sign), 0);
        return;
    }
    by_parts(context, t, body, flux, sign);
}

// Only derivatives along space are integrated by parts: a time derivative that reaches the weak
// form (one a function call kept from the time terms) stays in the body, as it does without
// FIRSTPARTS, instead of failing as a flux.
void by_parts(modifier &, tree *t, tree *body, tree *flux, int32_t sign) {
    const int32_t other = sign_op(1 - sign);
    if (space_deriv(t)) {
        const int32_t j = t->slot(1);
        tree *F = t->child(1);
        t->child(1) = nullptr;
        trees::delete_node(t);
        add_to_tbody(flux, F, sign_op(sign), j);
        return;
    }
    if (t->is(treeops::mulop)) {
        // by_parts expects the derivative on the left; a product allows the swap.
        if (space_deriv(t->child(2)) && order_of(t->child(1)) == Order0) {
            tree *a = t->child(1);
            t->child(1) = t->child(2);
            t->child(2) = a;
        }
        tree *A = t->child(1);
        if (space_deriv(A) && order_of(t->child(2)) == Order0) {
            // B dF = d(F B) - F dB
            const int32_t j = A->slot(1);
            t->child(1) = A->child(1);
            A->child(1) = nullptr;
            trees::delete_node(A);
            // The copy is taken once t reads F B and before the flux takes t over. For B times the
            // x derivative of F, flux component 1 gains F B and the body loses F times the x
            // derivative of B.
            tree *K = trees::copy_tree(t).release();
            K->child(2) = new_deriv(K->child(2), j, K);
            add_to_tbody(flux, t, sign_op(sign), j);
            add_to_tgal(body, K, other, j);
            return;
        }
    } else if (t->is(treeops::divop) && space_deriv(t->child(1)) &&
               order_of(t->child(2)) == Order0) {
        // dF / B = d(F / B) - F d(1 / B)
        tree *A = t->child(1);
        const int32_t j = A->slot(1);
        t->child(1) = A->child(1);
        A->child(1) = nullptr;
        trees::delete_node(A);
        tree *K = trees::copy_tree(t).release();
        // The copy of F / B turns into F times the derivative of 1 / B, so its divisor is wrapped
        // in a reciprocal.
        trees::set_op(K, treeops::mulop);
        K->child(2) =
            new_deriv(trees::unary_node(tree_ptr(K->child(2)), treeops::recipop).release(), j, K);
        add_to_tbody(flux, t, sign_op(sign), j);
        add_to_tgal(body, K, other, j);
        return;
    }
    // A term that fits no pattern, such as a product whose other factor is not Order0, goes whole
    // into the body.
    add_to_tgal(body, t, sign_op(sign), 0);
}

// Despite its name this fills the flux, while add_to_tgal fills the body. The term is owned here,
// so it is destroyed before the error is raised.
void add_to_tbody(tree *flux, tree *term, int32_t op, int32_t direction) {
    // Time terms are separated before the weak form is taken: one here would be lost.
    if (direction < 1 || direction > 3) {
        trees::destroy_tree(term);
        Thrower::internal_error("TIME DERIVATIVE IN A FLUX");
    }
    flux->child(direction) = accumulate(flux->child(direction), term, op, term);
}

void add_to_tgal(tree *body, tree *term, int32_t op, int32_t) {
    body->child(1) = accumulate(body->child(1), term, op, term);
}

// For two dimensions the result is op(P1 + Q1) + op(P2 + Q2). A null P or Q leaves its operand
// null, and a dimension below 1 returns null.
tree *combine_xyz(modifier &context, const tree *p, const tree *q, int32_t op) {
    const int32_t d = context.dimension();
    tree *result = nullptr;
    for (int i = 1; i <= d && i <= 3; ++i) {
        tree *sum = new tree(treeops::addop, int16_t(0));
        if (p) sum->where = p->where;
        sum->child(1) = p ? trees::copy_tree(p->child(i)).release() : nullptr;
        sum->child(2) = q ? trees::copy_tree(q->child(i)).release() : nullptr;
        tree *term = trees::unary_node(tree_ptr(sum), static_cast<treeops>(op)).release();
        term->slot(1) = static_cast<uint8_t>(i);
        if (!result) {
            result = term;
        } else {
            tree *total = new tree(treeops::addop, int16_t(0));
            if (p) total->where = p->where;
            total->child(1) = result;
            total->child(2) = term;
            result = total;
        }
    }
    return result;
}

} // namespace treemods
