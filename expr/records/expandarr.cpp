#include "expr/records/expandarr.h"

#include <utility>

#include "baselib/runtime/thrower.h"
#include "expr/trees/modifier.h"
#include "expr/records/paramtable.h"
#include "expr/trees/tree.h"
#include "expr/trees/treeclas.h"
#include "expr/trees/treevector.h"

namespace {

// Work lists give back their remaining trees however the expansion ends.
struct list_guard {
    treevector list;
    ~list_guard() { list.release(true); }
};
struct rows_guard {
    treevector2 rows;
    ~rows_guard() { rows.release(true); }
};

bool element_op(int32_t op) {
    return op >= opcode(treeops::addop) && op <= opcode(treeops::divop);
}

// The operands are classified on their own: the operator's own rule would refuse pairs such
// as scalar over matrix before they could be named as not expandable.
uint8_t operand_class(modifier &context, tree *operand) {
    return operand ? treeclas::classify_value(context, operand, 0) : uint8_t(Scalar);
}

bool scalar_like(uint8_t c) {
    return c == Scalar || c == Complex;
}

// Detaches child i of the node, leaving null behind.
tree *detach(tree *node, int i) {
    tree *c = node->child(i);
    node->child(i) = nullptr;
    return c;
}

// A copy of the node's header over the given children.
tree *header_over(const tree *node, tree *first, tree *second) {
    tree_ptr n = trees::clone_node(node);
    n->child(1) = first;
    if (node->arity > 1) n->child(2) = second;
    return n.release();
}

// A new node of the operator, without text location.
tree *bare(int32_t op, tree *first, tree *second) {
    return compose(static_cast<treeops>(op), tree_ptr(first), tree_ptr(second)).release();
}

void resize_list(treevector &list, int32_t n) {
    if (!list.items) {
        list.create(n, n);
    } else {
        list.resize(n, n);
    }
    for (int32_t i = 1; i <= n; ++i)
        list[i] = nullptr;
}

void copy_list(treevector &out, const treevector &from) {
    out.release(true);
    resize_list(out, from.count);
    for (int32_t i = 1; i <= from.count; ++i)
        out[i] = trees::copy_tree(from[i]).release();
}

void copy_rows(treevector2 &out, const treevector2 &from) {
    out.release(true);
    out.create(from.count, from.count);
    for (int32_t i = 1; i <= from.count; ++i)
        copy_list(out[i], from[i]);
}

paramrec &param_of(modifier &context, tree *node) {
    if (!context.params) trees::illegal_operator(node);
    return *context.params->record(node->index);
}

void array_into(modifier &context, treevector &result, tree *t);
void matrix_into(modifier &context, treevector2 &result, tree *t);

// An IF over two expansions of one shape: each element chooses between its two partners by
// its own copy of the condition, so that a condition that varies over the domain chooses at
// each point, as the whole array's IF does.
tree *choice(const tree *t, tree *chosen, tree *other) {
    tree_ptr n = trees::clone_node(t);
    n->child(1) = chosen;
    n->child(2) = other;
    n->child(3) = trees::copy_tree(t->child(3)).release();
    return n.release();
}

void array_into(modifier &context, treevector &result, tree *t) {
    // The consumed node (and whatever children it still holds) is freed however the
    // expansion ends.
    tree_ptr consumed(t);
    const int32_t k = context.compartment;
    switch (t->group) {
    case leafop: {
        if (!t->is(treeops::arrayref)) trees::illegal_operator(t);
        const paramrec &p = param_of(context, t);
        copy_list(result, k > 0 && p.array_by_compartment.count >= k ? p.array_by_compartment[k]
                                                                     : p.array_elements);
        return;
    }
    case unop: {
        // Transpose and inverse are no operators of arrays: refused here, as they are when the
        // array holds numbers, not wrapped round each element for the evaluator to refuse
        // where a value is first asked for.
        if (t->is(treeops::transposop) || t->is(treeops::invertop))
            Thrower::reader_error(t, "Illegal ARRAY Operator");
        array_into(context, result, detach(t, 1));
        for (int32_t i = 1; i <= result.count; ++i)
            result[i] = header_over(t, result[i], nullptr);
        return;
    }
    case binop: {
        const uint8_t a = operand_class(context, t->child(1));
        const uint8_t b = operand_class(context, t->child(2));
        if (a == Array && b == Scalar && element_op(t->op)) {
            array_into(context, result, detach(t, 1));
            for (int32_t i = 1; i <= result.count; ++i)
                result[i] = header_over(t, result[i], trees::copy_tree(t->child(2)).release());
        } else if (a == Array && b == Array && element_op(t->op)) {
            array_into(context, result, detach(t, 1));
            list_guard right;
            array_into(context, right.list, detach(t, 2));
            if (right.list.count != result.count) Thrower::reader_error(t, "ARRAY Length Mismatch");
            for (int32_t i = 1; i <= result.count; ++i) {
                result[i] = header_over(t, result[i], right.list[i]);
                right.list[i] = nullptr;
            }
        } else if (a == Scalar && b == Array && element_op(t->op)) {
            array_into(context, result, detach(t, 2));
            for (int32_t i = 1; i <= result.count; ++i)
                result[i] = header_over(t, trees::copy_tree(t->child(1)).release(), result[i]);
        } else if (a == Array && b == Matrix && t->is(treeops::divdivop)) {
            // The solution of a system is made once, on numbers; a matrix that varies over the
            // domain has no inverse element by element.
            Thrower::reader_error(t, "Operator cannot be expanded by element");
        } else if (a == Matrix && b == Array && t->is(treeops::mulmulop)) {
            rows_guard m;
            matrix_into(context, m.rows, detach(t, 1));
            list_guard v;
            array_into(context, v.list, detach(t, 2));
            if (m.rows.count < 1) Thrower::reader_error(t, "MATRIX/ARRAY Length Mismatch");
            // A row longer than the array would read past it: every row must fit.
            for (int32_t i = 1; i <= m.rows.count; ++i)
                if (m.rows[i].count != v.list.count)
                    Thrower::reader_error(t, "MATRIX/ARRAY Length Mismatch");
            resize_list(result, m.rows.count);
            const int32_t mul = opcode(treeops::mulop), add = opcode(treeops::addop);
            for (int32_t i = 1; i <= m.rows.count; ++i) {
                treevector &row = m.rows[i];
                tree *sum = nullptr;
                for (int32_t j = 1; j <= row.count; ++j) {
                    tree *product = bare(mul, row[j], trees::copy_tree(v.list[j]).release());
                    row[j] = nullptr;
                    sum = sum ? bare(add, product, sum) : product;
                }
                result[i] = sum;
            }
        } else {
            trees::illegal_operator(t);
        }
        return;
    }
    case weirdop: {
        if (!t->is(treeops::ifthen)) trees::illegal_operator(t);
        array_into(context, result, detach(t, 1));
        list_guard other;
        array_into(context, other.list, detach(t, 2));
        if (other.list.count != result.count) Thrower::reader_error(t, "ARRAY Length Mismatch");
        for (int32_t i = 1; i <= result.count; ++i) {
            result[i] = choice(t, result[i], other.list[i]);
            other.list[i] = nullptr;
        }
        return;
    }
    default:
        trees::illegal_operator(t);
    }
}

void matrix_into(modifier &context, treevector2 &result, tree *t) {
    // The consumed node (and whatever children it still holds) is freed however the
    // expansion ends.
    tree_ptr consumed(t);
    const int32_t k = context.compartment;
    switch (t->group) {
    case leafop: {
        if (!t->is(treeops::matrixref)) trees::illegal_operator(t);
        const paramrec &p = param_of(context, t);
        copy_rows(result, k > 0 && p.matrix_by_compartment.count >= k ? p.matrix_by_compartment[k]
                                                                      : p.matrix_elements);
        return;
    }
    case unop: {
        // Like the product of two matrices and the solution by one, the inverse is made once,
        // on numbers: wrapped round each element of a varying matrix it was an operator the
        // evaluator refused only where a value was first asked for.
        if (t->is(treeops::invertop))
            Thrower::reader_error(t, "Operator cannot be expanded by element");
        matrix_into(context, result, detach(t, 1));
        if (t->is(treeops::transposop)) {
            // The rows all have the length of the first; ragged rows would read past one.
            const int32_t columns = result.count > 0 ? result[1].count : 0;
            for (int32_t i = 1; i <= result.count; ++i)
                if (result[i].count != columns) trees::illegal_operator(t);
            if (columns == result.count) {
                for (int32_t i = 1; i <= result.count; ++i)
                    for (int32_t j = 1; j < i; ++j)
                        std::swap(result[i][j], result[j][i]);
                return;
            }
            // A matrix that is not square gets new rows, one for each column, taking over the
            // elements.
            rows_guard transposed;
            transposed.rows.create(columns, columns);
            for (int32_t j = 1; j <= columns; ++j) {
                resize_list(transposed.rows[j], result.count);
                for (int32_t i = 1; i <= result.count; ++i)
                    transposed.rows[j][i] = std::exchange(result[i][j], nullptr);
            }
            result.take(transposed.rows);
            return;
        }
        for (int32_t i = 1; i <= result.count; ++i)
            for (int32_t j = 1; j <= result[i].count; ++j)
                result[i][j] = header_over(t, result[i][j], nullptr);
        return;
    }
    case binop: {
        const uint8_t a = operand_class(context, t->child(1));
        const uint8_t b = operand_class(context, t->child(2));
        if (scalar_like(a) && b == Matrix) {
            if (t->op < opcode(treeops::addop) || t->op > opcode(treeops::mulop))
                Thrower::reader_error(t, "Operator cannot be expanded by element");
            matrix_into(context, result, detach(t, 2));
            for (int32_t i = 1; i <= result.count; ++i)
                for (int32_t j = 1; j <= result[i].count; ++j)
                    result[i][j] =
                        bare(t->op, trees::copy_tree(t->child(1)).release(), result[i][j]);
        } else if (a == Matrix && scalar_like(b)) {
            if (!element_op(t->op))
                Thrower::reader_error(t, "Operator cannot be expanded by element");
            matrix_into(context, result, detach(t, 1));
            for (int32_t i = 1; i <= result.count; ++i)
                for (int32_t j = 1; j <= result[i].count; ++j)
                    result[i][j] =
                        bare(t->op, result[i][j], trees::copy_tree(t->child(2)).release());
        } else if (a == Matrix && b == Matrix) {
            if (!element_op(t->op))
                Thrower::reader_error(t, "Operator cannot be expanded by element");
            matrix_into(context, result, detach(t, 1));
            rows_guard right;
            matrix_into(context, right.rows, detach(t, 2));
            if (right.rows.count != result.count)
                Thrower::reader_error(t, "MATRIX Length Mismatch");
            for (int32_t i = 1; i <= result.count; ++i) {
                // A shorter right row would leave the left elements without partners.
                if (right.rows[i].count < result[i].count)
                    Thrower::reader_error(t, "MATRIX Length Mismatch");
                for (int32_t j = 1; j <= result[i].count; ++j) {
                    result[i][j] = header_over(t, result[i][j], right.rows[i][j]);
                    right.rows[i][j] = nullptr;
                }
            }
        } else {
            trees::illegal_operator(t);
        }
        return;
    }
    case weirdop: {
        if (!t->is(treeops::ifthen)) trees::illegal_operator(t);
        matrix_into(context, result, detach(t, 1));
        rows_guard other;
        matrix_into(context, other.rows, detach(t, 2));
        if (other.rows.count != result.count) Thrower::reader_error(t, "MATRIX Length Mismatch");
        for (int32_t i = 1; i <= result.count; ++i) {
            if (other.rows[i].count != result[i].count)
                Thrower::reader_error(t, "MATRIX Length Mismatch");
            for (int32_t j = 1; j <= result[i].count; ++j) {
                result[i][j] = choice(t, result[i][j], other.rows[i][j]);
                other.rows[i][j] = nullptr;
            }
        }
        return;
    }
    default:
        trees::illegal_operator(t);
    }
}

} // namespace

namespace treemods {

uint8_t expand_array(modifier &context, treevector &result, tree *node) {
    if (!node) return BADVALUE;
    array_into(context, result, node);
    return Array;
}

uint8_t expand_matrix(modifier &context, treevector2 &result, tree *node) {
    if (!node) return BADVALUE;
    matrix_into(context, result, node);
    return Matrix;
}

} // namespace treemods
