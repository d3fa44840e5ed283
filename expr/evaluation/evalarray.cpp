// Array and matrix values: ARRAY and MATRIX definitions and the operators on them, element by
// element, with the true matrix products, solves, transposes and inverses.
#include <climits>
#include <cmath>
#include <cstdio>

#include "baselib/containers/lvector.h"
#include "baselib/functions/specialfun.h"
#include "baselib/linalg/dmworkspace.h"
#include "baselib/runtime/numutil.h"
#include "baselib/runtime/thrower.h"
#include "expr/evaluation/evaluator.h"
#include "expr/records/paramtable.h"
#include "expr/evaluation/scalarops.h"
#include "expr/trees/tree.h"

namespace {

// Reported when an operator has no element rule for arrays. The unary case is reported at the
// operator's own node, the binary cases at the right operand, so the reader is pointed to the
// operand that does not fit.
constexpr const char *illegal_array = "Illegal ARRAY Operator";
constexpr const char *illegal_matrix = "Illegal MATRIX Operator";

// The message in one text, so that the report in the log shows the value as the message does.
[[noreturn]] void raise_value(tree *at, const char *text, double v, const char *tail = nullptr) {
    char message[300];
    snprintf(message, sizeof message, "%s(%g)%s", text, v, tail ? tail : "");
    Thrower::reader_error(at, message);
}

bool is_integer(double b) {
    // The range test comes first because converting a double outside the int32_t range is
    // undefined; a NaN also fails there. 3.0 passes, 2.5 becomes 2 and fails, and 1e10 counts as
    // not an integer although it is whole.
    return b >= double(INT32_MIN) && b <= double(INT32_MAX) && b == double(int32_t(b));
}

// A work object lent by a pool for the length of a scope, given back also when an error passes.
template <class Pool> struct lent {
    Pool &pool;
    typename Pool::container *item;
    lent(Pool &p, int32_t a, int32_t b) : pool(p), item(p.get_work(a, b)) {}
    ~lent() { pool.return_work(item); }
    // A copy would hand the same item back to the pool twice, so a loan stays with the scope that
    // took it.
    lent(const lent &) = delete;
    lent &operator=(const lent &) = delete;
    typename Pool::container &operator*() { return *item; }
};

// The unary rule for one element; n is the node's index. An element has no warning to raise:
// where the scalar rule warns or names a function's argument range, an element raises its own
// error; everything else is the scalar rule.
double unary_element(int32_t op, double x, int32_t n, tree *at) {
    switch (static_cast<treeops>(op)) {
    case treeops::sqrt:
        if (x < 0) raise_value(at, "Square Root of Negative Number ", x);
        break;
    case treeops::expop:
        if (x > scalarops::exp_limit)
            raise_value(at, "Argument of EXP is too large ", x, "\nMaximum allowed is 690");
        break;
    case treeops::logop:
    case treeops::log10op:
        // Zero passes on to the scalar rule; only values below zero are stopped here. The tests
        // written as !(x > 0) further down stop zero as well, and NaN with it.
        if (x < 0)
            raise_value(at,
                        op == opcode(treeops::logop) ? "Log of Negative Number "
                                                     : "Log10 of Negative Number ",
                        x);
        break;
    case treeops::gamma:
        if (!(x > 0)) Thrower::reader_error(at, "GAMMA Argument Out of Range");
        break;
    case treeops::eifun:
    case treeops::expint:
        if (!(x > 0)) Thrower::reader_error(at, "EXPINT Argument Out of Range");
        break;
    default:
        break;
    }
    return scalarops::fold_unary(op, x, n, at);
}

// The gate for element-by-element unary operators, asked by array_unop and matrix_unop before the
// operand is evaluated. Transpose and inverse are not listed because they work on the matrix as a
// whole; matrix_unop admits them by itself. An operator added here must also be one that
// unary_element can pass to the scalar rule.
bool element_unary(int32_t op) {
    switch (static_cast<treeops>(op)) {
    case treeops::negateop:
    case treeops::intpower:
    case treeops::square:
    case treeops::sqrt:
    case treeops::abs:
    case treeops::acosop:
    case treeops::asinop:
    case treeops::atanop:
    case treeops::cosop:
    case treeops::coshop:
    case treeops::sinop:
    case treeops::sinhop:
    case treeops::tanop:
    case treeops::tanhop:
    case treeops::besjop:
    case treeops::besyop:
    case treeops::besiop:
    case treeops::beskop:
    case treeops::erfcop:
    case treeops::erfop:
    case treeops::expop:
    case treeops::logop:
    case treeops::log10op:
    case treeops::recipop:
    case treeops::signop:
    case treeops::ustepf:
    case treeops::gamma:
    case treeops::eifun:
    case treeops::expint:
        return true;
    default:
        return false;
    }
}

// The binary rule for one pair of elements; errors are raised at the right operand. An
// element divides by zero and raises powers as the plain operations do, with errors of its own;
// everything else is the scalar rule.
double binary_element(int32_t op, double a, double b, tree *at) {
    switch (static_cast<treeops>(op)) {
    case treeops::divop:
        // Only an exact zero is an error; a very small divisor gives a large quotient, so 1 /
        // 1e-300 is 1e300.
        if (b == 0) Thrower::reader_error(at, "Divide by zero");
        return a / b;
    case treeops::powerop:
        // A negative base needs a whole exponent within the int32_t range: -2 to the power 3 gives
        // -8, while -8 to the power 0.5 raises the error, since pow would answer NaN.
        if (a < 0 && !is_integer(b))
            Thrower::reader_error(at, "Fractional Power of Negative Number");
        return std::pow(a, b);
    case treeops::gammai:
        if (!(a > 0)) Thrower::reader_error(at, "GAMMA Argument Out of Range");
        break;
    default:
        break;
    }
    return scalarops::fold_binary(op, a, b, at);
}

// matrix_by_scalar narrows the list for a matrix combined with a scalar: the last three operators
// are then refused, though arrays take them with a scalar or another array. Two matrices do not
// come through here; matrix_binop has its own list for them.
bool element_binary(int32_t op, bool matrix_by_scalar) {
    switch (static_cast<treeops>(op)) {
    case treeops::addop:
    case treeops::subop:
    case treeops::mulop:
    case treeops::divop:
    case treeops::modop:
    case treeops::powerop:
    case treeops::minop:
    case treeops::maxop:
        return true;
    case treeops::atan2op:
        return !matrix_by_scalar;
    case treeops::urampf:
    case treeops::gammai:
        return !matrix_by_scalar;
    default:
        return false;
    }
}

// A scalar operand checked once, before any element changes.
void check_scalar_operand(int32_t op, double s, bool scalar_is_base, tree *at) {
    // A zero matters only when the scalar is the divisor. With the scalar on the left it is the
    // numerator, and the divisors are the elements, which binary_element tests one at a time.
    if (op == opcode(treeops::divop) && s == 0 && !scalar_is_base)
        Thrower::reader_error(at, "Divide by zero");
    if (op == opcode(treeops::powerop) && scalar_is_base && s < 0)
        Thrower::reader_error(at, "Fractional Power of Negative Number");
}

// Works in place on n values counted from zero, so it serves array and matrix storage alike.
// scalar_left keeps the operand order: dividing with s = 10 and elements 2 and 5 gives 5 and 2
// with the scalar on the left, 0.2 and 0.5 with it on the right.
void apply_scalar(double *x, int32_t n, int32_t op, double s, bool scalar_left, tree *at) {
    for (int32_t i = 0; i < n; ++i)
        x[i] = scalar_left ? binary_element(op, s, x[i], at) : binary_element(op, x[i], s, at);
}

} // namespace

// ---- arrays --------------------------------------------------------------------------------

uint8_t evaluator::eval_array(dvector &out, tree *node) {
    // The values go to out and the return value tells their class. A null node returns 0 and
    // leaves out as it was; a scalar tree becomes an array of length one, reported as Scalar so
    // that a caller can tell it from a true array of one element.
    if (!node) return 0;
    if (node->value_class == Scalar) {
        double v = eval_scalar(node);
        if (out.length() != 1) out.resize(1, 1);
        out[1] = v;
        return Scalar;
    }
    if (node->value_class != Array) illegal_operator(node);
    switch (node->group) {
    case leafop: {
        if (!node->is(treeops::arrayref) || !params) illegal_operator(node);
        paramrec &record = *params->record(node->index);
        const treevector &list = record.array_elements;
        // An empty element list means that the array is defined by an expression instead, so its
        // definition tree is evaluated straight into out.
        if (list.count == 0) {
            eval_array(out, definition_tree(node->index, 0));
            return Array;
        }
        if (out.length() != list.count) out.resize(list.count, list.count);
        elements_scope reading(*this, node);
        for (int32_t i = 1; i <= list.count; ++i)
            out[i] = eval_scalar(list[i]);
        return Array;
    }
    case unop:
        return array_unop(out, node);
    case binop:
        return array_binop(out, node);
    case weirdop:
        if (!node->is(treeops::ifthen)) illegal_operator(node);
        // Child 3 is the condition, child 1 the value when it is nonzero, child 2 the value
        // otherwise. The shift opens a bit in history, which stays 0 for the first branch and is
        // set after the second one: with no conditional nested inside, binary 1 becomes 10 or 11.
        // Only the chosen branch is evaluated, so the other can raise no error.
        history <<= 1;
        if (eval_scalar(node->child(3)) != 0) return eval_array(out, node->child(1));
        {
            uint8_t code = eval_array(out, node->child(2));
            history |= 1;
            return code;
        }
    default:
        illegal_operator(node);
    }
}

uint8_t evaluator::array_unop(dvector &out, tree *node) {
    // The operator is refused before the operand is evaluated. After that the operand's values in
    // out are overwritten one by one, so no second vector is needed.
    if (!element_unary(node->op)) Thrower::reader_error(node, illegal_array);
    uint8_t code = eval_array(out, node->child(1));
    for (int32_t i = 1; i <= out.length(); ++i)
        out[i] = unary_element(node->op, out[i], node->index, node);
    return code;
}

uint8_t evaluator::array_binop(dvector &out, tree *node) {
    tree *left = node->child(1);
    tree *right = node->child(2);
    // A missing operand counts as Scalar. The classes then select the case: matrix by array, array
    // by matrix, array by array, array by scalar, and scalar by array.
    uint8_t lc = left ? left->value_class : uint8_t(Scalar);
    uint8_t rc = right ? right->value_class : uint8_t(Scalar);
    int32_t op = node->op;
    if (lc == Matrix) {
        if (rc != Array) Thrower::reader_error(node, "unimplemented");
        if (op != opcode(treeops::mulmulop)) Thrower::reader_error(right, illegal_array);
        lent<dmatrixpool> m(matrix_pool, 0, 0);
        uint8_t code = eval_matrix(*m, left);
        // The array is read into a lent vector because out receives the product. A matrix of 2
        // rows and 3 columns needs an array of length 3 and gives 2 values.
        lent<dvectorpool> x(vector_pool, 0, 0);
        eval_array(*x, right);
        if ((*m).cols() != (*x).length()) Thrower::reader_error(right, "Array Length Mismatch");
        (*m).MulVec(out, *x);
        return code;
    }
    if (lc == Array) {
        uint8_t code = eval_array(out, left);
        if (rc == Matrix) {
            if (op != opcode(treeops::divdivop)) Thrower::reader_error(right, illegal_array);
            lent<dmatrixpool> m(matrix_pool, 0, 0);
            eval_matrix(*m, right);
            if ((*m).rows() != (*m).cols()) Thrower::reader_error(right, "Matrix must be square");
            if ((*m).rows() != out.length()) Thrower::reader_error(right, "Array Length Mismatch");
            // Solves the system with the matrix as coefficients and the array in out as right-hand
            // side. The solution needs its own vector, since out is still being read, and the lent
            // matrix may be overwritten by its factors because it is a work copy.
            lent<dvectorpool> y(vector_pool, out.length(), out.length());
            lent<lvectorpool> pivots(int_pool, out.length(), out.length());
            (*m).LUSolve(*y, out, *pivots);
            // The factorisation refuses only a zero row: a zero pivot it replaces by 1e-20 and
            // answers with numbers that solve nothing.
            for (int32_t i = 1; i <= (*m).rows(); ++i)
                if ((*m)(i, i) == 1e-20) Thrower::reader_error(right, "Singular Matrix");
            out.move(*y);
            return code;
        }
        if (!element_binary(op, false)) Thrower::reader_error(right, illegal_array);
        if (rc == Array) {
            lent<dvectorpool> b(vector_pool, 0, 0);
            eval_array(*b, right);
            // Two arrays must agree in length exactly. An array of length one is not spread over
            // the other; only an operand of class Scalar is.
            if ((*b).length() != out.length())
                Thrower::reader_error(right, "Array Length Mismatch");
            for (int32_t i = 1; i <= out.length(); ++i)
                out[i] = binary_element(op, out[i], (*b)[i], right);
            return code;
        }
        if (rc == Scalar) {
            double s = eval_scalar(right);
            check_scalar_operand(op, s, false, right);
            apply_scalar(out.begin(), out.length(), op, s, false, right);
            return code;
        }
        // an operand of another class is refused rather than silently dropped
        Thrower::reader_error(right, illegal_array);
    }
    // With no array on either side nothing is evaluated: out stays as it was, and the caller
    // learns of it from BADVALUE rather than from an error.
    if (rc != Array) return BADVALUE;
    if (lc != Scalar) Thrower::reader_error(right, illegal_array);
    if (!element_binary(op, false)) Thrower::reader_error(right, illegal_array);
    double s = eval_scalar(left);
    uint8_t code = eval_array(out, right);
    check_scalar_operand(op, s, true, right);
    apply_scalar(out.begin(), out.length(), op, s, true, right);
    return code;
}

uint8_t evaluator::array_at_point3(dvector &out, tree *node, const dpoint3 &p) {
    // The point is placed before the evaluation so that the tree is read there. This method does
    // not put the earlier point back afterwards.
    place_point(p, 0);
    return eval_array(out, node);
}

// ---- matrices ------------------------------------------------------------------------------

uint8_t evaluator::eval_matrix(dmatrix &out, tree *node) {
    // Follows the same contract as eval_array: 0 for a null node with out untouched, and a scalar
    // tree as a matrix of one row and one column reported as Scalar.
    if (!node) return 0;
    if (node->value_class == Scalar) {
        double v = eval_scalar(node);
        if (out.rows() != 1 || out.cols() != 1) out.Resize(1, 1, 0);
        out(1, 1) = v;
        return Scalar;
    }
    if (node->value_class != Matrix) illegal_operator(node);
    switch (node->group) {
    case leafop: {
        if (!node->is(treeops::matrixref) || !params) illegal_operator(node);
        paramrec &record = *params->record(node->index);
        const treevector2 &rows = record.matrix_elements;
        if (rows.count == 0) {
            eval_matrix(out, definition_tree(node->index, 0));
            return Matrix;
        }
        // The first row sets the width and the others must match it. The check runs before out is
        // resized or an element evaluated, so rows of 3, 3 and 2 values stop at the third row with
        // out unchanged.
        int32_t columns = rows[1].count;
        for (int32_t i = 2; i <= rows.count; ++i)
            if (rows[i].count != columns) tree_trap(node, "Matrix Size Mismatch.");
        if (out.rows() != rows.count || out.cols() != columns) out.Resize(rows.count, columns, 0);
        elements_scope reading(*this, node);
        for (int32_t i = 1; i <= rows.count; ++i)
            for (int32_t j = 1; j <= columns; ++j)
                out(i, j) = eval_scalar(rows[i][j]);
        return Matrix;
    }
    case unop:
        return matrix_unop(out, node);
    case binop:
        return matrix_binop(out, node);
    case weirdop:
        if (!node->is(treeops::ifthen)) illegal_operator(node);
        // The branch is recorded in history as in eval_array, with the bit set only after the
        // second branch has been evaluated.
        history <<= 1;
        if (eval_scalar(node->child(3)) != 0) return eval_matrix(out, node->child(1));
        {
            uint8_t code = eval_matrix(out, node->child(2));
            history |= 1;
            return code;
        }
    default:
        illegal_operator(node);
    }
}

uint8_t evaluator::matrix_unop(dmatrix &out, tree *node) {
    int32_t op = node->op;
    bool whole = op == opcode(treeops::transposop) || op == opcode(treeops::invertop);
    if (!whole && !element_unary(op)) Thrower::reader_error(node, illegal_matrix);
    eval_matrix(out, node->child(1));
    if (op == opcode(treeops::transposop)) {
        // The shape changes, so the transpose is built in a lent matrix with rows and columns
        // exchanged and then copied back: 2 by 3 becomes 3 by 2.
        lent<dmatrixpool> t(matrix_pool, out.cols(), out.rows());
        (*t).AssignTranspose(out);
        out.Assign(*t);
        return Matrix;
    }
    if (op == opcode(treeops::invertop)) {
        if (out.rows() != out.cols()) Thrower::reader_error(node, "Matrix must be square");
        // The inverse replaces the matrix in out, with scratch space from the current workspace. A
        // false answer means that no inverse was found.
        if (!out.Invert(*dmworkspace::current())) Thrower::reader_error(node, "Singular Matrix");
        return Matrix;
    }
    // The unary rule does not depend on an element's row or column, so the storage is walked as
    // one run of rows times columns values.
    double *x = out.data();
    int32_t n = out.rows() * out.cols();
    for (int32_t i = 0; i < n; ++i)
        x[i] = unary_element(op, x[i], node->index, node);
    return Matrix;
}

uint8_t evaluator::matrix_binop(dmatrix &out, tree *node) {
    tree *left = node->child(1);
    tree *right = node->child(2);
    uint8_t lc = left ? left->value_class : uint8_t(Scalar);
    uint8_t rc = right ? right->value_class : uint8_t(Scalar);
    int32_t op = node->op;
    if (lc == Scalar && rc == Matrix) {
        // a scalar first (2 * M, s - M): element by element, as for arrays
        if (!element_binary(op, true)) Thrower::reader_error(right, illegal_matrix);
        double s = eval_scalar(left);
        eval_matrix(out, right);
        check_scalar_operand(op, s, true, right);
        apply_scalar(out.data(), out.rows() * out.cols(), op, s, true, right);
        return Matrix;
    }
    // A scalar on the left is accepted only with a matrix on the right, handled above. From here
    // on the left operand must be a matrix, and its values in out become the result.
    if (lc != Matrix) Thrower::reader_error(right, illegal_matrix);
    uint8_t code = eval_matrix(out, left);
    if (rc == Matrix) {
        lent<dmatrixpool> b(matrix_pool, 0, 0);
        eval_matrix(*b, right);
        dmatrix &B = *b;
        bool same = out.rows() == B.rows() && out.cols() == B.cols();
        switch (static_cast<treeops>(op)) {
        case treeops::mulmulop: {
            // The inner dimensions must agree: 2 by 3 times 3 by 4 gives 2 by 4. The product is
            // formed in a lent matrix because out is one of its factors.
            if (out.cols() != B.rows()) Thrower::reader_error(right, "Matrix Dimension Mismatch");
            lent<dmatrixpool> product(matrix_pool, out.rows(), B.cols());
            (*product).Product(out, B);
            out.Move(*product);
            return code;
        }
        case treeops::divdivop: {
            // The result is the inverse of the right operand times the left one, in that order, so
            // A divided by B is the X that solves B X = A. The left operand is copied first
            // because out receives the product, and B can be inverted in place because it is a
            // lent copy.
            if (!same || B.rows() != B.cols())
                Thrower::reader_error(right, "Matrix Dimension Mismatch");
            lent<dmatrixpool> e(matrix_pool, out.rows(), out.cols());
            (*e).Assign(out);
            if (!B.Invert(*dmworkspace::current())) Thrower::reader_error(right, "Singular Matrix");
            out.Product(B, *e);
            return code;
        }
        case treeops::addop:
        case treeops::subop:
        case treeops::mulop:
        case treeops::modop:
        case treeops::powerop:
        case treeops::atan2op:
        case treeops::minop:
        case treeops::maxop: {
            // Elements are paired by their position in storage, so the shapes must agree and not
            // only the counts: 2 by 3 and 3 by 2 both hold 6 values but are refused. Plain
            // division is not in this list and ends in the default error, although a matrix can be
            // divided by a scalar.
            if (!same) Thrower::reader_error(right, "Matrix Dimension Mismatch");
            double *x = out.data();
            const double *y = B.data();
            int32_t n = out.rows() * out.cols();
            for (int32_t i = 0; i < n; ++i)
                x[i] = binary_element(op, x[i], y[i], right);
            return code;
        }
        default:
            Thrower::reader_error(right, illegal_matrix);
        }
    }
    if (rc == Scalar) {
        if (!element_binary(op, true)) Thrower::reader_error(right, illegal_matrix);
        double s = eval_scalar(right);
        check_scalar_operand(op, s, false, right);
        apply_scalar(out.data(), out.rows() * out.cols(), op, s, false, right);
        return code;
    }
    // an operand of another class is refused rather than silently dropped
    Thrower::reader_error(right, illegal_matrix);
}

uint8_t evaluator::matrix_at_point3(dmatrix &out, tree *node, const dpoint3 &p) {
    // Places the point first and leaves it placed, as array_at_point3 does.
    place_point(p, 0);
    return eval_matrix(out, node);
}
