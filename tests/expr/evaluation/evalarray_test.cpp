/*
 * Checks array and matrix evaluation, results and error texts alike, against operands small enough
 * to work out by hand. Trees are built with op() and num() and handed to array_problem, whose
 * methods take them over, evaluate them and leave the result in out or mout. The expect_ methods
 * read those two members, so they have to follow the evaluation they check, before another one
 * overwrites it. The error methods catch the exception and return its text, which lets one fixture
 * run through a table of failing trees.
 */
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "expr/evalfixture.h"

using namespace evaltest;
using exprtest::placed;

namespace {

// An operator node over two operands, classed as its array or matrix operand makes it.
tree *op(treeops code, tree *a, tree *b, uint8_t value_class) {
    // The operands are wrapped in tree_ptr, so the new node owns them and the caller must not use
    // or free a and b again. The class is set last, on the finished node, and overrides whatever
    // it held.
    tree *t = placed(compose(code, tree_ptr(a), tree_ptr(b)).release());
    t->value_class = value_class;
    return t;
}
tree *op(treeops code, tree *a, uint8_t value_class) {
    tree *t = placed(compose(code, tree_ptr(a)).release());
    t->value_class = value_class;
    return t;
}
tree *num(double v) {
    return placed(new tree(v));
}

struct array_problem : params_problem {
    dvector out;
    dmatrix mout;
    uint8_t array(tree *node) {
        // Takes ownership of the node, so a tree can be evaluated through this method once; the
        // result outlives it in out.
        tree_ptr t(node);
        return ev.eval_array(out, t.get());
    }
    uint8_t matrix(tree *node) {
        tree_ptr t(node);
        return ev.eval_matrix(mout, t.get());
    }
    std::string array_error(tree *node) {
        tree_ptr t(node);
        rt_exception e = exprtest::caught([&] { ev.eval_array(out, t.get()); });
        // A null message becomes an empty string, because building a std::string from a null
        // pointer is undefined. An empty result then fails the comparison with an expected text.
        return e.message ? e.message : "";
    }
    std::string matrix_error(tree *node) {
        tree_ptr t(node);
        rt_exception e = exprtest::caught([&] { ev.eval_matrix(mout, t.get()); });
        return e.message ? e.message : "";
    }
    void expect_array(std::initializer_list<double> values) {
        // A failed ASSERT leaves this helper at once, which keeps the loop below from indexing
        // past a result of the wrong length. The calling test still goes on.
        ASSERT_EQ(out.length(), int32_t(values.size()));
        // Results are indexed from 1, so the counter starts at 0 and is raised before the element
        // is read.
        int32_t i = 0;
        for (double v : values)
            EXPECT_NEAR(out[++i], v, 1e-15) << i;
    }
    void expect_matrix(std::initializer_list<std::initializer_list<double>> rows) {
        ASSERT_EQ(mout.rows(), int32_t(rows.size()));
        int32_t i = 0;
        for (const auto &row : rows) {
            ++i;
            // The column count is compared before the row's elements are read, since mout(i, j)
            // would otherwise be asked for columns it may not have.
            ASSERT_EQ(mout.cols(), int32_t(row.size()));
            int32_t j = 0;
            for (double v : row)
                EXPECT_NEAR(mout(i, ++j), v, 1e-15) << i << "," << j;
        }
    }
};

TEST(EvaluatorArrays, LeavesScalarsAndElementRules) {
    array_problem p;
    // A scalar tree reports Scalar, yet out is still filled, with one element.
    EXPECT_EQ(p.array(num(4)), Scalar);
    p.expect_array({4});
    EXPECT_EQ(p.array(p.array_of({1, 2, 3})), Array);
    p.expect_array({1, 2, 3});
    EXPECT_EQ(p.array(op(treeops::addop, p.array_of({1, 2}), p.array_of({10, 20}), Array)), Array);
    p.expect_array({11, 22});
    p.array(op(treeops::subop, num(1), p.array_of({1, 2}), Array));
    p.expect_array({0, -1}); // 1 - [1, 2], not [1, 2] - 1
    // A negative base is accepted with a whole exponent: (-8)^2 = 64. The exponent 0.5 on the same
    // array is an error in the next test.
    p.array(op(treeops::powerop, p.array_of({-8, 4}), num(2), Array));
    p.expect_array({64, 16});
    // atan2(-1, 1) is -pi/4; the result is expected in the range from 0 to 2 pi, hence -pi/4 + 2
    // pi = 7 pi/4.
    p.array(op(treeops::atan2op, p.array_of({-1}), p.array_of({1}), Array));
    p.expect_array({7 * M_PI / 4});
    // exp(-700) is about 1e-304, far below the tolerance of 1e-15, so the check accepts that value
    // as well as a plain zero.
    p.array(op(treeops::expop, p.array_of({-700, 0}), Array));
    p.expect_array({0, 1});
    // Zero is not an error for the logarithm: it is evaluated as if it were 1e-300, about -690.8.
    p.array(op(treeops::logop, p.array_of({0}), Array));
    p.expect_array({std::log(1e-300)});
    // An argument just beyond 1 is taken as 1, giving acos 0. The overshoot 0.000005 passes, while
    // 0.0001 is refused in the error cases.
    p.array(op(treeops::acosop, p.array_of({1.000005}), Array));
    p.expect_array({0});
    p.array(op(treeops::maxop, p.array_of({1, 5}), num(3), Array));
    p.expect_array({3, 5});
    EXPECT_EQ(p.ev.history, 0); // element-wise MAX leaves the branch history alone
}

TEST(EvaluatorArrays, Errors) {
    array_problem p;
    // The trees are allocated while the table is initialised and each is consumed by its one
    // array_error call, so a row cannot be evaluated twice.
    const struct {
        tree *node;
        const char *message;
    } cases[] = {
        {op(treeops::addop, p.array_of({1, 2}), p.array_of({1, 2, 3}), Array),
         "Array Length Mismatch"},
        {op(treeops::divop, num(1), p.array_of({1, 0}), Array), "Divide by zero"},
        {op(treeops::powerop, p.array_of({-8, 4}), num(0.5), Array),
         "Fractional Power of Negative Number"},
        {op(treeops::powerop, num(-2), p.array_of({1, 2}), Array),
         "Fractional Power of Negative Number"},
        {op(treeops::expop, p.array_of({700}), Array),
         "Argument of EXP is too large (700)\nMaximum allowed is 690"},
        {op(treeops::logop, p.array_of({-1}), Array), "Log of Negative Number (-1)"},
        {op(treeops::sqrt, p.array_of({-1}), Array), "Square Root of Negative Number (-1)"},
        {op(treeops::acosop, p.array_of({1.0001}), Array), "ACOS Argument Out of Range"},
        {op(treeops::transposop, p.array_of({1}), Array), "Illegal ARRAY Operator"},
        {op(treeops::ltnop, p.array_of({1}), p.array_of({2}), Array), "Illegal ARRAY Operator"},
        // an operand of another class is refused, not dropped
        {op(treeops::addop, p.array_of({1}), classed(parse("vector(1, 2)")), Array),
         "Illegal ARRAY Operator"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(p.array_error(c.node), c.message);
    // the report in the debug file shows the value as the message does
    const std::string report = exprtest::written([&](FILE *stream) {
        // The debug stream belongs to the current context and is put back afterwards, or later
        // reports would go to a stream that served this capture. The restore is reached because
        // array_error catches the exception.
        FILE *saved = current_context()->debug;
        current_context()->debug = stream;
        p.array_error(op(treeops::expop, p.array_of({700}), Array));
        current_context()->debug = saved;
    });
    EXPECT_NE(report.find(":\nArgument of EXP is too large (700)\nMaximum allowed is 690\n"),
              std::string::npos)
        << report;
    // a zero scalar divisor is found before any element changes
    EXPECT_EQ(p.array_error(op(treeops::divop, p.array_of({1, 2}), num(0), Array)),
              "Divide by zero");
    p.expect_array({1, 2});
}

TEST(EvaluatorArrays, MatrixTimesAndUnderArrays) {
    array_problem p;
    tree *m = p.matrix_of({{1, 2, 3}, {4, 5, 6}});
    // The rows give 1 - 3 = -2 and 4 - 6 = -2. The class returned is Matrix although the product
    // is left in out as an array of two.
    EXPECT_EQ(p.array(op(treeops::mulmulop, m, p.array_of({1, 0, -1}), Array)), Matrix);
    p.expect_array({-2, -2});
    tree *square = p.matrix_of({{2, 0, 0}, {0, 4, 0}, {1, 0, 1}});
    // Solves square * x = (2, 8, 3): 2 x1 = 2 gives 1, 4 x2 = 8 gives 2, and x1 + x3 = 3 gives 2.
    EXPECT_EQ(p.array(op(treeops::divdivop, p.array_of({2, 8, 3}), square, Array)), Array);
    p.expect_array({1, 2, 2});
    EXPECT_EQ(p.array_error(op(treeops::divdivop, p.array_of({1, 2}),
                               p.matrix_of({{1, 2, 3}, {4, 5, 6}}), Array)),
              "Matrix must be square");
    // The second row is twice the first, so the determinant 1*4 - 2*2 is 0.
    EXPECT_EQ(p.array_error(
                  op(treeops::divdivop, p.array_of({1, 2}), p.matrix_of({{1, 2}, {2, 4}}), Array)),
              "Singular Matrix");
}

TEST(EvaluatorMatrices, ProductsTransposesAndInverses) {
    array_problem p;
    // A scalar is stored as a matrix of one row and one column.
    EXPECT_EQ(p.matrix(num(3)), Scalar);
    p.expect_matrix({{3}});
    EXPECT_EQ(p.matrix(op(treeops::invertop, p.matrix_of({{2, 0}, {0, 4}}), Matrix)), Matrix);
    p.expect_matrix({{0.5, 0}, {0, 0.25}});
    p.matrix(op(treeops::transposop, p.matrix_of({{1, 2, 3}, {4, 5, 6}}), Matrix));
    p.expect_matrix({{1, 4}, {2, 5}, {3, 6}});
    // The first three columns of the right factor are the identity and copy the left one; the
    // column of ones adds up its rows, 1+2+3 = 6 and 4+5+6 = 15.
    p.matrix(op(treeops::mulmulop, p.matrix_of({{1, 2, 3}, {4, 5, 6}}),
                p.matrix_of({{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}}), Matrix));
    p.expect_matrix({{1, 2, 3, 6}, {4, 5, 6, 15}});
    p.matrix(op(treeops::addop, p.matrix_of({{1, 2}}), p.matrix_of({{3, 4}}), Matrix));
    p.expect_matrix({{4, 6}});
    p.matrix(op(treeops::mulop, p.matrix_of({{1, 2}}), num(3), Matrix));
    p.expect_matrix({{3, 6}});
    p.matrix(op(treeops::subop, num(1), p.matrix_of({{1, 2}}), Matrix));
    p.expect_matrix({{0, -1}}); // a scalar first is taken element by element
    // A // B is B^-1 A
    p.matrix(op(treeops::divdivop, p.matrix_of({{2, 4}, {6, 8}}), p.matrix_of({{2, 0}, {0, 2}}),
                Matrix));
    p.expect_matrix({{1, 2}, {3, 4}});
}

TEST(EvaluatorMatrices, Errors) {
    array_problem p;
    // Shapes are refused by operator: a product needs inner dimensions that agree, so 2x3 by 2x3
    // fails, and a sum needs equal ones. The last row has no operator at all; its ragged matrix
    // fails by itself.
    const struct {
        tree *node;
        const char *message;
    } cases[] = {
        {op(treeops::mulmulop, p.matrix_of({{1, 2, 3}, {4, 5, 6}}),
            p.matrix_of({{1, 2, 3}, {4, 5, 6}}), Matrix),
         "Matrix Dimension Mismatch"},
        {op(treeops::addop, p.matrix_of({{1, 2}}), p.matrix_of({{1, 2, 3}}), Matrix),
         "Matrix Dimension Mismatch"},
        {op(treeops::divdivop, p.matrix_of({{1, 0}, {0, 1}}),
            p.matrix_of({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}), Matrix),
         "Matrix Dimension Mismatch"},
        {op(treeops::invertop, p.matrix_of({{1, 2}, {2, 4}}), Matrix), "Singular Matrix"},
        {op(treeops::divdivop, p.matrix_of({{1, 0}, {0, 1}}), p.matrix_of({{1, 1}, {1, 1}}),
            Matrix),
         "Singular Matrix"},
        {op(treeops::divop, p.matrix_of({{1, 2}}), num(0), Matrix), "Divide by zero"},
        {op(treeops::atan2op, p.matrix_of({{1, 2}}), num(1), Matrix), "Illegal MATRIX Operator"},
        {op(treeops::divop, p.matrix_of({{1}}), p.matrix_of({{1}}), Matrix),
         "Illegal MATRIX Operator"},
        {op(treeops::addop, p.matrix_of({{1}}), p.array_of({1}), Matrix),
         "Illegal MATRIX Operator"},
        {op(treeops::powerop, p.matrix_of({{-8, 1}}), num(0.5), Matrix),
         "Fractional Power of Negative Number"},
        {p.matrix_of({{1, 2}, {3}}), "Matrix Size Mismatch."},
    };
    for (const auto &c : cases)
        EXPECT_EQ(p.matrix_error(c.node), c.message);
}

TEST(EvaluatorMatrices, ConditionalsShiftTheHistory) {
    array_problem p;
    // Children 1 and 2 are the values for a true and a false condition, child 3 is the condition.
    // At x = 0.5 the test x > 1 is false, so the second matrix is the result.
    tree *choice = new tree(treeops::ifthen, int16_t(0));
    choice->child(1) = p.matrix_of({{1}});
    choice->child(2) = p.matrix_of({{2}});
    choice->child(3) = parse("x > 1");
    choice->value_class = Matrix;
    // Starting from 0 makes the effect visible: the false branch leaves 1 behind, whereas
    // element-wise MAX left the history unchanged.
    p.ev.history = 0;
    p.matrix(placed(choice));
    p.expect_matrix({{2}});
    EXPECT_EQ(p.ev.history, 1);
}

} // namespace
