/*
 * Pins down, as exact text, what the symbolic simplifier makes of small infix expressions. Most
 * tests hold a table of inputs and expected outputs: a helper parses the text, simplifies it with
 * a fresh context that has no problem bound, prints the result and frees it. Other helpers read
 * back a folded number or the message of a raised script error. The later tests build trees by
 * hand, for cases such as empty slots and shared subexpressions. Ownership passes into the
 * simplifier through tree_ptr and comes back with its result, so the pointer to go on with is the
 * returned one.
 */
#include <cmath>
#include <utility>

#include "baselib/functions/specialfun.h"
#include "expr/trees/modifier.h"
#include "expr/rewriting/treesimp.h"
#include "expr/exprtest.h"
#include "expr/infix.h"

using namespace exprtest;

namespace {

// The simplified form of a parsed expression, shown.
std::string simplified(const char *text, int32_t dimension = 2) {
    (void)dimension;
    modifier context(nullptr, 0, 0);
    uint8_t changed = 0;
    // The result is released from its tree_ptr, so from here the raw tree must be freed by hand
    // once its text is taken.
    tree *t = treesimp::simplify(context, tree_ptr(placed(parse(text))), &changed).release();
    std::string out = show(t);
    trees::destroy_tree(t);
    return out;
}

// Simplifies the text and reads the constant left at the root. A zero may come back as a realzero
// leaf, which is read as 0.0 without looking at its value field.
double folded(const char *text) {
    modifier context(nullptr, 0, 0);
    uint8_t changed = 0;
    tree_ptr t(treesimp::simplify(context, tree_ptr(placed(parse(text))), &changed));
    EXPECT_TRUE(t.get()->is_constant()) << text << " gave " << show(t.get());
    // EXPECT_TRUE records a failure but does not leave the function, so this return keeps the
    // value of a non-constant node from being read. NaN equals nothing, so the caller's comparison
    // fails as well.
    if (!t.get()->is_constant()) return std::nan("");
    return t.get()->is(treeops::realzero) ? 0.0 : t.get()->value;
}

// Gives the message of the script error raised by simplification. An error without a message also
// comes back as an empty string, so the expected text has to be a real message.
std::string simplify_error(const char *text) {
    modifier context(nullptr, 0, 0);
    tree_ptr t(placed(parse(text)));
    // Output is captured around the call so that anything printed along with the error stays out
    // of the test log.
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] {
        uint8_t changed = 0;
        t = treesimp::simplify(context, std::move(t), &changed);
    });
    testing::internal::GetCapturedStdout();
    return e.message ? e.message : "";
}

// One table row. The result is compared character for character with the printed tree, so operand
// order, parentheses and the spelling of operators are all part of the expectation.
struct rewrite {
    const char *input;
    const char *result;
};

void check(const rewrite *rows, size_t n) {
    // Taken before the first row and compared after the last: a leak in any row fails the test
    // once, without telling which row it was.
    uint64_t before = bytes_now();
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(simplified(rows[i].input), rows[i].result) << rows[i].input;
    EXPECT_EQ(bytes_now(), before);
}

TEST(Simplify, SignsPowersAndRoots) {
    // Even functions drop a sign (cos, abs, sqr) and odd ones move it outside (sin, tanh, recip),
    // while exp keeps it inside. sqrt(x^2) must become abs(x), not x: for x = -3 the root of 9 is
    // 3. The complex square follows (a+ib)^2 = (a^2-b^2) + i(2ab).
    const rewrite rows[] = {
        {"-(a-b)", "(b-a)"},
        {"-(-x)", "x"},
        {"-(2*(a-b))", "(2*(b-a))"},
        {"-3", "-3"},
        {"-(0)", "0"},
        {"x^2", "sqr(x)"},
        {"x^0.5", "(x^0.5)"}, // x^0.5 of a negative x fails, its square root warns
        {"x^(-2)", "(x^-2)"}, // 0^(-2) fails, an integer power of 0 would be 1e300
        {"x^2.5", "(x^2.5)"},
        {"x^3", "x^3"},
        {"x^1", "x"},
        {"x^0", "1"},
        {"2^3", "8"},
        {"1^x", "1"},
        {"0^x", "(0^x)"},
        {"sqrt(x^2)", "abs(x)"},
        {"sqrt(x)^2", "sqr(sqrt(x))"}, // the root of -4 is -2 (with a warning), squared 4
        {"sqr(-x)", "sqr(x)"},
        {"sqr(complex(a,b))", "complexval((sqr(a)-sqr(b)),(2*(a*b)))"},
        {"sqr(vector(a,b))", "(sqr(a)+sqr(b))"}, // through the squared length
        {"sin(-x)", "-(sin(x))"},
        {"cos(-x)", "cos(x)"},
        {"abs(-x)", "abs(x)"},
        {"tanh(-x)", "-(tanh(x))"},
        {"recip(-x)", "-(recip(x))"},
        {"exp(-x)", "exp(-(x))"},
        {"integral(-x)", "-(integral(x))"},
        {"integral(zero)", "0"},
    };
    check(rows, std::size(rows));
}

TEST(Simplify, SumsProductsAndQuotients) {
    // Constants are gathered but stay on their side: 2*(3*x) gives (6*x), while (x*3)*2 gives
    // (x*6). A constant divisor turns into a factor, x/4 into x*0.25, and a nested one moves up,
    // 6/(x/3) into 18/x because 6*3 = 18. Cancelling lowers a power by one: a*(b/a^3) leaves
    // b/a^2. The complex product is (a+ib)(c+ip) = (ac-bp) + i(cb+ap), printed in that operand
    // order.
    const rewrite rows[] = {
        {"0*x", "0"},
        {"x*0", "0"},
        {"x*1", "x"},
        {"1*x", "x"},
        {"x*(-1)", "-(x)"},
        {"(-1)*x", "-(x)"},
        {"2*(3*x)", "(6*x)"},
        {"(x*3)*2", "(x*6)"},
        {"x*3", "(x*3)"},
        {"(2*x)*y", "(2*(x*y))"},
        {"x*(2*y)", "(2*(x*y))"},
        {"(-a)*(-b)", "(a*b)"},
        {"(-a)/b", "-((a/b))"},
        {"a*(b/a)", "b"},
        {"a*(b/a^2)", "(b/a)"},
        {"a*(b/a^3)", "(b/sqr(a))"},
        {"(b/a)*c", "((b*c)/a)"},
        {"x^(-2)*y", "((x^-2)*y)"},
        {"(a*b)/b", "a"},
        {"(a*(b*c))/c", "(a*b)"},
        {"x*x", "sqr(x)"},
        {"x*(y+z)", "((x*y)+(x*z))"},
        {"(a-b)*y", "((a*y)-(b*y))"},
        {"6/3", "2"},
        {"x/4", "(x*0.25)"},
        {"x/1", "x"},
        {"0/x", "0"},
        {"a/a", "1"},
        {"x/x", "(x/x)"}, // a coordinate divisor only distributes over sums
        {"(a+b)/x", "((a/x)+(b/x))"},
        {"6/(2*x)", "(3/x)"},
        {"6/(3/x)", "(2*x)"},
        {"6/(x/3)", "(18/x)"},
        {"(-a) + b", "(b-a)"},
        {"a + (-b)", "(a-b)"},
        {"2 + 3", "5"},
        {"0 + x", "x"},
        {"x - 0", "x"},
        {"0 - x", "-(x)"},
        {"(-a) - (-b)", "(b-a)"},
        {"(-a) - b", "-((a+b))"},
        {"a - (-b)", "(a+b)"},
        {"x - x", "0"},
        {"(x - y) - x", "-(y)"},
        {"x - (x - y)", "y"},
        {"vector(a,b,c) + vector(x,y,z)", "vector((a+x),(b+y),(c+z))"},
        {"vector(a,b) - vector(x,y)", "vector((a-x),(b-y))"},
        {"nullvec - vector(a,b,c)", "vector(-(a),-(b),-(c))"},
        {"vector(a,b) + nullvec", "vector(a,b)"},
        {"2*vector(a,b)", "vector((2*a),(2*b))"},
        {"vector(a,b)*vector(x,y)", "tensor(vector((a*x),(a*y),0),vector((b*x),(b*y),0),nullvec)"},
        {"complex(a,b)*complex(c,p)", "complexval(((a*c)-(b*p)),((c*b)+(a*p)))"},
        {"complex(a,b) + complex(c,p)", "complexval((a+c),(b+p))"},
        {"complex(a,b) + x", "complexval((a+x),b)"},
        {"x - complex(a,b)", "complexval((x-a),-(b))"},
        // x (a, -b) / (a^2 + b^2), then distributed over the components
        {"x/complex(a,b)", "complexval(((x*a)/(sqr(a)+sqr(b))),-(((x*b)/(sqr(a)+sqr(b)))))"},
        {"(x*3)/x", "3"},
    };
    check(rows, std::size(rows));
}

TEST(Simplify, RelationsConditionalsAndDerivatives) {
    // Negating both sides of a relation swaps them, so (-a) < (-b) becomes b < a. A nonzero number
    // counts as true, hence or(0, 2) is 1. A conditional with an open condition still collapses
    // when its branches agree up to operand order: a*b and b*a count as equal, and the first form
    // is kept. The derivative of czero stays czero, so the result remains complex.
    const rewrite rows[] = {
        {"3 < 4", "1"},
        {"4 <= 3", "0"},
        {"(-a) < (-b)", "(b<a)"},
        {"or(0, 2)", "1"},
        {"and(1, 0)", "0"},
        {"if(0, a, b)", "b"},
        {"if(2, a, b)", "a"},
        {"if(x > 0, a*b, b*a)", "(a*b)"},
        {"if(x > 0, a, b)", "if((x>0),a,b)"},
        {"dx(x)", "1"},
        {"dy(x)", "0"},
        {"dt(t)", "1"},
        {"dx(3)", "0"},
        {"dx(-u)", "-(dx(u))"},
        {"dx(czero)", "czero"},
        {"dx(complex(u,v))", "complexval(dx(u),dx(v))"},
        {"dx(u)", "dx(u)"},
    };
    check(rows, std::size(rows));
}

TEST(Simplify, FoldedConstants) {
    // The expected values are written as the formulas to be matched to the last bit, for example
    // log10 as a quotient of natural logarithms. ln(0) gives the logarithm of 1e-300 instead of
    // minus infinity. An argument of acos or asin slightly beyond 1 is taken as 1, so
    // acos(1.000005) is 0. atan2 is moved to a positive angle: for (-1, -1), -3π/4 + 2π = 5π/4.
    struct row {
        const char *text;
        double value;
    } rows[] = {
        {"exp(-800)", 0},
        {"exp(1)", std::exp(1.0)},
        {"ln(0)", std::log(1e-300)},
        {"log10(100)", std::log(100.0) / std::log(10.0)},
        {"acos(1.000005)", 0},
        {"asin(-1.000005)", std::asin(-1.0)},
        {"atan2(-1, -1)", std::atan2(-1.0, -1.0) + 2 * M_PI},
        {"upulse(5, -5)", 1},
        {"upulse(-0.05, -10.05)", half_erfc(2)},
        {"uramp(2, -2)", 0.5},
        {"min(2, 3) + max(2, 3)", 5},
        {"mod(7, 3)", 1},
        {"sign(-2)", -1},
        {"ustep(0)", 1},
        {"erf(0.5)", 1 - erfc_fn(0.5)},
        {"sqr(3)", 9},
        {"recip(4)", 0.25},
        {"(-2)^3", -8},
    };
    // EXPECT_EQ on doubles allows no tolerance, so a changed order of floating-point operations in
    // the folding can fail a row.
    for (const row &r : rows)
        EXPECT_EQ(folded(r.text), r.value) << r.text;
}

TEST(Simplify, WhatEvaluationWouldRefuseIsLeftToIt) {
    // a square root or logarithm of a negative, an overflowing exponential, a reciprocal of
    // zero, a fractional power of a negative, a negligible divisor: evaluation warns or
    // fails on these, so folding keeps the node rather than inventing a value
    const rewrite rows[] = {
        {"sqrt(-4)", "sqrt(-4)"},
        {"ln(-1)", "log(-1)"},
        {"log10(-1)", "log10(-1)"},
        {"exp(800)", "exp(800)"},
        {"recip(0)", "recip(0)"},
        {"(-8)^(1/3)", "(-8^0.33333333333333331)"},
        {"1/1e-310", "(1/9.9999999999999694e-311)"},
        {"1/zero", "(1/0)"},
        {"x/1e-310", "(x/9.9999999999999694e-311)"},
        {"0^(-1)", "(0^-1)"},
    };
    // Operands still fold under a node that is kept: in (-8)^(1/3) the exponent becomes 0.333…,
    // but the power stays. The odd digits of 1e-310 come from its being a subnormal double, which
    // has fewer significant bits.
    check(rows, std::size(rows));
    // A zero base folds when the exponent is 0 or 2; with exponent -1, in the table above, the
    // power is kept.
    EXPECT_EQ(folded("0^0"), 1);
    EXPECT_EQ(folded("0^2"), 0);
}

TEST(Simplify, ScriptErrors) {
    // Together with acos(1.000005), which folds to 0, this puts the limit of the tolerated
    // overshoot between 1.000005 and 1.0001.
    EXPECT_EQ(simplify_error("acos(1.0001)"), "ACOS Argument Out of Range");
    EXPECT_EQ(simplify_error("asin(-2)"), "ASIN Argument Out of Range");
    // The numerator matters: x over an exact zero raises the error, while 1/zero in the preceding
    // test stays a quotient. A tiny but nonzero divisor such as 1e-310 raises nothing.
    EXPECT_EQ(simplify_error("x/0"), "DIVIDE BY ZERO!");
    EXPECT_EQ(simplify_error("x/zero"), "DIVIDE BY ZERO!");
    EXPECT_EQ(simplify_error("vector(a,b) + vector(a,b,c)"), "Incompatible vector dimensions");

    // a quotient whose divisor slot is empty gets a zero there, and that zero divides
    modifier context(nullptr, 0, 0);
    tree_ptr t(placed(compose(treeops::divop, tree_ptr(parse("x")), nullptr).release()));
    testing::internal::CaptureStdout();
    rt_exception e = caught([&] {
        uint8_t changed = 0;
        t = treesimp::simplify(context, std::move(t), &changed);
    });
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(e.message, "DIVIDE BY ZERO!");
}

TEST(Simplify, EmptySlotsCountAsZero) {
    modifier context(nullptr, 0, 0);
    uint8_t changed = 0;
    // The second factor is null, not a zero leaf, and the product must still come out as 0.
    tree_ptr t(treesimp::simplify(context, compose(treeops::mulop, tree_ptr(parse("x")), nullptr),
                                  &changed)
                   .release());
    EXPECT_EQ(show(t.get()), "0");
    // The first two slots hold 1 and 5 and the third a zero; the node must collapse to 0, not to
    // some combination of the two numbers.
    tree_ptr sum(new tree(treeops::sumop, int16_t(0)));
    sum.get()->child(1) = parse("1");
    sum.get()->child(2) = parse("5");
    sum.get()->child(3) = parse("zero");
    sum = treesimp::simplify(context, std::move(sum), &changed);
    EXPECT_EQ(show(sum.get()), "0");
}

TEST(Simplify, ChangeFlagIsSetAndNeverCleared) {
    modifier context(nullptr, 0, 0);
    uint8_t changed = 0;
    // Already in final form: the constant stays on the right of x, so there is nothing to rewrite
    // and the flag remains 0.
    tree_ptr plain(parse("(x*3) + sin(y)"));
    plain = treesimp::simplify(context, std::move(plain), &changed);
    EXPECT_EQ(changed, 0);
    tree_ptr folds(parse("x*(2*3)"));
    folds = treesimp::simplify(context, std::move(folds), &changed);
    EXPECT_EQ(changed, 1);
    // This tree left the flag at 0 the first time, so the 1 read now is left over from the folding
    // of 2*3. A caller who wants to know about a single call must zero the flag before it.
    plain = treesimp::simplify(context, std::move(plain), &changed);
    EXPECT_EQ(changed, 1);
    // An empty tree is accepted and comes back empty.
    EXPECT_EQ(treesimp::simplify(context, nullptr, &changed).release(), nullptr);
}

TEST(Simplify, SharedSubexpressions) {
    modifier context(nullptr, 0, 0);
    uint8_t changed = 0;
    // a reference to a constant becomes the constant; x - (ref to x) is 0; x/(ref to x) is 1
    tree_ptr target(parse("x*y"));
    tree_ptr diff(compose(treeops::subop, std::move(target),
                          tree_ptr(new tree(treeops::subref, int16_t(1)))));
    // The same node now hangs under both the difference and the reference. The difference owns it;
    // if the reference freed its target too, x*y would be freed twice.
    diff.get()->child(2)->child(1) = diff.get()->child(1); // the reference to the operand
    diff = treesimp::simplify(context, std::move(diff), &changed);
    EXPECT_EQ(show(diff.get()), "0");

    // A definition whose body is a constant disappears, leaving the bare number.
    tree_ptr def(new tree(treeops::subdef, int16_t(1)));
    def.get()->child(1) = parse("2.5");
    def = treesimp::simplify(context, std::move(def), &changed);
    EXPECT_EQ(show(def.get()), "2.5");

    tree_ptr a(parse("a")), b(parse("a"));
    // The definition sits in the tree as the left operand and the reference, with the same index
    // 4, points back to it. Both sides therefore stand for the same x*y, and "less or equal" is 1
    // whatever x and y are.
    tree *d1 = new tree(treeops::subdef, int16_t(4));
    d1->child(1) = parse("x*y");
    tree *r1 = new tree(treeops::subref, int16_t(4));
    r1->child(1) = d1;
    tree_ptr rel(compose(treeops::leqop, tree_ptr(d1), tree_ptr(r1)));
    rel = treesimp::simplify(context, std::move(rel), &changed);
    EXPECT_EQ(show(rel.get()), "1");
}

TEST(Simplify, CurlOfAScalarNeedsTwoDimensions) {
    modifier context(nullptr, 0, 0);
    uint8_t changed = 0;
    tree_ptr t(placed(parse("curl(u)")));
    t = treesimp::simplify(context, std::move(t), &changed);
    // (0, 0, u) in 2D, whose curl is (dy(u), -dx(u), 0)
    EXPECT_EQ(show(t.get()), "vector(dy(u),-(dx(u)),0)");
}

} // namespace
