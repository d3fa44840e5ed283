/*
 * Simplifies expression trees by local rules until none applies. simplify_in_place settles the
 * children first, then gives the node to apply_rule, which picks a rule by operator. A rule
 * returns the node that takes the given one's place and sets the pass flag if it changed
 * something; a set flag sends the slot round the loop again, so rules may leave half-finished
 * results for the next round. Constants are folded through scalarops, which also says which
 * arguments may be folded. Rules reuse and free nodes in place, so a child that is kept must be
 * detached before its parent is deleted.
 */
#include "expr/rewriting/treesimp.h"

#include <cmath>
#include <cstdint>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/numutil.h"
#include "baselib/runtime/rtexception.h"
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/evaluation/scalarops.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treecompare.h"
#include "expr/trees/treesurgery.h"
#include "expr/rewriting/vecops.h"

namespace {

double constant_value(const tree *node) {
    // A constant has one of two operators, realzero or realval, and only realval is read through
    // its value field.
    return node->is(treeops::realzero) ? 0.0 : node->value;
}

bool is_negation(const tree *node) {
    return node && node->is(treeops::negateop);
}

// Node operations shared by the rules. Each returns the node that takes the given one's place.
tree *to_constant(tree *node, double v, uint8_t *pass) {
    trees::make_constant(node, v);
    *pass = 1;
    return node;
}

tree *keep(tree *node, int k, uint8_t *pass) {
    *pass = 1;
    return trees::keep_child(node, k);
}

// -f(x) for f(-x): the negation node moves above the function node.
tree *negation_above(tree *node, uint8_t *pass) {
    // The two nodes swap places without allocation: f over negation over x becomes negation over f
    // over x. The caller must store the returned negation, since its slot still points to the
    // function node.
    tree *negation = node->child(1);
    node->child(1) = negation->child(1);
    negation->child(1) = node;
    *pass = 1;
    return negation;
}

// One-argument functions: fold a constant argument, or take a negation out (odd functions)
// or drop it (even ones).
tree *function_rule(modifier &context, tree *node, uint8_t *pass, int symmetry) {
    tree *x = node->child(1);
    if (x->is_constant()) {
        const double v = constant_value(x);
        if (!treesimp::foldable(node, v)) return node;
        return to_constant(node, treesimp::funeval(context, node, v), pass);
    }
    // symmetry is 1 for even functions, -1 for odd ones and 0 for neither: cos(-x) becomes cos(x),
    // sin(-x) becomes -sin(x), and exp(-x) is left alone.
    if (!is_negation(x) || symmetry == 0) return node;
    if (symmetry > 0) {
        node->child(1) = trees::keep_child(x, 1);
        *pass = 1;
        return node;
    }
    return negation_above(node, pass);
}

tree *fold2_rule(modifier &context, tree *node, uint8_t *pass) {
    tree *a = node->child(1);
    tree *b = node->child(2);
    if (!a->is_constant() || !b->is_constant()) return node;
    const double x = constant_value(a), y = constant_value(b);
    if (!treesimp::foldable2(node, x, y)) return node;
    return to_constant(node, treesimp::funeval2(context, node, x, y), pass);
}

tree *square_rule(modifier &context, tree *node, uint8_t *pass) {
    tree *x = node->child(1);
    if (x->is_constant())
        return to_constant(node, treesimp::funeval(context, node, constant_value(x)), pass);
    if (is_negation(x)) {
        node->child(1) = trees::keep_child(x, 1);
        *pass = 1;
        return node;
    }
    // The square of a vector is its squared length, so changing the operator is enough and the
    // operand stays where it is.
    if (x->is(treeops::vector)) {
        trees::set_op(node, treeops::vlength2);
        *pass = 1;
        return node;
    }
    // The square of a square root stays: the root of a negative number is the negated
    // root of its magnitude (with a warning), whose square is not the number.
    if (x->is(treeops::complexval)) {
        // (re, im)^2 = (re^2 - im^2, 2 (re im)), built over the complex node itself
        tree *re = x->child(1);
        tree *im = x->child(2);
        // The product needs its copies now, because the next statement hands re and im themselves
        // to the two squares. For (3, 4) the parts become 9 - 16 = -7 and 2 * 12 = 24.
        tree_ptr product = compose(treeops::mulop, trees::copy_tree(re), trees::copy_tree(im));
        x->child(1) = compose(treeops::subop, trees::unary_node(tree_ptr(re), treeops::square),
                              trees::unary_node(tree_ptr(im), treeops::square))
                          .release();
        x->child(2) = compose(treeops::mulop, compose(2.0), std::move(product)).release();
        // The complex node outlives this one, so it is detached before the square node is deleted.
        node->child(1) = nullptr;
        trees::delete_node(node);
        *pass = 1;
        return x;
    }
    return node;
}

tree *sqrt_rule(modifier &context, tree *node, uint8_t *pass) {
    tree *x = node->child(1);
    if (x->is_constant()) {
        const double v = constant_value(x);
        if (!treesimp::foldable(node, v)) return node;
        return to_constant(node, treesimp::funeval(context, node, v), pass);
    }
    if (x->is(treeops::vlength2)) {
        trees::set_op(x, treeops::vlength);
        node->child(1) = nullptr;
        trees::delete_node(node);
        *pass = 1;
        return x;
    }
    // The root of a square is the magnitude, not the operand: for x = -3 the root of 9 is 3, which
    // abs gives and dropping both operators would not.
    if (x->is(treeops::square)) {
        trees::set_op(x, treeops::abs);
        node->child(1) = nullptr;
        trees::delete_node(node);
        *pass = 1;
        return x;
    }
    return node;
}

tree *integral_rule(tree *node, uint8_t *pass) {
    tree *x = node->child(1);
    if (x->is(treeops::realzero)) return to_constant(node, 0, pass);
    if (is_negation(x)) return negation_above(node, pass);
    return node;
}

bool is_coordinate(const tree *node) {
    return node->op >= opcode(treeops::xcoord) && node->op <= opcode(treeops::tcoord);
}

tree *derivative_rule(modifier &context, tree *node, uint8_t *pass) {
    tree *x = node->child(1);
    if (node->is(treeops::deriv) && is_coordinate(x)) {
        // Coordinates map to direction numbers by their place in the enum, xcoord giving 1 and
        // ycoord 2, so dy(y) is 1 and dx(y) is 0. This needs the coordinate operators to stay
        // consecutive and in axis order.
        const int axis = x->op - opcode(treeops::xcoord) + 1;
        return to_constant(node, node->slot(1) == axis ? 1 : 0, pass);
    }
    if (x->is_constant() || x->is(treeops::nullvector)) return to_constant(node, 0, pass);
    if (is_negation(x)) return negation_above(node, pass);
    if (x->is(treeops::complex0)) {
        node->child(1) = nullptr;
        trees::delete_node(node);
        *pass = 1;
        return x;
    }
    if (x->is(treeops::complexval)) {
        // D(re, im) = (D re, D' im)
        tree_ptr second = trees::clone_node(node);
        // The clone takes the imaginary part and the node itself the real part. Each child is read
        // out of the complex node before its slot is overwritten, and the complex node ends up on
        // top.
        second->child(1) = x->child(2);
        x->child(2) = second.release();
        node->child(1) = x->child(1);
        x->child(1) = node;
        *pass = 1;
        return x;
    }
    if (x->is(treeops::vector) || x->is(treeops::tensor)) {
        // The expansions free the node only once they have succeeded.
        const bool vector = x->is(treeops::vector);
        // result stays equal to node when nothing was expanded, as for the gradient, curl or plain
        // derivative of a tensor. The pass flag is then left clear; setting it without a change
        // would keep simplify_in_place looping.
        tree *result = node;
        switch (node->code()) {
        case treeops::deriv:
            if (vector) result = treesimp::dervec(context, node);
            break;
        case treeops::vdiv:
            result = treemods::expand_vdiv(context, node);
            break;
        case treeops::grad:
            if (vector) result = treemods::expand_grad(context, node);
            break;
        case treeops::vcurl:
            if (vector) result = treemods::expand_vcurl(context, node);
            break;
        default:
            // Only del2 gets here, since apply_rule sends just five operators to this rule and the
            // other four have their own cases.
            result = treesimp::del2vec(context, node);
            break;
        }
        if (result != node) *pass = 1;
        return result;
    }
    // The operand's class is asked, not read from its node: a named vector not yet classified
    // carries the class byte of a scalar, and its curl would be taken as a scalar's.
    if (node->is(treeops::vcurl) && treeclas::classify_value(context, x, 0) == Scalar) {
        if (context.dimension() != 2) Thrower::reader_error(node, "Vector Argument Required");
        tree *vector = new tree(treeops::vector, int16_t(0));
        vector->where = x->where;
        vector->child(1) = compose(0.0).release();
        vector->child(2) = compose(0.0).release();
        // The scalar is taken as the third component, so the curl of s becomes the curl of (0, 0,
        // s). The pass flag brings the node round again, and the vector branch above then expands
        // it.
        vector->child(3) = x;
        node->child(1) = vector;
        *pass = 1;
        return node;
    }
    return node;
}

tree *conditional_rule(tree *node, uint8_t *pass) {
    if (node->is(treeops::ifthen)) {
        tree *condition = node->child(3);
        if (condition->is(treeops::realzero)) return keep(node, 2, pass);
        // A realval condition counts as true without a look at its value: the condition was
        // simplified first, and that turns a zero realval into realzero, handled just above.
        if (condition->is(treeops::realval)) return keep(node, 1, pass);
    }
    // With equal branches the condition no longer matters, which holds for all three conditional
    // operators.
    if (trees::same_tree(node->child(1), node->child(2))) return keep(node, 1, pass);
    return node;
}

tree *shared_rule(tree *node, uint8_t *pass) {
    tree *target = node->child(1);
    if (!target || !target->is_constant()) return node;
    return to_constant(node, constant_value(target), pass);
}

// Applies the rule of the node's operator.
tree *apply_rule(modifier &context, tree *node, uint8_t *pass) {
    switch (node->code()) {
    case treeops::realval:
        // Zero gets an operator of its own so that the rules can test for it without reading a
        // value. Negative zero also compares equal to 0 and loses its sign here.
        if (node->value == 0) {
            node->op = opcode(treeops::realzero);
            *pass = 1;
        }
        return node;
    case treeops::negateop:
        return treesimp::negations(context, node, pass);
    case treeops::intpower:
        return treesimp::intpowers(context, node, pass);
    case treeops::square:
        return square_rule(context, node, pass);
    case treeops::sqrt:
        return sqrt_rule(context, node, pass);
    case treeops::abs:
    case treeops::cosop:
    case treeops::coshop:
        return function_rule(context, node, pass, 1);
    case treeops::acosop:
    case treeops::erfcop:
    case treeops::expop:
    case treeops::log10op:
    case treeops::logop:
    case treeops::ustepf:
        // A sign cannot simply be moved or dropped in these: acos(-x) is pi - acos(x), and
        // erfc(-x) is 2 - erfc(x).
        return function_rule(context, node, pass, 0);
    case treeops::asinop:
    case treeops::atanop:
    case treeops::erfop:
    case treeops::recipop:
    case treeops::signop:
    case treeops::sinop:
    case treeops::sinhop:
    case treeops::tanop:
    case treeops::tanhop:
        return function_rule(context, node, pass, -1);
    case treeops::addop:
        return treesimp::sums(context, node, pass);
    case treeops::subop:
        return treesimp::differences(context, node, pass);
    case treeops::mulop:
        return treesimp::products(context, node, pass);
    case treeops::divop:
        return treesimp::quotients(context, node, pass);
    case treeops::modop:
    case treeops::atan2op:
    case treeops::minop:
    case treeops::maxop:
    case treeops::urampf:
    case treeops::upulsef:
        return fold2_rule(context, node, pass);
    case treeops::powerop:
        return treesimp::powerfuns(context, node, pass);
    case treeops::ltnop:
    case treeops::leqop:
    case treeops::equop:
    case treeops::neqop:
    case treeops::geqop:
    case treeops::gtrop:
    case treeops::logor:
    case treeops::logand:
        return treesimp::relations(context, node, pass);
    case treeops::integral:
    case treeops::bintegral:
        return integral_rule(node, pass);
    case treeops::deriv:
    case treeops::vdiv:
    case treeops::grad:
    case treeops::vcurl:
    case treeops::del2:
        return derivative_rule(context, node, pass);
    case treeops::ifthen:
    case treeops::swageif:
    case treeops::rampif:
        return conditional_rule(node, pass);
    case treeops::sumop:
        if (node->child(3)->is(treeops::realzero)) return to_constant(node, 0, pass);
        return node;
    case treeops::subdef:
    case treeops::subref:
        return shared_rule(node, pass);
    case treeops::mulmulop:
        if (node->child(1)->value_class != Tensor || node->child(2)->value_class != Tensor)
            return node;
        trees::set_op(node, treeops::vdot);
        *pass = 1;
        return treesimp::v_products(context, node, pass);
    case treeops::complexval:
    case treeops::realpart:
    case treeops::imagpart:
    case treeops::cexpf:
    case treeops::cexpf2:
    case treeops::conjg:
    case treeops::clogf:
    case treeops::clog2:
    case treeops::csqrtf:
    case treeops::csqrtf2:
        return treesimp::complex_rules(context, node, pass);
    case treeops::vector:
    case treeops::tensor:
        // Children are read without a null test because simplify_in_place has already filled empty
        // slots with zeros. One component that is not realzero keeps the vector or tensor as it
        // is.
        for (int i = 1; i <= node->arity && i <= 3; ++i)
            if (!node->child(i)->is(treeops::realzero)) return node;
        trees::drop_children(node);
        trees::set_op(node, treeops::nullvector);
        *pass = 1;
        return node;
    case treeops::vdot:
    case treeops::vcross:
        return treesimp::v_products(context, node, pass);
    case treeops::vlength:
    case treeops::vlength2:
        return treesimp::lengths(context, node, pass);
    case treeops::vxcomp:
    case treeops::vycomp:
    case treeops::vzcomp:
        return treesimp::v_select(context, node, pass);
    case treeops::vncomp:
    case treeops::vtcomp: {
        tree *x = node->child(1);
        if (x->is(treeops::realzero) || x->is(treeops::nullvector))
            return to_constant(node, 0, pass);
        if (is_negation(x)) return negation_above(node, pass);
        return node;
    }
    case treeops::txxcomp:
    case treeops::txycomp:
    case treeops::txzcomp:
    case treeops::tyxcomp:
    case treeops::tyycomp:
    case treeops::tyzcomp:
    case treeops::tzxcomp:
    case treeops::tzycomp:
    case treeops::tzzcomp:
        return treesimp::t_select(context, node, pass);
    default:
        return node;
    }
}

bool is_integer(double v) {
    // The range is tested first so that the later cast to int32_t is defined: 2147483648 fails
    // here, as do 2.5 and NaN, which fails each comparison.
    return v >= INT32_MIN && v <= INT32_MAX && v == std::trunc(v);
}

} // namespace

namespace treesimp {

tree_ptr simplify(modifier &context, tree_ptr node, uint8_t *changed) {
    simplify_in_place(context, node, changed);
    return node;
}

void simplify_in_place(modifier &context, tree *&slot, uint8_t *changed) {
    traced trace("treesimp::simplify");
    if (!slot) return;
    for (;;) {
        uint8_t pass = 0;
        // The node is read from the slot again in each round, because the last round may have put
        // another one there.
        tree *node = slot;
        // Every slot is kept current as it is rewritten, and every rule raises its errors
        // before it changes anything: an error leaves a whole tree behind.
        for (int i = 1; i <= node->arity && i <= 3; ++i) {
            // An empty slot within the arity becomes an explicit zero, which lets the rules use
            // their operands without null tests.
            if (node->child(i))
                simplify_in_place(context, node->child(i), &pass);
            else
                node->child(i) = new tree(treeops::realzero, int16_t(0));
        }
        slot = apply_rule(context, node, &pass);
        // A change in a child sets pass too, so the parent's rule gets another look. For the
        // square of -(2), the child becomes -2, the square folds to 4, and one more round finds
        // nothing and returns. changed is only ever set here, so the caller has to clear it first.
        if (!pass) return;
        *changed = 1;
    }
}

void simplify_in_place(modifier &context, tree_ptr &slot, uint8_t *changed) {
    rewrite_owned(slot, [&](tree *&node) { simplify_in_place(context, node, changed); });
}

tree *negations(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::negations");
    tree *a = node->child(1);
    if (a->is(treeops::mulop)) {
        // The negation is pushed into a factor that can absorb it, the second being tried first:
        // -(x*(y-z)) becomes x*(z-y), and -(x*(-y)) becomes x*y. The factor is wrapped in a new
        // negation that the recursive call removes at once. If neither factor is a difference or a
        // negation, the product keeps its sign outside.
        for (int side : {2, 1}) {
            tree *factor = a->child(side);
            if (!factor->is(treeops::subop) && !factor->is(treeops::negateop)) continue;
            uint8_t inner = 0;
            a->child(side) = negations(
                context, trees::unary_node(tree_ptr(factor), treeops::negateop).release(), &inner);
            node->child(1) = nullptr;
            trees::delete_node(node);
            *pass = 1;
            return a;
        }
        return node;
    }
    if (a->is(treeops::realzero)) return to_constant(node, 0, pass);
    if (a->is(treeops::realval)) {
        a->value = -a->value;
        return keep(node, 1, pass);
    }
    if (a->is(treeops::negateop)) {
        tree *b = trees::keep_child(a, 1);
        node->child(1) = nullptr;
        trees::delete_node(node);
        *pass = 1;
        return b;
    }
    if (a->is(treeops::subop)) {
        // -(x - y) becomes y - x by swapping the operands, so no negation is left.
        tree *b = a->child(1);
        a->child(1) = a->child(2);
        a->child(2) = b;
        return keep(node, 1, pass);
    }
    if (a->is(treeops::nullvector) || a->is(treeops::complex0)) return keep(node, 1, pass);
    if (a->is(treeops::complexval) || a->is(treeops::vector) || a->is(treeops::tensor)) {
        // The sign goes to each component, and the next round settles the new negations: -(1, x)
        // first becomes (-(1), -x) and then (-1, -x).
        for (int i = 1; i <= a->arity && i <= 3; ++i)
            a->child(i) = trees::unary_node(tree_ptr(a->child(i)), treeops::negateop).release();
        return keep(node, 1, pass);
    }
    return node;
}

tree *intpowers(modifier &, tree *node, uint8_t *pass) {
    traced trace("treesimp::intpowers");
    tree *b = node->child(1);
    // The exponent is stored in the node's index, and the base is the only operand.
    const int32_t n = node->index;
    if (b->is(treeops::realzero)) {
        // 0 to a negative power has no value; evaluation reports it.
        if (n < 0) return node;
        // 0 to the power 0 is taken as 1, the same answer that other bases get below for n == 0.
        return to_constant(node, n == 0 ? 1 : 0, pass);
    }
    if (b->is(treeops::realval)) return to_constant(node, ipower(b->value, n), pass);
    if (n == 0) return to_constant(node, 1, pass);
    if (n == 1) return keep(node, 1, pass);
    if (n == 2) {
        trees::set_op(node, treeops::square);
        // The exponent is now implied by the square operator, so the index is cleared; the next
        // round applies square_rule.
        node->index = 0;
        *pass = 1;
    }
    return node;
}

tree *powerfuns(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::powerfuns");
    tree *b = node->child(1);
    tree *e = node->child(2);
    if (b->is(treeops::realval)) {
        if (e->is(treeops::realval)) {
            // Folding two constants happens outside the try block, so an error raised there keeps
            // its own message.
            if (!treesimp::foldable2(node, b->value, e->value)) return node;
            return to_constant(node, treesimp::funeval2(context, node, b->value, e->value), pass);
        }
        if (b->value == 1) return keep(node, 1, pass);
    }
    try {
        if (e->is(treeops::realzero)) return to_constant(node, 1, pass);
        if (!e->is(treeops::realval)) return node;
        const double v = e->value;
        if (v == 1) return keep(node, 1, pass);
        // A power becomes another operator only where both agree for every base: a negative
        // base under the exponent 0.5 is an error, while its square root is a value with a
        // warning; zero under a negative exponent is an error, while an integer power of it
        // is 1e300 and a quotient by it the overflow value.
        if (!is_integer(v) || v < 0) return node;
        // From here v is a whole number of at least 2, since 0 and 1 were handled above. The
        // exponent moves from the second operand into the index: x^3 becomes an integer power with
        // index 3, and x^2 goes on to become a square in intpowers.
        trees::destroy_tree(node->child(2));
        trees::set_op(node, treeops::intpower);
        node->index = static_cast<int32_t>(v);
        *pass = 1;
        return intpowers(context, node, pass);
    } catch (const rt_exception &e) {
        // Only script errors are reworded for the user; anything else passes through unchanged.
        if (e.kind != rt_script) throw;
        Thrower::reader_error(node, "Illegal Power Function");
    }
}

tree *relations(modifier &, tree *node, uint8_t *pass) {
    traced trace("treesimp::relations");
    tree *a = node->child(1);
    tree *b = node->child(2);
    // The range test relies on the six comparisons being consecutive in treeops, and it leaves
    // logor and logand out of the two rules below.
    const bool comparison =
        node->op >= opcode(treeops::ltnop) && node->op <= opcode(treeops::gtrop);
    if (a->is_constant() && b->is_constant()) {
        const double x = constant_value(a), y = constant_value(b);
        return to_constant(node, scalarops::fold_binary(node->op, x, y, node), pass);
    }
    if (comparison && is_negation(a) && is_negation(b)) {
        // Dropping both signs reverses the order, so the operands trade places and the operator
        // stays: -5 < -2 becomes 2 < 5. a and b were read beforehand, so overwriting the first
        // slot loses nothing.
        node->child(1) = trees::keep_child(b, 1);
        node->child(2) = trees::keep_child(a, 1);
        *pass = 1;
        return node;
    }
    if (comparison && (a->is(treeops::subdef) || a->is(treeops::subref)) &&
        b->is(treeops::subref) && a->index == b->index) {
        // Both sides name the same shared expression, so the comparison is of a value with itself:
        // <=, = and >= give 1, the strict ones and "not equal" give 0.
        const bool equal =
            node->is(treeops::leqop) || node->is(treeops::equop) || node->is(treeops::geqop);
        return to_constant(node, equal ? 1 : 0, pass);
    }
    return node;
}

bool foldable(const tree *node, double x) {
    // Asked before funeval by rules that may meet a constant they should not fold; on false they
    // leave the node as it stands.
    return scalarops::plain_unary(node->op, x);
}

bool foldable2(const tree *node, double x, double y) {
    return scalarops::plain_binary(node->op, x, y);
}

double funeval(modifier &, tree *node, double x) {
    // An operator that scalarops cannot fold is refused before its value is asked for, so a caller
    // must pass a node whose operator takes one number.
    if (!scalarops::folds_unary(node->op)) trees::illegal_operator(node);
    return scalarops::fold_unary(node->op, x, node->index, node);
}

double funeval2(modifier &, tree *node, double x, double y) {
    if (!scalarops::folds_binary(node->op)) trees::illegal_operator(node);
    return scalarops::fold_binary(node->op, x, y, node);
}

} // namespace treesimp
