// The rules of sums, differences, products and quotients, with their component-wise forms for
// complex values, vectors and tensors.
#include <cmath>

#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/evaluation/scalarops.h"
#include "expr/trees/tree.h"
#include "expr/trees/treecompare.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/rewriting/vecops.h"

namespace {

// The tests from here to is_sum_or_difference accept a null operand and answer false, so they can
// be asked of a slot that may be empty.
bool is_negation(const tree *node) {
    return node && node->is(treeops::negateop);
}

bool is_product(const tree *node) {
    return node && node->is(treeops::mulop);
}

bool is_quotient(const tree *node) {
    return node && node->is(treeops::divop);
}

bool is_sum_or_difference(const tree *node) {
    return node && (node->is(treeops::addop) || node->is(treeops::subop));
}

// Unlike the tests above, this one dereferences its argument at once, so the operand must not be
// null. The rules use it to pick out products and quotients that are multiplied out over a sum,
// such as x (p + q) and (p + q) / x.
bool is_space_coordinate(const tree *node) {
    return node->is(treeops::xcoord) || node->is(treeops::ycoord) || node->is(treeops::zcoord);
}

// Whether the operand holds a whole array or matrix: cancelled against itself it would leave
// one number where the value has one per element.
bool holds_aggregate(const tree *node) {
    if (!node) return false;
    // A reference to whole values settles the answer at whatever depth it stands, so 2*A and -(A +
    // 1) count as much as A itself.
    if (node->is(treeops::arrayref) || node->is(treeops::matrixref) || node->is(treeops::varrayref))
        return true;
    // The walk stops at child 3 whatever arity the node reports, which keeps the index within
    // slots 1 to 3.
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        if (holds_aggregate(node->child(i))) return true;
    return false;
}

// True for a value written out in parts. The zero forms nullvector and complex0 are not included;
// the rules test for them by name.
bool has_components(const tree *node) {
    return node->is(treeops::complexval) || node->is(treeops::vector) || node->is(treeops::tensor);
}

// The node is rewritten in place and the same node is returned. Operand values have to be read
// before the call, as the callers do in its argument expressions.
tree *to_constant(tree *node, double v, uint8_t *pass) {
    trees::make_constant(node, v);
    *pass = 1;
    return node;
}

// The node and its other operands are gone afterwards, so a rule has to return the result and must
// not touch pointers to the siblings.
tree *keep(tree *node, int k, uint8_t *pass) {
    *pass = 1;
    return trees::keep_child(node, k);
}

// The operand of a negation, its node freed.
tree *strip(tree *negation) {
    return trees::keep_child(negation, 1);
}

// Just the links change, so pointers a rule already holds to the operands stay valid; products
// relies on this when it changes a->index after the swap.
void swap_children(tree *node) {
    tree *first = node->child(1);
    node->child(1) = node->child(2);
    node->child(2) = first;
}

// Frees the node alone; its children have been taken elsewhere.
void drop_node(tree *node) {
    // The links are cleared first, so that the node no longer refers to subtrees that now have
    // another owner.
    node->child(1) = node->child(2) = node->child(3) = nullptr;
    trees::delete_node(node);
}

// a op b over two nodes of one component operator K: a becomes (a1 op b1), b (a2 op b2), a
// third pair a new node, and the node itself takes K.
tree *componentwise(tree *node, uint8_t *pass) {
    // For (1, 2) - (4, 6) the node a ends as 1 - 4, b as 2 - 6, and the node itself as the pair (1
    // - 4, 2 - 6). Operand order is kept, which matters for a difference. The parts stay
    // expressions for a later pass to fold. Both operands must have the same operator and arity,
    // which the callers establish first.
    tree *a = node->child(1);
    tree *b = node->child(2);
    // Saved now, because the set_op calls below overwrite the operator of a.
    const int32_t kind = a->op;
    const int n = a->arity;
    tree *third = nullptr;
    // The third pair has no old node to reuse. Both old slots are cleared because a and b are
    // about to become binary nodes.
    if (n == 3) {
        third = new tree(node->code(), node->where);
        third->child(1) = a->child(3);
        third->child(2) = b->child(3);
        a->child(3) = b->child(3) = nullptr;
    }
    tree *a2 = a->child(2);
    // The second part of a and the first part of b change places: a then holds both first parts, b
    // both second parts.
    a->child(2) = b->child(1);
    b->child(1) = a2;
    trees::set_op(a, node->op);
    trees::set_op(b, node->op);
    trees::set_op(node, kind);
    // set_op is given just the operator, so the arity is written explicitly: a vector may have two
    // or three components.
    node->arity = static_cast<uint8_t>(n);
    node->child(3) = third;
    *pass = 1;
    return node;
}

// The complex value (re op b, im) for a complex a and a scalar b, or (a op re, ±im) mirrored.
tree *complex_with_scalar(tree *node, int complex_side, bool negate_im, uint8_t *pass) {
    // The complex node is reused as the result, and its real slot receives the new operation with
    // the scalar on the side where it stood. So 5 - (2, 3), with complex_side 2 and negate_im set,
    // becomes (5 - 2, -3), while (2, 3) - 5 becomes (2 - 5, 3).
    tree *c = node->child(complex_side);
    tree *s = node->child(3 - complex_side);
    tree *combined = new tree(node->code(), node->where);
    combined->child(complex_side) = c->child(1);
    combined->child(3 - complex_side) = s;
    c->child(1) = combined;
    // The imaginary part changes sign when the complex value is subtracted from a scalar; a sum,
    // or a difference with the complex value on the left, leaves it as it is.
    if (negate_im)
        c->child(2) = trees::unary_node(tree_ptr(c->child(2)), treeops::negateop).release();
    drop_node(node);
    *pass = 1;
    return c;
}

// Simplifies an operand again in place, as the complex branches ask.
void resimplify(modifier &context, tree *node, int i, uint8_t *pass) {
    // The operand may be replaced by another node, so callers must read node->child(i) again
    // afterwards. Handing over the slot itself keeps the tree whole if the simplifier raises an
    // error.
    uint8_t changed = 0;
    treesimp::simplify_in_place(context, node->child(i), &changed);
    if (changed) *pass = 1;
}

// The realval factor of a product, second factor first or first factor first.
int realval_factor(const tree *product, bool second_first) {
    // The answer is the side, 1 or 2, or 0 for none, so it can serve directly as a condition. Just
    // the two direct operands are looked at: in (2 x) y the 2 is not found.
    if (!is_product(product)) return 0;
    // The order matters when both factors are constants: in 2*3 the search finds the 3 with
    // second_first set, and the 2 otherwise.
    const int order[2] = {second_first ? 2 : 1, second_first ? 1 : 2};
    for (int side : order)
        if (product->child(side)->is(treeops::realval)) return side;
    return 0;
}

// x may be an operand of the very node being rewritten, as in quotients, where it is the divisor;
// it is compared here and not freed. For ((x y) z) / x the search passes x y and z, goes down into
// x y, and leaves y z in the slot.
bool cancel(tree *node, int side, const tree *x) {
    tree *p = node->child(side);
    if (!is_product(p)) return false;
    if (trees::same_tree(x, p->child(1))) {
        node->child(side) = trees::keep_child(p, 2);
        return true;
    }
    if (trees::same_tree(x, p->child(2))) {
        node->child(side) = trees::keep_child(p, 1);
        return true;
    }
    if (is_product(p->child(1))) return cancel(p, 1, x);
    if (is_product(p->child(2))) return cancel(p, 2, x);
    return false;
}

// The product a·(n/m), or its mirror (n/m)·b: side is where the quotient stands.
tree *product_with_quotient(tree *node, int side, uint8_t *pass) {
    // Three cancellations are tried before the general rewrite: a (n / a) gives n, a (n / a^2)
    // gives n / a, and a (n / a^5) gives n / a^4.
    tree *q = node->child(side);
    tree *other = node->child(3 - side);
    tree *n = q->child(1);
    tree *m = q->child(2);
    *pass = 1;
    if (trees::same_tree(other, m)) {
        trees::destroy_tree(node->child(3 - side));
        // n is the result, so it is unlinked before the rest of the quotient is freed.
        q->child(1) = nullptr;
        trees::destroy_tree(q->child(2));
        drop_node(q);
        drop_node(node);
        return n;
    }
    // A square has an operator of its own, so it is handled apart from intpower: the divisor is
    // replaced by its base.
    if (m->is(treeops::square) && trees::same_tree(m->child(1), other)) {
        q->child(2) = trees::keep_child(m, 1);
        trees::destroy_tree(node->child(3 - side));
        drop_node(node);
        return q;
    }
    if (m->is(treeops::intpower) && trees::same_tree(m->child(1), other)) {
        // Lowering the exponent by one divides the power by its base. This holds for negative
        // exponents too: a (n / a^-2) = n / a^-3.
        m->index -= 1;
        trees::destroy_tree(node->child(3 - side));
        drop_node(node);
        return q;
    }
    // a·(n/m) = (a·n)/m and (n/m)·b = (n·b)/m: the product node becomes the numerator
    node->child(side) = n;
    // The quotient now heads the tree with the old product under it. The other factor has kept its
    // side, so the operand order is unchanged.
    q->child(1) = node;
    return q;
}

// A new tensor of the outer product a b: row i is (ai b1, ai b2, ai b3), from copies.
tree *outer_product(tree *node, uint8_t *pass) {
    // Each component is needed three times, hence the copies; the original goes once the result is
    // complete. The first row of (1, 2, 3)(4, 5, 6) is (1*4, 1*5, 1*6).
    tree *a = node->child(1);
    tree *b = node->child(2);
    tree *result = new tree(treeops::tensor, int16_t(0));
    result->where = node->where;
    for (int i = 1; i <= 3; ++i) {
        tree *row = new tree(treeops::vector, int16_t(0));
        row->where = node->where;
        for (int j = 1; j <= 3; ++j) {
            // The result has three rows and three columns even for shorter vectors: a component
            // beyond the arity is passed on as null, without reading its slot.
            tree_ptr ai = i <= a->arity ? trees::copy_tree(a->child(i)) : nullptr;
            tree_ptr bj = j <= b->arity ? trees::copy_tree(b->child(j)) : nullptr;
            row->child(j) = compose(treeops::mulop, std::move(ai), std::move(bj)).release();
        }
        result->child(i) = row;
    }
    trees::destroy_tree(node);
    *pass = 1;
    return result;
}

// A sum or difference whose left operand is a complex value, once the right one is simplified.
tree *complex_left(modifier &context, tree *node, uint8_t *pass) {
    // The right operand is simplified first, so that one which reduces to a complex value or a
    // zero is recognised below. It is read into b afterwards, because the slot may hold another
    // node by then.
    resimplify(context, node, 2, pass);
    tree *b = node->child(2);
    if (b->is(treeops::complex0)) return keep(node, 1, pass);
    if (b->is(treeops::complexval)) return componentwise(node, pass);
    // The class decides for an operand that is not written out: a scalar joins the real part, and
    // anything else leaves the node as a sum or difference.
    if (b->value_class == Scalar) return complex_with_scalar(node, 1, false, pass);
    return node;
}

tree *complex_product(tree *node, uint8_t *pass) {
    // (a1, a2)(b1, b2) = (a1 b1 - a2 b2, b1 a2 + a1 b2)
    tree *a = node->child(1);
    tree *b = node->child(2);
    // For (1, 2)(3, 4) the code below forms 1*3 - 2*4 = -5 and 3*2 + 1*4 = 10, that is (-5, 10).
    tree *a1 = a->child(1), *a2 = a->child(2), *b1 = b->child(1), *b2 = b->child(2);
    // The imaginary part is built first and from copies, because the real part then takes over the
    // four original components.
    tree_ptr imag =
        compose(treeops::addop, compose(treeops::mulop, trees::copy_tree(b1), trees::copy_tree(a2)),
                compose(treeops::mulop, trees::copy_tree(a1), trees::copy_tree(b2)));
    tree_ptr real = compose(treeops::subop, compose(treeops::mulop, tree_ptr(a1), tree_ptr(b1)),
                            compose(treeops::mulop, tree_ptr(a2), tree_ptr(b2)));
    a->child(1) = real.release();
    a->child(2) = imag.release();
    // Both slots still point at components that now belong to the real part; they are cleared so
    // that destroying b does not free them.
    b->child(1) = b->child(2) = nullptr;
    trees::destroy_tree(node->child(2));
    drop_node(node);
    *pass = 1;
    return a;
}

// Multiplies a tree's realval factor by c (or divides: the caller passes the value).
tree *scale_factor(tree *node, int keep_side, tree *product, int factor_side, double c,
                   uint8_t *pass) {
    // The inner product is the result, so 2 (3 x) becomes 6 x. Its slot in the node is cleared
    // before the constant and the outer node are freed; c arrives by value, so it outlives the
    // constant it came from.
    product->child(factor_side)->value *= c;
    node->child(keep_side) = nullptr;
    trees::destroy_tree(node->child(3 - keep_side));
    drop_node(node);
    *pass = 1;
    return product;
}

// A tensor plus or minus b: b in tensor form first, then row by row.
tree *tensor_pair(modifier &context, tree *node, uint8_t *pass) {
    tree *b = node->child(2);
    // The left operand is a tensor already. If the right one cannot be brought to that form, the
    // node is returned as a sum or difference, with whatever the conversion did kept in the slot.
    if (!b->is(treeops::tensor)) {
        treesimp::tensorize_in_place(context, node->child(2));
        // Another node in the slot shows that a rewrite took place, even if it did not lead to a
        // tensor.
        if (node->child(2) != b) *pass = 1;
        b = node->child(2);
        if (!b->is(treeops::tensor)) return node;
    }
    // Checked before componentwise, which goes by the arity of the left operand and would not
    // match the rows of a longer or shorter right one.
    if (node->child(1)->arity != b->arity)
        Thrower::reader_error(node, "Incompatible tensor dimensions");
    return componentwise(node, pass);
}

} // namespace

namespace treesimp {

bool mult_signs(modifier &, tree *&node, uint8_t *pass) {
    traced trace("treesimp::mult_signs");
    // Signs move outwards: (-p) q and p (-q) become -(p q), and quotients likewise. On true the
    // caller's node pointer may name a new top and operand pointers taken earlier are stale, so
    // the callers return at once.
    tree *a = node->child(1);
    tree *b = node->child(2);
    // Two signs cancel: (-p)(-q) = p q and (-p)/(-q) = p/q, with no negation left above the node.
    if (is_negation(a) && is_negation(b)) {
        node->child(1) = strip(a);
        node->child(2) = strip(b);
        *pass = 1;
        return true;
    }
    for (int side : {1, 2}) {
        tree *negation = node->child(side);
        if (!is_negation(negation)) continue;
        // The negation is moved from below the node to above it. Its operand goes into the node
        // first, then the node becomes its operand, so nothing is allocated or freed.
        node->child(side) = negation->child(1);
        negation->child(1) = node;
        node = negation;
        *pass = 1;
        return true;
    }
    return false;
}

bool left_cancel(modifier &, tree *node, const tree *x) {
    return cancel(node, 1, x);
}

bool right_cancel(modifier &, tree *node, const tree *x) {
    return cancel(node, 2, x);
}

tree *sums(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::sums");
    tree *a = node->child(1);
    tree *b = node->child(2);
    // (-p) + b becomes b - p. Should b be a negation as well, the result (-q) - p is a difference,
    // which differences can turn into -(q + p).
    if (is_negation(a)) {
        trees::set_op(node, treeops::subop);
        node->child(1) = b;
        node->child(2) = strip(a);
        *pass = 1;
        return node;
    }
    if (is_negation(b)) {
        trees::set_op(node, treeops::subop);
        node->child(2) = strip(b);
        *pass = 1;
        return node;
    }
    if (a->is(treeops::realval) && b->is(treeops::realval))
        return to_constant(node, a->value + b->value, pass);
    if (a->is(treeops::realzero)) return keep(node, 2, pass);
    if (b->is(treeops::realzero)) return keep(node, 1, pass);
    if (a->is(treeops::complexval)) return complex_left(context, node, pass);
    // With the complex value on the right, the left operand gets the treatment complex_left gives
    // the right one; a complex value on the left has already gone through the branch above.
    if (b->is(treeops::complexval)) {
        resimplify(context, node, 1, pass);
        a = node->child(1);
        if (a->is(treeops::complex0)) return keep(node, 2, pass);
        if (a->value_class == Scalar) return complex_with_scalar(node, 2, false, pass);
        return node;
    }
    if (a->is(treeops::vector)) {
        if (b->is(treeops::vector)) {
            // The check comes before componentwise starts to relink the parts, so an error leaves
            // the sum whole.
            if (a->arity != b->arity) Thrower::reader_error(node, "Incompatible vector dimensions");
            return componentwise(node, pass);
        }
        if (b->is(treeops::nullvector)) return keep(node, 1, pass);
        return node;
    }
    if (a->is(treeops::nullvector) && (b->is(treeops::nullvector) || b->is(treeops::vector)))
        return keep(node, 2, pass);
    if (a->is(treeops::tensor)) return tensor_pair(context, node, pass);
    return node;
}

tree *differences(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::differences");
    tree *a = node->child(1);
    tree *b = node->child(2);
    if (a->is(treeops::realval) && b->is(treeops::realval))
        return to_constant(node, a->value - b->value, pass);
    if (a->is(treeops::realzero)) {
        // 0 - b becomes -b: the difference goes together with its zero, and a negation is put
        // above what is left.
        tree *kept = trees::keep_child(node, 2);
        *pass = 1;
        return trees::unary_node(tree_ptr(kept), treeops::negateop).release();
    }
    if (b->is(treeops::realzero)) return keep(node, 1, pass);
    if (is_negation(a)) {
        *pass = 1;
        if (is_negation(b)) {
            // -p - (-q) = q - p, so the two operands change sides as they lose their signs.
            node->child(1) = strip(b);
            node->child(2) = strip(a);
            return node;
        }
        // -p - b = -(p + b), the negation node reused above the sum
        trees::set_op(node, treeops::addop);
        // p is moved into the sum before the sum takes its slot under the negation; the other
        // order would lose p.
        node->child(1) = a->child(1);
        a->child(1) = node;
        return a;
    }
    if (is_negation(b)) {
        trees::set_op(node, treeops::addop);
        node->child(2) = strip(b);
        *pass = 1;
        return node;
    }
    // Operands with equal operators are settled inside this branch: values in parts are subtracted
    // part by part, and other trees cancel to 0 if they are the same. The rules below therefore
    // see two different operators.
    if (a->op == b->op) {
        if (a->is(treeops::complexval)) return componentwise(node, pass);
        if (a->is(treeops::vector)) {
            if (a->arity != b->arity) Thrower::internal_error("Incompatible vector dimensions");
            return componentwise(node, pass);
        }
        if (a->is(treeops::tensor)) return tensor_pair(context, node, pass);
        if (trees::same_tree(a, b)) return to_constant(node, 0, pass);
        return node;
    }
    if (a->is(treeops::subop)) {
        if (!trees::same_tree(a->child(1), b)) return node;
        // (b - q) - b = 0 - q, finished by the next pass
        trees::make_constant(a->child(1), 0);
        return keep(node, 1, pass);
    }
    if (b->is(treeops::subop)) {
        if (!trees::same_tree(b->child(1), a)) return node;
        // a - (a - q) = q
        tree *q = b->child(2);
        // q is unlinked first, since destroy_tree takes the whole difference with both occurrences
        // of a.
        b->child(2) = nullptr;
        trees::destroy_tree(node);
        *pass = 1;
        return q;
    }
    if (b->is(treeops::subref)) {
        // The subref matches when its child is the very node a: addresses are compared here, not
        // contents.
        if (b->child(1) == a) return to_constant(node, 0, pass);
        return node;
    }
    if (a->is(treeops::complexval)) return complex_left(context, node, pass);
    if (b->is(treeops::complexval)) {
        resimplify(context, node, 1, pass);
        a = node->child(1);
        if (a->is(treeops::complex0)) {
            // 0 - (b1, b2) = (-b1, -b2)
            tree *c = trees::keep_child(node, 2);
            c->child(1) = trees::unary_node(tree_ptr(c->child(1)), treeops::negateop).release();
            c->child(2) = trees::unary_node(tree_ptr(c->child(2)), treeops::negateop).release();
            *pass = 1;
            return c;
        }
        if (a->value_class == Scalar) return complex_with_scalar(node, 2, true, pass);
        return node;
    }
    if (a->is(treeops::vector)) {
        if (b->is(treeops::nullvector)) return keep(node, 1, pass);
        return node;
    }
    if (a->is(treeops::tensor)) return tensor_pair(context, node, pass);
    if (a->is(treeops::nullvector)) {
        if (!b->is(treeops::vector)) return node;
        // The null vector adds nothing, so 0 - (v1, v2) is (-v1, -v2). The loop stops at the arity
        // and leaves an unused third slot alone.
        tree *v = trees::keep_child(node, 2);
        for (int i = 1; i <= v->arity && i <= 3; ++i)
            v->child(i) = trees::unary_node(tree_ptr(v->child(i)), treeops::negateop).release();
        *pass = 1;
        return v;
    }
    return node;
}

tree *products(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::products");
    // mult_signs may replace the node, so the operands are read after it has declined. The rules
    // below then meet no negation as a direct operand.
    if (mult_signs(context, node, pass)) return node;
    tree *a = node->child(1);
    tree *b = node->child(2);
    if (a->is(treeops::realzero) || b->is(treeops::realzero)) return to_constant(node, 0, pass);
    if (a->is(treeops::nullvector)) return keep(node, 1, pass);
    if (b->is(treeops::nullvector)) return keep(node, 2, pass);
    bool quotient_steps = true;
    if (a->is(treeops::realval)) {
        const double c = a->value;
        if (b->is(treeops::realval)) return to_constant(node, c * b->value, pass);
        if (c == 1) return keep(node, 2, pass);
        if (c == -1) {
            trees::destroy_tree(node->child(1));
            // A unary node has its operand in slot 1, so b moves over, and slot 2 is cleared
            // because b would otherwise be linked twice.
            node->child(1) = b;
            node->child(2) = nullptr;
            trees::set_op(node, treeops::negateop);
            *pass = 1;
            return node;
        }
        // A constant beside a product is folded into it: 2 (x*3) becomes x*6.
        if (int side = realval_factor(b, true)) return scale_factor(node, 2, b, side, c, pass);
        if (has_components(b)) {
            *pass = 1;
            return trees::distribute_left(node);
        }
    } else if (b->is(treeops::realval)) {
        const double d = b->value;
        if (d == 1) return keep(node, 1, pass);
        if (d == -1) {
            trees::destroy_tree(node->child(2));
            trees::set_op(node, treeops::negateop);
            *pass = 1;
            return node;
        }
        if (int side = realval_factor(a, true)) return scale_factor(node, 1, a, side, d, pass);
        if (has_components(a)) {
            *pass = 1;
            return trees::distribute_right(node);
        }
        quotient_steps = false; // a constant right factor goes on with the quotient of a
    }
    // With quotients on both sides the right one is taken first: unless something cancels,
    // (p/q)(n/m) becomes ((p/q) n)/m, and the inner product is left for a later pass.
    if (quotient_steps && is_quotient(b)) return product_with_quotient(node, 2, pass);
    if (is_quotient(a)) return product_with_quotient(node, 1, pass);
    // A negative power moves into the divisor with its exponent made positive. x^-2 y becomes y /
    // x^2, which is why the operands are swapped here and not in the mirrored rule below.
    if (a->is(treeops::intpower) && a->index < 0) {
        trees::set_op(node, treeops::divop);
        swap_children(node);
        a->index = -a->index;
        *pass = 1;
        return node;
    }
    if (b->is(treeops::intpower) && b->index < 0) {
        trees::set_op(node, treeops::divop);
        b->index = -b->index;
        *pass = 1;
        return node;
    }
    if (is_space_coordinate(a) && is_sum_or_difference(b)) {
        *pass = 1;
        return trees::distribute_left(node);
    }
    if (is_space_coordinate(b) && is_sum_or_difference(a)) {
        *pass = 1;
        return trees::distribute_right(node);
    }
    if (int side = realval_factor(a, false)) {
        // (c p) b and (p c) b become c (p b), the inner product reused as (p b)
        tree *c = a->child(side);
        // For (c p) this moves p from slot 2 to slot 1; for (p c) p stays where it is. c was read
        // before, as slot 1 may have held it.
        a->child(1) = a->child(3 - side);
        a->child(2) = b;
        node->child(1) = c;
        node->child(2) = a;
        *pass = 1;
        return node;
    }
    if (int side = realval_factor(b, false)) {
        // a (c q) becomes c (a q), a (q c) becomes c (q a)
        tree *c = b->child(side);
        tree *q = b->child(3 - side);
        // In both cases a takes the slot that c leaves.
        if (side == 1) {
            b->child(1) = a;
            b->child(2) = q;
        } else {
            b->child(1) = q;
            b->child(2) = a;
        }
        node->child(1) = c;
        node->child(2) = b;
        *pass = 1;
        return node;
    }
    // This comes before the test for equal operands, so that a written-out vector times the same
    // vector becomes an outer product and not a square.
    if (a->is(treeops::vector)) {
        if (b->is(treeops::vector)) return outer_product(node, pass);
        *pass = 1;
        return trees::distribute_right(node);
    }
    if (a->is(treeops::tensor)) {
        *pass = 1;
        return trees::distribute_right(node);
    }
    if (b->is(treeops::vector) || b->is(treeops::tensor)) {
        *pass = 1;
        return trees::distribute_left(node);
    }
    if (trees::same_tree(a, b)) {
        trees::destroy_tree(node->child(2));
        trees::set_op(node, treeops::square);
        *pass = 1;
        return node;
    }
    if (a->is(treeops::complexval)) {
        if (b->is(treeops::complexval)) return complex_product(node, pass);
        if (b->value_class == Scalar) {
            *pass = 1;
            return trees::distribute_right(node);
        }
        return node;
    }
    if (b->is(treeops::complexval) && a->value_class == Scalar) {
        *pass = 1;
        return trees::distribute_left(node);
    }
    return node;
}

tree *quotients(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::quotients");
    if (mult_signs(context, node, pass)) return node;
    tree *a = node->child(1);
    tree *b = node->child(2);
    if (b->is(treeops::complexval)) {
        // a / (b1, b2) = a (b1, -b2) / (b1^2 + b2^2)
        tree *conjugate = trees::copy_tree(b).release();
        conjugate->child(2) =
            trees::unary_node(tree_ptr(conjugate->child(2)), treeops::negateop).release();
        // 10 / (1, 2) becomes 10 (1, -2) / (1^2 + 2^2), that is (10, -20) / 5. The conjugate is a
        // copy because b itself is then turned into the sum of squares.
        node->child(1) = compose(treeops::mulop, tree_ptr(a), tree_ptr(conjugate)).release();
        trees::set_op(b, treeops::addop);
        b->child(1) = trees::unary_node(tree_ptr(b->child(1)), treeops::square).release();
        b->child(2) = trees::unary_node(tree_ptr(b->child(2)), treeops::square).release();
        *pass = 1;
        return node;
    }
    // An array divisor divides element by element, each element tested for zero, when the
    // value is computed: A/A or (2*A)/A cancelled would be one number, 0/A a scalar 0.
    if (holds_aggregate(b)) return node;
    if (a->is(treeops::realzero)) return to_constant(node, 0, pass);
    // A constant dividend leaves by one of the returns in this branch, so the rules further down
    // deal with other dividends.
    if (a->is(treeops::realval)) {
        const double c = a->value;
        if (b->is(treeops::realval)) {
            const double d = b->value;
            // A divisor negligible against the dividend makes evaluation warn and give its
            // overflow value: that is left for evaluation to report.
            if (!scalarops::plain_binary(node->op, c, d)) return node;
            return to_constant(node, scalarops::fold_binary(node->op, c, d, node), pass);
        }
        if (is_product(b)) {
            // 6 / (2 x) becomes 3 / x: the constant factor is divided into the dividend and the
            // other factor remains as the divisor.
            int side =
                b->child(1)->is(treeops::realval) ? 1 : (b->child(2)->is(treeops::realval) ? 2 : 0);
            if (side) {
                a->value = c / b->child(side)->value;
                node->child(2) = trees::keep_child(b, 3 - side);
                *pass = 1;
                return node;
            }
            return node;
        }
        if (is_quotient(b)) {
            // For example 6 / (2/q) becomes 3 q, and 6 / (p/2) becomes 12 / p: the first turns
            // into a product, the second stays a quotient.
            if (b->child(1)->is(treeops::realval)) {
                // c / (p/q) = (c/p) q
                a->value = c / b->child(1)->value;
                node->child(2) = trees::keep_child(b, 2);
                trees::set_op(node, treeops::mulop);
                *pass = 1;
                return node;
            }
            if (b->child(2)->is(treeops::realval)) {
                // c / (p/q) = (c q) / p
                a->value = c * b->child(2)->value;
                node->child(2) = trees::keep_child(b, 1);
                *pass = 1;
                return node;
            }
        }
        return node;
    }
    if (is_product(a)) {
        // left_cancel leaves what remains of the numerator in slot 1. With no equal factor the
        // quotient is returned unchanged, so (x y) / 2 does not reach the reciprocal rule below.
        if (!left_cancel(context, node, b)) return node;
        tree *rest = node->child(1);
        // The remainder is unlinked so that destroying the quotient takes just the node and the
        // divisor.
        node->child(1) = nullptr;
        trees::destroy_tree(node);
        *pass = 1;
        return rest;
    }
    if (a->is(treeops::nullvector) || a->is(treeops::complex0)) return keep(node, 1, pass);
    if (a->is(treeops::complexval)) {
        if (b->value_class != Scalar) return node;
        *pass = 1;
        return trees::distribute_right(node);
    }
    if (a->is(treeops::vector) || a->is(treeops::tensor)) {
        *pass = 1;
        return trees::distribute_right(node);
    }
    // Nothing has been relinked at this point, so the slot still holds the whole quotient when the
    // error is raised.
    if (b->is(treeops::realzero)) Thrower::reader_error(node, "DIVIDE BY ZERO!");
    if (is_space_coordinate(b)) {
        if (!is_sum_or_difference(a)) return node;
        *pass = 1;
        return trees::distribute_right(node);
    }
    if (a->op == b->op) {
        if (trees::same_tree(a, b)) return to_constant(node, 1, pass);
        return node;
    }
    if (b->is(treeops::subref) && b->child(1) == a) return to_constant(node, 1, pass);
    if (b->is(treeops::realval)) {
        const double d = b->value;
        if (d == 1) return keep(node, 1, pass);
        if (d == 0) Thrower::reader_error(node, "DIVIDE BY ZERO!");
        // A reciprocal that overflows would turn a finite quotient into an infinite product.
        if (!std::isfinite(1 / d)) return node;
        // x / 4 becomes x * 0.25, which products can fold with other constants. For a divisor of
        // 1e-310 the reciprocal exceeds the double range, and the quotient stays.
        b->value = 1 / d;
        trees::set_op(node, treeops::mulop);
        *pass = 1;
        return node;
    }
    return node;
}

} // namespace treesimp
