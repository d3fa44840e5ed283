/*
 * Checks symbolic differentiation of expression trees in two ways: fixture tests compare the
 * printed derivative with an expected text, and property tests compare its value with a central
 * finite difference. The selector picks what to differentiate by: 1 and 2 are x and y, 4 is t, and
 * a negative number -n is variable n, whose derivative carries a basis leaf printed as beta. A
 * tree is classified before it is differentiated in most paths, and differ takes over the tree it
 * is given, so callers that still need theirs pass a copy. Failures are raised as exceptions, and
 * several tests also look at what remains after one.
 */
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/treeclas.h"
#include "expr/rewriting/treedif.h"
#include "expr/rewriting/treesimp.h"
#include "expr/trees/treesurgery.h"
#include "expr/problemfixture.h"

using exprtest::caught;
using exprtest::placed;

namespace {

class Differ : public exprtest::problem_fixture {
protected:
    // The problem facts differentiation reads, beyond those of the parameter fixture.
    void SetUp() override {
        problem_fixture::SetUp();
        // The number 3 is arbitrary but must match the index that JacobiansOfVariableLeaves
        // expects on the basis leaf. The flags are indexed by variable number, so eight entries
        // cover variables up to 7, and they start false so that a test switches on just the one it
        // needs.
        problem.basis = 3;
        problem.global_flags.assign(8, false);
    }

    // The derivative of a parsed, RHS-classified expression, shown in the infix notation.
    std::string derivative(const char *text, int32_t selector) {
        modifier context(pde(), 0, 0);
        // The raw pointer serves only until classification is done; wrapping it in a tree_ptr for
        // differ then hands over ownership, so t must not be used afterwards.
        tree *t = placed(parse(text));
        treeclas::classify_rhs(context, t);
        tree_ptr r(treedif::differ(context, tree_ptr(t), selector));
        return show(r.get());
    }
    // For trees that are built by hand. The caller gives up t, which is consumed by differ just as
    // in the text overload.
    std::string derivative(tree *t, int32_t selector) {
        modifier context(pde(), 0, 0);
        placed(t);
        treeclas::classify_rhs(context, t);
        tree_ptr r(treedif::differ(context, tree_ptr(t), selector));
        return show(r.get());
    }
    // Consumes t and returns the message of the error that differentiating it raises, or an empty
    // string when the message is null. The tree is not classified here, unlike in derivative.
    std::string error_of(tree *t, int32_t selector) {
        modifier context(pde(), 0, 0);
        placed(t);
        rt_exception e = caught([&] {
            // The assignment and destroy_tree are reached only if differ succeeds, and then free
            // its result. If it throws, the temporary tree_ptr has already taken the input, so the
            // test has nothing left to free.
            trees::destroy_tree(t = treedif::differ(context, tree_ptr(t), selector).release());
        });
        return e.message ? e.message : "";
    }
};

tree *leaf(treeops op, int16_t index, int slot1 = 0) {
    tree *t = new tree(op, index);
    t->slot(1) = static_cast<uint8_t>(slot1);
    return t;
}

TEST_F(Differ, CoordinatesAndProducts) {
    EXPECT_EQ(derivative("x*y", 1), "y");
    EXPECT_EQ(derivative("x*y", 2), "x");
    // A coordinate other than the selected one counts as a constant, and selector 0 below gives
    // zero for the whole product.
    EXPECT_EQ(derivative("x", 2), "0");
    EXPECT_EQ(derivative("t", 4), "1");
    EXPECT_EQ(derivative("x*y", 0), "0");
    // The product rule gives u*1 + u_x*x, and the factor 1 is dropped from the printed result.
    EXPECT_EQ(derivative("u*x", 1), "(u+(u_x*x))");
}

TEST_F(Differ, JacobiansOfVariableLeaves) {
    modifier context(pde(), 0, 0);
    tree_ptr sq(treedif::differ(context, tree_ptr(placed(parse("sqr(u)"))), -1));
    EXPECT_EQ(show(sq.get()), "(2*(u*beta))");
    ASSERT_TRUE(sq.get()->child(2)->child(2)->is(treeops::febasis));
    EXPECT_EQ(sq.get()->child(2)->child(2)->index, 3); // the problem's basis selector
    // u is variable 1, so by variable 2 it is a constant and no basis leaf appears.
    EXPECT_EQ(derivative("sqr(u)", -2), "0");

    // A vardot leaf gives the basis leaf times a separate weight leaf, dotwate. A jump leaf
    // likewise gets a jump1 factor, which must keep the variable's index.
    EXPECT_EQ(derivative(leaf(treeops::vardot, 1), -1), "(beta*dotwate)");
    tree_ptr jump(treedif::differ(context, tree_ptr(leaf(treeops::jump, 1)), -1));
    EXPECT_EQ(show(jump.get()), "(beta*jump1)");
    EXPECT_EQ(jump.get()->child(2)->index, 1);

    // The Jacobian of u_x is a single basis leaf whose first slot repeats the direction 1, not a
    // derivative node wrapped around a basis leaf.
    tree_ptr ux(treedif::differ(context, tree_ptr(placed(parse("u_x"))), -1));
    ASSERT_TRUE(ux.get()->is(treeops::febasis));
    EXPECT_EQ(ux.get()->slot(1), 1);

    // dt(u) as written becomes a time-differentiated leaf; as a vardot leaf its Jacobian
    // carries the time-derivative weight.
    tree_ptr dt(treedif::differ_tree(context, tree_ptr(placed(parse("dt(u)")))));
    EXPECT_EQ(show(dt.get()), "u_t");
}

TEST_F(Differ, JacobianOfADiffusionTerm) {
    // -div(k grad u) in 2D with k = 3 (parameters are substituted before differentiation),
    // its derivatives expanded: the Jacobian keeps the directions on the basis leaf
    modifier context(pde(), 0, 0);
    tree *t = treedif::differ_tree(context, tree_ptr(placed(parse("-(dx(3*dx(u)) + dy(3*dy(u)))"))))
                  .release();
    EXPECT_EQ(show(t), "-(((3*u_xx)+(3*u_yy)))");
    // Classification comes after the expansion, since differ_tree has put new leaves such as u_xx
    // in place of the derivative nodes.
    treeclas::classify_rhs(context, t);
    tree_ptr j(treedif::differ(context, tree_ptr(t), -1));
    EXPECT_EQ(show(j.get()), "-(((3*beta_xx)+(3*beta_yy)))");
    // the flux of the weak form, k times the gradient component
    EXPECT_EQ(derivative("3*u_x", -1), "(3*beta_x)");
    // Both factors depend on u: sqr(u) times beta_x from the gradient, plus 2*u*beta times u_x
    // from the square.
    EXPECT_EQ(derivative("sqr(u)*u_x", -1), "((sqr(u)*beta_x)+(2*((u*beta)*u_x)))");
}

TEST_F(Differ, VectorsByComponent) {
    // Components are differentiated one by one: x*y by x gives y, and y by x gives 0, which stays
    // in place so that the vector keeps its length.
    EXPECT_EQ(derivative("vector(x*y, y)", 1), "vector(y,0)");
    EXPECT_EQ(derivative("vector(u, 2)", -1), "vector(beta,0)");
    // The dot product is x*y + y*x, so by y each product leaves x.
    EXPECT_EQ(derivative("dot(vector(x, y), vector(y, x))", 2), "(x+x)");
}

TEST_F(Differ, GlobalVariables) {
    // Marks v, variable 2, as global. Its derivative by x then vanishes, while the one by t
    // survives as a leaf with direction 4 recorded. By the variable itself the result is plain 1
    // with no basis leaf, so 3*v gives 3 and not 3*beta.
    problem.global_flags[2] = true;
    EXPECT_EQ(derivative("v", 1), "0");
    modifier context(pde(), 0, 0);
    tree_ptr dt(treedif::differ(context, tree_ptr(placed(parse("v"))), 4));
    EXPECT_EQ(dt.get()->slot(1), 4);
    EXPECT_EQ(derivative("3*v", -2), "3");
}

TEST_F(Differ, PowerRuleAndItsLogarithmTerm) {
    declare_letters();
    // x^a with a constant exponent: no logarithm
    EXPECT_EQ(derivative("x^a", 1), "(a*(x^(a-1)))");
    // 2^u by u and by x
    EXPECT_EQ(derivative("2^u", -1), "(0.69314718055994529*((2^u)*beta))");
    // The constant in front is ln 2. By x the chain rule supplies u_x where the Jacobian has beta.
    EXPECT_EQ(derivative("2^u", 1), "(0.69314718055994529*((2^u)*u_x))");
    // u^1.5 lowers the power instead of dividing by u
    EXPECT_EQ(derivative("u^1.5", -1), "(1.5*((u^0.5)*beta))");
    // The product rule gives sqr(x)*1 + (2*x)*x, and the second product is gathered into 2*sqr(x).
    EXPECT_EQ(derivative("sqr(x)*x", 1), "(sqr(x)+(2*sqr(x)))");
}

TEST_F(Differ, RecordedDirectionsAndTheirLimit) {
    // Directions are appended in the order they are taken, so x after u_xy prints as u_xyx. Three
    // fit on a leaf, which is why a further x on u_xyz is refused.
    EXPECT_EQ(derivative("u_xy", 1), "u_xyx");
    std::string message = error_of(parse("u_xyz"), 1);
    EXPECT_NE(message.find("TOO MANY DERIVATIVES"), std::string::npos) << message;
    tree_ptr twice(leaf(treeops::tableval, 1));
    treedif::add_derivative(twice.get(), -2);
    // A derivative by a variable has a place of its own, slot 4, holding the variable number
    // without its sign. There is room for one, so adding variable 3 after variable 2 fails.
    EXPECT_EQ(twice.get()->slot(4), 2);
    message = caught([&] { treedif::add_derivative(twice.get(), -3); }).message;
    EXPECT_NE(message.find("TOO MANY DERIVATIVES"), std::string::npos);
    // A basis leaf is itself the result of differentiating by a variable, and doing so a second
    // time is an error.
    EXPECT_NE(error_of(leaf(treeops::febasis, 1), -1).find("BASIS.U"), std::string::npos);
}

// An EVAL or SUM whose operand cannot be differentiated fails with the operand's error, and
// the copies of its other operands go with it (the sanitizer build finds what is kept).
TEST_F(Differ, AFailingOperandOfEvalOrSumLosesNothing) {
    tree *eval =
        compose(treeops::evalop, tree_ptr(parse("u_xyz")), tree_ptr(parse("x + y"))).release();
    EXPECT_NE(error_of(eval, 1).find("TOO MANY DERIVATIVES"), std::string::npos);
    tree *sum = compose(treeops::sumop, tree_ptr(parse("1")), tree_ptr(parse("3"))).release();
    trees::set_op(sum, treeops::sumop);
    // compose was given two operands; the third is attached by hand, and the arity must be raised
    // with it or the node would not count it.
    sum->arity = 3;
    sum->child(3) = parse("u_xyz");
    EXPECT_NE(error_of(sum, 1).find("TOO MANY DERIVATIVES"), std::string::npos);
}

TEST_F(Differ, ErrorTextsAndTheTreeLeftAfterThem) {
    EXPECT_EQ(error_of(parse("random(x)"), 1), "Can't Differentiate This Function");
    EXPECT_EQ(error_of(parse("x < y"), 1), "Can't Differentiate This Function");
    EXPECT_EQ(error_of(leaf(treeops::dotwate, 0), 1), "Can't Differentiate This Function");
    EXPECT_EQ(error_of(leaf(treeops::valop, 1), 1),
              "VAL cannot be differentiated.\nUse EVAL or embed the derivative in the VAL "
              "argument.");
    declare_letters();
    // A parameter that is still a leaf at this point is an error, not a constant: values have to
    // be substituted before differentiation.
    EXPECT_EQ(error_of(parse("a"), 1),
              std::string("Expression Evaluator has encountered\nan ILLEGAL OPERATOR (") +
                  treeop_description(opcode(treeops::param)) + ")");

    // In place, an error leaves the slot as it was and leaks nothing.
    modifier context(pde(), 0, 0);
    // The sum mixes operands that have a derivative with one that has none, so the error arises
    // inside a larger tree and not at its root.
    tree *slot = placed(parse("sin(x) + x*random(y)"));
    const std::string before = show(slot);
    // The count is read once the tree and its text exist, so a difference afterwards can come only
    // from the failed call.
    const uint64_t bytes = exprtest::bytes_now();
    caught([&] { treedif::differ_in_place(context, slot, 1); });
    EXPECT_EQ(show(slot), before);
    EXPECT_EQ(exprtest::bytes_now(), bytes);
    trees::destroy_tree(slot);
    slot = placed(parse("x*y"));
    // On success the slot holds the derivative, and the test frees that one; the original x*y is
    // no longer reachable through it.
    treedif::differ_in_place(context, slot, 2);
    EXPECT_EQ(show(slot), "x");
    trees::destroy_tree(slot);
}

TEST_F(Differ, PiecewiseAndUndefinedVariants) {
    // Step-like functions are flat between their jumps, and the jumps themselves are ignored, so
    // the sum has derivative 0.
    EXPECT_EQ(derivative("sign(x) + ustep(x) + not(x)", 1), "0");
    tree *fuzz = compose(treeops::fuzzop, tree_ptr(parse("x"))).release();
    // The index selects the variant of fuzzop. Variant 2 has derivative 0, while variant 1 below
    // has a smooth one, cut off to 0 where the argument reaches 5 in size.
    fuzz->index = 2;
    EXPECT_EQ(derivative(fuzz, 1), "0");
    tree *fuzz1 = compose(treeops::fuzzop, tree_ptr(parse("x"))).release();
    fuzz1->index = 1;
    EXPECT_EQ(derivative(fuzz1, 1), "if((abs(x)<5),(1/(1+sqr((3.0086423199999999*x)))),0)");
    // gamma has no rule of its own for an argument that varies, but a constant argument gives 0
    // before that matters.
    EXPECT_EQ(derivative("gamma(2)", 1), "0");
    EXPECT_EQ(error_of(parse("gamma(u)"), -1), "Can't Differentiate This Function");
}

TEST_F(Differ, DerivativeNodesExpandInTheirOrder) {
    modifier context(pde(), 0, 0);
    // The inner node goes first: dy(u*x) is u_y*x, and dx of that is u_y + u_yx*x. The leaf reads
    // yx and not xy because it records the order in which the directions were applied.
    tree_ptr t(treedif::differ_tree(context, tree_ptr(placed(parse("1 + dx(dy(u*x))")))));
    EXPECT_EQ(show(t.get()), "(1+(u_y+(u_yx*x)))");
    // a derivative over a function argument stays for the call to resolve
    tree_ptr arg(
        treedif::differ_tree(
            context, tree_ptr(placed(
                         compose(treeops::deriv, tree_ptr(new tree(treeops::fargop, int16_t(17))))
                             .release())))
            .release());
    EXPECT_TRUE(arg.get()->is(treeops::deriv));
}

TEST_F(Differ, TablesChainThroughTheirArguments) {
    // The table list is given the record and the test never deletes it; the number returned by add
    // is what a tableval leaf carries as its index.
    tablerec *record = new exprtest::fake_table;
    record->axes[0] = 1; // x
    record->axes[1] = 5; // variable 1
    const int32_t n = table.table_list.add(record);
    modifier context(pde(), 0, 0);
    tree_ptr dx(
        treedif::differ(context, tree_ptr(placed(new tree(treeops::tableval, int16_t(n)))), 1)
            .release());
    ASSERT_TRUE(dx.get()->is(treeops::tableval));
    // On a table leaf the slot names the argument's position, not the coordinate. x is the first
    // argument, so slot 1 is 1; u is the second, so the next case expects 2, multiplied by the
    // basis leaf from the chain rule.
    EXPECT_EQ(dx.get()->slot(1), 1);
    tree_ptr du(
        treedif::differ(context, tree_ptr(placed(new tree(treeops::tableval, int16_t(n)))), -1)
            .release());
    ASSERT_TRUE(du.get()->is(treeops::mulop)) << show(du.get());
    EXPECT_EQ(du.get()->child(1)->slot(1), 2);
    EXPECT_TRUE(du.get()->child(2)->is(treeops::febasis));
    tree *second = placed(new tree(treeops::tableval, int16_t(n)));
    // With both slots set to 1 the leaf already stands for a second derivative by its first
    // argument, and one more by x gives exactly zero.
    second->slot(1) = 1;
    second->slot(2) = 1;
    tree_ptr zero(treedif::differ(context, tree_ptr(second), 1));
    EXPECT_TRUE(zero.get()->is(treeops::realzero));
}

TEST_F(Differ, GradientAndHessian) {
    modifier context(pde(), 0, 0);
    tree_ptr f(placed(parse("x*x*y")));
    tree_ptr g(treedif::gradient3(context, f.get()));
    // By x the product rule leaves two equal terms, x*y + x*y, which are not merged; by y the
    // result is sqr(x), and by z it is 0.
    EXPECT_EQ(show(g.get()), "vector(((x*y)+(x*y)),sqr(x),0)");
    EXPECT_EQ(g.get()->value_class, Vector);
    tree_ptr h(treedif::hessian3(context, g.get()));
    EXPECT_EQ(show(h.get()), "vector((y+y),(x+x),0)");
}

TEST_F(Differ, GlobalRecordsAndIntegrals) {
    // The definitions are found by the index of the global leaf: index 1 refers to u*u and index 2
    // to x*t.
    problem.fits[1] = placed(parse("u*u"));
    problem.fits[2] = placed(parse("x*t"));
    modifier context(pde(), 4, 0);
    // VAL by a variable: the derivative of its definition goes to its record
    tree_ptr val(treedif::differ(context, tree_ptr(placed(leaf(treeops::valop, 1))), -1));
    // The leaf stays a VAL and notes variable 1 in slot 4, while the derivative of u*u is stored
    // apart. The 4 passed to the context returns as stored_at[1].
    EXPECT_EQ(val.get()->slot(4), 1);
    ASSERT_NE(problem.fit_code.stored, nullptr);
    EXPECT_EQ(show(problem.fit_code.stored), "((u*beta)+(beta*u))");
    EXPECT_EQ(problem.fit_code.stored_at[0], 1);
    EXPECT_EQ(problem.fit_code.stored_at[1], 4);
    EXPECT_EQ(problem.fit_code.stored_at[2], 1);
    // integrals only under the problem's flag
    EXPECT_EQ(derivative(leaf(treeops::volint, 1), -1), "0");
    problem.fit_code.integrals = true;
    EXPECT_EQ(derivative(leaf(treeops::volint, 1), -1), "integral(((u*beta)+(beta*u)))");
    EXPECT_EQ(derivative(leaf(treeops::surfint, 1), -1), "bintegral(((u*beta)+(beta*u)))");
    // A second condition on its own: integrals is still true here, yet the derivative is zero
    // again once applies is false.
    problem.fit_code.applies = false;
    EXPECT_EQ(derivative(leaf(treeops::volint, 1), -1), "0");
    // a time integral by t is its integrand
    EXPECT_EQ(derivative(leaf(treeops::timeint, 2), 4), "(x*t)");
    EXPECT_EQ(derivative(leaf(treeops::timeint, 2), 1), "0");
}

// ---- property: every rule agrees with a finite difference --------------------------------

struct bare_problem {
    problemdata data;
    evaluator ev;
    bare_problem() {
        data.dimension = 2;
        data.time = 0.5;
        ev.bind_data(data);
    }
    double at(tree *t, double x, double y) { return ev.value_at_point(t, x, y); }
};

// For operators that keep a number such as a power or an order in index, which is filled in after
// the operand has been parsed.
tree *with_index(treeops op, int16_t index, const char *operand) {
    tree *t = compose(op, tree_ptr(parse(operand))).release();
    t->index = index;
    return t;
}

tree *parsed(const char *text) {
    return parse(text);
}

// A named expression with a factory in place of a tree: the test consumes and rewrites what it
// gets, so it needs a fresh tree for each selector.
struct property_case {
    std::string name;
    std::function<tree *()> make;
};

// Smooth inner functions of x and y on [0.2, 0.8]^2 that keep every operand in its domain.
#define G "(0.3 + 0.4*x*y + 0.1*sin(y))"
// Over that square G stays between about 0.33 and 0.63 and H between about 0.43 and 0.74. Both are
// positive for ln, sqrt and powers, and below 1 for asin and acos. They are macros so that they
// join the neighbouring string literals.
#define H "(0.5 + 0.3*x - 0.2*y*y)"

std::vector<property_case> property_cases() {
    std::vector<property_case> cases;
    // The inner lambda keeps just the pointer, which is enough because the texts are string
    // literals. Parsing waits until make is called.
    auto text = [&](const char *e) { cases.push_back({e, [e] { return parsed(e); }}); };
    for (const char *e : {"-(" G ")",
                          "sqr(" G ")",
                          "sqrt(" G ")",
                          "abs(" G "-0.5)",
                          "asin(" G ")",
                          "acos(" G ")",
                          "atan(" G ")",
                          "cos(" G ")",
                          "cosh(" G ")",
                          "sin(" G ")",
                          "sinh(" G ")",
                          "tan(" G ")",
                          "tanh(" G ")",
                          "erf(" G ")",
                          "erfc(" G ")",
                          "exp(" G ")",
                          "ln(" G ")",
                          "log10(" G ")",
                          "recip(" G ")",
                          G "+" H,
                          G "-" H,
                          G "*" H,
                          G "/" H,
                          "mod(" G "+ 3, 0.7)",
                          G "^" H,
                          G "^1.5",
                          "2^" G,
                          G "^(x*y)",
                          "atan2(" G "," H ")",
                          "atan2(-(" G ")," H ")",
                          "min(" G ",0.5*" H ")",
                          "max(" G ",0.5*" H ")",
                          "uramp(" G "," H ")",
                          "uramp(" G ",-" H ")",
                          "uramp(-" G "," H ")",
                          "if(x > 0.5*y," G "," H ")",
                          "swage(" G "," H ",0.3*(x-y))",
                          "length(vector(" G "," H "))",
                          "dot(vector(" G "," H "), vector(" H ", x))",
                          "real(complex(" G "," H "))",
                          "imag(complex(" G "," H "))",
                          "carg(complex(" G "," H "))",
                          "cabs(complex(" G "," H "))",
                          "x*y*t + t"})
        text(e);
    // The operand 4*G runs from about 1.3 to 2.6, away from 0, where besy and besk have no finite
    // value. The lambdas capture by value because the loop variables are gone when make runs.
    for (treeops op : {treeops::besjop, treeops::besyop, treeops::besiop, treeops::beskop})
        for (int16_t n = 0; n <= 2; ++n)
            cases.push_back({std::string(treeop_name(opcode(op))) + std::to_string(n),
                             [op, n] { return with_index(op, n, "4*" G); }});
    // Covers the exponents where the lowered power is a special case, 0, 1 and 2, besides larger
    // and negative ones. G is never 0, so the power -2 has a value.
    for (int16_t n : {0, 1, 2, 3, 4, -2})
        cases.push_back(
            {"intpower " + std::to_string(n), [n] { return with_index(treeops::intpower, n, G); }});
    for (int16_t n : {0, 1})
        cases.push_back({"fuzz " + std::to_string(n),
                         [n] { return with_index(treeops::fuzzop, n, "0.5*" G); }});
    // vector and complex operators, read through a component or a part
    for (const char *e : {"xcomp(cross(vector(" G "," H ",x*y), vector(" H ",x," G ")))",
                          "ycomp(cross(vector(" G "," H ",x*y), vector(" H ",x," G ")))",
                          "zcomp(cross(vector(" G "," H ",x*y), vector(" H ",x," G ")))",
                          "real(conj(complex(" G "," H ")))", "imag(conj(complex(" G "," H ")))",
                          "real(csqrt(complex(" G "," H ")))", "imag(csqrt(complex(" G "," H ")))"})
        text(e);
    cases.push_back({"vlength2", [] {
                         return compose(treeops::vlength2,
                                        tree_ptr(parsed("vector(" G "," H ", x)")))
                             .release();
                     }});
    cases.push_back(
        {"cabs2", [] {
             return compose(treeops::cabs2, tree_ptr(parsed(G)), tree_ptr(parsed(H))).release();
         }});
    for (treeops part : {treeops::realpart, treeops::imagpart})
        cases.push_back({std::string("cexp2 ") + treeop_name(opcode(part)), [part] {
                             return compose(part, compose(treeops::cexpf2, tree_ptr(parsed(G)),
                                                          tree_ptr(parsed(H))))
                                 .release();
                         }});
    cases.push_back({"passive", [] { return with_index(treeops::passive, 0, G); }});
    cases.push_back({"rampif", [] {
                         tree *t = parsed("swage(" G "," H ",0.3*(x-y))");
                         // The tree is parsed as a swage for its three operands, then only its
                         // operator is exchanged.
                         trees::set_op(t, treeops::rampif);
                         return t;
                     }});
    return cases;
}

TEST(DifferProperty, EveryRuleMatchesAFiniteDifference) {
    bare_problem p;
    // A fixed seed makes failures repeatable. The points are drawn in sequence, so a new or moved
    // case shifts those of the cases after it. That matters for functions with a kink or jump in
    // the square: abs(G-0.5) and mod(G+3, 0.7) both have one at G = 0.5, since 3.5 is 5*0.7.
    std::mt19937 random(20261212);
    std::uniform_real_distribution<double> coordinate(0.2, 0.8);
    modifier context(nullptr, 0, 0);
    // The central difference has an error of order h*h, about 1e-10, and rounding adds about
    // 1e-11, both far below the tolerance of 1e-6.
    const double h = 1e-5;
    for (const property_case &c : property_cases()) {
        for (int32_t selector : {1, 2}) {
            tree_ptr f(placed(c.make()));
            treeclas::classify_rhs(context, f.get());
            treeclas::classify_value(context, f.get(), 0);
            // differ consumes its argument, so it gets a copy; f is still needed for the finite
            // difference.
            tree_ptr df(treedif::differ(context, trees::copy_tree(f.get()), selector));
            treeclas::classify_value(context, df.get(), 0);
            // the function in the simplified form the derivative is evaluated in
            uint8_t changed = 0;
            treesimp::simplify_in_place(context, f, &changed);
            // Simplifying may have replaced nodes, so the value classes are worked out again
            // before evaluation.
            treeclas::classify_value(context, f.get(), 0);
            for (int i = 0; i < 5; ++i) {
                const double x = coordinate(random), y = coordinate(random);
                const double dx = selector == 1 ? h : 0, dy = selector == 2 ? h : 0;
                const double fd =
                    (p.at(f.get(), x + dx, y + dy) - p.at(f.get(), x - dx, y - dy)) / (2 * h);
                const double symbolic = p.at(df.get(), x, y);
                // The tolerance is absolute near zero and relative for large slopes: at a
                // difference of 100 it is about 1e-4.
                EXPECT_NEAR(symbolic, fd, 1e-6 * (1 + std::fabs(fd)))
                    << c.name << " by " << selector << " at (" << x << ", " << y
                    << "): " << show(df.get());
            }
        }
    }
}

// Jacobians: F(u) by u, with u and the basis leaf replaced by numbers.
tree *at_value(tree *t, double u) {
    // Rewrites the tree in place and returns the same pointer, so the caller keeps ownership.
    // Variable leaves are replaced whatever their index, and the basis leaf is left to
    // basis_constants.
    if (!t) return t;
    if (t->is(treeops::varble)) {
        trees::make_constant(t, u);
        return t;
    }
    for (int i = 1; i <= t->arity && i <= 3; ++i)
        at_value(t->child(i), u);
    return t;
}

TEST(DifferProperty, JacobiansMatchAFiniteDifferenceInTheVariable) {
    bare_problem p;
    modifier context(nullptr, 0, 0);
    const double h = 1e-5;
    for (const char *e :
         {"sqr(u)*x", "u^1.5", "2^u", "u^u", "sin(u*y)/(1+u)", "exp(-u)*ln(u)", "sqrt(u + x)",
          "atan2(u, x)", "if(u > 0.5, u*u, 3*u)", "uramp(u - 0.2, 0.1 - u)"}) {
        tree_ptr f(placed(parse(e)));
        treeclas::classify_rhs(context, f.get());
        tree_ptr j(treedif::differ(context, trees::copy_tree(f.get()), -1));
        // The values lie on both sides of 0.5, so the conditional is tested in each branch: 0.35
        // takes 3*u with slope 3, and 0.7 takes u*u with slope 1.4.
        for (double u : {0.35, 0.7, 1.3}) {
            // Copies are taken for each u because at_value overwrites the variable leaves for
            // good.
            tree_ptr jv(at_value(trees::copy_tree(j.get()).release(), u));
            // The Jacobian equals dF/du only when the basis leaf counts as 1, and it must be a
            // number before the tree can be evaluated.
            trees::basis_constants(jv.get());
            tree_ptr plus(at_value(trees::copy_tree(f.get()).release(), u + h));
            tree_ptr minus(at_value(trees::copy_tree(f.get()).release(), u - h));
            const double fd = (p.at(plus.get(), 0.4, 0.6) - p.at(minus.get(), 0.4, 0.6)) / (2 * h);
            EXPECT_NEAR(p.at(jv.get(), 0.4, 0.6), fd, 1e-6 * (1 + std::fabs(fd)))
                << e << " at u = " << u << ": " << show(j.get());
        }
    }
    // at u = 0 the lowered power has a value
    tree_ptr f(placed(parse("u^1.5")));
    treeclas::classify_rhs(context, f.get());
    tree_ptr j(treedif::differ(context, trees::copy_tree(f.get()), -1));
    // The derivative is 1.5*u^0.5*beta, which is 0 here; a form that divided by u would give 0/0.
    at_value(j.get(), 0);
    trees::basis_constants(j.get());
    EXPECT_EQ(p.at(j.get(), 0.4, 0.6), 0);
}

TEST(DifferProperty, SmoothFuzzStopsAtFive) {
    bare_problem p;
    modifier context(nullptr, 0, 0);
    tree_ptr d(treedif::differ(context, tree_ptr(placed(with_index(treeops::fuzzop, 1, "x*10"))), 1)
                   .release());
    // At x = 0.6 the argument is 6, beyond the cut at 5, so the slope is exactly 0; at x = 0.4 it
    // is 4 and the slope is still positive.
    EXPECT_EQ(p.at(d.get(), 0.6, 0.5), 0);
    EXPECT_GT(p.at(d.get(), 0.4, 0.5), 0);
}

} // namespace
