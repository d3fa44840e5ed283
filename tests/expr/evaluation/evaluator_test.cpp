/*
 * Pins down the scalar rules of the evaluator: values, warning bits, error messages, branch
 * history, sums, shared subexpressions and random draws. Most tests build a triangle problem, get
 * a tree by parsing text or joining nodes by hand, evaluate it at the problem's current point and
 * compare exactly. Warnings and history live in the evaluator between evaluations, so the tests
 * that read them reset them first. The shared-tree test uses a bare evaluator instead, and the
 * last test calls the scalar operations directly.
 */
#include <cmath>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "baselib/containers/pvector.h"
#include "expr/evalfixture.h"
#include "expr/evaluation/scalarops.h"
#include "expr/trees/treecompare.h"

using namespace evaltest;
using exprtest::placed;

namespace {

// What 1/0 evaluates to. The numerator scales it: 2/0 gives twice this value, and -1 over a
// negligible positive divisor gives its negative.
constexpr double overflow = 9.999999933815813e36;

// The value is compared exactly, and warnings is the whole warning byte the evaluation must leave,
// not just a bit to look for.
struct value_case {
    const char *text;
    double expected;
    uint8_t warnings;
};

TEST(EvaluatorScalar, OperatorValuesAndWarnings) {
    // Rows worth noting: 0/0 is 0 without a warning, while 1/0 warns; sqrt(-4) is minus the root
    // of 4, with a warning; ln(0) takes the log of 1e-300; acos and asin accept an argument beyond
    // 1 by 0.000005 as if it were 1; atan2(-1, -1) is 5*pi/4, not -3*pi/4; sign(0) is 1.
    // Comparisons count as 1 or 0, so the row of five gives 1 + 1 + 1 + 0 + 0 = 3.
    const value_case cases[] = {
        {"0/0", 0, 0},
        {"0/5", 0, 0},
        {"1/0", overflow, 1},
        {"6/4", 1.5, 0},
        {"sqrt(-4)", -2, 2},
        {"sqrt(9)", 3, 0},
        {"ln(0)", std::log(1e-300), 0},
        {"log10(1000)", std::log(1000.0) / 2.302585092994046, 0},
        {"exp(-700)", 0, 0},
        {"acos(1.000005)", 0, 0},
        {"asin(-1.000005)", -M_PI / 2, 0},
        {"(-2)^3", -8, 0},
        {"0^0", 1, 0},
        {"0^0.5", 0, 0},
        {"2^0.5", std::sqrt(2.0), 0},
        {"atan2(-1, -1)", 5 * M_PI / 4, 0},
        {"atan2(1, 1)", M_PI / 4, 0},
        {"sign(0)", 1, 0},
        {"sign(-3)", -1, 0},
        {"ustep(-1)", 0, 0},
        {"mod(7, 3)", 1, 0},
        {"(1 < 2) + (2 <= 2) + (3 = 3) + (3 <> 3) + (1 > 2)", 3, 0},
        {"recip(4)", 0.25, 0},
        {"erf(0) + erfc(0)", 1, 0},
        {"abs(-2.5) + sqr(3) + neg(1)", 10.5, 0},
        {"if(1 > 2, 10, 20)", 20, 0},
    };
    triangle_problem p;
    for (const value_case &c : cases) {
        // Cleared for each row, so the byte checked below comes from this row alone.
        p.ev.warnings = 0;
        double v = p.eval(c.text);
        EXPECT_EQ(v, c.expected) << c.text;
        EXPECT_EQ(p.ev.warnings, c.warnings) << c.text;
    }
}

// A divisor of 1e-310 is not zero, but the true quotient 1e310 is beyond the range of a double. It
// is handled like a zero divisor, with the sign worked out from both operands: -1 over -1e-310
// gives plus overflow.
TEST(EvaluatorScalar, NegligibleDivisorKeepsTheQuotientsSign) {
    triangle_problem p;
    const struct {
        double a, b, expected;
    } cases[] = {{-1, 1e-310, -overflow}, {-1, -1e-310, overflow}, {2, 0, 2 * overflow}};
    for (const auto &c : cases) {
        p.ev.warnings = 0;
        // Built from constant nodes, so the signs sit in the constants and no negation operator
        // takes part.
        tree_ptr q(placed(
            compose(treeops::divop, tree_ptr(new tree(c.a)), tree_ptr(new tree(c.b))).release()));
        EXPECT_EQ(p.ev.value(q.get()), c.expected) << c.a << "/" << c.b;
        EXPECT_EQ(p.ev.warnings, scalarops::divide_warning);
    }
}

// The messages are compared in full, line breaks and number format included: 1/3 appears as
// 0.333333. The argument 1.0001 fails here, while 1.000005 passes in the table of values.
TEST(EvaluatorScalar, ErrorsNameTheirValues) {
    const struct {
        const char *text;
        const char *message;
    } cases[] = {
        {"(-8)^(1/3)", "Fractional Power(0.333333)\nof Negative Number(-8)"},
        {"0^(-1)", "Negative Power of Zero"},
        {"exp(700)", "Argument of EXP is too large(700)\nMaximum allowed is 690.776"},
        {"acos(1.0001)", "ACOS Argument Out of Range"},
        {"asin(2)", "ASIN Argument Out of Range"},
        {"ln(-1)", "Log of negative number (-1)"},
        {"log10(-2)", "Log10 of negative number (-2)"},
        {"recip(0)", "Reciprocal of Zero"},
        {"gamma(0)", "Illegal Function Argument"},
    };
    triangle_problem p;
    for (const auto &c : cases)
        EXPECT_EQ(p.error_of(c.text), c.message) << c.text;
}

// NOT reads a condition as AND and OR do: true (1) where it is not positive.
TEST(EvaluatorScalar, NotIsTrueWhereItsConditionIsNot) {
    triangle_problem p;
    EXPECT_EQ(p.eval("not(1)"), 0);
    EXPECT_EQ(p.eval("not(0)"), 1);
    EXPECT_EQ(p.eval("not(-2)"), 1);
}

TEST(EvaluatorScalar, DivtrapTurnsTheOverflowIntoAnError) {
    triangle_problem p;
    p.data.divtrap = 1;
    // Bound and set up again after the flag is raised, so the evaluator works with the new
    // setting.
    p.ev.bind_data(p.data);
    p.ev.setup(p.elem, p.at, p.mesh);
    EXPECT_EQ(p.error_of("1/0"), "Divide by Zero");
    // The trap leaves 0/0 alone: it is still 0 and raises no error.
    EXPECT_EQ(p.eval("0/0"), 0);
}

TEST(EvaluatorScalar, MinMaxAndIfRecordTheirBranches) {
    triangle_problem p;
    p.ev.history = 0;
    // A tie counts as taking the first argument, which is recorded as 1; taking the second leaves
    // 0, as max(1, 2) shows below.
    EXPECT_EQ(p.eval("min(1, 1)"), 1);
    EXPECT_EQ(p.ev.history, 1);
    p.ev.history = 0;
    EXPECT_EQ(p.eval("max(2, 1)"), 2);
    EXPECT_EQ(p.ev.history, 1);
    p.ev.history = 0;
    EXPECT_EQ(p.eval("max(1, 2)"), 2);
    EXPECT_EQ(p.ev.history, 0);
    // Each IF shifts once; an ELSE sets bit 0 after its value, so an outer ELSE marks the
    // bit its inner IF shifted in.
    p.ev.history = 0;
    EXPECT_EQ(p.eval("if(1, if(1, 6, 7), 5)"), 6);
    EXPECT_EQ(p.ev.history, 0);
    p.ev.history = 0;
    // Traced: the outer and inner IF shift a zero history, the inner ELSE yields 7 and sets bit 0,
    // giving 1; the second IF shifts that to 2 and takes its THEN branch. The value is 7 + 1 = 8.
    EXPECT_EQ(p.eval("if(1, if(0, 6, 7), 5) + if(1, 1, 2)"), 8);
    EXPECT_EQ(p.ev.history, 2);
    p.ev.history = 0;
    // The inner IF takes its THEN branch and leaves 0; the outer ELSE sets bit 0 only afterwards,
    // so the result is 1 and not 2.
    EXPECT_EQ(p.eval("if(0, 5, if(1, 6, 7))"), 6);
    EXPECT_EQ(p.ev.history, 1);
}

TEST(EvaluatorScalar, UnitPulseRisesAndFallsAroundItsEdges) {
    triangle_problem p;
    // UPULSE(t - 1, t - 2) across t
    const struct {
        double t, expected;
    } cases[] = {{0.5, 0}, {1.0, 0.5}, {1.5, 1}, {2.0, 0.5}, {2.5, 0}};
    for (const auto &c : cases) {
        // The expression reads t from the evaluator, so moving its time moves the pulse's
        // arguments: at 1.5 they are 0.5 and -0.5, between the edges, and the pulse is 1.
        p.ev.time = c.t;
        tree_ptr pulse(
            placed(compose(treeops::upulsef, tree_ptr(parse("t - 1")), tree_ptr(parse("t - 2")))
                       .release()));
        EXPECT_NEAR(p.ev.value(pulse.get()), c.expected, 1e-6) << c.t;
    }
}

// SUM(j, low, high, body) with the SUM variable numbered 1.
tree *sum_of(double low, double high, tree *body) {
    tree *s = new tree(treeops::sumop, int16_t(1));
    s->child(1) = new tree(low);
    s->child(2) = new tree(high);
    s->child(3) = body;
    return placed(s);
}

// Carries the same number as the sum built by sum_of; a variable whose number belongs to no
// enclosing sum is an error. Each call makes a new node, since a node belongs to one tree.
tree *sum_variable() {
    return new tree(treeops::sumvar, int16_t(1));
}

TEST(EvaluatorScalar, SumTruncatesItsBoundsAndAnEmptyRangeIsZero) {
    triangle_problem p;
    // Both bounds are cut, not rounded: 1.9 to 3.9 runs from 1 to 3 and gives 6, where rounding
    // would run from 2 to 4 and give 9.
    tree_ptr runs(sum_of(1.9, 3.9, sum_variable()));
    EXPECT_EQ(p.ev.value(runs.get()), 6); // j = 1, 2, 3
    tree_ptr empty(sum_of(3, 2, sum_variable()));
    EXPECT_EQ(p.ev.value(empty.get()), 0);
    tree_ptr squares(sum_of(1, 4, compose(treeops::square, tree_ptr(sum_variable())).release()));
    EXPECT_EQ(p.ev.value(squares.get()), 30);
}

TEST(EvaluatorScalar, SumVariableOutsideItsSumIsAnError) {
    triangle_problem p;
    tree *bad = placed(new tree(treeops::sumvar, int16_t(5)));
    EXPECT_EQ(p.error_of(bad), "Invalid FIT Reference(5).");
}

TEST(EvaluatorScalar, CommonSubexpressionsAreComputedOnce) {
    triangle_problem p;
    tree *def = new tree(treeops::subdef, int16_t(2));
    // At x = 0.5 the definition yields 1.5 and keeps it under number 2; the reference to its right
    // adds the kept 1.5, which makes 3.
    def->child(1) = parse("x + 1");
    tree *sum =
        compose(treeops::addop, tree_ptr(def), tree_ptr(new tree(treeops::subref, int16_t(2))))
            .release();
    tree_ptr t(placed(sum));
    EXPECT_EQ(p.ev.value(t.get()), 3); // x = 0.5
}

// SUM nodes of the notation get their SUM variable number.
tree *numbered_sums(tree *node) {
    if (!node) return node;
    // Nested sums all get number 1, which is harmless only while no case reads the variable.
    if (node->is(treeops::sumop)) node->index = 1;
    for (int i = 1; i <= node->arity && i <= 3; ++i)
        numbered_sums(node->child(i));
    return node;
}

// What evaluating at a point gives: the value, or the error's message.
std::string outcome_at(evaluator &ev, tree *t, double x, double y) {
    try {
        char text[40];
        // Seventeen significant digits tell any two different doubles apart, so comparing the
        // texts is as strict as comparing the values, and errors can be compared the same way.
        snprintf(text, sizeof text, "%.17g", ev.value_at_point(t, x, y));
        return text;
    } catch (const rt_exception &e) {
        return std::string("error: ") + (e.message ? e.message : "");
    }
}

// A shared tree computes each repeated subexpression once per point, from its first
// occurrence: only an occurrence that is evaluated whenever the tree is (not a skipped branch,
// not the summand of an empty SUM) may serve the others. Evaluated point after point on one
// evaluator, so that a value kept from an earlier point would show.
TEST(EvaluatorScalar, SharedTreesEvaluateLikeTheirUnsharedCopies) {
    // In the first case the sum is empty, so its x*y is never computed and the one after it must
    // be. In the second the bound 2*x decides at each point: at (1, 3) two terms give 3 + 3 + 3 =
    // 9, while at (0.2, 5) the bound 0.4 cuts to 0 and only the last x*y counts.
    const char *cases[] = {
        "sum(1, 0, x*y) + x*y",
        "sum(1, 2*x, x*y) + x*y",
        "x*y + sum(1, 2*x, x*y)",
        "sum(1, x*y, 2) + x*y",
        "sum(1, 3, sum(1, x, x*y) + x*y) + x*y",
        "if(x*y > 1, sin(x*y), exp(x*y)) + x*y",
        "if(x > 0.5, x*y, 1) + if(x > 0.5, 2, x*y)",
        "swage(x - 0.5, sin(x*y), x*y) + x*y",
        "x*y + sin(x*y)*exp(x*y) - sqr(x*y)",
    };
    // The first point returns at the end, after others have been evaluated in between.
    const double points[][2] = {{1, 3}, {0.2, 5}, {0.7, 0.1}, {2, 2}, {0, 0}, {1, 3}};
    problemdata data;
    data.dimension = 2;
    evaluator ev;
    ev.bind_data(data);
    for (const char *text : cases) {
        tree_ptr plain(numbered_sums(expr(text)));
        // Sharing rewrites the tree it is given, so it works on a copy and the plain tree stays as
        // the reference.
        tree_ptr shared(trees::copy_tree(plain.get()));
        trees::cse_share(shared.get(), shared.get());
        pvector table;
        trees::cse_define(shared.get(), table);
        for (const auto &p : points)
            EXPECT_EQ(outcome_at(ev, shared.get(), p[0], p[1]),
                      outcome_at(ev, plain.get(), p[0], p[1]))
                << text << " at (" << p[0] << ", " << p[1] << ")";
        table.Release();
    }
}

TEST(EvaluatorScalar, PlaneVectorAsScalarIsItsZComponent) {
    triangle_problem p;
    EXPECT_EQ(p.eval("vector(0, 0, 4)"), 4);
    // With two components there is no z to stand for the vector, so asking for a scalar is an
    // error and not 0.
    tree_ptr two(expr("vector(1, 2)"));
    rt_exception e = exprtest::caught([&] { p.ev.value(two.get()); });
    EXPECT_STREQ(e.message, "A Scalar Value is required.");
}

TEST(EvaluatorScalar, IllegalOperatorNamesTheDescription) {
    triangle_problem p;
    EXPECT_EQ(p.error_of(placed(new tree(treeops::areaint, int16_t(0)))),
              "Expression Evaluator has encountered\nan ILLEGAL OPERATOR (Area Integral)");
    tree *d = placed(compose(treeops::deriv, tree_ptr(new tree(2.0))).release());
    EXPECT_EQ(p.error_of(d),
              std::string("Expression Evaluator has encountered\nan ILLEGAL OPERATOR (") +
                  treeop_description(opcode(treeops::deriv)) + ")");
}

TEST(EvaluatorScalar, RandomDrawsFromTheProblemsGenerator) {
    triangle_problem p;
    p.data.random.seed(17);
    tree_ptr r(expr("random(2)"));
    double first = p.ev.value(r.get());
    // Seeding again with the same number must bring back the same first draw.
    p.data.random.seed(17);
    EXPECT_EQ(p.ev.value(r.get()), first);
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 2);
}

TEST(ScalarOps, FoldingSharesTheEvaluatorsArithmetic) {
    uint8_t warnings = 0;
    int32_t history = 0;
    scalarops::scalarpolicy policy;
    // The state refers to the local warnings, so the division below shows its warning there
    // without an evaluator.
    scalarops::scalarstate state{warnings, history, policy};
    EXPECT_EQ(scalarops::binary(opcode(treeops::divop), 1, 0, state, nullptr), overflow);
    EXPECT_EQ(warnings, scalarops::divide_warning);
    EXPECT_EQ(scalarops::unary(opcode(treeops::fuzzop), std::nan(""), 0, state, nullptr), 0.5);
    EXPECT_EQ(scalarops::unary(opcode(treeops::fuzzop), 0.75, 0, state, nullptr), 0.5);
    EXPECT_TRUE(scalarops::folds_binary(opcode(treeops::powerop)));
    // A random draw must happen at each evaluation; folded into a constant, it would give the same
    // number every time.
    EXPECT_FALSE(scalarops::folds_unary(opcode(treeops::randomf)));
    EXPECT_FALSE(scalarops::folds_binary(opcode(treeops::matrixix)));
}

} // namespace
