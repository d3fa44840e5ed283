// Folding a constant tree must give what evaluation gives: a reference evaluation with the
// evaluator itself (errors and warnings included) is compared with the simplified tree.
#include <cmath>
#include <random>

#include "baselib/functions/specialfun.h"
#include "baselib/runtime/numutil.h"
#include "expr/evaluation/evaluator.h"
#include "expr/evaluation/problemdata.h"
#include "expr/trees/modifier.h"
#include "expr/trees/treesurgery.h"
#include "expr/rewriting/treesimp.h"
#include "expr/exprtest.h"
#include "expr/trees/idtable.h"
#include "expr/rewriting/metric.h"
#include "expr/fakeproblem.h"
#include "expr/infix.h"
#include "baselib/text/bstringvector.h"

using namespace exprtest;

namespace {

struct outcome {
    double value = 0;
    bool warned = false;
    bool failed = false;
    bool nan = false; // a NaN met on the way: 0·x and the like are not compared then
};

// The symbolic leaves of the rewrite test, coordinates and parameters, made constants of fixed
// values so that the evaluator needs no problem.
void fix_leaves(tree *t) {
    if (t->is_constant()) return;
    if (t->arity == 0) {
        if (t->is(treeops::xcoord))
            trees::make_constant(t, 0.7);
        else if (t->is(treeops::ycoord))
            trees::make_constant(t, -1.3);
        else if (t->is(treeops::param))
            trees::make_constant(t, t->index == 1 ? 2.1 : -0.45);
        else
            ADD_FAILURE() << "leaf " << treeop_name(t->op);
        return;
    }
    for (int i = 1; i <= t->arity; ++i)
        fix_leaves(t->child(i));
}

// Evaluates a tree of constants, noting errors, warnings and NaNs met on the way.
void evaluate_into(evaluator &ev, tree *t, outcome &r) {
    for (int i = 1; i <= t->arity; ++i)
        evaluate_into(ev, t->child(i), r);
    if (r.failed) return;
    ev.warnings = 0;
    try {
        r.value = ev.value(t);
    } catch (const rt_exception &) {
        r.failed = true;
        return;
    }
    if (ev.warnings) r.warned = true;
    if (std::isnan(r.value)) r.nan = true;
}

// What the evaluator computes for the tree, with its symbolic leaves given their values.
outcome evaluate(const tree *t) {
    tree *copy = placed(trees::copy_tree(t).release());
    fix_leaves(copy);
    evaluator ev;
    outcome r;
    testing::internal::CaptureStdout(); // the evaluator's error listings
    evaluate_into(ev, copy, r);
    testing::internal::GetCapturedStdout();
    trees::destroy_tree(copy);
    return r;
}

const treeops unary_ops[] = {treeops::negateop, treeops::square, treeops::abs,     treeops::sqrt,
                             treeops::expop,    treeops::logop,  treeops::log10op, treeops::recipop,
                             treeops::acosop,   treeops::sinop,  treeops::cosop,   treeops::tanhop,
                             treeops::atanop,   treeops::erfop,  treeops::signop,  treeops::ustepf};
const treeops binary_ops[] = {treeops::addop,   treeops::subop,  treeops::mulop,   treeops::divop,
                              treeops::powerop, treeops::modop,  treeops::atan2op, treeops::minop,
                              treeops::maxop,   treeops::urampf, treeops::upulsef, treeops::ltnop,
                              treeops::equop,   treeops::neqop,  treeops::geqop,   treeops::logor,
                              treeops::logand,  treeops::addop,  treeops::mulop,   treeops::subop,
                              treeops::divop};

tree *random_tree(std::mt19937 &rng, int depth, bool symbolic = false) {
    std::uniform_int_distribution<int> pick(0, 99);
    if (symbolic && (depth == 0 || pick(rng) < 30) && pick(rng) < 50) {
        static const char *names[] = {"x", "y", "a", "b"};
        return parse(names[pick(rng) % 4]);
    }
    if (depth == 0 || pick(rng) < 25) {
        static const double leaves[] = {0, 1, -1, 2, 0.5, 3, -2.5, 1e-310, 800, 1e300, 0.75};
        const int k = pick(rng);
        if (k < 60) return new tree(leaves[k % std::size(leaves)]);
        return new tree(std::uniform_real_distribution<double>(-10, 10)(rng));
    }
    if (pick(rng) < 40)
        return compose(unary_ops[pick(rng) % std::size(unary_ops)],
                       tree_ptr(random_tree(rng, depth - 1, symbolic)))
            .release();
    return compose(binary_ops[pick(rng) % std::size(binary_ops)],
                   tree_ptr(random_tree(rng, depth - 1, symbolic)),
                   tree_ptr(random_tree(rng, depth - 1, symbolic)))
        .release();
}

bool contains(const tree *t, treeops op) {
    if (!t) return false;
    if (t->is(op)) return true;
    for (int i = 1; i <= t->arity; ++i)
        if (contains(t->child(i), op)) return true;
    return false;
}

TEST(SimplifyFolding, RandomConstantTreesFoldToTheEvaluatedValue) {
    std::mt19937 rng(20261212);
    modifier context(nullptr, 0, 0);
    int compared = 0;
    uint64_t before = bytes_now();
    for (int n = 0; n < 4000; ++n) {
        tree *t = placed(random_tree(rng, 5));
        const outcome expected = evaluate(t);
        const std::string text = show(t);
        const bool had_power = contains(t, treeops::powerop);
        uint8_t changed = 0;
        testing::internal::CaptureStdout();
        try {
            treesimp::simplify_in_place(context, t, &changed);
        } catch (const rt_exception &e) {
            testing::internal::GetCapturedStdout();
            // folding refuses only what evaluation refuses too, or (a division by an exact
            // zero) warns about
            const bool zero_divide = std::string(e.message) == "DIVIDE BY ZERO!";
            EXPECT_TRUE(expected.failed || (zero_divide && expected.warned))
                << text << ": " << e.message;
            trees::destroy_tree(t);
            continue;
        }
        testing::internal::GetCapturedStdout();
        const bool clean = !expected.failed && !expected.warned && !expected.nan;
        if (t->is_constant()) {
            const double got = t->is(treeops::realzero) ? 0.0 : t->value;
            if (clean) {
                ++compared;
                const bool same =
                    got == expected.value || (std::isnan(got) && std::isnan(expected.value));
                EXPECT_TRUE(same) << text << " folded to " << got << ", evaluation gives "
                                  << expected.value;
            }
        } else if (clean) {
            // only a zero base under a fractional power is kept although evaluation is clean
            EXPECT_TRUE(had_power) << text << " stayed " << show(t);
        }
        trees::destroy_tree(t);
    }
    EXPECT_GT(compared, 1000);
    EXPECT_EQ(bytes_now(), before);
}

// Rewrites of expressions with coordinates and parameters keep their value (up to rounding:
// constants are regrouped), and the fixed point is always reached.
TEST(SimplifyFolding, RandomExpressionsKeepTheirValue) {
    std::mt19937 rng(4711);
    modifier context(nullptr, 0, 0);
    int compared = 0;
    uint64_t before = bytes_now();
    for (int n = 0; n < 3000; ++n) {
        tree *t = placed(random_tree(rng, 5, true));
        const outcome expected = evaluate(t);
        const std::string text = show(t);
        uint8_t changed = 0;
        testing::internal::CaptureStdout();
        try {
            treesimp::simplify_in_place(context, t, &changed);
        } catch (const rt_exception &) {
            testing::internal::GetCapturedStdout();
            trees::destroy_tree(t);
            continue;
        }
        testing::internal::GetCapturedStdout();
        const outcome got = evaluate(t);
        const bool was_clean = !expected.failed && !expected.warned && !expected.nan;
        EXPECT_FALSE(was_clean && got.failed) << text << " became " << show(t);
        const bool clean = !expected.failed && !expected.warned && !expected.nan && !got.failed &&
                           !got.warned && !got.nan;
        if (clean && std::fabs(expected.value) < 1e100) {
            ++compared;
            const double scale = std::max(1.0, std::fabs(expected.value));
            EXPECT_NEAR(got.value, expected.value, 1e-9 * scale) << text << " became " << show(t);
        }
        trees::destroy_tree(t);
    }
    EXPECT_GT(compared, 1000);
    EXPECT_EQ(bytes_now(), before);
}

// What evaluation gives at a point: the value, with the warning bits, or the error.
std::string outcome_at(evaluator &ev, tree *t, double x, double y) {
    ev.warnings = 0;
    try {
        const double v = ev.value_at_point(t, x, y);
        char text[64];
        snprintf(text, sizeof text, "%.15g warnings %d", v, ev.warnings);
        return text;
    } catch (const rt_exception &e) {
        return std::string("error: ") + (e.message ? e.message : "");
    }
}

// A rewrite that puts one operator in place of another (a power by an integer power or a
// square root, the square of a root by its operand) must give what the original gives
// wherever it is evaluated, errors and warnings included; and a constant is folded only when
// evaluation gives it without either.
TEST(SimplifyFolding, RewrittenPowersAndRootsKeepTheEvaluatorsOutcome) {
    const char *cases[] = {
        "0^(-2)", "x^(-2)",       "x^(-1)*y",  "x^(-3)",        "y*x^(-2)", "x^(-2)*sqr(x)",
        "x^2",    "x^3",          "x^0",       "x^1",           "x^0.5",    "x^1.5",
        "(-x)^2", "sqr(sqrt(x))", "sqrt(x)^2", "sqrt(sqr(x))",  "1^x",      "0^x",
        "2^(-2)", "(-2)^0.5",     "sqrt(-4)",  "sqr(sqrt(-4))",
    };
    const double points[][2] = {{-4, 3}, {-1, 3}, {0, 3}, {0.5, 3}, {2, -1}};
    problemdata data;
    data.dimension = 2;
    evaluator ev;
    ev.bind_data(data);
    modifier context(nullptr, 0, 0);
    for (const char *text : cases) {
        tree_ptr plain(placed(parse(text)));
        tree_ptr simple(trees::copy_tree(plain.get()));
        uint8_t changed = 0;
        testing::internal::CaptureStdout();
        std::string refused;
        try {
            treesimp::simplify_in_place(context, simple, &changed);
        } catch (const rt_exception &e) {
            refused = e.message ? e.message : "";
        }
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(refused, "") << text;
        for (const auto &p : points) {
            testing::internal::CaptureStdout(); // the evaluator's error listings
            const std::string got = outcome_at(ev, simple.get(), p[0], p[1]);
            const std::string expected = outcome_at(ev, plain.get(), p[0], p[1]);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(got, expected)
                << text << " simplified to " << show(simple.get()) << " at x = " << p[0];
        }
    }
}

} // namespace

namespace {

tree *random_mixed(std::mt19937 &rng, int depth) {
    std::uniform_int_distribution<int> pick(0, 99);
    if (depth == 0 || pick(rng) < 20) {
        static const char *leaves[] = {"x", "y", "a", "0", "1", "2", "zero", "nullvec", "czero"};
        return parse(leaves[pick(rng) % std::size(leaves)]);
    }
    static const treeops unary[] = {
        treeops::negateop, treeops::square,  treeops::sqrt,   treeops::vlength,  treeops::vlength2,
        treeops::vxcomp,   treeops::vycomp,  treeops::vzcomp, treeops::realpart, treeops::conjg,
        treeops::csqrtf,   treeops::txycomp, treeops::deriv,  treeops::sinop,    treeops::vdiv,
        treeops::grad,     treeops::vcurl,   treeops::del2};
    static const treeops binary[] = {treeops::addop,   treeops::subop,      treeops::mulop,
                                     treeops::divop,   treeops::vdot,       treeops::vcross,
                                     treeops::powerop, treeops::complexval, treeops::ltnop};
    const int k = pick(rng);
    if (k < 30) {
        tree *t =
            compose(unary[pick(rng) % std::size(unary)], tree_ptr(random_mixed(rng, depth - 1)))
                .release();
        if (t->is(treeops::deriv)) t->slot(1) = static_cast<uint8_t>(1 + pick(rng) % 3);
        return t;
    }
    if (k < 45) {
        tree *v = new tree(treeops::vector, int16_t(0));
        v->arity = static_cast<uint8_t>(2 + pick(rng) % 2);
        for (int i = 1; i <= v->arity; ++i)
            v->child(i) = random_mixed(rng, depth - 1);
        if (pick(rng) < 20) {
            tree *t = new tree(treeops::tensor, int16_t(0));
            t->child(1) = v;
            t->child(2) = random_mixed(rng, depth - 1);
            t->child(3) = random_mixed(rng, depth - 1);
            return t;
        }
        return v;
    }
    return compose(binary[pick(rng) % std::size(binary)], tree_ptr(random_mixed(rng, depth - 1)),
                   tree_ptr(random_mixed(rng, depth - 1)))
        .release();
}

// Whatever the operands, simplification ends, and a script error leaves a whole tree that
// frees every node once (the sanitizer build watches the frees).
TEST(SimplifyFolding, MixedVectorExpressionsEndWhole) {
    std::mt19937 rng(99);
    modifier context(nullptr, 0, 0);
    uint64_t before = bytes_now();
    int errors = 0;
    for (int n = 0; n < 3000; ++n) {
        tree *t = placed(random_mixed(rng, 5));
        uint8_t changed = 0;
        testing::internal::CaptureStdout();
        try {
            treesimp::simplify_in_place(context, t, &changed);
        } catch (const rt_exception &) {
            ++errors;
        }
        testing::internal::GetCapturedStdout();
        trees::destroy_tree(t);
    }
    EXPECT_GT(errors, 0);
    EXPECT_EQ(bytes_now(), before);
}

// The same in cylindrical coordinates, where the expansions bring in scale factors and the
// derivatives of the base vectors.
TEST(SimplifyFolding, MixedVectorExpressionsInCylindricalCoordinates) {
    metricrec metric;
    bstringvector names;
    idtable symbols;
    metric.angle = 2 * M_PI;
    metrics::get_metric(metric, "XCYLINDER", 2, names);
    metrics::coords(metric, &symbols, names);
    exprtest::fake_problem problem;
    problem.metric = &metric;
    modifier context(&problem, 0, 0);
    std::mt19937 rng(7);
    uint64_t before = bytes_now();
    for (int n = 0; n < 2000; ++n) {
        tree *t = placed(random_mixed(rng, 5));
        uint8_t changed = 0;
        testing::internal::CaptureStdout();
        try {
            treesimp::simplify_in_place(context, t, &changed);
        } catch (const rt_exception &) {
        }
        testing::internal::GetCapturedStdout();
        trees::destroy_tree(t);
    }
    EXPECT_EQ(bytes_now(), before);
}

} // namespace
