// The simplifier's rules for vector, tensor and complex operators, and the explicit vector
// and tensor forms of an expression.
#include "baselib/runtime/tbtable.h"
#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/rewriting/vecops.h"

namespace {

bool is_negation(const tree *node) {
    return node && node->is(treeops::negateop);
}

tree *to_constant(tree *node, double v, uint8_t *pass) {
    trees::make_constant(node, v);
    *pass = 1;
    return node;
}

tree *keep(tree *node, int k, uint8_t *pass) {
    *pass = 1;
    return trees::keep_child(node, k);
}

// The children are expected to have new owners by now; the links are cleared and the bare node
// goes.
void drop_node(tree *node) {
    node->child(1) = node->child(2) = node->child(3) = nullptr;
    trees::delete_node(node);
}

// Nodes built by these rules take over the where of the node they replace.
tree_ptr located(tree_ptr node, const tree *at) {
    node->where = at->where;
    return node;
}

// Uses up both operands, so a component needed a second time has to be passed as a copy.
tree_ptr product(tree_ptr a, tree_ptr b, const tree *at) {
    return located(compose(treeops::mulop, std::move(a), std::move(b)), at);
}

tree_ptr copy(const tree *node) {
    return trees::copy_tree(node);
}

// Element (i, j) of a tensor whose rows are vectors, or null when it has none.
tree *&element(tree *t, int i, int j) {
    // Missing elements share one slot per thread, set back to null on each call: a caller reads
    // null from it, and a value written there is lost. Otherwise the reference is a live slot of
    // the row, which lets transpose assign through it.
    thread_local tree *none = nullptr;
    none = nullptr;
    tree *row = t->child(i);
    if (!row || !row->is(treeops::vector) || j > 3) return none;
    // Short rows are widened to three slots, the new ones null. Asking for element 3 of (p, q)
    // leaves (p, q, null) with arity 3, so even a read may change the row.
    if (row->arity < j) {
        for (int k = row->arity + 1; k <= 3; ++k)
            row->child(k) = nullptr;
        row->arity = 3;
    }
    return row->child(j);
}

// An empty slot, a null vector and the scalar zero all count as a zero row.
bool zero_row(const tree *row) {
    return !row || row->is(treeops::nullvector) || row->is(treeops::realzero);
}

// True when every row of the tensor is a vector or zero: a zero row is what the simplifier
// makes of the third row of every two-row TENSOR (a null vector).
bool rows_are_vectors(const tree *t) {
    // A tensor with fewer than three rows fails as well, so callers may index rows 1 to 3 after a
    // true answer.
    for (int i = 1; i <= 3; ++i)
        if (t->arity < i || (!zero_row(t->child(i)) && !t->child(i)->is(treeops::vector)))
            return false;
    return true;
}

// The zero rows of a tensor whose rows are vectors or zero become the vector (0, 0, 0), so
// that its elements can be taken. Done only once the product is sure to be formed: a zero
// vector left in a tensor is made a null vector again by the next simplification.
void fill_zero_rows(tree *t) {
    for (int i = 1; i <= 3; ++i) {
        tree *&row = t->child(i);
        if (!zero_row(row)) continue;
        trees::destroy_tree(row);
        row = new tree(0.0, 0.0, 0.0);
        row->where = t->where;
    }
}

void transpose(tree *t) {
    // Swaps the three pairs across the diagonal in place. All three rows have to be vectors, as
    // they are after fill_zero_rows: a pair with one side in the shared slot of element would lose
    // its entry.
    for (int i = 1; i <= 3; ++i)
        for (int j = i + 1; j <= 3; ++j) {
            tree *upper = element(t, i, j);
            element(t, i, j) = element(t, j, i);
            element(t, j, i) = upper;
        }
}

// A failed expansion frees what it built: the operands it copied from stay untouched.
tree_ptr dot_of_copies(modifier &context, const tree *a, const tree *b, const tree *at) {
    // a and b are copied, so the tensor products can use the same row in several dot products.
    tree_ptr dot = located(compose(treeops::vdot, copy(a), copy(b)), at);
    treemods::expand_vecops_in_place(context, dot);
    return dot;
}

bool scalar_parts(modifier &context, tree *complex) {
    // The classes are worked out from the parts as they are now, not read from value_class.
    const uint8_t re = treeclas::classify_value(context, complex->child(1), 0);
    const uint8_t im = treeclas::classify_value(context, complex->child(2), 0);
    return re == Scalar && im == Scalar;
}

// The two parts of a unary complex function's argument, or of a two-operand form's operands;
// null when the rule does not apply.
bool complex_parts(modifier &context, tree *node, tree *&re, tree *&im) {
    // Two-operand forms have the parts as direct operands, and nothing is moved. re and im are set
    // even when the answer is false, so they may be used just after a true one.
    if (node->arity >= 2) {
        re = node->child(1);
        im = node->child(2);
        const uint8_t a = treeclas::classify_value(context, re, 0);
        const uint8_t b = treeclas::classify_value(context, im, 0);
        return a == Scalar && b == Scalar;
    }
    // A unary form is brought to the two-operand layout: for f((p, q)) the complex node is freed,
    // and p and q become children 1 and 2 of the function node. The test comes first, so a refusal
    // relinks nothing.
    tree *z = node->child(1);
    if (!z->is(treeops::complexval) || !scalar_parts(context, z)) return false;
    re = z->child(1);
    im = z->child(2);
    z->child(1) = z->child(2) = nullptr;
    trees::delete_node(z);
    // The parts are still linked in the node while re and im point at the same trees. A rule that
    // takes them over must overwrite both slots.
    node->child(1) = re;
    node->child(2) = im;
    return true;
}

// Forms sqrt(re^2 + im^2) and uses up both arguments; for (3, 4) that is sqrt(9 + 16) = 5.
tree_ptr magnitude(tree_ptr re, tree_ptr im, const tree *at) {
    tree_ptr sum =
        located(compose(treeops::addop, trees::unary_node(std::move(re), treeops::square),
                        trees::unary_node(std::move(im), treeops::square)),
                at);
    return trees::unary_node(std::move(sum), treeops::sqrt);
}

// The components of v, squared and summed: (c1^2 + c2^2) + c3^2, from the vector node. Each
// component is classified afresh: one made from the header of a vector node (the derivatives
// of an expanded gradient) still carries that node's class.
tree *sum_of_squares(modifier &context, tree *length, tree *v) {
    const int n = v->arity;
    // All components are checked before the first one is squared, so an error finds the vector
    // whole.
    for (int i = 1; i <= n && i <= 3; ++i) {
        tree *c = v->child(i);
        if (c && treeclas::classify_value(context, c, 0) != Scalar)
            Thrower::reader_error(c, "Vector components must be scalar");
    }
    for (int i = 1; i <= n && i <= 3; ++i)
        if (v->child(i))
            v->child(i) = trees::unary_node(tree_ptr(v->child(i)), treeops::square).release();
    // The third square is unlinked because v becomes the two-operand sum c1^2 + c2^2.
    tree *third = n >= 3 ? v->child(3) : nullptr;
    v->child(3) = nullptr;
    if (n < 2) v->child(2) = nullptr;
    trees::set_op(v, treeops::addop);
    // Without a third component v alone is the sum and the length node is freed. Otherwise both
    // old nodes serve as additions: (1, 2, 2) gives (1^2 + 2^2) + 2^2 = 9.
    if (!third) {
        length->child(1) = nullptr;
        trees::delete_node(length);
        return v;
    }
    trees::set_op(length, treeops::addop);
    length->child(1) = v;
    length->child(2) = third;
    return length;
}

// A rewrite that replaced the node is a change.
tree *changed(tree *result, const tree *node, uint8_t *pass) {
    // The addresses can be told apart although node may be gone: vtdot and ttdot allocate their
    // result before they free the node.
    if (result != node) *pass = 1;
    return result;
}

// Declared ahead because the in-place functions below call it and it calls tensorize_in_place in
// turn.
void explicit_form(modifier &context, tree *&slot, treeops kind);

} // namespace

namespace treesimp {

tree *complex_rules(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::complex_rules");
    tree *re = nullptr, *im = nullptr;
    switch (node->code()) {
    case treeops::complexval: {
        const uint8_t a = treeclas::classify_value(context, node->child(1), 0);
        const uint8_t b = treeclas::classify_value(context, node->child(2), 0);
        // One complex part is enough for the rewrite. ((1, 2), (3, 4)) becomes (1, 2) + (0, 1)(3,
        // 4) = (1, 2) + (-4, 3) = (-3, 5).
        if (a != Complex && b != Complex) return node;
        // (re, im) with complex parts is re + (0, 1) im
        tree_ptr unit = located(tree_ptr(new tree(treeops::complexval, int16_t(0))), node);
        unit->child(1) = compose(0.0).release();
        unit->child(2) = compose(1.0).release();
        trees::set_op(node, treeops::addop);
        node->child(2) = product(std::move(unit), tree_ptr(node->child(2)), node).release();
        // The node has turned from a complex pair into a sum, so its class is worked out again.
        treeclas::classify_value(context, node, 0);
        // the driver's next pass simplifies the sum, with the tree linked in its place
        *pass = 1;
        return node;
    }
    case treeops::realpart:
    case treeops::imagpart: {
        tree *z = node->child(1);
        // A part can be taken out when both are scalar; a nested complex value has to be resolved
        // by the complexval rule first.
        if (!z->is(treeops::complexval) || !scalar_parts(context, z)) return node;
        tree *part = trees::keep_child(z, node->is(treeops::realpart) ? 1 : 2);
        // z went with keep_child, so its slot is cleared before the node is deleted.
        node->child(1) = nullptr;
        trees::delete_node(node);
        *pass = 1;
        return part;
    }
    case treeops::cexpf:
    case treeops::cexpf2: {
        if (!complex_parts(context, node, re, im)) return node;
        // exp of (re, im) is exp(re) (cos im, sin im). The imaginary part is needed twice: the
        // cosine takes the original, the sine a copy.
        tree_ptr rotation = located(tree_ptr(new tree(treeops::complexval, int16_t(0))), node);
        rotation->child(1) = trees::unary_node(tree_ptr(im), treeops::cosop).release();
        rotation->child(2) = trees::unary_node(copy(im), treeops::sinop).release();
        trees::set_op(node, treeops::mulop);
        node->child(1) = trees::unary_node(tree_ptr(re), treeops::expop).release();
        node->child(2) = rotation.release();
        *pass = 1;
        return node;
    }
    case treeops::conjg: {
        tree *z = node->child(1);
        if (!z->is(treeops::complexval) || !scalar_parts(context, z)) return node;
        z->child(2) = trees::unary_node(tree_ptr(z->child(2)), treeops::negateop).release();
        return keep(node, 1, pass);
    }
    case treeops::clogf:
    case treeops::clog2: {
        if (!complex_parts(context, node, re, im)) return node;
        // The logarithm is (log |z|, atan2(im, re)). The angle is built first and from copies,
        // because magnitude then takes over both parts. For (3, 4) the result is (log 5, atan2(4,
        // 3)).
        tree_ptr angle = located(compose(treeops::atan2op, copy(im), copy(re)), node);
        tree_ptr log =
            trees::unary_node(magnitude(tree_ptr(re), tree_ptr(im), node), treeops::logop);
        trees::set_op(node, treeops::complexval);
        node->child(1) = log.release();
        node->child(2) = angle.release();
        *pass = 1;
        return node;
    }
    case treeops::csqrtf:
    case treeops::csqrtf2: {
        if (!complex_parts(context, node, re, im)) return node;
        // r = |z|; sqrt(z) = (sqrt((r + re)/2), sign(im) sqrt((r - re)/2))
        tree_ptr r = magnitude(copy(re), copy(im), node);
        // For z = (3, 4), r is 5, this part is sqrt((5 + 3) * 0.5) = 2 and the second is sign(4)
        // sqrt((5 - 3) * 0.5) = 1; (2, 1) squared is (3, 4) again.
        tree_ptr first = trees::unary_node(
            product(located(compose(treeops::addop, copy(r.get()), copy(re)), node), compose(0.5),
                    node),
            treeops::sqrt);
        // This is the last use of r, re and im, so they are moved in; the copies for the first
        // part had to be made before.
        tree_ptr second =
            product(trees::unary_node(tree_ptr(im), treeops::signop),
                    trees::unary_node(
                        product(located(compose(treeops::subop, std::move(r), tree_ptr(re)), node),
                                compose(0.5), node),
                        treeops::sqrt),
                    node);
        trees::set_op(node, treeops::complexval);
        node->child(1) = first.release();
        node->child(2) = second.release();
        *pass = 1;
        return node;
    }
    default:
        return node;
    }
}

tree *v_products(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::v_products");
    const bool dot = node->is(treeops::vdot);
    tree *a = node->child(1);
    tree *b = node->child(2);
    // With a null vector a dot product gives the constant 0, a cross product the null vector
    // operand itself.
    if (a->is(treeops::nullvector)) return dot ? to_constant(node, 0, pass) : keep(node, 1, pass);
    if (b->is(treeops::nullvector)) return dot ? to_constant(node, 0, pass) : keep(node, 2, pass);
    if (a->is(treeops::vector) && b->is(treeops::vector)) {
        const int n = a->arity;
        // Vectors of different length stay as they are, with no error raised here.
        if (n != b->arity) return node;
        if (dot) {
            // Each component occurs once in a dot product, so the originals are moved. Later
            // products go in front: (1, 2, 3) and (4, 5, 6) give 3*6 + (2*5 + 1*4) = 32.
            tree_ptr sum = product(tree_ptr(a->child(1)), tree_ptr(b->child(1)), node);
            for (int i = 2; i <= n; ++i)
                sum = located(compose(treeops::addop,
                                      product(tree_ptr(a->child(i)), tree_ptr(b->child(i)), node),
                                      std::move(sum)),
                              node);
            drop_node(a);
            drop_node(b);
            drop_node(node);
            *pass = 1;
            return sum.release();
        }
        if (n < 2) return node;
        tree *a1 = a->child(1), *a2 = a->child(2), *b1 = b->child(1), *b2 = b->child(2);
        tree_ptr result;
        // In two dimensions the cross product is the single value a1 b2 - a2 b1: (1, 2) and (3, 4)
        // give 4 - 6 = -2.
        if (n == 2) {
            result = located(compose(treeops::subop, product(tree_ptr(a1), tree_ptr(b2), node),
                                     product(tree_ptr(a2), tree_ptr(b1), node)),
                             node);
        } else {
            tree *a3 = a->child(3), *b3 = b->child(3);
            // In three dimensions each component occurs twice: once as the original, once as a
            // copy. z takes a1, a2, b1 and b2, x takes a3 and b3, and the copies are read while z
            // and x still hold the originals. For (1, 0, 0) and (0, 1, 0) z is 1*1 - 0*0 = 1, and
            // x and y are 0.
            tree_ptr z = located(compose(treeops::subop, product(tree_ptr(a1), tree_ptr(b2), node),
                                         product(tree_ptr(a2), tree_ptr(b1), node)),
                                 node);
            tree_ptr x = located(compose(treeops::subop, product(copy(a2), tree_ptr(b3), node),
                                         product(tree_ptr(a3), copy(b2), node)),
                                 node);
            tree_ptr y = located(compose(treeops::subop, product(copy(a3), copy(b1), node),
                                         product(copy(a1), copy(b3), node)),
                                 node);
            result = located(tree_ptr(new tree(treeops::vector, int16_t(0))), node);
            result->child(1) = x.release();
            result->child(2) = y.release();
            result->child(3) = z.release();
        }
        drop_node(a);
        drop_node(b);
        drop_node(node);
        // simplified by the driver's next pass (or by whoever expands), never half-linked
        *pass = 1;
        return result.release();
    }
    if (a->is(treeops::vector) && b->is(treeops::tensor)) {
        if (!dot) Thrower::reader_error(node, "vector <cross> tensor is not implemented.");
        // A vector on the left meets the columns of the tensor, so vtdot is asked to transpose it.
        return changed(vtdot(context, node, a, b, true), node, pass);
    }
    if (a->is(treeops::tensor) && b->is(treeops::vector)) {
        if (!dot) Thrower::reader_error(node, "tensor <cross> vector is not implemented.");
        // A vector on the right meets the rows, so no transposing is needed; the arguments are
        // swapped because vtdot takes the vector first.
        return changed(vtdot(context, node, b, a, false), node, pass);
    }
    if (a->is(treeops::tensor) && b->is(treeops::tensor)) {
        if (!dot) Thrower::reader_error(node, "tensor <cross> tensor is not implemented.");
        return changed(ttdot(context, node, a, b), node, pass);
    }
    return node;
}

tree *vtdot(modifier &context, tree *node, tree *v, tree *t, bool transposed) {
    traced trace("treesimp::vtdot");
    if (!rows_are_vectors(t)) return node;
    // From here on the tensor is changed in place, so the test for usable rows has to come first.
    fill_zero_rows(t);
    // Transposing turns columns into rows, so one loop serves both orders. With v = (1, 2, 3) and
    // the rows (1, 0, 0), (0, 0, 5), (0, 0, 0), v times the tensor has the third component 2*5 =
    // 10, and the tensor times v has the second component 5*3 = 15.
    if (transposed) transpose(t);
    tree_ptr result = located(tree_ptr(new tree(treeops::vector, int16_t(0))), node);
    for (int i = 1; i <= 3; ++i)
        result->child(i) = dot_of_copies(context, v, t->child(i), node).release();
    // The dot products were made from copies, so the node can go with both operands once the
    // result is complete.
    trees::destroy_tree(node);
    return result.release();
}

tree *ttdot(modifier &context, tree *node, tree *a, tree *b) {
    traced trace("treesimp::ttdot");
    // Both operands are tested before either is changed.
    if (!rows_are_vectors(a) || !rows_are_vectors(b)) return node;
    fill_zero_rows(a);
    fill_zero_rows(b);
    // Row j of the transposed b is column j of the original, so the loops below combine rows with
    // rows.
    transpose(b);
    tree_ptr result = located(tree_ptr(new tree(treeops::tensor, int16_t(0))), node);
    for (int i = 1; i <= 3; ++i) {
        result->child(i) = located(tree_ptr(new tree(treeops::vector, int16_t(0))), node).release();
        for (int j = 1; j <= 3; ++j)
            result->child(i)->child(j) =
                dot_of_copies(context, a->child(i), b->child(j), node).release();
    }
    trees::destroy_tree(node);
    return result.release();
}

tree *lengths(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::lengths");
    tree *before = node->child(1);
    vectorize_in_place(context, node->child(1));
    if (node->child(1) != before) *pass = 1;
    tree *v = node->child(1);
    if (v->is(treeops::realzero) || v->is(treeops::nullvector)) return to_constant(node, 0, pass);
    if (is_negation(v)) {
        // A vector and its negative have the same length, so the sign is dropped.
        node->child(1) = trees::keep_child(v, 1);
        *pass = 1;
        return node;
    }
    if (!v->is(treeops::vector)) return node;
    // The operator is read before sum_of_squares, which reuses or frees the node. For (3, 4) the
    // sum is 25; vlength puts a square root above it and gives 5, otherwise the sum itself is the
    // result.
    const bool root = node->is(treeops::vlength);
    tree *sum = sum_of_squares(context, node, v);
    *pass = 1;
    return root ? trees::unary_node(tree_ptr(sum), treeops::sqrt).release() : sum;
}

tree *v_select(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::v_select");
    tree *x = node->child(1);
    if (x->is(treeops::nullvector) || x->is(treeops::realzero)) return to_constant(node, 0, pass);
    vectorize_in_place(context, node->child(1));
    if (node->child(1) != x) *pass = 1;
    x = node->child(1);
    if (!x->is(treeops::vector) && !x->is(treeops::tensor)) return node;
    // The component opcodes have to follow one another from vxcomp on: offset 0, 1 or 2 selects
    // child 1, 2 or 3. In a tensor, child k is row k.
    const int k = node->op - opcode(treeops::vxcomp) + 1;
    tree *component = trees::keep_child(x, k);
    node->child(1) = nullptr;
    trees::delete_node(node);
    *pass = 1;
    return component;
}

tree *t_select(modifier &context, tree *node, uint8_t *pass) {
    traced trace("treesimp::t_select");
    tree *x = node->child(1);
    if (x->is(treeops::nullvector) || x->is(treeops::realzero)) return to_constant(node, 0, pass);
    tensorize_in_place(context, node->child(1));
    if (node->child(1) != x) *pass = 1;
    x = node->child(1);
    if (!x->is(treeops::tensor)) return node;
    const int c = node->op - opcode(treeops::txxcomp);
    // The opcodes run row by row from txxcomp: offset 5 gives row 5/3 + 1 = 2 and column 5%3 + 1 =
    // 3.
    const int row = c / 3 + 1, column = c % 3 + 1;
    if (!x->child(row) || !x->child(row)->is(treeops::vector)) return node;
    tree *entry = element(x, row, column);
    // A null entry stands for zero. A present one is copied, since the tensor is then destroyed
    // with its entries.
    tree *result = entry ? copy(entry).release() : new tree(treeops::realzero, int16_t(0));
    trees::destroy_tree(node);
    *pass = 1;
    return result;
}

// Takes the tree over and hands back the result, whether or not it reached vector form.
tree_ptr vectorize(modifier &context, tree_ptr node) {
    vectorize_in_place(context, node);
    return node;
}

tree_ptr tensorize(modifier &context, tree_ptr node) {
    tensorize_in_place(context, node);
    return node;
}

void vectorize_in_place(modifier &context, tree_ptr &slot) {
    // The owned tree is lent as a plain slot to the other overload, so both kinds of owner share
    // one implementation.
    rewrite_owned(slot, [&](tree *&node) { vectorize_in_place(context, node); });
}

void tensorize_in_place(modifier &context, tree_ptr &slot) {
    rewrite_owned(slot, [&](tree *&node) { tensorize_in_place(context, node); });
}

void vectorize_in_place(modifier &context, tree *&slot) {
    traced trace("treesimp::vectorize");
    explicit_form(context, slot, treeops::vector);
}

void tensorize_in_place(modifier &context, tree *&slot) {
    traced trace("treesimp::tensorize");
    explicit_form(context, slot, treeops::tensor);
}

} // namespace treesimp

namespace {

// The explicit vector or tensor form (kind) of the tree in slot. The slot is kept current
// at every step, so that a script error leaves a whole tree behind.
void explicit_form(modifier &context, tree *&slot, treeops kind) {
    // The result need not have the requested form, so callers test the slot afterwards.
    tree *x = slot;
    if (!x) return;
    switch (x->group) {
    case leafop: {
        if (!x->is(treeops::param) || !context.params) return;
        tree *definition = context.param_tree(x->index);
        if (!definition) return;
        definition_guard guard(context, x, x->index);
        // The definition itself stays untouched. The param gives way when the copy has reached the
        // requested form; otherwise the copy is freed and the param stays.
        tree_ptr d = copy(definition);
        rewrite_owned(d, [&](tree *&copy_slot) { explicit_form(context, copy_slot, kind); });
        if (d && d->is(kind)) {
            trees::destroy_tree(slot);
            slot = d.release();
        }
        return;
    }
    case unop: {
        explicit_form(context, x->child(1), kind);
        tree *t = x->child(1);
        if (!x->is(treeops::negateop) || !t->is(kind)) return;
        // -(r1, r2, r3) = (-r1, -r2, -r3), the negation node reused for the first
        if (t->arity > 2)
            t->child(3) = trees::unary_node(tree_ptr(t->child(3)), treeops::negateop).release();
        if (t->arity > 1)
            t->child(2) = trees::unary_node(tree_ptr(t->child(2)), treeops::negateop).release();
        // The first component moves under the negation before the negation takes its slot; t then
        // replaces x at the top.
        x->child(1) = t->child(1);
        t->child(1) = x;
        slot = t;
        return;
    }
    case binop: {
        explicit_form(context, x->child(1), kind);
        explicit_form(context, x->child(2), kind);
        if (x->is(treeops::addop) || x->is(treeops::subop)) {
            uint8_t own = 0;
            // The rules for sums and differences join two expanded operands part by part. x may be
            // gone afterwards, so from here on just the slot counts.
            treesimp::simplify_in_place(context, slot, &own);
            return;
        }
        // If both factors have the requested form, the left one is spread over the parts of the
        // right one. A quotient has no such case: just its dividend is taken apart, below.
        if (x->is(treeops::mulop) && x->child(2) && x->child(2)->is(kind)) {
            slot = trees::distribute_left(x);
            return;
        }
        if ((x->is(treeops::mulop) || x->is(treeops::divop)) && x->child(1) &&
            x->child(1)->is(kind))
            slot = trees::distribute_right(x);
        return;
    }
    case weirdop:
        if (x->is(treeops::ifthen)) {
            // The ifthen node stays on top with its three operands expanded, so the slot itself
            // does not reach the requested form.
            explicit_form(context, x->child(3), kind);
            explicit_form(context, x->child(1), kind);
            explicit_form(context, x->child(2), kind);
        }
        return;
    case vectorop: {
        if (kind != treeops::vector) return;
        if (x->op < opcode(treeops::vxcomp) || x->op > opcode(treeops::vzcomp)) return;
        treesimp::tensorize_in_place(context, x->child(1));
        tree *v = x->child(1);
        if (!v->is(treeops::vector)) return;
        const int k = x->op - opcode(treeops::vxcomp) + 1;
        tree *component = trees::keep_child(v, k);
        x->child(1) = nullptr;
        trees::delete_node(x);
        slot = component;
        return;
    }
    case integrop:
    case derivop:
        // Integrals and derivatives stay as they are, and their operands are not visited.
        return;
    default:
        // A group without a case above is an error, so a new operator group needs one of its own.
        trees::illegal_operator(x);
    }
}

} // namespace
